// The broker calls against the broker test peer, over HTTPS with a private CA.

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include <boost/asio/detached.hpp>

#include "broker_fixture.hpp"
#include "tessary/log.hpp"
#include "tessary/testing/wrong_shape_replies.hpp"

namespace {

using Call = std::function<asio::awaitable<std::string>(const BrokerClient&)>;

// Each call awaited in two steps, with named arguments (see the trap in client.hpp).
template <class F>
Call call(F f) {
  return [f](const BrokerClient& c) -> asio::awaitable<std::string> {
    auto op = f(c);
    auto r = co_await std::move(op);
    co_return text_of(r);
  };
}

// A named coroutine, not a capturing lambda handed to co_spawn (see the README's compiler traps).
asio::awaitable<void> sign_in_and_mark(BrokerClient client, std::atomic<bool>& answered) {
  auto op = client.login("u", "p");
  [[maybe_unused]] auto result = co_await std::move(op);
  answered = true;
}

}  // namespace

TEST_F(BrokerOverHttps, EveryRowSendsItsExactBodyAndHeaders) {
  peer.set_routes({}, BrokerReply{200, "{}"});
  struct Case {
    const char* name;
    Call call;
    std::string method, path;
    std::optional<std::string> body;
    bool bearer;
  };
  tb::DiagnosticReport report{"client.session.create_failed", "high", "session: x", std::nullopt, "e1", "/logs/a.log"};
  const std::vector<Case> cases = {
      {"sign-in", call([](auto& c) { return c.login("ann", " p\"w\u00e9 "); }), "POST", "/v1/auth/login",
       R"({"username":"ann","password":" p\"w)" "\u00e9" R"( ","client_id":"tessary-native"})", false},
      {"two-factor code", call([](auto& c) { return c.submit_totp("ch1", "123456"); }), "POST", "/v1/auth/login/totp",
       R"({"challenge":"ch1","code":"123456"})", false},
      {"two-factor recovery code", call([](auto& c) { return c.submit_recovery_code("ch1", "abcd-efgh"); }), "POST",
       "/v1/auth/login/recovery", R"({"challenge":"ch1","recovery_code":"abcd-efgh"})", false},
      {"forced password change", call([](auto& c) { return c.change_password("ch2", " new pass "); }), "POST",
       "/v1/auth/login/change-password", R"({"challenge":"ch2","new_password":" new pass "})", false},
      {"recovery catalogue", call([](auto& c) { return c.recovery_catalogue(); }), "GET",
       "/v1/auth/recovery-questions/catalogue", std::nullopt, false},
      {"recovery setup",
       call([](auto& c) {
         std::vector<tb::RecoveryAnswer> answers{{"q1", "a1"}, {"q2", "a\n2"}};
         return c.recovery_setup("ch3", answers);
       }),
       "POST", "/v1/auth/recovery-questions/setup",
       R"({"challenge":"ch3","answers":[{"question_id":"q1","answer":"a1"},{"question_id":"q2","answer":"a\n2"}]})",
       false},
      {"password reset questions", call([](auto& c) { return c.reset_questions("ann"); }), "POST",
       "/v1/auth/password-reset/questions", R"({"username":"ann","client_id":"tessary-native"})", false},
      {"password reset verify",
       call([](auto& c) {
         std::vector<tb::ResetAnswer> answers{{"q1", "x"}, {"q2", "y"}};
         return c.reset_verify("ch4", answers);
       }),
       "POST", "/v1/auth/password-reset/verify",
       R"({"challenge":"ch4","answers":[{"id":"q1","answer":"x"},{"id":"q2","answer":"y"}]})", false},
      {"password reset complete", call([](auto& c) { return c.reset_complete("rt", "pw"); }), "POST",
       "/v1/auth/password-reset/complete", R"({"reset_token":"rt","new_password":"pw"})", false},
      {"workspace session", call([](auto& c) { return c.workspace_session("B1"); }), "POST", "/v1/sessions",
       R"({"client_id":"tessary-workspace-client","client_role":"workspace-client","session_role":"workspace_user"})",
       true},
      {"Keln endpoint session", call([](auto& c) { return c.keln_endpoint_session("B1", "  e 1/\u00e9\t"); }), "POST",
       "/keln/v1/endpoints/e%201%2F%C3%A9/sessions",
       R"({"client_id":"tessary-keln-support-client","client":"tessary-keln-support-client","endpoint_id":"e 1/)"
       "\u00e9" R"("})",
       true},
      {"capability refresh", call([](auto& c) { return c.refresh_session("B1", "a/b c"); }), "POST",
       "/v1/sessions/a%2Fb%20c/refresh", std::nullopt, true},
      {"diagnostic report", call([report](auto& c) { return c.client_diagnostic("B1", report); }), "POST",
       "/v1/client/diagnostics",
       R"({"event":"client.session.create_failed","severity":"high","message":"session: x",)"
       R"("client_id":"tessary-workspace-client","endpoint_id":"e1","log_path":"/logs/a.log","platform":"linux"})",
       true},
      {"recommended version", call([](auto& c) { return c.recommended_version(); }), "GET",
       "/v1/release/recommended-version", std::nullopt, false},
  };
  for (const Case& c : cases) {
    const std::size_t before = peer.requests().size();
    (void)run(c.call(client));
    const auto all = peer.requests();
    ASSERT_EQ(all.size(), before + 1) << c.name;
    const tt::BrokerRequest& r = all.back();
    EXPECT_EQ(r.method, c.method) << c.name;
    EXPECT_EQ(r.path, c.path) << c.name;
    EXPECT_EQ(r.body, c.body.value_or("")) << c.name;
    ASSERT_NE(r.header("User-Agent"), nullptr) << c.name;
    EXPECT_EQ(*r.header("User-Agent"), "tessary-client/1.0.2") << c.name;
    if (c.body) {
      ASSERT_NE(r.header("Content-Type"), nullptr) << c.name;
      EXPECT_EQ(*r.header("Content-Type"), "application/json") << c.name;
    } else {
      EXPECT_EQ(r.header("Content-Type"), nullptr) << c.name;
    }
    if (c.bearer) {
      ASSERT_NE(r.header("Authorization"), nullptr) << c.name;
      EXPECT_EQ(*r.header("Authorization"), "Bearer B1") << c.name;
    } else {
      EXPECT_EQ(r.header("Authorization"), nullptr) << c.name;
    }
    EXPECT_EQ(r.header("Expect"), nullptr) << c.name;
  }
}

