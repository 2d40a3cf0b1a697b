/*
 * Measures how loud the frames are and decides when a report is due. Each frame is counted and its
 * peak folded into the running counters before the two report conditions are tested, so a frame
 * that completes a report is part of it.
 */
#include "tessary/audio/levels.hpp"

#include <algorithm>
#include <limits>

namespace tessary::audio {

namespace {

void saturating_add(std::uint64_t& counter, std::uint64_t n) {
  // Compares with the room left, because unsigned addition would wrap: at two below the maximum,
  // adding 5 gives the maximum.
  counter = n > std::numeric_limits<std::uint64_t>::max() - counter ? std::numeric_limits<std::uint64_t>::max()
                                                                     : counter + n;
}

}  // namespace

std::int16_t pcm_peak(std::span<const std::uint8_t> pcm) {
  // Magnitudes as unsigned 16-bit: |x| fits for every x, -32768 included, and the loop stays
  // branch-free so the compiler can vectorise it.
  std::uint32_t peak = 0;
  const std::size_t samples = pcm.size() / 2;
  const std::uint8_t* p = pcm.data();
  for (std::size_t i = 0; i < samples; ++i) {
    // Low byte first: f0 ff becomes 0xfff0, which is -16.
    const auto sample = static_cast<std::int16_t>(static_cast<std::uint16_t>(p[2 * i] | (p[2 * i + 1] << 8)));
    const std::int32_t v = sample;
    const auto magnitude = static_cast<std::uint32_t>(v < 0 ? -v : v);
    peak = std::max(peak, magnitude);
  }
  return static_cast<std::int16_t>(std::min<std::uint32_t>(peak, 32767));
}

std::optional<LevelsReport> PcmLevels::add(std::uint64_t payload_len, std::span<const std::uint8_t> pcm,
                                           time_point now) {
  saturating_add(counters_.frames, 1);
  saturating_add(since_report_, 1);
  saturating_add(counters_.bytes, payload_len);
  const std::int16_t peak = pcm_peak(pcm);
  if (peak > 0) saturating_add(counters_.nonzero_frames, 1);
  counters_.peak = std::max(counters_.peak, peak);
  if (since_report_ < kReportEvery) return std::nullopt;
  // since_report_ is kept here, so the first frame after the interval reports.
  if (last_report_ && now - *last_report_ < kReportInterval) return std::nullopt;
  last_report_ = now;
  since_report_ = 0;
  // Copied before the per-report counters are cleared.
  LevelsReport report = counters_;
  counters_.peak = 0;
  counters_.nonzero_frames = 0;
  return report;
}

}  // namespace tessary::audio
