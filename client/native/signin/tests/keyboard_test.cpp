// Where the keyboard goes on the sign-in screens: a check that refuses the screen's action hands
// it to the first entry the check requires that is empty (or to the entry it refused), and what is
// typed at once after the refused Enter, or after a Tab, lands there whatever the frames do.

#include "screen_driver.hpp"
#include "tessary/signin/password_reset.hpp"
#include "tessary/signin/sign_in.hpp"
#include "tessary/signin/stages.hpp"

#include <functional>

namespace tessary::signin {
namespace {

using session::ChangePasswordForm;
using session::ConnectingScreen;
using session::PasswordResetForm;
using session::RecoverySetupForm;
using session::SignInForm;
using session::TwoFactorForm;
using testing::ScreenDriver;
using testing::recovery;
using testing::reset_answers;
using testing::reset_password;

// Each row calls a screen's step function directly, with no frame drawn and that screen's action
// flag set, then compares the keyboard entry in the returned Effects with the expected one. Rows
// that fail several checks at once pin down which entry wins.
TEST(RefusedChecks, HandTheKeyboardToTheFirstEmptyEntryTheyRequire) {
  using F = Field;
  struct Case {
    const char* name;
    std::function<Effects()> step;
    std::optional<EntryName> keyboard;  // nullopt: the action went ahead, or no entry can mend it
  };
  // The closures built below keep a reference to this object, so it has to outlive the cases
  // table.
  const StepContext context;
  // Every builder takes the form by value and its closure owns that copy, so rows can't affect
  // each other. The closure is mutable because the step writes to the form it is given.
  auto sign_in = [](SignInForm f) {
    return [f]() mutable { return sign_in_step(f, {.connect = true}); };
  };
  auto two_factor = [&](TwoFactorForm f) {
    return [f, &context]() mutable { return two_factor_step(f, {.verify = true}, context); };
  };
  auto change = [](ChangePasswordForm f) {
    return [f]() mutable { return change_password_step(f, {.save = true}); };
  };
  auto setup = [&](RecoverySetupForm f) {
    return [f, &context]() mutable { return recovery_setup_step(f, {.save = true}, context); };
  };
  auto reset = [&](PasswordResetForm f) {
    return [f, &context]() mutable { return password_reset_step(f, {.submit = true}, context); };
  };
  // Read together, the rows fix the order of the checks. On sign-in an entirely empty form gives
  // the user name, and the server is named only once user name and password are filled. Blank text
  // counts as empty: the reset answers "a", " ", "" give index 1, counted from zero. The length
  // rows sit on the edge: "eleven char" is 11 characters and refused, "twelve chars" is 12 and
  // passes on to the confirmation.
  const Case cases[] = {
      {"sign-in, all empty", sign_in({}), EntryName{F::username}},
      {"sign-in, no password", sign_in({.server = "https://b.example", .username = "bob"}), EntryName{F::password}},
      {"sign-in, a blank user name and a password", sign_in({.server = "https://b.example", .username = " ", .password = "pw"}),
       EntryName{F::username}},
      {"sign-in, no server", sign_in({.username = "bob", .password = "pw"}), EntryName{F::server}},
      {"sign-in, a refused address", sign_in({.server = "http://b.example", .username = "bob", .password = "pw"}),
       EntryName{F::server}},
      {"sign-in goes ahead", sign_in({.server = "https://b.example", .username = "bob", .password = "pw"}), std::nullopt},
      {"two-factor, five digits", two_factor({.code = "12345"}), EntryName{F::code}},
      {"two-factor, no recovery code", two_factor({.use_recovery_code = true}), EntryName{F::recovery_code}},
      {"two-factor goes ahead", two_factor({.code = "123456"}), std::nullopt},
      {"new password, too short", change({.new_password = "short", .confirm_password = "short"}),
       EntryName{F::new_password}},
      {"new password, no confirmation", change({.new_password = "long enough"}), EntryName{F::confirm_password}},
      {"new password, another confirmation", change({.new_password = "long enough", .confirm_password = "long enougH"}),
       EntryName{F::confirm_password}},
      {"recovery, first answer short", setup(recovery(" r ", "")), EntryName{F::answer_1}},
      {"recovery, second answer empty", setup(recovery("rex", "")), EntryName{F::answer_2}},
      {"recovery, one question twice", setup(recovery("rex", "elm", 0)), std::nullopt},
      {"reset, no server", reset({.username = "bob"}), EntryName{F::server}},
      {"reset, a blank user name", reset({.server = "https://b.example", .username = "\t"}), EntryName{F::username}},
      {"reset, the second answer empty", reset(reset_answers({"a", " ", ""})), EntryName{F::answer, 1}},
      {"reset, a short new password", reset(reset_password("eleven char", "eleven char")), EntryName{F::new_password}},
      {"reset, another confirmation", reset(reset_password("twelve chars", "")), EntryName{F::confirm_password}},
      {"reset goes ahead", reset(reset_password("twelve chars", "twelve chars")), std::nullopt},
  };
  for (const Case& c : cases) {
    Effects out = c.step();
    EXPECT_EQ(out.keyboard, c.keyboard) << c.name;
    // Tasks handed back here are never started, so their secrets are wiped before they go out of
    // scope.
    for (auto& task : out.tasks) wipe_secrets(task);
  }
}

// Typed as a password manager types, all of it within one frame: the first entry is clicked, and
// the rest follows with the keyboard moving by Tab, and by the screen's own check after an Enter
// it refuses.
TEST(RefusedChecks, WhatIsTypedAtOnceAfterTheRefusedEnterGoesToTheEntryThatTookTheKeyboard) {
  // A row starts on the screen first, clicks one entry by its label and types the whole of typed,
  // where \t is the Tab key and \n is Enter. The check then looks at what the driver ended up
  // with.
  struct Case {
    const char* name;
    session::AppScreen first;
    const char* clicked;
    std::string_view typed;
    std::function<void(ScreenDriver&)> check;
  };
  // Copies the tasks out under the lock, so the checks can examine them after it is released.
  auto started = [](ScreenDriver& d) {
    std::lock_guard lock(d.tasks->mutex);
    std::vector<StageTask> out;
    for (const auto& s : d.tasks->started) out.push_back(s.task);
    return out;
  };
  // Returns an empty optional instead of asserting, because ASSERT macros only work in functions
  // that return void. Callers must ASSERT_TRUE the result before they dereference it.
  auto one_task = [&](ScreenDriver& d) -> std::optional<StageTask> {
    auto tasks = started(d);
    EXPECT_EQ(tasks.size(), 1u);
    if (tasks.size() != 1) return std::nullopt;
    return tasks[0];
  };
  // Captures by value, since the returned check runs long after these parameters are gone. An
  // accepted sign-in is read from the connecting screen's request, not from the started tasks.
  auto connects_as = [](std::string username, std::string password) {
    return [=](ScreenDriver& d) {
      ASSERT_EQ(d.screen_name(), "Connecting");
      const auto request = d.current<ConnectingScreen>().request;
      EXPECT_EQ(request.username, username);
      EXPECT_EQ(request.password, password);
    };
  };
  // In the forgotten password row, the Enter after "alice" is refused, the keyboard moves to the
  // password, "secret1" lands there and the second Enter goes ahead. Had the keyboard stayed put,
  // "secret1" would have ended up in the user name.
  const std::vector<Case> cases = {
      {"sign-in, user Tab password Enter", SignInForm{.server = "https://b.example"}, "##username",
       "alice\tsecret1\n", connects_as("alice", "secret1")},
      {"sign-in, the password forgotten", SignInForm{.server = "https://b.example"}, "##username",
       "alice\nsecret1\n", connects_as("alice", "secret1")},
      {"sign-in, Enter in an empty form", SignInForm{.server = "https://b.example"}, "##server", "\nalice\tsecret1\n",
       connects_as("alice", "secret1")},
      {"two-factor, a digit short", TwoFactorForm{.server = "https://b.example", .challenge = "ch"}, "##code",
       "12345\n6\n",
       [&](ScreenDriver& d) {
         const auto task = one_task(d);
         ASSERT_TRUE(task);
         // The refused entry keeps its five digits and the 6 goes after them. If getting the
         // keyboard back selected or cleared the text, the entry would be just "6".
         EXPECT_EQ(std::get<SubmitTwoFactor>(*task).entry, "123456") << "added after the five";
       }},
      {"new password, too short then unconfirmed",
       ChangePasswordForm{.server = "https://b.example", .username = "bob", .challenge = "ch"}, "##new_password",
       "short\n-but-longer\nshort-but-longer\n",
       [&](ScreenDriver& d) {
         const auto task = one_task(d);
         ASSERT_TRUE(task);
         // "short" is refused and keeps the keyboard, so "-but-longer" completes it. The next
         // Enter is refused for the empty confirmation, which then receives the same password
         // typed in full.
         EXPECT_EQ(std::get<SubmitPasswordChange>(*task).new_password, "short-but-longer");
       }},
      {"recovery, the second answer missing", recovery("", ""), "##answer_1", "rex\nelm\n",
       [&](ScreenDriver& d) {
         const auto task = one_task(d);
         ASSERT_TRUE(task);
         EXPECT_EQ(std::get<SubmitRecoverySetup>(*task).first_answer, "rex");
         EXPECT_EQ(std::get<SubmitRecoverySetup>(*task).second_answer, "elm");
       }},
      {"reset, no user name", PasswordResetForm{.server = "https://b.example"}, "##server", "\nbob\n",
       [&](ScreenDriver& d) {
         const auto task = one_task(d);
         ASSERT_TRUE(task);
         EXPECT_EQ(std::get<StartPasswordReset>(*task).username, "bob");
       }},
      {"reset, the first answer missing", reset_answers({"", ""}), "##answer1", "b\na\n",
       [&](ScreenDriver& d) {
         const auto task = one_task(d);
         ASSERT_TRUE(task);
         // Here the keyboard has to move backwards: "b" goes into the second answer, Enter is
         // refused because the first is empty, and "a" lands there. Swapped values would mean that
         // the answers were typed in place, without the move.
         const auto& answers = std::get<VerifyResetAnswers>(*task).answers;
         ASSERT_EQ(answers.size(), 2u);
         EXPECT_EQ(answers[0].second, "a");
         EXPECT_EQ(answers[1].second, "b");
       }},
      {"reset, too short then unconfirmed", reset_password("", ""), "##new_password",
       "twelve\n chars\ntwelve chars\n",
       [&](ScreenDriver& d) {
         const auto task = one_task(d);
         ASSERT_TRUE(task);
         // The space that opens the second piece of typing must survive: "twelve" plus " chars"
         // makes the 12 characters needed, and the confirmation has to match them exactly.
         EXPECT_EQ(std::get<CompletePasswordReset>(*task).new_password, "twelve chars");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScreenDriver d(c.first);
    // One frame has to be drawn first so that the entry exists to be clicked.
    d.frame();
    ASSERT_TRUE(d.ui.click(c.clicked));
    // All the keys are queued before run_input handles any of them, so the typing can't wait to
    // see where the keyboard went.
    d.ui.type_keys(c.typed);
    d.run_input(200);
    c.check(d);
  }
}

}  // namespace
}  // namespace tessary::signin
