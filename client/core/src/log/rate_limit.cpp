/*
 * Writes up to a burst of one event per time window and counts the rest, reporting that count when
 * a later emit() opens a new window, on flush() or at destruction.
 */
#include "tessary/log/rate_limit.hpp"

namespace tessary::log {

RateLimitedEvent::RateLimitedEvent(Level level, std::string_view target, std::string_view message, Limits limits)
    : level_(level), target_(target), message_(message), limits_(limits) {}

RateLimitedEvent::~RateLimitedEvent() { flush(); }

void RateLimitedEvent::emit(time_point now, std::vector<Field> fields) {
  std::lock_guard lock(mutex_);
  if (!started_ || now - window_start_ >= limits_.interval) {
    flush_locked();
    started_ = true;
    window_start_ = now;
    written_ = 0;
  }
  // With a burst of 2, five events in one window write two and leave suppressed_ at 3.
  if (written_ < limits_.burst) {
    ++written_;
    log::emit(level_, target_, message_, std::move(fields));
    return;
  }
  ++suppressed_;
}

void RateLimitedEvent::flush() {
  std::lock_guard lock(mutex_);
  flush_locked();
}

// Needs mutex_ held by the caller.
void RateLimitedEvent::flush_locked() {
  if (suppressed_ == 0) return;
  const auto interval_ms = std::chrono::duration_cast<std::chrono::milliseconds>(limits_.interval).count();
  log::emit(level_, target_, message_,
            {{"suppressed", suppressed_}, {"interval_ms", static_cast<std::int64_t>(interval_ms)}});
  suppressed_ = 0;
}

}  // namespace tessary::log
