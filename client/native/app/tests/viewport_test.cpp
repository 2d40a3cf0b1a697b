/*
 * Applies viewport commands and settings to an in-memory window and checks which calls come out,
 * with no window system involved. The fake starts in a known state, answers the getters from it
 * and writes the calls under test as text into one shared list. A command that would change
 * nothing must leave that list empty. Results that are not window calls are looked for in the
 * status, the pending actions or the captured log. Sizes and positions go in as points and come
 * out in window units, so zoom and rounding are checked along the way.
 */
#include "tessary/app/viewport.hpp"

#include "tessary/log.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace tessary::app {
namespace {

namespace vc = viewport_command;

// A window that remembers its state and records every call that would change it.
class FakeWindow final : public NativeWindow {
 public:
  // Compared as a whole list, so an extra call or a different order fails a test just as a missing
  // call does.
  std::vector<std::string> calls;
  std::string title_ = "Tessary Client";
  bool fullscreen_ = false, maximized_ = false, decorated_ = true, resizable_ = true, visible_ = true;
  bool focused_ = true, on_top_ = false;
  // The no-change cases rely on these numbers: asking again for 520 × 700, or for the outer
  // position 80,60, must record nothing.
  IntRect inner_{80, 80, 520, 700};
  // The minimum equals the one asked for in the no-change case. The empty maximum stands for no
  // limit, so an infinite maximum changes nothing either.
  IntSize min_{480, 680}, max_{};
  // While false, a size request is recorded but inner_ stays as it was, like a window system that
  // answers later.
  bool answers_size_at_once = false;