TEST_F(BrokerOverHttps, OptionalReportMembersAreLeftOut) {
  peer.set_routes({}, BrokerReply{204, ""});
  tb::DiagnosticReport report{"e", "high", "m", "s1", std::nullopt, std::string("/l\xffg")};
  auto op = client.client_diagnostic("B", report);
  EXPECT_EQ(text_of(run(std::move(op))), "ok");
  EXPECT_EQ(last_request().body,
            R"({"event":"e","severity":"high","message":"m","client_id":"tessary-workspace-client","session_id":"s1",)"
            R"("log_path":"/l)" "\ufffd" R"(g","platform":"linux"})");
  tb::DiagnosticReport bare{"e", "high", "m", std::nullopt, std::nullopt, std::nullopt};
  auto op2 = client.client_diagnostic("B", bare);
  EXPECT_EQ(text_of(run(std::move(op2))), "ok");
  EXPECT_EQ(last_request().body,
            R"({"event":"e","severity":"high","message":"m","client_id":"tessary-workspace-client","platform":"linux"})");
}

TEST_F(BrokerOverHttps, RepliesFollowTheCommonRule) {
  struct Case {
    const char* name;
    std::string route;
    BrokerReply reply;
    Call call;
    std::string expected;
  };
  const std::string grant = R"({"session_id":"s1","capability":"c1","multiplex":"127.0.0.1:9"})";
  const std::vector<Case> cases = {
      {"2xx decoded", "POST /v1/sessions", {200, grant}, call([](auto& c) { return c.workspace_session("B"); }), "ok"},
      {"401 on sign-in", "POST /v1/auth/login", {401, "no"}, call([](auto& c) { return c.login("u", "p"); }),
       "invalid credentials"},
      {"401 on a session request", "POST /v1/sessions", {401, "no"},
       call([](auto& c) { return c.workspace_session("B"); }), "invalid credentials"},
      {"401 on the diagnostic report", "POST /v1/client/diagnostics", {401, "no"},
       call([](auto& c) {
         tb::DiagnosticReport r{"e", "high", "m", std::nullopt, std::nullopt, std::nullopt};
         return c.client_diagnostic("B", r);
       }),
       "invalid credentials"},
      {"401 is not special for the catalogue", "GET /v1/auth/recovery-questions/catalogue", {401, "denied"},
       call([](auto& c) { return c.recovery_catalogue(); }),
       "broker rejected request: recovery-catalogue http 401: denied"},
      {"401 is not special for reset step one", "POST /v1/auth/password-reset/questions", {401, "denied"},
       call([](auto& c) { return c.reset_questions("u"); }),
       "broker rejected request: password-reset questions http 401: denied"},
      {"401 is not special for the recommended version", "GET /v1/release/recommended-version", {401, "denied"},
       call([](auto& c) { return c.recommended_version(); }),
       "broker rejected request: recommended-version http 401: denied"},
      {"401 on reset step two", "POST /v1/auth/password-reset/verify", {401, ""},
       call([](auto& c) {
         std::vector<tb::ResetAnswer> a{{"q", "a"}};
         return c.reset_verify("ch", a);
       }),
       "invalid credentials"},
      {"428 staged", "POST /v1/auth/login", {428, R"({"stage":"totp-required","challenge":"c"})"},
       call([](auto& c) { return c.login("u", "p"); }), "two-factor required"},
      {"428 staged on the password change", "POST /v1/auth/login/change-password",
       {428, R"({"stage":"password-change-required"})"}, call([](auto& c) { return c.change_password("c", "n"); }),
       "password change required"},
      {"428 without a stage code", "POST /v1/auth/login", {428, R"({"stage":"admin-passkey-required"})"},
       call([](auto& c) { return c.login("u", "p"); }),
       R"(broker rejected request: login http 428: {"stage":"admin-passkey-required"})"},
      {"404 on reset step one", "POST /v1/auth/password-reset/questions", {404, ""},
       call([](auto& c) { return c.reset_questions("u"); }), "password reset is not available"},
      {"405 on reset step two", "POST /v1/auth/password-reset/verify", {405, ""},
       call([](auto& c) {
         std::vector<tb::ResetAnswer> a{{"q", "a"}};
         return c.reset_verify("ch", a);
       }),
       "password reset is not available"},
      {"501 on reset step three", "POST /v1/auth/password-reset/complete", {501, ""},
       call([](auto& c) { return c.reset_complete("t", "p"); }), "password reset is not available"},
      {"404 elsewhere is a refusal", "POST /v1/sessions", {404, "gone"},
       call([](auto& c) { return c.workspace_session("B"); }), "broker rejected request: session http 404: gone"},
      {"204 completes a reset", "POST /v1/auth/password-reset/complete", {204, ""},
       call([](auto& c) { return c.reset_complete("t", "p"); }), "ok"},
      {"other status with an excerpt of 200 bytes", "POST /v1/auth/login/totp", {503, std::string(201, 'e')},
       call([](auto& c) { return c.submit_totp("c", "123456"); }),
       "broker rejected request: totp http 503: " + std::string(200, 'e')},
      {"2xx that does not decode", "POST /v1/auth/login", {200, "<html>"},
       call([](auto& c) { return c.login("u", "p"); }),
       "broker error: decode login: expected value at line 1 column 1"},
      {"2xx that does not decode by the HTTP client's decoding", "POST /v1/auth/login/totp", {200, "<html>"},
       call([](auto& c) { return c.submit_totp("c", "123456"); }),
       "broker error: decode totp: error decoding response body"},
      {"2xx grant reply that does not decode quotes only the body's length and punctuation", "POST /v1/sessions",
       {200, R"({"sid":"s1","n":[1,true]})"}, call([](auto& c) { return c.workspace_session("B"); }),
       R"(broker error: decode session: missing capability; body: 25 bytes {"":"","":[,]})"},
      {"2xx catalogue with a trailing character", "GET /v1/auth/recovery-questions/catalogue",
       {200, R"({"questions":[]} x)"}, call([](auto& c) { return c.recovery_catalogue(); }),
       "broker error: decode recovery catalogue: trailing characters at line 1 column 18"},
      {"2xx recommended version with both names", "GET /v1/release/recommended-version",
       {200, R"({"version":"2.0","recommended_version":"2.0"})"}, call([](auto& c) { return c.recommended_version(); }),
       "broker error: decode recommended-version: duplicate field `recommended_version` at line 1 column 38"},
      {"302 is reported, not followed", "POST /v1/auth/login",
       {302, "moved", {{"Location", "/v1/auth/elsewhere"}}}, call([](auto& c) { return c.login("u", "p"); }),
       "broker rejected request: login http 302: moved"},
  };
  for (const Case& c : cases) {
    peer.set_routes({{c.route, {c.reply}}}, BrokerReply{200, R"({"bearer":"from-the-wrong-route"})"});
    const std::size_t before = peer.requests().size();
    EXPECT_EQ(run(c.call(client)), c.expected) << c.name;
    EXPECT_EQ(peer.requests().size(), before + 1) << c.name;
  }
}

