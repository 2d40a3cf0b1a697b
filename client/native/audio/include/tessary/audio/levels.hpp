#pragma once
// Signal levels of the accepted frames, logged every 100th frame so a silent stream shows in
// the log without a player to listen to.

#include <cstdint>
#include <optional>
#include <span>

namespace tessary::audio {

// The largest magnitude among the little-endian signed 16-bit samples; a trailing odd byte is
// not a sample, and -32768 counts as 32767.
std::int16_t pcm_peak(std::span<const std::uint8_t> pcm);

struct LevelsReport {
  std::uint64_t frames = 0;
  std::uint64_t bytes = 0;
  std::int16_t peak = 0;
  std::uint64_t nonzero_frames = 0;
  friend bool operator==(const LevelsReport&, const LevelsReport&) = default;
};

class PcmLevels {
 public:
  static constexpr std::uint64_t kReportEvery = 100;

  // Meters one accepted frame. Every 100th frame returns the counters as they stand; peak and
  // nonzero_frames then start again, frames and bytes run on. Counters saturate.
  std::optional<LevelsReport> add(std::uint64_t payload_len, std::span<const std::uint8_t> pcm);

  const LevelsReport& current() const { return counters_; }

 private:
  LevelsReport counters_;
};

}  // namespace tessary::audio
