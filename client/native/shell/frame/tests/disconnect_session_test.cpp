// The user's disconnect through a whole session: the session runtime against the session-server
// peer (its channel 1 joined to a real Xvnc), Ctrl+Alt+Shift+Q in the session frame, and the
// peer seeing the client's socket close.

#include "tessary/shell/session_frame.hpp"

#include "fake_texture.hpp"
#include "tessary/runtime/runtime.hpp"
#include "tessary/session/session_runtime.hpp"
#include "tessary/testing/imgui_harness.hpp"
#include "tessary/testing/session_peer.hpp"
#include "tessary/testing/xvnc.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace tessary::shell {
namespace {

namespace wi = window_input;
using namespace std::chrono_literals;

// Runs in three steps: open a real session and wait until the peer reports its bridge open, draw
// one frame with Q pressed, then swap in the screen that frame asked for and time how soon the
// peer sees the close.
TEST(SessionFrameDisconnect, QClosesTheSessionSocketWithinASecond) {
  tessary::testing::Xvnc xvnc(800, 600);
  if (!xvnc.running()) GTEST_SKIP() << "Xvnc is not available";
  tessary::testing::SessionPeerOptions options;
  options.bridge_rfb = "127.0.0.1:" + std::to_string(xvnc.port());
  tessary::testing::SessionPeer peer(options);

  rt::Runtime runtime;
  auto screen = std::make_shared<session::ScreenState>(session::ConnectingScreen{});
  auto services =
      std::make_shared<session::SessionServices>(session::SessionGrant{"sid-frame", "cap-frame", peer.address(), false});
  auto done = std::make_shared<std::promise<session::SessionOutcome>>();
  auto outcome = done->get_future();
  // The promise, screen and services are captured by value, so the task keeps them alive even if a
  // failed assertion leaves the test early.
  runtime.spawn([&runtime, done, screen, services]() -> boost::asio::awaitable<void> {
    // Named values only: GCC 12 destroys class temporaries made inside a co_await expression twice.
    std::optional<session::ManualUpdateHint> hint;
    auto handlers = std::make_shared<session::SessionHandlers>();
    session::SessionOptions opts;
    done->set_value(
        co_await session::run_workspace_session(runtime, hint, std::nullopt, screen, services, false, handlers, opts));
  });
  // The runtime returns once the session is published; its tasks run on.
  ASSERT_EQ(outcome.wait_for(30s), std::future_status::ready) << "no session";
  // An empty outcome means success; a filled one holds the error text.
  const session::SessionOutcome error = outcome.get();
  ASSERT_FALSE(error) << *error;
  ASSERT_TRUE(peer.wait_for("bridge_open", 10s));

  SessionViewOptions view_options;
  view_options.make_texture = view::testing::fake_factory();
  view_options.monitor_layout = [] { return std::optional<view::MonitorLayout>(); };
  SessionFrame frame({}, view_options);
  tessary::testing::ImGuiHarness ui{{800, 600}};
  // The context binds the first six flags by reference and by position; as all are bool, a swapped
  // pair would still compile.
  bool drawer = false, display = false, palette = false, v1 = false, diagnostics = false, chat = false, audit = false;
  wi::FrameInput input;
  input.focused = true;
  wi::KeyEvent q;
  q.key = wi::Key::Q;
  q.pressed = true;
  q.modifiers.alt = q.modifiers.ctrl = q.modifiers.shift = q.modifiers.command = true;
  input.modifiers = q.modifiers;
  input.events = {q};

  std::optional<session::AppScreen> replaced;
  ui.frame([&] {
    // Held for drawing and replacing alike, so no other holder of this mutex can change the screen
    // between them.
    std::lock_guard lock(screen->mutex());
    session::NextScreen next;
    SessionFrameContext ctx{{drawer, display, palette, v1, diagnostics, chat}, audit, input, next, runtime};
    ImGui::Begin("##screen");
    frame.draw(std::get<session::SessionScreen>(screen->screen()), ctx);
    ImGui::End();
    // A failure here returns from the lambda only, so the checks after the frame still run.
    ASSERT_TRUE(next);
    // Keeps the old session screen alive past the lock, so that its destructor runs at the reset
    // below with the mutex free.
    replaced.emplace(screen->replace(std::move(*next)));
  });
  const auto pressed_at = std::chrono::steady_clock::now();
  EXPECT_TRUE(services->stop_requested);
  EXPECT_TRUE(services->session_stopped);
  {
    std::lock_guard lock(screen->mutex());
    const auto* ended = std::get_if<session::EndedScreen>(&screen->screen());
    ASSERT_NE(ended, nullptr);
    EXPECT_EQ(ended->message, "user disconnect");
  }
  replaced.reset();
  EXPECT_TRUE(peer.wait_for("closed", 1s)) << "the session's socket is still open a second after Q";
  // Also bounds what the one-second wait leaves out, such as destroying the old screen; the extra
  // 500 ms is slack.
  EXPECT_LT(std::chrono::steady_clock::now() - pressed_at, 1500ms);
}

}  // namespace
}  // namespace tessary::shell
