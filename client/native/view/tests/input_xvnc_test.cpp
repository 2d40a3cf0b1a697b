// Keys, text, buttons and the wheel from SDL events through the window-input layer and the view,
// over a whole session, into a real X server, where xev reports what arrived.

#include <gtest/gtest.h>

#include <map>
#include <regex>

#include "fake_texture.hpp"
#include "headless_ui.hpp"
#include "layouts.hpp"
#include "session_fixture.hpp"
#include "tessary/testing/env.hpp"
#include "tessary/view/remote_view.hpp"
#include "tessary/window_input/input_state.hpp"

namespace v = tessary::view;
namespace wi = tessary::window_input;
using namespace std::chrono_literals;
using v::testing::eventually;

namespace {

struct Ui final : wi::UiContext {
  float zoom_factor() const override { return 1; }
  bool wants_pointer_input() const override { return false; }
  bool is_using_pointer() const override { return false; }
  bool wants_keyboard_input() const override { return false; }
};

struct Window final : wi::InputWindow {
  std::uint32_t id() const override { return 0; }
  wi::DisplayKind display_kind() const override { return wi::DisplayKind::none; }
  float scale_factor() const override { return 1; }
  wi::PixelSize inner_size() const override { return {1024, 768}; }
  std::optional<std::uint32_t> shifted_keysym(SDL_Scancode sc) const override {
    return layout ? layout->shifted(sc, 0) : std::nullopt;
  }
  const wi::LayoutKeysyms* layout = nullptr;
  void set_cursor_icon(wi::CursorIcon) override {}
  void set_cursor_visible(bool) override {}
  void set_ime_allowed(bool) override {}
  void set_ime_cursor_area(wi::Vec2, wi::Vec2) override {}
};

SDL_Event key(bool down, SDL_Scancode sc, SDL_Keycode sym, Uint16 mod = 0) {
  SDL_Event e{};
  e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
  e.key.keysym.scancode = sc;
  e.key.keysym.sym = sym;
  e.key.keysym.mod = mod;
  return e;
}

class InputOnXvnc : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(xvnc.running());
    // One xev window where the remote pointer will be; X sends keys to the window under it.
    xev = std::make_unique<tessary::testing::Background>(
        std::vector<std::string>{"xev", "-display", xvnc.display(), "-geometry", "400x300+0+0"});
    ASSERT_TRUE(eventually([&] { return xev->output().find("MapNotify") != std::string::npos; }, 10s));
    session = std::make_unique<v::testing::XvncSession>(xvnc, runtime);
    ASSERT_TRUE(session->rfb) << session->error;
    ctx.make_texture = v::testing::fake_factory();
    ctx.paste_allowed = true;
    ctx.input = &frame_input;
  }

  // One UI frame: the SDL events of the frame through the layer, then the view.
  void frame(std::initializer_list<SDL_Event> events = {}) {
    for (const SDL_Event& e : events) wi::handle_window_event(state, window, e);
    frame_input = wi::take_frame_input(state, window);
    ui.frame([&] { v::show_remote_view(ctx, *session->rfb, viewer); });
  }
  // The window has the keyboard and the pointer rests over the view.
  void focus_over_the_view() {
    frame({window_event(SDL_WINDOWEVENT_FOCUS_GAINED)});
    ui.mouse({200, 200});
    frame();
  }
  static SDL_Event window_event(SDL_WindowEventID which) {
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.event = static_cast<Uint8>(which);
    return e;
  }
  // Whether the desktop's Caps Lock is on, as its X server tells.
  bool caps_lock_on() {
    const std::string q = xvnc.x({"xset", "q"}).out;
    return std::regex_search(q, std::regex("Caps Lock: +on"));
  }
  // The keycodes xev saw pressed and not released since.
  std::vector<int> keys_left_down() {
    std::map<int, bool> down;
    const std::regex re(R"((KeyPress|KeyRelease) event[^\n]*\n[^\n]*\n[^\n]*keycode (\d+))");
    const std::string out = xev->output();
    for (auto it = std::sregex_iterator(out.begin(), out.end(), re); it != std::sregex_iterator(); ++it)
      down[std::stoi((*it)[2])] = (*it)[1] == "KeyPress";
    std::vector<int> left;
    for (const auto& [code, is_down] : down)
      if (is_down) left.push_back(code);
    return left;
  }
  bool xev_saw(const std::string& pattern) {
    const std::regex re(pattern);
    return eventually([&] { return std::regex_search(xev->output(), re); }, 10s);
  }

  tessary::testing::ScopedEnv no_audio{"TESSARY_AUDIO_DISABLE", "1"};
  tessary::testing::ScopedEnv no_print{"TESSARY_DISABLE_LOCAL_PRINTING", "1"};
  tessary::testing::Xvnc xvnc{1024, 768, "input e2e"};
  tessary::rt::Runtime runtime;
  std::unique_ptr<tessary::testing::Background> xev;
  std::unique_ptr<v::testing::XvncSession> session;
  // As large as the desktop, so the view asks for no other size and maps one to one.
  v::testing::HeadlessUi ui{{1024, 768}};
  std::shared_ptr<Ui> ui_context = std::make_shared<Ui>();
  Window window;
  wi::WindowInputState state = wi::create_input_state(ui_context, {});
  wi::FrameInput frame_input;
  v::ViewerState viewer;
  v::ViewContext ctx;
};

