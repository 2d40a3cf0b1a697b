// The SDL side of the layer against a private X server: the window, and the text clipboard
// against xclip.

#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "fakes.hpp"
#include "tessary/testing/env.hpp"
#include "tessary/testing/xvfb.hpp"
#include "tessary/window_input/platform_output.hpp"

// After the layer's headers: Xlib's None would clash with CursorIcon::None.
#include <SDL2/SDL_syswm.h>
#include <X11/XKBlib.h>
#include <X11/Xcursor/Xcursor.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

namespace wi = tessary::window_input;
using namespace std::chrono_literals;

namespace {

class X11 : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    xvfb_ = new tessary::testing::Xvfb();
    if (!xvfb_->running()) return;
    display_ = std::make_unique<tessary::testing::ScopedEnv>("DISPLAY", xvfb_->display());
    driver_ = std::make_unique<tessary::testing::ScopedEnv>("SDL_VIDEODRIVER", "x11");
    if (SDL_Init(SDL_INIT_VIDEO) != 0) return;
    window_ = SDL_CreateWindow("window-input test", 0, 0, 320, 240, SDL_WINDOW_HIDDEN);
  }
  static void TearDownTestSuite() {
    if (window_ != nullptr) SDL_DestroyWindow(window_);
    SDL_Quit();
    driver_.reset();
    display_.reset();
    delete xvfb_;
  }
  void SetUp() override {
    ASSERT_TRUE(xvfb_->running());
    ASSERT_NE(window_, nullptr) << SDL_GetError();
  }

  // Pumps SDL (which answers selection requests while it owns the clipboard) until `done`.
  template <class Pred>
  static bool pump_until(Pred done, std::chrono::milliseconds limit = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      SDL_PumpEvents();
      if (done()) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  static tessary::testing::Xvfb* xvfb_;
  static std::unique_ptr<tessary::testing::ScopedEnv> display_, driver_;
  static SDL_Window* window_;
};
tessary::testing::Xvfb* X11::xvfb_ = nullptr;
std::unique_ptr<tessary::testing::ScopedEnv> X11::display_, X11::driver_;
SDL_Window* X11::window_ = nullptr;

TEST_F(X11, ReadsTextThatAnotherClientCopied) {
  tessary::testing::TempDir dir;
  const std::string file = (dir.path() / "text").string();
  std::ofstream(file) << "hi";
  // -quiet keeps xclip in the foreground, so it can be stopped by pid.
  auto owner = xvfb_->start({"xclip", "-quiet", "-selection", "clipboard", "-i", file});
  ASSERT_TRUE(owner->running());
  ASSERT_TRUE(pump_until([&] { return xvfb_->x({"xclip", "-o", "-selection", "clipboard"}, {}, 2s).out == "hi"; }));

  wi::SdlWindow window(window_);
  wi::WindowClipboard clipboard = wi::open_window_clipboard(window.display_kind());
  ASSERT_TRUE(clipboard.general);
  EXPECT_EQ(wi::read_text(clipboard), "hi");
}

TEST_F(X11, WrittenTextIsWhatOtherClientsPaste) {
  wi::SdlWindow window(window_);
  wi::WindowClipboard clipboard = wi::open_window_clipboard(window.display_kind());
  wi::write_text(clipboard, "yo");
  auto reader = xvfb_->start({"xclip", "-o", "-selection", "clipboard"});
  EXPECT_TRUE(pump_until([&] { return reader->output() == "yo"; })) << reader->output();
  EXPECT_EQ(wi::read_text(clipboard), "yo");
}

TEST_F(X11, CtrlVPastesTheSystemClipboard) {
  wi::SdlWindow window(window_);
  auto ui = std::make_shared<wi::testing::FakeUi>();
  wi::WindowInputState state = wi::create_input_state(ui, {.display = window.display_kind()});
  wi::write_text(state.clipboard, "line\r\nnext");
  SDL_Event v = wi::testing::key_event(true, SDL_SCANCODE_V, SDLK_v, KMOD_LCTRL);
  v.key.windowID = window.id();
  wi::handle_window_event(state, window, v);
  const auto events = wi::take_frame_input(state, window).events;
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(std::get<wi::Paste>(events[0]).text, "line\nnext");
}

