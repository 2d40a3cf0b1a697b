#include "tessary/signin/notices.hpp"

#include <gtest/gtest.h>

#include <mutex>

namespace tessary::signin {
namespace {

using session::AdminPasskeyNotice;
using session::EndedScreen;
using session::SignInForm;

// The message alone decides, by exact match: a capital U, a trailing space or a missing full stop
// is enough to turn a sign-out into a disconnect.
TEST(SessionEnded, OnlyTheTwoOrderlyEndsReadAsSignedOut) {
  struct Case {
    std::string message;
    bool orderly;
  };
  const Case cases[] = {
      {"user disconnect", true},
      {"Your workspace session has ended.", true},
      {"User disconnect", false},
      {"user disconnect ", false},
      {"Your workspace session has ended", false},
      {"", false},
      {"login: broker unreachable: connection refused", false},
  };
  for (const auto& c : cases) {
    const EndedScreen ended{c.message};
    const EndedNotice n = ended_notice(ended);
    EXPECT_EQ(n.orderly, c.orderly) << c.message;
    if (c.orderly) {
      EXPECT_EQ(n.title, "Signed out");
      EXPECT_EQ(n.body, "Your workspace session has ended. Sign in again to reconnect.");
      EXPECT_EQ(n.body.find("user disconnect"), std::string_view::npos);
    } else {
      EXPECT_EQ(n.title, "Disconnected");
      EXPECT_EQ(n.body, c.message);  // shown unchanged, the empty one too
    }
  }
}

TEST(SessionEnded, BackToLoginStartsAFreshFormOnTheDefaultBroker) {
  const StepContext context{.default_broker_url = "https://default.example"};
  // Without a press next stays unset, which leaves the ended screen up.
  EXPECT_FALSE(session_ended_step(false, context).next);
  Effects out = session_ended_step(true, context);
  ASSERT_TRUE(out.next);
  EXPECT_EQ(std::get<SignInForm>(*out.next), SignInForm{.server = "https://default.example"});
}

TEST(AdminPasskey, TitleFollowsTheStageAndTheTextNamesTheUser) {
  AdminPasskeyNotice notice{.username = "root-admin", .registration_required = true};
  EXPECT_EQ(admin_passkey_title(notice), "Admin passkey registration required");
  notice.registration_required = false;
  EXPECT_EQ(admin_passkey_title(notice), "Admin passkey required");
  EXPECT_EQ(admin_passkey_explanation(notice),
            "root-admin is a privileged account. Complete the FIDO2/WebAuthn ceremony in the Tessary admin console, "
            "then return here and sign in again.");
}

TEST(AdminPasskey, OpenConsoleHandsOnOnlyHttpsAndEachResultOverwritesTheStatus) {
  AdminPasskeyNotice notice{.server = "https://b.example", .username = "root", .console_url = "https://admin.example/"};
  Effects out = admin_passkey_step(notice, {.open_console = true});
  EXPECT_EQ(out.open_url, "https://admin.example/");
  EXPECT_FALSE(notice.status);  // until the browser answers

  // Recording success twice leaves a single sentence, so the status is replaced and not appended
  // to.
  record_console_result(notice, std::nullopt);
  record_console_result(notice, std::nullopt);
  EXPECT_EQ(notice.status, "Admin console opened in your browser.");
  record_console_result(notice, std::string("xdg-open exited with status 3"));
  EXPECT_EQ(notice.status, "Could not open browser: xdg-open exited with status 3");

  // The step itself refuses these: no address is handed out, and the failure is in status at once,
  // with no browser asked.
  for (const char* url : {"http://admin.example/", "javascript:alert(1)", "file:///etc/passwd", ""}) {
    notice.console_url = url;
    // Clears the previous round's message, which would otherwise satisfy the checks below.
    notice.status.reset();
    out = admin_passkey_step(notice, {.open_console = true});
    EXPECT_FALSE(out.open_url) << url;
    ASSERT_TRUE(notice.status) << url;
    // Searching backwards from position 0 can match only at the very start, so a result of 0 means
    // the status begins with this prefix.
    EXPECT_EQ(notice.status->rfind("Could not open browser: ", 0), 0u) << *notice.status;
  }
}

TEST(AdminPasskey, BackToLoginKeepsServerAndUserName) {
  AdminPasskeyNotice notice{.server = "https://b.example", .username = "root", .console_url = "https://a.example/",
                            .status = std::string("Admin console opened in your browser.")};
  Effects out = admin_passkey_step(notice, {.back_to_login = true});
  ASSERT_TRUE(out.next);
  EXPECT_EQ(std::get<SignInForm>(*out.next), (SignInForm{.server = "https://b.example", .username = "root"}));
}

// Holds the callback, as a browser that answers later would.
class LaterBrowser final : public BrowserOpener {
 public:
  // A second open overwrites pending, so only the latest request can still be answered.
  void open(std::string url, std::function<void(std::optional<std::string>)> done) override {
    urls.push_back(std::move(url));
    pending = std::move(done);
  }
  std::vector<std::string> urls;
  std::function<void(std::optional<std::string>)> pending;
};

TEST(AdminPasskey, BrowserResultLandsOnlyOnTheNoticeItWasAskedFrom) {
  auto shared = std::make_shared<session::ScreenState>(AdminPasskeyNotice{.console_url = "https://a.example/"});
  auto browser = std::make_shared<LaterBrowser>();
  const ScreenServices services{.browser = browser};

  // Runs the step and its effects under one lock. The ticket takes the generation read at that
  // moment, which ties the answer to this showing of the notice.
  auto press = [&] {
    session::NextScreen next;
    std::lock_guard lock(shared->mutex());
    auto& notice = std::get<AdminPasskeyNotice>(shared->screen());
    apply_effects(admin_passkey_step(notice, {.open_console = true}), next,
                  session::ScreenTicket{shared, shared->generation()}, FormPlace::screen, services);
  };
  press();
  ASSERT_EQ(browser->urls, std::vector<std::string>{"https://a.example/"});
  // Answered with the lock released, since the callback writes into the shared screen itself.
  browser->pending(std::nullopt);
  {
    std::lock_guard lock(shared->mutex());
    EXPECT_EQ(std::get<AdminPasskeyNotice>(shared->screen()).status, "Admin console opened in your browser.");
  }

  press();
  {
    std::lock_guard lock(shared->mutex());
    // The new notice has the same type and content as the old one, so only the ticket's generation
    // can tell the late answer that its notice is gone.
    shared->replace(AdminPasskeyNotice{.console_url = "https://a.example/"});  // left and came back
  }
  browser->pending(std::string("late"));
  std::lock_guard lock(shared->mutex());
  EXPECT_FALSE(std::get<AdminPasskeyNotice>(shared->screen()).status);
}

}  // namespace
}  // namespace tessary::signin
