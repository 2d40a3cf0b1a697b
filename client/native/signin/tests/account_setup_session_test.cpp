// The account setup over a real session: Xvnc behind the session-server peer, the runtime
// publishing the session with its account setup, the window drawn headless over it.

#include "screen_driver.hpp"
#include "tessary/runtime/runtime.hpp"
#include "tessary/session/session_runtime.hpp"
#include "tessary/testing/env.hpp"
#include "tessary/testing/session_peer.hpp"
#include "tessary/testing/xvnc.hpp"

#include <future>

namespace tessary::signin {
namespace {

using namespace std::chrono_literals;
using session::SessionScreen;
using session::SignInForm;
using testing::ScreenDriver;

// Settings the test owns, nothing else started.
class QuietHandlers final : public session::SessionHandlers {
 public:
  protocol::PersistedSettings load_settings() override { return {}; }
  std::vector<session::ChatContact> chat_contacts() override { return {}; }
};

// Runs the session as the connect task does. A named coroutine with its own copies: a
// capturing coroutine lambda would have them destroyed twice.
boost::asio::awaitable<void> publish(rt::Runtime& runtime, std::shared_ptr<std::promise<session::SessionOutcome>> done,
                                     session::SharedScreen screen, std::shared_ptr<session::SessionServices> services,
                                     session::AccountSetup setup) {
  // Named values only: GCC 12 destroys class temporaries made inside a co_await expression twice.
  std::optional<session::ManualUpdateHint> hint;
  std::optional<session::AccountSetup> account_setup = std::move(setup);
  std::shared_ptr<session::SessionHandlers> handlers = std::make_shared<QuietHandlers>();
  session::SessionOptions options;
  done->set_value(
      co_await session::run_workspace_session(runtime, hint, account_setup, screen, services, false, handlers, options));
}

TEST(AccountSetupSession, BackToLoginClosesTheSessionsConnectionAndShowsSignIn) {
  tessary::testing::ScopedEnv no_audio{"TESSARY_AUDIO_DISABLE", "1"};
  tessary::testing::ScopedEnv no_print{"TESSARY_DISABLE_LOCAL_PRINTING", "1"};
  tessary::testing::Xvnc xvnc(640, 480, "setup desk");
  ASSERT_TRUE(xvnc.running());
  tessary::testing::SessionPeerOptions options;
  options.script = R"([{"op":"read_hello"},{"op":"welcome","set":{"abilities":{}}},{"op":"bridge_rfb","rfb":"127.0.0.1:)" +
                   std::to_string(xvnc.port()) + R"("}])";
  tessary::testing::SessionPeer peer(options);

  auto shared = std::make_shared<session::ScreenState>(session::ConnectingScreen{});
  auto services = std::make_shared<session::SessionServices>(session::SessionGrant{"sid", "cap", peer.address(), false});
  session::AccountSetup setup{.server = "https://b.example", .username = "bob", .required_actions = {"password_change"}};
  setup.password_change_challenge = "pc";
  setup.change_password = {.server = "https://b.example", .username = "bob", .challenge = "pc"};

  rt::Runtime runtime;
  auto published = std::make_shared<std::promise<session::SessionOutcome>>();
  auto outcome = published->get_future();
  runtime.spawn(publish(runtime, published, shared, services, setup));
  ASSERT_EQ(outcome.wait_for(30s), std::future_status::ready);
  ASSERT_FALSE(outcome.get());
  ASSERT_TRUE(peer.wait_for("bridge_open", 10s));

  ScreenDriver d(shared);
  for (int i = 0; i < 3; ++i) d.frame();
  EXPECT_EQ(d.screen_name(), "Session");
  EXPECT_FALSE(peer.wait_for("bridge_closed", 200ms));
  ASSERT_TRUE(d.ui.click("Back to login"));
  d.run_input();
  EXPECT_TRUE(services->stopped());
  EXPECT_EQ(d.current<SignInForm>(), (SignInForm{.server = "https://b.example", .username = "bob"}));
  const auto closed = peer.wait_for("bridge_closed", 10s);
  ASSERT_TRUE(closed) << "the session's connection is still open";
  EXPECT_EQ(closed->at("ended_by"), "client");
  EXPECT_TRUE(peer.wait_for("closed", 10s));
}

}  // namespace
}  // namespace tessary::signin
