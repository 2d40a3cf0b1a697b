// From a Connecting screen to a running session: the broker test peer over HTTPS in front of the
// session-server peer, which joins channel 1 to a real Xvnc.

#include "connect_harness.hpp"

#include "tessary/native/session_handlers.hpp"
#include "tessary/testing/session_peer.hpp"
#include "tessary/testing/xvnc.hpp"

namespace tessary::broker_tasks::testing {
namespace {

// Drives one full connect from sign-in to a live desktop, then follows the session's background
// refresh until the screen is left; a second, short case lets the session connection itself fail.
// The broker peer hands out a grant that names the session peer's address, and that peer bridges
// to the desktop which the suite shares. The order of steps matters in the long case: the record
// is copied off the screen first, the refresh is driven by hand on a fake clock next, and the
// screen is replaced last.
class ConnectToSession : public BrokerTaskTest {
 protected:
  // One desktop is started for the whole suite and deleted in TearDownTestSuite, so no test may
  // change it in a way the next would notice.
  static void SetUpTestSuite() { xvnc = new tt::Xvnc(640, 480, "connect desk"); }
  static void TearDownTestSuite() {
    delete xvnc;
    xvnc = nullptr;
  }
  // A fatal failure in SetUp keeps the test body from running, so the bodies can use the port
  // without checking again.
  void SetUp() override { ASSERT_TRUE(xvnc->running()) << "Xvnc did not start"; }

  // The expiry is in Unix seconds. The default lies far ahead for the case that needs no refresh;
  // the long case passes its own, measured from its fake clock.
  static std::string grant(const std::string& multiplex, std::int64_t expires_at = 1900000000) {
    return R"({"session_id":"s-42","capability":"cap-PLANTED-e2e","multiplex":")" + multiplex +
           R"(","expires_at":)" + std::to_string(expires_at) + "}";
  }

  static inline tt::Xvnc* xvnc = nullptr;
  tt::ScopedEnv no_audio{"TESSARY_AUDIO_DISABLE", "1"};
};