TEST_F(BrokerOverHttps, GrantsCarryTheirData) {
  peer.set_routes({{"POST /v1/auth/login",
                    {{200, R"({"bearer":"B","user_id":"u1","roles":["r"]})"},
                     {428, R"({"stage":"recovery-questions-required","challenge":"ch","catalogue":{"questions":[{"id":"q","prompt":"p"}]}})"},
                     {200, R"({"stage":"admin-passkey-registration-required"})"}}},
                   {"POST /v1/sessions/s1/refresh",
                    {{200, R"({"session":{"sid":"s2","token":"c2","mux":"h:2","tls":true,"expiresAt":"99"}})"}}}});
  auto op = client.login("u", "p");
  auto grant = run(std::move(op));
  ASSERT_TRUE(grant) << grant.error().text();
  EXPECT_EQ(grant->bearer, "B");
  EXPECT_EQ(grant->user_id, "u1");

  auto op2 = client.login("u", "p");
  auto staged = run(std::move(op2));
  ASSERT_FALSE(staged);
  const auto* rq = staged.error().get<BrokerError::RecoveryQuestionsRequired>();
  ASSERT_NE(rq, nullptr);
  EXPECT_EQ(rq->challenge, "ch");
  ASSERT_EQ(rq->catalogue.size(), 1u);

  auto op3 = client.login("u", "p");
  auto passkey = run(std::move(op3));
  ASSERT_FALSE(passkey);
  EXPECT_EQ(passkey.error(), BrokerError(BrokerError::AdminPasskeyRequired{"https://admin.tessary.example/", false}));

  auto op4 = client.refresh_session("B", "s1");
  auto refreshed = run(std::move(op4));
  ASSERT_TRUE(refreshed) << refreshed.error().text();
  EXPECT_EQ(refreshed.value(), (tb::SessionResponseBody{"s2", "c2", "h:2", true, {}, {}, {}, 99}));
}

