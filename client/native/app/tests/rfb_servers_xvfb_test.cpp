// The window against RFB servers of other makes, each behind the session-server peer: a window
// resized by hand keeps the session, and the picture stays the served desktop, pixel for pixel.
// Xvnc follows the window's size; x11vnc offers desktop sizes and refuses them; Xtightvnc knows
// none and closes the connection on a request it never offered to take.
#include "tessary/app/runner.hpp"
#include "tessary/session/app_screen.hpp"
#include "tessary/testing/env.hpp"
#include "tessary/testing/session_peer.hpp"
#include "tessary/testing/session_window.hpp"
#include "tessary/testing/xvfb.hpp"
#include "tessary/testing/xvnc.hpp"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

namespace tessary::app {
namespace {

using namespace std::chrono_literals;
namespace testing = tessary::testing;

struct Picture {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
};

// The session's framebuffer; nullopt outside a session.
std::optional<Picture> session_picture(AppWindow& window) {
  const auto& shared = window.app().shared_screen();
  std::lock_guard lock(shared->mutex());
  const auto* s = std::get_if<session::SessionScreen>(&shared->screen());
  if (s == nullptr || !s->record.rfb) return std::nullopt;
  std::lock_guard fb(s->record.rfb->framebuffer->mutex);
  const auto& frame = s->record.rfb->framebuffer->frame;
  return Picture{frame.width(), frame.height(), frame.pixels()};
}

// Pixels that differ; pictures of different sizes differ in all of them.
std::size_t differing(const Picture& p, const testing::RgbImage& img) {
  if (p.width != img.width || p.height != img.height) return std::size_t{p.width} * p.height + img.rgb.size() / 3 + 1;
  std::size_t n = 0;
  for (std::size_t a = 0, b = 0; a < p.rgba.size(); a += 4, b += 3)
    n += p.rgba[a] != img.rgb[b] || p.rgba[a + 1] != img.rgb[b + 1] || p.rgba[a + 2] != img.rgb[b + 2];
  return n;
}

struct ServerCase {
  const char* name;
  testing::RfbServer server;
  bool follows_the_window;
  friend void PrintTo(const ServerCase& c, std::ostream* os) { *os << c.name; }
};

class RfbServersXvfb : public ::testing::TestWithParam<ServerCase> {};

TEST_P(RfbServersXvfb, AResizedWindowKeepsTheSessionAndShowsTheDesktopPixelForPixel) {
  const ServerCase& c = GetParam();
  testing::Xvfb x(testing::Xvfb::Options{.width = 1024, .height = 768, .window_manager = true});
  ASSERT_TRUE(x.running());
  // Smaller than the screen: every server is asked, or not, for another size at once.
  testing::Xvnc desk(640, 480, "servers desk", c.server);
  ASSERT_TRUE(desk.running()) << c.name;
  ASSERT_EQ(desk.x({"xsetroot", "-solid", "#3a6ea5"}).exit_code, 0);
  testing::TempDir dir;
  const std::string image = (dir.path() / "desk.xwd").string();
  ASSERT_TRUE(testing::make_test_image(image, 400, 300, testing::ImageKind::Desktop));
  auto shown = desk.show_image(image);

  testing::SessionPeerOptions peer_options;
  peer_options.bridge_rfb = "127.0.0.1:" + std::to_string(desk.port());
  testing::SessionPeer peer(peer_options);
  auto connect = std::make_shared<testing::PeerSessionConnect>(peer.address(), "servers");
  testing::ScopedEnv display("DISPLAY", x.display());
  testing::ScopedEnv no_audio("TESSARY_AUDIO_DISABLE", "1");
  testing::ScopedEnv no_print("TESSARY_DISABLE_LOCAL_PRINTING", "1");
  testing::TempDir config;
  rt::MapEnvironment env;
  env.set("XDG_CONFIG_HOME", config.path().string());
  auto opened = testing::open_session_window(connect, env);
  auto* holder = std::get_if<std::unique_ptr<AppWindow>>(&opened);
  ASSERT_NE(holder, nullptr) << std::get<std::string>(opened);
  AppWindow& window = **holder;
  window.app().v1_features_open = false;
  ASSERT_TRUE(testing::frames_until(window, [&] { return session_picture(window).has_value(); }, 60s)) << "no session";
  testing::frames_for(window, 2s);  // full screen, and whatever size that asks for

  // The user takes the window out of full screen and makes it smaller.
  SDL_Window* sdl = SDL_GL_GetCurrentWindow();
  ASSERT_NE(sdl, nullptr);
  ASSERT_EQ(SDL_SetWindowFullscreen(sdl, 0), 0) << SDL_GetError();
  SDL_SetWindowSize(sdl, 800, 600);
  testing::frames_for(window, 3s);

  std::optional<Picture> picture;
  std::size_t wrong = 0;
  bool same = false;
  for (auto until = std::chrono::steady_clock::now() + 20s; !same && std::chrono::steady_clock::now() < until;) {
    testing::frames_for(window, 200ms);
    picture = session_picture(window);
    const auto served = desk.screenshot();
    if (!picture || !served) break;
    wrong = differing(*picture, *served);
    same = wrong == 0;
  }
  ASSERT_TRUE(picture) << "the session ended: " << peer.process().events_named("bridge_closed").size()
                       << " bridge closed";
  EXPECT_TRUE(peer.process().events_named("bridge_closed").empty()) << "the server closed the connection";
  EXPECT_TRUE(same) << wrong << " pixels differ from the served desktop (" << picture->width << "x" << picture->height
                    << ")";
  if (c.follows_the_window) {
    // Asked for the view's size in the smaller window, which is neither the first nor the screen's.
    EXPECT_LE(picture->width, 800u);
    EXPECT_NE(std::make_pair(picture->width, picture->height), std::make_pair(640u, 480u));
  } else {
    EXPECT_EQ(std::make_pair(picture->width, picture->height), std::make_pair(640u, 480u))
        << "the desktop keeps its size";
  }
}

INSTANTIATE_TEST_SUITE_P(Servers, RfbServersXvfb,
                         ::testing::Values(ServerCase{"Xvnc", testing::RfbServer::xvnc, true},
                                           ServerCase{"x11vnc", testing::RfbServer::x11vnc, false},
                                           ServerCase{"Xtightvnc", testing::RfbServer::xtightvnc, false}),
                         [](const ::testing::TestParamInfo<ServerCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tessary::app