TEST_F(ConnectToSession, SignInThenSessionThenReleaseCheckThenTheSessionShows) {
  tt::SessionPeerOptions bridged;
  // The script is built here because the desktop's port is known only once it runs.
  bridged.script = R"([{"op":"read_hello"},{"op":"welcome"},{"op":"bridge_rfb","rfb":"127.0.0.1:)" +
                   std::to_string(xvnc->port()) + R"("}])";
  tt::SessionPeer server(bridged);
  // The first grant expires 61 s after the fake wall clock's start and the refreshed one after
  // 3600 s, so the expiry alone tells which grant is held.
  broker.set_routes({{"POST /v1/auth/login",
                      {{200, R"({"bearer":"bearer-PLANTED-e2e","user_id":"u1","onboarding_required":true,)"
                             R"("required_actions":["recovery"],"onboarding":{"recovery_setup_challenge":"rsc-PLANTED-e2e"}})"}}},
                     {"POST /v1/sessions", {{201, grant(server.address(), 1'700'000'000 + 61)}}},
                     {"GET /v1/release/recommended-version", {{200, R"({"recommended_version":"1.0.10"})"}}},
                     {"POST /v1/sessions/s-42/refresh", {{200, grant(server.address(), 1'700'000'000 + 3600)}}}});
  session::ConnectRequest r = request("pw-PLANTED-e2e");
  r.remember_device = true;
  r.all_screens = true;
  // The application's handlers, with the capability refresh on a fake clock.
  rt::FakeClock refresh_clock{rt::Clock::time_point{} + std::chrono::hours(1),
                              std::chrono::system_clock::time_point{} + std::chrono::seconds(1'700'000'000)};
  auto handlers = std::make_shared<native::NativeSessionHandlers>();
  // The handlers keep a plain pointer to a clock on this test's stack, hence the wait at the end
  // until nothing sleeps on it.
  handlers->refresh_clock = &refresh_clock;
  ConnectOptions options;
  options.handlers = handlers;
  connect(r, options);

  // This is a copy of the screen, but its services are shared with the live session: the refreshed
  // grant and the stop are both seen through it below.
  const auto shown = current_as<session::SessionScreen>();
  ASSERT_TRUE(shown) << describe_screen(current());
  const session::SessionRecord& record = shown->record;
  // The desktop behind the bridge is 640 by 480, so this size is not taken from it.
  EXPECT_EQ(record.geometry, (std::pair<std::uint32_t, std::uint32_t>{1024, 768}));
  EXPECT_TRUE(record.all_screens);
  ASSERT_TRUE(record.services);
  EXPECT_EQ(record.services->server, r.server);
  EXPECT_EQ(record.services->bearer, "bearer-PLANTED-e2e");
  EXPECT_EQ(record.services->current_grant().session_id, "s-42");
  EXPECT_EQ(record.services->current_grant().expires_at, 1'700'000'000 + 61);
  ASSERT_TRUE(record.update_hint);
  EXPECT_EQ(record.update_hint->recommended_version, "1.0.10");
  ASSERT_TRUE(record.account_setup);
  EXPECT_EQ(record.account_setup->required_actions, std::vector<std::string>{"recovery"});
  EXPECT_EQ(record.account_setup->recovery_setup.challenge, "rsc-PLANTED-e2e");
  EXPECT_EQ(record.account_setup->recovery_setup_challenge, "rsc-PLANTED-e2e");

  const auto all = broker.requests();
  // Guards the indexing below. The three requests must come in this order, and only the middle one
  // carries the bearer.
  ASSERT_GE(all.size(), 3u);
  EXPECT_EQ(all[0].method + " " + all[0].path, "POST /v1/auth/login");
  EXPECT_EQ(all[0].body, R"({"username":"ann","password":"pw-PLANTED-e2e","client_id":"tessary-native"})");
  EXPECT_EQ(all[0].header("Authorization"), nullptr);
  EXPECT_EQ(all[1].method + " " + all[1].path, "POST /v1/sessions");
  EXPECT_EQ(*all[1].header("Authorization"), "Bearer bearer-PLANTED-e2e");
  EXPECT_EQ(all[1].body,
            R"({"client_id":"tessary-workspace-client","client_role":"workspace-client","session_role":"workspace_user"})");
  EXPECT_EQ(all[2].method + " " + all[2].path, "GET /v1/release/recommended-version");
  EXPECT_EQ(all[2].header("Authorization"), nullptr);

  // The session peer saw the grant's session id and capability in the hello.
  const auto hello = server.wait_for("hello_check");
  ASSERT_TRUE(hello);
  EXPECT_EQ(hello->at("result"), "ok");

  EXPECT_TRUE(logs.contains("login accepted with mandatory in-workspace onboarding"));
  // remember_device asked for the login to be saved. That it fails is logged once and does not
  // stop the connect.
  const auto saved = logs.with_message("failed to save login token");
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(*saved[0].field("error"), "saved login is mobile-only");
  for (const char* secret : {"pw-PLANTED-e2e", "bearer-PLANTED-e2e", "cap-PLANTED-e2e", "rsc-PLANTED-e2e"})
    EXPECT_EQ(all_logs().find(secret), std::string::npos) << secret;

  // The session's capability refresh runs: one minute to the expiry gives the floor of 60 s.
  for (int s = 0; s < 60; ++s) {
    // Time may move only once the refresh sleeps on the clock, or a step could pass before it has
    // set its deadline. Sixty steps end at 1'700'000'060, one second before the first grant
    // expires.
    ASSERT_TRUE(eventually([&] { return refresh_clock.has_future_sleeper(); }));
    refresh_clock.advance(std::chrono::seconds(1));
  }
  ASSERT_TRUE(eventually([&] { return broker.requests().size() == 4; }));
  EXPECT_EQ(broker.requests().back().path, "/v1/sessions/s-42/refresh");
  // A wait of its own: the broker records the request before the client has read the reply and
  // stored the new grant.
  ASSERT_TRUE(eventually([&] { return record.services->current_grant().expires_at == 1'700'000'000 + 3600; }));

  // Leaving the session stops it.
  show(session::EndedScreen{"user disconnect"});
  // Checked without waiting, because replacing the screen must stop the services before show
  // returns.
  EXPECT_TRUE(record.services->stopped());
  // The refresh sees the stop when its step ends, and is gone before its clock is.
  ASSERT_TRUE(eventually([&] { return refresh_clock.has_future_sleeper(); }));
  refresh_clock.advance(std::chrono::seconds(1));
  ASSERT_TRUE(eventually([&] { return refresh_clock.sleepers() == 0; }));
}

TEST_F(ConnectToSession, ASessionRuntimeErrorIsTheEndedText) {
  const tt::RefusingPort closed;
  // The grant is good but its address refuses connections. The 404 costs only the update hint, so
  // the error on the screen is the session's.
  broker.set_routes({{"POST /v1/sessions", {{200, grant(closed.address())}}},
                     {"GET /v1/release/recommended-version", {{404, ""}}}});
  session::ConnectRequest r = request("");
  r.bearer = "B";
  connect(r);
  const auto ended = current_as<session::EndedScreen>();
  ASSERT_TRUE(ended) << describe_screen(current());
  // rfind from position 0 tests for a prefix; the rest of the text is left open.
  EXPECT_EQ(ended->message.rfind("multiplex: ", 0), 0u) << ended->message;
  EXPECT_TRUE(logs.contains("manual update hint unavailable"));
}

}  // namespace
}  // namespace tessary::broker_tasks::testing
