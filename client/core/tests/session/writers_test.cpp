/*
 * Drives the coroutines that write to the connection (the ping loop, the RFB uplink and the queue
 * writers) over an in-memory pipe and checks the frames that come out at the other end. A rig
 * spawns each writer on its own io_context, where nothing runs until the test calls settle or
 * advance, so a test can queue items, hold the lock, cancel or close the peer at an exact point.
 * Writers of one rig share its write lock, and time moves only through the fake clock. The peer
 * coroutine parses the pipe back into frames, which the assertions read.
 */
#include "reader_fixture.hpp"
#include "tessary/session/channel_writers.hpp"
#include "tessary/session/keepalive.hpp"
#include "tessary/protocol/control.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tessary::session::testing {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using Conn = rt::DuplexPipeEnd;

// Writers on one end of a pipe that stands for the connection; the peer parses the other end.
class WriterRig {
 public:
  // A small `pipe_size` with `peer_reads` false makes a writer stall in the middle of a frame,
  // since nothing drains the pipe. The peer has to be in place before start_peer, because
  // read_peer dereferences it.
  explicit WriterRig(std::size_t pipe_size = 1 << 22, bool peer_reads = true) {
    auto [client, server] = rt::make_duplex_pipe(io.get_executor(), pipe_size);
    conn = std::make_shared<Conn>(std::move(client));
    lock = std::make_shared<SharedWriteHalf<Conn>>(conn);
    peer.emplace(std::move(server));
    if (peer_reads) start_peer();
  }

  void start_peer() { asio::co_spawn(io, read_peer(), asio::detached); }

  // Starts a task; `ended` turns true when it finishes. `cancel` ends a waiting task.
  struct Task {
    // Set by the completion handler whatever the outcome: an exception that escapes the body is
    // dropped, so this tells that the task finished, not that it succeeded.
    bool ended = false;
    asio::cancellation_signal cancel;
  };
  // The reference returned stays valid when later tasks are added: the vector holds pointers, so
  // its growth moves no Task. The completion handler and the cancellation slot rely on the same
  // fixed address.
  Task& start(asio::awaitable<void> body) {
    auto& t = tasks.emplace_back(std::make_unique<Task>());
    asio::co_spawn(io, std::move(body),
                   asio::bind_cancellation_slot(t->cancel.slot(), [task = t.get()](std::exception_ptr) { task->ended = true; }));
    return *t;
  }

  void settle() {
    // An io_context that has run out of work is stopped, and poll would then return 0 at once;
    // restart lets handlers queued since the last call run. The loop goes on because a handler may
    // make others ready.
    io.restart();
    while (io.poll() > 0) {
    }
  }

  // The clock jumps once by the whole of `d` and the handlers run afterwards, so a loop that
  // should tick several times has to be advanced in steps.
  void advance(rt::Clock::duration d) {
    clock.advance(d);
    settle();
  }

  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (const auto& f : frames) out.emplace_back(f.payload.begin(), f.payload.end());
    return out;
  }

  rt::FakeClock clock;
  std::shared_ptr<Conn> conn;
  std::shared_ptr<SharedWriteHalf<Conn>> lock;
  std::optional<Conn> peer;
  std::vector<mux::MuxFrame> frames;  // as the peer parsed them
  std::vector<std::unique_ptr<Task>> tasks;
  asio::io_context io;  // last: destroyed first

 private:
  asio::awaitable<void> read_peer() {
    for (;;) {
      auto r = co_await mux::read_frame(*peer);
      auto* f = std::get_if<mux::MuxFrame>(&r);
      // Anything but a frame, such as the end of the stream, ends the peer, and `frames` keeps
      // what arrived before it.
      if (f == nullptr) co_return;
      frames.push_back(std::move(*f));
    }
  }
};

// Only for frames known to carry a ping: the decoded message is dereferenced unchecked, and
// std::get throws for another kind of message.
std::uint64_t ping_number(const mux::MuxFrame& f) {
  auto msg = protocol::decode_control_msg(std::string(f.payload.begin(), f.payload.end()));
  return std::get<protocol::ControlMsg::Ping>(msg->body).n;
}

