/*
 * Checks how the client compares release versions, and how a diagnostic report and a release check
 * end when the broker refuses them: the failure shows up as a log record and the awaited call
 * still completes. The version cases call the parser and the comparison directly. The other tests
 * give the peer one canned reply per case, open a log capture, run the request to its end and then
 * read the captured records, so the route and the capture have to be in place before the call.
 */
#include "tessary/broker/reports.hpp"

#include <string>

#include "broker_fixture.hpp"
#include "tessary/log.hpp"

namespace tl = tessary::log;

// A version is read as its runs of digits, and whatever stands between them only separates, so
// "1.0.2-rc1" gives 1, 0, 2, 1. A run above the 64-bit maximum, or a text without digits, gives no
// version.
TEST(Versions, ComponentsAndComparison) {
  using V = std::vector<std::uint64_t>;
  EXPECT_EQ(tb::parse_version_components("1.0.2"), (V{1, 0, 2}));
  EXPECT_EQ(tb::parse_version_components("v2.10"), (V{2, 10}));
  EXPECT_EQ(tb::parse_version_components("1.0.2-rc1"), (V{1, 0, 2, 1}));
  EXPECT_EQ(tb::parse_version_components("..7..\u00e98"), (V{7, 8}));
  EXPECT_EQ(tb::parse_version_components("18446744073709551615"), (V{18446744073709551615u}));
  EXPECT_EQ(tb::parse_version_components("18446744073709551616"), std::nullopt);
  EXPECT_EQ(tb::parse_version_components("release"), std::nullopt);
  EXPECT_EQ(tb::parse_version_components(""), std::nullopt);

  struct Case {
    const char* recommended;
    bool newer;
  };
  const std::vector<Case> cases = {
      {"1.0.2", false}, {"1.0.2.0", false}, {"1.0.10", true}, {"1.1", true},       {"2", true},
      {"1.0.2.1", true}, {"1.0.2-rc1", true}, {"0.9.9", false}, {"1.0.1.9", false},
      {"123456789012345678901", false},  // more than 20 digits in a run
      {"latest", false},
  };
  for (const Case& c : cases) EXPECT_EQ(tb::version_is_newer(c.recommended, "1.0.2"), c.newer) << c.recommended;
}

TEST_F(BrokerOverHttps, ReportsThatAreNotAcceptedAreOnlyLogged) {
  struct Case {
    BrokerReply reply;
    std::optional<std::string> warning;
  };
  // The 500 quotes its body in the warning, whereas the 401 becomes a fixed text without the
  // body's "no".
  const std::vector<Case> cases = {
      {{200, "whatever"}, std::nullopt},
      {{204, ""}, std::nullopt},
      {{500, "down"}, "broker rejected request: client diagnostic http 500: down"},
      {{401, "no"}, "invalid credentials"},
  };
  for (const Case& c : cases) {
    peer.set_routes({{"POST /v1/client/diagnostics", {c.reply}}});
    tl::Capture logs;
    tb::DiagnosticReport report{"client.session.create_failed", "high", "session: x", std::nullopt, std::nullopt,
                                std::nullopt};
    run(tb::send_client_diagnostic(client, "B", report));
    const auto warned = logs.with_message("client diagnostic report was not accepted by broker");
    if (!c.warning) {
      EXPECT_TRUE(warned.empty()) << c.reply.status;
      continue;
    }
    // An assertion, because the lines below index the first record.
    ASSERT_EQ(warned.size(), 1u) << c.reply.status;
    EXPECT_EQ(warned[0].level, tl::Level::warn);
    EXPECT_EQ(warned[0].target, "tessary");
    EXPECT_EQ(*warned[0].field("error"), *c.warning);
    EXPECT_EQ(*warned[0].field("event"), "client.session.create_failed");
  }
}

TEST_F(BrokerOverHttps, ReleaseCheckGivesOnlyANewerRelease) {
  struct Case {
    const char* name;
    BrokerReply reply;
    std::optional<std::string> version;  // of the newer release
    bool debug_event;
  };
  // The debug event marks a refusal or an unusable reply, not a version that is merely no newer.
  // Sending both names is unusable even though their values agree.
  const std::vector<Case> cases = {
      {"newer under a second name", {200, R"({"version":"2.0"})"}, "2.0", false},
      {"same version", {200, R"({"recommended_version":"1.0.2.0","release_url":"https://x/"})"}, std::nullopt, false},
      {"no digits", {200, R"({"latest_version":"next"})"}, std::nullopt, false},
      {"both names", {200, R"({"version":"2.0","recommended_version":"2.0"})"}, std::nullopt, true},
      {"404", {404, "no"}, std::nullopt, true},
      {"401 is a refusal too", {401, "no"}, std::nullopt, true},
  };
  for (const Case& c : cases) {
    peer.set_routes({{"GET /v1/release/recommended-version", {c.reply}}});
    tl::Capture logs;
    auto release = run(tb::newer_release(client, "1.0.2"));
    EXPECT_EQ(release ? std::optional(release->recommended_version) : std::nullopt, c.version) << c.name;
    const auto events = logs.with_message("manual update hint unavailable");
    EXPECT_EQ(events.size(), c.debug_event ? 1u : 0u) << c.name;
    if (!events.empty()) {
      EXPECT_EQ(events[0].level, tl::Level::debug) << c.name;
    }
  }
  // The loop only counts events and checks their level; this run pins the error text, with status
  // and body.
  peer.set_routes({{"GET /v1/release/recommended-version", {{404, "gone"}}}});
  tl::Capture logs;
  (void)run(tb::newer_release(client, "1.0.2"));
  ASSERT_EQ(logs.with_message("manual update hint unavailable").size(), 1u);
  EXPECT_EQ(*logs.with_message("manual update hint unavailable")[0].field("error"),
            "broker rejected request: recommended-version http 404: gone");
}
