#pragma once
// Repeated events of one kind that a peer can cause at will (a malformed frame, a bad envelope):
// the first `burst` of each interval are written as they come, the rest only counted, and the
// next one after the interval writes one summary line with the count. A flood therefore costs a
// few lines per interval, however fast it comes. The caller passes the monotonic time, so a test
// drives it with a fake clock.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "tessary/log.hpp"

namespace tessary::log {

class RateLimitedEvent {
 public:
  using time_point = std::chrono::steady_clock::time_point;

  struct Limits {
    std::uint64_t burst = 5;
    std::chrono::steady_clock::duration interval = std::chrono::seconds(10);
  };

  RateLimitedEvent(Level level, std::string_view target, std::string_view message, Limits limits);
  RateLimitedEvent(Level level, std::string_view target, std::string_view message)
      : RateLimitedEvent(level, target, message, Limits{}) {}
  // Writes the summary of what is still held back.
  ~RateLimitedEvent();
  RateLimitedEvent(const RateLimitedEvent&) = delete;
  RateLimitedEvent& operator=(const RateLimitedEvent&) = delete;

  // One occurrence at `now`: written with its fields, or counted.
  void emit(time_point now, std::vector<Field> fields = {});
  // Writes the summary line now if any occurrence is held back: the same message with the fields
  // `suppressed` (the count) and `interval_ms`.
  void flush();

 private:
  void flush_locked();

  Level level_;
  std::string target_;
  std::string message_;
  Limits limits_;
  std::mutex mutex_;
  bool started_ = false;
  time_point window_start_{};
  std::uint64_t written_ = 0;     // in the current interval
  std::uint64_t suppressed_ = 0;  // since the last line
};

}  // namespace tessary::log
