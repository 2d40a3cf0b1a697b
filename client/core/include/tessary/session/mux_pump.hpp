#pragma once
// The multiplex pump: turns one established connection into the reader, the keep-alive and the
// channel writers, and returns when the first of the three core tasks (RFB uplink, reader, ping
// loop) ends; the queue writers are then cancelled. All tasks run serialised on one strand, since a
// TLS stream allows no concurrent operations.
//
// A stop watcher outlives the pump: once the session asks to stop, every task is cancelled and the
// connection is shut down, so nothing (not even a ping) is sent after a disconnect. It also ends
// the connection, like a drop, once the server has been silent for server_silence_limit with
// pings outstanding.
//
// The first of the tasks to see the end tells the session's end record why (SessionEnd); the
// pump itself logs nothing.

#include "tessary/session/channel_writers.hpp"
#include "tessary/session/frame_reader.hpp"
#include "tessary/session/keepalive.hpp"
#include "tessary/session/liveness.hpp"
#include "tessary/session/session_end.hpp"
#include "tessary/session/stop_signal.hpp"
#include "tessary/runtime/task.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/strand.hpp>

#include <array>
#include <chrono>
#include <functional>
#include <optional>
#include <variant>

namespace tessary::session {

// True once either of the session's stop flags is set.
using StopCheck = std::function<bool()>;

// Without a stop signal each look at the stop flags wakes the connection's thread: a disconnect
// closes the connection within a quarter of a second.
inline constexpr std::chrono::milliseconds stop_poll_interval{250};
// With one, a flag wakes the watch at once, and it looks for a silent server and for the end of
// the core tasks once a second: a session standing still costs one wake a second.
inline constexpr std::chrono::seconds stop_watch_interval{1};

namespace pump_detail {

inline constexpr std::string_view silence_text = "nothing arrived for 30 s while pings waited for their pong";

template <class Stream>
boost::asio::awaitable<void> watch_stop(StopCheck stopped, rt::Clock& clock, std::weak_ptr<Stream> connection,
                                        std::array<rt::TaskHandle, 7> tasks, std::shared_ptr<SessionEnd> end,
                                        std::shared_ptr<const Liveness> liveness,
                                        std::shared_ptr<const PendingPings> pending,
                                        std::shared_ptr<StopSignal> signal) {
  using namespace boost::asio::experimental::awaitable_operators;
  const auto end_all = [&] {
    for (const auto& task : tasks) task.cancel();
    if (auto stream = connection.lock()) shut_down(*stream);
  };
  // The signal drops a token into a queue of one, which the watch waits on beside its clock.
  std::optional<rt::Receiver<bool>> raised;
  StopSignal::Subscription subscription;
  if (signal) {
    auto [tx, rx] = rt::BoundedQueue<bool>::create(1);
    raised.emplace(std::move(rx));
    subscription = StopSignal::subscribe(signal, [tx = std::move(tx)]() mutable { (void)tx.try_send(true); });
  }
  for (;;) {
    if (stopped()) {
      end->stopped("stop requested");
      end_all();
      co_return;
    }
    if (liveness->silent(clock.now()) && !pending->empty()) {
      end->report(log_target, "session server silent", silence_text);
      end_all();
      co_return;
    }
    // Once the reader, the uplink and the ping loop are all gone the connection is done.
    if (tasks[0].end() && tasks[5].end() && tasks[6].end()) co_return;
    if (raised) {
      const auto woke = co_await (clock.sleep_for(stop_watch_interval) || raised->recv());
      // A queue closed under the watch would end every wait at once: back to looking.
      if (woke.index() == 1 && !std::get<1>(woke)) raised.reset();
    } else {
      co_await clock.sleep_for(stop_poll_interval);
    }
  }
}

template <class Item>
std::optional<rt::Receiver<Item>> outbound_of(std::optional<QueuePair<Item>>& pair) {
  if (!pair) return std::nullopt;
  return std::move(pair->outbound);
}

template <class Item>
std::optional<rt::Sender<Item>> inbound_of(std::optional<QueuePair<Item>>& pair) {
  if (!pair) return std::nullopt;
  return std::move(pair->inbound);
}

}  // namespace pump_detail

template <PrinterCodec Codec, class Stream>
boost::asio::awaitable<void> mux_pump(Stream connection, rt::DuplexPipeEnd rfb_stream, std::uint64_t ping_interval_secs,
                                      std::optional<QueuePair<typename Codec::Frame>> printer_pair,
                                      std::optional<QueuePair<mux::Payload>> clipboard_pair,
                                      std::optional<QueuePair<mux::Payload>> files_pair,
                                      std::optional<QueuePair<mux::Payload>> chat_pair,
                                      std::optional<rt::Sender<mux::Payload>> audio_in, std::shared_ptr<MuxStats> stats,
                                      rt::Clock& clock, StopCheck stopped, std::shared_ptr<SessionEnd> end = nullptr,
                                      std::shared_ptr<StopSignal> stop_signal = nullptr) {
  namespace asio = boost::asio;
  using namespace asio::experimental::awaitable_operators;
  using pump_detail::inbound_of;
  using pump_detail::outbound_of;

  auto [rfb_read, rfb_write] = std::move(rfb_stream).split();
  auto shared = std::make_shared<Stream>(std::move(connection));
  auto write_lock = std::make_shared<SharedWriteHalf<Stream>>(shared);
  auto pending = std::make_shared<PendingPings>();
  auto liveness = std::make_shared<Liveness>(clock);
  if (!end) end = std::make_shared<SessionEnd>();
  const asio::any_io_executor strand = asio::make_strand(shared->get_executor());

  InboundSenders<typename Codec::Frame> inbound{inbound_of(printer_pair), inbound_of(clipboard_pair),
                                                inbound_of(files_pair), std::move(audio_in), inbound_of(chat_pair)};
  std::array<rt::TaskHandle, 7> tasks = {
      rt::spawn(strand, rfb_uplink<Stream>(std::move(rfb_read), write_lock, stats, end)),
      rt::spawn(strand, forward_printer_frames<Codec, Stream>(outbound_of(printer_pair), write_lock)),
      rt::spawn(strand, forward_clipboard_frames<Stream>(outbound_of(clipboard_pair), write_lock)),
      rt::spawn(strand, forward_file_frames<Stream>(outbound_of(files_pair), stats, write_lock)),
      rt::spawn(strand, forward_chat_frames<Stream>(outbound_of(chat_pair), write_lock)),
      rt::spawn(strand, read_frames<Codec>(stats, std::move(inbound),
                                           MarkedReads<SharedStream<Stream>>(SharedStream<Stream>(shared), liveness),
                                           std::move(rfb_write), pending, clock, end, liveness)),
      rt::spawn(strand, ping_loop<Stream>(ping_interval_secs, pending, write_lock, clock, end)),
  };
  rt::spawn(strand, pump_detail::watch_stop<Stream>(std::move(stopped), clock, shared, tasks, end, liveness, pending,
                                                   std::move(stop_signal)))
      .detach();
  write_lock.reset();
  shared.reset();

  co_await (tasks[0].join() || tasks[5].join() || tasks[6].join());
  for (std::size_t writer = 1; writer <= 4; ++writer) tasks[writer].cancel();
}

}  // namespace tessary::session
