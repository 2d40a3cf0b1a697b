// The connect task's sign-in outcomes, session request failures, support branch and release
// check, against the broker test peer.

#include "connect_harness.hpp"

#include <algorithm>
#include <functional>
#include <vector>

#include "tessary/testing/wrong_shape_replies.hpp"

namespace tessary::broker_tasks::testing {
namespace {

using session::AppScreen;

// Feeds the connect task canned broker replies and checks three traces of each run: the screen it
// leaves, the requests the broker recorded, and the events it logged. Most cases set routes, call
// connect(), which blocks until the task ends, and then read those traces. The broker's request
// list keeps growing through a test even when routes are replaced, so checks either count from a
// remembered size or expect the running total. Session requests are mostly answered with an error,
// which ends a run without a session server. The last case calls the release check directly.
const char* const kLogin = "POST /v1/auth/login";
const char* const kSessions = "POST /v1/sessions";
const char* const kDiagnostics = "POST /v1/client/diagnostics";

// Gives the same "METHOD /path" form as the keys of set_routes, so a recorded request can be
// compared with the route constants.
std::string route_of(const tt::BrokerRequest& r) { return r.method + " " + r.path; }

std::vector<std::string> routes_of(const std::vector<tt::BrokerRequest>& all) {
  std::vector<std::string> out;
  for (const auto& r : all) out.push_back(route_of(r));
  return out;
}

class ConnectTask : public BrokerTaskTest {};

TEST_F(ConnectTask, EverySignInOutcomeBecomesItsScreen) {
  session::ConnectRequest base = request("pw-PLANTED-4f1c");
  // Both choices are switched on so that the forms that must carry them over differ from a default
  // form.
  base.remember_device = true;
  base.all_screens = true;
  const std::string server = base.server;
  const std::string catalogue = R"("catalogue":{"questions":[{"id":"q1","prompt":"First pet?"}]})";

  session::SignInForm wrong;
  wrong.server = server;
  wrong.username = "ann";
  wrong.error = "Username or password is incorrect";
  wrong.remember_device = true;
  wrong.all_screens = true;

  session::TwoFactorForm two_factor;
  two_factor.server = server;
  two_factor.username = "ann";
  two_factor.challenge = "tf-1";
  two_factor.remember_device = true;
  two_factor.all_screens = true;
  // A two-factor reply without a challenge still leads to the form, with an empty challenge, and
  // not to an error.
  session::TwoFactorForm two_factor_blank = two_factor;
  two_factor_blank.challenge = "";

  // The reply for this case also says totp_enabled, which adds nothing to the expected form.
  session::ChangePasswordForm change;
  change.server = server;
  change.username = "ann";
  change.challenge = "pc-1";

  session::RecoverySetupForm recovery;
  recovery.server = server;
  recovery.username = "ann";
  recovery.challenge = "rs-1";
  recovery.catalogue = {{"q1", "First pet?"}};

  session::AdminPasskeyNotice registration;
  registration.server = server;
  registration.username = "ann";
  // The passkey replies hold only a stage, so this address has to come from the client.
  registration.console_url = "https://admin.tessary.example/";
  registration.registration_required = true;
  session::AdminPasskeyNotice passkey = registration;
  passkey.registration_required = false;

  struct Case {
    const char* name;
    BrokerReply reply;
    AppScreen expected;
    const char* event;
  };
  // Status and stage decide together. The two-factor stage counts under both 428 and 200, but
  // admin-passkey-required counts only under 2xx: with 428 the same body is an ordinary refusal
  // and is quoted on the ended screen. A 2xx with an unknown stage is judged by its missing
  // bearer.
  const std::vector<Case> cases = {
      {"401", {401, "nope"}, wrong, "login rejected: invalid credentials"},
      {"428 two-factor", {428, R"({"stage":"totp-required","challenge":"tf-1"})"}, two_factor,
       "login requires two-factor challenge"},
      {"2xx two-factor without challenge", {200, R"({"stage":"totp-required"})"}, two_factor_blank,
       "login requires two-factor challenge"},
      {"428 password change", {428, R"({"stage":"password-change-required","challenge":"pc-1","totp_enabled":true})"},
       change, "login requires password change"},
      {"428 recovery setup", {428, R"({"stage":"recovery-questions-required","challenge":"rs-1",)" + catalogue + "}"},
       recovery, "login requires recovery-question setup"},
      {"2xx passkey registration", {200, R"({"stage":"admin-passkey-registration-required"})"}, registration,
       "login requires admin passkey"},
      {"2xx passkey", {200, R"({"stage":"admin-passkey-required"})"}, passkey, "login requires admin passkey"},
      {"refused", {500, "down for maintenance"},
       session::EndedScreen{"login: broker rejected request: login http 500: down for maintenance"},
       "login request failed"},
      {"428 without a stage code", {428, R"({"stage":"admin-passkey-required"})"},
       session::EndedScreen{R"(login: broker rejected request: login http 428: {"stage":"admin-passkey-required"})"},
       "login request failed"},
      {"2xx with an unknown stage and no bearer", {200, R"({"stage":"mystery"})"},
       session::EndedScreen{"login: broker error: login OK but no bearer in response"}, "login request failed"},
      {"2xx that does not decode", {200, "<html>"},
       session::EndedScreen{"login: broker error: decode login: expected value at line 1 column 1"},
       "login request failed"},
  };
  for (const Case& c : cases) {
    broker.set_routes({{kLogin, {c.reply}}});
    // Without this, an event from an earlier case could satisfy the checks below; several cases
    // share the same message.
    logs.clear();
    connect(base);
    EXPECT_TRUE(same_screen(current(), c.expected)) << c.name << ": got " << describe_screen(current());
    EXPECT_TRUE(logs.contains("login request started")) << c.name;
    EXPECT_TRUE(logs.contains(c.event)) << c.name;
    // The sign-in must be the last request: none of these outcomes may go on to a session request
    // or send a report.
    EXPECT_EQ(routes_of(broker.requests()).back(), kLogin) << c.name;
  }
  // The list was never reset, so eleven cases must have made exactly eleven requests, with no
  // retries.
  EXPECT_EQ(broker.requests().size(), cases.size());
  EXPECT_EQ(all_logs().find("pw-PLANTED-4f1c"), std::string::npos);
  EXPECT_EQ(all_logs().find("tf-1"), std::string::npos);
}

TEST_F(ConnectTask, AnUnreachableBrokerEndsTheConnect) {
  session::ConnectRequest r = request();
  // Nothing accepts connections at this address, so the failure comes before any HTTP reply. Only
  // the start of the text is compared, since its end is the transport's own.
  const tt::RefusingPort closed;
  r.server = "https://" + closed.address();
  connect(r);
  const auto ended = current_as<session::EndedScreen>();
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->message.rfind("login: broker unreachable: error sending request \u2014 ", 0), 0u) << ended->message;