  std::uint32_t id() const override { return 0; }
  window_input::DisplayKind display_kind() const override { return window_input::DisplayKind::x11; }
  float scale_factor() const override { return 1; }
  window_input::PixelSize inner_size() const override {
    return {static_cast<std::uint32_t>(inner_.w), static_cast<std::uint32_t>(inner_.h)};
  }
  void set_cursor_icon(window_input::CursorIcon) override { calls.push_back("cursor icon"); }
  void set_cursor_visible(bool on) override { calls.push_back(on ? "cursor shown" : "cursor hidden"); }
  void set_ime_allowed(bool) override { calls.push_back("ime allowed"); }
  void set_ime_cursor_area(window_input::Vec2 pos, window_input::Vec2 size) override {
    // int() drops a fraction, so a rectangle with fractional sides would be recorded cut off, not
    // rounded.
    calls.push_back("ime area " + std::to_string(int(pos.x)) + "," + std::to_string(int(pos.y)) + " " +
                    std::to_string(int(size.x)) + "x" + std::to_string(int(size.y)));
  }
  std::string title() const override { return title_; }
  // The comma operator updates the state and records the call in one statement. The old title is
  // not compared here: setting the same one again would be recorded, so the code under test has to
  // leave out needless calls itself.
  void set_title(const std::string& t) override { title_ = t, calls.push_back("title " + t); }
  bool fullscreen() const override { return fullscreen_; }
  void set_fullscreen(bool on) override { fullscreen_ = on, calls.push_back(on ? "fullscreen" : "windowed"); }
  bool maximized() const override { return maximized_; }
  void set_maximized(bool on) override { maximized_ = on, calls.push_back(on ? "maximize" : "restore"); }
  std::optional<bool> minimized() const override { return false; }
  void set_minimized(bool on) override { calls.push_back(on ? "minimize" : "unminimize"); }
  bool decorated() const override { return decorated_; }
  void set_decorated(bool on) override { decorated_ = on, calls.push_back(on ? "decorations on" : "decorations off"); }
  bool resizable() const override { return resizable_; }
  void set_resizable(bool on) override { resizable_ = on, calls.push_back(on ? "resizable" : "fixed size"); }
  bool visible() const override { return visible_; }
  void set_visible(bool on) override { visible_ = on, calls.push_back(on ? "show" : "hide"); }
  bool focused() const override { return focused_; }
  void request_focus() override { calls.push_back("focus"); }
  bool always_on_top() const override { return on_top_; }
  void set_always_on_top(bool on) override { on_top_ = on, calls.push_back(on ? "on top" : "normal level"); }
  std::optional<IntRect> inner_rect() const override { return inner_; }
  // Adds a title bar of 20 units above the inner area: 80,80 with 520 × 700 inside gives 80,60
  // with 520 × 720 outside.
  std::optional<IntRect> outer_rect() const override { return IntRect{inner_.x, inner_.y - 20, inner_.w, inner_.h + 20}; }
  std::optional<IntSize> request_inner_size(IntSize s) override {
    calls.push_back("size " + std::to_string(s.w) + "x" + std::to_string(s.h));
    if (!answers_size_at_once) return std::nullopt;
    inner_.w = s.w, inner_.h = s.h;
    return s;
  }
  IntSize min_inner_size() const override { return min_; }
  void set_min_inner_size(IntSize s) override {
    min_ = s, calls.push_back("min " + std::to_string(s.w) + "x" + std::to_string(s.h));
  }
  IntSize max_inner_size() const override { return max_; }
  void set_max_inner_size(IntSize s) override {
    max_ = s, calls.push_back("max " + std::to_string(s.w) + "x" + std::to_string(s.h));
  }
  void set_outer_position(int x, int y) override {
    calls.push_back("position " + std::to_string(x) + "," + std::to_string(y));
  }
  std::optional<IntSize> monitor_size() const override { return std::nullopt; }
  // For the calls that return an optional string, an empty result means success and a string is
  // the error text that gets logged.
  std::optional<std::string> set_icon(const ui::RgbaImage*) override { return std::nullopt; }
  void request_attention(AttentionKind) override { calls.push_back("attention"); }
  // Fails each time and records nothing, which gives the log test a failing command while the list
  // stays empty.
  std::optional<std::string> warp_pointer(int, int) override { return std::string("no pointer"); }
  std::optional<std::string> set_cursor_grab(CursorGrab) override { return std::nullopt; }
  std::optional<std::string> start_move() override {
    // Recorded before the result is known, so a move that fails still shows in the list.
    calls.push_back("move");
    return move_error;
  }
  std::optional<std::string> start_resize(ResizeDirection edge) override {
    // The edge is recorded as its enumerator's number, south_west as 7; reordering the enum would
    // change the expected text.
    calls.push_back("resize " + std::to_string(static_cast<int>(edge)));
    return std::nullopt;
  }
  std::optional<std::string> set_buttons(bool close, bool minimize, bool maximize) override {
    calls.push_back(std::string("buttons") + (close ? " close" : "") + (minimize ? " minimize" : "") +
                    (maximize ? " maximize" : ""));
    return std::nullopt;
  }
  bool always_on_bottom() const override { return below_; }
  std::optional<std::string> set_always_on_bottom(bool on) override {
    below_ = on, calls.push_back(on ? "on bottom" : "off bottom");
    return std::nullopt;
  }
  std::optional<std::string> set_resize_increments(std::optional<IntSize> step) override {
    calls.push_back(step ? "increments " + std::to_string(step->w) + "x" + std::to_string(step->h) : "no increments");
    return std::nullopt;
  }
  std::optional<std::string> set_mouse_passthrough(bool on) override {
    calls.push_back(on ? "passthrough" : "hit-testing");
    return std::nullopt;
  }
  std::optional<std::string> set_theme(ThemeChoice theme) override {
    calls.push_back("theme " + std::to_string(static_cast<int>(theme)));
    return std::nullopt;
  }
  bool below_ = false;
  std::optional<std::string> move_error;
};

// One row of the table: the command, the exact calls it must lead to, and the zoom, which is 1
// unless the row gives another. The name is printed when the row fails.
struct Case {
  const char* name;
  ViewportCommand command;
  std::vector<std::string> calls;
  float zoom = 1;
};

TEST(ViewportCommands, EachCommandMakesOnlyTheCallsThatChangeTheWindow) {
  const float inf = std::numeric_limits<float>::infinity();
  // An empty list means the window must not be touched. Products with zoom are rounded, not cut:
  // 200.25 × 2 = 400.5 gives 401, 16.25 × 2 = 32.5 gives 33, and 10.5 at zoom 1 gives 11. The IME
  // rectangle is written as two corners but expected as place and size: from 10,20 to 110,40 at
  // zoom 2 becomes 20,40 with 200x40.
  const Case cases[] = {
      {"inner size 0 × 0 asks for 1 × 1", vc::InnerSize{{0, 0}}, {"size 1x1"}},
      {"inner size already so", vc::InnerSize{{520, 700}}, {}},
      {"inner size at zoom 2", vc::InnerSize{{300, 200.25f}}, {"size 600x401"}, 2},
      {"minimum 0 × 0 removes it", vc::MinInnerSize{{0, 0}}, {"min 0x0"}},
      {"minimum with an infinite side removes it", vc::MinInnerSize{{inf, 10}}, {"min 0x0"}},
      {"minimum as it is", vc::MinInnerSize{{480, 680}}, {}},
      {"maximum infinite: there is none already", vc::MaxInnerSize{{inf, inf}}, {}},
      {"maximum", vc::MaxInnerSize{{1000, 900}}, {"max 1000x900"}},
      {"fullscreen on", vc::Fullscreen{true}, {"fullscreen"}},
      {"fullscreen off while windowed", vc::Fullscreen{false}, {}},
      {"maximized off while restored", vc::Maximized{false}, {}},
      {"decorations on while on", vc::Decorations{true}, {}},
      {"decorations off", vc::Decorations{false}, {"decorations off"}},
      {"same title", vc::Title{"Tessary Client"}, {}},
      {"new title", vc::Title{"Other"}, {"title Other"}},
      {"always on top", vc::Level{WindowLevel::always_on_top}, {"on top"}},
      {"always on bottom", vc::Level{WindowLevel::always_on_bottom}, {"on bottom"}},
      {"focus while focused", vc::Focus{}, {}},
      {"outer position where it is", vc::OuterPosition{{80, 60}}, {}},
      {"outer position", vc::OuterPosition{{10.5f, 20}}, {"position 11,20"}},
      {"cursor hidden", vc::CursorVisible{false}, {"cursor hidden"}},
      {"IME rectangle at zoom 2", vc::ImeRect{{{10, 20}, {110, 40}}}, {"ime area 20,40 200x40"}, 2},
      {"close does not close", vc::Close{}, {}},
      {"theme", vc::SetTheme{ThemeChoice::dark}, {"theme 1"}},
      {"begin resize from the south-west corner", vc::BeginResize{ResizeDirection::south_west}, {"resize 7"}},
      {"drag while focused", vc::StartDrag{}, {"move"}},
      {"title-bar buttons", vc::EnableButtons{false, true, false}, {"buttons minimize"}},
      {"resize increments at zoom 2", vc::ResizeIncrements{Vec2{8, 16.25f}}, {"increments 16x33"}, 2},
      {"no resize increments", vc::ResizeIncrements{std::nullopt}, {"no increments"}},
      {"mouse passthrough", vc::MousePassthrough{true}, {"passthrough"}},
      {"content protection: X11 has none", vc::ContentProtected{true}, {}},
      {"screenshot", vc::Screenshot{}, {}},
  };
  for (const auto& c : cases) {
    // A new window, status and action set for each row, so a state changed by one command cannot
    // hide or cause a call in the next.
    FakeWindow window;
    ViewportStatus status;
    PendingWindowActions actions;
    apply_viewport_command(window, c.zoom, c.command, status, actions);
    EXPECT_EQ(window.calls, c.calls) << c.name;
    // Closing makes no window call; the request is reported as an event in the status instead.
    if (std::holds_alternative<vc::Close>(c.command)) {
      EXPECT_EQ(status.events, std::vector<ViewportEvent>{ViewportEvent::close});
    }
    // A screenshot is likewise only noted as a pending action, which is why its row expects no
    // calls.
    if (std::holds_alternative<vc::Screenshot>(c.command)) {
      EXPECT_TRUE(actions.screenshot);
    }
  }
}

// Goes through three outcomes with one capture, so the counts add up: a command skipped in
// silence, commands the window refuses, and a command that is not supported at all.
TEST(ViewportCommands, UnfocusedDragAndFailedCallsDoNothingButLog) {
  FakeWindow window;
  window.focused_ = false;
  ViewportStatus status;
  PendingWindowActions actions;
  log::Capture capture;
  apply_viewport_command(window, 1, vc::StartDrag{}, status, actions);
  EXPECT_TRUE(capture.with_message("viewport: command not supported by the window system").empty())
      << "an unfocused window is not even asked";
  apply_viewport_command(window, 1, vc::CursorPosition{{5, 5}}, status, actions);
  const auto failed = capture.with_message("viewport: command failed");
  // Must stop the test here if it fails, because the next lines index the first record.
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].level, log::Level::warn);
  EXPECT_EQ(*failed[0].field("command"), "CursorPosition");
  EXPECT_EQ(*failed[0].field("error"), "no pointer");
  // Still empty: the unfocused drag never reached start_move, and warp_pointer does not record
  // itself.
  EXPECT_TRUE(window.calls.empty());
  window.focused_ = true;
  // With the focus back, the same drag does reach start_move, and this text comes back as its
  // error.
  window.move_error = "the window manager offers no _NET_WM_MOVERESIZE";
  apply_viewport_command(window, 1, vc::StartDrag{}, status, actions);
  ASSERT_EQ(capture.with_message("viewport: command failed").size(), 2u);
  EXPECT_EQ(*capture.with_message("viewport: command failed")[1].field("command"), "StartDrag");
  apply_viewport_command(window, 1, vc::Transparent{true}, status, actions);
  EXPECT_EQ(capture.with_message("viewport: command not supported by the window system").size(), 1u);
}

