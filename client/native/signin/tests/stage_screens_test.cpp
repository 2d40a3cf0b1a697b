// The two-factor, change-password and recovery-setup screens and the account setup window
// drawn headless.

#include "screen_driver.hpp"
#include "tessary/signin/stages.hpp"

namespace tessary::signin {
namespace {

using session::ChangePasswordForm;
using session::RecoverySetupForm;
using session::SignInForm;
using session::TwoFactorForm;
using testing::ScreenDriver;

// Copies the tasks out under the lock, so callers can look at them without holding it. The ticket
// stored beside each task is left behind; tests that need it take the lock themselves and read
// origin.
std::vector<StageTask> started(ScreenDriver& d) {
  std::lock_guard lock(d.tasks->mutex);
  std::vector<StageTask> out;
  for (const auto& s : d.tasks->started) out.push_back(s.task);
  return out;
}

// Goes through the whole screen in one run: filtering, the submit, the mode switch during the
// request, and Cancel. The order matters, because the switch is tried while the first request is
// still open.
TEST(TwoFactorScreen, TypedAndPastedCodesAreFilteredThenVerified) {
  ScreenDriver d(TwoFactorForm{.server = "https://b.example", .username = "bob", .challenge = "ch"});
  d.frame();
  ASSERT_TRUE(d.ui.click("##code"));
  d.ui.type("12ab");
  d.run_input();
  EXPECT_EQ(d.current<TwoFactorForm>().code, "12");
  // The paste adds 3, 4, 5, 6 and 7 to the "12" already there. That makes seven digits once the
  // spaces and the hyphen are dropped, and the cap of six cuts the 7.
  d.ui.paste(" 3 4-56 7");
  d.run_input();
  EXPECT_EQ(d.current<TwoFactorForm>().code, "123456");

  ASSERT_TRUE(d.ui.click("Verify and connect"));
  d.run_input();
  auto tasks = started(d);
  ASSERT_EQ(tasks.size(), 1u);
  // The last field tells the broker task which kind of code it holds: false for the
  // authenticator's digits, true for a recovery code.
  EXPECT_EQ(std::get<SubmitTwoFactor>(tasks[0]), (SubmitTwoFactor{"https://b.example", "ch", "123456", false}));
  // The running button is found under its new label, so this also shows that the old label has
  // been replaced.
  const auto busy = d.ui.item("Verifying\u2026");
  ASSERT_TRUE(busy);
  EXPECT_TRUE(busy->disabled);
  EXPECT_FLOAT_EQ(busy->width(), 360);
  EXPECT_FLOAT_EQ(busy->height(), 42);

  // The mode switch stays usable while the request runs.
  ASSERT_TRUE(d.ui.click("Use a recovery code instead"));
  d.run_input();
  const auto form = d.current<TwoFactorForm>();
  EXPECT_TRUE(form.use_recovery_code);
  EXPECT_EQ(form.code, "");
  ASSERT_TRUE(d.ui.item("##recovery_code"));
  d.ui.click("##recovery_code");
  // Twenty letters and digits and four hyphens. The hyphens go, the case stays, and the cap of 16
  // drops the closing 9999.
  d.ui.paste("abcd-EFGH-1234-5678-9999");
  d.run_input();
  EXPECT_EQ(d.current<TwoFactorForm>().recovery_code, "abcdEFGH12345678");

  ASSERT_TRUE(d.ui.click("Cancel"));
  d.run_input();
  // Cancel starts over: the server is the context's default rather than b.example, and the user
  // name is dropped. The Back to login buttons of the other screens keep the server.
  EXPECT_EQ(d.current<SignInForm>(), SignInForm{.server = "https://default.example"});
}

TEST(ChangePasswordScreen, SaveEmptiesBothEntriesAndDisablesTheButton) {
  ScreenDriver d(ChangePasswordForm{.server = "https://b.example", .username = "bob", .challenge = "ch"});
  d.frame();
  EXPECT_FLOAT_EQ(d.ui.item("##new_password")->width(), 380);
  EXPECT_FLOAT_EQ(d.ui.item("##new_password")->min.x, 48 + 22);
  d.ui.click("##new_password");
  // The spaces at both ends are part of the password and have to reach the task unchanged.
  d.ui.type(" new pass ");
  d.run_input();
  d.ui.click("##confirm_password");
  d.ui.type(" new pass ");
  d.run_input();
  ASSERT_TRUE(d.ui.click("Save and continue"));
  d.run_input();
  const auto form = d.current<ChangePasswordForm>();
  // The joined string is empty just when both entries are, so one check covers the two. The
  // password now lives in the task alone.
  EXPECT_EQ(form.new_password + form.confirm_password, "");
  EXPECT_TRUE(form.saving);
  ASSERT_EQ(started(d).size(), 1u);
  // started returns a temporary vector that lasts until the end of this statement. Compare in
  // place; a reference kept from it would dangle.
  EXPECT_EQ(std::get<SubmitPasswordChange>(started(d)[0]).new_password, " new pass ");
  ASSERT_TRUE(d.ui.item("Saving..."));
  EXPECT_TRUE(d.ui.item("Saving...")->disabled);
}

TEST(RecoverySetupScreen, LoadsOnceShowsTheSpinnerThenTheForm) {
  ScreenDriver d(RecoverySetupForm{.server = "https://b.example", .username = "bob", .challenge = "ch"});
  // The first frame starts the load by itself, with no click. The further frames show that
  // catalogue_loading holds back a second one.
  for (int i = 0; i < 3; ++i) d.frame();
  ASSERT_EQ(started(d).size(), 1u) << "one load, not one per frame";
  EXPECT_EQ(std::get<LoadRecoveryCatalogue>(started(d)[0]).server, "https://b.example");
  EXPECT_TRUE(d.ui.items("##question_1").empty());
  EXPECT_TRUE(d.ui.items("Save recovery and connect").empty());

  // The catalogue arrives as the load task writes it.
  d.edit([](session::AppScreen& s) {
    auto& f = std::get<RecoverySetupForm>(s);
    f.catalogue_loading = false;
    f.catalogue_load_done = true;
    f.catalogue = {{"pet", "First pet?"}, {"street", "First street?"}, {"city", "Birth city?"}};
    // Question fields are zero-based indexes into the catalogue, so 1 preselects "First street?"
    // for the second entry, while the first stays on "First pet?".
    f.question_2 = 1;
  });
  d.frame();
  for (const char* id : {"##question_1", "##answer_1", "##question_2", "##answer_2", "Save recovery and connect"}) {
    const auto item = d.ui.item(id);
    ASSERT_TRUE(item) << id;
    EXPECT_FLOAT_EQ(item->width(), 440) << id;
  }
  // The second question becomes the third.
  ASSERT_TRUE(d.ui.click("##question_2"));
  // Handles the click that opens the list; its choices can be clicked only after they have been
  // drawn.
  d.run_input();
  ASSERT_TRUE(d.ui.click("Birth city?"));
  d.run_input();
  EXPECT_EQ(d.current<RecoverySetupForm>().question_2, 2u);
  d.ui.click("##answer_1");
  d.ui.type(" Rex ");
  d.run_input();
  d.ui.click("##answer_2");
  d.ui.type("Oslo");
  d.run_input();
  ASSERT_TRUE(d.ui.click("Save recovery and connect"));
  d.run_input();
  const auto tasks = started(d);
  // The driver keeps the load in its list, so the submit is the second task, at index 1.
  ASSERT_EQ(tasks.size(), 2u);
  // The task carries catalogue ids, not indexes or question texts: index 0 becomes "pet" and index
  // 2 becomes "city". " Rex " goes out with its spaces.
  EXPECT_EQ(std::get<SubmitRecoverySetup>(tasks[1]),
            (SubmitRecoverySetup{"https://b.example", "ch", "pet", " Rex ", "city", "Oslo", "bob"}));
  EXPECT_TRUE(d.ui.item("Saving...")->disabled);
}

TEST(RecoverySetupScreen, AFailedLoadShowsItsErrorUntilTheNextTry) {
  RecoverySetupForm failed{.server = "https://b.example", .catalogue_load_done = true};
  // Used both as the start of the load and as the driver's clock, which makes the time since that
  // start exactly zero. The retry rule asks for a full second.
  const auto started_at = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  failed.catalogue_load_started = started_at;
  failed.error = "load recovery questions: broker rejected request: recovery-catalogue http 500: oops";
  ScreenDriver d(failed);
  // The clock stands still, so however long the frames take no next load is due yet.
  d.services.context.clock = [started_at] { return started_at; };
  for (int i = 0; i < 3; ++i) d.frame();
  // A finished load with no questions would be tried again once the wait is over, so an empty list
  // here depends on the clock set above.
  EXPECT_TRUE(started(d).empty());
  ASSERT_TRUE(d.ui.click("Back to login"));
  d.run_input();
  EXPECT_EQ(d.current<SignInForm>(), (SignInForm{.server = "https://b.example"}));
}

TEST(StageScreens, AResultArrivingAfterCancelOrBackChangesNothing) {
  // Each screen starts its task, is left, and the task then writes through the ticket it got.
  struct Case {
    const char* name;
    session::AppScreen screen;
    const char* start;  // the button that starts the task
    const char* leave;
  };
  // Six digits are already filled in, so one click on the button passes the check and starts the
  // task.
  TwoFactorForm code{.server = "https://b.example", .username = "bob", .challenge = "ch", .code = "123456"};
  // The password is over the eight-character minimum and the confirmation matches, so Save is
  // accepted at once.
  ChangePasswordForm change{.server = "https://b.example", .username = "bob", .challenge = "ch",
                            .new_password = "long enough", .confirm_password = "long enough"};
  const Case cases[] = {
      {"two-factor, Cancel", code, "Verify and connect", "Cancel"},
      {"change password, Back", change, "Save and continue", "Back to login"},
  };
  for (const auto& c : cases) {
    ScreenDriver d(c.screen);
    d.frame();
    ASSERT_TRUE(d.ui.click(c.start)) << c.name;
    d.run_input();
    ASSERT_TRUE(d.ui.click(c.leave)) << c.name;
    d.run_input();
    // Taken after leaving, as the state that the late result must not touch.
    const auto before = d.current<SignInForm>();
    session::ScreenTicket origin;
    {
      // The lock covers the copy only. The ticket is used after it is released, much as a
      // finishing task would use it.
      std::lock_guard lock(d.tasks->mutex);
      ASSERT_EQ(d.tasks->started.size(), 1u) << c.name;
      origin = d.tasks->started[0].origin;
    }
    // The ticket belongs to the screen that started the task. Once that screen has been left,
    // still_current is false and show refuses to replace what is there now. Without this, a slow
    // failure would throw the user out of the sign-in form.
    EXPECT_FALSE(origin.still_current()) << c.name;
    EXPECT_FALSE(origin.show(session::EndedScreen{"late failure"})) << c.name;
    EXPECT_EQ(d.current<SignInForm>(), before) << c.name;
  }
}

TEST(RecoverySetupScreen, AFailedLoadMakesOneRequestThenShowsItsError) {
  ScreenDriver d(RecoverySetupForm{.server = "https://b.example", .username = "bob", .challenge = "ch"});
  // The load starts during these frames; its ticket, read below, gives the test the same way in
  // that the real task has.
  for (int i = 0; i < 3; ++i) d.frame();
  session::ScreenTicket origin;
  {
    std::lock_guard lock(d.tasks->mutex);
    ASSERT_EQ(d.tasks->started.size(), 1u);
    origin = d.tasks->started[0].origin;
  }
  // The load fails, as the task writes it.
  ASSERT_TRUE(origin.edit<RecoverySetupForm>([](RecoverySetupForm& f) {
    // These fields go together: no load running, one finished, and the catalogue still empty.
    // recovery_view reads that as unavailable rather than loading.
    f.catalogue_loading = false;
    f.catalogue_load_done = true;
    f.error = "load recovery questions: broker unreachable: connection refused";
  }));
  // Frames drawn right after the failure. A step that looked only at the empty catalogue would
  // start a load in each of them.
  for (int i = 0; i < 5; ++i) d.frame();
  EXPECT_EQ(started(d).size(), 1u) << "no reload after a failed load";
  EXPECT_EQ(recovery_view(d.current<RecoverySetupForm>()), RecoveryView::unavailable);
  EXPECT_TRUE(d.ui.items("##question_1").empty());
  EXPECT_TRUE(d.ui.item("Back to login"));
}

// Builds a session whose setup names two actions but has a challenge only for the password change,
// so that step is the one shown. The caller keeps its own shared_ptr to the services and can later
// see whether the session was stopped.
session::SessionScreen session_with_setup(std::shared_ptr<session::SessionServices> services) {
  session::SessionScreen s;
  s.record.services = std::move(services);
  session::AccountSetup setup{.server = "https://b.example", .username = "bob",
                              .required_actions = {"recovery_questions", "password_change"}};
  // The challenge is set twice: the setup's own copy decides which step is usable, the one in the
  // nested form belongs to the request that form would send.
  setup.password_change_challenge = "pc";
  setup.change_password = {.server = "https://b.example", .username = "bob", .challenge = "pc"};
  s.record.account_setup = setup;
  return s;
}

TEST(AccountSetupOverlay, SwallowsClicksAndDragsMeantForTheSessionView) {
  auto services = std::make_shared<session::SessionServices>(session::SessionGrant{});
  // Wide enough that the view shows on all sides of the window.
  const ImVec2 display{1000, 800};
  ScreenDriver d(session_with_setup(services), display);
  for (int i = 0; i < 3; ++i) d.frame();
  const auto field = d.ui.item("##new_password");
  ASSERT_TRUE(field) << "the password change shows first";
  // A result of 0 means that the window's name begins with this text; what follows it is left
  // open.
  EXPECT_EQ(field->window.find("Tessary account setup"), 0u);
  // Half of the 1000-pixel display is 500, with one pixel allowed for rounding.
  EXPECT_NEAR((field->min.x + field->max.x) / 2, 500, 1) << "centred";

  // One plain click at the top left, then a drag: press at (100, 700), move to (400, 740),
  // release. All these points lie outside the centred window. Both drivers get the same input, so
  // the setup is what makes the difference.
  auto click_and_drag = [](ScreenDriver& on) {
    on.ui.click_at({100, 100});
    on.run_input();
    on.ui.move_to({100, 700});
    on.ui.queue(window_input::PointerButton{{100, 700}, window_input::Button::primary, true, {}});
    on.ui.move_to({400, 740});
    on.ui.queue(window_input::PointerButton{{400, 740}, window_input::Button::primary, false, {}});
    on.run_input();
  };
  click_and_drag(d);
  EXPECT_EQ(d.view_presses, 0);
  EXPECT_FALSE(d.view_dragged);
  // A swallowed click must not end the session either.
  EXPECT_FALSE(services->stopped());

  // Without the setup the same input reaches the view.
  session::SessionScreen plain;
  plain.record.services = services;
  ScreenDriver without(plain, display);
  without.frame();
  click_and_drag(without);
  EXPECT_EQ(without.view_presses, 2);  // the click, and the drag let go over it
  EXPECT_TRUE(without.view_dragged);
}

TEST(AccountSetupOverlay, ASessionReplacedUnderTheWindowLeavesNoClickSwallowed) {
  auto services = std::make_shared<session::SessionServices>(session::SessionGrant{});
  // A second driver used only to find where the checkbox is drawn. The session under test has no
  // such item yet, and both drivers use the same default display size, so the position fits.
  ScreenDriver form(SignInForm{});
  form.frame();
  const ImVec2 box = form.ui.item("Remember this device")->centre();

  ScreenDriver d(session_with_setup(services));
  // The pointer is put on the later checkbox while the setup window is still up. No further move
  // follows, so the coming click has to work without a fresh hover.
  d.ui.move_to(box);
  for (int i = 0; i < 3; ++i) d.frame();
  // A task's result replaces the session (an accepted step): the window is not drawn again.
  d.edit([](session::AppScreen& s) { s = SignInForm{}; });
  d.frame();
  // The frame the form's entry takes the keyboard in (a press in it finds the other items blocked).
  d.frame();
  // The pointer rests where it was: only the button goes down and up.
  d.ui.queue(window_input::PointerButton{{box.x, box.y}, window_input::Button::primary, true, {}});
  d.ui.queue(window_input::PointerButton{{box.x, box.y}, window_input::Button::primary, false, {}});
  d.run_input();
  // The box is ticked only if the press got through, so a block left behind by the vanished window
  // would show here.
  EXPECT_TRUE(d.current<SignInForm>().remember_device);
}

TEST(AccountSetupOverlay, BackToLoginStopsTheSessionBeforeSignInShows) {
  auto services = std::make_shared<session::SessionServices>(session::SessionGrant{});
  ScreenDriver d(session_with_setup(services));
  for (int i = 0; i < 3; ++i) d.frame();
  ASSERT_TRUE(d.ui.click("Back to login"));
  d.run_input();
  // Both flags must be set: the stop was asked for, and the session has really stopped by the time
  // the sign-in form is current.
  EXPECT_TRUE(services->stop_requested);
  EXPECT_TRUE(services->session_stopped);
  // Server and user name come over from the setup, so the user need not type them again.
  EXPECT_EQ(d.current<SignInForm>(), (SignInForm{.server = "https://b.example", .username = "bob"}));
  // The sign-in form takes clicks again: the modal is gone with the session.
  ASSERT_TRUE(d.ui.click("Remember this device"));
  d.run_input();
  EXPECT_TRUE(d.current<SignInForm>().remember_device);
}

TEST(AccountSetupOverlay, WithoutAUsableStepOnlyTheMessageShows) {
  auto services = std::make_shared<session::SessionServices>(session::SessionGrant{});
  auto screen = session_with_setup(services);
  // Takes away the one action that has a challenge. recovery_questions is still named but has
  // none, so no step can be shown.
  screen.record.account_setup->required_actions = {"recovery_questions"};
  ScreenDriver d(screen);
  for (int i = 0; i < 3; ++i) d.frame();
  EXPECT_TRUE(d.ui.items("##new_password").empty());
  EXPECT_TRUE(d.ui.items("##question_1").empty());
  // The recovery step would load its catalogue as soon as it was drawn; no task means that it was
  // not entered in the background.
  EXPECT_TRUE(started(d).empty());
}

}  // namespace
}  // namespace tessary::signin

