// Signing in again and again from the 520 × 700 sign-in window to a workspace that already has
// the screen's size: every session keeps that size, none is shrunk to what the sign-in window
// would ask for. The real window on Xvfb with a window manager, the workspace an Xvnc behind
// the session-server peer.
#include "tessary/app/runner.hpp"
#include "tessary/testing/env.hpp"
#include "tessary/testing/session_peer.hpp"
#include "tessary/testing/session_window.hpp"
#include "tessary/testing/xvfb.hpp"
#include "tessary/testing/xvnc.hpp"

#include "session_harness.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

namespace tessary::app {
namespace {

using namespace std::chrono_literals;

struct Size {
  std::uint32_t w = 0, h = 0;
};

// The session's framebuffer; nullopt outside a session.
std::optional<Size> framebuffer_size(AppWindow& window) {
  const auto& shared = window.app().shared_screen();
  std::lock_guard lock(shared->mutex());
  const auto* s = std::get_if<session::SessionScreen>(&shared->screen());
  if (s == nullptr || !s->record.rfb) return std::nullopt;
  std::lock_guard fb(s->record.rfb->framebuffer->mutex);
  return Size{s->record.rfb->framebuffer->frame.width(), s->record.rfb->framebuffer->frame.height()};
}

Size root_size(const tessary::testing::Xvnc& xvnc) {
  const std::string info = xvnc.x({"xwininfo", "-root"}).out;
  std::smatch w, h;
  std::regex_search(info, w, std::regex(R"(Width: (\d+))"));
  std::regex_search(info, h, std::regex(R"(Height: (\d+))"));
  if (w.empty() || h.empty()) return {};
  return {static_cast<std::uint32_t>(std::stoul(w[1])), static_cast<std::uint32_t>(std::stoul(h[1]))};
}

TEST(SessionSizeXvfb, TenSignInsInARowAllKeepTheWorkspaceAtTheScreensSize) {
  constexpr std::uint32_t width = 1280, height = 800;
  tessary::testing::Xvfb x(tessary::testing::Xvfb::Options{.width = width, .height = height, .window_manager = true});
  ASSERT_TRUE(x.running());
  tessary::testing::Xvnc xvnc(width, height, "size desk");
  ASSERT_TRUE(xvnc.running());
  tessary::testing::SessionPeerOptions peer_options;
  peer_options.script = native::testing::bridge_script(xvnc.port(), "{}");
  tessary::testing::SessionPeer peer(peer_options);
  auto connect = std::make_shared<tessary::testing::PeerSessionConnect>(peer.address(), "size");

  tessary::testing::ScopedEnv display("DISPLAY", x.display());
  tessary::testing::TempDir config;
  rt::MapEnvironment env;
  env.set("XDG_CONFIG_HOME", config.path().string());
  auto opened = tessary::testing::open_session_window(connect, env);
  auto* holder = std::get_if<std::unique_ptr<AppWindow>>(&opened);
  ASSERT_NE(holder, nullptr) << std::get<std::string>(opened);
  AppWindow& window = **holder;
  window.app().v1_features_open = false;
  const std::string id = x.find_window("^Tessary Client$", 30s);
  ASSERT_FALSE(id.empty());
  // Every framebuffer size a session went through: the workspace is never resized at all.
  std::vector<std::string> other_sizes;
  const auto frames_until = [&](auto done, auto limit) {
    return tessary::testing::frames_until(
        window,
        [&] {
          if (const auto fb = framebuffer_size(window); fb && (fb->w != width || fb->h != height)) {
            const std::string seen = std::to_string(fb->w) + "x" + std::to_string(fb->h);
            if (other_sizes.empty() || other_sizes.back() != seen) other_sizes.push_back(seen);
          }
          return done();
        },
        limit);
  };

  for (int round = 1; round <= 10; ++round) {
    SCOPED_TRACE("sign-in " + std::to_string(round));
    if (round > 1) {
      // Signed in again from the sign-in window.
      ASSERT_TRUE(frames_until(
          [&] {
            const auto g = x.window_geometry(id);
            return g.w == 520 && g.h == 700;
          },
          30s))
          << "the sign-in window did not come back";
      const auto& shared = window.app().shared_screen();
      std::lock_guard lock(shared->mutex());
      shared->show(session::ConnectingScreen{session::ConnectRequest{.server = "https://broker.test"}});
    }
    ASSERT_TRUE(frames_until([&] { return framebuffer_size(window).has_value(); }, 60s)) << "no session";
    ASSERT_TRUE(frames_until(
        [&] {
          const auto g = x.window_geometry(id);
          return g.w == static_cast<int>(width) && g.h == static_cast<int>(height);
        },
        30s))
        << "the window did not fill the screen";
    // Long enough for a request sent from the first frames to come back from the workspace.
    frames_until([] { return false; }, 1500ms);
    const auto fb = framebuffer_size(window);
    ASSERT_TRUE(fb);
    EXPECT_TRUE(other_sizes.empty()) << "the workspace went through " << other_sizes.front();
    EXPECT_EQ(fb->w, width);
    EXPECT_EQ(fb->h, height);
    const Size desk = root_size(xvnc);
    EXPECT_EQ(desk.w, width) << "the workspace was resized to " << desk.w << "x" << desk.h;
    EXPECT_EQ(desk.h, height);
    if (HasFailure()) break;

    // The user's disconnect: the session stops and the sign-in form is back.
    connect->services->stop_requested = true;
    connect->services->session_stopped = true;
    {
      const auto& shared = window.app().shared_screen();
      std::lock_guard lock(shared->mutex());
      shared->show(session::SignInForm{});
    }
    ASSERT_TRUE(frames_until([&] { return peer.process().events_named("closed").size() >= std::size_t(round); }, 30s))
        << "the session did not end";
  }
}

}  // namespace
}  // namespace tessary::app