TEST_F(X11, SdlWindowReportsItsSize) {
  wi::SdlWindow window(window_);
  EXPECT_EQ(window.display_kind(), wi::DisplayKind::x11);
  EXPECT_EQ(window.scale_factor(), 1.0f) << "SDL does not scale windows on X11";
  EXPECT_EQ(window.inner_size(), (wi::PixelSize{320, 240}));
  // Cursor and input-method calls reach SDL without trouble.
  window.set_cursor_icon(wi::CursorIcon::Text);
  window.set_cursor_icon(wi::CursorIcon::Text);
  window.set_cursor_visible(false);
  window.set_cursor_visible(true);
  window.set_ime_cursor_area({10, 10}, {100, 20});
  EXPECT_TRUE(SDL_IsTextInputActive()) << "text input stays on for typing into the workspace";
}

// The input method switched off as a text field lets go of the keyboard, while SDL holds keys it
// has read and not handed on: their text stays, in its place, and only a composition goes.
TEST_F(X11, TextReadBeforeTheInputMethodGoesOffIsKept) {
  wi::SdlWindow window(window_);
  auto ui = std::make_shared<wi::testing::FakeUi>();
  wi::WindowInputState state = wi::create_input_state(ui, {.display = window.display_kind()});
  wi::UiOutput typing;
  typing.ime = wi::ImeOutput{{{10, 10}, {11, 30}}, {{10, 10}, {11, 30}}};
  wi::apply_platform_output(state, window, typing);
  SDL_PumpEvents();
  SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
  const auto push_text = [](Uint32 type, const char* text) {
    SDL_Event e{};
    e.type = type;
    if (type == SDL_TEXTINPUT) std::strncpy(e.text.text, text, sizeof e.text.text - 1);
    else std::strncpy(e.edit.text, text, sizeof e.edit.text - 1);
    SDL_PushEvent(&e);
  };
  SDL_Event key = wi::testing::key_event(true, SDL_SCANCODE_1, SDLK_1, KMOD_NONE);
  SDL_PushEvent(&key);
  push_text(SDL_TEXTINPUT, "1");
  push_text(SDL_TEXTEDITING, "ka");
  key = wi::testing::key_event(true, SDL_SCANCODE_2, SDLK_2, KMOD_NONE);
  SDL_PushEvent(&key);
  push_text(SDL_TEXTINPUT, "2");
  wi::apply_platform_output(state, window, wi::UiOutput{});
  std::string order;
  for (SDL_Event e; SDL_PeepEvents(&e, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) == 1;) {
    if (e.type == SDL_KEYDOWN) order += "key ";
    if (e.type == SDL_TEXTINPUT) order += std::string("text ") + e.text.text + " ";
    if (e.type == SDL_TEXTEDITING) order += "composition ";
  }
  EXPECT_EQ(order, "key text 1 key text 2 ");
  EXPECT_TRUE(SDL_IsTextInputActive());
}

// The X server's own keymap (the private server's is a US one), read once and again after a
// layout change.
TEST_F(X11, ShiftedKeysymsComeFromTheServersKeymap) {
  wi::SdlWindow window(window_);
  EXPECT_EQ(window.shifted_keysym(SDL_SCANCODE_T), 0x54u);       // T
  EXPECT_EQ(window.shifted_keysym(SDL_SCANCODE_1), 0x21u);       // exclam
  EXPECT_EQ(window.shifted_keysym(SDL_SCANCODE_PERIOD), 0x3Eu);  // greater
  EXPECT_EQ(window.shifted_keysym(SDL_SCANCODE_F5), std::nullopt);
  SDL_Event changed{};
  changed.type = SDL_KEYMAPCHANGED;
  EXPECT_EQ(wi::translate_sdl_event(changed, window).size(), 1u);
  EXPECT_EQ(window.shifted_keysym(SDL_SCANCODE_COMMA), 0x3Cu);  // less
}