TEST_F(InputOnXvnc, TypingClickingAndScrollingReachTheDesktop) {
  focus_over_the_view();
  frame();
  ASSERT_TRUE(xev_saw(R"(MotionNotify event[^\n]*\n[^\n]*root:\(200,200\))")) << xev->output();

  SDL_Event typed{};
  typed.type = SDL_TEXTINPUT;
  SDL_strlcpy(typed.text.text, "a", sizeof typed.text.text);
  frame({key(true, SDL_SCANCODE_A, SDLK_a), typed});
  frame({key(false, SDL_SCANCODE_A, SDLK_a)});
  frame({key(true, SDL_SCANCODE_RETURN, SDLK_RETURN)});
  frame({key(false, SDL_SCANCODE_RETURN, SDLK_RETURN)});
  EXPECT_TRUE(xev_saw(R"(KeyPress event[^\n]*\n[^\n]*\n[^\n]*keysym 0x61, a\))")) << xev->output();
  EXPECT_TRUE(xev_saw(R"(KeyPress event[^\n]*\n[^\n]*\n[^\n]*keysym 0xff0d, Return\))"));

  ui.mouse({200, 200}, true);
  frame();
  ui.mouse({200, 200}, false);
  frame();
  EXPECT_TRUE(xev_saw(R"(ButtonPress event[^\n]*\n[^\n]*root:\(200,200\)[^\n]*\n[^\n]*button 1,)")) << xev->output();
  EXPECT_TRUE(xev_saw(R"(ButtonRelease event[^\n]*\n[^\n]*root:\(200,200\)[^\n]*\n[^\n]*button 1,)"));

  SDL_Event wheel{};
  wheel.type = SDL_MOUSEWHEEL;
  wheel.wheel.preciseY = 1;
  frame({wheel});
  wheel.wheel.preciseY = -1;
  frame({wheel});
  EXPECT_TRUE(xev_saw(R"(ButtonPress event[^\n]*\n[^\n]*root:\(200,200\)[^\n]*\n[^\n]*button 4,)")) << xev->output();
  EXPECT_TRUE(xev_saw(R"(ButtonPress event[^\n]*\n[^\n]*root:\(200,200\)[^\n]*\n[^\n]*button 5,)"));
}

TEST_F(InputOnXvnc, LosingFocusWithShiftHeldReleasesShift) {
  focus_over_the_view();
  frame({key(true, SDL_SCANCODE_LSHIFT, SDLK_LSHIFT, KMOD_LSHIFT)});
  ASSERT_TRUE(xev_saw(R"(KeyPress event[^\n]*\n[^\n]*\n[^\n]*keysym 0xffe1, Shift_L\))")) << xev->output();
  // The application window loses focus with Shift still down; SDL sends no release for it.
  frame({window_event(SDL_WINDOWEVENT_FOCUS_LOST)});
  EXPECT_TRUE(xev_saw(R"(KeyRelease event[^\n]*\n[^\n]*\n[^\n]*keysym 0xffe1, Shift_L\))")) << xev->output();
}