TEST(PingPayload, WallClockToMicroseconds) {
  // 1500 ms after the epoch is 1,500,000 µs; a wall clock set before the epoch gives 0 rather than
  // a negative or wrapped number.
  const std::pair<std::chrono::system_clock::time_point, const char*> cases[] = {
      {std::chrono::system_clock::time_point{} + 1500ms, R"({"type":"ping","n":7,"ts_us":1500000})"},
      {std::chrono::system_clock::time_point{} - 1h, R"({"type":"ping","n":7,"ts_us":0})"},
  };
  for (const auto& [wall, text] : cases) {
    const auto p = ping_payload(7, wall);
    EXPECT_EQ(std::string(p.begin(), p.end()), text);
  }
}

TEST(PingLoop, FirstPingAtOnceThenEveryIntervalKeepingThirtyTwoPending) {
  WriterRig rig;
  auto pending = std::make_shared<PendingPings>();
  rig.start(ping_loop<Conn>(2, pending, rig.lock, rig.clock));
  rig.settle();
  ASSERT_EQ(rig.frames.size(), 1u);
  EXPECT_EQ(rig.frames[0].channel, mux::channel::control);
  // The fake clock has not moved since the ping was written, so its wall time still gives the
  // exact timestamp in the payload.
  const auto ts = std::chrono::duration_cast<std::chrono::microseconds>(rig.clock.wall_now().time_since_epoch()).count();
  EXPECT_EQ(rig.texts()[0], R"({"type":"ping","n":1,"ts_us":)" + std::to_string(ts) + "}");

  rig.advance(1999ms);
  EXPECT_EQ(rig.frames.size(), 1u);
  rig.advance(1ms);
  ASSERT_EQ(rig.frames.size(), 2u);
  // One ping at once, one at 2 s and 31 more make 33. The pending list keeps 32, so the oldest,
  // ping 1, has dropped out and numbers 2 to 33 remain.
  for (int i = 0; i < 31; ++i) rig.advance(2s);
  ASSERT_EQ(rig.frames.size(), 33u);
  for (std::size_t i = 0; i < 33; ++i) EXPECT_EQ(ping_number(rig.frames[i]), i + 1);
  const auto numbers = pending->numbers();
  ASSERT_EQ(numbers.size(), 32u);
  EXPECT_EQ(numbers.front(), 2u);
  EXPECT_EQ(numbers.back(), 33u);
}

// The lock is held when ping 1 is taken: ping 1 waits for it, ping 2 is the one late tick sent at
// once, ping 3 follows a full interval later; the ticks missed meanwhile are not sent.
TEST(PingLoop, LateTickIsSentOnceAndTheNextIsAFullIntervalLater) {
  WriterRig rig;
  auto pending = std::make_shared<PendingPings>();
  // Taken before the loop starts, so that ping 1 is numbered and then waits. Five seconds pass in
  // this state, and with them the ticks due at 2 s and 4 s.
  auto held = rig.lock->lock_blocking();
  rig.start(ping_loop<Conn>(2, pending, rig.lock, rig.clock));
  rig.settle();
  EXPECT_THAT(pending->numbers(), ::testing::ElementsAre(1u));  // recorded before the lock
  for (int i = 0; i < 5; ++i) rig.advance(1s);
  EXPECT_TRUE(rig.frames.empty());

  held.unlock();
  rig.settle();
  ASSERT_EQ(rig.frames.size(), 2u);
  EXPECT_EQ(ping_number(rig.frames[1]), 2u);
  // The lock was released at 5 s, when pings 1 and 2 went out together. The next is due at 7 s:
  // nothing yet at 6.9 s, ping 3 after the last 100 ms. A schedule kept from the start would have
  // sent it at 6 s.
  rig.advance(1900ms);
  EXPECT_EQ(rig.frames.size(), 2u);
  rig.advance(100ms);
  ASSERT_EQ(rig.frames.size(), 3u);
  EXPECT_EQ(ping_number(rig.frames[2]), 3u);
}

TEST(PingLoop, ZeroIntervalNeverPingsAndFailedWriteEnds) {
  WriterRig rig;
  auto pending = std::make_shared<PendingPings>();
  // With an interval of 0 the loop stays parked instead of returning, so it does not look like a
  // writer whose connection failed.
  auto& idle = rig.start(ping_loop<Conn>(0, pending, rig.lock, rig.clock));
  rig.advance(60s);
  EXPECT_TRUE(rig.frames.empty());
  EXPECT_FALSE(idle.ended);

  auto& pinging = rig.start(ping_loop<Conn>(2, pending, rig.lock, rig.clock));
  rig.settle();
  ASSERT_EQ(rig.frames.size(), 1u);
  rig.peer->close();  // the connection breaks
  // The loop sleeps between pings and meets the closed pipe only when it writes the next one, so a
  // full interval has to pass before it ends.
  rig.advance(2s);
  EXPECT_TRUE(pinging.ended);
}

