/*
 * Tests the in-memory duplex pipe: two connected ends with a bounded ring buffer for each
 * direction. Bytes go through the stream calls async_read_some and async_write_some, or straight
 * into and out of the ring, where a writer calls wait_writable, writable and commit and a reader
 * calls wait_readable, readable and consume. Small capacities force wraps and full buffers. To
 * test a blocked operation, a task is spawned, given kSettle to park, and then woken by a read, a
 * write, a close or a cancel from the test thread. Promises or task handles carry the outcome
 * back.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <numeric>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>

#include "run_helpers.hpp"
#include "tessary/runtime/pipe.hpp"

namespace rt = tessary::rt;
namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using boost::system::error_code;
using rt::testing::kSettle;
using rt::testing::run;

namespace {

std::vector<unsigned char> pattern(std::size_t n, unsigned seed) {
  std::vector<unsigned char> data(n);
  // With seed 1 the bytes start 0, 16, 32, 49, from 1, 132, 263 and 394 shifted right by 3. The
  // sequence repeats after 2,048 bytes, so lost, doubled or swapped pieces in the small rings show
  // up in a comparison.
  for (std::size_t i = 0; i < n; ++i) data[i] = static_cast<unsigned char>((i * 131 + seed) >> 3);
  return data;
}

// Outcome of one read or write. The error is kept as a value, so tests can compare it instead of
// catching an exception, and n still holds the bytes moved.
struct Io {
  error_code ec;
  std::size_t n = 0;
};

template <class Stream>
asio::awaitable<Io> read_some(Stream& s, std::size_t size) {
  // The buffer lives in the coroutine frame, so it stays valid while the read is parked. The bytes
  // themselves are dropped; tests that compare content call async_read_some directly.
  std::vector<char> buffer(size);
  Io io;
  io.n = co_await s.async_read_some(asio::buffer(buffer), asio::redirect_error(asio::use_awaitable, io.ec));
  co_return io;
}

template <class Stream>
asio::awaitable<Io> write_some(Stream& s, std::size_t size) {
  std::vector<char> buffer(size, 'x');
  Io io;
  io.n = co_await s.async_write_some(asio::buffer(buffer), asio::redirect_error(asio::use_awaitable, io.ec));
  co_return io;
}

TEST(PipeFlow, LargeWriteCompletesOnlyAsThePeerDrains) {
  rt::Runtime runtime;
  auto pipe = rt::make_duplex_pipe(runtime.executor());
  auto& a = pipe.first;
  auto& b = pipe.second;
  const auto data = pattern(100000, 1);

  EXPECT_EQ(run(runtime, write_some(a, 100000)).n, rt::kPipeBufferSize) << "partial write fills the buffer";
  // The pipe end is a parameter and not a capture, so the reference is stored in the coroutine
  // frame and does not depend on the lambda object. This read empties the ring, so the next write
  // starts with all 65,536 bytes free.
  run(runtime, [](rt::DuplexPipeEnd& b) -> asio::awaitable<void> {
    std::vector<char> sink(rt::kPipeBufferSize);
    co_await asio::async_read(b, asio::buffer(sink), asio::use_awaitable);
  }(b));

  std::atomic<bool> written{false};
  auto writer = runtime.spawn([&]() -> asio::awaitable<void> {
    co_await asio::async_write(a, asio::buffer(data), asio::use_awaitable);
    written = true;
  });
  // By now 65,536 bytes can be in the ring, and the other 34,464 have to wait for reads.
  std::this_thread::sleep_for(kSettle);
  EXPECT_FALSE(written) << "100,000 bytes cannot fit into 65,536";

  std::vector<unsigned char> got(data.size());
  std::size_t total = 0;
  // A single read may return less than asked, so total moves the target forward until all 100,000
  // bytes are in. Each read frees room that lets the parked writer go on.
  while (total < got.size()) {
    total += run(runtime, [&]() -> asio::awaitable<std::size_t> {
      co_return co_await b.async_read_some(asio::buffer(got.data() + total, got.size() - total),
                                           asio::use_awaitable);
    }());
  }
  EXPECT_EQ(writer.join_blocking(), rt::TaskEnd::completed);
  EXPECT_TRUE(written);
  EXPECT_EQ(got, data);
}

TEST(PipeFlow, ReadReturnsWhatIsBufferedAndEmptyBuffersCompleteAtOnce) {
  rt::Runtime runtime;
  auto pipe = rt::make_duplex_pipe(runtime.executor());
  // The pipe is still empty, so a zero-length read that waited for data would hang here.
  EXPECT_EQ(run(runtime, read_some(pipe.second, 0)).n, 0u);
  EXPECT_EQ(run(runtime, write_some(pipe.first, 10)).n, 10u);
  // Asks for 100 and gets the 10 that are there, without waiting for more.
  EXPECT_EQ(run(runtime, read_some(pipe.second, 100)).n, 10u);
  EXPECT_EQ(run(runtime, write_some(pipe.first, 0)).n, 0u);
}

TEST(PipeEnd, TheSurvivorReadsTheRestThenEndOfStream) {
  rt::Runtime runtime;
  auto pipe = rt::make_duplex_pipe(runtime.executor());
  auto b = std::move(pipe.second);
  EXPECT_EQ(run(runtime, write_some(pipe.first, 1000)).n, 1000u);
  { auto gone = std::move(pipe.first); }

  // The 1,000 bytes outlive the end that wrote them: 600, then the remaining 400, and the end of
  // stream comes after that. Writing fails at once, as there is no reader left.
  const Io first = run(runtime, read_some(b, 600));
  EXPECT_EQ(first.n, 600u);
  const Io second = run(runtime, read_some(b, 600));
  EXPECT_EQ(second.n, 400u);
  EXPECT_EQ(run(runtime, read_some(b, 600)).ec, asio::error::eof);
  EXPECT_EQ(run(runtime, write_some(b, 1)).ec, asio::error::broken_pipe);
}

TEST(PipeEnd, ClosingWakesPendingOperations) {
  struct Case {
    const char* name;
    bool read;             // the pending operation
    bool close_own_side;   // who closes: this end, or the peer
    error_code expected;
  };
  const Case cases[] = {
      {"read, peer closes", true, false, asio::error::eof},
      {"write, peer closes", false, false, asio::error::broken_pipe},
      {"read, own end closes", true, true, asio::error::operation_aborted},
      {"write, own end closes", false, true, asio::error::operation_aborted},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    rt::Runtime runtime;
    auto pipe = rt::make_duplex_pipe(runtime.executor(), 16);
    auto& mine = pipe.first;
    if (!c.read) {
      // Fills the 16-byte ring so that the 8-byte write below has to park. A read needs no such
      // step, because the ring starts empty.
      ASSERT_EQ(run(runtime, write_some(mine, 16)).n, 16u);
    }
    std::promise<Io> result;
    runtime.spawn([&]() -> asio::awaitable<void> {
      if (c.read) {
        result.set_value(co_await read_some(mine, 8));
      } else {
        result.set_value(co_await write_some(mine, 8));
      }
    }).detach();
    std::this_thread::sleep_for(kSettle);
    (c.close_own_side ? mine : pipe.second).close();
    EXPECT_EQ(result.get_future().get().ec, c.expected);
    // Later operations on a closed end fail at once.
    if (c.close_own_side) {
      // Closing its own end gives the parked operation operation_aborted, but one started
      // afterwards gets bad_descriptor.
      const Io later = c.read ? run(runtime, read_some(mine, 1)) : run(runtime, write_some(mine, 1));
      EXPECT_EQ(later.ec, asio::error::bad_descriptor);
    }
  }
}

TEST(PipeCancellation, CancelledReadLosesNoBytes) {
  rt::Runtime runtime;
  auto pipe = rt::make_duplex_pipe(runtime.executor());
  const bool timed_out = run(runtime, [](rt::DuplexPipeEnd& b) -> asio::awaitable<bool> {
    // The || operator takes whichever finishes first and cancels the other. Index 1 is the sleep,
    // so the read was cancelled after 20 ms with nothing received.
    auto r = co_await (read_some(b, 8) || rt::testing::real_sleep(std::chrono::milliseconds(20)));
    co_return r.index() == 1;
  }(pipe.second));
  EXPECT_TRUE(timed_out);
  auto stalled = runtime.spawn([&]() -> asio::awaitable<void> {
    char byte = 0;
    co_await pipe.second.async_read_some(asio::buffer(&byte, 1), asio::use_awaitable);
  });
  std::this_thread::sleep_for(kSettle);
  stalled.cancel();
  EXPECT_EQ(stalled.join_blocking(), rt::TaskEnd::cancelled);

  // A cancelled read still registered with the pipe would take some of these bytes: the one-byte
  // read, for example, would leave 4 of the 5.
  EXPECT_EQ(run(runtime, write_some(pipe.first, 5)).n, 5u);
  EXPECT_EQ(run(runtime, read_some(pipe.second, 8)).n, 5u);
}

// Fills what writable() offers from `data`, as a producer reading a socket straight into the pipe.
std::size_t fill_and_commit(rt::PipeWriteHalf& w, const std::vector<unsigned char>& data, std::size_t from,
                            std::size_t max) {
  // buffer_copy stops at the shorter side, so n is limited by the room offered, by max and by the
  // data left. Until commit(n) the reader does not see the bytes.
  const std::size_t n = asio::buffer_copy(w.writable(max), asio::buffer(data.data() + from, data.size() - from));
  w.commit(n);
  return n;
}

TEST(PipeDirectWrite, CommittedBytesArriveInOrderAcrossTheRingWrap) {
  rt::Runtime runtime;
  auto pipe = rt::make_duplex_pipe(runtime.executor(), 16);
  auto halves = std::move(pipe.first).split();
  auto& w = halves.second;
  const auto data = pattern(100, 7);
  std::vector<unsigned char> got;
  std::size_t sent = 0;
  // The first fill puts in 10 bytes and the read takes 7, leaving 3. The request for 100 can then
  // get at most the 13 that are free, and the 3 after it makes a small fill.
  const std::size_t fills[] = {10, 100, 3};
  for (std::size_t i = 0; got.size() < data.size(); ++i) {
    // Reads of at most 7 bytes leave data behind, so later fills wrap around the ring.
    if (sent < data.size()) {
      // An error_code converts to false when there is no error, so this asserts success.
      ASSERT_FALSE(run(runtime, w.wait_writable(1)));
      sent += fill_and_commit(w, data, sent, fills[i % 3]);
    }
    std::vector<unsigned char> chunk(7);
    const std::size_t n = run(runtime, pipe.second.async_read_some(asio::buffer(chunk), asio::use_awaitable));
    got.insert(got.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(n));
  }
  EXPECT_EQ(got, data);
  // With everything read, the whole ring is on offer again, and a request for 100 is cut to the
  // capacity.
  EXPECT_EQ(asio::buffer_size(w.writable(100)), 16u);
}

// The space handed out by writable() stays where it is while the reader drains the ring.
TEST(PipeDirectWrite, SpaceFilledWhileTheReaderDrainsIsReadBack) {
  rt::Runtime runtime;
  auto pipe = rt::make_duplex_pipe(runtime.executor(), 16);
  auto halves = std::move(pipe.first).split();
  auto& w = halves.second;
  const auto data = pattern(15, 3);
  ASSERT_EQ(fill_and_commit(w, data, 0, 5), 5u);
  // Taken while 5 bytes are still unread. The read below empties the ring, and the pipe must not
  // move its write position then, or the 10 bytes copied into this space would be committed
  // somewhere else.
  const auto space = w.writable(10);
  EXPECT_EQ(run(runtime, read_some(pipe.second, 16)).n, 5u) << "the ring is empty now";
  const std::size_t n = asio::buffer_copy(space, asio::buffer(data.data() + 5, 10));
  w.commit(n);
  std::vector<unsigned char> got(16);
  ASSERT_EQ(run(runtime, pipe.second.async_read_some(asio::buffer(got), asio::use_awaitable)), 10u);
  got.resize(10);
  // The first 5 bytes were read before, so the expected data starts at index 5.
  EXPECT_EQ(got, std::vector<unsigned char>(data.begin() + 5, data.end()));
}

// A blocked writer is woken once a quarter of the buffer is free, not for every byte read; a
// closed reading side wakes it with broken_pipe, a closed own side fails it at once.
TEST(PipeDirectWrite, WaitForRoomWakesAtAQuarterFreeOrOnClose) {
  struct Case {
    const char* name;
    std::size_t read_first;  // bytes the reader takes before anything else happens
    bool close_reader;
    // False means the waiter must still be parked after the first step and needs the rest of the
    // ring read. The closing case sets it to true because the close does the waking.
    bool woken_by_read;
    error_code expected;
  };
  const Case cases[] = {
      {"a few bytes read", 3, false, false, {}},
      {"a quarter read", 16, false, true, {}},
      {"reader closes", 0, true, true, asio::error::broken_pipe},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    rt::Runtime runtime;
    auto pipe = rt::make_duplex_pipe(runtime.executor(), 64);
    auto halves = std::move(pipe.first).split();
    auto& w = halves.second;
    ASSERT_EQ(fill_and_commit(w, pattern(64, 1), 0, 64), 64u);
    std::promise<error_code> woke;
    // Asks for 1,000 bytes of room in a 64-byte ring. The wait still ends once 16 bytes, a
    // quarter, are free, so a request larger than the pipe does not block for good.
    runtime.spawn([&]() -> asio::awaitable<void> { woke.set_value(co_await w.wait_writable(1000)); }).detach();
    auto result = woke.get_future();
    std::this_thread::sleep_for(kSettle);
    // A zero wait just polls the future: timeout means the task has not set its result yet.
    ASSERT_EQ(result.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << "the buffer is full";
    if (c.read_first > 0) {
      EXPECT_EQ(run(runtime, read_some(pipe.second, c.read_first)).n, c.read_first);
    }
    if (c.close_reader) pipe.second.close();
    if (!c.woken_by_read) {
      std::this_thread::sleep_for(kSettle);
      EXPECT_EQ(result.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
      // After the 3 bytes that did not wake the writer, the other 61 are read, which passes the
      // quarter mark.
      EXPECT_EQ(run(runtime, read_some(pipe.second, 64)).n, 64u - c.read_first);
    }
    EXPECT_EQ(result.get(), c.expected);
  }
  rt::Runtime runtime;
  auto pipe = rt::make_duplex_pipe(runtime.executor(), 64);
  auto halves = std::move(pipe.first).split();
  auto& w = halves.second;
  // Here the writer closes its own half before it waits, so the call reports a closed descriptor
  // and not a missing reader.
  w.close();
  EXPECT_EQ(run(runtime, w.wait_writable(1)), asio::error::bad_descriptor);
}

TEST(PipeDirectWrite, CancelledWaitForRoomLeavesThePipeUsable) {
  rt::Runtime runtime;
  auto pipe = rt::make_duplex_pipe(runtime.executor(), 16);
  auto halves = std::move(pipe.first).split();
  auto& w = halves.second;
  ASSERT_EQ(fill_and_commit(w, pattern(16, 2), 0, 16), 16u);
  std::optional<error_code> waited;
  auto stalled = runtime.spawn([&]() -> asio::awaitable<void> { waited = co_await w.wait_writable(1); });
  std::this_thread::sleep_for(kSettle);
  stalled.cancel();
  const rt::TaskEnd end = stalled.join_blocking();
  // Cancellation may end the task or come back from the wait as an error value, after which the
  // task completes normally; both are accepted.
  EXPECT_TRUE(end == rt::TaskEnd::cancelled || waited == error_code(asio::error::operation_aborted));
  EXPECT_EQ(run(runtime, read_some(pipe.second, 16)).n, 16u);
  // All 16 bytes are free again, and the cancelled wait does not get in the way of a new one.
  EXPECT_FALSE(run(runtime, w.wait_writable(16)));
}

// Reading in place: what readable() shows is what was written, across the ring's wrap, and it stays
// until consume(); consuming frees room for a waiting writer, and the end comes after the last byte.
TEST(PipeInPlaceRead, BytesReadWhereTheyLieArriveInOrderAndFreeRoom) {
  rt::Runtime runtime;
  auto pipe = rt::make_duplex_pipe(runtime.executor(), 16);
  auto [r, unused_w] = std::move(pipe.second).split();
  const auto data = pattern(100, 9);
  std::vector<unsigned char> got;
  std::size_t sent = 0;
  while (got.size() < data.size()) {
    // Writes of up to 11 and takes of at most 5 bytes keep the data wrapping round the ring; a
    // write never asks for more than the room left, which only this loop frees.
    const std::size_t room = 16 - (sent - got.size());
    if (const std::size_t n = std::min<std::size_t>({11, data.size() - sent, room}); n > 0)
      sent += run(runtime, asio::async_write(pipe.first, asio::buffer(data.data() + sent, n), asio::use_awaitable));
    ASSERT_FALSE(run(runtime, r.wait_readable()));
    // The unread bytes may lie in two pieces, at the end and at the start of the ring, so they are
    // copied into one vector before comparing.
    const auto pieces = r.readable();
    std::vector<unsigned char> seen(asio::buffer_size(pieces));
    asio::buffer_copy(asio::buffer(seen), pieces);
    const std::size_t take = std::min<std::size_t>(seen.size(), 5);
    EXPECT_EQ(asio::buffer_size(r.readable()), seen.size()) << "nothing leaves before consume()";
    // Takes at most 5 of the bytes seen. The rest stay in the ring and must show up again, in
    // order, in the next round.
    r.consume(take);
    got.insert(got.end(), seen.begin(), seen.begin() + static_cast<std::ptrdiff_t>(take));
  }
  EXPECT_EQ(got, data);

  // A writer blocked on the full ring resumes once a quarter is consumed.
  ASSERT_EQ(run(runtime, asio::async_write(pipe.first, asio::buffer(pattern(16, 1)), asio::use_awaitable)), 16u);
  std::promise<std::size_t> wrote;
  runtime.spawn([&]() -> asio::awaitable<void> { wrote.set_value((co_await write_some(pipe.first, 8)).n); }).detach();
  auto written = wrote.get_future();
  std::this_thread::sleep_for(kSettle);
  ASSERT_EQ(written.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  r.consume(4);
  // The write asked for 8 bytes but returns with the 4 that fitted, because async_write_some may
  // write part of its buffer.
  EXPECT_EQ(written.get(), 4u);

  pipe.first.close();
  // The ring still holds 16 bytes, so the wait succeeds although the writer has closed. eof is
  // reported once they are consumed.
  ASSERT_FALSE(run(runtime, r.wait_readable()));
  r.consume(asio::buffer_size(r.readable()));
  EXPECT_EQ(run(runtime, r.wait_readable()), asio::error::eof);
  r.close();
  EXPECT_EQ(run(runtime, r.wait_readable()), asio::error::bad_descriptor);
  EXPECT_EQ(asio::buffer_size(r.readable()), 0u);
}

TEST(PipeInPlaceRead, AWaitForDataIsWokenByAWriteOrClose) {
  for (const bool close : {false, true}) {
    SCOPED_TRACE(close ? "closed" : "written");
    rt::Runtime runtime;
    auto pipe = rt::make_duplex_pipe(runtime.executor(), 16);
    auto [read_end, unused_w] = std::move(pipe.second).split();
    auto& r = read_end;  // clang 14 cannot capture a structured binding
    std::promise<error_code> woke;
    runtime.spawn([&]() -> asio::awaitable<void> { woke.set_value(co_await r.wait_readable()); }).detach();
    auto result = woke.get_future();
    std::this_thread::sleep_for(kSettle);
    ASSERT_EQ(result.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << "nothing is buffered";
    if (close)
      pipe.first.close();
    else
      run(runtime, write_some(pipe.first, 3));
    // Both events wake the same wait. A write ends it without error and with 3 bytes to read, a
    // close ends it with eof and nothing to read.
    EXPECT_EQ(result.get(), close ? error_code(asio::error::eof) : error_code());
    EXPECT_EQ(asio::buffer_size(r.readable()), close ? 0u : 3u);
  }
}

TEST(PipeConcurrency, BothDirectionsStreamIntactAcrossThreads) {
  rt::Runtime runtime(rt::RuntimeOptions{.worker_threads = 4});
  auto pipe = rt::make_duplex_pipe(runtime.executor());
  // 4 MiB is 64 times the default buffer, so both directions wrap many times and their writers
  // have to wait for readers.
  constexpr std::size_t kBytes = 4 << 20;
  const auto ab = pattern(kBytes, 3);
  const auto ba = pattern(kBytes, 7);
  std::vector<unsigned char> got_ab(kBytes);
  std::vector<unsigned char> got_ba(kBytes);

  // Once split, the two halves of an end can be used by different tasks, which gives four tasks on
  // four workers. The halves and the vectors are passed by reference and have to outlive the
  // tasks, which the joins below ensure.
  auto [a_read, a_write] = std::move(pipe.first).split();
  auto [b_read, b_write] = std::move(pipe.second).split();
  auto write_in_chunks = [](rt::PipeWriteHalf& w, const std::vector<unsigned char>& data) -> asio::awaitable<void> {
    for (std::size_t off = 0; off < data.size();) {
      // 7,919 does not divide 65,536, so the pieces meet the wrap at changing places.
      const std::size_t n = std::min<std::size_t>(7919, data.size() - off);
      co_await asio::async_write(w, asio::buffer(data.data() + off, n), asio::use_awaitable);
      off += n;
    }
    // Ends the stream; without it the reader on the other side would keep waiting after the last
    // byte.
    w.close();
  };
  auto read_all = [](rt::PipeReadHalf& r, std::vector<unsigned char>& out) -> asio::awaitable<void> {
    std::size_t off = 0;
    error_code ec;
    while (!ec) {
      off += co_await r.async_read_some(asio::buffer(out.data() + off, std::min<std::size_t>(5003, out.size() - off + 1)),
                                        asio::redirect_error(asio::use_awaitable, ec));
    }
    // The stream must end with eof at exactly the expected length. The throw keeps the task from
    // completing normally, which the join check looks for.
    if (ec != asio::error::eof || off != out.size()) throw std::runtime_error("bad stream end");
  };
  std::vector<rt::TaskHandle> tasks;
  tasks.push_back(runtime.spawn(write_in_chunks(a_write, ab)));
  tasks.push_back(runtime.spawn(write_in_chunks(b_write, ba)));
  tasks.push_back(runtime.spawn(read_all(b_read, got_ab)));
  tasks.push_back(runtime.spawn(read_all(a_read, got_ba)));
  for (auto& t : tasks) EXPECT_EQ(t.join_blocking(), rt::TaskEnd::completed);
  EXPECT_EQ(got_ab, ab);
  EXPECT_EQ(got_ba, ba);
}

TEST(PipeShutdown, RuntimeShutdownWithParkedOperationsIsClean) {
  // Declared outside the block so that the pipe outlives the runtime it was made on.
  std::optional<std::pair<rt::DuplexPipeEnd, rt::DuplexPipeEnd>> pipe;
  {
    rt::Runtime runtime;
    pipe.emplace(rt::make_duplex_pipe(runtime.executor(), 4));
    runtime.spawn([&]() -> asio::awaitable<void> { co_await read_some(pipe->first, 4); }).detach();
    runtime.spawn([&]() -> asio::awaitable<void> {
      // The write cannot finish: the ring takes 4 bytes and the single read at most 4 more, so at
      // least 56 of the 64 are still waiting when the runtime is destroyed.
      co_await asio::async_write(pipe->second, asio::buffer(std::string(64, 'y')), asio::use_awaitable);
    }).detach();
    std::this_thread::sleep_for(kSettle);
  }
  // Destroys both ends after their runtime is gone. The test has no expectation to check; it
  // passes by getting here and past this line without a crash or a hang.
  pipe.reset();
}

}  // namespace
