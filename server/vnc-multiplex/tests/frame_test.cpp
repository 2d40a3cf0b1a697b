/*
 * Checks frame reading and writing against a scripted in-memory stream, and once over a real
 * socket. Each test queues chunks or errors on a stream, drives one coroutine at a time to its end
 * with run(), and compares the outcome as text from describe(). The ReadCase table feeds both
 * read_frame and BufferedFrameReader, which holds the two readers to the same results. Payloads
 * come from pattern(), so the expected bytes can be rebuilt from the length alone.
 */
#include "scripted_stream.hpp"
#include "tessary/mux/buffered_reader.hpp"
#include "tessary/mux/frame.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <numeric>
#include <string>

namespace asio = boost::asio;
using tessary::mux::testing::ScriptedStream;
namespace mux = tessary::mux;

namespace {

// Runs the context until no work is left, then hands back the coroutine's result; an exception
// thrown inside it is rethrown by get().
template <class T>
T run(asio::io_context& io, asio::awaitable<T> op) {
  auto fut = asio::co_spawn(io, std::move(op), asio::use_future);
  io.run();
  // A context that ran out of work stays stopped, and the next run() would return at once without
  // this. Tests that read several frames from one stream depend on it.
  io.restart();
  return fut.get();
}

std::vector<std::uint8_t> concat(std::initializer_list<std::vector<std::uint8_t>> parts) {
  std::vector<std::uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

std::vector<std::uint8_t> header(std::uint8_t version, std::uint8_t channel, std::uint32_t length) {
  auto h = mux::encode_header(version, channel, length);
  return {h.begin(), h.end()};
}

// The i / 251 term breaks the 256-byte period that i * 7 alone would have: byte 0 is 0, but byte
// 256 is 1792 + 1, which truncates to 1. Data shifted by 256 bytes therefore does not compare
// equal.
std::vector<std::uint8_t> pattern(std::size_t n) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  return v;
}

// What a read produced, as one comparable text.
std::string describe(const mux::FrameRead& r) {
  // The text gives only the payload's size, so tests that care about its content compare the bytes
  // separately.
  if (std::holds_alternative<mux::EndOfStream>(r)) return "end";
  if (auto* e = std::get_if<mux::MuxError>(&r)) return e->text();
  const auto& f = std::get<mux::MuxFrame>(r);
  return "frame v" + std::to_string(f.version) + " ch" + std::to_string(f.channel) + " len" +
         std::to_string(f.payload.size());
}

}  // namespace

TEST(FrameHeader, ThreeHundredBytesOnChatChannel) {
  asio::io_context io;
  ScriptedStream s(io.get_executor());
  auto err = run(io, mux::write_frame(s, mux::MuxFrame{1, mux::channel::chat, pattern(300)}));
  ASSERT_FALSE(err);
  // 6 header bytes plus 300 of payload. The length 300 is 0x012C, hence 00 00 01 2C in big-endian
  // order below.
  ASSERT_EQ(s.written().size(), 306u);
  EXPECT_EQ(std::vector<std::uint8_t>(s.written().begin(), s.written().begin() + 6),
            (std::vector<std::uint8_t>{0x01, 0x09, 0x00, 0x00, 0x01, 0x2C}));
  EXPECT_EQ(std::vector<std::uint8_t>(s.written().begin() + 6, s.written().end()), pattern(300));
  // Four different bytes make any mix-up in the order of the shifts visible.
  EXPECT_EQ(mux::header_length(mux::encode_header(1, 0, 0xA1B2C3D4)), 0xA1B2C3D4u);
}

struct ReadCase {
  const char* name;
  // A step is either a chunk of bytes or an error code; std::visit picks the matching push() for
  // it.
  std::vector<ScriptedStream::Step> script;
  std::string expected;
  std::size_t consumed;  // bytes taken from the stream
};

class ReadFrameCases : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadFrameCases, ResultAndBytesConsumed) {
  asio::io_context io;
  ScriptedStream s(io.get_executor());
  for (const auto& step : GetParam().script) std::visit([&](const auto& v) { s.push(v); }, step);
  EXPECT_EQ(describe(run(io, mux::read_frame(s))), GetParam().expected);
  EXPECT_EQ(s.consumed(), GetParam().consumed);
}

// The buffered reader gives the same result for every case, whatever its buffer size.
TEST_P(ReadFrameCases, BufferedReaderAgrees) {
  // 6 is header_size, the smallest buffer the reader allows itself; 7 leaves room for one byte
  // past a header, and 65536 is the default. Consumption is not compared here, because the
  // buffered reader may read ahead.
  for (std::size_t capacity : {std::size_t{6}, std::size_t{7}, std::size_t{65536}}) {
    asio::io_context io;
    ScriptedStream s(io.get_executor());
    for (const auto& step : GetParam().script) std::visit([&](const auto& v) { s.push(v); }, step);
    mux::BufferedFrameReader<ScriptedStream> reader(std::move(s), capacity);
    EXPECT_EQ(describe(run(io, reader.next())), GetParam().expected) << "capacity " << capacity;
  }
}

