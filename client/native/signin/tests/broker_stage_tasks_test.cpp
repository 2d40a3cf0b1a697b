// The screens with the broker's stage tasks behind them, against the broker test peer: what is
// typed reaches the broker, and its answer lands in the form that asked.

#include "broker_fixture.hpp"
#include "screen_driver.hpp"
#include "tessary/signin/broker_stage_tasks.hpp"
#include "tessary/testing/broker_peer.hpp"
#include "tessary/testing/env.hpp"
#include "tessary/testing/test_pki.hpp"

#include <chrono>
#include <thread>

namespace tessary::signin {
namespace {


// Polls every 20 ms for up to 15 seconds and gives the result of done, which may therefore run
// several hundred times. The last call after the deadline catches a condition that came true
// during the final sleep.
template <class Pred>
bool eventually(Pred done) {
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15); std::chrono::steady_clock::now() < until;) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done();
}

class BrokerStages : public testing::BrokerOverHttps {
 public:
  // A driver whose screens start the real tasks.
  void use_broker(testing::ScreenDriver& d) { d.services.tasks = std::make_shared<BrokerStageTasks>(); }
};

TEST_F(BrokerStages, ARejectedCodeComesBackToTheTwoFactorScreen) {
  broker.set_routes({{"POST /v1/auth/login/totp", {{401, ""}}}});
  testing::ScreenDriver d(session::TwoFactorForm{.server = broker.url(), .username = "ann", .challenge = "tf-ch"});
  use_broker(d);
  d.frame();
  ASSERT_TRUE(d.ui.click("##code"));
  d.ui.type("123456");
  d.run_input();
  ASSERT_TRUE(d.ui.click("Verify and connect"));
  d.run_input();
  // No frame is drawn while waiting: the answer is written into the form by the task itself.
  ASSERT_TRUE(eventually([&] { return !d.current<session::TwoFactorForm>().verifying; }));
  const auto form = d.current<session::TwoFactorForm>();
  EXPECT_EQ(form.error, std::string(broker_tasks::kCodeRejected));
  EXPECT_EQ(form.failed_attempts, 1);
  const auto requests = broker.requests();
  ASSERT_EQ(requests.size(), 1u);
  // The challenge comes from the form and the code from the keyboard, so this covers the whole way
  // from entry to request.
  EXPECT_EQ(requests[0].body, R"({"challenge":"tf-ch","code":"123456"})");
}

TEST_F(BrokerStages, TheAccountSetupLoadsItsQuestionsIntoTheFormOverTheSession) {
  broker.set_routes({{"GET /v1/auth/recovery-questions/catalogue",
                      {{200, R"({"questions":[{"id":"q1","prompt":"First pet?"},{"id":"q2","prompt":"Home town?"}]})"}}}});
  session::SessionScreen s;
  s.record.services = std::make_shared<session::SessionServices>(session::SessionGrant{});
  session::AccountSetup setup{.server = broker.url(), .username = "ann", .required_actions = {"recovery_questions"}};
  setup.recovery_setup_challenge = "rs-ch";
  setup.recovery_setup = {.server = broker.url(), .username = "ann", .challenge = "rs-ch"};
  s.record.account_setup = setup;
  testing::ScreenDriver d(std::move(s), {900, 700});
  use_broker(d);
  ASSERT_TRUE(eventually([&] {
    // Frames are drawn inside the wait because the load is started by the screen's step, not by
    // opening the screen.
    d.frame();
    return d.current<session::SessionScreen>().record.account_setup->recovery_setup.catalogue_load_done;
  }));
  const session::RecoverySetupForm form = d.current<session::SessionScreen>().record.account_setup->recovery_setup;
  // Stops the test before catalogue[1] is read, and shows the form's error if the load failed.
  ASSERT_EQ(form.catalogue.size(), 2u) << form.error.value_or("-");
  EXPECT_EQ(form.catalogue[1].id, "q2");
  // One request in spite of the many frames drawn while waiting: a load under way is not started
  // again.
  EXPECT_EQ(broker.requests().size(), 1u);
}

}  // namespace
}  // namespace tessary::signin