  // The URL is turned down for its scheme, so the host name never has to resolve.
  r.server = "http://broker.example";
  connect(r);
  EXPECT_EQ(current_as<session::EndedScreen>()->message,
            "login: broker unreachable: refused URL \u2014 plain http:// is allowed only to a loopback host "
            "(127.0.0.0/8, ::1, localhost); use https://");
}

TEST_F(ConnectTask, AResultForAScreenTheUserLeftChangesNothing) {
  // Both a rejection and a grant are tried, because each would change the screen in its own way if
  // the ticket were ignored.
  for (const BrokerReply& reply : {BrokerReply{401, "no", {}, 1, 600}, BrokerReply{200, R"({"bearer":"B"})", {}, 1, 600}}) {
    broker.set_routes({{kLogin, {reply}}});
    const std::size_t before = broker.requests().size();
    // The steps of connect() are written out here, so that the user's thread can start between
    // taking the ticket and running the task.
    auto ticket = show(session::ConnectingScreen{request()});
    std::thread user([&] {
      // Waiting for the recorded request puts the screen change after the task has started signing
      // in. The ASSERT leaves only this lambda, so the thread still ends and can be joined.
      ASSERT_TRUE(eventually([&] { return broker.requests().size() > before; }));
      std::lock_guard lock(screen->mutex());
      screen->show(session::SignInForm{.server = "user went back"});
    });
    ConnectOptions options;
    // connect() would fill in a log path; this direct call has to set one, and uses the case of
    // there being none.
    options.log_path = [] { return std::nullopt; };
    run(runtime, run_broker_connect(runtime, request(), ticket, std::make_shared<const ConnectOptions>(options)));
    user.join();
    const auto shown = current_as<session::SignInForm>();
    ASSERT_TRUE(shown) << current_name();
    EXPECT_EQ(shown->server, "user went back");
    // The 401 would have put its error text on a sign-in form, so an empty error shows that the
    // user's own form was left as it was.
    EXPECT_EQ(shown->error, std::nullopt);
    // A grant for a screen no longer shown asks for no session either.
    EXPECT_EQ(broker.requests().size(), before + 1);
  }
}

TEST_F(ConnectTask, AFailedSessionRequestIsReportedThenEnds) {
  const std::string bearer = "bearer-PLANTED-77aa";
  const std::string cap = "cap-PLANTED-19bd";
  // The broker repeats the capability in its error body, so the client has to remove it before the
  // text goes anywhere.
  broker.set_routes({{kLogin, {{200, R"({"bearer":")" + bearer + R"(","user_id":"u1","roles":["user"]})"}}},
                     {kSessions, {{500, R"({"error":"no capacity","capability":")" + cap + R"("})"}}},
                     {kDiagnostics, {{202, ""}}}});
  connect(request());
  // Only the value of the capability member is replaced. The status and the broker's own error
  // stay readable.
  const std::string text =
      R"(session: broker rejected request: session http 500: {"error":"no capacity","capability":"[redacted]"})";
  EXPECT_TRUE(same_screen(current(), AppScreen(session::EndedScreen{text}))) << describe_screen(current());

  const auto all = broker.requests();
  // The report comes after the failed session request and uses the bearer from the sign-in, which
  // is why it can be sent at all.
  ASSERT_EQ(routes_of(all), (std::vector<std::string>{kLogin, kSessions, kDiagnostics}));
  EXPECT_EQ(*all[1].header("Authorization"), "Bearer " + bearer);
  EXPECT_EQ(*all[2].header("Authorization"), "Bearer " + bearer);
  // The message is the text of the ended screen, escaped once more for JSON. The body is compared
  // as a whole, so the order of its members counts too.
  EXPECT_EQ(all[2].body,
            R"({"event":"client.session.create_failed","severity":"high","message":"session: broker rejected request: )"
            R"(session http 500: {\"error\":\"no capacity\",\"capability\":\"[redacted]\"}",)"
            R"("client_id":"tessary-workspace-client","log_path":"/logs/client.log","platform":"linux"})");
  EXPECT_EQ(all[2].body.find(cap), std::string::npos);
  EXPECT_EQ(all_logs().find(bearer), std::string::npos);
  EXPECT_EQ(all_logs().find(cap), std::string::npos);
  EXPECT_TRUE(logs.contains("login request accepted"));
  EXPECT_TRUE(logs.contains("session request started"));
}

