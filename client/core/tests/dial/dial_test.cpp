/*
 * Runs open_session_connection against real loopback sockets and checks either the
 * SessionConnection it yields or the text of its error. A scripted SessionPeer plays the server,
 * and a MuxTarget says where to dial and whether to use TLS. DialTest runs the coroutine on its
 * own pool and blocks for the result, so its tests read as plain calls; the parameterised suites
 * derive from it. Certificates come from one shared Pki, and what the server saw is read from the
 * events the peer recorded. The last test works differently: it destroys the runtime while the
 * dial is still waiting.
 */
#include "tessary/session/dial.hpp"

#include "tessary/log.hpp"
#include "tessary/runtime/runtime.hpp"
#include "tessary/testing/env.hpp"
#include "tessary/testing/session_peer.hpp"
#include "tessary/testing/test_pki.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>

namespace tessary::session {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using testing::SessionPeer;
using testing::SessionPeerOptions;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// This value and the capability also stand spelled out in kHello below, so a change here needs the
// same change there.
constexpr const char* kSessionId = "sess-42";
constexpr const char* kCapability = "cap-7f3a-secret";

// The hello the client must send for the grant above, byte for byte.
constexpr const char* kHello =
    R"({"type":"hello","sid":"sess-42","cap":"cap-7f3a-secret","ver":1,"encoder_preference":"zrle",)"
    R"("client_preferences":{"header_mode":"visible","transfer_drawer_auto_open":true,)"
    R"("transfer_drawer_auto_close_ms":1200,"popout_first":false,"client_instruction":""}})";

MuxTarget grant(std::string address, bool tls) { return MuxTarget{std::move(address), kSessionId, kCapability, tls}; }

// A certificate authority, and a second one the client does not trust, shared by the suite.
class Pki {
 public:
  // Built on first use and then kept to the end of the process, so the authorities and
  // certificates are generated once for the whole run.
  static Pki& get() {
    static Pki pki;
    return pki;
  }
  testing::TempDir dir;  // first: the authorities below live in it
  testing::TestPki trusted{dir.path() / "trusted"};
  testing::TestPki stranger{dir.path() / "stranger", "Stranger CA"};
  testing::IssuedCert server = trusted.issue("server", {"DNS:localhost", "IP:127.0.0.1"});
  testing::IssuedCert other_name = trusted.issue("other", {"DNS:other.example"});
  testing::IssuedCert dns_only = trusted.issue("dns-only", {"DNS:localhost"});
  testing::IssuedCert untrusted = stranger.issue("untrusted", {"DNS:localhost", "IP:127.0.0.1"});
  DialOptions options() const { return DialOptions{.trust = TrustRoots{trusted.ca_cert()}}; }

 private:
  Pki() = default;
};

class DialTest : public ::testing::Test {
 protected:
  // Runs the dial on the pool's threads and blocks the test's thread until it ends. The lambda
  // captures nothing and takes its arguments by value, so they live in the coroutine frame and
  // stay valid across suspensions. get() rethrows what the coroutine threw.
  DialResult dial(MuxTarget target, DialOptions options = {}) {
    // co_spawn needs a default-constructible result, hence the optional.
    auto run = [](MuxTarget t, DialOptions o) -> asio::awaitable<std::optional<DialResult>> {
      co_return co_await open_session_connection(std::move(t), std::move(o));
    };
    return *asio::co_spawn(pool_, run(std::move(target), std::move(options)), asio::use_future).get();
  }

  // A success yields a marker text, so a failure test that connects by mistake shows a readable
  // mismatch.
  static std::string error_of(const DialResult& result) {
    const auto* text = std::get_if<std::string>(&result);
    return text ? *text : "<connected>";
  }

  // The peer's record of the first frame it read and its verdict on it as the client's hello.
  static void expect_exact_hello(const SessionPeer& peer) {
    // A fatal assertion returns from this helper and not from the test that called it. The payload
    // is compared as hex of the exact bytes, so a changed key order or an added space in the JSON
    // fails too.
    const auto check = peer.wait_for("hello_check");
    ASSERT_TRUE(check);
    EXPECT_EQ(check->at("result"), "ok");
    const auto frame = peer.wait_for("frame");
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->at("channel"), "0");
    EXPECT_EQ(frame->at("payload_hex"), testing::to_hex(kHello));
  }

