/*
 * Tests the rules of the sign-in stages as plain function calls: a step function takes a form and
 * one frame's events, changes the form and returns Effects. Tasks in out.tasks are mere values
 * that nobody runs here, so a test plays the broker's answer by setting the form's fields itself.
 * While verifying, saving or catalogue_loading is set, a further step starts no second task.
 * Leaving a stage shows as a SignInForm in out.next.
 */
#include "tessary/signin/stages.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace tessary::signin {
namespace {

using session::AccountSetup;
using session::ChangePasswordForm;
using session::RecoverySetupForm;
using session::SignInForm;
using session::TwoFactorForm;

// The default server differs from those in the forms, so a test can tell which of the two was
// used. No clock is set; the retry test brings its own context.
const StepContext kContext{.default_broker_url = "https://default.example"};

TEST(TwoFactorStep, EntryFilterKeepsOnlyWhatTheModeAllows) {
  struct Case {
    std::string typed;
    bool recovery;
    std::string kept;
  };
  // Code mode keeps ASCII digits and stops at six; recovery mode keeps ASCII letters and digits,
  // leaves their case alone and stops at 16. The cap counts what is kept: "123-456" is seven
  // characters long but loses no digit.
  const Case cases[] = {
      {"123 456", false, "123456"},
      {"123-456", false, "123456"},
      {"1234567", false, "123456"},
      {"12ab3x", false, "123"},
      {"\u0661\u0662", false, ""},  // Arabic-Indic digits are not ASCII digits
      {"ABCD-efgh-1234-5678", true, "ABCDefgh12345678"},
      {"ABCD-EFGH-IJKL-MNOP-QRST", true, "ABCDEFGHIJKLMNOP"},
      {"ab cd", true, "abcd"},
      {"\u00e9t\u00e91", true, "t1"},  // only ASCII letters
  };
  for (const auto& c : cases) {
    // Each row runs twice, once through filter_code itself and once through the step, to show that
    // entry_edited applies the filter to the entry of the current mode.
    EXPECT_EQ(filter_code(c.typed, c.recovery), c.kept) << c.typed;
    TwoFactorForm form{.use_recovery_code = c.recovery};
    (c.recovery ? form.recovery_code : form.code) = c.typed;
    two_factor_step(form, {.entry_edited = true}, kContext);
    EXPECT_EQ(c.recovery ? form.recovery_code : form.code, c.kept) << c.typed;
  }
  // Text that did not change this frame is left alone.
  TwoFactorForm untouched{.code = "12 34"};
  two_factor_step(untouched, {}, kContext);
  EXPECT_EQ(untouched.code, "12 34");
}

TEST(TwoFactorStep, VerifyChecksTheEntryOfTheModeThenStartsOneTask) {
  // Five digits, one short, so Verify must stop at the form and leave verifying false.
  TwoFactorForm form{.server = "https://b.example", .username = "bob", .challenge = "ch", .code = "12345"};
  Effects out = two_factor_step(form, {.verify = true}, kContext);
  EXPECT_EQ(form.error, std::string(kEnterSixDigits));
  EXPECT_TRUE(out.tasks.empty());
  EXPECT_FALSE(form.verifying);

  // Switches the mode by hand, so the code entry keeps its five digits. The message must now be
  // about the empty recovery code, not about the digits.
  form.use_recovery_code = true;
  form.recovery_code = "";
  out = two_factor_step(form, {.verify = true}, kContext);
  EXPECT_EQ(form.error, std::string(kEnterRecoveryCode));
  EXPECT_TRUE(out.tasks.empty());

  // Eight characters are sent although the filter allows 16; the form refuses an empty recovery
  // code, and the shorter one goes through.
  form.recovery_code = "ABCD1234";
  out = two_factor_step(form, {.verify = true}, kContext);
  ASSERT_EQ(out.tasks.size(), 1u);
  EXPECT_EQ(std::get<SubmitTwoFactor>(out.tasks[0]), (SubmitTwoFactor{"https://b.example", "ch", "ABCD1234", true}));
  EXPECT_TRUE(form.verifying);
  EXPECT_FALSE(form.error);
  EXPECT_EQ(form.recovery_code, "ABCD1234");  // kept while the request runs
  // The code is still in the entry and would pass the check again, so it is the verifying flag
  // that holds back a second request.
  EXPECT_TRUE(two_factor_step(form, {.verify = true}, kContext).tasks.empty());
}

TEST(TwoFactorStep, ModeSwitchEmptiesBothEntriesAndTheErrorOnly) {
  TwoFactorForm form{.code = "123456", .recovery_code = "ABC", .error = std::string("Code didn't match"),
                     .verifying = true, .failed_attempts = 3};
  two_factor_step(form, {.toggle_mode = true}, kContext);
  EXPECT_TRUE(form.use_recovery_code);
  EXPECT_EQ(form.code + form.recovery_code, "");
  EXPECT_FALSE(form.error);
  // The request is still running, so the flag must survive the switch; clearing it would let a
  // second Verify start beside the first.
  EXPECT_TRUE(form.verifying);
  EXPECT_EQ(form.failed_attempts, 3);
  // The form has no user name yet, so the sentence ends in "for ." with nothing between.
  EXPECT_EQ(two_factor_prompt(form), "Enter one of the 16-character recovery codes for .");
  two_factor_step(form, {.toggle_mode = true}, kContext);
  form.username = "bob";
  EXPECT_EQ(two_factor_prompt(form), "Open your authenticator app and enter the 6-digit code for bob.");
}

TEST(TwoFactorStep, CancelGoesToAFreshFormOnTheDefaultBroker) {
  // Cancel works during a running request as well, and neither the other server nor bob is carried
  // over.
  TwoFactorForm form{.server = "https://other.example", .username = "bob", .verifying = true};
  Effects out = two_factor_step(form, {.cancel = true}, kContext);
  ASSERT_TRUE(out.next);
  EXPECT_EQ(std::get<SignInForm>(*out.next), SignInForm{.server = "https://default.example"});
}

TEST(ChangePasswordStep, ChecksLengthInCharactersThenTheConfirmation) {
  struct Case {
    const char* name;
    std::string password, confirm;
    std::optional<std::string_view> error;
  };
  // The length is checked before the confirmation and counts characters, not bytes: eight two-byte
  // letters pass, while the row with fewer letters fails although it has more than eight bytes.
  // Nothing is trimmed, so "password " and "password" differ.
  const Case cases[] = {
      {"seven characters", "1234567", "1234567", kNewPasswordTooShort},
      {"eight, confirmation one off", "12345678", "12345679", kPasswordsDoNotMatch},
      {"empty confirmation", "12345678", "", kPasswordsDoNotMatch},
      {"trailing space counts", "password ", "password", kPasswordsDoNotMatch},
      {"eight two-byte letters", "éééééééé", "éééééééé", std::nullopt},
      {"seven letters of 16 bytes", "ééééééé", "ééééééé", kNewPasswordTooShort},
      {"spaces kept", " pass word ", " pass word ", std::nullopt},
  };
  for (const auto& c : cases) {
    ChangePasswordForm form{.server = "https://b.example", .username = "bob", .challenge = "ch",
                            .new_password = c.password, .confirm_password = c.confirm};
    Effects out = change_password_step(form, {.save = true});
    if (c.error) {
      EXPECT_EQ(form.error, std::string(*c.error)) << c.name;
      EXPECT_TRUE(out.tasks.empty()) << c.name;
      EXPECT_FALSE(form.saving) << c.name;
    } else {
      ASSERT_EQ(out.tasks.size(), 1u) << c.name;
      EXPECT_EQ(std::get<SubmitPasswordChange>(out.tasks[0]),
                (SubmitPasswordChange{"https://b.example", "ch", c.password, "bob"}))
          << c.name;
      // The password has moved into the task and the form keeps no copy.
      EXPECT_EQ(form.new_password + form.confirm_password, "") << c.name;
      EXPECT_TRUE(form.saving) << c.name;
      EXPECT_FALSE(form.error) << c.name;
      // Both entries are empty by now; a repeated Save must do nothing while saving is set.
      EXPECT_TRUE(change_password_step(form, {.save = true}).tasks.empty()) << c.name;
    }
  }
}

TEST(ChangePasswordStep, BackToLoginKeepsServerAndUserName) {
  // Leaves in the middle of a save with text in the entry. The form expected below has no
  // password, so what was typed is not passed on.
  ChangePasswordForm form{.server = "https://b.example", .username = "bob", .new_password = "typed", .saving = true};
  Effects out = change_password_step(form, {.back_to_login = true});
  ASSERT_TRUE(out.next);
  EXPECT_EQ(std::get<SignInForm>(*out.next), (SignInForm{.server = "https://b.example", .username = "bob"}));
}

// A loaded form ready to save except for its answers: question_1 stays on the first entry and
// question_2 takes the second. As the catalogue is not empty, a step on it starts no load.
RecoverySetupForm two_questions() {
  RecoverySetupForm form{.server = "https://b.example", .username = "bob", .challenge = "ch"};
  form.catalogue = {{"pet", "First pet?"}, {"street", "First street?"}};
  form.question_2 = 1;
  return form;
}

TEST(RecoverySetupStep, AFailedOrEmptyLoadIsRetriedAtMostOnceASecond) {
  using namespace std::chrono_literals;
  // A hand-moved clock. The context's lambda captures now by reference, so adding to it moves the
  // time the step sees, with no real waiting.
  auto now = std::chrono::steady_clock::time_point{} + 100s;
  const StepContext context{.clock = [&] { return now; }};
  struct Case {
    const char* name;
    std::optional<std::string> error;  // the load's write-back
  };
  // An empty catalogue without an error counts as a failed load: both cases go through the same
  // waits. The clock runs on from one case to the next, while the form starts afresh.
  for (const Case& c : {Case{"failed", "load recovery questions: broker unreachable: refused"}, Case{"empty", {}}}) {
    RecoverySetupForm form{.server = "https://b.example"};
    // A new form already shows as loading before its first step, so the user does not see an
    // unavailable screen flash by.
    EXPECT_EQ(recovery_view(form), RecoveryView::loading);
    Effects out = recovery_setup_step(form, {}, context);
    ASSERT_EQ(out.tasks.size(), 1u) << c.name;
    EXPECT_EQ(std::get<LoadRecoveryCatalogue>(out.tasks[0]), LoadRecoveryCatalogue{"https://b.example"});
    EXPECT_TRUE(recovery_setup_step(form, {}, context).tasks.empty()) << c.name << ": one in flight";

    // The load ends at once without questions (the broker task's write-back).
    form.catalogue_loading = false;
    form.catalogue_load_done = true;
    form.error = c.error;
    // The wait runs from the start of the last load, not from its end. At 999 ms nothing happens;
    // the extra millisecond below makes it exactly 1000, and the next load starts.
    now += 999ms;
    EXPECT_TRUE(recovery_setup_step(form, {}, context).tasks.empty()) << c.name << ": too soon";
    EXPECT_EQ(recovery_view(form), RecoveryView::unavailable);
    // Save without questions starts nothing, not even an early reload.
    EXPECT_TRUE(recovery_setup_step(form, {.save = true}, context).tasks.empty()) << c.name;
    now += 1ms;
    EXPECT_EQ(recovery_setup_step(form, {}, context).tasks.size(), 1u) << c.name << ": a second after the last start";
    EXPECT_EQ(recovery_view(form), RecoveryView::loading);

    // This one brings questions: no more loads, however long the form stays.
    form.catalogue_loading = false;
    form.catalogue = {{"q1", "First pet?"}, {"q2", "Home town?"}};
    // Far beyond the one-second wait, so it is the filled catalogue that stops the loads.
    now += 1h;
    EXPECT_TRUE(recovery_setup_step(form, {}, context).tasks.empty()) << c.name;
    EXPECT_TRUE(recovery_setup_step(form, {.back_to_login = true}, context).next);
  }
}

TEST(RecoverySetupStep, OneQuestionCannotGiveTwoDifferentOnes) {
  // Both answers are long enough, which leaves the single question as the reason for the refusal.
  RecoverySetupForm form{.answer_1 = "Rex", .answer_2 = "Elm"};
  form.catalogue = {{"pet", "First pet?"}};
  Effects out = recovery_setup_step(form, {.save = true});
  EXPECT_EQ(form.error, std::string(kChooseTwoQuestions));
  EXPECT_TRUE(out.tasks.empty());
  // One question is too few to save but enough for the form to be drawn, so the error has a place
  // to show.
  EXPECT_EQ(recovery_view(form), RecoveryView::ready);
}

TEST(RecoverySetupStep, AnswersAreCheckedTrimmedAndSentAsTyped) {
  struct Case {
    std::string first, second;
    bool accepted;
  };
  // Two characters are needed after trimming: " a " leaves one and fails, " ab " leaves two and
  // passes. Characters count rather than bytes, so a single "é" is too short. An answer made of
  // Unicode spaces trims to nothing.
  const Case cases[] = {
      {" a ", "Elm", false},
      {" ab ", "Elm", true},
      {"éé", "Elm", true},
      {"é", "Elm", false},
      {"Rex", "\u00a0\u3000", false},
  };
  for (const auto& c : cases) {
    RecoverySetupForm form = two_questions();
    form.answer_1 = c.first;
    form.answer_2 = c.second;
    Effects out = recovery_setup_step(form, {.save = true});
    if (!c.accepted) {
      EXPECT_EQ(form.error, std::string(kAnswersTooShort)) << c.first;
      EXPECT_TRUE(out.tasks.empty()) << c.first;
      continue;
    }
    ASSERT_EQ(out.tasks.size(), 1u) << c.first;
    // The trim serves the check alone: c.first is expected with its outer spaces, so " ab " is
    // sent as " ab ".
    EXPECT_EQ(std::get<SubmitRecoverySetup>(out.tasks[0]),
              (SubmitRecoverySetup{"https://b.example", "ch", "pet", c.first, "street", c.second, "bob"}));
    EXPECT_EQ(form.answer_1 + form.answer_2, "");
    EXPECT_TRUE(form.saving);
    EXPECT_TRUE(recovery_setup_step(form, {.save = true}).tasks.empty());
  }
}

TEST(AccountSetup, StepFollowsNamesAndChallenges) {
  struct Case {
    std::vector<std::string> actions;
    bool password_challenge, recovery_challenge;
    SetupStep step;
  };
  // A step needs both its action name and its own challenge. The password change wins when both
  // are usable, whatever the order of the list; without its challenge the recovery questions come
  // next. A challenge for another step does not help, and names must match exactly, so
  // "Password_Change" and "recovery-questions" give none.
  const Case cases[] = {
      {{"recovery_questions", "password_change"}, true, true, SetupStep::change_password},
      {{"password_change", "recovery_questions"}, false, true, SetupStep::recovery_questions},
      {{"recovery_questions"}, true, false, SetupStep::none},
      {{}, true, true, SetupStep::none},
      {{"Password_Change", "recovery-questions"}, true, true, SetupStep::none},
  };
  for (const auto& c : cases) {
    AccountSetup setup{.required_actions = c.actions};
    // A challenge that the row does not ask for stays unset, which is how a missing one looks to
    // setup_step.
    if (c.password_challenge) setup.password_change_challenge = "pc";
    if (c.recovery_challenge) setup.recovery_setup_challenge = "rc";
    EXPECT_EQ(setup_step(setup), c.step) << testing::PrintToString(c.actions);
  }
}

}  // namespace
}  // namespace tessary::signin