// The consumed counts show where read_frame gives up. A refused header costs exactly its 6 bytes,
// and early_eof takes 6 + 4 = 10 bytes although 16 were announced. The name function supplies the
// test names, so each case name must be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Frame, ReadFrameCases,
    ::testing::Values(
        ReadCase{"clean_end", {}, "end", 0},
        ReadCase{"eof_in_header", {std::vector<std::uint8_t>{1, 1, 0}}, "I/O: EOF in header", 3},
        ReadCase{"early_eof", {concat({header(1, 1, 10), pattern(4)})}, "I/O: early eof", 10},
        ReadCase{"version_checked_before_length",
                 {concat({header(2, 1, 0xFFFFFFFF), pattern(8)})},
                 "frame: unsupported protocol version: 2",
                 6},
        ReadCase{"version_zero", {header(0, 1, 0)}, "frame: unsupported protocol version: 0", 6},
        // The payload bytes sit in the same chunk; none may be taken.
        ReadCase{"over_cap", {header(1, 1, 16'777'217), pattern(100)}, "frame: payload too large: 16777217 > 16777216", 6},
        ReadCase{"max_length_field",
                 {header(1, 1, 0xFFFFFFFF)},
                 "frame: payload too large: 4294967295 > 16777216",
                 6},
        ReadCase{"zero_length", {header(1, 1, 0), header(1, 1, 0)}, "frame v1 ch1 len0", 6},
        ReadCase{"unassigned_channel", {concat({header(1, 200, 3), pattern(3)})}, "frame v1 ch200 len3", 9},
        ReadCase{"read_error_in_header",
                 {std::vector<std::uint8_t>{1, 1}, boost::system::error_code(asio::error::connection_reset)},
                 "I/O: " + boost::system::error_code(asio::error::connection_reset).message(),
                 2},
        ReadCase{"read_error_in_payload",
                 {header(1, 4, 5), boost::system::error_code(asio::error::connection_reset)},
                 "I/O: " + boost::system::error_code(asio::error::connection_reset).message(),
                 6}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReadFrame, AssemblesBytewiseDeliveryAndStopsAtFrameBoundary) {
  asio::io_context io;
  ScriptedStream s(io.get_executor());
  s.push_bytewise(concat({header(1, 3, 5), pattern(5), header(1, 9, 2), pattern(2)}));

  auto first = run(io, mux::read_frame(s));
  ASSERT_EQ(describe(first), "frame v1 ch3 len5");
  EXPECT_EQ(std::get<mux::MuxFrame>(first).payload, pattern(5));
  // 6 header bytes and 5 payload bytes.
  EXPECT_EQ(s.consumed(), 11u);  // nothing of the second frame
  auto second = run(io, mux::read_frame(s));
  ASSERT_EQ(describe(second), "frame v1 ch9 len2");
  EXPECT_EQ(std::get<mux::MuxFrame>(second).payload, pattern(2));
  EXPECT_EQ(describe(run(io, mux::read_frame(s))), "end");
}

