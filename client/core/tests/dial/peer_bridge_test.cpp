// The session-server peer joining channel 1 to a real Xvnc, driven by a raw multiplex client.

#include "tessary/testing/session_peer.hpp"
#include "tessary/testing/xvnc.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace std::chrono_literals;
using tessary::testing::PeerEvent;
using tessary::testing::SessionPeer;
using tessary::testing::to_hex;
using tessary::testing::Xvnc;

constexpr auto kTimeout = 10s;

constexpr const char* kHello =
    R"({"type":"hello","sid":"s-1","cap":"c-1","ver":1,"encoder_preference":"zrle",)"
    R"("client_preferences":{"header_mode":"visible","transfer_drawer_auto_open":true,)"
    R"("transfer_drawer_auto_close_ms":1200,"popout_first":false,"client_instruction":""}})";

struct Frame {
  std::uint8_t channel = 0;
  std::string payload;
};

std::uint32_t be32(const std::string& s, std::size_t at) {
  return std::uint32_t{static_cast<std::uint8_t>(s[at])} << 24 | std::uint32_t{static_cast<std::uint8_t>(s[at + 1])} << 16 |
         std::uint32_t{static_cast<std::uint8_t>(s[at + 2])} << 8 | static_cast<std::uint8_t>(s[at + 3]);
}
std::uint16_t be16(const std::string& s, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<std::uint8_t>(s[at]) << 8 | static_cast<std::uint8_t>(s[at + 1]));
}

// A multiplex client on a plain loopback socket: frames written and read by hand, every read
// bounded by kTimeout.
class RawClient {
 public:
  explicit RawClient(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    const int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) ::close(std::exchange(fd_, -1));
  }
  ~RawClient() {
    if (fd_ >= 0) ::close(fd_);
  }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool send(std::uint8_t channel, const std::string& payload) {
    const auto n = static_cast<std::uint32_t>(payload.size());
    std::string wire{'\x01', static_cast<char>(channel), static_cast<char>(n >> 24), static_cast<char>(n >> 16),
                     static_cast<char>(n >> 8), static_cast<char>(n)};
    wire += payload;
    return ::send(fd_, wire.data(), wire.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(wire.size());
  }

  // The next frame; nullopt at end of stream, on a bad header or after kTimeout.
  std::optional<Frame> frame() {
    std::string header;
    if (!read_exact(header, 6) || header[0] != 1) return std::nullopt;
    Frame f{static_cast<std::uint8_t>(header[1]), {}};
    if (!read_exact(f.payload, be32(header, 2))) return std::nullopt;
    return f;
  }

  // The next `count` bytes of the channel-1 stream, whatever the frame boundaries; frames of other
  // channels met on the way are kept in `others`.
  std::optional<std::string> rfb(std::size_t count) {
    while (rfb_.size() < count) {
      auto f = frame();
      if (!f) return std::nullopt;
      if (f->channel == 1) {
        rfb_ += f->payload;
        rfb_total += f->payload.size();
      } else {
        others.push_back(std::move(*f));
      }
    }
    std::string out = rfb_.substr(0, count);
    rfb_.erase(0, count);
    return out;
  }

  // True when the peer ends the stream cleanly (no reset) within kTimeout, frames before it skipped.
  bool reaches_end() {
    const auto deadline = std::chrono::steady_clock::now() + kTimeout;
    char buf[65536];
    while (wait_readable(deadline)) {
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n == 0) return true;
      if (n < 0) return false;
    }
    return false;
  }

  // hello out, welcome in: what a bridge needs before it opens.
  bool open_session() {
    if (!send(0, kHello)) return false;
    auto welcome = frame();
    return welcome && welcome->channel == 0 && welcome->payload.find(R"("type":"welcome")") != std::string::npos;
  }

  std::vector<Frame> others;
  std::uint64_t rfb_total = 0;  // channel-1 payload bytes received

 private:
  bool wait_readable(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{fd_, POLLIN, 0};
    return left.count() > 0 && ::poll(&p, 1, static_cast<int>(left.count())) == 1;
  }

  bool read_exact(std::string& out, std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + kTimeout;
    out.resize(count);
    for (std::size_t got = 0; got < count;) {
      if (!wait_readable(deadline)) return false;
      const ssize_t n = ::recv(fd_, out.data() + got, count - got, 0);
      if (n <= 0) return false;
      got += static_cast<std::size_t>(n);
    }
    return true;
  }

  int fd_ = -1;
  std::string rfb_;
};

std::string bridge_to(const Xvnc& xvnc) { return "127.0.0.1:" + std::to_string(xvnc.port()); }

std::string bridge_script(const Xvnc& xvnc, const std::string& extra) {
  return R"([{"op":"read_hello"},{"op":"welcome"},{"op":"bridge_rfb","rfb":")" + bridge_to(xvnc) + "\"" + extra + "}]";
}