// A 2xx reply that was to carry a secret, in a shape the readers do not know (not JSON, a cut
// string, a number, an array whose strings no key names): the secret is on no screen, in no
// report and in no log line, for the workspace grant, the endpoint grant and the sign-in alike.
TEST_F(ConnectTask, AGrantOfAWrongShapeShowsNoneOfIt) {
  // A bearer skips the sign-in and an endpoint id selects the support route, so this request
  // reaches the endpoint grant directly.
  session::ConnectRequest keln = request("");
  keln.bearer = "keln-bearer";
  keln.endpoint_id = "e1";
  for (const tt::WrongShapeReply& row : tt::wrong_shape_replies()) {
    // Each wrong shape goes through all three readers of secrets. The two session columns expect
    // the same decode error after different prefixes.
    const struct {
      const char* name;
      session::ConnectRequest request;
      std::vector<std::pair<std::string, BrokerReply>> routes;
      std::string ended;
    } columns[] = {
        {"workspace session", request(),
         {{kLogin, {200, R"({"bearer":"b","user_id":"u1"})"}}, {kSessions, {200, row.grant}}},
         "session: broker error: decode session: " + row.grant_error},
        {"endpoint session", keln, {{"POST /keln/v1/endpoints/e1/sessions", {200, row.grant}}},
         "session: broker error: decode keln endpoint session: " + row.grant_error},
        {"sign-in", request(), {{kLogin, {200, row.sign_in}}}, "login: broker error: decode login: " + row.sign_in_error},
    };
    for (const auto& c : columns) {
      const std::string where = std::string(row.name) + ", " + c.name;
      tt::BrokerRoutes routes;
      for (const auto& [route, reply] : c.routes) routes[route] = {reply};
      // The report route is set for the sign-in column too, so that finding no report there means
      // none was sent.
      routes[kDiagnostics] = {{202, ""}};
      broker.set_routes(routes);
      logs.clear();
      // Only requests from this index on belong to this round; earlier rounds left their own
      // reports in the list.
      const std::size_t before = broker.requests().size();
      connect(c.request);
      const auto ended = current_as<session::EndedScreen>();
      ASSERT_TRUE(ended) << where << ": " << describe_screen(current());
      EXPECT_EQ(ended->message.find(row.secret), std::string::npos) << where << ": on the screen: " << ended->message;
      // The exact text is required as well, so an error that hides the secret by saying nothing
      // useful also fails.
      EXPECT_EQ(ended->message, c.ended) << where;
      const auto all = broker.requests();
      std::size_t reports = 0;
      for (std::size_t i = before; i < all.size(); ++i) {
        if (route_of(all[i]) != kDiagnostics) continue;
        ++reports;
        EXPECT_EQ(all[i].body.find(row.secret), std::string::npos) << where << ": in the report: " << all[i].body;
      }
      // A failed sign-in holds no bearer to report with.
      EXPECT_EQ(reports, std::string_view(c.name) == "sign-in" ? 0u : 1u) << where;
      EXPECT_EQ(all_logs().find(row.secret), std::string::npos) << where << ": in the log:\n" << all_logs();
    }
  }
  EXPECT_TRUE(logs.contains("login request failed"));
}

