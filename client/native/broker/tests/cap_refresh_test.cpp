// The capability refresh on a fake clock, against the broker test peer.

#include "connect_harness.hpp"
#include "tessary/broker_tasks/cap_refresh.hpp"

#include <limits>

#include "tessary/testing/wrong_shape_replies.hpp"

namespace tessary::broker_tasks::testing {
namespace {

using namespace std::chrono_literals;

TEST(RefreshWait, LeadTimeAndFloor) {
  constexpr std::int64_t now = 1'700'000'000;
  constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t min = std::numeric_limits<std::int64_t>::min();
  struct Case {
    std::int64_t expires_at;
    std::optional<std::int64_t> now;
    std::int64_t wait;
  };
  const std::vector<Case> cases = {
      {now + 600, now, 540},   // ten minutes left
      {now + 90, now, 60},     // the floor
      {now + 121, now, 61},    // just above it
      {now + 120, now, 60},
      {now, now, 60},          // nothing left
      {0, now, 60},            // the broker gave no expiry
      {now - 5000, now, 60},   // long expired
      {600, std::nullopt, 540},  // no wall clock
      {max, now, max - now - 60},
      {min, now, 60},          // would wrap around
      {max, -1, max - 60},     // saturates, then the lead time
  };
  for (const Case& c : cases) EXPECT_EQ(refresh_wait_seconds(c.expires_at, c.now), c.wait) << c.expires_at;
}

class CapRefresh : public BrokerTaskTest {
 public:
  // A test that failed half way leaves no task sleeping on a clock about to go.
  void TearDown() override {
    if (task.valid() && !task.end()) {
      task.cancel();
      task.join_blocking();
    }
  }
  // A session grant that expires `left` from the fake wall clock, behind a session screen.
  void start(std::chrono::seconds left, std::string session_id = "a/b c") {
    session::SessionGrant grant;
    grant.session_id = std::move(session_id);
    grant.capability = "cap-PLANTED-old";
    grant.multiplex = "127.0.0.1:1";
    grant.expires_at = unix_now() + left.count();
    services = std::make_shared<session::SessionServices>(broker.url(), "bearer-PLANTED-rf", grant);
    session::SessionScreen running;
    running.record.services = services;
    show(std::move(running));
    task = runtime.spawn(run_cap_refresh(runtime, services, screen, clock));
  }
  std::int64_t unix_now() const {
    return std::chrono::duration_cast<std::chrono::seconds>(clock.wall_now().time_since_epoch()).count();
  }
  // Waits (in real time) until the task sleeps again or has ended.
  bool settled() {
    for (auto until = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < until;) {
      if (clock.has_future_sleeper() || task.end().has_value()) return true;
      std::this_thread::sleep_for(200us);
    }
    return false;
  }
  // Stops the session; the task sees it when its current one-second step ends.
  rt::TaskEnd stop_and_join() {
    services->session_stopped = true;
    if (settled() && !task.end()) clock.advance(1s);
    return task.join_blocking();
  }
  // Moves the clock on one second at a time, each once the task sleeps again.
  void advance(std::chrono::seconds total) {
    for (std::int64_t i = 0; i < total.count(); ++i) {
      ASSERT_TRUE(settled());
      clock.advance(1s);
    }
  }
  // Seconds of clock until the peer has seen `n` requests in all; -1 when the task ends first.
  std::int64_t seconds_until_request(std::size_t n, std::int64_t limit = 1000) {
    for (std::int64_t s = 0; s <= limit; ++s) {
      if (!settled()) return -2;
      if (broker.requests().size() >= n) return s;
      if (task.end()) return -1;
      clock.advance(1s);
    }
    return -3;
  }