TEST_F(BrokerOverHttps, ABodyThatFailsToArriveIsJudgedByTheRow) {
  struct Case {
    const char* name;
    std::string route;
    BrokerReply reply;
    Call call;
    std::string expected_prefix;
  };
  BrokerReply cut_grant{200, R"({"session_id":"s1","capability":"SECRETCAP","multiplex":"h:1"})"};
  cut_grant.close_after = 30;
  BrokerReply cut_refusal{500, "server error text"};
  cut_refusal.close_after = 6;
  BrokerReply cut_login{401, "no no no no"};
  cut_login.close_after = 2;
  const std::vector<Case> cases = {
      {"sign-in: unreachable", "POST /v1/auth/login", cut_grant, call([](auto& c) { return c.login("u", "p"); }),
       "broker unreachable: error reading response body \u2014 "},
      {"sign-in reads the body whatever the status", "POST /v1/auth/login", cut_login,
       call([](auto& c) { return c.login("u", "p"); }), "broker unreachable: error reading response body \u2014 "},
      {"two-factor: a decode failure", "POST /v1/auth/login/totp", cut_grant,
       call([](auto& c) { return c.submit_totp("c", "1"); }), "broker error: decode totp: error reading response body \u2014 "},
      {"session: unreachable", "POST /v1/sessions", cut_grant, call([](auto& c) { return c.workspace_session("B"); }),
       "broker unreachable: error reading response body \u2014 "},
      {"session refusal: an empty excerpt", "POST /v1/sessions", cut_refusal,
       call([](auto& c) { return c.workspace_session("B"); }), "broker rejected request: session http 500: "},
      {"refresh: the body counts as empty", "POST /v1/sessions/s/refresh", cut_grant,
       call([](auto& c) { return c.refresh_session("B", "s"); }),
       "broker error: decode refresh: invalid JSON: EOF while parsing a value at line 1 column 0; body: 0 bytes"},
      {"reset step one: a decode failure", "POST /v1/auth/password-reset/questions", cut_grant,
       call([](auto& c) { return c.reset_questions("u"); }),
       "broker error: decode password-reset questions: error reading response body \u2014 "},
      {"reset complete: not read", "POST /v1/auth/password-reset/complete", cut_grant,
       call([](auto& c) { return c.reset_complete("t", "p"); }), "ok"},
  };
  for (const Case& c : cases) {
    peer.set_routes({{c.route, {c.reply}}});
    const std::string got = run(c.call(client));
    EXPECT_EQ(got.rfind(c.expected_prefix, 0), 0u) << c.name << ": " << got;
    if (std::string_view(c.expected_prefix).ends_with(": ")) {
      EXPECT_EQ(got, c.expected_prefix) << c.name;
    }
  }
}