// The broker's texts reach the log and the screen cut to 1,024 characters, wherever they stand.
TEST_F(ConnectTask, BrokerTextsAreCutInTheLogAndOnTheEndedScreen) {
  // 3 << 20 is 3,145,728 characters, far beyond the limit of 1,024.
  const std::string huge(3 << 20, 'A');
  const std::string id(5000, 'i');
  // Measures the longest whole line in bytes, field names and quotes included. The log is not
  // cleared within this test, so each later check covers the earlier runs too.
  const auto longest_event = [&] {
    std::size_t longest = 0;
    for (const auto& e : logs.events()) longest = std::max(longest, e.format().size());
    return longest;
  };

  // A wrongly typed 3 MB member of a reply that was to carry a bearer: not quoted, the place it
  // names kept.
  broker.set_routes({{kLogin, {{200, R"({"bearer":"b","roles":")" + huge + R"("})"}}}});
  connect(request());
  auto ended = current_as<session::EndedScreen>();
  ASSERT_TRUE(ended) << current_name();
  // The column is that of the string's closing quote: 23 characters come before the first A, so
  // the quote stands at 3,145,728 + 23 + 1 = 3,145,752. The place must be counted in the real
  // reply, not in the redacted text.
  EXPECT_EQ(ended->message, R"(login: broker error: decode login: invalid type: string "[redacted]", expected a sequence at line 1 column )" +
                                std::to_string(huge.size() + 24));
  // Leaves room for one cut text of 1,024 characters and the fixed words around it, but not for
  // two.
  EXPECT_LT(longest_event(), 2000u);

  // Accepted with long ids and lists: every field is cut.
  const std::string list = "[\"" + id + "\",\"" + id + "\",\"" + id + "\"]";
  // The user id has 5,000 characters and each list more than 15,000, so a single field left whole
  // would break the bound below.
  broker.set_routes({{kLogin, {{200, R"({"bearer":"b","user_id":")" + id + R"(","roles":)" + list +
                                         R"(,"required_actions":)" + list + R"(,"onboarding_required":true})"}}},
                     {kSessions, {{500, "x"}}},
                     {kDiagnostics, {{202, ""}}}});
  connect(request());
  EXPECT_TRUE(logs.contains("login request accepted"));
  EXPECT_TRUE(logs.contains("login accepted with mandatory in-workspace onboarding"));
  EXPECT_LT(longest_event(), 4000u);

  // A support session's grant.
  session::ConnectRequest r = request("");
  r.bearer = "keln-bearer";
  r.endpoint_id = "e1";
  // Three ids of 5,000 characters each; cut to 1,024 they make at most 3,072, which fits under the
  // 4,000 allowed for a line.
  broker.set_routes({{"POST /keln/v1/endpoints/e1/sessions",
                      {{200, R"({"session_id":")" + id + R"(","capability":"k","multiplex":")" + id +
                                 R"(","endpoint_id":")" + id + R"("})"}}},
                     {kDiagnostics, {{202, ""}}}});
  connect(r);
  EXPECT_TRUE(logs.contains("keln-support: endpoint session accepted by broker"));
  ended = current_as<session::EndedScreen>();
  ASSERT_TRUE(ended) << current_name();
  // The screen's text may hold one cut broker text plus its own wording. The grant has no join id
  // and there is no relay, so the run has to end here.
  EXPECT_LT(ended->message.size(), 1200u);
  EXPECT_LT(longest_event(), 4000u);
}