namespace tessary::signin {
namespace {

// Enter in a stage form's entry does what a click on its main button does, once: a second Enter
// while the request runs (the button disabled) starts nothing.
TEST(StageScreens, EnterInAnEntryActsAsTheMainButton) {
  struct Case {
    const char* name;
    session::AppScreen first;
    const char* field;
    std::string_view typed;
  };
  session::RecoverySetupForm recovery{.server = "https://b.example", .username = "bob", .challenge = "ch"};
  // Marks the load as done and fills the catalogue, so the entries are there in the first frame
  // and no load task upsets the count of started tasks.
  recovery.catalogue_load_done = true;
  recovery.catalogue = {{"pet", "First pet?"}, {"street", "First street?"}};
  // Two different indexes, because a save needs two different questions.
  recovery.question_1 = 0;
  recovery.question_2 = 1;
  recovery.answer_1 = "rex";
  // Each form is complete except for the entry that gets the focus. The typed text is the last
  // thing missing, so the first Enter has to be accepted.
  const std::vector<Case> cases = {
      {"two-factor", TwoFactorForm{.server = "https://b.example", .username = "bob", .challenge = "ch"}, "##code",
       "123456"},
      {"change password",
       ChangePasswordForm{
           .server = "https://b.example", .username = "bob", .challenge = "ch", .new_password = "a long new password"},
       "##confirm_password", "a long new password"},
      {"recovery setup", recovery, "##answer_2", "elm"},
      {"password reset", session::PasswordResetForm{.server = "https://b.example"}, "##username", "bob"},
  };
  for (const Case& c : cases) {
    ScreenDriver d(c.first);
    d.frame();
    // The click gives the entry the keyboard; without it neither the text nor Enter would reach
    // the form.
    ASSERT_TRUE(d.ui.click(c.field)) << c.name;
    d.ui.type(c.typed);
    d.run_input();
    // Typing alone submits nothing, not even the sixth digit of a code.
    ASSERT_TRUE(started(d).empty()) << c.name;
    d.ui.press_key(window_input::Key::Enter);
    d.run_input();
    EXPECT_EQ(started(d).size(), 1u) << c.name << ": Enter submits";
    // The first task is still open, since nothing writes a result back. The count must stay at
    // one.
    d.ui.press_key(window_input::Key::Enter);
    d.run_input();
    EXPECT_EQ(started(d).size(), 1u) << c.name << ": not again while it runs";
  }
}

}  // namespace
}  // namespace tessary::signin
