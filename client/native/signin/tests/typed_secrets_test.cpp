// What the user typed into a sign-in screen leaves memory with the screen, whatever moves the
// screen on: here the broker's answers (over HTTPS to the broker test peer) do, and one frame
// later no copy is left anywhere in this process: not in the form, the toolkit, the task, the
// request body or the HTTP layer.

#include "broker_fixture.hpp"
#include "screen_driver.hpp"
#include "tessary/broker_tasks/connect.hpp"
#include "tessary/runtime/runtime.hpp"
#include "tessary/shell/connect_worker.hpp"
#include "tessary/signin/broker_stage_tasks.hpp"
#include "tessary/testing/memory_scan.hpp"

#include <chrono>
#include <functional>
#include <vector>
#include <thread>

namespace tessary::signin {
namespace {

namespace tt = tessary::testing;
using tt::PlantedSecret;

class TypedSecrets : public testing::BrokerOverHttps {
 public:
  // Types the secret into the entry, straight into the toolkit's input queue: no copy of the
  // test's own is left behind.
  static void type_into(testing::ScreenDriver& d, const char* entry_id, const PlantedSecret& secret) {
    ASSERT_TRUE(d.ui.click(entry_id)) << entry_id;
    d.run_input();
    secret.with_plain([&](std::string_view s) { d.ui.io().AddInputCharactersUTF8(s.data()); });
    d.frame();
  }

  // Draws frames (and runs `each`) until the screen is `name`, then one more frame.
  static bool frames_until(testing::ScreenDriver& d, std::string_view name, const std::function<void()>& each = {}) {
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30); std::chrono::steady_clock::now() < until;) {
      if (each) each();
      d.frame();
      if (d.screen_name() == name) {
        d.frame();
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  // The positive control: while the form is open, the typed secret is found.
  static void expect_typed(const PlantedSecret& secret, const char* what) {
    EXPECT_FALSE(secret.find().empty()) << what << ": the control found nothing in the open form";
  }
  static void expect_gone(const PlantedSecret& secret, const char* what) {
    const auto hits = secret.find();
    EXPECT_TRUE(hits.empty()) << what << ":\n" << PlantedSecret::describe(hits);
  }
};

TEST_F(TypedSecrets, StagesTheBrokerMovesOnLeaveNoCopyOfWhatWasTyped) {
  TESSARY_SKIP_WITHOUT_MEMORY_SCAN();
  session::PasswordResetForm reset{.server = broker.url(), .username = "ann"};
  reset.challenge = "r-ch";
  reset.reset_token = "reset-token";
  struct Case {
    const char* name;
    tt::BrokerRoutes routes;
    session::AppScreen form;
    std::vector<const char*> entries;  // each gets the secret
    std::size_t length;                // of the secret
    const char* button;
    std::string_view next;  // the screen the broker's answer leads to
  };
  const std::string grant = R"({"bearer":"B","user_id":"u"})";
  const Case cases[] = {
      {"granted password change",
       {{"POST /v1/auth/login/change-password", {{200, grant}}}},
       session::ChangePasswordForm{.server = broker.url(), .username = "ann", .challenge = "pc-ch"},
       {"##new_password", "##confirm_password"},
       36,
       "Save and continue",
       "Connecting"},
      {"completed password reset",
       {{"POST /v1/auth/password-reset/complete", {{200, "{}"}}}},
       reset,
       {"##new_password", "##confirm_password"},
       36,
       "Reset password",
       "SignIn"},
      {"granted recovery code",
       {{"POST /v1/auth/login/recovery", {{200, grant}}}},
       session::TwoFactorForm{.server = broker.url(), .username = "ann", .challenge = "tf-ch", .use_recovery_code = true},
       {"##recovery_code"},
       16,
       "Verify and connect",
       "Connecting"},
  };
  for (const Case& c : cases) {
    broker.set_routes(c.routes);
    testing::ScreenDriver d(c.form);
    d.services.tasks = std::make_shared<BrokerStageTasks>();
    d.frame();
    const PlantedSecret secret(c.length);
    for (const char* entry : c.entries) type_into(d, entry, secret);
    expect_typed(secret, c.name);
    ASSERT_TRUE(d.ui.click(c.button)) << c.name;
    d.run_input();
    ASSERT_TRUE(frames_until(d, c.next)) << c.name << ": the screen is " << d.screen_name();
    expect_gone(secret, c.name);
  }
}

// The sign-in goes the whole way it goes in the client: the Connecting screen, the connect
// worker and its task, the broker's answers, the screen they lead to.
TEST_F(TypedSecrets, ASignInThatEndsLeavesNoCopyOfThePassword) {
  TESSARY_SKIP_WITHOUT_MEMORY_SCAN();
  struct Case {
    const char* name;
    tt::BrokerRoutes routes;
    std::string_view next;
  };
  const Case cases[] = {
      {"refused sign-in", {{"POST /v1/auth/login", {{401, R"({"error":"invalid credentials"})"}}}}, "SignIn"},
      {"granted sign-in, no session",
       {{"POST /v1/auth/login", {{200, R"({"bearer":"B","user_id":"u"})"}}},
        {"POST /v1/sessions", {{503, "busy"}}},
        {"POST /v1/client/diagnostics", {{204, ""}}}},
       "Ended"},
  };
  rt::Runtime runtime;
  for (const Case& c : cases) {
    broker.set_routes(c.routes);
    testing::ScreenDriver d(session::SignInForm{.server = broker.url(), .username = "ann"});
    shell::ConnectWorker worker(runtime, d.shared, std::make_shared<broker_tasks::BrokerConnectTask>());
    d.frame();
    const PlantedSecret secret(36);
    type_into(d, "##password", secret);
    expect_typed(secret, c.name);
    ASSERT_TRUE(d.ui.click("Connect")) << c.name;
    d.run_input();
    ASSERT_EQ(d.screen_name(), "Connecting") << c.name;
    ASSERT_TRUE(frames_until(d, c.next, [&] { worker.poll(); })) << c.name << ": the screen is " << d.screen_name();
    // The task ends right after it has shown its screen.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    d.frame();
    expect_gone(secret, c.name);
  }
}

}  // namespace
}  // namespace tessary::signin