// A role or an action with a line break or a terminal escape stays inside its own event's line.
TEST_F(ConnectTask, ListsFromTheBrokerCannotWriteALineOrAControlByteIntoTheLog) {
  const std::string reply =
      R"({"bearer":"b","user_id":"u1","roles":["user\n2026-12-17T16:00:00.000000Z ERROR tessary: forged line from )"
      R"(the broker","\u001b[31mred\u001b[0m","q\"uote\\"],"required_actions":["\r\u0007bell"],"onboarding_required":true})";
  broker.set_routes({{kLogin, {{200, reply}}},
                     {kSessions, {{500, "x"}}},
                     {kDiagnostics, {{202, ""}}}});
  connect(request());
  const auto accepted = logs.with_message("login request accepted");
  const auto onboarding = logs.with_message("login accepted with mandatory in-workspace onboarding");
  ASSERT_EQ(accepted.size(), 1u);
  ASSERT_EQ(onboarding.size(), 1u);
  EXPECT_EQ(accepted[0].format(),
            R"(login request accepted username="ann" user_id="u1" roles=["user\n2026-12-17T16:00:00.000000Z ERROR tessary: )"
            R"(forged line from the broker", "\u{1b}[31mred\u{1b}[0m", "q\"uote\\"])");
  EXPECT_EQ(onboarding[0].format(),
            R"(login accepted with mandatory in-workspace onboarding username="ann" required_actions=["\r\u{7}bell"])");
  // The cast matters where char is signed: the bytes of a non-ASCII character would be negative
  // there and count as below 0x20.
  for (const auto& e : logs.events())
    for (char c : e.format()) EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 || c == 0x7f) << e.message;
}

