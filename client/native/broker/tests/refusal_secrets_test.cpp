// A refusal that repeats what the client just sent (a password, a code, an answer, a bearer), in
// whatever shape the broker writes it: the secret is on no screen, in no log line and in no
// report, for every request that sends one; a broker's reason under a password-named key shows.

#include "connect_harness.hpp"
#include "tessary/broker_tasks/cap_refresh.hpp"
#include "tessary/broker_tasks/stages.hpp"

#include <cctype>
#include <cstdio>
#include <functional>
#include <vector>

namespace tessary::broker_tasks::testing {
namespace {

using namespace std::chrono_literals;

// One "METHOD path" string serves both as a key in the route table and as the text compared with
// each recorded request, so it has to keep this form.
const char* const kDiagnostics = "POST /v1/client/diagnostics";

// Each secret holds a run of letters and digits that survives every encoding below, and
// characters that each encoding writes its own way.
const std::string kPassword = "Pw d/\xc3\xa9\"&+7KQ3PLANTEDpw";
const std::string kNewPassword = "Nw d/\xc3\xa9\"&+7NEWPLANTED";
const std::string kAnswer = "first pet & \"Rex\"/\xc3\xa9 ANSWERPLANTED";
// Digits only: every encoder below returns it unchanged, so the whole code can be searched for.
const std::string kCode = "493817";
const std::string kBearer = "kb/PLANTED+Bearer=9";

// Form encoding: letters, digits and "-._~" stay, a space becomes "+", and each other byte becomes
// "%" with two uppercase hex digits. The start of kPassword, Pw d/é", comes out as
// Pw+d%2F%C3%A9%22; é gives two groups because bytes are encoded one at a time.
std::string percent_encoded(std::string_view s) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : s) {
    // Both bytes of é are negative where char is signed, and std::isalnum is undefined for such
    // values; the shift below also needs the unsigned byte as an index.
    const auto c = static_cast<unsigned char>(ch);
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += ch;
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// As web frameworks write it: non-ASCII as \uXXXX, and "/" as "\/".
std::string json_escaped(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == '"' || c == '\\' || c == '/') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == 0xC3 && i + 1 < s.size()) {  // the tests' only non-ASCII letter: é
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", ((c & 0x1F) << 6) | (static_cast<unsigned char>(s[++i]) & 0x3F));
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Reads s and writes a separate string, so the ampersand of an entity already written is not
// escaped again. The letter é becomes its decimal code point, 0xE9 = 233.
std::string html_escaped(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == '&') {
      out += "&amp;";
    } else if (c == '"') {
      out += "&quot;";
    } else if (c == '<') {
      out += "&lt;";
    } else if (c == 0xC3 && i + 1 < s.size()) {  // é, as a decimal reference
      out += "&#" + std::to_string(((c & 0x1F) << 6) | (static_cast<unsigned char>(s[++i]) & 0x3F)) + ";";
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// A refusal body that repeats `secret`, and the quote of it the screen must still show.
struct Shape {
  const char* name;
  int status;
  std::function<std::string(const std::string&)> body;
  // The encoded secret is replaced whole and the text on both sides stays, so redaction that takes
  // too much fails just as redaction that takes too little does.
  std::string shown;
};

// Built once, on the first call. The bodies are functions because each request plants its own
// secret in them.
const std::vector<Shape>& shapes() {
  static const std::vector<Shape> all = {
      {"plain text", 403, [](const std::string& s) { return "Access denied for ann with secret " + s + " here"; },
       "Access denied for ann with secret [redacted] here"},
      {"form-encoded", 400,
       [](const std::string& s) { return "bad form: username=ann&password=" + percent_encoded(s) + "&client_id=x"; },
       "bad form: username=ann&password=[redacted]&client_id=x"},
      {"JSON under an unexpected key", 422,
       [](const std::string& s) {
         // The secret sits under "input", while "password" is just a value inside "loc", so
         // redacting by key name alone would miss it.
         return R"({"detail":[{"loc":["body","password"],"msg":"too short","input":")" + json_escaped(s) + R"("}]})";
       },
       R"({"detail":[{"loc":["body","password"],"msg":"too short","input":"[redacted]"}]})"},
      {"quoted Authorization header", 400,
       [](const std::string& s) { return "invalid header Authorization: Bearer " + s; },
       "invalid header Authorization: Bearer [redacted]"},
      {"HTML", 403,
       [](const std::string& s) { return "<html><body><p>Refused &quot;" + html_escaped(s) + "&quot;</p></body></html>"; },
       "<html><body><p>Refused &quot;[redacted]&quot;</p></body></html>"},
  };
  return all;
}

// A broker's reason under a password-named key, with no secret in it.
const std::string kReason = R"({"new_password":["This password is too common.","It must contain a digit."]})";

class RefusalSecrets : public BrokerTaskTest {
 public:
  // A failed assert in refresh() returns early and leaves the spawned task running on this
  // fixture's clock and services, so it is cancelled and joined before they are destroyed.
  void TearDown() override {
    if (task.valid() && !task.end()) {
      task.cancel();
      task.join_blocking();
    }
  }
  // What the screen shows of an error: the ended screen's text or the form's error line.
  std::string screen_text() {
    const session::AppScreen s = current();
    if (const auto* e = std::get_if<session::EndedScreen>(&s)) return e->message;
    if (const auto* f = std::get_if<session::SignInForm>(&s)) return f->error.value_or("");
    if (const auto* f = std::get_if<session::TwoFactorForm>(&s)) return f->error.value_or("");
    if (const auto* f = std::get_if<session::ChangePasswordForm>(&s)) return f->error.value_or("");
    if (const auto* f = std::get_if<session::RecoverySetupForm>(&s)) return f->error.value_or("");
    if (const auto* f = std::get_if<session::PasswordResetForm>(&s)) return f->error.value_or("");
    // Any other screen is described in parentheses, so the failed search for the refusal names the
    // screen it met.
    return "(" + describe_screen(s) + ")";
  }
  void sign_in() { connect(request(kPassword)); }
  void two_factor() {
    session::TwoFactorForm f;
    f.server = broker.url();
    f.username = "ann";
    f.challenge = "tf-ch";
    f.verifying = true;
    show(f);
    // The ticket is made after show(f) and so carries the generation of the form just shown; with
    // a ticket from an earlier screen the result would be dropped and no error line would appear.
    run(runtime, submit_two_factor(runtime, broker.url(), "tf-ch", kCode,
                                   session::ScreenTicket{screen, screen->current_generation()}, false));
  }
  void change_password() {
    session::ChangePasswordForm f;
    f.server = broker.url();
    f.username = "ann";
    f.challenge = "pc-ch";
    f.saving = true;
    auto ticket = show(f);
    run(runtime, submit_password_change(runtime, broker.url(), "pc-ch", kNewPassword, "ann",
                                        FormSlot<session::ChangePasswordForm>::screen(ticket)));
  }
  void recovery_setup() {
    session::RecoverySetupForm f;
    f.server = broker.url();
    f.username = "ann";
    f.challenge = "rs-ch";
    f.catalogue = {{"q1", "A"}, {"q2", "B"}};
    f.saving = true;
    auto ticket = show(f);
    run(runtime, submit_recovery_setup(runtime, broker.url(), "rs-ch", "q1", kAnswer, "q2", "Paris", "ann",
                                       FormSlot<session::RecoverySetupForm>::screen(ticket)));
  }
  // The id stored here must equal the one the caller hands to the task, because a reply for
  // another id is dropped and would leave the error line empty.
  session::ScreenTicket reset_form(std::uint64_t id) {
    session::PasswordResetForm f;
    f.server = broker.url();
    f.username = "ann";
    f.request_id = id;
    f.busy = true;
    f.challenge = "r-ch";
    f.questions = {{"q1", "P1"}};
    f.answers = {kAnswer};
    return show(f);
  }
  void reset_verify() {
    const std::uint64_t id = next_reset_request_id();
    auto ticket = reset_form(id);
    run(runtime, verify_reset_answers(runtime, broker.url(), "r-ch", {{"q1", kAnswer}}, ticket, id));
  }
  void reset_complete() {
    const std::uint64_t id = next_reset_request_id();
    auto ticket = reset_form(id);
    run(runtime, complete_password_reset(runtime, broker.url(), "rt", kNewPassword, ticket, id));
  }
  void workspace_session() {
    session::ConnectRequest r = request("");
    r.bearer = kBearer;
    connect(r);
  }
  // The endpoint id is the one difference from workspace_session(), and it moves the expected
  // route from /v1/sessions to /keln/v1/endpoints/e1/sessions.
  void endpoint_session() {
    session::ConnectRequest r = request("");
    r.bearer = kBearer;
    r.endpoint_id = "e1";
    connect(r);
  }
  // The refresh has no screen of its own: what it shows is its log line's error.
  void refresh() {
    session::SessionGrant grant;
    grant.session_id = "s1";
    grant.capability = "cap-old";
    grant.multiplex = "127.0.0.1:1";
    // Long past on the fake wall clock, which starts at 1,700,000,000 seconds.
    grant.expires_at = 0;
    services = std::make_shared<session::SessionServices>(broker.url(), kBearer, grant);
    session::SessionScreen running;
    running.record.services = services;
    show(std::move(running));
    const std::size_t before = broker.requests().size();
    task = runtime.spawn(run_cap_refresh(runtime, services, screen, clock));
    // Moves the fake clock one second at a time, 200 at most, until a refresh request arrives.
    // Each step first waits until the task sleeps or has ended, so time does not jump while the
    // task is still working out its next deadline.
    for (int s = 0; s < 200 && broker.requests().size() == before; ++s) {
      ASSERT_TRUE(eventually([&] { return clock.has_future_sleeper() || task.end().has_value(); }));
      clock.advance(1s);
    }
    ASSERT_TRUE(eventually([&] { return logs.contains("cap-refresh: transient failure"); }));
    // Set before the last advance, so that a sleeper woken by that extra second already finds the
    // flag up.
    services->session_stopped = true;
    if (eventually([&] { return clock.has_future_sleeper() || task.end().has_value(); }) && !task.end())
      clock.advance(1s);
    task.join_blocking();
  }
  // The logs are cleared for each row, so the first match belongs to the current one. A missing
  // line or field gives an empty string, which then fails the search for the quote.
  std::string refresh_error() {
    auto lines = logs.with_message("cap-refresh: transient failure");
    const std::string* error = lines.empty() ? nullptr : lines[0].field("error");
    return error ? *error : std::string();
  }

  // Declared before task and therefore destroyed after it. The refresh rows share it, so time runs
  // on from one row to the next.
  rt::FakeClock clock{rt::Clock::time_point{} + std::chrono::hours(1),
                      std::chrono::system_clock::time_point{} + std::chrono::seconds(1'700'000'000)};
  std::shared_ptr<session::SessionServices> services;
  rt::TaskHandle task;
};

// Nine requests times six replies (five shapes and the harmless reason) give 54 rows on one
// fixture, which is why routes, logs and the request mark are set anew for each row.
TEST_F(RefusalSecrets, NoRefusalShowsLogsOrReportsWhatTheClientSent) {
  struct Request {
    const char* name;
    std::string route;
    std::string secret;  // what the request sends
    std::string run_of_letters;  // the part of it every encoding leaves as is
    std::function<void(RefusalSecrets&)> run;
    bool reported = false;  // the failure is reported to the broker
  };
  const std::vector<Request> requests = {
      {"sign-in", "POST /v1/auth/login", kPassword, "7KQ3PLANTEDpw", [](RefusalSecrets& t) { t.sign_in(); }},
      {"two-factor", "POST /v1/auth/login/totp", kCode, kCode, [](RefusalSecrets& t) { t.two_factor(); }},
      {"change password", "POST /v1/auth/login/change-password", kNewPassword, "7NEWPLANTED",
       [](RefusalSecrets& t) { t.change_password(); }},
      {"recovery setup", "POST /v1/auth/recovery-questions/setup", kAnswer, "ANSWERPLANTED",
       [](RefusalSecrets& t) { t.recovery_setup(); }},
      {"reset answers", "POST /v1/auth/password-reset/verify", kAnswer, "ANSWERPLANTED",
       [](RefusalSecrets& t) { t.reset_verify(); }},
      {"reset new password", "POST /v1/auth/password-reset/complete", kNewPassword, "7NEWPLANTED",
       [](RefusalSecrets& t) { t.reset_complete(); }},
      {"workspace session", "POST /v1/sessions", kBearer, "PLANTED", [](RefusalSecrets& t) { t.workspace_session(); },
       true},
      {"endpoint session", "POST /keln/v1/endpoints/e1/sessions", kBearer, "PLANTED",
       [](RefusalSecrets& t) { t.endpoint_session(); }, true},
      {"capability refresh", "POST /v1/sessions/s1/refresh", kBearer, "PLANTED", [](RefusalSecrets& t) { t.refresh(); }},
  };
  for (const Request& r : requests) {
    struct Row {
      std::string name;
      BrokerReply reply;
      std::string shown;
      // False for the reply that holds no secret: nothing in it needs redacting, so its report
      // need not contain "[redacted]".
      bool echoed = true;
    };
    std::vector<Row> rows;
    for (const Shape& s : shapes()) rows.push_back({s.name, {s.status, s.body(r.secret)}, s.shown});
    rows.push_back({"a reason under a password-named key", {400, kReason}, kReason, false});
    for (const Row& row : rows) {
      const std::string where = std::string(r.name) + ", " + row.name;
      tt::BrokerRoutes routes;
      routes[r.route] = {row.reply};
      routes[kDiagnostics] = {{202, ""}};
      broker.set_routes(routes);
      // Without this, refresh() would find the previous row's failure line and stop waiting before
      // its own was written.
      logs.clear();
      // The broker's request list keeps growing over the rows. This row's part starts at this
      // index, and its first entry must be the request under test, with any report after it.
      const std::size_t before = broker.requests().size();
      r.run(*this);
      const auto all = broker.requests();
      ASSERT_GT(all.size(), before) << where << ": no request";
      EXPECT_EQ(all[before].method + " " + all[before].path, r.route) << where;

      // The name is a const char*; going through std::string compares the text and not the
      // pointers.
      const std::string shown = r.name == std::string("capability refresh") ? refresh_error() : screen_text();
      EXPECT_NE(shown.find(row.shown), std::string::npos) << where << ": the refusal is not quoted: " << shown;
      EXPECT_EQ(shown.find(r.run_of_letters), std::string::npos) << where << ": on the screen: " << shown;
      EXPECT_EQ(all_logs().find(r.run_of_letters), std::string::npos) << where << ": in the log:\n" << all_logs();
      std::size_t reports = 0;
      for (std::size_t i = before; i < all.size(); ++i) {
        if (all[i].method + " " + all[i].path != kDiagnostics) continue;
        ++reports;
        EXPECT_EQ(all[i].body.find(r.run_of_letters), std::string::npos) << where << ": in the report: " << all[i].body;
        if (row.echoed) {
          EXPECT_NE(all[i].body.find("[redacted]"), std::string::npos) << where << ": the report quotes nothing";
        }
      }
      // Checked in both directions: exactly one report for the two session requests, and none for
      // the other seven.
      EXPECT_EQ(reports, r.reported ? 1u : 0u) << where;
    }
  }
}

}  // namespace
}  // namespace tessary::broker_tasks::testing
