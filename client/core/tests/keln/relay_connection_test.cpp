/*
 * Runs the relay connection loop against a scripted peer and checks connecting, retrying, reading,
 * writing, TLS and stopping. RelayRun starts the task on its own runtime with a fake clock, and
 * tests follow it through the shared state, the dispatched messages, the peer's event list and
 * captured logs. Retry pauses end only when a test advances the clock, so the usual order is to
 * wait for a status or error, wait until the loop sleeps, then advance. The peer's script is a
 * list with one list of steps per connection, and an empty list leaves the connection open.
 */
#include "tessary/keln/relay_connection.hpp"
#include "tessary/keln/input_messages.hpp"

#include "relay_socket.hpp"
#include "tessary/log.hpp"
#include "tessary/runtime/runtime.hpp"
#include "tessary/testing/env.hpp"
#include "tessary/testing/relay_peer.hpp"
#include "tessary/testing/test_pki.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <set>
#include <memory>
#include <thread>

namespace tessary::keln {
namespace {

using namespace std::chrono_literals;
using testing::RelayPeer;
using testing::RelayPeerOptions;

// The token holds both a plain + and an encoded %2B, so decoding or re-encoding the query on the
// way to the peer would show in the path it reports.
std::string url_for(const RelayPeer& peer, bool tls = false, const std::string& host = "127.0.0.1") {
  return std::string(tls ? "wss://" : "ws://") + host + ":" + std::to_string(peer.port()) +
         "/keln/relay/operator-joins/j1/endpoints/e1/sessions/s1?token=tok+en%2Bsecret";
}

// Runs the relay task against a peer and lets the test watch the state and what was dispatched.
class RelayRun {
 public:
  RelayRun(std::string url, RelayOptions options = {}, RelayGrant grant = {"e1", "s1", "j1"}) {
    // Replaces whatever clock the caller set, so retry pauses follow the test's clock in every
    // run.
    options.clock = &clock;
    rt::Runtime* rt = &runtime;
    task = rt->spawn(run_endpoint_relay(std::move(grant), std::move(url), state,
                                        [this](std::vector<std::uint8_t> m) {
                                          // Called from the relay task while the test thread reads
                                          // the list, hence a lock. It is separate from the
                                          // state's mutex, which lets a wait() predicate call
                                          // dispatched().
                                          std::lock_guard lock(mutex);
                                          messages.emplace_back(m.begin(), m.end());
                                        },
                                        options));
  }
  ~RelayRun() {
    // The task's callback holds a pointer to this object, and the mutex and message list are
    // declared after the runtime, so they would be destroyed before it. The task therefore has to
    // be finished before any member goes away.
    state->stop_requested = true;
    // The task may not be asleep yet: keep moving the clock until it has seen the stop.
    while (!task.end()) {
      // A task in a retry pause wakes only when the fake clock moves. A single step could come
      // before the task has gone to sleep, so the clock is stepped until the task reports its end.
      clock.advance(1s);
      std::this_thread::sleep_for(2ms);
    }
    task.join_blocking();
  }

  // Waits (in real time) until the state satisfies `pred`.
  bool wait(const std::function<bool(const KelnRelayState&)>& pred, std::chrono::milliseconds timeout = 30s) {
    // Measured on the real clock, because the fake one stands still unless a test moves it, and a
    // deadline on it would never arrive.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      {
        std::lock_guard lock(state->mutex);
        // The predicate runs with the state's mutex held, so it must read the state it is given
        // and not call status(), error() or send(), which take the same lock.
        if (pred(*state)) return true;
      }
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }
  bool wait_status(const std::string& status) {
    // The state is polled every 5 ms, so a status that is soon replaced can be missed. Wait for
    // one the loop rests in, such as connected, or a retry pause that the clock has yet to end.
    return wait([&](const KelnRelayState& s) { return s.status == status; });
  }
  std::string status() {
    std::lock_guard lock(state->mutex);
    return state->status;
  }
  std::optional<std::string> error() {
    std::lock_guard lock(state->mutex);
    return state->error;
  }
  std::vector<std::string> dispatched() {
    std::lock_guard lock(mutex);
    return messages;
  }
  // Queues a key press whose code is the text; the relay gets sent_text(text).
  bool send(std::string text) {
    std::optional<RelayOutbound> out;
    {
      // Only the copy of the sender is made under the lock; counting and queueing then happen
      // without it. The copy still counts on the same byte counter.
      std::lock_guard lock(state->mutex);
      out = state->outbound;
    }
    if (!out) return false;
    RelayInput input{kRoute, KeyInput{std::move(text), true, std::nullopt}, 100};
    *out->queued_bytes += input.bytes;
    return out->queue.send(std::move(input)) == rt::SendStatus::ok;
  }
  static std::string sent_text(const std::string& text) { return key_message(*kRoute, text, true, std::nullopt); }
  // Deliberately not the grant's ids: each queued item carries its own route, and the text is
  // addressed with that one.
  static inline const auto kRoute = std::make_shared<const RelayRoute>(RelayRoute{"e", "s", "j", "o"});

