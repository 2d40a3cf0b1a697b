#include "tessary/session/channel_writers.hpp"

#include "tessary/log.hpp"

#include <boost/asio/this_coro.hpp>

namespace tessary::session::writer_detail {

void log_oversized(std::uint8_t channel, std::size_t size) {
  log::warn(log_target, "outbound frame too large; dropping it",
            {{"channel", unsigned{channel}},
             {"error", mux::MuxError::frame(mux::PayloadTooLarge{size}).text()}});
}

void log_printer_rejected(const std::string& error) {
  log::warn(log_target, "printer frame rejected before send", {{"error", error}});
}

void report_write_failed(SessionEnd* end, const mux::MuxError& error) {
  if (end != nullptr) end->report(log_target, "session connection ended", "sending: " + error.text());
}

boost::asio::awaitable<void> idle_forever() {
  const auto executor = co_await boost::asio::this_coro::executor;
  boost::asio::steady_timer timer(executor, boost::asio::steady_timer::time_point::max());
  co_await timer.async_wait(boost::asio::use_awaitable);
}

}  // namespace tessary::session::writer_detail