// The RFB 3.8 handshake with security type None, through channel 1; returns ServerInit's width
// and height.
std::optional<std::pair<std::uint16_t, std::uint16_t>> rfb_handshake(RawClient& c) {
  if (c.rfb(12) != "RFB 003.008\n" || !c.send(1, "RFB 003.008\n")) return std::nullopt;
  const auto count = c.rfb(1);
  if (!count || (*count)[0] == 0) return std::nullopt;
  const auto types = c.rfb(static_cast<std::uint8_t>((*count)[0]));
  if (!types || types->find('\x01') == std::string::npos || !c.send(1, "\x01")) return std::nullopt;
  if (c.rfb(4) != std::string(4, '\0') || !c.send(1, "\x01")) return std::nullopt;  // ClientInit: shared
  const auto init = c.rfb(24);
  if (!init || be32(*init, 20) > 65536 || !c.rfb(be32(*init, 20))) return std::nullopt;
  return std::pair{be16(*init, 0), be16(*init, 2)};
}

std::string control(const char* type, std::uint64_t n, std::uint64_t ts_us) {
  return R"({"type":")" + std::string(type) + R"(","n":)" + std::to_string(n) + R"(,"ts_us":)" + std::to_string(ts_us) + "}";
}

// The recorded events named `event`, once there are at least `count` of them or after kTimeout.
std::vector<PeerEvent> named(const SessionPeer& peer, const std::string& event, std::size_t count = 0) {
  const auto deadline = std::chrono::steady_clock::now() + kTimeout;
  while (true) {
    std::vector<PeerEvent> out;
    for (auto& e : peer.events())
      if (e["event"] == event) out.push_back(e);
    if (out.size() >= count || std::chrono::steady_clock::now() >= deadline) return out;
    std::this_thread::sleep_for(10ms);
  }
}

TEST(PeerBridgeTest, CarriesRfbHandshakeAndFullUpdateBothWays) {
  Xvnc xvnc(640, 480);
  ASSERT_TRUE(xvnc.running());
  SessionPeer peer({.bridge_rfb = bridge_to(xvnc)});
  auto c = std::make_unique<RawClient>(peer.port());
  ASSERT_TRUE(c->open_session());
  const auto hello = peer.wait_for("hello_check");
  ASSERT_TRUE(hello);
  EXPECT_EQ(hello->at("result"), "ok");

  const auto size = rfb_handshake(*c);
  ASSERT_TRUE(size);
  EXPECT_EQ(*size, (std::pair<std::uint16_t, std::uint16_t>(640, 480)));  // Xvnc's, not the welcome's

  // A full update in Raw (no SetEncodings sent): 1.2 MB that must arrive byte-exact across
  // however many frames the bridge cuts it into.
  const std::string request("\x03\x00\x00\x00\x00\x00\x02\x80\x01\xe0", 10);
  ASSERT_TRUE(c->send(1, request));
  const auto update = c->rfb(4);
  ASSERT_TRUE(update);
  ASSERT_EQ((*update)[0], 0);
  std::uint64_t area = 0;
  for (std::uint16_t i = 0; i < be16(*update, 2); ++i) {
    const auto rect = c->rfb(12);
    ASSERT_TRUE(rect);
    ASSERT_EQ(be32(*rect, 8), 0u) << "Raw encoding";
    const std::uint64_t pixels = std::uint64_t{be16(*rect, 4)} * be16(*rect, 6);
    ASSERT_TRUE(c->rfb(pixels * 4));
    area += pixels;
  }
  EXPECT_EQ(area, 640u * 480u);
  EXPECT_TRUE(c->others.empty());
  const std::uint64_t received = c->rfb_total;

  c.reset();
  const auto closed = peer.wait_for("bridge_closed");
  ASSERT_TRUE(closed);
  EXPECT_EQ(closed->at("ended_by"), "client");
  EXPECT_EQ(closed->at("to_rfb_bytes"), std::to_string(12 + 1 + 1 + request.size()));
  EXPECT_EQ(closed->at("from_rfb_bytes"), std::to_string(received));
  EXPECT_TRUE(peer.wait_for("closed"));
}

// Long-lived sessions ping every two seconds whether or not the peer bridges.
class PeerPingTest : public ::testing::TestWithParam<bool> {};

TEST_P(PeerPingTest, AnswersPingWithSameNumberAndTime) {
  const bool bridging = GetParam();
  std::optional<Xvnc> xvnc;
  if (bridging) {
    xvnc.emplace();
    ASSERT_TRUE(xvnc->running());
  }
  SessionPeer peer({.script = bridging ? std::string{} : R"([{"op":"read_hello"},{"op":"welcome"},{"op":"drain"}])",
                    .bridge_rfb = bridging ? bridge_to(*xvnc) : std::string{}});
  RawClient c(peer.port());
  ASSERT_TRUE(c.open_session());

  const std::uint64_t n = 18446744073709551615u, ts_us = 1765432101234567u;
  ASSERT_TRUE(c.send(0, control("ping", n, ts_us)));
  std::optional<Frame> answer;
  while ((answer = c.frame()) && answer->channel == 1) {  // the RFB banner may come first
  }
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->channel, 0);
  EXPECT_EQ(answer->payload, control("pong", n, ts_us));

  // Recording is unchanged when not bridging: the ping is a frame like any other.
  bool recorded = false;
  for (auto& e : named(peer, "frame")) recorded |= e["payload_hex"] == to_hex(control("ping", n, ts_us));
  EXPECT_EQ(recorded, !bridging);
}

