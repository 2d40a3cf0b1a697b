/*
 * Runs client_handshake against server bytes that are fixed in advance and checks both its result
 * and what it wrote back. Each script is assembled from small byte helpers, sent whole into one
 * end of a local socket pair and closed for sending, so a script that stops early reaches the
 * client as end of file. The handshake helper then collects the client's replies into an Outcome.
 * The last test calls the size check directly, without any stream.
 */
#include "tessary/rfb/handshake.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/connect_pair.hpp>
#include <boost/asio/local/stream_protocol.hpp>

#include <string>
#include <vector>

#include "run_sync.hpp"

namespace tessary::rfb {
namespace {

namespace asio = boost::asio;
using Bytes = std::vector<std::uint8_t>;
using Socket = asio::local::stream_protocol::socket;

Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
// Big-endian, as RFB sends its integers: 65537 becomes 0, 1, 0, 1.
Bytes u32(std::uint32_t v) { return {std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)}; }

const Bytes kBanner = text("RFB 003.008\n");
// The last three bytes are padding in the RFB pixel format, and the PixelFormat expected below
// keeps nothing of them.
const Bytes kServerFormat = {32, 24, 0, 1, 0, 255, 0, 255, 0, 255, 16, 8, 0, 7, 7, 7};
// The length field is taken from the name itself, so cases that need a false length or a cut name
// spell out the bytes instead.
Bytes server_init(std::uint16_t w, std::uint16_t h, const Bytes& name) {
  return cat({{std::uint8_t(w >> 8), std::uint8_t(w), std::uint8_t(h >> 8), std::uint8_t(h)}, kServerFormat,
              u32(static_cast<std::uint32_t>(name.size())), name});
}
const Bytes kNone = {1, 1, 0, 0, 0, 0};  // one type, None; SecurityResult OK

struct Outcome {
  Result<ServerInit> result;
  Bytes written;  // everything the client wrote
};

// Plays the server's bytes into a socket pair and runs the handshake on the other end.
Outcome handshake(const Bytes& server_bytes) {
  asio::io_context io;
  Socket client(io), server(io);
  asio::local::connect_pair(client, server);
  // Nothing reads from the other end yet, so this blocking write returns only if the socket pair
  // can buffer the whole script. Keep that in mind when adding longer cases than the 65536-byte
  // reason.
  asio::write(server, asio::buffer(server_bytes));
  // Only the sending direction is shut down: the client sees end of file after the script, while
  // its own writes can still be read below.
  server.shutdown(Socket::shutdown_send);
  Outcome out{testing::run_sync(io, client_handshake(client)), {}};
  // Closing the client's end lets the read loop below run into an error and stop once the replies
  // are drained; with the socket open, read_some would block.
  client.close();
  boost::system::error_code ec;
  std::uint8_t buf[4096];
  for (std::size_t n; (n = server.read_some(asio::buffer(buf), ec)) > 0 || !ec;) out.written.insert(out.written.end(), buf, buf + n);
  return out;
}

TEST(Handshake, CompletesWithSecurityNoneAndSendsFormatAndEncodings) {
  // The server offers types 2 and 1 and the client must pick 1. Its own banner stays 003.008
  // whichever of these versions the server announced.
  for (const char* banner : {"RFB 003.008\n", "RFB 003.003\n", "RFB 003.007\n"}) {
    Outcome o = handshake(cat({text(banner), {2, 2, 1}, u32(0), server_init(1024, 768, text("desk"))}));
    ASSERT_TRUE(o.result.ok()) << banner << o.result.error().display();
    EXPECT_EQ(o.result->width, 1024);
    EXPECT_EQ(o.result->height, 768);
    EXPECT_EQ(o.result->name, "desk");
    EXPECT_EQ(o.result->pixel_format, (PixelFormat{32, 24, false, true, 255, 255, 255, 16, 8, 0}));
    // The reply is 12 banner bytes, the chosen type, the shared flag, 20 bytes of pixel format and
    // 24 of encodings: 4 for the header and 4 for each of the 5 entries.
    const Bytes expected = cat({kBanner, {1}, {1},
                                {0, 0, 0, 0, 0x20, 0x18, 0x00, 0x01, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x10, 0x08, 0, 0, 0, 0},
                                {0x02, 0x00, 0x00, 0x05, 0, 0, 0, 0x10, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x11, 0xFF, 0xFF, 0xFF, 0x21,
      0xFF, 0xFF, 0xFE, 0xCC}});
    EXPECT_EQ(o.written, expected) << banner;
  }
}

TEST(Handshake, ServerInitEdges) {
  Outcome empty = handshake(cat({kBanner, kNone, server_init(0, 0, {})}));
  ASSERT_TRUE(empty.result.ok());
  EXPECT_EQ(empty.result->width, 0);

  // The name is not valid UTF-8. The stray 0xff gives one replacement character, and the
  // unfinished sequence 0xe2 0x82 at the end gives one as well, not two.
  Outcome bad_name = handshake(cat({kBanner, kNone, server_init(8, 8, {'a', 0xff, 'b', 0xe2, 0x82})}));
  ASSERT_TRUE(bad_name.result.ok());
  EXPECT_EQ(bad_name.result->name, "a\uFFFDb\uFFFD");
}

// One script that must fail, with the error kind and the exact text it has to produce; name only
// labels the assertions.
struct FailCase {
  const char* name;
  Bytes server;
  std::string display;
  RfbError::Kind kind;
};

TEST(Handshake, FailuresCarryTheirTexts) {
  // Limits are tried from both sides: a reason of 65536 bytes is read and cut to 1024 characters
  // for display, while 65537 is refused. The overlong name and reason lengths have no text behind
  // them, so a client that read before checking would report end of file instead.
  const std::vector<FailCase> cases = {
      {"major version 4", text("RFB 004.000\n"), "protocol: unexpected banner: RFB 004.000\n", RfbError::Kind::Protocol},
      {"banner not UTF-8", cat({text("XYZ\xff"), text("00000000")}), "protocol: unexpected banner: XYZ\uFFFD00000000",
       RfbError::Kind::Protocol},
      {"no None", cat({kBanner, {1, 2}}), "protocol: server doesn't offer security type None \u2014 not supported in v0.1",
       RfbError::Kind::Protocol},
      {"zero types", cat({kBanner, {0}, u32(8), text("go away!")}), "server reason: go away!", RfbError::Kind::ServerReason},
      {"security result 1", cat({kBanner, {1, 1}, u32(1), u32(3), text("bad")}), "server reason: bad",
       RfbError::Kind::ServerReason},
      {"reason too long", cat({kBanner, {0}, u32(65537)}), "protocol: server reason length 65537 exceeds 64 KiB cap",
       RfbError::Kind::Protocol},
      {"longest reason, cut for display", cat({kBanner, {1, 1}, u32(1), u32(65536), Bytes(65536, 'r')}),
       "server reason: " + std::string(1024, 'r') + "\u2026", RfbError::Kind::ServerReason},
      {"name too long", cat({kBanner, kNone, {0, 8, 0, 8}, kServerFormat, u32(0xffffffff)}),
       "protocol: desktop name length 4294967295 exceeds 64 KiB cap", RfbError::Kind::Protocol},
      {"framebuffer too large", cat({kBanner, kNone, server_init(16385, 8, {})}),
       "protocol: framebuffer size 16385x8 exceeds 16384 a side or 2^26 pixels", RfbError::Kind::Protocol},
      {"ends in the banner", text("RFB 00"), "I/O: End of file", RfbError::Kind::Io},
      {"ends in the name", cat({kBanner, kNone, {0, 8, 0, 8}, kServerFormat, u32(4), text("ab")}), "I/O: End of file",
       RfbError::Kind::Io},
  };
  for (const FailCase& c : cases) {
    Outcome o = handshake(c.server);
    ASSERT_FALSE(o.result.ok()) << c.name;
    EXPECT_EQ(o.result.error().kind, c.kind) << c.name;
    EXPECT_EQ(o.result.error().display(), c.display) << c.name;
    // The I/O cases here are the scripts that end too early, so the eof flag must be set for
    // exactly that kind.
    EXPECT_EQ(o.result.error().eof, c.kind == RfbError::Kind::Io) << c.name;
  }
}

TEST(Handshake, FramebufferSizeCap) {
  // 16384 * 4096 is exactly 2^26 and passes; one more row exceeds the pixel limit. The 8 x 16385
  // picture is small in area and fails on its side alone.
  EXPECT_TRUE(check_framebuffer_size(16384, 4096).ok());
  EXPECT_FALSE(check_framebuffer_size(16384, 4097).ok());
  EXPECT_FALSE(check_framebuffer_size(8, 16385).ok());
}

}  // namespace
}  // namespace tessary::rfb
