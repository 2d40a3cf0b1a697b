// The keyboard where the user expects it on the sign-in screens: each has its entry from its
// first frame, with the cursor at the end and nothing selected; what is typed before that frame
// lands there; a refusal of the broker gives it back to the entry it refused; Enter on the ended
// screen presses its button.

#include "screen_driver.hpp"
#include "tessary/signin/keyboard.hpp"
#include "tessary/signin/notices.hpp"
#include "tessary/signin/password_reset.hpp"
#include "tessary/signin/sign_in.hpp"
#include "tessary/signin/stages.hpp"

#include <imgui_internal.h>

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

// A session whose account setup asks for a new password. The action's name and the challenge are
// both set, since setup_step needs the two together.
session::SessionScreen session_with_setup() {
  session::SessionScreen s;
  s.record.services = std::make_shared<session::SessionServices>(session::SessionGrant{});
  session::AccountSetup setup{.server = "https://b.example", .username = "bob", .required_actions = {"password_change"}};
  setup.password_change_challenge = "pc";
  setup.change_password = {.server = "https://b.example", .username = "bob", .challenge = "pc"};
  s.record.account_setup = setup;
  return s;
}

// Copies the tasks out under the recorder's mutex, in the order they were started, so that the
// checks can read them without holding it.
std::vector<StageTask> started(ScreenDriver& d) {
  std::lock_guard lock(d.tasks->mutex);
  std::vector<StageTask> out;
  for (const auto& s : d.tasks->started) out.push_back(s.task);
  return out;
}

// Tests the rule by itself, on pairs of sights: what was last seen of a form and what is seen now.
TEST(FormKeyboard, IsDueWhenAFormIsFirstDrawnShowsOtherEntriesOrHasARequestBack) {
  struct Case {
    const char* name;
    std::optional<FormSight> last;
    FormSight now;
    bool due;
  };
  // Screen 7 in frame 40, showing its set of entries 0, with no request in flight. Most cases
  // change one of these in the earlier sight: frame 39 is the frame just before, while 30 leaves a
  // gap, which makes the keyboard due again.
  const FormSight now{7, 40, 0, false};
  const Case cases[] = {
      {"never drawn", std::nullopt, now, true},
      {"drawn in the frame before", FormSight{7, 39, 0, false}, now, false},
      {"another screen in the frame before", FormSight{6, 39, 0, false}, now, true},
      {"drawn again after frames without it (a window reopened)", FormSight{7, 30, 0, false}, now, true},
      {"the next step's entries", FormSight{7, 39, 1, false}, now, true},
      {"a request sent", FormSight{7, 39, 0, false}, FormSight{7, 40, 0, true}, false},
      {"a request still on its way", FormSight{7, 39, 0, true}, FormSight{7, 40, 0, true}, false},
      {"the request came back", FormSight{7, 39, 0, true}, now, true},
  };
  for (const Case& c : cases) EXPECT_EQ(keyboard_due(c.last, c.now), c.due) << c.name;
}