INSTANTIATE_TEST_SUITE_P(BridgeAndDrain, PeerPingTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Bridging" : "Draining"; });

TEST(PeerBridgeTest, RecordsOtherChannelsBrieflyAndSendsScriptedFrames) {
  Xvnc xvnc;
  ASSERT_TRUE(xvnc.running());
  SessionPeer peer({.script = bridge_script(xvnc, R"(,"send":[{"after_ms":50,"channel":8,"text":"tone"},)"
                                                  R"({"after_ms":10,"channel":9,"hex":"00ff"}])")});
  RawClient c(peer.port());
  ASSERT_TRUE(c.open_session());
  const std::string chat(100000, 'x');
  ASSERT_TRUE(c.send(9, chat));
  ASSERT_TRUE(c.send(0, R"({"type":"disconnect","reason":"bye"})"));

  ASSERT_TRUE(c.rfb(12));
  while (c.others.size() < 2) {
    auto f = c.frame();
    ASSERT_TRUE(f);
    if (f->channel != 1) c.others.push_back(std::move(*f));
  }
  EXPECT_EQ(c.others[0].channel, 9);  // in the order of their times, not of the script
  EXPECT_EQ(c.others[0].payload, std::string("\x00\xff", 2));
  EXPECT_EQ(c.others[1].channel, 8);
  EXPECT_EQ(c.others[1].payload, "tone");

  const auto frames = named(peer, "bridge_frame", 2);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].at("channel"), "9");
  EXPECT_EQ(frames[0].at("length"), "100000");
  EXPECT_EQ(frames[0].at("head_hex"), to_hex(chat.substr(0, 32)));
  EXPECT_EQ(frames[1].at("channel"), "0");
  EXPECT_EQ(frames[1].at("head_hex"), to_hex(R"({"type":"disconnect","reason":"bye"})").substr(0, 64));
}

// Ways the server side ends a bridged session; the client must read a clean end of stream.
struct ServerEnd {
  const char* name;
  const char* script_extra;  // members added to the bridge step
  std::function<void(std::unique_ptr<Xvnc>&, const SessionPeer&)> trigger;
  const char* ended_by;
};
void PrintTo(const ServerEnd& e, std::ostream* os) { *os << e.name; }

class PeerServerEndTest : public ::testing::TestWithParam<ServerEnd> {};

TEST_P(PeerServerEndTest, ClosesClientConnection) {
  auto xvnc = std::make_unique<Xvnc>();
  ASSERT_TRUE(xvnc->running());
  SessionPeer peer({.script = bridge_script(*xvnc, GetParam().script_extra)});
  auto c = std::make_unique<RawClient>(peer.port());
  ASSERT_TRUE(c->open_session());
  ASSERT_EQ(c->rfb(12), "RFB 003.008\n");

  GetParam().trigger(xvnc, peer);
  EXPECT_TRUE(c->reaches_end());
  c.reset();  // the peer reads the client's close before it counts the bridge as closed
  const auto closed = peer.wait_for("bridge_closed");
  ASSERT_TRUE(closed);
  EXPECT_EQ(closed->at("ended_by"), GetParam().ended_by);
  EXPECT_EQ(closed->at("from_rfb_bytes"), "12");
}

INSTANTIATE_TEST_SUITE_P(
    Ways, PeerServerEndTest,
    ::testing::Values(ServerEnd{"XvncKilled", "", [](auto& xvnc, auto&) { xvnc.reset(); }, "rfb"},
                      ServerEnd{"CloseConnections", "", [](auto&, auto& peer) { peer.close_connections(); }, "server"},
                      ServerEnd{"EndAfterDelay", R"(,"end_after_ms":3000)", [](auto&, auto&) {}, "server"}),
    [](const auto& info) { return info.param.name; });

TEST(PeerBridgeTest, UnreachableOrRemoteRfbServerEndsSession) {
  const tessary::testing::RefusingPort closed;
  const std::vector<std::string> addresses{"10.1.2.3:5900", closed.address()};
  for (const std::string& rfb : addresses) {
    SCOPED_TRACE(rfb);
    SessionPeer peer({.bridge_rfb = rfb});
    RawClient c(peer.port());
    ASSERT_TRUE(c.open_session());
    EXPECT_TRUE(c.reaches_end());
    const auto failed = peer.wait_for("bridge_failed");
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->at("rfb"), rfb);
  }
}

}  // namespace