// Two layouts, switched as a layout switcher does (a locked group, no keymap change, and SDL
// says nothing): a press takes the Shift level of the group its own X event was typed in, else
// the group the server has now.
TEST_F(X11, ShiftedKeysymsFollowTheKeyboardGroup) {
  ASSERT_EQ(xvfb_->x({"setxkbmap", "-layout", "us,de"}).exit_code, 0);
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  const auto lock_group = [&](int group) {
    XkbLockGroup(display, XkbUseCoreKbd, static_cast<unsigned>(group));
    XSync(display, False);
  };
  // SDL's copy of an X key event typed in `group`.
  const auto x_key_event = [](int type, int group) {
    static SDL_SysWMmsg msg;
    msg = {};
    SDL_VERSION(&msg.version);
    msg.subsystem = SDL_SYSWM_X11;
    msg.msg.x11.event.type = type;
    msg.msg.x11.event.xkey.state = ShiftMask | (static_cast<unsigned>(group) << 13);
    SDL_Event e{};
    e.type = SDL_SYSWMEVENT;
    e.syswm.msg = &msg;
    return e;
  };
  const auto pressed = [&](const wi::SdlWindow& window, SDL_Scancode sc) {
    SDL_Event e = wi::testing::key_event(true, sc, SDLK_UNKNOWN, KMOD_LSHIFT);
    e.key.windowID = window.id();
    for (const wi::WindowEvent& w : wi::translate_sdl_event(e, window))
      if (const auto* k = std::get_if<wi::window_event::KeyboardInput>(&w)) return k->key.shifted_keysym;
    return std::optional<std::uint32_t>();
  };
  struct Case {
    const char* name;
    int server_group;
    std::optional<int> event_type;  // an X event of the key ahead of SDL's, and its group
    int event_group;
    SDL_Scancode key;
    std::uint32_t want;
    std::uint32_t then;  // a press after it without an X event of its own: the server's group
  };
  const Case cases[] = {
      {"US: Shift+7 is ampersand", 0, std::nullopt, 0, SDL_SCANCODE_7, 0x26, 0x26},
      {"locked to German: Shift+7 is slash", 1, std::nullopt, 0, SDL_SCANCODE_7, 0x2F, 0x2F},
      {"locked to German: Shift+period is colon", 1, std::nullopt, 0, SDL_SCANCODE_PERIOD, 0x3A, 0x3A},
      {"back on US: greater", 0, std::nullopt, 0, SDL_SCANCODE_PERIOD, 0x3E, 0x3E},
      {"the key's own event says German, the server US by now", 0, KeyPress, 1, SDL_SCANCODE_7, 0x2F, 0x26},
      {"the key's own event says US, the server German by now", 1, KeyPress, 0, SDL_SCANCODE_PERIOD, 0x3E, 0x3A},
      {"a release's group stands for the next press", 0, KeyRelease, 1, SDL_SCANCODE_7, 0x2F, 0x26},
  };
  wi::SdlWindow window(window_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    lock_group(c.server_group);
    if (c.event_type) {
      const SDL_Event seen = x_key_event(*c.event_type, c.event_group);
      EXPECT_EQ(wi::translate_sdl_event(seen, window).size(), 1u);
    }
    EXPECT_EQ(pressed(window, c.key), std::optional(c.want));
    EXPECT_EQ(pressed(window, c.key), std::optional(c.then));
  }
  lock_group(0);
  XCloseDisplay(display);
  xvfb_->x({"setxkbmap", "-layout", "us"});
}

struct CursorPicture {
  std::uint32_t width = 0, height = 0, xhot = 0, yhot = 0;
  std::vector<std::uint32_t> argb;
  friend bool operator==(const CursorPicture&, const CursorPicture&) = default;
};