// Blank text counts as empty here, and once all the entries are filled the keyboard goes to one
// the user is likely to correct. A form with nothing to type in yet gives no entry.
TEST(FormKeyboard, GoesToTheFirstEmptyEntryTheFormNeeds) {
  using F = Field;
  struct Case {
    const char* name;
    // The forms have different types, so each case holds a function that has its form inside.
    std::function<std::optional<EntryName>()> entry;
    std::optional<EntryName> expected;
  };
  // Wraps a form of whatever type in a function without arguments, with its own copy of the form.
  auto of = [](auto form) { return [form] { return entry_with_keyboard(form); }; };
  RecoverySetupForm loading = recovery("", "");
  // No questions and no finished load: the screen has no answers to ask for yet.
  loading.catalogue.clear();
  loading.catalogue_load_done = false;
  const Case cases[] = {
      {"sign-in, fresh", of(SignInForm{.server = "https://b.example"}), EntryName{F::username}},
      {"sign-in, a blank user name", of(SignInForm{.server = "https://b.example", .username = " "}), EntryName{F::username}},
      {"sign-in, the user name kept", of(SignInForm{.server = "https://b.example", .username = "bob"}), EntryName{F::password}},
      {"two-factor", of(TwoFactorForm{.code = "12"}), EntryName{F::code}},
      {"two-factor, a recovery code", of(TwoFactorForm{.use_recovery_code = true}), EntryName{F::recovery_code}},
      {"new password", of(ChangePasswordForm{}), EntryName{F::new_password}},
      {"new password, the confirmation left", of(ChangePasswordForm{.new_password = "long enough"}),
       EntryName{F::confirm_password}},
      {"new password, both typed", of(ChangePasswordForm{.new_password = "a", .confirm_password = "b"}),
       EntryName{F::new_password}},
      {"recovery, questions loading", of(loading), std::nullopt},
      {"recovery", of(recovery("", "")), EntryName{F::answer_1}},
      {"recovery, the second answer left", of(recovery("rex", " ")), EntryName{F::answer_2}},
      {"recovery, both answered", of(recovery("rex", "elm")), EntryName{F::answer_1}},
      {"reset, no server", of(PasswordResetForm{.username = "bob"}), EntryName{F::server}},
      {"reset, the user name", of(PasswordResetForm{.server = "https://b.example"}), EntryName{F::username}},
      {"reset, both kept", of(PasswordResetForm{.server = "https://b.example", .username = "bob"}), EntryName{F::username}},
      {"reset, the second answer left", of(reset_answers({"a", "", ""})), EntryName{F::answer, 1}},
      {"reset, every answer typed", of(reset_answers({"a", "b"})), EntryName{F::answer, 0}},
      {"reset, no questions", of(reset_answers({})), std::nullopt},
      {"reset, a new password", of(reset_password("", "")), EntryName{F::new_password}},
      {"reset, its confirmation left", of(reset_password("twelve chars", "")), EntryName{F::confirm_password}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.entry(), c.expected) << c.name;
}

// The entry `label` has the keyboard, with the cursor after its text and nothing selected.
void expect_keyboard_in(ScreenDriver& d, const char* label, std::size_t text_length) {
  const auto item = d.ui.item(label);
  // Ends only this helper when the entry is missing; it keeps the null item from being read below.
  ASSERT_TRUE(item) << label << " drawn";
  EXPECT_EQ(ImGui::GetActiveID(), item->id) << label << " has the keyboard";
  // ImGui keeps one text state, for the entry being edited, and returns it only for that entry's
  // id. A null here means the entry is not being edited.
  const ImGuiInputTextState* state = ImGui::GetInputTextState(item->id);
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(state->Stb.cursor, static_cast<int>(text_length)) << "the cursor at the end";
  EXPECT_FALSE(state->HasSelection());
}

// In the frame after its first (the entry activates at the next frame, as by a Tab).
TEST(FormKeyboard, EachScreenHasItsEntryFromItsFirstFrame) {
  struct Case {
    const char* name;
    session::AppScreen first;
    const char* entry;
    std::size_t text_length;
  };
  // Built apart from the table so that the code can be set on its own; its two digits put the
  // cursor at 2.
  TwoFactorForm half_typed{.server = "https://b.example", .username = "bob", .challenge = "ch"};
  half_typed.code = "12";
  // text_length is where the cursor must stand: 0 in an empty entry, 2 after the kept password
  // "pw", 3 after the user name "bob".
  const std::vector<Case> cases = {
      {"sign-in at start", SignInForm{.server = "https://b.example"}, "##username", 0},
      {"sign-in back from a reset", SignInForm{.server = "https://b.example", .username = "bob"}, "##password", 0},
      {"sign-in with a password kept", SignInForm{.server = "https://b.example", .username = "bob", .password = "pw"},
       "##password", 2},
      {"two-factor", TwoFactorForm{.server = "https://b.example", .username = "bob", .challenge = "ch"}, "##code", 0},
      {"two-factor, two digits in", half_typed, "##code", 2},
      {"two-factor, a recovery code",
       TwoFactorForm{.server = "https://b.example", .username = "bob", .challenge = "ch", .use_recovery_code = true},
       "##recovery_code", 0},
      {"password change", ChangePasswordForm{.server = "https://b.example", .username = "bob", .challenge = "ch"},
       "##new_password", 0},
      {"recovery setup", recovery("", ""), "##answer_1", 0},
      {"reset, the account", PasswordResetForm{.server = "https://b.example", .username = "bob"}, "##username", 3},
      {"reset, the answers", reset_answers({"", ""}), "##answer0", 0},
      {"reset, the new password", reset_password("", ""), "##new_password", 0},
      {"account setup over a session", session_with_setup(), "##new_password", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new driver for each case, so that each screen is seen for the first time.
    ScreenDriver d(c.first, {1000, 800});
    d.frame();
    d.frame();
    expect_keyboard_in(d, c.entry, c.text_length);
  }
}

TEST(FormKeyboard, TheQuestionsOnceLoadedAndTheOtherKindOfCodeTakeTheKeyboard) {
  RecoverySetupForm loading = recovery("", "");
  loading.catalogue.clear();
  loading.catalogue_load_done = false;
  // Marks the load as under way, so the view stays at loading and the test alone decides when the
  // questions arrive.
  loading.catalogue_loading = true;
  ScreenDriver d(loading);
  d.frame();
  d.frame();
  // 0 is ImGui's id for no active item: with no entry on the screen, nothing may hold the
  // keyboard.
  EXPECT_EQ(ImGui::GetActiveID(), 0u);
  // Fills the form from outside a frame, as a finished load would.
  d.edit([](session::AppScreen& s) {
    auto& f = std::get<RecoverySetupForm>(s);
    f.catalogue_loading = false;
    f.catalogue = {{"pet", "First pet?"}, {"street", "First street?"}};
    // Two different questions, both within the catalogue of two.
    f.question_1 = 0;
    f.question_2 = 1;
  });
  d.frame();
  d.frame();
  expect_keyboard_in(d, "##answer_1", 0);

  ScreenDriver two(TwoFactorForm{.server = "https://b.example", .username = "bob", .challenge = "ch"});
  two.frame();
  // The screen and its form stay the same here; only the set of entries changes, and that has to
  // be enough to move the keyboard.
  ASSERT_TRUE(two.ui.click("Use a recovery code instead"));
  two.run_input();
  two.frame();
  expect_keyboard_in(two, "##recovery_code", 0);
}

// Typed as soon as the window is up, before the screen's first frame is drawn.
TEST(FormKeyboard, WhatIsTypedBeforeTheFirstFrameLandsInTheEntry) {
  ScreenDriver sign_in(SignInForm{.server = "https://b.example"});
  // The tab moves from the user name to the password, and the newline is the Enter that sends the
  // form.
  sign_in.ui.type_keys("alice\tsecret1\n");
  sign_in.run_input(200);
  // Asserted first, because the request can only be read from a ConnectingScreen.
  ASSERT_EQ(sign_in.screen_name(), "Connecting");
  EXPECT_EQ(sign_in.current<ConnectingScreen>().request.username, "alice");
  EXPECT_EQ(sign_in.current<ConnectingScreen>().request.password, "secret1");

  ScreenDriver code(TwoFactorForm{.server = "https://b.example", .username = "bob", .challenge = "ch"});
  code.ui.type_keys("123456\n");
  code.run_input(200);
  const auto tasks = started(code);
  // All six digits must have landed: a code cut short by a lost key would be refused by the step
  // and start no task.
  ASSERT_EQ(tasks.size(), 1u);
  EXPECT_EQ(std::get<SubmitTwoFactor>(tasks[0]).entry, "123456");
}

// The form is sent with Enter (which leaves its entry); the broker's refusal is written into the
// form as its task writes it; what is typed at once after lands in the refused entry.
TEST(FormKeyboard, ABrokerRefusalGivesTheKeyboardBackToTheEntryItRefused) {
  // One form through a whole refusal: sent is the form ready to submit, refuse writes the broker's
  // answer into it, typed follows at once, and check looks at where the typing went.
  struct Case {
    const char* name;
    session::AppScreen sent;
    std::function<void(session::AppScreen&)> refuse;
    std::string_view typed;
    std::function<void(ScreenDriver&)> check;
  };
  const std::vector<Case> cases = {
      {"a wrong code", TwoFactorForm{.server = "https://b.example", .username = "bob", .challenge = "ch", .code = "123456"},
       [](session::AppScreen& s) {
         auto& f = std::get<TwoFactorForm>(s);
         // The end of the request is what makes the keyboard due again; the error alone would not.
         f.verifying = false;
         f.failed_attempts = 1;
         f.code.clear();
         f.error = "Code didn't match \u2014 try again";
       },
       "654321\n",
       [](ScreenDriver& d) {
         const auto tasks = started(d);
         // The first task is the code sent at the start, the second the one typed after the
         // refusal.
         ASSERT_EQ(tasks.size(), 2u);
         EXPECT_EQ(std::get<SubmitTwoFactor>(tasks[1]).entry, "654321");
       }},
      {"a refused new password",
       ChangePasswordForm{.server = "https://b.example", .username = "bob", .challenge = "ch",
                          .new_password = "long enough pw", .confirm_password = "long enough pw"},
       [](session::AppScreen& s) {
         auto& f = std::get<ChangePasswordForm>(s);
         f.saving = false;
         f.error = "password change: too weak";
       },
       "a-better-password",
       [](ScreenDriver& d) { EXPECT_EQ(d.current<ChangePasswordForm>().new_password, "a-better-password"); }},
      {"refused recovery answers", recovery("rex", "elm"),
       [](session::AppScreen& s) {
         auto& f = std::get<RecoverySetupForm>(s);
         f.saving = false;
         f.error = "recovery setup: refused";
       },
       "max", [](ScreenDriver& d) { EXPECT_EQ(d.current<RecoverySetupForm>().answer_1, "max"); }},
      {"wrong reset answers, kept", reset_answers({"a", "b"}),
       [](session::AppScreen& s) {
         auto& f = std::get<PasswordResetForm>(s);
         f.busy = false;
         f.error = "answers did not match";
       },
       "x", [](ScreenDriver& d) { EXPECT_EQ(d.current<PasswordResetForm>().answers[0], "ax") << "added at the end"; }},
      {"a refused reset password", reset_password("twelve chars", "twelve chars"),
       [](session::AppScreen& s) {
         auto& f = std::get<PasswordResetForm>(s);
         f.busy = false;
         f.error = "reset refused";
       },
       "thirteen char", [](ScreenDriver& d) { EXPECT_EQ(d.current<PasswordResetForm>().new_password, "thirteen char"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScreenDriver d(c.sent);
    d.frame();
    // The entry becomes active in this second frame, and only then can it receive the Enter.
    d.frame();
    d.ui.type_keys("\n");
    d.run_input(50);
    // Without a request sent there would be nothing to refuse, and the rest of the case would
    // prove nothing.
    ASSERT_EQ(started(d).size(), 1u) << "sent";
    // Draws the form while it is busy, so that the end of the request can be seen as a change. The
    // test after this one leaves this frame out.
    d.frame();
    EXPECT_EQ(ImGui::GetActiveID(), 0u) << "Enter left the entry";
    d.edit(c.refuse);
    // Queued before another frame is drawn, so no key may be lost while the entry takes the
    // keyboard back.
    d.ui.type_keys(c.typed);
    d.run_input(200);
    c.check(d);
  }
}

// The broker answers before the window draws another frame: the form is seen busy in no frame.
TEST(FormKeyboard, ARefusalThatLandsBeforeTheNextFrameGivesTheKeyboardBackToo) {
  ScreenDriver d(TwoFactorForm{.server = "https://b.example", .username = "bob", .challenge = "ch", .code = "123456"});
  d.frame();
  d.frame();
  d.ui.press_key(window_input::Key::Enter);
  d.frame();  // the press goes in: the code is sent
  ASSERT_EQ(started(d).size(), 1u);
  // Ends the request between two frames. The form was idle when the last frame began and is idle
  // again when the next one does, so comparing those two moments would show no change.
  d.edit([](session::AppScreen& s) {
    auto& f = std::get<TwoFactorForm>(s);
    f.verifying = false;
    f.code.clear();
    f.error = "Code didn't match \u2014 try again";
  });
  d.ui.type_keys("654321\n");
  d.run_input(200);
  const auto tasks = started(d);
  // The second code can be sent only if the entry had the keyboard before its first digit went in.
  ASSERT_EQ(tasks.size(), 2u);
  EXPECT_EQ(std::get<SubmitTwoFactor>(tasks[1]).entry, "654321");
}

TEST(FormKeyboard, EnterOnTheEndedScreenPressesBackToLogin) {
  // The button must answer Enter whatever the reason for the end.
  for (const char* message : {"user disconnect", "the workspace closed the connection"}) {
    SCOPED_TRACE(message);
    ScreenDriver d(session::EndedScreen{message});
    // The screen's first frame, in which an Enter is ignored; the key is pressed only after it.
    d.frame();
    d.ui.press_key(window_input::Key::Enter);
    d.run_input();
    // The ended screen knows no server or user, so sign-in starts from the default broker with an
    // empty user name.
    EXPECT_EQ(d.current<SignInForm>(), SignInForm{.server = "https://default.example"});
  }
  // Not in the screen's first frame: that Enter was typed for the screen before.
  ScreenDriver d(SignInForm{.server = "https://b.example"});
  d.frame();
  d.frame();
  {
    // The screen is shared with tasks on other threads, so it is replaced under its mutex.
    std::lock_guard lock(d.shared->mutex());
    d.shared->show(session::EndedScreen{"user disconnect"});
  }
  // Queued after the ended screen is shown but before it is drawn, so the key arrives in its first
  // frame.
  d.ui.press_key(window_input::Key::Enter);
  d.run_input();
  d.frame();
  // Still on the ended screen after another frame: the early Enter was dropped, not kept for
  // later.
  EXPECT_EQ(d.screen_name(), "Ended");
}

}  // namespace
}  // namespace tessary::signin
