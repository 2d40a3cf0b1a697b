/*
 * Runs the whole pump between a real loopback connection and in-memory handler queues. The test
 * plays both outsiders: it reads and writes raw frames as the server, and holds the far ends of
 * the queues and of the RFB pipe as the handlers and the RFB client. Pump tasks run on the
 * runtime's threads, so their effects are awaited by polling or by blocking reads from the socket.
 * The tests cover frames staying whole under concurrent writers, and the release of queues and
 * connection when one side closes or the stop flag is set.
 */
#include "reader_fixture.hpp"
#include "tessary/session/mux_pump.hpp"
#include "tessary/runtime/runtime.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/time.h>

#include <atomic>
#include <functional>
#include <map>
#include <thread>

namespace tessary::session::testing {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace std::chrono_literals;
using PayloadQueue = rt::BoundedQueue<mux::Payload>;

// Polls every 2 ms for up to 30 seconds of real time, whatever clock the pump was given. The last
// call after the loop catches a condition that came true during the final sleep. A timeout is
// returned as false and not thrown, so the destructor below can use it as well.
bool eventually(const std::function<bool()>& done) {
  for (auto until = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < until;) {
    if (done()) return true;
    std::this_thread::sleep_for(2ms);
  }
  return done();
}

// A session with every handler channel, running a pump over a real loopback connection whose
// server side the test reads with blocking calls.
struct PumpSession {
  rt::Runtime runtime;
  asio::io_context peer_io;
  tcp::socket peer{peer_io};
  std::shared_ptr<StopSignal> signal = std::make_shared<StopSignal>();
  // Built from the signal, which must therefore be declared before it: members are initialised in
  // the order of declaration.
  StopFlag stop{*signal};
  std::shared_ptr<MuxStats> stats = std::make_shared<MuxStats>();
  std::optional<rt::DuplexPipeEnd> rfb_client;

  // Handler-side ends: senders of the outbound queues, receivers of the inbound ones.
  std::optional<rt::Sender<TestPrinterFrame>> printer_out;
  std::optional<rt::Receiver<TestPrinterFrame>> printer_in;
  // Both maps are keyed by channel and seen from the handler's side: "out" feeds frames to the
  // server, "in" receives what the server sent. Audio is present in "in" alone.
  std::map<std::uint8_t, PayloadQueue::Sender> out;
  std::map<std::uint8_t, PayloadQueue::Receiver> in;
  rt::TaskHandle pump;

  // `clock` runs the pings and the stop watch; with `signalled` the stop flag wakes the watch.
  explicit PumpSession(rt::Clock& clock = rt::SystemClock::instance(), bool signalled = false) {
    // Port 0 lets the system choose a free port, so runs in parallel do not collide.
    tcp::acceptor acceptor(peer_io, {asio::ip::address_v4::loopback(), 0});
    tcp::socket conn(runtime.executor());
    // Connecting before accept() works on one thread, because the listening socket completes the
    // handshake from its backlog.
    conn.connect(acceptor.local_endpoint());
    acceptor.accept(peer);
    const timeval limit{10, 0};  // a stuck test fails instead of hanging
    ::setsockopt(peer.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);

    auto [rfb_mux, rfb_peer] = rt::make_duplex_pipe(runtime.executor());
    rfb_client.emplace(std::move(rfb_peer));
    auto [pout_tx, pout_rx] = rt::BoundedQueue<TestPrinterFrame>::create(32);
    auto [pin_tx, pin_rx] = rt::BoundedQueue<TestPrinterFrame>::create(32);
    printer_out.emplace(std::move(pout_tx));
    printer_in.emplace(std::move(pin_rx));
    // Crosses two queues for one channel: the pump gets the receiver of the outbound queue and the
    // sender of the inbound one, and the opposite ends stay in the maps.
    auto pair = [this](std::uint8_t channel) {
      auto [otx, orx] = PayloadQueue::create(32);
      auto [itx, irx] = PayloadQueue::create(32);
      out.emplace(channel, std::move(otx));
      in.emplace(channel, std::move(irx));
      return std::optional<QueuePair<mux::Payload>>(QueuePair<mux::Payload>{std::move(orx), std::move(itx)});
    };
    auto clipboard = pair(mux::channel::clipboard);
    auto files = pair(mux::channel::files);
    auto chat = pair(mux::channel::chat);
    auto [audio_tx, audio_rx] = PayloadQueue::create(64);
    in.emplace(mux::channel::audio, std::move(audio_rx));

    // The stop predicate captures this, so the session must stay in place and outlive the pump.
    // Without `signalled` the pump gets a null signal and learns of the flag through the predicate
    // alone.
    pump = runtime.spawn(mux_pump<TestPrinterCodec>(
        std::move(conn), std::move(rfb_mux), 2,
        std::optional<QueuePair<TestPrinterFrame>>(QueuePair<TestPrinterFrame>{std::move(pout_rx), std::move(pin_tx)}),
        std::move(clipboard), std::move(files), std::move(chat), std::move(audio_tx), stats, clock,
        [this] { return stop.load(); }, nullptr, signalled ? signal : nullptr));
  }