  rt::FakeClock clock;
  SharedRelayState state = std::make_shared<KelnRelayState>();
  rt::Runtime runtime;
  rt::TaskHandle task;
  std::mutex mutex;
  std::vector<std::string> messages;
};

TEST(RelayConnection, ConnectsWithTheUrlAloneAndSendsQueuedTextsInOrder) {
  log::Capture capture;
  RelayPeer peer;
  RelayRun run(url_for(peer));
  ASSERT_TRUE(run.wait_status("Connected to endpoint relay; waiting for video"));
  const auto connection = peer.process().wait_for("connection");
  ASSERT_TRUE(connection);
  EXPECT_EQ(connection->at("path"), "/keln/relay/operator-joins/j1/endpoints/e1/sessions/s1?token=tok+en%2Bsecret");
  // Only what the upgrade itself needs.
  const std::string headers = connection->at("headers");
  for (const char* name : {"User-Agent", "Sec-WebSocket-Protocol", "Authorization", "Cookie", "Origin"})
    EXPECT_EQ(headers.find(name), std::string::npos) << headers;
  EXPECT_NE(headers.find("Sec-WebSocket-Key"), std::string::npos);

  // Twenty texts are queued without waiting in between, so the comparison below shows that the
  // queue's order survives the writes.
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(run.send("m" + std::to_string(i)));
  ASSERT_TRUE(peer.process().wait_for_count("message", 20));
  const auto got = peer.process().events_named("message");
  for (int i = 0; i < 20; ++i) EXPECT_EQ(got[i].at("text"), RelayRun::sent_text("m" + std::to_string(i)));
  // Polled rather than read once, because the peer can report a message before the writer has
  // taken its bytes off the counter.
  EXPECT_TRUE(run.wait([](const KelnRelayState& s) { return s.outbound && s.outbound->queued_bytes->load() == 0; }))
      << "what was written no longer counts against the queue's bound";
  EXPECT_FALSE(run.error());
  // The query's token contains this word, so no event may print the URL as a whole.
  for (const auto& e : capture.events()) EXPECT_EQ(e.format().find("secret"), std::string::npos) << e.format();
}

// The relay is dialled where its URL points, whatever proxy the environment names.
TEST(RelayConnection, TheEnvironmentsProxyIsNeverTaken) {
  const testing::RefusingPort proxy;
  std::vector<std::unique_ptr<testing::ScopedEnv>> vars;
  // Set before the relay task starts and held until the test ends. Were one of them used, the dial
  // would go to a port that refuses and the connected status would not come.
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                           "ws_proxy", "wss_proxy"})
    vars.push_back(std::make_unique<testing::ScopedEnv>(name, "http://" + proxy.address()));
  // With no value given for no_proxy, an exemption for the loopback host cannot be what makes the
  // direct connection succeed.
  vars.push_back(std::make_unique<testing::ScopedEnv>("no_proxy", std::nullopt));
  RelayPeer peer;
  RelayRun run(url_for(peer));
  ASSERT_TRUE(run.wait_status("Connected to endpoint relay; waiting for video")) << run.error().value_or("");
  EXPECT_TRUE(peer.process().wait_for("connection"));
}