// On a loaded machine the window can lose the keyboard and have it back before one frame is drawn
// (a clipboard tool's window taking it for a moment): that is a focus loss too.
TEST_F(InputOnXvnc, AFocusLostAndBackWithinOneFrameStillLetsHeldKeysGo) {
  focus_over_the_view();
  frame({key(true, SDL_SCANCODE_LSHIFT, SDLK_LSHIFT, KMOD_LSHIFT), key(true, SDL_SCANCODE_LEFT, SDLK_LEFT, KMOD_LSHIFT)});
  ASSERT_TRUE(xev_saw(R"(KeyPress event[^\n]*\n[^\n]*\n[^\n]*keysym 0xff51, Left\))")) << xev->output();
  // Shift and Left held as the focus goes; SDL sends no release for either, and the focus is back
  // within the same frame with Shift still held.
  frame({window_event(SDL_WINDOWEVENT_FOCUS_LOST), window_event(SDL_WINDOWEVENT_FOCUS_GAINED)});
  EXPECT_TRUE(xev_saw(R"(KeyRelease event[^\n]*\n[^\n]*\n[^\n]*keysym 0xff51, Left\))")) << xev->output();
  EXPECT_TRUE(xev_saw(R"(KeyRelease event[^\n]*\n[^\n]*\n[^\n]*keysym 0xffe1, Shift_L\))")) << xev->output();
  // The Shift still held is pressed again with the next frame.
  const auto presses = [&] {
    const std::string out = xev->output();
    std::size_t n = 0;
    for (auto at = out.find("keysym 0xffe1, Shift_L)"); at != std::string::npos; at = out.find("keysym 0xffe1, Shift_L)", at + 1))
      ++n;
    return n;
  };
  frame();
  EXPECT_TRUE(eventually([&] { return presses() >= 3; }, 10s)) << xev->output();
}

// A chord key that repeats while Shift changes goes on as what the layout types now: held as T
// with Shift let go (or as a with Shift pressed), the desktop's X server would make it with Caps
// Lock and leave Caps Lock on.
TEST_F(InputOnXvnc, AChordKeyRepeatingWhileShiftChangesLeavesCapsLockOff) {
  const wi::LayoutKeysyms us = v::testing::shift_levels("us");
  window.layout = &us;
  constexpr Uint16 ctrl = KMOD_LCTRL, alt = KMOD_LALT, shift = KMOD_LSHIFT;
  focus_over_the_view();
  ASSERT_FALSE(caps_lock_on());
  // Ctrl+Shift+z held, Shift let go first, z repeating on.
  frame({key(true, SDL_SCANCODE_LCTRL, SDLK_LCTRL, ctrl)});
  frame({key(true, SDL_SCANCODE_LSHIFT, SDLK_LSHIFT, ctrl | shift)});
  frame({key(true, SDL_SCANCODE_Z, SDLK_z, ctrl | shift)});
  frame({key(true, SDL_SCANCODE_Z, SDLK_z, ctrl | shift)});
  frame({key(false, SDL_SCANCODE_LSHIFT, SDLK_LSHIFT, ctrl)});
  frame({key(true, SDL_SCANCODE_Z, SDLK_z, ctrl)});
  frame({key(true, SDL_SCANCODE_Z, SDLK_z, ctrl)});
  frame({key(false, SDL_SCANCODE_Z, SDLK_z, ctrl)});
  frame({key(false, SDL_SCANCODE_LCTRL, SDLK_LCTRL, 0)});
  ASSERT_TRUE(xev_saw(R"(KeyRelease event[^\n]*\n[^\n]*\n[^\n]*keysym 0xffe3, Control_L\))")) << xev->output();
  EXPECT_FALSE(caps_lock_on()) << "after Ctrl+Shift+z\n" << xev->output();
  // Alt+a held, Shift pressed while it repeats.
  SDL_Event text{};
  text.type = SDL_TEXTINPUT;
  SDL_strlcpy(text.text.text, "a", sizeof text.text.text);
  frame({key(true, SDL_SCANCODE_LALT, SDLK_LALT, alt)});
  frame({key(true, SDL_SCANCODE_A, SDLK_a, alt), text});
  frame({key(true, SDL_SCANCODE_A, SDLK_a, alt), text});
  frame({key(true, SDL_SCANCODE_LSHIFT, SDLK_LSHIFT, alt | shift)});
  SDL_strlcpy(text.text.text, "A", sizeof text.text.text);
  frame({key(true, SDL_SCANCODE_A, SDLK_a, alt | shift), text});
  frame({key(true, SDL_SCANCODE_A, SDLK_a, alt | shift), text});
  frame({key(false, SDL_SCANCODE_A, SDLK_a, alt | shift)});
  frame({key(false, SDL_SCANCODE_LSHIFT, SDLK_LSHIFT, alt)});
  frame({key(false, SDL_SCANCODE_LALT, SDLK_LALT, 0)});
  ASSERT_TRUE(xev_saw(R"(KeyRelease event[^\n]*\n[^\n]*\n[^\n]*keysym 0xffe9, Alt_L\))")) << xev->output();
  EXPECT_FALSE(caps_lock_on()) << "after Alt+a\n" << xev->output();
  EXPECT_TRUE(keys_left_down().empty()) << xev->output();
  EXPECT_TRUE(xev_saw(R"(KeyPress event[^\n]*\n[^\n]*\n[^\n]*state 0x9, keycode \d+ \(keysym 0x41, A\))"))
      << "the repeats after Shift went down are A under Alt and Shift\n" << xev->output();
}

}  // namespace