TEST_F(BrokerOverHttps, ReplyBodiesAreCapped) {
  BrokerReply huge{200, std::string(1024, 'x'), {}, 5 * 1024};  // 5 MiB
  BrokerReply huge_refusal{500, std::string(1024, 'y'), {}, 5 * 1024};
  peer.set_routes({{"POST /v1/sessions", {huge, huge_refusal}}});
  auto op = client.workspace_session("B");
  EXPECT_EQ(text_of(run(std::move(op))), "broker error: decode session: reply body too large");
  auto op2 = client.workspace_session("B");
  EXPECT_EQ(text_of(run(std::move(op2))), "broker rejected request: session http 500: " + std::string(200, 'y'));
}

TEST_F(BrokerOverHttps, AStalledBodyEndsAsUnreachableAtTheTimeOut) {
  BrokerReply stalled{200, R"({"bearer":"B","user_id":"someone"})"};
  stalled.stall_after = 5;
  peer.set_routes({{"POST /v1/auth/login", {stalled}}});
  const auto start = std::chrono::steady_clock::now();
  auto op = client.login("u", "p");
  const std::string got = text_of(run(std::move(op)));
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(got.rfind("broker unreachable: error reading response body \u2014 Timeout was reached", 0), 0u) << got;
  EXPECT_GE(took, std::chrono::milliseconds(9500));
  EXPECT_LT(took, std::chrono::milliseconds(13000));
}