TEST(RfbUplink, EachReadIsOneFrameAndTheEndOfTheStreamEndsIt) {
  WriterRig rig;
  auto stats = std::make_shared<MuxStats>();
  auto [mux_end, client_end] = rt::make_duplex_pipe(rig.io.get_executor());
  const auto bytes = filled(40'000, 3);
  asio::co_spawn(
      rig.io,
      [&, end = std::move(client_end)]() mutable -> asio::awaitable<void> {
        co_await asio::async_write(end, asio::buffer(bytes), asio::use_awaitable);
        end.close();  // everything is buffered before the uplink reads
      },
      asio::detached);
  rig.settle();
  auto& uplink = rig.start(rfb_uplink<Conn>(std::move(std::move(mux_end).split().first), rig.lock, stats));
  rig.settle();

  // The 40,000 buffered bytes come out as a full read of 32,768 and a rest of 7,232.
  ASSERT_EQ(rig.frames.size(), 2u);
  EXPECT_EQ(rig.frames[0].payload.size(), 32'768u);
  EXPECT_EQ(rig.frames[1].payload.size(), 7'232u);
  mux::Payload joined = rig.frames[0].payload;
  joined.insert(joined.end(), rig.frames[1].payload.begin(), rig.frames[1].payload.end());
  EXPECT_EQ(joined, bytes);
  EXPECT_EQ(rig.frames[0].channel, mux::channel::rfb);
  // The count includes the 6-byte header of each frame: 40,000 + 2 × 6 = 40,012.
  EXPECT_EQ(stats->rfb_out_bytes, 40'012u);
  EXPECT_EQ(stats->rfb_out_frames, 2u);
  EXPECT_TRUE(uplink.ended);
}

// Each queue writer frames its items on its channel in order; refused items are logged and skipped.
TEST(QueueWriters, FrameItemsInOrderAndSkipRefusedOnes) {
  struct Case {
    std::uint8_t channel;
    const char* refused_message;
  };
  const Case cases[] = {{mux::channel::clipboard, "outbound frame too large; dropping it"},
                        {mux::channel::files, "outbound frame too large; dropping it"},
                        {mux::channel::chat, "outbound frame too large; dropping it"},
                        {mux::channel::printer, "printer frame rejected before send"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(int{c.channel});
    log::Capture capture;
    WriterRig rig;
    auto stats = std::make_shared<MuxStats>();
    // An empty payload is a valid frame on the raw channels and must arrive as one. The printer
    // case replaces this list, because its codec refuses any text that does not start with "job".
    std::vector<std::string> expected = {"job one", "", "job three"};
    if (c.channel == mux::channel::printer) {
      expected = {"job one", "job three"};
      auto [tx, rx] = rt::BoundedQueue<TestPrinterFrame>::create(8);
      for (const char* t : {"job one", "not a job", "job three"}) ASSERT_EQ(tx.try_send({t}), rt::SendStatus::ok);
      rig.start(forward_printer_frames<TestPrinterCodec, Conn>(std::move(rx), rig.lock));
    } else {
      auto [tx, rx] = rt::BoundedQueue<mux::Payload>::create(8);
      ASSERT_EQ(tx.try_send(bytes_of("job one")), rt::SendStatus::ok);
      ASSERT_EQ(tx.try_send(mux::Payload{}), rt::SendStatus::ok);
      // One byte over the limit, the smallest payload that is refused. It sits between good items
      // to show that a refusal does not stop the writer.
      ASSERT_EQ(tx.try_send(mux::Payload(mux::max_payload + 1)), rt::SendStatus::ok);
      ASSERT_EQ(tx.try_send(bytes_of("job three")), rt::SendStatus::ok);
      if (c.channel == mux::channel::clipboard) rig.start(forward_clipboard_frames<Conn>(std::move(rx), rig.lock));
      if (c.channel == mux::channel::files) rig.start(forward_file_frames<Conn>(std::move(rx), stats, rig.lock));
      if (c.channel == mux::channel::chat) rig.start(forward_chat_frames<Conn>(std::move(rx), rig.lock));
    }
    // The senders went out of scope with the branches above, so each queue is already closed when
    // its writer first runs; the items queued before that must still be sent.
    rig.settle();
    EXPECT_EQ(rig.texts(), expected);
    for (const auto& f : rig.frames) EXPECT_EQ(f.channel, c.channel);
    const auto warns = capture.with_message(c.refused_message);
    ASSERT_EQ(warns.size(), 1u);
    EXPECT_EQ(warns[0].level, log::Level::warn);
    EXPECT_EQ(*warns[0].field("error"), c.channel == mux::channel::printer
                                            ? "printer: id missing or too long"
                                            : "frame: payload too large: 16777217 > 16777216");
    const bool counted = c.channel == mux::channel::files;
    EXPECT_EQ(stats->file_out_frames, counted ? 3u : 0u);
    // Payload plus a 6-byte header for each frame sent: 7 + 6 for "job one", 0 + 6 for the empty
    // one, 9 + 6 for "job three", 34 in all. The refused item is not counted, and the other
    // writers are not given these stats.
    EXPECT_EQ(stats->file_out_bytes, counted ? 7u + 6 + 6 + 9 + 6 : 0u);
  }
}

// A writer without a queue, or whose queue has closed, must not return: its end would look the
// same as the end after a failed write. It still sends what was queued before the close, and then
// only cancellation ends it.
TEST(QueueWriters, MissingOrClosedQueueIdlesUntilCancelled) {
  WriterRig rig;
  auto& missing = rig.start(forward_chat_frames<Conn>(std::nullopt, rig.lock));
  auto [tx, rx] = rt::BoundedQueue<mux::Payload>::create(4);
  auto& closed = rig.start(forward_file_frames<Conn>(std::move(rx), nullptr, rig.lock));
  ASSERT_EQ(tx.try_send(bytes_of("last")), rt::SendStatus::ok);
  { auto gone = std::move(tx); }  // the handler drops its sender
  rig.advance(10s);
  EXPECT_EQ(rig.texts(), std::vector<std::string>{"last"});
  EXPECT_FALSE(missing.ended);
  EXPECT_FALSE(closed.ended);

  missing.cancel.emit(asio::cancellation_type::terminal);
  closed.cancel.emit(asio::cancellation_type::terminal);
  rig.settle();
  EXPECT_TRUE(missing.ended);
  EXPECT_TRUE(closed.ended);
}

// Cancellation reaches a writer only between frames: a frame it has started goes out whole.
TEST(QueueWriters, CancelDuringAWriteLetsTheFrameFinish) {
  // The first frame, 1000 bytes and its header, cannot fit into 64 bytes of pipe, so the write
  // stays unfinished until start_peer begins to drain it.
  WriterRig rig(64, /*peer_reads=*/false);
  auto [tx, rx] = rt::BoundedQueue<mux::Payload>::create(4);
  auto& chat = rig.start(forward_chat_frames<Conn>(std::move(rx), rig.lock));
  ASSERT_EQ(tx.try_send(filled(1000, 5)), rt::SendStatus::ok);
  ASSERT_EQ(tx.try_send(filled(10, 1)), rt::SendStatus::ok);
  rig.settle();  // stalled inside the first frame
  chat.cancel.emit(asio::cancellation_type::terminal);
  rig.settle();
  EXPECT_FALSE(chat.ended);

  rig.start_peer();
  rig.settle();
  // Only the frame under way arrives, and whole, so the peer's parsing stays in step. The second
  // item was queued before the cancel but is never started.
  ASSERT_EQ(rig.frames.size(), 1u);
  EXPECT_EQ(rig.frames[0].payload, filled(1000, 5));
  EXPECT_TRUE(chat.ended);
}

TEST(QueueWriters, WriteFailureEndsTheWriterAndClosesItsQueue) {
  WriterRig rig;
  auto [tx, rx] = rt::BoundedQueue<mux::Payload>::create(4);
  auto& chat = rig.start(forward_chat_frames<Conn>(std::move(rx), rig.lock));
  rig.peer->close();
  ASSERT_EQ(tx.try_send(bytes_of("hello")), rt::SendStatus::ok);
  rig.settle();
  EXPECT_TRUE(chat.ended);
  // The writer owns the receiver, which goes when the coroutine ends, so the handler learns from
  // its next send that nobody takes its items.
  EXPECT_EQ(tx.try_send(bytes_of("later")), rt::SendStatus::closed);
}

}  // namespace
}  // namespace tessary::session::testing