  // Sets the flag first, so that the pump can end in its normal way, and then shuts the runtime
  // down to finish tasks that outlive the pump. The runtime is the first member and would
  // otherwise be destroyed last, with its tasks still running while the queues and flags go away.
  ~PumpSession() {
    stop = true;
    eventually([&] { return pump.end().has_value(); });
    runtime.shutdown();  // before the members its tasks use
  }

  // The next frame from the client, or nullopt once it closed the connection.
  std::optional<mux::MuxFrame> next_frame() {
    mux::Header h{};
    boost::system::error_code ec;
    asio::read(peer, asio::buffer(h), ec);
    // A reset also counts as a close, because a socket closed with unread data may send a reset
    // instead of a normal end.
    if (ec == asio::error::eof || ec == asio::error::connection_reset) return std::nullopt;
    if (ec) throw boost::system::system_error(ec);
    // The header gives the size and the second read fills exactly that much. A connection that
    // ends inside the payload throws there and is not taken for a close.
    mux::MuxFrame f(h[0], h[1], mux::Payload(mux::header_length(h)));
    asio::read(peer, asio::buffer(f.payload));
    return f;
  }

  void rfb_write(const mux::Payload& bytes) {
    // Takes a copy of the bytes, since the write goes on after this function has returned.
    runtime.spawn([this, bytes]() -> asio::awaitable<void> {
      co_await asio::async_write(*rfb_client, asio::buffer(bytes), asio::use_awaitable);
    });
  }