// However many items and whatever they hold, each list field keeps the characters of one cut
// text, quotes, escapes and separators included, and says that more followed: the whole line
// stays short.
TEST_F(ConnectTask, ALongListIsCutToOneTextsLength) {
  // Items are pasted between the quotes as they are, so each must already be escaped for JSON.
  const auto json_list = [](std::size_t n, const std::function<std::string(std::size_t)>& item) {
    std::string out = "[";
    for (std::size_t i = 0; i < n; ++i) out += std::string(i ? "," : "") + "\"" + item(i) + "\"";
    return out + "]";
  };
  const struct {
    const char* name;
    std::string items;  // as the reply sends them
    std::string starts;
  } cases[] = {
      {"many short items", json_list(2000, [](std::size_t i) { return "role-" + std::to_string(i); }),
       R"(["role-0", "role-1", )"},
      {"empty items", json_list(15000, [](std::size_t) { return ""; }), R"(["", "", )"},
      {"items that are escapes in the log", json_list(3000, [](std::size_t) { return "\\u0001"; }),
       R"(["\u{1}", "\u{1}", )"},
      {"quotes and backslashes", json_list(1500, [](std::size_t) { return "\\\"\\\\"; }), R"(["\"\\", )"},
  };
  const struct {
    const char* member;
    const char* message;
  } fields[] = {{"roles", "login request accepted"},
                {"required_actions", "login accepted with mandatory in-workspace onboarding"}};
  for (const auto& c : cases) {
    for (const auto& f : fields) {
      // The onboarding flag is set for both members, so both events are logged and only the list
      // under test is long.
      broker.set_routes({{kLogin, {{200, R"({"bearer":"b","user_id":"u1","onboarding_required":true,")" +
                                            std::string(f.member) + R"(":)" + c.items + "}"}}},
                         {kSessions, {{500, "x"}}},
                         {kDiagnostics, {{202, ""}}}});
      logs.clear();
      connect(request());
      const auto events = logs.with_message(f.message);
      // Guards events[0]. The dump is cut to 2,000 characters so that a failure here does not
      // flood the output.
      ASSERT_EQ(events.size(), 1u) << c.name << ": " << f.member << "\n" << all_logs().substr(0, 2000);
      const std::string line = events[0].format();
      // Relies on the list being the last field of its event, in both events.
      const std::string& field = events[0].fields.back().value;
      EXPECT_EQ(field.rfind(c.starts, 0), 0u) << c.name << ": " << field.substr(0, 40);
      // The mark of a cut list is six bytes: comma, space, three for the ellipsis in UTF-8, and
      // the closing bracket. The bracket shows that the list is still closed after the cut.
      EXPECT_EQ(field.substr(field.size() - 6), ", \u2026]") << c.name;
      // The limit counts characters, not bytes, and includes the cut mark. If no count can be
      // given, SIZE_MAX makes the check fail.
      EXPECT_LE(text::count_scalars(field).value_or(SIZE_MAX), text::kDisplayLimit) << c.name << ": " << f.member;
      EXPECT_LT(line.size(), 1200u) << c.name << ": " << f.member;
    }
  }
}

TEST_F(ConnectTask, ARequestWithABearerSkipsSignIn) {
  // No sign-in route is given, as none may be asked for. The report is refused too, to show that
  // its outcome does not replace the session's error.
  broker.set_routes({{kSessions, {{401, ""}}}, {kDiagnostics, {{500, "x"}}}});
  session::ConnectRequest r = request("");
  r.bearer = "held-bearer";
  connect(r);
  // With a held bearer, a 401 ends the connect; it does not fall back to the sign-in form.
  EXPECT_TRUE(same_screen(current(), AppScreen(session::EndedScreen{"session: invalid credentials"}))) << describe_screen(current());
  const auto all = broker.requests();
  ASSERT_EQ(routes_of(all), (std::vector<std::string>{kSessions, kDiagnostics}));
  EXPECT_EQ(*all[0].header("Authorization"), "Bearer held-bearer");
  EXPECT_FALSE(logs.contains("login request started"));
  EXPECT_FALSE(logs.contains("login request accepted"));
  // A report the broker refuses changes nothing.
  EXPECT_TRUE(logs.contains("client diagnostic report was not accepted by broker"));
}

