// SDL events as the window events of the input layer.

#include <SDL2/SDL.h>

#include <cmath>
#include <cstring>

#include "tessary/window_input/drag_hover.hpp"
#include "tessary/window_input/input_state.hpp"
#include "tessary/window_input/keymap.hpp"

namespace tessary::window_input {
namespace {

namespace we = window_event;

bool other_window(const InputWindow& window, std::uint32_t event_window) {
  return window.id() != 0 && event_window != 0 && event_window != window.id();
}

WindowEvent window_change(const SDL_WindowEvent& e, const InputWindow& window) {
  switch (e.event) {
    case SDL_WINDOWEVENT_DISPLAY_CHANGED: return we::ScaleFactorChanged{window.scale_factor()};
    case SDL_WINDOWEVENT_LEAVE: return we::CursorLeft{};
    case SDL_WINDOWEVENT_FOCUS_GAINED: return we::FocusChanged{true};
    case SDL_WINDOWEVENT_FOCUS_LOST: return we::FocusChanged{false};
    case SDL_WINDOWEVENT_SHOWN:
    case SDL_WINDOWEVENT_HIDDEN:
    case SDL_WINDOWEVENT_EXPOSED:
    case SDL_WINDOWEVENT_MOVED:
    case SDL_WINDOWEVENT_RESIZED:
    case SDL_WINDOWEVENT_SIZE_CHANGED:
    case SDL_WINDOWEVENT_MINIMIZED:
    case SDL_WINDOWEVENT_MAXIMIZED:
    case SDL_WINDOWEVENT_RESTORED:
    case SDL_WINDOWEVENT_ENTER:
    case SDL_WINDOWEVENT_CLOSE: return we::Passive{};
    default: return we::Unhandled{};
  }
}

we::MouseButtonKind button_kind(Uint8 b) {
  switch (b) {
    case SDL_BUTTON_LEFT: return we::MouseButtonKind::left;
    case SDL_BUTTON_RIGHT: return we::MouseButtonKind::right;
    case SDL_BUTTON_MIDDLE: return we::MouseButtonKind::middle;
    case SDL_BUTTON_X1: return we::MouseButtonKind::back;
    case SDL_BUTTON_X2: return we::MouseButtonKind::forward;
    default: return we::MouseButtonKind::other;
  }
}

WindowEvent finger(const SDL_TouchFingerEvent& f, TouchPhase phase, const InputWindow& window) {
  // SDL gives finger positions as fractions of the window.
  const PixelSize size = window.inner_size();
  return we::TouchInput{f.touchId, static_cast<std::uint64_t>(f.fingerId), phase,
                        f.x * static_cast<float>(size.width), f.y * static_cast<float>(size.height), f.pressure};
}

}  // namespace

bool alt_held(std::uint16_t mod, const InputWindow& window) {
  if ((mod & KMOD_LALT) != 0) return true;
  // AltGr types characters; taken for Alt, every "@" or "{" would also fire an Alt shortcut.
  if ((mod & KMOD_RALT) == 0 || (mod & KMOD_MODE) != 0) return false;
  return !window.right_alt_is_altgr();
}

std::vector<WindowEvent> translate_sdl_event(const SDL_Event& event, const InputWindow& window) {
  const float scale = window.scale_factor();
  switch (event.type) {
    case SDL_WINDOWEVENT:
      if (other_window(window, event.window.windowID)) return {we::Unhandled{}};
      return {window_change(event.window, window)};
    case SDL_QUIT: return {we::Passive{}};
    case SDL_MOUSEMOTION: {
      if (event.motion.which == SDL_TOUCH_MOUSEID || other_window(window, event.motion.windowID))
        return {we::Unhandled{}};
      // In whole window pixels: on a scaled output one of SDL's points holds several, and the
      // window system may tell which one the pointer is on.
      // The seat's own events may trail SDL's (a motion read before the pointer left, or moved
      // on): without its confirmation they say nothing.
      // The compositor rounds the position to a 256th of a point: at a fractional scale the pixel
      // under the pointer may come out a hair below its own edge.
      if (const auto at = window.pointer_position(event.motion.x, event.motion.y))
        return {we::CursorMoved{std::floor(at->x * scale + scale / 512), std::floor(at->y * scale + scale / 512)}};
      if (event.motion.which == kSeatPointerId) return {we::Passive{}};
      return {we::CursorMoved{static_cast<float>(event.motion.x) * scale, static_cast<float>(event.motion.y) * scale}};
    }
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
      if (event.button.which == SDL_TOUCH_MOUSEID || other_window(window, event.button.windowID))
        return {we::Unhandled{}};
      return {we::MouseButton{button_kind(event.button.button), event.type == SDL_MOUSEBUTTONDOWN}};
    case SDL_MOUSEWHEEL: {
      if (event.wheel.which == SDL_TOUCH_MOUSEID || other_window(window, event.wheel.windowID))
        return {we::Unhandled{}};
      // SDL knows no pixel deltas: a wheel event is in clicks (lines), fractional on touchpads.
      const float flip = event.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -1.0f : 1.0f;
      return {we::MouseWheel{WheelUnit::line, event.wheel.preciseX * flip, event.wheel.preciseY * flip}};
    }
    case SDL_FINGERDOWN:
    case SDL_FINGERMOTION:
    case SDL_FINGERUP: {
      if (other_window(window, event.tfinger.windowID)) return {we::Unhandled{}};
      const TouchPhase phase = event.type == SDL_FINGERDOWN   ? TouchPhase::start
                               : event.type == SDL_FINGERUP ? TouchPhase::end
                                                            : TouchPhase::move;
      return {finger(event.tfinger, phase, window)};
    }
    case SDL_MULTIGESTURE:
      // The rotation half of a two-finger gesture is not used.
      if (event.mgesture.dDist == 0) return {we::Unhandled{}};
      return {we::PinchGesture{event.mgesture.dDist}};
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
      if (other_window(window, event.key.windowID)) return {we::Unhandled{}};
      const Uint16 mod = event.key.keysym.mod;
      RawKey key;
      key.scancode = event.key.keysym.scancode;
      key.keycode = event.key.keysym.sym;
      key.num_lock = (mod & KMOD_NUM) != 0;
      key.pressed = event.type == SDL_KEYDOWN;
      key.repeat = event.key.repeat != 0;
      // The key as the group in effect makes it: SDL's keycodes on X11 are the first group's.
      if (const auto chord = window.chord_keysym(key.scancode, key.pressed)) key.keycode = static_cast<SDL_Keycode>(*chord);
      if (key.pressed) key.shifted_keysym = window.shifted_keysym(key.scancode);
      // SDL has no modifier event: every key event carries the state after it.
      const bool alt = alt_held(mod, window);
      window.key_translated();
      return {we::ModifiersChanged{alt, (mod & KMOD_CTRL) != 0, (mod & KMOD_SHIFT) != 0},
              we::KeyboardInput{std::move(key), false}};
    }
    case SDL_TEXTINPUT: {
      if (other_window(window, event.text.windowID)) return {we::Unhandled{}};
      // Typed text and an input method's committed text both arrive here; SDL cannot tell them apart.
      RawKey key;
      key.text = std::string(event.text.text, ::strnlen(event.text.text, sizeof event.text.text));
      key.pressed = true;
      return {we::KeyboardInput{std::move(key), false}};
    }
    case SDL_TEXTEDITING:
    case SDL_TEXTEDITING_EXT: return {we::Ime{}};
    case SDL_KEYMAPCHANGED:
      window.sdl_keymap_changed();
      return {we::Unhandled{}};
    case SDL_DROPFILE:
      if (other_window(window, event.drop.windowID)) return {we::Unhandled{}};
      if (event.drop.file == nullptr) return {we::Passive{}};
      return {we::FileDropped{event.drop.file}};
    case SDL_DROPTEXT:  // dragged text, no local path
    case SDL_DROPBEGIN:
    case SDL_DROPCOMPLETE: return {we::Passive{}};
    case SDL_SYSWMEVENT:
      // SDL hands on an X key event just ahead of its own event of the key.
      if (const auto group = x11_key_event_group(event)) {
        window.key_group_seen(*group);
        return {we::Unhandled{}};
      }
      if (const auto keys = x11_keymap_notify(event)) {
        window.keymap_changed(*keys);
        return {we::Unhandled{}};
      }
      return translate_drag_hover(event, window);
    default: return {we::Unhandled{}};
  }
}

void free_event_payload(SDL_Event& event) {
  switch (event.type) {
    case SDL_DROPFILE:
    case SDL_DROPTEXT:
    case SDL_DROPBEGIN:
    case SDL_DROPCOMPLETE:
      SDL_free(event.drop.file);
      event.drop.file = nullptr;
      break;
    case SDL_TEXTEDITING_EXT:
      SDL_free(event.editExt.text);
      event.editExt.text = nullptr;
      break;
    default:
      break;
  }
}

}  // namespace tessary::window_input
