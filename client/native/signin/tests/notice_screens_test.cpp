// The admin-passkey, session-ended and password-reset screens drawn headless.

#include "screen_driver.hpp"
#include "tessary/signin/notices.hpp"
#include "tessary/signin/password_reset.hpp"

namespace tessary::signin {
namespace {

using session::AdminPasskeyNotice;
using session::EndedScreen;
using session::PasswordResetForm;
using session::SignInForm;
using testing::ScreenDriver;

// Stands in for the real browser: open only records the URL and keeps the callback, so a test
// decides when the answer comes and what it says. The two vectors grow together, so the same index
// in both belongs to the same call.
class HeldBrowser final : public BrowserOpener {
 public:
  void open(std::string url, std::function<void(std::optional<std::string>)> done) override {
    urls.push_back(std::move(url));
    pending.push_back(std::move(done));
  }
  std::vector<std::string> urls;
  std::vector<std::function<void(std::optional<std::string>)>> pending;
};

TEST(AdminPasskeyScreen, ConsoleButtonOpensTheBrowserAndItsAnswerShowsAsTheStatus) {
  ScreenDriver d(AdminPasskeyNotice{.server = "https://b.example", .username = "root",
                                    .console_url = "https://admin.example/"});
  auto browser = std::make_shared<HeldBrowser>();
  d.services.browser = browser;
  d.frame();
  const auto button = d.ui.item("Open admin console");
  ASSERT_TRUE(button);
  EXPECT_FLOAT_EQ(button->width(), 420);
  EXPECT_FLOAT_EQ(button->height(), 40);
  // The window is 520 wide with margins of 48, which leaves 424; the 420 button has 4 to spare, 2
  // on each side, so it starts at 50.
  EXPECT_FLOAT_EQ(button->min.x, 48 + 2);  // centred in the 424 left between the margins

  d.ui.click("Open admin console");
  d.run_input();
  // Has to be an ASSERT, as the next line indexes pending and needs at least one recorded call.
  ASSERT_EQ(browser->urls, std::vector<std::string>{"https://admin.example/"});
  browser->pending[0](std::string("xdg-open: No such file or directory"));
  d.frame();
  EXPECT_EQ(d.current<AdminPasskeyNotice>().status, "Could not open browser: xdg-open: No such file or directory");

  ASSERT_TRUE(d.ui.click("Back to login"));
  d.run_input();
  // Comparing the whole form shows that server and user name are carried over and that every other
  // compared field is back at its default.
  EXPECT_EQ(d.current<SignInForm>(), (SignInForm{.server = "https://b.example", .username = "root"}));
}

TEST(SessionEndedScreen, BackToLoginIsCentredAndStartsAFreshForm) {
  ScreenDriver d(EndedScreen{"user disconnect"});
  d.frame();
  const auto back = d.ui.item("Back to login");
  ASSERT_TRUE(back);
  EXPECT_GE(back->width(), 160);
  EXPECT_GE(back->height(), 32);
  // Half of the 520 window width, with half a pixel allowed for rounding.
  EXPECT_NEAR(back->centre().x, 260, 0.5);
  d.ui.click("Back to login");
  d.run_input();
  // The ended screen was given only a message, so unlike the passkey notice there is no server to
  // carry over and the default one is used.
  EXPECT_EQ(d.current<SignInForm>(), SignInForm{.server = "https://default.example"});
}

// Takes one form through the first step, the busy state, the questions and back again, with the
// test writing the task's results into the form itself.
TEST(PasswordResetScreen, StepsShowTheirEntriesAndTheButtonIsDisabledWhileBusy) {
  ScreenDriver d(PasswordResetForm{.server = "https://b.example", .username = "bob"});
  d.frame();
  EXPECT_TRUE(d.ui.item("##server"));
  EXPECT_TRUE(d.ui.item("##username"));
  EXPECT_TRUE(d.ui.items("##answer0").empty());
  ASSERT_TRUE(d.ui.click("Continue"));
  d.run_input();
  {
    // The lock is held only for this block and released before the driver runs again.
    std::lock_guard lock(d.tasks->mutex);
    ASSERT_EQ(d.tasks->started.size(), 1u);
    const auto& start = std::get<StartPasswordReset>(d.tasks->started[0].task);
    EXPECT_EQ(start.server, "https://b.example");
    EXPECT_EQ(start.request_id, d.current<PasswordResetForm>().request_id);
  }
  const auto busy = d.ui.item("Finding questions...");
  ASSERT_TRUE(busy);
  EXPECT_TRUE(busy->disabled);
  EXPECT_FLOAT_EQ(busy->width(), 420);
  // A click on the disabled button starts nothing more.
  d.ui.click("Finding questions...");
  d.run_input();
  EXPECT_EQ(d.tasks->started.size(), 1u);

  // The questions arrive (the task's write): step 2 shows one masked entry per answer.
  d.edit([](session::AppScreen& s) {
    auto& f = std::get<PasswordResetForm>(s);
    // Clearing busy is what enables the button again, and answers needs one element per question,
    // since each entry edits its own.
    f.busy = false;
    f.questions = {{"q1", "First pet?"}, {"q2", "First street?"}};
    f.answers = {"", ""};
    f.challenge = "ch";
  });
  d.frame();
  EXPECT_TRUE(d.ui.items("##server").empty());
  ASSERT_TRUE(d.ui.item("##answer0"));
  ASSERT_TRUE(d.ui.item("##answer1"));
  // The first entry must end above the start of the second, so the two can't overlap.
  EXPECT_LT(d.ui.item("##answer0")->max.y, d.ui.item("##answer1")->min.y);
  EXPECT_FALSE(d.ui.item("Verify answers")->disabled);

  // Not available in step 2 drops the questions: step 1 again.
  d.edit([](session::AppScreen& s) {
    auto& f = std::get<PasswordResetForm>(s);
    f.challenge.reset();
    f.questions.clear();
    f.answers.clear();
    f.error = "Password reset is not available in this client yet. Contact your Tessary administrator.";
  });
  d.frame();
  EXPECT_TRUE(d.ui.item("##server"));
  EXPECT_TRUE(d.ui.item("Continue"));
}

// Enter acts as the step's button: with the confirmation still empty the form's own check
// answers, and no request goes out.
TEST(PasswordResetScreen, EnterInAnEntryActsAsTheStepButton) {
  PasswordResetForm f{.server = "https://b.example", .username = "bob"};
  // A form that already holds a reset token opens at the new password step, so the test needs no
  // questions or replies first.
  f.reset_token = "tok";
  ScreenDriver d(f);
  d.frame();
  ASSERT_TRUE(d.ui.click("##new_password"));
  // At 19 characters this is long enough to pass the length check, which leaves the empty
  // confirmation as the reason for the refusal.
  d.ui.type("a long new password");
  d.ui.press_key(window_input::Key::Enter);
  d.run_input();
  EXPECT_TRUE(d.tasks->started.empty());
  // The error proves that Enter reached the form's check; an ignored key would also have started
  // no task.
  EXPECT_TRUE(d.current<PasswordResetForm>().error);
}

}  // namespace
}  // namespace tessary::signin