// Stands in for the relay by keeping what it was started with. start() is called from the connect
// task while the test's thread waits, and the test reads the list after connect() has returned.
class RecordingRelay : public RelayLauncher {
 public:
  void start(rt::Runtime&, RelayStart s) override {
    std::lock_guard lock(mutex);
    started.push_back(std::move(s));
  }
  std::mutex mutex;
  std::vector<RelayStart> started;
};

TEST_F(ConnectTask, SupportLaunchAsksForAnEndpointSession) {
  const char* const kEndpoint = "POST /keln/v1/endpoints/e1/sessions";
  session::ConnectRequest r = request("");
  r.username = "support-launch";
  r.bearer = "keln-bearer";
  // The spaces are trimmed for the path and the request body, while the support screen below shows
  // the id as it was given.
  r.endpoint_id = "  e1  ";
  const std::string grant = R"({"session_id":"ks1","capability":"kcap","multiplex":"127.0.0.1:1","join_id":"j1"})";

  // Until the relay exists: the grant is asked for, then support mode says it is not there.
  broker.set_routes({{kEndpoint, {{200, grant}}}});
  connect(r);
  EXPECT_TRUE(same_screen(current(), AppScreen(session::EndedScreen{"support mode is not available"}))) << describe_screen(current());
  auto all = broker.requests();
  // One request in all: the held bearer skips the sign-in, and a missing relay is not reported to
  // the broker.
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(route_of(all[0]), kEndpoint);
  EXPECT_EQ(all[0].body,
            R"({"client_id":"tessary-keln-support-client","client":"tessary-keln-support-client","endpoint_id":"e1"})");
  EXPECT_EQ(*all[0].header("Authorization"), "Bearer keln-bearer");
  EXPECT_TRUE(logs.contains("keln-support: endpoint session accepted by broker"));

  // With a relay: the support screen, and the relay gets the grant.
  ConnectOptions with_relay;
  // Kept here as well as in the options, so that the recorded start can still be read after the
  // connect.
  auto relay = std::make_shared<RecordingRelay>();
  with_relay.relay = relay;
  connect(r, with_relay);
  const auto shown = current_as<session::KelnSupportScreen>();
  ASSERT_TRUE(shown) << current_name();
  EXPECT_EQ(shown->endpoint_id, "  e1  ");  // the reply names none: the request's, untrimmed
  EXPECT_EQ(shown->session_id, "ks1");
  EXPECT_EQ(shown->join_id, "j1");
  ASSERT_EQ(relay->started.size(), 1u);
  EXPECT_EQ(relay->started[0].capability, "kcap");
  // The relay and the screen must hold the same state, so that what the relay writes there is what
  // the screen shows.
  EXPECT_EQ(relay->started[0].state, shown->relay);
  EXPECT_EQ(relay->started[0].broker_url, r.server);
  // Neither a release check nor a session runtime in support mode.
  EXPECT_EQ(broker.requests().size(), 2u);
}