  static bool no_delay(SessionConnection& conn) {
    asio::ip::tcp::no_delay option;
    conn.stream.socket().get_option(option);
    return option.value();
  }

  asio::thread_pool pool_{2};
};

TEST_F(DialTest, ProductionDeadlineIsFifteenSeconds) { EXPECT_EQ(DialOptions{}.deadline, 15s); }

struct PlainCase {
  const char* name;
  const char* script;
  bool via_localhost;
};
// Short names in test listings instead of the bytes of the case.
void PrintTo(const PlainCase& c, std::ostream* os) { *os << c.name; }

class PlainSuccessTest : public DialTest, public ::testing::WithParamInterface<PlainCase> {};

TEST_P(PlainSuccessTest, SendsTheExactHelloAndKeepsTheWelcome) {
  // Capturing starts before the dial, so the check for the capability at the end covers what is
  // logged while connecting.
  log::Capture logs;
  SessionPeer peer({.script = GetParam().script});
  const std::string address =
      GetParam().via_localhost ? "localhost:" + std::to_string(peer.port()) : peer.address();

  auto result = dial(grant(address, false));
  // conn points into result, so result has to outlive it.
  auto* conn = std::get_if<SessionConnection>(&result);
  ASSERT_NE(conn, nullptr) << error_of(result);
  EXPECT_EQ(conn->address, address);
  EXPECT_EQ(conn->stream.tls(), nullptr);
  EXPECT_TRUE(no_delay(*conn));
  EXPECT_EQ(conn->welcome.geometry, (std::pair<std::uint32_t, std::uint32_t>{1024, 768}));
  EXPECT_EQ(conn->welcome.channels, (std::vector<std::uint8_t>{0, 1, 2, 3, 4, 8, 9}));
  EXPECT_TRUE(conn->welcome.abilities.print);
  EXPECT_FALSE(conn->welcome.abilities.chat);
  expect_exact_hello(peer);
  EXPECT_FALSE(logs.contains_substring(kCapability));
}

// The last case puts a ping, a pong and a stray hello ahead of the welcome. The dial has to read
// past such control messages, whereas a frame on another channel ends it, as the failure cases
// show.
INSTANTIATE_TEST_SUITE_P(
    Peers, PlainSuccessTest,
    ::testing::Values(PlainCase{"welcome", "", false}, PlainCase{"localhost", "", true},
                      PlainCase{"skips_control_before_welcome",
                                R"([{"op":"read_hello"},{"op":"ping","n":7},{"op":"pong","n":3},)"
                                R"({"op":"control","msg":{"type":"hello","sid":"x","cap":"y","ver":1}},)"
                                R"({"op":"welcome"}])",
                                false}),
    [](const auto& info) { return std::string(info.param.name); });

struct FailureCase {
  const char* name;
  const char* script;
  const char* expected;
};
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class PlainFailureTest : public DialTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(PlainFailureTest, ReportsTheExactTextAndCloses) {
  SessionPeer peer({.script = GetParam().script});
  EXPECT_EQ(error_of(dial(grant(peer.address(), false))), GetParam().expected);
  // The peer ends its connection only once the client has closed its side.
  EXPECT_TRUE(peer.wait_for("closed"));
}