// A run of frames in every fragmentation and buffer size comes out whole and in order.
TEST(BufferedFrameReader, ReassemblesFramesAcrossFragmentsAndBufferSizes) {
  // The sizes cover an empty payload, ones shorter than or equal to a header, and 70,000 bytes,
  // which exceeds every buffer below and the large_payload limit.
  const std::vector<std::pair<std::uint8_t, std::size_t>> frames = {{1, 5}, {0, 0}, {9, 300}, {4, 70'000}, {8, 1}, {3, 6}};
  std::vector<std::uint8_t> wire;
  for (const auto& [ch, n] : frames) wire = concat({wire, header(1, ch, static_cast<std::uint32_t>(n)), pattern(n)});
  for (std::size_t fragment : {std::size_t{1}, std::size_t{5}, std::size_t{4096}, wire.size()}) {
    // Capacity 11 holds exactly the first frame, 6 + 5 bytes. With 1024, a filled buffer has 1024
    // - 329 = 695 bytes left after the fourth header, so that payload starts as a copy and is
    // finished by direct reads.
    for (std::size_t capacity : {std::size_t{6}, std::size_t{11}, std::size_t{1024}, std::size_t{65536}}) {
      SCOPED_TRACE("fragment " + std::to_string(fragment) + " capacity " + std::to_string(capacity));
      asio::io_context io;
      ScriptedStream s(io.get_executor());
      // The last fragment may be shorter, so its end is clamped to the end of the wire data.
      for (std::size_t at = 0; at < wire.size(); at += fragment)
        s.push(std::vector<std::uint8_t>(wire.begin() + static_cast<std::ptrdiff_t>(at),
                                         wire.begin() + static_cast<std::ptrdiff_t>(std::min(wire.size(), at + fragment))));
      mux::BufferedFrameReader<ScriptedStream> reader(std::move(s), capacity);
      for (const auto& [ch, n] : frames) {
        auto r = run(io, reader.next());
        // This has to stop the test on a mismatch, since std::get below throws if the result is
        // not a frame.
        ASSERT_EQ(describe(r), "frame v1 ch" + std::to_string(ch) + " len" + std::to_string(n));
        ASSERT_EQ(std::get<mux::MuxFrame>(r).payload, pattern(n));
      }
      // A partial header left in the buffer would give "EOF in header" here instead.
      EXPECT_EQ(describe(run(io, reader.next())), "end");
    }
  }
}

TEST(WriteFrame, ZeroLengthPayloadIsHeaderOnly) {
  asio::io_context io;
  ScriptedStream s(io.get_executor());
  ASSERT_FALSE(run(io, mux::write_frame(s, mux::MuxFrame{1, mux::channel::files, {}})));
  EXPECT_EQ(s.written(), header(1, 4, 0));
}

TEST(WriteFrame, OversizedPayloadWritesNothing) {
  asio::io_context io;
  ScriptedStream s(io.get_executor());
  // One byte above the inclusive limit.
  auto err = run(io, mux::write_frame(s, mux::MuxFrame{1, mux::channel::rfb, mux::Payload(mux::max_payload + 1)}));
  ASSERT_TRUE(err);
  ASSERT_TRUE(err->as_frame());
  EXPECT_EQ(err->text(), "frame: payload too large: 16777217 > 16777216");
  EXPECT_EQ(s.write_calls(), 0u);
}

TEST(WriteFrame, StreamThatAcceptsNothingIsAnIoError) {
  asio::io_context io;
  ScriptedStream s(io.get_executor());
  // The write ends without an error code after 0 of 16 bytes, so only write_frame's comparison of
  // the count can notice it.
  s.limit_writes(0);
  auto err = run(io, mux::write_frame(s, mux::MuxFrame{1, mux::channel::chat, pattern(10)}));
  ASSERT_TRUE(err);
  ASSERT_TRUE(err->as_io());
  EXPECT_EQ(err->text(), "I/O: failed to write whole frame");
}

TEST(WriteFrame, ShortWritesAreCompleted) {
  asio::io_context io;
  ScriptedStream s(io.get_executor());
  // At four bytes a write, the 15 bytes need several writes, and the second one straddles the end
  // of the header at byte 6.
  s.limit_writes(4);
  ASSERT_FALSE(run(io, mux::write_frame(s, mux::MuxFrame{1, mux::channel::clipboard, pattern(9)})));
  EXPECT_EQ(s.written(), concat({header(1, 3, 9), pattern(9)}));
}

// The largest payload crosses a real loopback socket intact, and the stream ends cleanly after it.
TEST(FrameRoundTrip, LargestPayloadOverLoopbackTcp) {
  asio::io_context io;
  // Port 0 lets the system choose a free port. The acceptor is already listening once constructed,
  // so the blocking connect can finish before accept is called on the same thread.
  asio::ip::tcp::acceptor acceptor(io, {asio::ip::address_v4::loopback(), 0});
  asio::ip::tcp::socket client(io), server(io);
  client.connect(acceptor.local_endpoint());
  acceptor.accept(server);

  const auto payload = pattern(mux::max_payload);
  std::optional<mux::MuxError> write_error;
  // The writer is only queued here and starts when run() drives the context. It has to overlap
  // with the reader, because a payload this large may not fit into the socket buffers and the
  // write would then wait for someone to read.
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        write_error = co_await mux::write_frame(client, mux::MuxFrame{1, mux::channel::files, payload});
        // Ending the send direction is what lets the second read see end of stream; without it
        // that read would wait forever.
        client.shutdown(asio::ip::tcp::socket::shutdown_send);
      },
      asio::detached);
  // The coroutine uses its captures through the lambda object, a temporary that lives until this
  // full expression ends. Calling it inside the run() call keeps it alive long enough; storing the
  // awaitable for later would not.
  auto read = run(io, [&]() -> asio::awaitable<std::pair<mux::FrameRead, mux::FrameRead>> {
    auto first = co_await mux::read_frame(server);
    auto second = co_await mux::read_frame(server);
    co_return std::pair{std::move(first), std::move(second)};
  }());
  EXPECT_FALSE(write_error);
  ASSERT_EQ(describe(read.first), "frame v1 ch4 len16777216");
  EXPECT_TRUE(std::get<mux::MuxFrame>(read.first).payload == payload);
  EXPECT_EQ(describe(read.second), "end");
}
