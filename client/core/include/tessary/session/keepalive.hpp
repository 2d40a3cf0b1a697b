#pragma once
// The control channel's keep-alive: a numbered ping every interval, first one at once. A late tick
// is sent when taken and the next one is due a full interval after it; missed ticks are not made up.

#include "tessary/session/channel_writers.hpp"
#include "tessary/session/pending_pings.hpp"
#include "tessary/session/shared_write_half.hpp"
#include "tessary/runtime/clock.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <memory>

namespace tessary::session {

// The payload of ping `n` sent at `wall`; a wall clock before 1970 gives ts_us 0.
mux::Payload ping_payload(std::uint64_t n, std::chrono::system_clock::time_point wall);

// Runs until a ping's write fails (told to `end`, when given); with an interval of 0 it pings never
// and waits until cancelled.
template <class Stream>
boost::asio::awaitable<void> ping_loop(std::uint64_t ping_interval_secs, std::shared_ptr<PendingPings> pending_pings,
                                       std::shared_ptr<SharedWriteHalf<Stream>> write_lock, rt::Clock& clock,
                                       std::shared_ptr<SessionEnd> end = nullptr) {
  if (ping_interval_secs == 0) {
    co_await clock.sleep_until(rt::Clock::time_point::max());
    co_return;
  }
  const auto interval = std::chrono::duration_cast<rt::Clock::duration>(std::chrono::seconds(ping_interval_secs));
  std::uint64_t next_n = 1;
  auto due = clock.now();
  for (;;) {
    co_await clock.sleep_until(due);
    const auto taken = clock.now();
    due = (taken > due ? taken : due) + interval;

    const std::uint64_t n = next_n++;
    const mux::MuxFrame frame(mux::protocol_version, mux::channel::control, ping_payload(n, clock.wall_now()));
    // The send instant is taken before the write lock, so the round trip includes the wait for it.
    pending_pings->insert(n, clock.now());
    const auto error = co_await send_frame(*write_lock, frame);
    if (error) {
      writer_detail::report_write_failed(end.get(), *error);
      co_return;
    }
  }
}

}  // namespace tessary::session