// The raw bytes follow the six-byte frame header: version, channel and a big-endian 32-bit length.
// "010000" stops after three of them. "0100000000107b" announces 16 payload bytes and delivers
// one. "010001000001" announces 0x01000001, that is 16777217 bytes, one above the cap, and is
// refused from the header alone since no payload follows. The doubled "multiplex: multiplex:"
// prefix marks errors met while reading a frame; a well-formed frame with the wrong contents has
// it once.
INSTANTIATE_TEST_SUITE_P(
    Peers, PlainFailureTest,
    ::testing::Values(
        FailureCase{"close_at_once", R"([{"op":"close"}])", "multiplex: protocol: multiplex closed before welcome"},
        FailureCase{"close_after_three_header_bytes", R"([{"op":"read_hello"},{"op":"raw","hex":"010000"},{"op":"close"}])",
                    "multiplex: multiplex: I/O: EOF in header"},
        FailureCase{"close_inside_payload", R"([{"op":"read_hello"},{"op":"raw","hex":"0100000000107b"},{"op":"close"}])",
                    "multiplex: multiplex: I/O: early eof"},
        FailureCase{"ping_then_rfb_frame",
                    R"([{"op":"read_hello"},{"op":"ping"},{"op":"frame","channel":1,"text":"RFB 003.008\n"}])",
                    "multiplex: protocol: first frame from server was on channel 1, expected control"},
        FailureCase{"disconnect", R"([{"op":"read_hello"},{"op":"disconnect","reason":"bad capability"}])",
                    "multiplex: auth: server refused: bad capability"},
        FailureCase{"welcome_without_geometry", R"([{"op":"read_hello"},{"op":"welcome","omit":["geometry"]}])",
                    "multiplex: protocol: welcome JSON: missing field `geometry`"},
        FailureCase{"version_two_frame", R"([{"op":"read_hello"},{"op":"frame","channel":0,"version":2,"text":"{}"}])",
                    "multiplex: multiplex: frame: unsupported protocol version: 2"},
        FailureCase{"length_above_cap", R"([{"op":"read_hello"},{"op":"raw","hex":"010001000001"}])",
                    "multiplex: multiplex: frame: payload too large: 16777217 > 16777216"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DialTest, ALongRefusalReasonIsCutForDisplay) {
  // A megabyte of two-byte characters: the cut counts characters, not bytes.
  SessionPeer peer({.script = R"([{"op":"read_hello"},{"op":"disconnect","reason":"\u00e9","repeat":1048576}])"});
  std::string expected = "multiplex: auth: server refused: ";
  // 1024 characters are 2048 bytes of UTF-8 here. A cut at 1024 bytes would leave just 512 of
  // them, and one at an odd byte count would split a character.
  for (int i = 0; i < 1024; ++i) expected += "\u00e9";
  EXPECT_EQ(error_of(dial(grant(peer.address(), false))), expected + "\u2026");
}

TEST_F(DialTest, UnreadableControlPayloadShowsTheReadingErrorWithItsPosition) {
  SessionPeer peer({.script = R"([{"op":"read_hello"},{"op":"frame","channel":0,"text":"{\"type\":welcome}"}])"});
  // The same bad text is decoded directly to get the expected message, so the test follows the
  // decoder's wording. It must stay identical to the text in the script, or the positions could
  // differ.
  const auto error = protocol::decode_control_msg(R"({"type":welcome})").error();
  ASSERT_TRUE(error.position());
  EXPECT_EQ(error_of(dial(grant(peer.address(), false))), "multiplex: protocol: welcome JSON: " + error.display());
}

TEST_F(DialTest, RefusedPortNamesOnlyTheAddress) {
  const testing::RefusingPort closed;
  const std::string address = closed.address();
  // The text carries the address without the system's reason for the refusal.
  EXPECT_EQ(error_of(dial(grant(address, false))), "multiplex: dial multiplex " + address);
}

TEST_F(DialTest, PlaintextToANonLoopbackHostIsRefusedBeforeDialling) {
  // 192.0.2.0/24 is reserved for documentation; the refusal comes before any packet is sent.
  for (const char* address : {"192.0.2.1:7000", "[2001:db8::1]:7000", "mux.example.com:7000"})
    EXPECT_EQ(error_of(dial(grant(address, false))),
              std::string("multiplex: protocol: TLS is required for the non-loopback address ") + address);
}

struct TlsCase {
  const char* host;
  const char* sni;  // as the peer records it
};
void PrintTo(const TlsCase& c, std::ostream* os) { *os << c.host; }

class TlsSuccessTest : public DialTest, public ::testing::WithParamInterface<TlsCase> {};

TEST_P(TlsSuccessTest, VerifiesAndSendsTheNameOnlyForDnsHosts) {
  SessionPeer peer({.tls = Pki::get().server});
  auto result = dial(grant(std::string(GetParam().host) + ":" + std::to_string(peer.port()), true), Pki::get().options());
  auto* conn = std::get_if<SessionConnection>(&result);
  ASSERT_NE(conn, nullptr) << error_of(result);
  EXPECT_NE(conn->stream.tls(), nullptr);
  EXPECT_TRUE(no_delay(*conn));
  const auto tls = peer.wait_for("tls");
  ASSERT_TRUE(tls);
  EXPECT_EQ(tls->at("sni"), GetParam().sni);
  EXPECT_EQ(tls->at("version"), "TLSv1.3");
  expect_exact_hello(peer);
}

INSTANTIATE_TEST_SUITE_P(Hosts, TlsSuccessTest,
                         ::testing::Values(TlsCase{"localhost", "localhost"}, TlsCase{"127.0.0.1", "null"}));

// No trust roots are given, so the dial falls back to the system's, and SSL_CERT_FILE names the
// file to take them from. The variable has to be set before the dial and stay set while it runs.
TEST_F(DialTest, SystemTrustHonoursSslCertFile) {
  SessionPeer peer({.tls = Pki::get().server});
  testing::ScopedEnv env("SSL_CERT_FILE", Pki::get().trusted.ca_cert().string());
  auto result = dial(grant("localhost:" + std::to_string(peer.port()), true));
  EXPECT_TRUE(std::holds_alternative<SessionConnection>(result)) << error_of(result);
}

struct TlsFailureCase {
  const char* name;
  // A pointer to a member lets the table name a certificate without creating the Pki; the object
  // is looked up when the test runs.
  testing::IssuedCert Pki::*cert;  // nullptr: the peer speaks plain TCP
  bool tls_1_1_only;
  const char* host;
  const char* reason;  // part of the TLS library's text
};
void PrintTo(const TlsFailureCase& c, std::ostream* os) { *os << c.name; }

class TlsFailureTest : public DialTest, public ::testing::WithParamInterface<TlsFailureCase> {};

TEST_P(TlsFailureTest, FailsTheHandshakeAsAnIoError) {
  const auto& c = GetParam();
  SessionPeerOptions options{.tls_1_1_only = c.tls_1_1_only};
  if (c.cert) options.tls = Pki::get().*c.cert;
  SessionPeer peer(options);
  const std::string error =
      error_of(dial(grant(std::string(c.host) + ":" + std::to_string(peer.port()), true), Pki::get().options()));
  // A handshake failure has "multiplex:" once, unlike an I/O error while reading frames. The rest
  // is matched in part because its wording belongs to the TLS library.
  EXPECT_THAT(error, StartsWith("multiplex: I/O: "));
  EXPECT_THAT(error, HasSubstr(c.reason));
  // Nothing of the session reached the peer.
  EXPECT_FALSE(peer.wait_for("hello_check", 200ms));
}

// Each row breaks one thing: the issuer, the name, the address, the protocol version or the use of
// TLS itself. The first three fail with the same words, so it is the choice of certificate and
// host that tells them apart.
INSTANTIATE_TEST_SUITE_P(
    Peers, TlsFailureTest,
    ::testing::Values(TlsFailureCase{"untrusted_ca", &Pki::untrusted, false, "localhost", "certificate verify failed"},
                      TlsFailureCase{"wrong_host_name", &Pki::other_name, false, "localhost", "certificate verify failed"},
                      TlsFailureCase{"ip_not_in_certificate", &Pki::dns_only, false, "127.0.0.1", "certificate verify failed"},
                      TlsFailureCase{"tls_1_1_only", &Pki::server, true, "localhost", "protocol"},
                      TlsFailureCase{"plaintext_peer", nullptr, false, "localhost", "stream truncated"}),
    [](const auto& info) { return std::string(info.param.name); });

// The brackets do not hinder the TCP connection, which the "accepted" event proves. They are still
// part of the host when it is used as a server name, and there the dial ends.
TEST_F(DialTest, BracketedIpv6HostConnectsThenFailsAsServerName) {
  SessionPeer peer({.host = "::1", .tls = Pki::get().server});
  EXPECT_EQ(error_of(dial(grant(peer.address(), true), Pki::get().options())),
            "multiplex: protocol: invalid SNI host [::1]: invalid dns name");
  EXPECT_TRUE(peer.wait_for("accepted"));
}

// A listener that completes TCP connections in the kernel and never reads or answers.
class SilentListener {
 public:
  // Port 0 makes the kernel choose a free port, which address() reads back. io_ is never run,
  // since the kernel completes connections to a listening socket by itself.
  SilentListener() : acceptor_(io_, {asio::ip::make_address("127.0.0.1"), 0}) {}
  std::string address() const { return "127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()); }

 private:
  // Declared before the acceptor, which refers to it and has to be destroyed first.
  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_;
};

struct DeadlineCase {
  bool tls;
  const char* expected;
};
void PrintTo(const DeadlineCase& c, std::ostream* os) { *os << (c.tls ? "tls" : "plain"); }

class DeadlineTest : public DialTest, public ::testing::WithParamInterface<DeadlineCase> {};

// The kernel accepts the connection and buffers the hello, so a plain dial is left waiting for the
// welcome and a TLS dial for the handshake. The expected prefixes tell the two apart: doubled for
// reading frames, single for the handshake.
TEST_P(DeadlineTest, SilentPeerFailsAtTheDeadline) {
  SilentListener listener;
  DialOptions options = Pki::get().options();
  options.deadline = 300ms;
  EXPECT_EQ(error_of(dial(grant(listener.address(), GetParam().tls), options)), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Phases, DeadlineTest,
                         ::testing::Values(DeadlineCase{false, "multiplex: multiplex: I/O: Connection timed out"},
                                           DeadlineCase{true, "multiplex: I/O: Connection timed out"}));

// Here the peer does read the hello, which the last line confirms, so the deadline is shown to
// cover the wait for the welcome too.
TEST_F(DialTest, PeerThatReadsTheHelloButNeverAnswersFailsAtTheDeadline) {
  SessionPeer peer({.script = R"([{"op":"read_hello"},{"op":"drain"}])"});
  DialOptions options;
  options.deadline = 300ms;
  EXPECT_EQ(error_of(dial(grant(peer.address(), false), options)), "multiplex: multiplex: I/O: Connection timed out");
  expect_exact_hello(peer);
}

// The window closed while the dial waits on a silent peer: the runtime that runs the dial goes
// with it, whichever phase the dial is in, after a blocking call as the broker's requests make.
TEST(DialShutdown, TheRuntimeGoesCleanlyWhateverPhaseTheDialWaitsIn) {
  struct Case {
    const char* name;
    bool tls;
    std::optional<std::string> script;  // none: a listener that never reads
  };
  const Case cases[] = {
      {"the TCP connection accepted, the TLS handshake unanswered", true, std::nullopt},
      {"the hello unanswered", false, R"([{"op":"read_hello"},{"op":"drain"}])"},
      {"the hello unanswered under TLS", true, R"([{"op":"read_hello"},{"op":"drain"}])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Whichever of the two the case fills outlives the runtime below, so the server side is still
    // there when the runtime goes.
    std::optional<SilentListener> listener;
    std::optional<SessionPeer> peer;
    if (c.script) {
      peer.emplace(SessionPeerOptions{.script = *c.script, .tls = c.tls ? std::optional(Pki::get().server) : std::nullopt});
    } else {
      listener.emplace();
    }
    const std::string address = peer ? peer->address() : listener->address();
    // Declared outside the inner block because the coroutine refers to it, as it does to address;
    // both must outlive the runtime that runs the coroutine.
    std::atomic<bool> ended{false};
    {
      rt::Runtime runtime;
      runtime.spawn([&]() -> asio::awaitable<void> {
        co_await runtime.run_blocking([] {});
        [[maybe_unused]] auto result = co_await open_session_connection(grant(address, c.tls), Pki::get().options());
        ended = true;
      }).detach();
      // Waits until the dial is in the wanted phase. The peer reports that it has read the hello;
      // the listener reports nothing, so a pause of 200 ms has to do, far below the default
      // deadline of 15 s.
      if (peer) {
        EXPECT_TRUE(peer->wait_for("hello_check"));
      } else {
        std::this_thread::sleep_for(200ms);
      }
    }
    // The dial was dropped while it waited; had it returned, even with an error, the flag would be
    // set.
    EXPECT_FALSE(ended.load());
  }
}

}  // namespace
}  // namespace tessary::session