// A window closed while a request waits on a silent broker: the runtime's end abandons the
// request at once instead of waiting out its time-out, whether the head or the body is awaited.
TEST_F(BrokerOverHttps, ARequestToASilentBrokerIsAbandonedWhenTheRuntimeGoes) {
  BrokerReply no_head{200, R"({"bearer":"B","user_id":"someone"})"};
  no_head.delay_ms = 8000;
  BrokerReply half_body{200, R"({"bearer":"B","user_id":"someone"})"};
  half_body.stall_after = 5;
  for (const BrokerReply& reply : {no_head, half_body}) {
    peer.set_routes({{"POST /v1/auth/login", {reply}}});
    const std::size_t before = peer.requests().size();
    std::optional<tessary::rt::Runtime> own;
    own.emplace();
    auto c = tb::broker_http_client(*own, peer.url());
    ASSERT_TRUE(c);
    std::atomic<bool> answered{false};
    asio::co_spawn(own->executor(), sign_in_and_mark(std::move(c).value(), answered), asio::detached);
    for (int i = 0; i < 200 && peer.requests().size() == before; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_GT(peer.requests().size(), before);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto start = std::chrono::steady_clock::now();
    own.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
    EXPECT_FALSE(answered.load());
  }
}

TEST_F(BrokerOverHttps, ServerTextLosesItsTrailingSlashes) {
  peer.set_routes({}, BrokerReply{200, R"({"bearer":"B"})"});
  BrokerClient slashed = client_for(peer.url() + "///");
  EXPECT_EQ(slashed.base_url(), peer.url());
  auto op = slashed.login("u", "p");
  EXPECT_EQ(text_of(run(std::move(op))), "ok");
  EXPECT_EQ(last_request().path, "/v1/auth/login");

  BrokerClient empty = client_for("///");
  EXPECT_EQ(empty.base_url(), "");
  auto op2 = empty.login("u", "p");
  EXPECT_EQ(text_of(run(std::move(op2))).rfind("broker unreachable: ", 0), 0u);
}

TEST_F(BrokerOverHttps, BlankEndpointIdSendsNothing) {
  const std::size_t before = peer.requests().size();
  auto op = client.keln_endpoint_session("B", "   ");
  EXPECT_EQ(text_of(run(std::move(op))), "broker rejected request: endpoint id is required");
  EXPECT_EQ(peer.requests().size(), before);
}

TEST_F(BrokerOverHttps, UnsendableRequestsAreRefusedBeforeSending) {
  const std::size_t before = peer.requests().size();
  auto op = client.workspace_session("B\r\nX-Injected: 1");
  EXPECT_EQ(text_of(run(std::move(op))),
            "broker unreachable: error building request \u2014 the bearer token holds a line break or NUL");
  auto op2 = client.login("u", "\xff");
  EXPECT_EQ(text_of(run(std::move(op2))),
            "broker unreachable: error building request \u2014 a request text is not valid UTF-8");
  EXPECT_EQ(peer.requests().size(), before);
}

TEST_F(BrokerOverHttps, SecretsInAQuotedGrantAreRedactedAndNeverLogged) {
  tessary::log::Capture logs;
  const std::string cap = "cap-7f3a9c-PLANTED";
  peer.set_routes({{"POST /v1/sessions/s1/refresh",
                    {{200, R"({"session_id":"s1","capability":")" + cap + R"(","token":")" + cap + R"("})"}}},
                   {"POST /v1/sessions", {{500, R"({"error":"x","access_token":")" + cap + R"("})"}}}});
  auto op = client.refresh_session("B", "s1");
  const std::string decode = text_of(run(std::move(op)));
  EXPECT_EQ(decode, R"(broker error: decode refresh: missing multiplex; body: 82 bytes {"":"","":"","":""})");
  auto op2 = client.workspace_session("B");
  const std::string refused = text_of(run(std::move(op2)));
  EXPECT_EQ(refused, R"(broker rejected request: session http 500: {"error":"x","access_token":"[redacted]"})");
  for (const auto& e : logs.events()) EXPECT_EQ(e.format().find(cap), std::string::npos) << e.format();
}

// Every request whose 2xx reply holds a secret (a bearer, a capability, a challenge, a reset
// token), given each wrong shape: the error text names what went wrong and quotes none of it.
TEST_F(BrokerOverHttps, NoRequestQuotesAWrongShapedSecretReply) {
  enum class Answer { Grant, SignIn, RawBytes };  // what the reply is read as
  struct Request {
    const char* name;
    std::string route;
    Call call;
    std::string step;
    Answer answer;
  };
  const std::vector<Request> requests = {
      {"sign-in", "POST /v1/auth/login", call([](auto& c) { return c.login("u", "p"); }), "login", Answer::SignIn},
      {"two-factor code", "POST /v1/auth/login/totp", call([](auto& c) { return c.submit_totp("c", "1"); }), "totp",
       Answer::RawBytes},
      {"two-factor recovery code", "POST /v1/auth/login/recovery",
       call([](auto& c) { return c.submit_recovery_code("c", "r"); }), "recovery", Answer::RawBytes},
      {"password change", "POST /v1/auth/login/change-password",
       call([](auto& c) { return c.change_password("c", "n"); }), "change-password", Answer::SignIn},
      {"recovery setup", "POST /v1/auth/recovery-questions/setup",
       call([](auto& c) {
         std::vector<tb::RecoveryAnswer> answers{{"q1", "a1"}, {"q2", "a2"}};
         return c.recovery_setup("c", answers);
       }),
       "recovery setup", Answer::SignIn},
      {"reset step one", "POST /v1/auth/password-reset/questions", call([](auto& c) { return c.reset_questions("u"); }),
       "password-reset questions", Answer::RawBytes},
      {"reset step two", "POST /v1/auth/password-reset/verify",
       call([](auto& c) {
         std::vector<tb::ResetAnswer> answers{{"q1", "a1"}};
         return c.reset_verify("c", answers);
       }),
       "password-reset verify", Answer::RawBytes},
      {"workspace session", "POST /v1/sessions", call([](auto& c) { return c.workspace_session("B"); }), "session",
       Answer::Grant},
      {"endpoint session", "POST /keln/v1/endpoints/e1/sessions",
       call([](auto& c) { return c.keln_endpoint_session("B", "e1"); }), "keln endpoint session", Answer::Grant},
      {"capability refresh", "POST /v1/sessions/s1/refresh", call([](auto& c) { return c.refresh_session("B", "s1"); }),
       "refresh", Answer::Grant},
  };
  for (const tt::WrongShapeReply& row : tt::wrong_shape_replies()) {
    for (const Request& r : requests) {
      peer.set_routes({{r.route, {{200, r.answer == Answer::Grant ? row.grant : row.sign_in}}}});
      const std::string got = run(r.call(client));
      const std::string said = r.answer == Answer::Grant    ? row.grant_error
                               : r.answer == Answer::SignIn ? row.sign_in_error
                                                            : "error decoding response body";
      EXPECT_EQ(got, "broker error: decode " + r.step + ": " + said) << row.name << ", " << r.name;
      EXPECT_EQ(got.find(row.secret), std::string::npos) << row.name << ", " << r.name << ": " << got;
    }
  }
}

namespace {

// Peers that a verifying client must refuse: each records no request.
struct Refusal {
  const char* name;
  const char* reason;
  std::function<std::unique_ptr<tt::BrokerPeer>(const Trust&, const tt::TestPki& stranger)> start;
};

}  // namespace

TEST(BrokerTls, UntrustedWrongNameAndOldTlsAreUnreachable) {
  Trust trust;
  tt::TestPki stranger(trust.dir.path() / "stranger", "Stranger CA");
  tessary::rt::Runtime runtime;
  const std::vector<Refusal> cases = {
      {"certificate from an untrusted CA", "unable to get local issuer certificate",
       [](const Trust&, const tt::TestPki& s) {
         return std::make_unique<tt::BrokerPeer>(tt::BrokerPeerOptions{.tls = s.issue("s", {"IP:127.0.0.1"})});
       }},
      {"certificate for another host name", "no alternative certificate subject name matches",
       [](const Trust& t, const tt::TestPki&) {
         return std::make_unique<tt::BrokerPeer>(
             tt::BrokerPeerOptions{.tls = t.pki.issue("other", {"DNS:broker.other.example"})});
       }},
      {"a TLS 1.1-only server", "protocol version",
       [](const Trust& t, const tt::TestPki&) {
         return std::make_unique<tt::BrokerPeer>(
             tt::BrokerPeerOptions{.tls = t.pki.issue("old", {"IP:127.0.0.1"}), .tls_1_1_only = true});
       }},
  };
  for (const Refusal& c : cases) {
    auto peer = c.start(trust, stranger);
    auto client = tb::broker_http_client(runtime, peer->url());
    ASSERT_TRUE(client);
    auto op = client->login("u", "p");
    const std::string got = text_of(run(runtime, std::move(op)));
    EXPECT_EQ(got.rfind("broker unreachable: error sending request \u2014 ", 0), 0u) << c.name << ": " << got;
    EXPECT_NE(got.find(c.reason), std::string::npos) << c.name << ": " << got;
    EXPECT_TRUE(peer->requests().empty()) << c.name;
  }
}

TEST(BrokerTls, TrustAnchorsComeFromSslCertFileOrSslCertDir) {
  tt::TempDir dir;
  tt::TestPki pki(dir.path() / "pki");
  const auto hashed = dir.path() / "hashed";
  std::filesystem::create_directories(hashed);
  std::filesystem::copy_file(pki.ca_cert(), hashed / "ca.pem");
  ASSERT_EQ(tt::run_program({"openssl", "rehash", hashed.string()}), 0);
  tt::ScopedEnv no_proxy{"no_proxy", "*"};
  tt::BrokerPeer peer({.tls = pki.issue("broker", {"IP:127.0.0.1"})}, {{"POST /v1/auth/login", {{200, R"({"bearer":"B"})"}}}});
  tessary::rt::Runtime runtime;
  struct Case {
    const char* name;
    std::optional<std::string> file, dir;
    bool trusted;
  };
  const std::vector<Case> cases = {
      {"the file", pki.ca_cert().string(), std::nullopt, true},
      {"the folder", (dir.path() / "missing.pem").string(), hashed.string(), true},
      {"neither", std::nullopt, std::nullopt, false},
  };
  for (const Case& c : cases) {
    tt::ScopedEnv file{"SSL_CERT_FILE", c.file};
    tt::ScopedEnv folder{"SSL_CERT_DIR", c.dir};
    auto client = tb::broker_http_client(runtime, peer.url());
    ASSERT_TRUE(client);
    auto op = client->login("u", "p");
    EXPECT_EQ(text_of(run(runtime, std::move(op))) == "ok", c.trusted) << c.name;
  }
}

TEST(BrokerTransport, PlainHttpOnlyToLoopback) {
  Trust trust;
  tt::BrokerPeer plain({}, {{"POST /v1/auth/login", {{200, R"({"bearer":"B"})"}}}});
  tt::BrokerPeer plain6({.host = "::1"}, {{"POST /v1/auth/login", {{200, R"({"bearer":"B"})"}}}});
  tessary::rt::Runtime runtime;
  struct Case {
    const char* name;
    std::string server;
    std::string expected;
  };
  const std::string refused =
      "broker unreachable: refused URL \u2014 plain http:// is allowed only to a loopback host "
      "(127.0.0.0/8, ::1, localhost); use https://";
  const std::vector<Case> cases = {
      {"127.0.0.1", plain.url(), "ok"},
      {"localhost", plain.url("localhost"), "ok"},
      {"upper-case scheme", "HTTP://127.0.0.1:" + std::to_string(plain.port()), "ok"},
      {"::1", plain6.url(), "ok"},
      // A real attempt at this unroutable address would take the whole time-out.
      {"an outside address", "http://192.0.2.1:9", refused},
      {"an outside name", "http://broker.example", refused},
      {"a name that only starts like localhost", "http://localhost.example", refused},
      {"another scheme", "ftp://127.0.0.1:21", "broker unreachable: refused URL \u2014 only https:// URLs are allowed"},
      {"not a URL", "broker.example", "broker unreachable: error building request \u2014 invalid URL: "},
  };
  for (const Case& c : cases) {
    auto client = tb::broker_http_client(runtime, c.server);
    ASSERT_TRUE(client);
    const auto start = std::chrono::steady_clock::now();
    auto op = client->login("u", "p");
    const std::string got = text_of(run(runtime, std::move(op)));
    if (c.expected.ends_with(": "))
      EXPECT_EQ(got.rfind(c.expected, 0), 0u) << c.name << ": " << got;
    else
      EXPECT_EQ(got, c.expected) << c.name;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3)) << c.name;
  }
  EXPECT_EQ(plain.requests().size(), 3u);
  EXPECT_EQ(plain6.requests().size(), 1u);
}
