// The window placed by a session on a real X server with a window manager, read back from the
// server with xwininfo.
#include "tessary/app/runner.hpp"
#include "tessary/runtime/environment.hpp"
#include "tessary/testing/env.hpp"
#include "tessary/testing/xvfb.hpp"
#include "tessary/view/monitor_layout.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace tessary::app {
namespace {

using namespace std::chrono_literals;
using tessary::testing::Xvfb;

struct OpenWindow {
  tessary::testing::ScopedEnv display;
  tessary::testing::TempDir config;
  rt::MapEnvironment env;
  std::unique_ptr<AppWindow> window;
  std::string error;

  OpenWindow(const Xvfb& x, std::optional<MonitorBounds> bounds) : display("DISPLAY", x.display()) {
    env.set("XDG_CONFIG_HOME", config.path().string());
    RunOptions options;
    options.app.args = {"tessary-client"};
    options.app.env = &env;
    options.monitor_bounds = [bounds] { return bounds; };
    auto opened = AppWindow::open(std::move(options));
    if (auto* e = std::get_if<std::string>(&opened)) {
      error = *e;
      return;
    }
    window = std::move(std::get<std::unique_ptr<AppWindow>>(opened));
    window->app().v1_features_open = false;
  }

  void show(session::AppScreen screen) {
    const auto& shared = window->app().shared_screen();
    std::lock_guard lock(shared->mutex());
    shared->show(std::move(screen));
  }

  // Draws frames until `done()` holds or `limit` has passed; whether it held.
  template <class Done>
  bool frames_until(Done done, std::chrono::steady_clock::duration limit) {
    for (auto until = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < until;) {
      if (done()) return true;
      window->wait_for_frame();
      window->frame();
    }
    return done();
  }
};

bool same(const Xvfb::WindowGeometry& g, const MonitorBounds& b) {
  return g.x == b.x && g.y == b.y && g.w == b.width && g.h == b.height;
}

std::string text(const Xvfb::WindowGeometry& g) {
  return std::to_string(g.x) + "," + std::to_string(g.y) + " " + std::to_string(g.w) + "x" + std::to_string(g.h);
}

session::SessionScreen all_screens_session() {
  session::SessionScreen s;
  s.record.all_screens = true;
  return s;
}

struct Layout {
  const char* name;
  std::uint32_t screen_w, screen_h;
  std::string listing;  // xrandr --listmonitors; empty: the server's own
  MonitorBounds box;
};

TEST(PlacementXvfb, AllScreensEndsUndecoratedOnTheMonitorsBoundingBox) {
  // Xvfb lists one monitor and ignores --setmonitor: the two-monitor listing is what xrandr
  // prints on such a desktop, read by the same parser as the real one.
  const Layout layouts[] = {
      {"one monitor", 1280, 800, "", {0, 0, 1280, 800}},
      {"two monitors, the box away from the screen's corner", 2700, 1000,
       "Monitors: 2\n 0: +*DP-1 1280/338x800/211+100+150  DP-1\n 1: +DP-2 1280/338x720/190+1380+100  DP-2\n",
       {100, 100, 2560, 850}},
  };
  for (const Layout& l : layouts) {
    SCOPED_TRACE(l.name);
    Xvfb x(Xvfb::Options{.width = l.screen_w, .height = l.screen_h, .window_manager = true});
    ASSERT_TRUE(x.running());
    const std::string listing = l.listing.empty() ? x.x({"xrandr", "--listmonitors"}).out : l.listing;
    const auto bounds = monitor_bounds_of(view::parse_monitor_layout(listing));
    ASSERT_TRUE(bounds) << listing;
    ASSERT_EQ(*bounds, l.box);

    OpenWindow w(x, bounds);
    ASSERT_TRUE(w.window) << w.error;
    const std::string id = x.find_window("^Tessary Client$", 30s);
    ASSERT_FALSE(id.empty());
    Xvfb::WindowGeometry g;
    const auto sign_in_window = [&] {
      return w.frames_until(
          [&] {
            g = x.window_geometry(id);
            return g.w == 520 && g.h == 700;
          },
          30s);
    };
    ASSERT_TRUE(sign_in_window()) << text(g);

    w.show(all_screens_session());
    const bool placed = w.frames_until(
        [&] {
          g = x.window_geometry(id);
          return same(g, *bounds);
        },
        30s);
    EXPECT_TRUE(placed) << "the window sits at " << text(g);
    // And it stays there: nothing moves it afterwards.
    w.frames_until([] { return false; }, 1500ms);
    g = x.window_geometry(id);
    EXPECT_TRUE(same(g, *bounds)) << "moved on to " << text(g);
    // A loaded window manager may set the frame's extents well after the window is in place.
    std::string extents;
    w.frames_until(
        [&] {
          extents = x.x({"xprop", "-id", id, "_NET_FRAME_EXTENTS"}).out;
          return extents.find(" = ") != std::string::npos;
        },
        30s);
    EXPECT_NE(extents.find("= 0, 0, 0, 0"), std::string::npos)
        << "no frame around it: " << extents << x.window_manager_gone().value_or("");

    // The session ends: the sign-in window again.
    w.show(session::SignInForm{});
    EXPECT_TRUE(sign_in_window()) << text(g);
  }
}

}  // namespace
}  // namespace tessary::app