// The shapes SDL has no system cursor for come from the X cursor theme, not the arrow: the
// picture the X server shows (read back through XFixes) is the theme's picture of that name.
TEST_F(X11, ShapesWithoutAnSdlCursorComeFromTheCursorTheme) {
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  const auto themed = [&](const char* name) -> std::optional<CursorPicture> {
    XcursorImage* image = XcursorLibraryLoadImage(name, XcursorGetTheme(display), XcursorGetDefaultSize(display));
    if (image == nullptr) return std::nullopt;
    CursorPicture p{image->width, image->height, image->xhot, image->yhot,
                    std::vector<std::uint32_t>(image->pixels, image->pixels + image->width * image->height)};
    XcursorImageDestroy(image);
    return p;
  };
  xcb_connection_t* xcb = xcb_connect(nullptr, nullptr);
  ASSERT_EQ(xcb_connection_has_error(xcb), 0);
  std::free(xcb_xfixes_query_version_reply(xcb, xcb_xfixes_query_version(xcb, 4, 0), nullptr));
  const auto shown = [&] {
    CursorPicture p;
    if (auto* r = xcb_xfixes_get_cursor_image_reply(xcb, xcb_xfixes_get_cursor_image(xcb), nullptr)) {
      p = {r->width, r->height, r->xhot, r->yhot, {}};
      const std::uint32_t* px = xcb_xfixes_get_cursor_image_cursor_image(r);
      p.argb.assign(px, px + xcb_xfixes_get_cursor_image_cursor_image_length(r));
      std::free(r);
    }
    return p;
  };

  SDL_ShowWindow(window_);
  SDL_SetWindowPosition(window_, 0, 0);
  wi::SdlWindow window(window_);
  ASSERT_EQ(xvfb_->x({"xdotool", "mousemove", "--sync", "100", "100"}).exit_code, 0);
  const std::pair<wi::CursorIcon, const char*> shapes[] = {
      {wi::CursorIcon::Help, "help"},       {wi::CursorIcon::ContextMenu, "context-menu"}, {wi::CursorIcon::Alias, "alias"},
      {wi::CursorIcon::Copy, "copy"},       {wi::CursorIcon::ZoomIn, "zoom-in"},           {wi::CursorIcon::ZoomOut, "zoom-out"},
  };
  for (const auto& [icon, name] : shapes) {
    const std::optional<CursorPicture> theme = themed(name);
    ASSERT_TRUE(theme) << name << ": the cursor theme (adwaita-icon-theme) is installed with the tools";
    window.set_cursor_icon(icon);
    EXPECT_TRUE(pump_until([&] { return shown() == *theme; })) << name << " shows the theme's picture";
  }
  window.set_cursor_icon(wi::CursorIcon::Default);
  EXPECT_TRUE(pump_until([&] { return shown() != *themed("zoom-out"); })) << "and the arrow comes back";

  SDL_HideWindow(window_);
  xcb_disconnect(xcb);
  XCloseDisplay(display);
}

// A layout added while the client runs: the server tells of the new keymap before the next key
// (SDL does not, its first group being the same), and chords and AltGr follow the group locked.
TEST_F(X11, ChordsAndAltGrFollowTheGroupOfANewKeymap) {
  ASSERT_EQ(xvfb_->x({"setxkbmap", "-layout", "us"}).exit_code, 0);
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  const auto lock_group = [&](int group) {
    XkbLockGroup(display, XkbUseCoreKbd, static_cast<unsigned>(group));
    XSync(display, False);
  };
  wi::SdlWindow window(window_);
  // Every window-system event SDL has, as the window loop hands them on; SDL's own keymap
  // event is left out, to see that the server's notification alone is enough.
  const auto drain = [&] {
    SDL_PumpEvents();
    SDL_Event e;
    while (SDL_PollEvent(&e) != 0) {
      if (e.type != SDL_KEYMAPCHANGED) (void)wi::translate_sdl_event(e, window);
      wi::free_event_payload(e);
    }
  };
  const auto chord = [&](SDL_Scancode sc) {
    const auto ks = window.chord_keysym(sc, true);
    window.chord_keysym(sc, false);
    return ks;
  };
  drain();
  lock_group(1);
  EXPECT_EQ(chord(SDL_SCANCODE_Y), std::optional<std::uint32_t>(0x79)) << "one group: it wraps round";
  EXPECT_FALSE(window.right_alt_is_altgr());
  ASSERT_EQ(xvfb_->x({"setxkbmap", "-layout", "us,de"}).exit_code, 0);
  lock_group(1);
  EXPECT_TRUE(pump_until([&] {
    drain();
    return chord(SDL_SCANCODE_Y) == std::optional<std::uint32_t>(0x7A);
  })) << "the key marked Z on the German layout";
  EXPECT_EQ(chord(SDL_SCANCODE_Z), std::optional<std::uint32_t>(0x79));
  EXPECT_EQ(window.shifted_keysym(SDL_SCANCODE_7), std::optional<std::uint32_t>(0x2F));  // slash
  EXPECT_TRUE(window.right_alt_is_altgr());
  // A key held across a group switch goes up as it went down.
  EXPECT_EQ(window.chord_keysym(SDL_SCANCODE_Y, true), std::optional<std::uint32_t>(0x7A));
  lock_group(0);
  EXPECT_EQ(window.chord_keysym(SDL_SCANCODE_Y, false), std::optional<std::uint32_t>(0x7A));
  EXPECT_EQ(chord(SDL_SCANCODE_Y), std::optional<std::uint32_t>(0x79));
  EXPECT_FALSE(window.right_alt_is_altgr());
  XCloseDisplay(display);
  xvfb_->x({"setxkbmap", "-layout", "us"});
}

}  // namespace