// The grant's ids come from the broker: each event of the loop carries them cut.
TEST(RelayConnection, EveryLoopEventCarriesTheGrantsIdsCut) {
  log::Capture capture;
  const std::string id(5000, 'g');
  // Three connections: the first upgrade is refused, the second is closed, the third stays open.
  // This takes the loop once through every event checked below.
  RelayPeer peer({R"([[{"op":"reject","status":403}],[{"op":"close"}],[]])"});
  {
    // The run lives in an inner scope so that its destructor has ended the task, and the "stopped"
    // event is written, before the log is read.
    RelayRun run(url_for(peer), {}, {id, id, id});
    ASSERT_TRUE(run.wait_status("Reconnecting to endpoint relay (1)"));
    // The loop must already be asleep when the clock moves. An earlier advance would be lost, the
    // pause would start from the new time, and the next wait would run into its timeout.
    ASSERT_TRUE(run.clock.wait_for_sleepers(1));
    run.clock.advance(750ms);
    ASSERT_TRUE(run.wait([](const KelnRelayState& s) { return s.error == "Endpoint relay closed"; }));
    ASSERT_TRUE(run.clock.wait_for_sleepers(1));
    // A connection that was open and then closed is followed by a pause of 500 ms, a failed
    // attempt by one of 750 ms as above.
    run.clock.advance(500ms);
    ASSERT_TRUE(run.wait_status("Connected to endpoint relay; waiting for video"));
  }
  const std::string cut = std::string(1024, 'g') + "\u2026";
  std::set<std::string> seen;
  for (const auto& e : capture.events()) {
    // Events without a join id do not come from the loop's own logging and are passed over.
    if (e.field("join_id") == nullptr) continue;
    seen.insert(e.message);
    for (const char* key : {"endpoint_id", "session_id", "join_id"}) {
      ASSERT_NE(e.field(key), nullptr) << e.message;
      EXPECT_EQ(*e.field(key), cut) << e.message << " " << key;
    }
  }
  for (const char* m : {"keln-support: connecting native endpoint relay",
                        "keln-support: endpoint relay connect failed; retrying",
                        "keln-support: native endpoint relay connected; waiting for frames",
                        "keln-support: endpoint relay closed; reconnecting", "keln-support: endpoint relay stopped"})
    EXPECT_TRUE(seen.count(m)) << m;
}

TEST(RelayConnection, TextAndBinaryMessagesAndA64MiBMessageAreDispatched) {
  // The hex bytes spell {"b":2}, so a message given as bytes has to arrive just like a text. The
  // big message is 64 x 1024 x 1024 = 67108864 bytes, and the short one after it shows that the
  // connection is still in use.
  RelayPeer peer({R"([[{"op":"send","text":"{\"a\":1}"},{"op":"send","hex":"7b2262223a327d"},)"
                  R"({"op":"send_big","bytes":67108864},{"op":"send","text":"after"}]])"});
  RelayRun run(url_for(peer));
  ASSERT_TRUE(run.wait([&](const KelnRelayState&) { return run.dispatched().size() == 4; }, 120s));
  const auto got = run.dispatched();
  EXPECT_EQ(got[0], R"({"a":1})");
  EXPECT_EQ(got[1], R"({"b":2})");
  EXPECT_EQ(got[2].size(), 67108864u);
  EXPECT_EQ(got[3], "after");
}

