/*
 * Supports the code that writes outbound frames: it logs dropped frames through rate-limited
 * events, records a failed write as the session's end, and offers a wait that finishes only by
 * being cancelled.
 */
#include "tessary/session/channel_writers.hpp"

#include "tessary/log.hpp"
#include "tessary/text.hpp"

#include <chrono>

#include <boost/asio/this_coro.hpp>

namespace tessary::session::writer_detail {

log::RateLimitedEvent oversized_frames() {
  return log::RateLimitedEvent(log::Level::warn, log_target, "outbound frame too large; dropping it");
}

void log_oversized(log::RateLimitedEvent& event, std::uint8_t channel, std::size_t size) {
  // The size is wrapped in a mux error only to borrow its wording; nothing is thrown.
  event.emit(std::chrono::steady_clock::now(),
             {{"channel", unsigned{channel}}, {"error", mux::MuxError::frame(mux::PayloadTooLarge{size}).text()}});
}

std::shared_ptr<log::RateLimitedEvent> rejected_printer_frames() {
  return std::make_shared<log::RateLimitedEvent>(log::Level::warn, log_target, "printer frame rejected before send");
}

void log_printer_rejected(log::RateLimitedEvent& event, const std::string& error) {
  event.emit(std::chrono::steady_clock::now(), {{"error", text::cut_for_display(error)}});
}

void report_write_failed(SessionEnd* end, const mux::MuxError& error) {
  // With no SessionEnd to report to, the failure is passed over silently.
  if (end != nullptr) end->report(log_target, "session connection ended", "sending: " + error.text());
}

boost::asio::awaitable<void> idle_forever() {
  const auto executor = co_await boost::asio::this_coro::executor;
  // This expiry is never reached in practice, so the coroutine ends only through cancellation,
  // which async_wait raises as an exception.
  boost::asio::steady_timer timer(executor, boost::asio::steady_timer::time_point::max());
  co_await timer.async_wait(boost::asio::use_awaitable);
}

}  // namespace tessary::session::writer_detail
