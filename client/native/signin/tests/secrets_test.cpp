// Secrets leave with their screen: whatever replaces a screen, the one handed back holds none.

#include "tessary/session/app_screen.hpp"
#include "tessary/signin/effects.hpp"

#include <gtest/gtest.h>

#include <mutex>

namespace tessary::signin {
namespace {

using namespace session;

// Puts up each screen in the table, pushes it out with an EndedScreen and examines the old value
// that replace returns. The checks are chosen by type, so a screen type added to the table needs
// its own branch below to be checked.
TEST(Secrets, ReplacedScreensAreWiped) {
  PasswordResetForm reset{.answers = {"rex", "elm"}, .new_password = "newpassword1", .confirm_password = "newpassword1"};
  reset.reset_token = "token";
  // Here the secrets lie deeper, in the forms of the account setup inside the session's record,
  // and the wipe has to reach them there.
  SessionScreen with_setup;
  with_setup.record.account_setup = AccountSetup{};
  with_setup.record.account_setup->change_password.new_password = "pw1";
  with_setup.record.account_setup->recovery_setup.answer_2 = "a2";
  const AppScreen screens[] = {
      SignInForm{.password = "hunter2"},
      reset,
      ChangePasswordForm{.new_password = "pw1", .confirm_password = "pw1"},
      RecoverySetupForm{.answer_1 = "a1", .answer_2 = "a2"},
      TwoFactorForm{.code = "123456", .recovery_code = "ABCD"},
      ConnectingScreen{ConnectRequest{.password = "pw", .bearer = std::string("bearer")}},
      with_setup,
  };
  for (const AppScreen& screen : screens) {
    // The table entry is const, so the state works on its own copy and the entry keeps its values.
    ScreenState state(screen);
    std::lock_guard lock(state.mutex());
    AppScreen old = state.replace(EndedScreen{"x"});
    // The lambda is instantiated for every screen type, so if constexpr is required: a plain if
    // would not compile for types without the named members.
    std::visit(
        [&](const auto& s) {
          using S = std::decay_t<decltype(s)>;
          if constexpr (std::is_same_v<S, SignInForm>) {
            EXPECT_EQ(s.password, "");
          }
          if constexpr (std::is_same_v<S, PasswordResetForm>) {
            // The answers are blanked in place; the list keeps its two entries.
            EXPECT_EQ(s.answers, (std::vector<std::string>{"", ""}));
            // The joined text is empty only if both entries are.
            EXPECT_EQ(s.new_password + s.confirm_password, "");
            // The token is optional and has to be unset, not merely emptied.
            EXPECT_FALSE(s.reset_token);
          }
          if constexpr (std::is_same_v<S, ChangePasswordForm>) {
            EXPECT_EQ(s.new_password + s.confirm_password, "");
          }
          if constexpr (std::is_same_v<S, RecoverySetupForm>) {
            EXPECT_EQ(s.answer_1 + s.answer_2, "");
          }
          if constexpr (std::is_same_v<S, TwoFactorForm>) {
            EXPECT_EQ(s.code + s.recovery_code, "");
          }
          if constexpr (std::is_same_v<S, ConnectingScreen>) {
            EXPECT_EQ(s.request.password, "");
            EXPECT_FALSE(s.request.bearer);
          }
          if constexpr (std::is_same_v<S, SessionScreen>) {
            // Reads through account_setup, so the setup itself must survive the wipe with just its
            // strings emptied.
            EXPECT_EQ(s.record.account_setup->change_password.new_password, "");
            EXPECT_EQ(s.record.account_setup->recovery_setup.answer_2, "");
          }
        },
        old);
  }
}

// A task carries its secrets apart from the form, where wiping the screen cannot reach them, so
// wipe_secrets works on the task itself.
TEST(Secrets, TasksDroppedUnstartedAreWiped) {
  StageTask tasks[] = {SubmitTwoFactor{.entry = "123456"},
                       SubmitPasswordChange{.new_password = "pw"},
                       SubmitRecoverySetup{.first_answer = "a", .second_answer = "b"},
                       VerifyResetAnswers{.answers = {{"q", "a"}}},
                       CompletePasswordReset{.reset_token = "t", .new_password = "p"}};
  // Taken by reference, because the wipe happens in place and the same task is examined
  // afterwards.
  for (StageTask& t : tasks) {
    wipe_secrets(t);
    std::visit(
        [](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, SubmitTwoFactor>) {
            EXPECT_EQ(v.entry, "");
          }
          if constexpr (std::is_same_v<T, SubmitPasswordChange>) {
            EXPECT_EQ(v.new_password, "");
          }
          if constexpr (std::is_same_v<T, SubmitRecoverySetup>) {
            EXPECT_EQ(v.first_answer + v.second_answer, "");
          }
          if constexpr (std::is_same_v<T, VerifyResetAnswers>) {
            // Each pair is a question's id and its answer; the answer is the half that must go.
            EXPECT_EQ(v.answers[0].second, "");
          }
          if constexpr (std::is_same_v<T, CompletePasswordReset>) {
            EXPECT_EQ(v.reset_token + v.new_password, "");
          }
        },
        t);
  }
}

}  // namespace
}  // namespace tessary::signin