  // True once the queue writer of `channel` has let go of its queue.
  bool writer_gone(std::uint8_t channel) { return out.at(channel).is_closed(); }
};

TEST(MuxPump, ConcurrentWritersKeepEveryFrameWhole) {
  PumpSession s;
  constexpr std::size_t mib = 1 << 20;
  std::map<std::uint8_t, std::vector<mux::Payload>> expected;
  for (std::uint8_t i = 0; i < 3; ++i) {
    for (std::uint8_t ch : {mux::channel::clipboard, mux::channel::files, mux::channel::chat}) {
      // Each frame gets its own seed, for instance 3 * 16 + 1 = 49 for the second clipboard frame,
      // so mixed or swapped payloads cannot compare equal.
      expected[ch].push_back(filled(mib, static_cast<std::uint8_t>(ch * 16 + i)));
      ASSERT_EQ(s.out.at(ch).try_send(mux::Payload(expected[ch].back())), rt::SendStatus::ok);
    }
    // Three letters plus mib - 3 more make the job exactly 1 MiB, like the other payloads.
    std::string job = "job" + std::string(mib - 3, static_cast<char>('a' + i));
    expected[mux::channel::printer].push_back(bytes_of(job));
    ASSERT_EQ(s.printer_out->try_send({job}), rt::SendStatus::ok);
  }
  const auto rfb = filled(mib, 77);
  s.rfb_write(rfb);

  std::map<std::uint8_t, std::vector<mux::Payload>> got;
  mux::Payload rfb_got;
  // The map holds just the channels seen so far, so the size check must come first: with an empty
  // map any_of would find nothing left to wait for. The four are clipboard, files, chat and
  // printer.
  while (rfb_got.size() < rfb.size() || got.size() < 4 ||
         std::any_of(got.begin(), got.end(), [](const auto& kv) { return kv.second.size() < 3; })) {
    auto f = s.next_frame();
    ASSERT_TRUE(f);
    ASSERT_EQ(f->version, 1);
    if (f->channel == mux::channel::control) continue;  // pings
    if (f->channel == mux::channel::rfb) {
      // RFB is a byte stream that the pump cuts into frames as it reads, so its pieces are joined
      // before comparing. Queue payloads must arrive one to one and in order.
      ASSERT_LE(f->payload.size(), rfb_uplink_read_size);
      rfb_got.insert(rfb_got.end(), f->payload.begin(), f->payload.end());
    } else {
      got[f->channel].push_back(std::move(f->payload));
    }
  }
  EXPECT_TRUE(got == expected);
  EXPECT_TRUE(rfb_got == rfb);
  EXPECT_EQ(s.stats->file_out_frames, 3u);
  // Three payloads with their 6-byte headers: 3 * 1,048,582 = 3,145,746 bytes.
  EXPECT_EQ(s.stats->file_out_bytes, 3 * (mib + 6));
}

TEST(MuxPump, RfbEndClosingEndsThePumpAndCancelsQueueWriters) {
  PumpSession s;
  s.rfb_client->close();
  ASSERT_TRUE(eventually([&] { return s.pump.end().has_value(); }));
  // The writers may let go a little after the pump has reported its end, so this is polled
  // separately.
  EXPECT_TRUE(eventually([&] {
    return s.writer_gone(mux::channel::clipboard) && s.writer_gone(mux::channel::files) && s.writer_gone(mux::channel::chat) &&
           s.printer_out->is_closed();
  }));
  // The connection itself is still healthy: the reader goes on delivering.
  const auto hdr = mux::encode_header(1, mux::channel::chat, 2);
  asio::write(s.peer, asio::buffer(hdr));
  asio::write(s.peer, asio::buffer(std::string("hi")));
  EXPECT_TRUE(eventually([&] { return s.in.at(mux::channel::chat).size() == 1; }));
}

TEST(MuxPump, ServerClosingEndsThePumpAndCancelsQueueWriters) {
  PumpSession s;
  // The connection closes with a frame possibly still waiting to be sent. That must not keep the
  // chat writer alive.
  ASSERT_TRUE(s.out.at(mux::channel::chat).try_send(bytes_of("queued")) == rt::SendStatus::ok);
  s.peer.close();
  ASSERT_TRUE(eventually([&] { return s.pump.end().has_value(); }));
  EXPECT_TRUE(eventually([&] { return s.writer_gone(mux::channel::clipboard) && s.writer_gone(mux::channel::chat); }));
  EXPECT_TRUE(eventually([&] { return s.in.at(mux::channel::files).drained(); }));  // the reader let go
}

TEST(MuxPump, AStopFlagWakesItsWatchAtOnce) {
  // A clock that never moves: only the flag's signal can end the session.
  rt::FakeClock clock;
  PumpSession s(clock, /*signalled=*/true);
  // Waiting for a frame makes sure that the pump is already running when the flag is set. This
  // ping comes although the clock stands still.
  auto first = s.next_frame();  // the first ping
  ASSERT_TRUE(first);
  s.stop = true;
  ASSERT_TRUE(eventually([&] { return s.pump.end().has_value(); }));
  std::optional<mux::MuxFrame> f;
  while ((f = s.next_frame())) EXPECT_EQ(f->channel, mux::channel::control);  // then the close
}

TEST(MuxPump, StopFlagsEndEveryTaskAndCloseTheConnection) {
  // Runs on the system clock and without the signal, so here the flag has to be noticed by the
  // watch itself.
  PumpSession s;
  auto first = s.next_frame();  // the first ping
  ASSERT_TRUE(first);
  EXPECT_EQ(first->channel, mux::channel::control);

  s.stop = true;
  ASSERT_TRUE(eventually([&] { return s.pump.end().has_value(); }));
  std::optional<mux::MuxFrame> f;
  while ((f = s.next_frame())) EXPECT_EQ(f->channel, mux::channel::control);  // then the close
  // Drained inbound queues show that the reader has let go of its senders, and closed outbound
  // ones that the writers have let go of their receivers.
  EXPECT_TRUE(eventually([&] {
    return s.in.at(mux::channel::chat).drained() && s.in.at(mux::channel::audio).drained() &&
           s.writer_gone(mux::channel::files) && s.printer_out->is_closed();
  }));
  // Both directions of the RFB stream are released: reads see the end.
  std::atomic<bool> saw_end{false};
  s.runtime.spawn([&]() -> asio::awaitable<void> {
    std::array<std::uint8_t, 16> buf{};
    // as_tuple returns the error as a value. Otherwise the expected end of the stream would be
    // thrown and would end the task before the flag is set.
    auto [ec, n] = co_await s.rfb_client->async_read_some(asio::buffer(buf), asio::as_tuple(asio::use_awaitable));
    saw_end = ec == asio::error::eof;
  });
  EXPECT_TRUE(eventually([&] { return saw_end.load(); }));
}

}  // namespace
}  // namespace tessary::session::testing