TEST(RelayConnection, RefusedUpgradeRetriesAfter750ms) {
  log::Capture capture;
  RelayPeer peer({R"([[{"op":"reject","status":403}],[{"op":"reject","status":403}],[]])"});
  RelayRun run(url_for(peer));
  ASSERT_TRUE(run.wait_status("Reconnecting to endpoint relay (1)"));
  EXPECT_EQ(run.error(), "Endpoint relay connection failed: the relay refused the upgrade with HTTP 403");
  EXPECT_EQ(capture.with_message("keln-support: endpoint relay connect failed; retrying").size(), 1u);

  ASSERT_TRUE(run.clock.wait_for_sleepers(1));
  // One millisecond short of the pause. The real sleep that follows gives a dial that came too
  // early time to reach the peer, and the last millisecond then completes the 750.
  run.clock.advance(749ms);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(peer.process().events_named("connection").size(), 1u);
  run.clock.advance(1ms);
  ASSERT_TRUE(run.wait_status("Reconnecting to endpoint relay (2)"));

  // A success resets the count.
  ASSERT_TRUE(run.clock.wait_for_sleepers(1));
  run.clock.advance(750ms);
  ASSERT_TRUE(run.wait_status("Connected to endpoint relay; waiting for video"));
  // Connecting clears the error of the failed attempts, so the operator does not see an old
  // failure beside a working connection.
  EXPECT_FALSE(run.error());
}

TEST(RelayConnection, CloseFrameAndBareCloseReadDifferently) {
  log::Capture capture;
  // The first connection ends with a close frame, the second without one. Neither is a read
  // failure, but the error texts differ, and only the close frame is logged as closed.
  RelayPeer peer({R"([[{"op":"close"}],[{"op":"drop"}],[]])"});
  RelayRun run(url_for(peer));
  ASSERT_TRUE(run.wait([](const KelnRelayState& s) { return s.error == "Endpoint relay closed"; }));
  EXPECT_EQ(run.status(), "Reconnecting to endpoint relay");
  EXPECT_EQ(capture.with_message("keln-support: endpoint relay closed; reconnecting").size(), 1u);

  ASSERT_TRUE(run.clock.wait_for_sleepers(1));
  // The same check as for a refused upgrade, at the 500 ms pause: nothing new at 499, a second
  // connection at 500.
  run.clock.advance(499ms);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(peer.process().events_named("connection").size(), 1u);
  run.clock.advance(1ms);
  ASSERT_TRUE(run.wait([](const KelnRelayState& s) { return s.error == "Endpoint relay socket closed"; }));
  EXPECT_TRUE(capture.with_message("keln-support: endpoint relay read failed; reconnecting").empty());
  EXPECT_EQ(capture.with_message("keln-support: endpoint relay closed; reconnecting").size(), 1u);
}

// A relay that closes every connection at once drives the loop as often as the pause allows:
// its events are written a few times a minute, the rest counted.
TEST(RelayConnection, ARelayThatDropsEveryConnectionLogsAFewRoundsAMinute) {
  log::Capture capture;
  // A single list of steps, yet the test counts on the peer closing each later connection in the
  // same way.
  RelayPeer peer({R"([[{"op":"close"}]])"});
  RelayRun run(url_for(peer));
  constexpr std::size_t kRounds = 30;  // 15 s of the clock
  for (std::size_t round = 1; round <= kRounds; ++round) {
    // Waiting for this round's connection and then for the sleeper makes every advance end exactly
    // one pause. Thirty pauses of 500 ms give the 15 s.
    ASSERT_TRUE(run.wait([&](const KelnRelayState&) { return peer.process().events_named("connection").size() >= round; }));
    ASSERT_TRUE(run.clock.wait_for_sleepers(1));
    run.clock.advance(500ms);
  }
  for (const char* message : {"keln-support: connecting native endpoint relay",
                              "keln-support: native endpoint relay connected; waiting for frames",
                              "keln-support: endpoint relay closed; reconnecting"}) {
    // Each message has its own allowance: five of its rounds are written, whichever of the three
    // it is.
    EXPECT_EQ(capture.with_message(message).size(), 5u) << message;
  }
}

