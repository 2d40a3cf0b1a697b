#pragma once
// Signal levels of the accepted frames, logged every 100th frame so a silent stream shows in
// the log without a player to listen to; at most once a second, since the peer chooses how
// small and how fast its frames are.

#include <chrono>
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
  using time_point = std::chrono::steady_clock::time_point;
  static constexpr std::uint64_t kReportEvery = 100;
  static constexpr std::chrono::seconds kReportInterval{1};

  // Meters one accepted frame, arrived at `now`. Once 100 frames have come since the last report
  // and a second has passed since it (the first report waits for the frames alone), returns the
  // counters as they stand; peak and nonzero_frames then start again, frames and bytes run on.
  // Counters saturate.
  std::optional<LevelsReport> add(std::uint64_t payload_len, std::span<const std::uint8_t> pcm, time_point now);

  const LevelsReport& current() const { return counters_; }

 private:
  LevelsReport counters_;
  std::uint64_t since_report_ = 0;
  std::optional<time_point> last_report_;
};

}  // namespace tessary::audio