  rt::FakeClock clock{rt::Clock::time_point{} + std::chrono::hours(1),
                      std::chrono::system_clock::time_point{} + std::chrono::seconds(1'700'000'000)};
  std::shared_ptr<session::SessionServices> services;
  rt::TaskHandle task;
};

const char* const kRefresh = "POST /v1/sessions/a%2Fb%20c/refresh";

TEST_F(CapRefresh, RotatesBeforeExpiryAndUsesTheNewGrant) {
  broker.set_routes({{kRefresh,
                      {{200, R"({"session_id":"s2","capability":"cap-PLANTED-new","multiplex":"h:2","multiplex_tls":true,)"
                             R"("expires_at":)" + std::to_string(1'700'000'000 + 540 + 90) + "}"}}},
                     {"POST /v1/sessions/s2/refresh", {{200, R"({"session_id":"s3","capability":"c3","multiplex":"h:3"})"}}}});
  start(10min);
  EXPECT_EQ(seconds_until_request(1), 540);
  const auto first = broker.requests().back();
  EXPECT_EQ(first.method + " " + first.path, kRefresh);
  EXPECT_EQ(*first.header("Authorization"), "Bearer bearer-PLANTED-rf");
  EXPECT_EQ(first.body, "");
  ASSERT_TRUE(eventually([&] { return services->current_grant().session_id == "s2"; }));
  const session::SessionGrant g = services->current_grant();
  EXPECT_EQ(g.capability, "cap-PLANTED-new");
  EXPECT_EQ(g.multiplex, "h:2");
  EXPECT_TRUE(g.multiplex_tls);
  // 90 s were left at the rotation: the floor of 60 s, then the new id in the path.
  EXPECT_EQ(seconds_until_request(2), 60);
  EXPECT_EQ(broker.requests().back().path, "/v1/sessions/s2/refresh");
  EXPECT_TRUE(logs.contains("cap-refresh: rotated cap"));
  for (const char* secret : {"cap-PLANTED-old", "cap-PLANTED-new", "bearer-PLANTED-rf"})
    EXPECT_EQ(all_logs().find(secret), std::string::npos) << secret;
  EXPECT_EQ(stop_and_join(), rt::TaskEnd::completed);
}

TEST_F(CapRefresh, ATransientFailureWaitsAtLeastTwoMinutes) {
  broker.set_routes({{kRefresh, {{503, "later"}, {200, R"({"session_id":"x","capability":"c","multiplex":"m"})"}}}});
  start(0s);
  EXPECT_EQ(seconds_until_request(1), 60);
  EXPECT_EQ(seconds_until_request(2), 120);
  const auto warned = logs.with_message("cap-refresh: transient failure");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(*warned[0].field("error"), "broker rejected request: refresh http 503: later");
  EXPECT_EQ(stop_and_join(), rt::TaskEnd::completed);
}

TEST_F(CapRefresh, A401EndsTheSessionAtTheSignInForm) {
  broker.set_routes({{kRefresh, {{401, ""}}}});
  start(0s);
  EXPECT_EQ(seconds_until_request(1), 60);
  EXPECT_EQ(task.join_blocking(), rt::TaskEnd::completed);
  EXPECT_TRUE(services->session_stopped);
  session::SignInForm expected;
  expected.server = broker.url();
  expected.error = std::string(kSessionExpired);
  EXPECT_TRUE(same_screen(current(), expected)) << describe_screen(current());
  EXPECT_TRUE(logs.contains("cap-refresh: 401 \u2014 session expired"));
}

TEST_F(CapRefresh, A401ForASessionTheUserLeftChangesNoScreen) {
  broker.set_routes({{kRefresh, {{401, "", {}, 1, 500}}}});
  start(0s);
  advance(60s);
  // The request is on its way when the session ends and another screen shows.
  ASSERT_TRUE(eventually([&] { return !broker.requests().empty(); }));
  show(session::EndedScreen{"Your workspace session has ended."});
  EXPECT_EQ(task.join_blocking(), rt::TaskEnd::completed);
  EXPECT_TRUE(same_screen(current(), session::EndedScreen{"Your workspace session has ended."}))
      << describe_screen(current());
}

TEST_F(CapRefresh, LeavingTheSessionEndsTheWait) {
  start(0s);
  advance(59s);
  show(session::EndedScreen{"user disconnect"});
  advance(1s);
  EXPECT_EQ(task.join_blocking(), rt::TaskEnd::completed);
  EXPECT_TRUE(broker.requests().empty());
}

TEST_F(CapRefresh, AStopDuringTheWaitEndsItWithinASecond) {
  start(10min);
  advance(30s);
  services->session_stopped = true;
  advance(1s);
  EXPECT_EQ(task.join_blocking(), rt::TaskEnd::completed);
  EXPECT_TRUE(broker.requests().empty());
}

TEST_F(CapRefresh, AnUndecodableRefreshKeepsTheOldGrant) {
  broker.set_routes({{kRefresh, {{200, R"({"session_id":"s9","multiplex":"m","token":" "})"}}}});
  start(0s);
  EXPECT_EQ(seconds_until_request(1), 60);
  ASSERT_TRUE(eventually([&] { return logs.contains("cap-refresh: transient failure"); }));
  EXPECT_EQ(*logs.with_message("cap-refresh: transient failure")[0].field("error"),
            R"(broker error: decode refresh: missing capability; body: 47 bytes {"":"","":"","":""})");
  EXPECT_EQ(services->current_grant().session_id, "a/b c");
  EXPECT_EQ(stop_and_join(), rt::TaskEnd::completed);
}

// A refresh of a shape the readers do not know (an array has no key names to redact by, a
// form-encoded reply no quotes): the log's transient failure holds none of it.
TEST_F(CapRefresh, ARefreshOfAWrongShapeLogsNoneOfIt) {
  for (const tt::WrongShapeReply& row : tt::wrong_shape_replies()) {
    broker.set_routes({{kRefresh, {{200, row.grant}}}});
    logs.clear();
    const std::size_t before = broker.requests().size();
    start(0s);
    EXPECT_EQ(seconds_until_request(before + 1), 60) << row.name;
    ASSERT_TRUE(eventually([&] { return logs.contains("cap-refresh: transient failure"); })) << row.name;
    const std::string error = *logs.with_message("cap-refresh: transient failure")[0].field("error");
    EXPECT_EQ(error, "broker error: decode refresh: " + row.grant_error) << row.name;
    EXPECT_EQ(all_logs().find(row.secret), std::string::npos) << row.name << ": in the log:\n" << all_logs();
    EXPECT_EQ(services->current_grant().session_id, "a/b c") << row.name;
    EXPECT_EQ(stop_and_join(), rt::TaskEnd::completed) << row.name;
  }
}

}  // namespace
}  // namespace tessary::broker_tasks::testing
