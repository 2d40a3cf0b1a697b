/*
 * Drives the password reset form through its account, answers and new-password stages by calling
 * password_reset_step on plain form values, without drawing. The form is changed in place, with
 * its error, busy flag and request id, while the work to be done comes back as a task in Effects.
 * The Ids helper supplies predictable request ids, and two helper forms let a test start at a
 * later stage. The last test uses the ids a StepContext gives when no source is set on it.
 */
#include "tessary/signin/password_reset.hpp"

#include <gtest/gtest.h>

namespace tessary::signin {
namespace {

using session::PasswordResetForm;
using session::SignInForm;
using Question = protocol::PasswordResetQuestion;

// Hands out 41, 42, … so that each step's id can be told apart.
struct Ids {
  std::uint64_t next = 41;
  // The lambda points back at this Ids, so the object must outlive the contexts made from it.
  // Contexts from one Ids share its counter.
  StepContext context() {
    return {.default_broker_url = "https://default.example", .next_request_id = [this] { return next++; }};
  }
};

PasswordResetForm answers_step() {
  PasswordResetForm f{.server = "https://b.example", .username = "bob"};
  // Questions and answers are matched by index, so both lists need the same length.
  f.questions = {{"q1", "First pet?"}, {"q2", "Street?"}};
  f.answers = {"", ""};
  f.challenge = "ch";
  return f;
}

// Keeps the challenge of the answers stage; the token set on top of it is what moves the form on.
PasswordResetForm password_step() {
  PasswordResetForm f = answers_step();
  f.reset_token = "tok";
  f.notice = "Answers verified. Enter a new password.";
  return f;
}

// The stage is worked out from two optional fields: neither set gives account, a challenge gives
// answers, a token gives new_password. Within a stage, busy picks the label.
TEST(PasswordResetStep, StepFollowsTokenThenChallenge) {
  PasswordResetForm f;
  EXPECT_EQ(reset_step(f), ResetStep::account);
  EXPECT_EQ(reset_button_label(f), "Continue");
  f.challenge = "c";
  EXPECT_EQ(reset_step(f), ResetStep::answers);
  f.busy = true;
  EXPECT_EQ(reset_button_label(f), "Checking answers...");
  f.reset_token = "t";
  f.challenge.reset();  // the token decides, whatever else the form holds
  EXPECT_EQ(reset_step(f), ResetStep::new_password);
  EXPECT_EQ(reset_button_label(f), "Resetting...");
  f.busy = false;
  EXPECT_EQ(reset_button_label(f), "Reset password");
  EXPECT_EQ(reset_button_label(PasswordResetForm{.busy = true}), "Finding questions...");
}

TEST(PasswordResetStep, AccountStepSendsTrimmedNamesUnderANewId) {
  Ids ids;
  // Three spaces trim down to nothing and count as missing. The refused press takes no id, so
  // request_id stays 0 and the next press still gets 41.
  PasswordResetForm f{.server = "   ", .username = "bob"};
  Effects out = password_reset_step(f, {.submit = true}, ids.context());
  EXPECT_EQ(f.error, std::string(kServerAndUsernameRequired));
  EXPECT_TRUE(out.tasks.empty());
  EXPECT_FALSE(f.busy);
  EXPECT_EQ(f.request_id, 0u);

  // A no-break space and an em space surround the names: trimming has to know Unicode spaces, not
  // just ASCII ones.
  f = {.server = " https://b.example\u00a0", .username = "\u2003bob  "};
  // Both messages are left over from an earlier try; an accepted press clears them.
  f.notice = "Password reset is not available";
  f.error = "old";
  out = password_reset_step(f, {.submit = true}, ids.context());
  ASSERT_EQ(out.tasks.size(), 1u);
  EXPECT_EQ(std::get<StartPasswordReset>(out.tasks[0]), (StartPasswordReset{41, "https://b.example", "bob"}));
  EXPECT_TRUE(f.busy);
  EXPECT_EQ(f.request_id, 41u);
  EXPECT_FALSE(f.error);
  EXPECT_FALSE(f.notice);
  EXPECT_EQ(f.username, "\u2003bob  ");  // the entry changes only when the questions arrive

  // Busy: the disabled button starts nothing more.
  out = password_reset_step(f, {.submit = true}, ids.context());
  EXPECT_TRUE(out.tasks.empty());
  EXPECT_EQ(f.request_id, 41u);
}

TEST(PasswordResetStep, AnswersStepNeedsEveryAnswerAndSendsThemTrimmed) {
  Ids ids;
  PasswordResetForm f = answers_step();
  // A space and a tab trim to an empty answer, so one blank entry holds back the whole set.
  f.answers = {"Rex", " \t"};
  Effects out = password_reset_step(f, {.submit = true}, ids.context());
  EXPECT_EQ(f.error, std::string(kAnswerEveryQuestion));
  EXPECT_TRUE(out.tasks.empty());

  f.answers = {"  Rex ", "Elm\u00a0"};
  // This stage leaves the notice alone, unlike the account stage, which clears it.
  f.notice = "kept";
  out = password_reset_step(f, {.submit = true}, ids.context());
  ASSERT_EQ(out.tasks.size(), 1u);
  const auto& verify = std::get<VerifyResetAnswers>(out.tasks[0]);
  EXPECT_EQ(verify.request_id, 41u);
  EXPECT_EQ(verify.server, "https://b.example");
  EXPECT_EQ(verify.challenge, "ch");
  EXPECT_EQ(verify.answers, (std::vector<std::pair<std::string, std::string>>{{"q1", "Rex"}, {"q2", "Elm"}}));
  EXPECT_EQ(f.notice, "kept");
  EXPECT_FALSE(f.error);
  EXPECT_TRUE(f.busy);
}

// In UTF-8 é takes two bytes, so six of them are 12 bytes but 6 characters and are refused, while
// twelve pass. Nothing is trimmed from a password: a trailing space counts towards the length and
// makes two entries differ.
TEST(PasswordResetStep, NewPasswordIsCountedInCharacters) {
  struct Case {
    const char* name;
    std::string password, confirm;
    std::optional<std::string_view> error;
  };
  const std::string eleven = "abcdefghijk";
  const Case cases[] = {
      {"11 characters", eleven, eleven, kUseTwelveCharacters},
      {"six 2-byte letters (12 bytes)", "éééééé", "éééééé", kUseTwelveCharacters},
      {"12 two-byte letters", "éééééééééééé", "éééééééééééé", std::nullopt},
      {"12 characters", eleven + "l", eleven + "l", std::nullopt},
      {"12 and a space count as 13", eleven + "l ", eleven + "l ", std::nullopt},
      {"only a trailing space differs", eleven + "l ", eleven + "l", kResetPasswordsDiffer},
      {"short and different: length first", "short", "other", kUseTwelveCharacters},
  };
  for (const auto& c : cases) {
    // A new counter for each case, so that every accepted one expects id 41.
    Ids ids;
    PasswordResetForm f = password_step();
    f.new_password = c.password;
    f.confirm_password = c.confirm;
    Effects out = password_reset_step(f, {.submit = true}, ids.context());
    if (c.error) {
      EXPECT_EQ(f.error, std::string(*c.error)) << c.name;
      EXPECT_TRUE(out.tasks.empty()) << c.name;
      // A refused password stays in the entry for the user to correct.
      EXPECT_EQ(f.new_password, c.password) << c.name;
    } else {
      ASSERT_EQ(out.tasks.size(), 1u) << c.name;
      EXPECT_EQ(std::get<CompletePasswordReset>(out.tasks[0]),
                (CompletePasswordReset{41, "https://b.example", "tok", c.password}))
          << c.name;
      EXPECT_EQ(f.new_password, "") << c.name;  // moved out
      EXPECT_EQ(f.confirm_password, c.confirm) << c.name;
      EXPECT_EQ(f.notice, "Answers verified. Enter a new password.") << c.name;
    }
  }
}

TEST(PasswordResetStep, BackToLoginWorksBusyOrNot) {
  Ids ids;
  PasswordResetForm f = password_step();
  // The leading space is carried over as typed: trimming belongs to submitting, not to going back.
  f.server = " https://b.example";
  f.busy = true;
  Effects out = password_reset_step(f, {.back_to_login = true}, ids.context());
  ASSERT_TRUE(out.next);
  EXPECT_EQ(std::get<SignInForm>(*out.next), (SignInForm{.server = " https://b.example", .username = "bob"}));
}

// Zero is what a form that has sent nothing holds, as in the account test above, so a real request
// must not use it. A context without its own source is expected to continue above the number
// already drawn.
TEST(PasswordResetStep, ProcessWideIdsAreNeverZeroAndNeverRepeat) {
  const std::uint64_t a = next_reset_request_id();
  const std::uint64_t b = StepContext{}.request_id();
  EXPECT_NE(a, 0u);
  EXPECT_GT(b, a);
}

}  // namespace
}  // namespace tessary::signin