TEST_F(ConnectTask, SupportLaunchFailures) {
  // The join id is present but holds only spaces, which counts as missing. The grant is otherwise
  // accepted, so the failure is found after the reply and not by the broker.
  broker.set_routes({{"POST /keln/v1/endpoints/e1/sessions",
                      {{200, R"({"session_id":"ks1","capability":"kcap","multiplex":"m","joinId":"  "})"}}},
                     {kDiagnostics, {{200, ""}}}});
  session::ConnectRequest r = request("");
  r.bearer = "keln-bearer";
  r.endpoint_id = "e1";
  connect(r);
  EXPECT_TRUE(same_screen(
      current(), AppScreen(session::EndedScreen{"Keln endpoint session for e1 did not include an operator join id."})))
      << describe_screen(current());
  auto all = broker.requests();
  ASSERT_EQ(all.size(), 2u);
  // Unlike the screen's text, this message leaves out the endpoint id; the report carries it in a
  // member of its own, next to the session id.
  EXPECT_EQ(all[1].body,
            R"({"event":"client.keln.join_id_missing","severity":"high","message":"Keln endpoint session did not )"
            R"(include an operator join id.","client_id":"tessary-workspace-client","session_id":"ks1",)"
            R"("endpoint_id":"e1","log_path":"/logs/client.log","platform":"linux"})");

  // An id of spaces still selects the support branch, and is refused there before a session is
  // asked for, although the text has the wording of a broker refusal.
  r.endpoint_id = "   ";
  connect(r);
  EXPECT_TRUE(same_screen(current(), AppScreen(session::EndedScreen{"session: broker rejected request: endpoint id is required"}))) << describe_screen(current());
  all = broker.requests();
  ASSERT_EQ(all.size(), 3u);  // only the report
  EXPECT_EQ(route_of(all[2]), kDiagnostics);
  // The report keeps the id as given, spaces included, so it shows what was wrong with it.
  EXPECT_NE(all[2].body.find(R"("endpoint_id":"   ")"), std::string::npos);
  EXPECT_TRUE(logs.contains("keln-support: endpoint session rejected"));
}

TEST_F(ConnectTask, ReleaseCheck) {
  struct Case {
    const char* name;
    BrokerReply reply;
    std::optional<session::ManualUpdateHint> expected;
  };
  // The fixed 1.0.2 is the version that the recommended one is measured against in every case.
  auto hint = [](std::string version, std::string url, std::optional<std::string> metadata = std::nullopt) {
    return session::ManualUpdateHint{"1.0.2", std::move(version), std::move(url), std::move(metadata), false};
  };
  const std::string page(kDefaultDownloadPage);
  const std::vector<Case> cases = {
      {"newer, no URL", {200, R"({"recommended_version":"1.0.10"})"}, hint("1.0.10", page)},
      {"same", {200, R"({"recommended_version":"1.0.2.0"})"}, std::nullopt},
      {"older", {200, R"({"recommended_version":"0.9.9"})"}, std::nullopt},
      {"https URL and metadata", {200, R"({"version":"2.0","download_url":"https://dl.example/x","targets_url":"t"})"},
       hint("2.0", "https://dl.example/x", "t")},
      {"empty URL", {200, R"({"version":"2.0","release_url":""})"}, hint("2.0", "")},
      {"http URL is not offered", {200, R"({"version":"2.0","release_url":"http://dl.example/x"})"}, hint("2.0", "")},
      {"javascript URL is not offered", {200, R"j({"version":"2.0","manual_update_url":"javascript:alert(1)"})j"},
       hint("2.0", "")},
      {"refused", {503, ""}, std::nullopt},
  };
  // One client serves all the cases, since only the broker's reply changes between them.
  auto client = broker::broker_http_client(runtime, broker.url());
  ASSERT_TRUE(client);
  for (const Case& c : cases) {
    broker.set_routes({{"GET /v1/release/recommended-version", {c.reply}}});
    std::optional<session::ManualUpdateHint> got;
    // The lambda's captures live in the lambda object and not in the coroutine, so it must outlast
    // the coroutine. It does, because run() blocks until the body has finished.
    run(runtime, [&]() -> asio::awaitable<void> {
      auto op = release_check(client.value(), page);
      got = co_await std::move(op);
    }());
    // A refused check and a version that is not newer look the same here: no hint, and no error to
    // handle.
    EXPECT_EQ(got, c.expected) << c.name;
  }
}

}  // namespace
}  // namespace tessary::broker_tasks::testing