TEST(RelayConnection, AResetIsAReadFailureAndReconnects) {
  log::Capture capture;
  RelayPeer peer({R"([[{"op":"reset"}],[]])"});
  RelayRun run(url_for(peer));
  // First waits for the prefix alone, so a different system error text fails in the comparison
  // below with both texts printed instead of as a timeout.
  ASSERT_TRUE(run.wait([](const KelnRelayState& s) { return s.error && s.error->starts_with("Endpoint relay read failed: "); }));
  EXPECT_EQ(run.error(), "Endpoint relay read failed: Connection reset by peer");
  EXPECT_EQ(run.status(), "Reconnecting to endpoint relay");
  const auto warned = capture.with_message("keln-support: endpoint relay read failed; reconnecting");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].level, log::Level::warn);
  EXPECT_NE(warned[0].format().find("Connection reset by peer"), std::string::npos) << warned[0].format();

  ASSERT_TRUE(run.clock.wait_for_sleepers(1));
  run.clock.advance(500ms);
  ASSERT_TRUE(run.wait_status("Connected to endpoint relay; waiting for video"));
  EXPECT_EQ(peer.process().events_named("connection").size(), 2u);
  EXPECT_FALSE(run.error());
}

// The real socket, whose writes fail while `failing` is set.
class FailingWrites final : public detail::RelaySocket {
 public:
  FailingWrites(std::shared_ptr<detail::RelaySocket> inner, std::shared_ptr<std::atomic<bool>> failing)
      : inner_(std::move(inner)), failing_(std::move(failing)) {}
  boost::asio::awaitable<ReadItem> read() override { co_return co_await inner_->read(); }
  boost::asio::awaitable<std::optional<std::string>> write_text(const std::string& text) override {
    // A returned string is the error, and an empty optional means the text was written. The inner
    // socket is not touched here, so the peer gets nothing of the failed text.
    if (failing_->load()) co_return std::string("Broken pipe");
    co_return co_await inner_->write_text(text);
  }
  // Passed on even while writes fail, so that the peer can see the loop close the real connection.
  void close() override { inner_->close(); }

 private:
  std::shared_ptr<detail::RelaySocket> inner_;
  std::shared_ptr<std::atomic<bool>> failing_;
};

// A send that fails closes the socket rather than leaving a connection that can no longer carry
// the operator's input: the read loop ends with the send's error, and a new connection follows.
TEST(RelayConnection, AFailedSendClosesTheSocketAndReconnects) {
  log::Capture capture;
  RelayPeer peer;
  // Shared with the test, which clears it later. Every connection of the run is wrapped with the
  // same flag, so clearing it also holds for the next one.
  auto failing = std::make_shared<std::atomic<bool>>(true);
  RelayOptions options;
  options.wrap_socket = [failing](std::shared_ptr<detail::RelaySocket> socket) {
    return std::shared_ptr<detail::RelaySocket>(std::make_shared<FailingWrites>(std::move(socket), failing));
  };
  RelayRun run(url_for(peer), options);
  ASSERT_TRUE(run.wait_status("Connected to endpoint relay; waiting for video"));
  ASSERT_TRUE(run.send("lost"));
  ASSERT_TRUE(run.wait([](const KelnRelayState& s) { return s.error == "Endpoint relay send failed: Broken pipe"; }))
      << run.error().value_or("no error") << ", " << run.status();
  EXPECT_EQ(run.status(), "Reconnecting to endpoint relay");
  const auto warned = capture.with_message("keln-support: endpoint relay send failed; reconnecting");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].level, log::Level::warn);
  EXPECT_NE(warned[0].format().find("Broken pipe"), std::string::npos) << warned[0].format();
  EXPECT_TRUE(capture.with_message("keln-support: endpoint relay read failed; reconnecting").empty())
      << "the read that the close ended is not a read failure of its own";
  ASSERT_TRUE(peer.process().wait_for("client_closed"));
  {
    std::lock_guard lock(run.state->mutex);
    EXPECT_FALSE(run.state->outbound) << "nothing is queued for a closed connection";
  }

  // Cleared while the loop is still in its pause, so the next connection can write from the start.
  failing->store(false);
  ASSERT_TRUE(run.clock.wait_for_sleepers(1));
  run.clock.advance(500ms);
  ASSERT_TRUE(run.wait_status("Connected to endpoint relay; waiting for video"));
  EXPECT_EQ(peer.process().events_named("connection").size(), 2u);
  ASSERT_TRUE(run.send("arrives"));
  ASSERT_TRUE(peer.process().wait_for("message"));
  const auto got = peer.process().events_named("message");
  // Only the second text arrives: what was lost in the failed write is not sent again on the new
  // connection.
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].at("text"), RelayRun::sent_text("arrives"));
  EXPECT_EQ(got[0].at("n"), "1");
}

