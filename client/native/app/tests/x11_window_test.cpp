// The window's settings and viewport commands on a real X server with a window manager, read
// back from the server: its properties, its input shape, and where the window manager put it.
#include "tessary/app/sdl_window.hpp"
#include "tessary/testing/env.hpp"
#include "tessary/testing/xvfb.hpp"
#include "tessary/ui/image.hpp"

#include <gtest/gtest.h>

// After GoogleTest, whose own names Xlib's macros would take.
#include <X11/Xlib.h>
#include <X11/extensions/shape.h>

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

namespace tessary::app {
namespace {

namespace vc = viewport_command;
using namespace std::chrono_literals;
using tessary::testing::Xvfb;

// A private X server and SDL's video on it.
struct Desk {
  Xvfb x;
  tessary::testing::ScopedEnv display;
  bool started = false;
  explicit Desk(bool window_manager = true)
      : x(Xvfb::Options{.window_manager = window_manager}), display("DISPLAY", x.display()) {
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
    started = x.running() && SDL_Init(SDL_INIT_VIDEO) == 0;
  }
  ~Desk() {
    if (started) SDL_Quit();
  }
};

// Takes in SDL's events until `done()` holds (or 10 s have passed); whether it held.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
  for (auto until = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < until;) {
    SDL_PumpEvents();
    if (done()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return done();
}

void pump_for(std::chrono::milliseconds time) {
  pump_until([] { return false; }, time);
}

struct Opened {
  std::unique_ptr<SdlNativeWindow> window;
  std::string id;  // the X window, as xprop takes it
};

Opened open(const Xvfb& x, ViewportSettings settings) {
  auto created = create_native_window(settings, 1);
  auto* window = std::get_if<std::unique_ptr<SdlNativeWindow>>(&created);
  if (window == nullptr) {
    ADD_FAILURE() << std::get<std::string>(created);
    return {};
  }
  Opened o{std::move(*window), x.find_window("^" + *settings.title + "$", 20s)};
  EXPECT_FALSE(o.id.empty());
  return o;
}

// xprop counts -len in the bytes of its own 64-bit values and shows nothing of an icon whose
// pixels it did not read whole: a 512 × 512 icon takes 2 + 512 × 512 values.
const std::string whole_icon = std::to_string((2 + 512 * 512) * 8);

// The window's _NET_WM_ICON as the server holds it.
std::vector<unsigned long> icon_values(const Xvfb& x, const std::string& id) {
  std::vector<unsigned long> out;
  Display* d = XOpenDisplay(x.display().c_str());
  if (d == nullptr) return out;
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, std::stoul(id, nullptr, 0), XInternAtom(d, "_NET_WM_ICON", False), 0, 1 << 20, False,
                         AnyPropertyType, &type, &format, &count, &after, &data) == Success &&
      data != nullptr && format == 32) {
    const auto* values = reinterpret_cast<const unsigned long*>(data);
    for (unsigned long i = 0; i < count; ++i) out.push_back(values[i] & 0xffffffffu);
  }
  if (data != nullptr) XFree(data);
  XCloseDisplay(d);
  return out;
}

std::string prop(const Xvfb& x, const std::string& id, const std::string& name, const std::string& len = "") {
  std::vector<std::string> argv{"xprop", "-id", id};
  if (!len.empty()) argv.insert(argv.end(), {"-len", len});
  argv.push_back(name);
  return x.x(argv).out;
}

bool has(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

ViewportSettings base(std::string title) {
  ViewportSettings s;
  s.title = std::move(title);
  s.inner_size = Vec2{400, 300};
  return s;
}

void apply(SdlNativeWindow& window, const ViewportCommand& command) {
  ViewportStatus status;
  PendingWindowActions actions;
  apply_viewport_command(window, 1, command, status, actions);
}

TEST(X11Window, TheIconClassTypeButtonsAndLevelTheWindowManagerTakesTheWindowOnWith) {
  for (const bool with_manager : {true, false}) {
    SCOPED_TRACE(with_manager ? "with a window manager" : "without one");
    Desk desk(with_manager);
    ASSERT_TRUE(desk.started) << SDL_GetError();
    const Xvfb& x = desk.x;
    ViewportSettings settings = base("Tessary settings");
    settings.icon = std::shared_ptr<const ui::RgbaImage>(&ui::logo_image(), [](const ui::RgbaImage*) {});
    settings.app_id = "tessary-client";
    settings.x11_window_type = X11WindowType::dialog;
    settings.close_button = false;
    settings.maximize_button = false;
    settings.window_level = WindowLevel::always_on_bottom;
    Opened o = open(x, settings);
    ASSERT_TRUE(o.window);

    EXPECT_TRUE(pump_until([&] { return has(prop(x, o.id, "_NET_WM_ICON", whole_icon), "Icon (512 x 512)"); }))
        << prop(x, o.id, "_NET_WM_ICON", whole_icon);
    // Every pixel is there, as ARGB: the logo's centre pixel among them.
    const auto icon = icon_values(x, o.id);
    ASSERT_EQ(icon.size(), 2u + 512 * 512);
    const ui::RgbaImage& logo = ui::logo_image();
    const std::size_t centre = 256 * 512 + 256;
    const std::uint8_t* p = &logo.pixels[centre * 4];
    EXPECT_EQ(icon[2 + centre], (unsigned long)p[3] << 24 | (unsigned long)p[0] << 16 | (unsigned long)p[1] << 8 | p[2]);
    EXPECT_TRUE(has(prop(x, o.id, "WM_CLASS"), "WM_CLASS(STRING) = \"\", \"tessary-client\""))
        << prop(x, o.id, "WM_CLASS");
    EXPECT_TRUE(has(prop(x, o.id, "_NET_WM_WINDOW_TYPE"), "= _NET_WM_WINDOW_TYPE_DIALOG"))
        << prop(x, o.id, "_NET_WM_WINDOW_TYPE");
    if (!with_manager) continue;
    // What the window manager made of them.
    EXPECT_TRUE(pump_until([&] { return has(prop(x, o.id, "_NET_WM_STATE"), "_NET_WM_STATE_BELOW"); }))
        << prop(x, o.id, "_NET_WM_STATE");
    // Openbox keeps its own buttons whatever the Motif functions say; the functions are the
    // readback: move, resize and minimize only.
    EXPECT_TRUE(has(prop(x, o.id, "_MOTIF_WM_HINTS"), "= 0x3, 0xe, 0x1,")) << prop(x, o.id, "_MOTIF_WM_HINTS");
  }
}

// The rectangles of the window's input shape.
int input_rectangles(const Xvfb& x, const std::string& id) {
  Display* d = XOpenDisplay(x.display().c_str());
  if (d == nullptr) return -1;
  int count = 0, ordering = 0;
  XRectangle* rects = XShapeGetRectangles(d, std::stoul(id, nullptr, 0), ShapeInput, &count, &ordering);
  if (rects != nullptr) XFree(rects);
  XCloseDisplay(d);
  return count;
}

TEST(X11Window, ViewportCommandsReachTheServer) {
  Desk desk;
  ASSERT_TRUE(desk.started) << SDL_GetError();
  const Xvfb& x = desk.x;
  ViewportSettings settings = base("Tessary commands");
  settings.icon = std::shared_ptr<const ui::RgbaImage>(&ui::logo_image(), [](const ui::RgbaImage*) {});
  Opened o = open(x, settings);
  ASSERT_TRUE(o.window);
  SdlNativeWindow& w = *o.window;

  // Levels: below, then above with below gone.
  apply(w, vc::Level{WindowLevel::always_on_bottom});
  EXPECT_TRUE(pump_until([&] { return has(prop(x, o.id, "_NET_WM_STATE"), "_NET_WM_STATE_BELOW"); }));
  apply(w, vc::Level{WindowLevel::always_on_top});
  EXPECT_TRUE(pump_until([&] {
    const auto state = prop(x, o.id, "_NET_WM_STATE");
    return has(state, "_NET_WM_STATE_ABOVE") && !has(state, "_NET_WM_STATE_BELOW");
  })) << prop(x, o.id, "_NET_WM_STATE");
  apply(w, vc::Level{WindowLevel::normal});

  // Resize increments, kept when SDL writes the size hints again.
  apply(w, vc::ResizeIncrements{Vec2{8, 16}});
  apply(w, vc::MinInnerSize{{200, 100}});
  pump_for(100ms);
  const auto hints = prop(x, o.id, "WM_NORMAL_HINTS");
  EXPECT_TRUE(has(hints, "resize increment: 8 by 16")) << hints;
  EXPECT_TRUE(has(hints, "minimum size: 200 by 100")) << hints;
  apply(w, vc::ResizeIncrements{std::nullopt});
  pump_for(100ms);
  EXPECT_FALSE(has(prop(x, o.id, "WM_NORMAL_HINTS"), "resize increment"));

  // Title-bar buttons, kept when the decorations change.
  apply(w, vc::EnableButtons{false, false, true});
  apply(w, vc::Decorations{false});
  apply(w, vc::Decorations{true});
  pump_for(100ms);
  // Move, resize and maximize; the decorations as SDL last set them.
  EXPECT_TRUE(has(prop(x, o.id, "_MOTIF_WM_HINTS"), "= 0x3, 0x16, 0x1,")) << prop(x, o.id, "_MOTIF_WM_HINTS");
  apply(w, vc::EnableButtons{true, true, true});
  pump_for(100ms);
  EXPECT_TRUE(has(prop(x, o.id, "_MOTIF_WM_HINTS"), "= 0x2, 0x0, 0x1,")) << prop(x, o.id, "_MOTIF_WM_HINTS");

  // Theme.
  apply(w, vc::SetTheme{ThemeChoice::dark});
  pump_for(50ms);
  EXPECT_TRUE(has(prop(x, o.id, "_GTK_THEME_VARIANT"), "= \"dark\"")) << prop(x, o.id, "_GTK_THEME_VARIANT");
  apply(w, vc::SetTheme{ThemeChoice::system_default});
  pump_for(50ms);
  EXPECT_TRUE(has(prop(x, o.id, "_GTK_THEME_VARIANT"), "not found"));

  // Passthrough: no input shape at all, then the whole window again.
  apply(w, vc::MousePassthrough{true});
  pump_for(50ms);
  EXPECT_EQ(input_rectangles(x, o.id), 0);
  apply(w, vc::MousePassthrough{false});
  pump_for(50ms);
  EXPECT_EQ(input_rectangles(x, o.id), 1);

  // The icon cleared.
  ASSERT_TRUE(pump_until([&] { return icon_values(x, o.id).size() == 2u + 512 * 512; }));
  apply(w, vc::Icon{nullptr});
  pump_for(50ms);
  // Openbox puts an icon of its own (48 × 48) on a window that has none.
  const auto after = icon_values(x, o.id);
  EXPECT_TRUE(after.empty() || (after[0] != 512 && after.size() != 2u + 512 * 512)) << after.size();
}

TEST(X11Window, DragAndResizeAreCarriedOutByTheWindowManager) {
  Desk desk;
  ASSERT_TRUE(desk.started) << SDL_GetError();
  const Xvfb& x = desk.x;
  ViewportSettings settings = base("Tessary drag");
  settings.position = Vec2{200, 150};
  Opened o = open(x, settings);
  ASSERT_TRUE(o.window);
  SdlNativeWindow& w = *o.window;
  x.x({"xdotool", "windowactivate", "--sync", o.id});
  ASSERT_TRUE(pump_until([&] { return w.focused(); })) << "the window never had the focus";

  struct Case {
    const char* name;
    ViewportCommand command;
    int dx, dy, dw, dh;  // expected change of place and size
  };
  const Case cases[] = {
      {"drag", vc::StartDrag{}, 120, 70, 0, 0},
      {"resize from the south-east corner", vc::BeginResize{ResizeDirection::south_east}, 0, 0, 120, 70},
      {"resize from the west edge", vc::BeginResize{ResizeDirection::west}, 120, 0, -120, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = x.window_geometry(o.id);
    // The user presses a button over the window; the press turns into the command.
    x.x({"xdotool", "mousemove", std::to_string(before.x + before.w / 2), std::to_string(before.y + before.h / 2),
         "mousedown", "1"});
    pump_for(100ms);
    apply(w, c.command);
    pump_for(200ms);
    x.x({"xdotool", "mousemove_relative", "--", "60", "35"});
    pump_for(100ms);
    x.x({"xdotool", "mousemove_relative", "--", "60", "35"});
    pump_for(100ms);
    x.x({"xdotool", "mouseup", "1"});
    Xvfb::WindowGeometry after;
    const bool moved = pump_until([&] {
      after = x.window_geometry(o.id);
      return after.x - before.x == c.dx && after.y - before.y == c.dy && after.w - before.w == c.dw &&
             after.h - before.h == c.dh;
    });
    EXPECT_TRUE(moved) << "from " << before.x << "," << before.y << " " << before.w << "x" << before.h << " to "
                       << after.x << "," << after.y << " " << after.w << "x" << after.h;
  }
}

}  // namespace
}  // namespace tessary::app
