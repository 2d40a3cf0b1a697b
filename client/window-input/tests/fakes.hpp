/*
 * Gives tests both ends of the input layer: what it asks of its surroundings and what SDL sends
 * it. The fakes answer queries from plain fields that a test may change between events, and the
 * window's setters append to a log instead of touching a display. The builders return zeroed SDL
 * events with just the needed fields filled in. They carry window id 7, the fake window's default,
 * so that the layer takes them as its own.
 */
#pragma once
// A UI context and a window whose answers tests set, and SDL events built by hand.

#include <SDL2/SDL.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "tessary/window_input/input_state.hpp"
#include "tessary/window_input/window.hpp"

namespace tessary::window_input::testing {

// With the default zoom of 1 and window scale of 1, points, pixels and SDL coordinates are equal.
// The flags start false, so the UI claims no input until a test says so.
struct FakeUi final : UiContext {
  float zoom = 1;
  bool wants_pointer = false, using_pointer = false, wants_keyboard = false;
  float zoom_factor() const override { return zoom; }
  bool wants_pointer_input() const override { return wants_pointer; }
  bool is_using_pointer() const override { return using_pointer; }
  bool wants_keyboard_input() const override { return wants_keyboard; }
};

struct FakeWindow final : InputWindow {
  // Must match the id in the event builders below, or their events count as another window's.
  std::uint32_t window_id = 7;
  float scale = 1;
  PixelSize size{800, 600};
  bool altgr_layout = false;  // Right Alt is a level-3 shift
  // The pointer finer than SDL's points, as a Wayland seat tells it.
  std::optional<Vec2> fine_pointer;
  // What the layer asked of the window, one line per call.
  std::vector<std::string> calls;

  std::uint32_t id() const override { return window_id; }
  DisplayKind display_kind() const override { return DisplayKind::none; }
  float scale_factor() const override { return scale; }
  PixelSize inner_size() const override { return size; }
  bool right_alt_is_altgr() const override { return altgr_layout; }
  std::optional<Vec2> pointer_position(int x, int y) const override {
    // The fine position is given just when it lies within the SDL point asked about: 350.5, 250.75
    // answers for 350, 250, while 351.5, 250.75 does not.
    if (!fine_pointer || std::floor(fine_pointer->x) != x || std::floor(fine_pointer->y) != y) return std::nullopt;
    return fine_pointer;
  }
  void set_cursor_icon(CursorIcon icon) override { calls.push_back("icon " + std::string(css_cursor_name(icon))); }
  void set_cursor_visible(bool v) override { calls.push_back(v ? "show" : "hide"); }
  void set_ime_allowed(bool a) override { calls.push_back(a ? "ime on" : "ime off"); }
  // Fractions are cut off in the logged line, so 10.9 reads as 10.
  void set_ime_cursor_area(Vec2 p, Vec2 s) override {
    calls.push_back("ime area " + std::to_string(int(p.x)) + "," + std::to_string(int(p.y)) + " " +
                    std::to_string(int(s.x)) + "x" + std::to_string(int(s.y)));
  }
};

// The modifiers are the caller's to give. Building a Ctrl press doesn't set them for the events
// after it.
inline SDL_Event key_event(bool down, SDL_Scancode sc, SDL_Keycode sym, Uint16 mod = KMOD_NONE, bool repeat = false) {
  SDL_Event e{};
  e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
  e.key.windowID = 7;
  e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
  e.key.repeat = repeat ? 1 : 0;
  e.key.keysym.scancode = sc;
  e.key.keysym.sym = sym;
  e.key.keysym.mod = mod;
  return e;
}

inline SDL_Event text_event(const char* text) {
  SDL_Event e{};
  e.type = SDL_TEXTINPUT;
  e.text.windowID = 7;
  // Copies into SDL's fixed array, cutting longer text to fit and ending it with a null.
  SDL_strlcpy(e.text.text, text, sizeof e.text.text);
  return e;
}

// Positions are in SDL's window coordinates, before any scaling. The device id 0 stands for an
// ordinary mouse; tests pass others for touch-made or seat motion.
inline SDL_Event motion_event(int x, int y, Uint32 which = 0) {
  SDL_Event e{};
  e.type = SDL_MOUSEMOTION;
  e.motion.windowID = 7;
  e.motion.which = which;
  e.motion.x = x;
  e.motion.y = y;
  return e;
}

inline SDL_Event button_event(Uint8 button, bool down, Uint32 which = 0) {
  SDL_Event e{};
  e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
  e.button.windowID = 7;
  e.button.which = which;
  e.button.button = button;
  e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
  return e;
}

inline SDL_Event wheel_event(float x, float y, bool flipped = false) {
  SDL_Event e{};
  e.type = SDL_MOUSEWHEEL;
  e.wheel.windowID = 7;
  e.wheel.preciseX = x;
  e.wheel.preciseY = y;
  // The whole-number fields lose fractions: 0.5 becomes 0 here and survives only in preciseX.
  e.wheel.x = static_cast<Sint32>(x);
  e.wheel.y = static_cast<Sint32>(y);
  // Just marks the device as flipped. The deltas stay as passed, so turning them back is left to
  // the code under test.
  e.wheel.direction = flipped ? SDL_MOUSEWHEEL_FLIPPED : SDL_MOUSEWHEEL_NORMAL;
  return e;
}

inline SDL_Event window_event(SDL_WindowEventID id, Uint32 window = 7) {
  SDL_Event e{};
  e.type = SDL_WINDOWEVENT;
  e.window.windowID = window;
  e.window.event = id;
  return e;
}

// Positions are fractions of the window's size, as SDL gives them: x 0.1 in a window 1000 wide is
// 100.
inline SDL_Event finger_event(Uint32 type, SDL_TouchID touch, SDL_FingerID finger, float x, float y,
                              float pressure = 1) {
  SDL_Event e{};
  e.type = type;
  e.tfinger.windowID = 7;
  e.tfinger.touchId = touch;
  e.tfinger.fingerId = finger;
  e.tfinger.x = x;
  e.tfinger.y = y;
  e.tfinger.pressure = pressure;
  return e;
}

}  // namespace tessary::window_input::testing
