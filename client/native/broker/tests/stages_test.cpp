// The sign-in stage tasks against the broker test peer: each task's request bytes and the
// outcome of every reply class on the screen (or account-setup form) it was started from.

#include "connect_harness.hpp"
#include "tessary/broker_tasks/stages.hpp"

#include <vector>

namespace tessary::broker_tasks::testing {
namespace {

using session::AppScreen;

class StageTask : public BrokerTaskTest {
 public:
  // The codes, passwords, answers, challenges and tokens the tests hand the tasks or plant in
  // replies: none may reach a log line.
  void TearDown() override {
    const std::string logged = all_logs();
    // These are matched as substrings. "new pass" also catches the padded "  new pass  " and any
    // log line with the words "new password", so even a harmless message worded that way fails the
    // test.
    for (const char* secret : {"123456", "abcd1234efgh5678", "tf-ch", "pc-ch", "new pass", "next-tf", "next-rs",
                               "rs-ch", "my first pet", "Paris", "Rex", "r-ch", "tok-PLANTED", "new password!"})
      EXPECT_EQ(logged.find(secret), std::string::npos) << secret;
  }
  // Both entries are filled and both choices are on, so a check can tell a field that was cleared
  // or lost from one that was not set to begin with: a 401 has to blank both entries, and a grant
  // has to carry both choices into the connect request.
  session::TwoFactorForm two_factor_form() const {
    session::TwoFactorForm f;
    f.server = broker.url();
    f.username = "ann";
    f.challenge = "tf-ch";
    f.code = "123456";
    f.recovery_code = "abcd1234efgh5678";
    f.verifying = true;
    f.remember_device = true;
    f.all_screens = true;
    return f;
  }
  // The entry goes to the task as an argument and is not read from the form. The ticket is taken
  // anew on each call, so repeated calls act on whatever screen is up without showing the form
  // again.
  void verify(bool recovery_mode, const std::string& entry) {
    run(runtime, submit_two_factor(runtime, broker.url(), "tf-ch", entry,
                                   session::ScreenTicket{screen, current_generation()}, recovery_mode));
  }
  std::uint64_t current_generation() { return screen->current_generation(); }
  // The screen a grant should lead to. The fields not set here keep their defaults, and the server
  // and user name match those the tests put in their forms.
  session::ConnectingScreen connecting(std::string bearer, bool remember = false, bool all = false) const {
    session::ConnectRequest r;
    r.server = broker.url();
    r.username = "ann";
    r.bearer = std::move(bearer);
    r.remember_device = remember;
    r.all_screens = all;
    return {r};
  }
  // Compares the request alone, not anything else the connecting screen holds. On another kind of
  // screen get_if gives null, so the result is false and the caller can still describe what it
  // found.
  static bool same_request(const AppScreen& got, const session::ConnectingScreen& expected) {
    const auto* c = std::get_if<session::ConnectingScreen>(&got);
    return c != nullptr && c->request == expected.request;
  }
  // Needs at least one recorded request, since back() on an empty list is undefined; the tests
  // call it after a task has run.
  std::string last_body() { return broker.requests().back().body; }
};

// Each case shows a fresh form, so failed_attempts starts at 0 and one rejection gives exactly 1.
// Both routes get the same reply, and recovery_mode decides which of them is asked.
TEST_F(StageTask, TwoFactorOutcomes) {
  struct Case {
    const char* name;
    bool recovery_mode;
    BrokerReply reply;
    // A failed ASSERT inside a check leaves just that function, so the remaining cases still run.
    std::function<void(StageTask&)> check;
  };
  const std::vector<Case> cases = {
      {"grant connects with its bearer and the screen's choices", false, {200, R"({"bearer":"B2"})"},
       [](StageTask& t) {
         EXPECT_TRUE(same_request(t.current(), t.connecting("B2", true, true))) << describe_screen(t.current());
       }},
      {"a rejected code", false, {401, ""},
       [](StageTask& t) {
         auto f = t.current_as<session::TwoFactorForm>();
         ASSERT_TRUE(f);
         EXPECT_EQ(f->failed_attempts, 1);
         EXPECT_EQ(f->error, std::string(kCodeRejected));
         EXPECT_EQ(f->code, "");
         EXPECT_EQ(f->recovery_code, "");
         EXPECT_FALSE(f->verifying);
       }},
      {"a rejected recovery code", true, {401, ""},
       [](StageTask& t) { EXPECT_EQ(t.current_as<session::TwoFactorForm>()->error, std::string(kRecoveryCodeRejected)); }},
      {"503 is no failed attempt", false, {503, "busy"},
       [](StageTask& t) {
         auto f = t.current_as<session::TwoFactorForm>();
         // A busy broker has not judged the code, so the attempt is not counted and the typed code
         // stays for another try, unlike after a 401.
         EXPECT_EQ(f->failed_attempts, 0);
         EXPECT_EQ(f->error, "verify: broker rejected request: totp http 503: busy");
         EXPECT_EQ(f->code, "123456");
         EXPECT_FALSE(f->verifying);
       }},
      {"a stage is not read", false, {200, R"({"stage":"password-change-required"})"},
       [](StageTask& t) {
         // A 200 with a stage and no bearer counts as a missing bearer here, whereas the password
         // change follows a two-factor or recovery stage to its own screen.
         EXPECT_EQ(t.current_as<session::TwoFactorForm>()->error,
                   "verify: broker error: totp OK but no bearer in response");
       }},
      {"undecodable", true, {200, "nope"},
       [](StageTask& t) {
         EXPECT_EQ(t.current_as<session::TwoFactorForm>()->error,
                   "verify: broker error: decode recovery: error decoding response body");
       }},
  };
  for (const Case& c : cases) {
    broker.set_routes({{"POST /v1/auth/login/totp", {c.reply}}, {"POST /v1/auth/login/recovery", {c.reply}}});
    show(two_factor_form());
    verify(c.recovery_mode, c.recovery_mode ? "abcd1234efgh5678" : "123456");
    SCOPED_TRACE(c.name);
    c.check(*this);
  }
  // The indexes follow the order of the cases: 0 is the first code and 2 the first recovery code.
  // A case inserted before them shifts these numbers.
  const auto all = broker.requests();
  EXPECT_EQ(all[0].body, R"({"challenge":"tf-ch","code":"123456"})");
  EXPECT_EQ(all[2].path, "/v1/auth/login/recovery");
  EXPECT_EQ(all[2].body, R"({"challenge":"tf-ch","recovery_code":"abcd1234efgh5678"})");
  EXPECT_EQ(all_logs().find("123456"), std::string::npos);
}

TEST_F(StageTask, TheFifthRejectionInEitherModeEndsTheTwoFactorScreen) {
  broker.set_routes({{"POST /v1/auth/login/totp", {{401, ""}}}, {"POST /v1/auth/login/recovery", {{401, ""}}}});
  show(two_factor_form());
  // Both modes share one counter: two codes and two recovery codes make 4, with the error worded
  // for the mode used last. The form is not shown again in between, as that would start the count
  // over.
  for (bool recovery : {false, false, true, true}) verify(recovery, "x");
  auto f = current_as<session::TwoFactorForm>();
  ASSERT_TRUE(f);
  EXPECT_EQ(f->failed_attempts, 4);
  EXPECT_EQ(f->error, std::string(kRecoveryCodeRejected));
  // The fifth rejection does not write to the form but replaces it with the sign-in form, which
  // carries the reason as its error.
  verify(true, "x");
  session::SignInForm expected;
  expected.server = broker.url();
  expected.error = std::string(kTooManyTwoFactorAttempts);
  EXPECT_TRUE(same_screen(current(), expected)) << describe_screen(current());
}

TEST_F(StageTask, ATwoFactorResultAfterBackChangesNothing) {
  broker.set_routes({{"POST /v1/auth/login/totp", {{200, R"({"bearer":"late"})", {}, 1, 500}}}});
  show(two_factor_form());
  // Taken while the two-factor form is up, so the show() in the thread below makes it stale. The
  // reply is a grant, which with a live ticket would have opened the connecting screen.
  const session::ScreenTicket ticket{screen, current_generation()};
  std::thread back([&] {
    // Waiting for the request to arrive puts the change of screen between the request and its
    // result. Without the wait, the screen could change before anything was sent.
    ASSERT_TRUE(eventually([&] { return !broker.requests().empty(); }));
    show(session::SignInForm{.server = "back"});
  });
  run(runtime, submit_two_factor(runtime, broker.url(), "tf-ch", "123456", ticket, false));
  // Joined before the screen is read, so the change is surely done; destroying a thread that is
  // still joinable would also end the program.
  back.join();
  ASSERT_TRUE(current_as<session::SignInForm>());
  EXPECT_EQ(current_as<session::SignInForm>()->server, "back");
}

TEST_F(StageTask, PasswordChangeOutcomes) {
  session::ChangePasswordForm form;
  form.server = broker.url();
  form.username = "ann";
  form.challenge = "pc-ch";
  // Text left in both password fields lets the failing cases prove that the task blanks them.
  form.new_password = "left in";
  form.confirm_password = "left in";
  form.saving = true;

  // On the screens that follow, the challenge comes from the reply ("next-tf", "next-rs") and not
  // from the form's "pc-ch", while server and user name carry over.
  session::TwoFactorForm two_factor;
  two_factor.server = broker.url();
  two_factor.username = "ann";
  two_factor.challenge = "next-tf";
  session::RecoverySetupForm recovery;
  recovery.server = broker.url();
  recovery.username = "ann";
  recovery.challenge = "next-rs";
  recovery.catalogue = {{"q", "Pet?"}};

  struct Case {
    const char* name;
    BrokerReply reply;
    // Each case sets exactly one of the two; the loop looks at the error only when no screen is
    // expected.
    std::optional<AppScreen> screen;    // the next screen, or
    std::optional<std::string> error;   // the error line on the form
  };
  // A stage is followed from a 200 and from a 428 alike, but a demand for yet another password
  // change stays on the form as an error. The quote of a long body stops at 200 characters: 300 z
  // go in and 200 come out.
  const std::vector<Case> cases = {
      {"grant", {200, R"({"bearer":"B3"})"}, AppScreen(connecting("B3")), {}},
      {"two-factor stage wins over a bearer", {200, R"({"stage":"totp-required","challenge":"next-tf","bearer":"B"})"},
       AppScreen(two_factor), {}},
      {"428 recovery stage",
       {428, R"({"stage":"recovery-questions-required","challenge":"next-rs","catalogue":{"questions":[{"id":"q","prompt":"Pet?"}]}})"},
       AppScreen(recovery), {}},
      {"another change", {428, R"({"stage":"password-change-required"})"}, {},
       "change password: password change required"},
      {"401", {401, ""}, {}, "change password: invalid credentials"},
      {"500 with a long body", {500, std::string(300, 'z')}, {},
       "change password: broker rejected request: change-password http 500: " + std::string(200, 'z')},
      {"no bearer", {200, R"({"stage":"unknown"})"}, {},
       "change password: broker error: change-password OK but no bearer in response"},
  };
  for (const Case& c : cases) {
    broker.set_routes({{"POST /v1/auth/login/change-password", {c.reply}}});
    // Shown again for each case, because a success replaces the form and leaves its ticket stale.
    auto ticket = show(form);
    run(runtime, submit_password_change(runtime, broker.url(), "pc-ch", "  new pass  ", "ann",
                                        FormSlot<session::ChangePasswordForm>::screen(ticket)));
    // The spaces at both ends must reach the broker as typed; trimming them would set a password
    // other than the one entered.
    EXPECT_EQ(last_body(), R"({"challenge":"pc-ch","new_password":"  new pass  "})") << c.name;
    if (c.screen) {
      const AppScreen got = current();
      // A connecting screen is judged by its request alone, any other by same_screen.
      const bool same = std::holds_alternative<session::ConnectingScreen>(*c.screen)
                            ? same_request(got, std::get<session::ConnectingScreen>(*c.screen))
                            : same_screen(got, *c.screen);
      EXPECT_TRUE(same) << c.name << ": got " << describe_screen(got);
      continue;
    }
    auto f = current_as<session::ChangePasswordForm>();
    ASSERT_TRUE(f) << c.name;
    EXPECT_EQ(f->error, c.error) << c.name;
    EXPECT_EQ(f->new_password, "") << c.name;
    EXPECT_EQ(f->confirm_password, "") << c.name;
    EXPECT_FALSE(f->saving) << c.name;
  }
}

// The account-setup forms live in the session record: failures land there, not on a screen.
TEST_F(StageTask, AccountSetupFailuresLandInTheSessionsForms) {
  session::SessionScreen running;
  running.record.account_setup = session::AccountSetup{};
  running.record.account_setup->change_password.saving = true;
  running.record.account_setup->recovery_setup.catalogue_loading = true;
  broker.set_routes({{"POST /v1/auth/login/change-password", {{500, "no"}}},
                     {"GET /v1/auth/recovery-questions/catalogue",
                      {{200, R"({"questions":[{"id":"a","prompt":"A"},{"id":"b","prompt":"B"}]})"}}}});
  // One ticket serves both tasks. Writing to a form inside the session record is a field edit that
  // leaves the screen's generation alone, so the second task still finds its form after the first
  // has finished.
  auto ticket = show(running);
  // The pointer to member tells the slot which form inside the account setup to write to; the
  // ticket still guards the session screen around it.
  run(runtime, submit_password_change(
                   runtime, broker.url(), "c", "pw", "ann",
                   FormSlot<session::ChangePasswordForm>::account_setup(ticket, &session::AccountSetup::change_password)));
  run(runtime, load_recovery_catalogue(
                   runtime, broker.url(),
                   FormSlot<session::RecoverySetupForm>::account_setup(ticket, &session::AccountSetup::recovery_setup)));
  const auto shown = current_as<session::SessionScreen>();
  ASSERT_TRUE(shown);
  const session::AccountSetup& setup = *shown->record.account_setup;
  EXPECT_FALSE(setup.change_password.saving);
  EXPECT_EQ(setup.change_password.error, "change password: broker rejected request: change-password http 500: no");
  EXPECT_FALSE(setup.recovery_setup.catalogue_loading);
  EXPECT_EQ(setup.recovery_setup.catalogue.size(), 2u);
  // With two questions loaded, the second choice moves to index 1, so the form does not start with
  // the same question picked twice.
  EXPECT_EQ(setup.recovery_setup.question_2, 1u);
}

TEST_F(StageTask, RecoveryCatalogue) {
  struct Case {
    const char* name;
    BrokerReply reply;
    std::size_t questions;
    // The expected question_2: 1 when two questions arrive, so that the two choices differ, and 0
    // with one or none, where index 1 would lie outside the list.
    std::size_t second;
    std::optional<std::string> error;
  };
  // A load that succeeds leaves the "earlier error" in place, even with an empty list, and a
  // failed one replaces it. The column in the decode error counts in the body: in
  // {"questions":null} the word null fills columns 14 to 17, and 17 is its last letter.
  const std::vector<Case> cases = {
      {"two questions", {200, R"({"questions":[{"id":"a","prompt":"A"},{"id":"b","prompt":"B"}]})"}, 2, 1,
       "earlier error"},
      {"one question", {200, R"({"questions":[{"id":"a","prompt":"A"}]})"}, 1, 0, "earlier error"},
      {"no questions", {200, "{}"}, 0, 0, "earlier error"},
      {"401 is a refusal", {401, "who"}, 0, 0,
       "load recovery questions: broker rejected request: recovery-catalogue http 401: who"},
      {"undecodable", {200, R"({"questions":null})"}, 0, 0,
       "load recovery questions: broker error: decode recovery catalogue: invalid type: null, expected a sequence at "
       "line 1 column 17"},
  };
  for (const Case& c : cases) {
    broker.set_routes({{"GET /v1/auth/recovery-questions/catalogue", {c.reply}}});
    session::RecoverySetupForm form;
    form.server = broker.url();
    form.error = "earlier error";
    auto ticket = show(form);
    // The form's frames within one second: a load only when one is needed, and one at most.
    const std::size_t before = broker.requests().size();
    const auto now = std::chrono::steady_clock::now();
    // All five frames use the same time, so no retry delay can pass between them. Frame 0 starts a
    // load; frames 1 to 4 must not, even where it failed or brought an empty list.
    for (int frame = 0; frame < 5; ++frame) {
      bool start = false;
      // The decision and the mark are made in a single edit, so no other edit can come between
      // them. The load runs after that edit has returned, because it writes to the same form.
      ticket.edit<session::RecoverySetupForm>([&](session::RecoverySetupForm& f) {
        start = catalogue_load_needed(f, now);
        if (start) {
          f.catalogue_loading = true;
          f.catalogue_load_started = now;
        }
      });
      if (start)
        run(runtime, load_recovery_catalogue(runtime, broker.url(), FormSlot<session::RecoverySetupForm>::screen(ticket)));
    }
    EXPECT_EQ(broker.requests().size(), before + 1) << c.name;
    auto f = current_as<session::RecoverySetupForm>();
    ASSERT_TRUE(f);
    EXPECT_EQ(f->catalogue.size(), c.questions) << c.name;
    EXPECT_EQ(f->question_1, 0u) << c.name;
    EXPECT_EQ(f->question_2, c.second) << c.name;
    EXPECT_EQ(f->error, c.error) << c.name;
    EXPECT_FALSE(f->catalogue_loading) << c.name;
  }
}

TEST_F(StageTask, RecoverySetupOutcomes) {
  session::RecoverySetupForm form;
  form.server = broker.url();
  form.username = "ann";
  form.challenge = "rs-ch";
  form.catalogue = {{"q1", "A"}, {"q2", "B"}};
  // Not empty, so the failing cases can show that the answer is blanked.
  form.answer_1 = "kept?";
  form.saving = true;

  // Setup accepted without a bearer gives no session, so the user lands on the sign-in form with
  // the name filled in and a notice in place of an error.
  session::SignInForm saved;
  saved.server = broker.url();
  saved.username = "ann";
  saved.notice = std::string(kRecoverySaved);
  struct Case {
    const char* name;
    BrokerReply reply;
    std::optional<AppScreen> screen;
    std::optional<std::string> error;
  };
  // A 428 is quoted as a refusal here, though the password change reads a stage from it; a stage
  // in a 200 turns into its error text. The columns in the decode errors count in the body before
  // redaction: in {"roles":"no bearer"} the string's closing quote is column 20, although the
  // message shows "[redacted]" for it.
  const std::vector<Case> cases = {
      {"accepted without a bearer", {200, "{}"}, AppScreen(saved), {}},
      {"a bearer connects", {200, R"({"bearer":"B4"})"}, AppScreen(connecting("B4")), {}},
      {"428 is a refusal", {428, R"({"stage":"totp-required"})"}, {},
       R"(save recovery questions: broker rejected request: recovery-setup http 428: {"stage":"totp-required"})"},
      {"a stage shows as an error", {200, R"({"stage":"totp-required"})"}, {},
       "save recovery questions: two-factor required"},
      {"401", {401, ""}, {}, "save recovery questions: invalid credentials"},
      // A decode error's words are the broker's: none of them can make a failure look saved.
      {"a decode error naming no bearer", {200, R"({"roles":"no bearer"})"}, {},
       R"(save recovery questions: broker error: decode recovery setup: invalid type: string "[redacted]", )"
       R"(expected a sequence at line 1 column 20)"},
      {"a decode error naming the accepted text", {200, R"({"roles":"accepted; sign in again"})"}, {},
       R"(save recovery questions: broker error: decode recovery setup: invalid type: string "[redacted]", )"
       R"(expected a sequence at line 1 column 34)"},
  };
  for (const Case& c : cases) {
    broker.set_routes({{"POST /v1/auth/recovery-questions/setup", {c.reply}}});
    auto ticket = show(form);
    run(runtime, submit_recovery_setup(runtime, broker.url(), "rs-ch", "q1", " my first pet ", "q2", "Paris ", "ann",
                                       FormSlot<session::RecoverySetupForm>::screen(ticket)));
    // The answers keep their spaces, and each one travels with the id of its own question, in the
    // order they were passed.
    EXPECT_EQ(last_body(),
              R"({"challenge":"rs-ch","answers":[{"question_id":"q1","answer":" my first pet "},)"
              R"({"question_id":"q2","answer":"Paris "}]})")
        << c.name;
    if (c.screen) {
      const AppScreen got = current();
      const bool same = std::holds_alternative<session::ConnectingScreen>(*c.screen)
                            ? same_request(got, std::get<session::ConnectingScreen>(*c.screen))
                            : same_screen(got, *c.screen);
      EXPECT_TRUE(same) << c.name << ": got " << describe_screen(got);
      continue;
    }
    auto f = current_as<session::RecoverySetupForm>();
    ASSERT_TRUE(f) << c.name;
    EXPECT_EQ(f->error, c.error) << c.name;
    EXPECT_EQ(f->answer_1, "") << c.name;
    EXPECT_FALSE(f->saving) << c.name;
  }
  EXPECT_EQ(all_logs().find("my first pet"), std::string::npos);
}

TEST_F(StageTask, RecoverySetupResultMapping) {
  // This exact error, a 200 without a bearer, is the one that is reworded as accepted.
  auto mapped = map_recovery_setup_result(broker::BrokerError::other("recovery setup OK but no bearer in response"));
  ASSERT_FALSE(mapped);
  EXPECT_EQ(mapped.error().text(), "broker error: recovery setup accepted; sign in again to continue");
  // Three near misses that must come back unchanged: a rejection, a decode error that contains the
  // phrase, and the login's version of the sentence. Matching on "no bearer" anywhere in the text
  // would make all of them look like a saved setup.
  for (const auto& error : {broker::BrokerError::rejected("no bearer"), broker::BrokerError::other("decode recovery setup: no bearer"),
                            broker::BrokerError::other("login OK but no bearer in response")}) {
    auto kept = map_recovery_setup_result(error);
    ASSERT_FALSE(kept);
    EXPECT_EQ(kept.error(), error);
  }
}

// A server text the client refuses (plain http to a host that is not loopback) sends nothing and
// shows on the form it came from; a refused request is no failed two-factor attempt.
TEST_F(StageTask, ARefusedServerShowsOnItsForm) {
  const std::string bad = "http://broker.example";
  auto ticket = show(two_factor_form());
  // The form holds the test broker's address and the task gets the bad one, so it is the argument
  // that is refused. The code stays in the form because no broker has judged it.
  run(runtime, submit_two_factor(runtime, bad, "tf-ch", "123456", ticket, false));
  auto tf = current_as<session::TwoFactorForm>();
  ASSERT_TRUE(tf);
  EXPECT_EQ(tf->failed_attempts, 0);
  EXPECT_EQ(tf->code, "123456");
  EXPECT_FALSE(tf->verifying);
  ASSERT_TRUE(tf->error);
  // With position 0, rfind can match only at the start, which makes this a prefix test and leaves
  // the rest of the message open.
  EXPECT_EQ(tf->error->rfind("verify: broker unreachable: refused URL", 0), 0u) << *tf->error;

  ticket = show(session::ChangePasswordForm{.server = bad, .saving = true});
  run(runtime, submit_password_change(runtime, bad, "pc-ch", "new pass", "ann",
                                      FormSlot<session::ChangePasswordForm>::screen(ticket)));
  // With value_or, a missing error fails the comparison and is not read through an empty optional.
  EXPECT_EQ(current_as<session::ChangePasswordForm>()->error.value_or("").rfind("change password: broker unreachable", 0), 0u);

  ticket = show(session::RecoverySetupForm{.server = bad, .catalogue_loading = true});
  run(runtime, load_recovery_catalogue(runtime, bad, FormSlot<session::RecoverySetupForm>::screen(ticket)));
  auto rs = current_as<session::RecoverySetupForm>();
  EXPECT_EQ(rs->error.value_or("").rfind("load recovery questions: broker unreachable", 0), 0u);
  // A load refused before sending still ends: the loading flag drops and the load is marked done,
  // so the form does not wait for a reply that cannot come.
  EXPECT_FALSE(rs->catalogue_loading);
  EXPECT_TRUE(rs->catalogue_load_done);

  const std::uint64_t id = next_reset_request_id();
  ticket = show(session::PasswordResetForm{.server = bad, .request_id = id, .busy = true});
  run(runtime, start_password_reset(runtime, bad, "ann", ticket, id));
  // The reset form has no "broker init: " prefix of its own.
  EXPECT_EQ(current_as<session::PasswordResetForm>()->error.value_or("").rfind(
                "Could not start password reset: broker unreachable: refused URL", 0),
            0u);
  // Holds for all four tasks above: the address is refused before a request goes out, so even the
  // test broker has seen nothing.
  EXPECT_TRUE(broker.requests().empty());
}

class PasswordReset : public StageTask {
 public:
  // The form as it stands while a request is under way. The id must be the one given to the task,
  // or the reply is dropped and busy stays set.
  session::PasswordResetForm form(std::uint64_t id) const {
    session::PasswordResetForm f;
    f.server = broker.url();
    f.username = "ann";
    f.request_id = id;
    f.busy = true;
    return f;
  }
};

TEST_F(PasswordReset, StepOne) {
  struct Case {
    const char* name;
    BrokerReply reply;
    std::optional<std::string> error;
  };
  // The statuses 404, 405 and 501 share one message that the reset is unavailable, while a 401 is
  // quoted as a refusal. A reply without a challenge fails in decoding; one without questions
  // decodes and fails afterwards, with a message of its own.
  const std::vector<Case> cases = {
      {"questions", {200, R"({"challenge":"r-ch","questions":[{"id":"q1","prompt":"P1"},{"id":"q2","prompt":"P2"}]})"},
       std::nullopt},
      {"no questions", {200, R"({"challenge":"r-ch"})"},
       "Could not start password reset: broker error: password reset returned no security questions"},
      {"no challenge", {200, R"({"questions":[{"id":"q1","prompt":"P1"}]})"},
       "Could not start password reset: broker error: decode password-reset questions: error decoding response body"},
      {"404", {404, ""}, std::string(kResetUnavailable)},
      {"405", {405, ""}, std::string(kResetUnavailable)},
      {"501", {501, ""}, std::string(kResetUnavailable)},
      {"401", {401, "x"}, "Could not start password reset: broker rejected request: password-reset questions http 401: x"},
  };
  for (const Case& c : cases) {
    broker.set_routes({{"POST /v1/auth/password-reset/questions", {c.reply}}});
    const std::uint64_t id = next_reset_request_id();
    session::PasswordResetForm f = form(id);
    // Set beforehand so that the successful case can show it is cleared.
    f.notice = "old notice";
    auto ticket = show(f);
    run(runtime, start_password_reset(runtime, broker.url(), "ann", ticket, id));
    EXPECT_EQ(last_body(), R"({"username":"ann","client_id":"tessary-native"})") << c.name;
    auto got = current_as<session::PasswordResetForm>();
    ASSERT_TRUE(got) << c.name;
    EXPECT_FALSE(got->busy) << c.name;
    EXPECT_EQ(got->error, c.error) << c.name;
    if (!c.error) {
      EXPECT_EQ(got->challenge, "r-ch");
      EXPECT_EQ(got->questions.size(), 2u);
      // One blank answer for each question, so an answer can be found by its question's index.
      EXPECT_EQ(got->answers, (std::vector<std::string>{"", ""}));
      EXPECT_EQ(got->notice, std::nullopt);
    }
  }
}

TEST_F(PasswordReset, AStaleRequestsReplyIsDropped) {
  broker.set_routes({{"POST /v1/auth/password-reset/questions",
                      {{200, R"({"challenge":"old","questions":[{"id":"q","prompt":"p"}]})", {}, 1, 400}}}});
  const std::uint64_t older = next_reset_request_id();
  const std::uint64_t newer = next_reset_request_id();
  // Ids rise by one with each call, so a newer request is told from an older one by its id; here
  // nothing else draws an id between the two calls.
  EXPECT_EQ(newer, older + 1);
  auto ticket = show(form(older));
  std::thread user([&] {
    ASSERT_TRUE(eventually([&] { return !broker.requests().empty(); }));
    // A newer request on the same screen: a field edit, the screen stays the same.
    ticket.edit<session::PasswordResetForm>([&](session::PasswordResetForm& f) { f.request_id = newer; });
  });
  // The edit in the thread keeps the screen, so the ticket is still valid and the ids alone can
  // reject the reply: the task carries the older one, the form by then the newer.
  run(runtime, start_password_reset(runtime, broker.url(), "ann", ticket, older));
  user.join();
  auto got = current_as<session::PasswordResetForm>();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->challenge, std::nullopt);
  // The busy flag now belongs to the newer request, which has had no reply, so the late one must
  // not clear it.
  EXPECT_TRUE(got->busy);
}

TEST_F(PasswordReset, StepTwo) {
  struct Case {
    const char* name;
    BrokerReply reply;
    std::optional<std::string> error;
    std::optional<std::string> token;
    // True when the reset turns out to be unavailable: the challenge, questions and answers are
    // dropped together, since none of them is of use without the others.
    bool back_to_step_one;
  };
  const std::vector<Case> cases = {
      {"token", {200, R"({"reset_token":"tok-PLANTED"})"}, std::nullopt, "tok-PLANTED", false},
      {"401", {401, ""}, std::string(kAnswersRejected), std::nullopt, false},
      {"404", {404, ""}, std::string(kResetUnavailable), std::nullopt, true},
      {"500", {500, "oops"}, "Could not verify answers: broker rejected request: password-reset verify http 500: oops",
       std::nullopt, false},
  };
  for (const Case& c : cases) {
    broker.set_routes({{"POST /v1/auth/password-reset/verify", {c.reply}}});
    const std::uint64_t id = next_reset_request_id();
    session::PasswordResetForm f = form(id);
    f.challenge = "r-ch";
    f.questions = {{"q1", "P1"}, {"q2", "P2"}};
    f.answers = {"Rex", "Paris"};
    auto ticket = show(f);
    run(runtime, verify_reset_answers(runtime, broker.url(), "r-ch", {{"q1", "Rex"}, {"q2", "Paris"}}, ticket, id));
    // Each answer is paired with its question's id, and the order of the questions is kept.
    EXPECT_EQ(last_body(), R"({"challenge":"r-ch","answers":[{"id":"q1","answer":"Rex"},{"id":"q2","answer":"Paris"}]})")
        << c.name;
    auto got = current_as<session::PasswordResetForm>();
    ASSERT_TRUE(got) << c.name;
    EXPECT_EQ(got->error, c.error) << c.name;
    EXPECT_EQ(got->reset_token, c.token) << c.name;
    // An error that starts with "Could not", like the 500's, leaves the typed answers for another
    // try. With a token, or with an error worded otherwise, two blanks are expected, so the list
    // keeps its length while the text is gone.
    if (c.back_to_step_one) {
      EXPECT_EQ(got->challenge, std::nullopt) << c.name;
      EXPECT_TRUE(got->questions.empty() && got->answers.empty()) << c.name;
    } else if (c.error && c.error->starts_with("Could not")) {
      EXPECT_EQ(got->answers, (std::vector<std::string>{"Rex", "Paris"})) << c.name;
    } else {
      EXPECT_EQ(got->answers, (std::vector<std::string>{"", ""})) << c.name;
    }
    if (c.token) {
      EXPECT_EQ(got->notice, std::string(kAnswersVerified));
    }
  }
  EXPECT_EQ(all_logs().find("tok-PLANTED"), std::string::npos);
}

TEST_F(PasswordReset, StepThree) {
  session::SignInForm done;
  done.server = broker.url();
  done.username = "ann";
  done.notice = std::string(kPasswordReset);
  struct Case {
    const char* name;
    BrokerReply reply;
    std::optional<AppScreen> screen;
    std::optional<std::string> error;
    // Has no effect in the 204 case, where the loop moves on once the screen has matched.
    bool token_kept;
  };
  // A 501 drops the token along with the reset, while a 401 keeps it so the form can be sent
  // again. A 204 has no body to decode and leads straight to the sign-in form with its notice.
  const std::vector<Case> cases = {
      {"204", {204, ""}, AppScreen(done), {}, false},
      {"501", {501, ""}, {}, std::string(kResetUnavailable), false},
      {"401", {401, ""}, {}, "Could not reset password: invalid credentials", true},
  };
  for (const Case& c : cases) {
    broker.set_routes({{"POST /v1/auth/password-reset/complete", {c.reply}}});
    const std::uint64_t id = next_reset_request_id();
    session::PasswordResetForm f = form(id);
    f.reset_token = "rt";
    // Filled in so that both failures can show it is blanked, whether or not the token is kept.
    f.confirm_password = "typed twice";
    auto ticket = show(f);
    run(runtime, complete_password_reset(runtime, broker.url(), "rt", " new password! ", ticket, id));
    // As with the password change, the spaces around the new password are sent as typed.
    EXPECT_EQ(last_body(), R"({"reset_token":"rt","new_password":" new password! "})") << c.name;
    if (c.screen) {
      EXPECT_TRUE(same_screen(current(), *c.screen)) << c.name << ": got " << describe_screen(current());
      continue;
    }
    auto got = current_as<session::PasswordResetForm>();
    ASSERT_TRUE(got) << c.name;
    EXPECT_EQ(got->error, c.error) << c.name;
    EXPECT_EQ(got->reset_token.has_value(), c.token_kept) << c.name;
    EXPECT_EQ(got->confirm_password, "") << c.name;
  }
}

}  // namespace
}  // namespace tessary::broker_tasks::testing