// Top and bottom are two separate switches on the window, so a change from one to the other has to
// turn the old one off before the new one on.
TEST(ViewportCommands, AWindowLevelLeavesTheOldLevelFirst) {
  FakeWindow window;
  ViewportStatus status;
  PendingWindowActions actions;
  for (WindowLevel level : {WindowLevel::always_on_top, WindowLevel::always_on_bottom, WindowLevel::always_on_bottom,
                            WindowLevel::normal}) {
    apply_viewport_command(window, 1, vc::Level{level}, status, actions);
  }
  // Four commands, four calls, but not one each: the change from top to bottom takes two ("normal
  // level", "on bottom"), and the repeated bottom takes none.
  EXPECT_EQ(window.calls, (std::vector<std::string>{"on top", "normal level", "on bottom", "off bottom"}));
}

TEST(ViewportCommands, ASizeAnsweredAtOnceRefreshesTheStatus) {
  FakeWindow window;
  window.answers_size_at_once = true;
  ViewportStatus status;
  PendingWindowActions actions;
  apply_viewport_command(window, 1, vc::InnerSize{{600, 400}}, status, actions);
  ASSERT_TRUE(status.inner_rect);
  EXPECT_EQ(status.inner_rect->width(), 600);
  // The new outer height, 400 plus the 20 of the title bar, shows that the status was read after
  // the size had changed.
  EXPECT_EQ(status.outer_rect->height(), 420);
}

