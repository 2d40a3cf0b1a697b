// The window against a real workspace whose picture changes in small places: what is presented
// by regions must leave the window equal to the workspace, pixel for pixel, and a workspace that
// stands still is presented no more and hardly drawn.
#include "tessary/app/runner.hpp"
#include "tessary/session/app_screen.hpp"
#include "tessary/testing/env.hpp"
#include "tessary/testing/session_peer.hpp"
#include "tessary/testing/session_window.hpp"
#include "tessary/testing/xvfb.hpp"
#include "tessary/testing/xvnc.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

namespace tessary::app {
namespace {

using namespace std::chrono_literals;
namespace testing = tessary::testing;

// How many pixels differ; images of different sizes differ in all of them.
std::size_t differing(const testing::RgbImage& a, const testing::RgbImage& b) {
  if (a.width != b.width || a.height != b.height) return a.rgb.size() + b.rgb.size();
  std::size_t n = 0;
  for (std::size_t i = 0; i + 2 < a.rgb.size(); i += 3)
    n += a.rgb[i] != b.rgb[i] || a.rgb[i + 1] != b.rgb[i + 1] || a.rgb[i + 2] != b.rgb[i + 2];
  return n;
}

TEST(PresentXvfb, ASmallChangingPictureGoesOutByRegionsAndNoPixelIsLeftStale) {
  // The same size on both sides: the full-screen window shows the desktop one to one.
  testing::Xvfb x(testing::Xvfb::Options{.width = 1024, .height = 768, .window_manager = true});
  ASSERT_TRUE(x.running());
  testing::Xvnc xvnc(1024, 768, "present desk");
  ASSERT_TRUE(xvnc.running());
  ASSERT_EQ(xvnc.x({"xsetroot", "-solid", "#3a6ea5"}).exit_code, 0);
  testing::SessionPeerOptions peer_options;
  peer_options.bridge_rfb = "127.0.0.1:" + std::to_string(xvnc.port());
  testing::SessionPeer peer(peer_options);
  auto connect = std::make_shared<testing::PeerSessionConnect>(peer.address(), "present");

  testing::ScopedEnv display("DISPLAY", x.display());
  testing::ScopedEnv no_audio("TESSARY_AUDIO_DISABLE", "1");
  testing::TempDir config;
  rt::MapEnvironment env;
  env.set("XDG_CONFIG_HOME", config.path().string());
  auto opened = testing::open_session_window(connect, env);
  auto* holder = std::get_if<std::unique_ptr<AppWindow>>(&opened);
  ASSERT_NE(holder, nullptr) << std::get<std::string>(opened);
  AppWindow& window = **holder;
  window.app().v1_features_open = false;
  const auto in_session = [&] {
    const auto& shared = window.app().shared_screen();
    std::lock_guard lock(shared->mutex());
    return std::holds_alternative<session::SessionScreen>(shared->screen());
  };
  ASSERT_TRUE(testing::frames_until(window, in_session, 60s)) << "no session";
  ASSERT_EQ(x.x({"xdotool", "mousemove", "1023", "767"}).exit_code, 0);
  testing::frames_for(window, 2s);  // the window fills the screen and shows the first picture

  // Two clocks in opposite corners whose hands move every second: small changes far apart, each
  // drawn and presented in a region of its own.
  const std::uint64_t partial_before = window.partial_presents();
  {
    testing::Background clock({"env", "DISPLAY=" + xvnc.display(), "xclock", "-update", "1", "-geometry", "90x90+30+40"});
    testing::Background other({"env", "DISPLAY=" + xvnc.display(), "xclock", "-update", "1", "-geometry", "90x90+900+650"});
    ASSERT_TRUE(clock.running());
    ASSERT_TRUE(other.running());
    testing::frames_for(window, 4s);
  }
  EXPECT_GT(window.partial_presents(), partial_before) << "Mesa's software GL under Xvfb presents regions";

  // The clocks have gone; their places are the root's colour again. The window must show exactly
  // the workspace: a region drawn or presented too small would keep a clock's old pixels.
  std::size_t wrong = 0;
  std::string sizes;
  bool same = false;
  for (auto until = std::chrono::steady_clock::now() + 30s; !same && std::chrono::steady_clock::now() < until;) {
    testing::frames_for(window, 300ms);
    const auto desk = xvnc.screenshot();
    const auto shown = x.screenshot();
    if (!desk || !shown) continue;
    sizes = std::to_string(desk->width) + "x" + std::to_string(desk->height) + " against " +
            std::to_string(shown->width) + "x" + std::to_string(shown->height);
    wrong = differing(*desk, *shown);
    same = wrong == 0;
  }
  EXPECT_TRUE(same) << wrong << " pixels of the window differ from the workspace (" << sizes << ")";

  // Standing still: nothing is presented (once the last update has come in), and the window
  // does not look for pictures: the workspace wakes it when one comes.
  // On a loaded machine the workspace's last update may still be on its way: the session must
  // come to rest within a few seconds and then stay there.
  bool rested = false;
  std::uint64_t frames_at_rest = 0;
  for (auto until = std::chrono::steady_clock::now() + 15s; !rested && std::chrono::steady_clock::now() < until;) {
    const std::uint64_t presented = window.presented(), frames = window.frames();
    testing::frames_for(window, 1500ms);
    rested = window.presented() == presented;
    frames_at_rest = window.frames() - frames;
  }
  EXPECT_TRUE(rested) << "a workspace that stands still is still presented";
  EXPECT_LE(frames_at_rest, 8u) << "a standing session is drawn at the quiet pace, not at 30 a second";
}

}  // namespace
}  // namespace tessary::app