TEST(RelayConnection, AnUnansweredUpgradeFailsTheAttemptAtTheDeadline) {
  RelayPeer peer({R"([[{"op":"hang"}]])"});
  RelayOptions options;
  // The test does not advance the fake clock, so this deadline has to run in real time. It is kept
  // short for that reason, and the real default is checked at the end.
  options.handshake_timeout = 300ms;
  RelayRun run(url_for(peer), options);
  ASSERT_TRUE(run.wait_status("Reconnecting to endpoint relay (1)"));
  EXPECT_EQ(run.error(), "Endpoint relay connection failed: Connection timed out");
  EXPECT_EQ(RelayOptions{}.handshake_timeout, std::chrono::seconds(15));
}

TEST(RelayConnection, PlainWebSocketToANonLoopbackHostIsNeverDialled) {
  // The host lies in a range reserved for documentation. The refusal must come from checking the
  // URL, before any dial, and it counts as a failed attempt like any other.
  RelayRun run("ws://192.0.2.1:9/keln/relay/x?token=secret");
  ASSERT_TRUE(run.wait_status("Reconnecting to endpoint relay (1)"));
  EXPECT_EQ(run.error(), "Endpoint relay connection failed: plain ws:// is allowed only to a loopback host, not 192.0.2.1");
}

TEST(RelayConnection, TlsVerifiesTheChainAndTheHostName) {
  testing::TempDir dir;
  testing::TestPki pki(dir.path());
  // A second authority that did not issue the peer's certificate. Trusting only this one must make
  // the same peer fail.
  testing::TestPki other(dir.path() / "other", "Another CA");
  // The certificate names both the host name and the loopback address, so in the cases below only
  // the trusted authority decides the outcome.
  RelayPeer peer({"[]", pki.issue("relay", {"DNS:localhost", "IP:127.0.0.1"})});
  struct Case {
    std::string host;
    std::filesystem::path ca;
    bool connects;
  } cases[] = {
      {"127.0.0.1", pki.ca_cert(), true},
      {"localhost", pki.ca_cert(), true},
      {"127.0.0.1", other.ca_cert(), false},  // untrusted chain
  };
  for (const auto& c : cases) {
    RelayOptions options;
    options.trust.ca_file = c.ca;
    RelayRun run(url_for(peer, true, c.host), options);
    // Waits for any status after the first one instead of the expected one, so that a wrong
    // outcome is reported at once with its error text.
    ASSERT_TRUE(run.wait([](const KelnRelayState& s) { return s.status != "Connecting to endpoint relay"; }))
        << c.host;
    EXPECT_EQ(run.status() == "Connected to endpoint relay; waiting for video", c.connects) << c.host << ": "
                                                                                        << run.error().value_or("");
  }
  // A certificate for another name.
  RelayPeer wrong({"[]", pki.issue("wrong", {"DNS:relay.example"})});
  RelayOptions options;
  // The authority is the right one here, which leaves the host name as the only reason to refuse.
  options.trust.ca_file = pki.ca_cert();
  RelayRun run(url_for(wrong, true, "localhost"), options);
  ASSERT_TRUE(run.wait_status("Reconnecting to endpoint relay (1)"));
}

TEST(RelayConnection, StopClosesTheSocketAndEndsTheTask) {
  RelayPeer peer;
  auto run = std::make_unique<RelayRun>(url_for(peer));
  ASSERT_TRUE(run->wait_status("Connected to endpoint relay; waiting for video"));
  // The task is reading on an open connection, not sleeping. The fake clock is not moved here as
  // it is in the destructor, so a stop that depended on it would leave the join below hanging.
  run->state->stop_requested = true;
  EXPECT_EQ(run->task.join_blocking(), rt::TaskEnd::completed);
  EXPECT_TRUE(peer.process().wait_for("client_closed"));
}

}  // namespace
}  // namespace tessary::keln