TEST(ViewportSettings, SizesAndPositionGoToTheWindowInItsCoordinates) {
  FakeWindow window;
  // Starts without a minimum, so that the 480 × 680 of the settings is a real change.
  window.min_ = {};
  ViewportSettings settings;
  settings.inner_size = Vec2{520, 700};
  settings.min_inner_size = Vec2{480, 680};
  settings.position = Vec2{80, 80};
  settings.mouse_passthrough = true;
  apply_viewport_size_and_position(window, 1, settings);
  // The order is part of the check. The size is requested although the fake already has 520 × 700,
  // unlike with the InnerSize command, which skips a size that is already so.
  EXPECT_EQ(window.calls, (std::vector<std::string>{"passthrough", "size 520x700", "min 480x680", "position 80,80"}));

  ViewportStatus status;
  refresh_viewport_status(status, window, 2);
  EXPECT_EQ(status.title, "Tessary Client");
  ASSERT_TRUE(status.inner_rect);
  // The status is in points, so window units are divided by the zoom: 520 / 2 = 260.
  EXPECT_EQ(status.inner_rect->width(), 260);
  EXPECT_EQ(status.fullscreen, false);
  EXPECT_EQ(status.focused, true);
  EXPECT_FALSE(status.monitor_size);
}

// Halves tell the rounding rule apart from others: rounding to even would give 2 and -2, and
// cutting off the fraction would too.
TEST(ViewportSettings, PointsBecomeWholeWindowUnitsRoundedAwayFromZero) {
  EXPECT_EQ(to_window(2.5f, 1), 3);
  EXPECT_EQ(to_window(-2.5f, 1), -3);
  // Too large for an int, so the result is held at the limit; a plain cast of such a value is
  // undefined in C++.
  EXPECT_EQ(to_window(1e12f, 1), std::numeric_limits<int>::max());
  // NaN has no nearest integer, and a fixed result is expected for it: the smallest int.
  EXPECT_EQ(to_window(std::numeric_limits<float>::quiet_NaN(), 1), std::numeric_limits<int>::min());
}

}  // namespace
}  // namespace tessary::app
