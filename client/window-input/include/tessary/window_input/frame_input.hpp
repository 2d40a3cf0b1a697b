#pragma once
// Our own frame-input record: what the window delivered since the last frame, in UI points.
// The remote view and the screens read it; the window feeds the UI toolkit from it.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "tessary/window_input/keys.hpp"

namespace tessary::window_input {

struct Vec2 {
  float x = 0, y = 0;
  friend bool operator==(const Vec2&, const Vec2&) = default;
};

struct Rect {
  Vec2 min, max;
  float width() const { return max.x - min.x; }
  float height() const { return max.y - min.y; }
  friend bool operator==(const Rect&, const Rect&) = default;
};

// On this platform command is always ctrl and mac_cmd always false; the super key is ignored.
struct Modifiers {
  bool alt = false, ctrl = false, shift = false, mac_cmd = false, command = false;
  friend bool operator==(const Modifiers&, const Modifiers&) = default;
};

enum class Button : std::uint8_t { primary, secondary, middle, extra1, extra2 };
enum class WheelUnit : std::uint8_t { point, line };
enum class TouchPhase : std::uint8_t { start, move, end, cancel };
enum class Theme : std::uint8_t { dark, light };

struct PointerMoved {
  Vec2 pos;
  friend bool operator==(const PointerMoved&, const PointerMoved&) = default;
};
struct PointerButton {
  Vec2 pos;
  Button button{};
  bool pressed = false;
  Modifiers modifiers;
  friend bool operator==(const PointerButton&, const PointerButton&) = default;
};
struct PointerGone {
  friend bool operator==(const PointerGone&, const PointerGone&) = default;
};
// Wheel deltas keep the window's signs: y > 0 when the wheel turns away from the user, x > 0
// towards the right.
struct MouseWheel {
  WheelUnit unit{};
  Vec2 delta;
  Modifiers modifiers;
  friend bool operator==(const MouseWheel&, const MouseWheel&) = default;
};
struct Touch {
  std::uint64_t device_id = 0;
  std::uint64_t id = 0;
  TouchPhase phase{};
  Vec2 pos;
  std::optional<float> force;
  friend bool operator==(const Touch&, const Touch&) = default;
};
struct Zoom {
  float factor = 1;
  friend bool operator==(const Zoom&, const Zoom&) = default;
};
// Repeat is always false: the UI works out repeats from presses without releases.
struct KeyEvent {
  // Most event sources know no keymap: the Shift level may be left out.
  KeyEvent(Key key = {}, std::optional<Key> physical_key = {}, bool pressed = false, bool repeat = false,
           Modifiers modifiers = {}, std::optional<std::uint32_t> shifted_keysym = {})
      : key(key), physical_key(physical_key), pressed(pressed), repeat(repeat), modifiers(modifiers),
        shifted_keysym(shifted_keysym) {}
  Key key{};
  std::optional<Key> physical_key;
  bool pressed = false;
  bool repeat = false;
  Modifiers modifiers;
  // For a press: the X keysym the keyboard layout gives the physical key with Shift (its
  // level 2: T for t, exclam for 1 on a US layout), when the window system's keymap tells it.
  std::optional<std::uint32_t> shifted_keysym;
  friend bool operator==(const KeyEvent&, const KeyEvent&) = default;
};
struct Text {
  std::string text;
  friend bool operator==(const Text&, const Text&) = default;
};
// Copy, Cut and Paste take the place of the key press of Ctrl+C, Ctrl+X and Ctrl+V (their
// releases still come as key events); a UI that reads shortcuts from keys must make them up.
// Their modifiers are those of the key press; none stands for the frame's (a menu's command).
struct Copy {
  std::optional<Modifiers> modifiers{};
  friend bool operator==(const Copy&, const Copy&) = default;
};
struct Cut {
  std::optional<Modifiers> modifiers{};
  friend bool operator==(const Cut&, const Cut&) = default;
};
struct Paste {
  std::string text;  // never empty; CR LF already made LF
  std::optional<Modifiers> modifiers{};
  friend bool operator==(const Paste&, const Paste&) = default;
};
struct WindowFocused {
  bool focused = false;
  friend bool operator==(const WindowFocused&, const WindowFocused&) = default;
};

using InputEvent = std::variant<PointerMoved, PointerButton, PointerGone, MouseWheel, Touch, Zoom,
                                KeyEvent, Text, Copy, Cut, Paste, WindowFocused>;

struct HoveredFile {
  std::string path;
  std::string mime;
  friend bool operator==(const HoveredFile&, const HoveredFile&) = default;
};
struct DroppedFile {
  std::string path;
  std::string name;
  std::string mime;
  std::optional<std::int64_t> last_modified_unix;
  std::optional<std::vector<std::uint8_t>> bytes;
  friend bool operator==(const DroppedFile&, const DroppedFile&) = default;
};

using ViewportId = std::uint64_t;
inline constexpr ViewportId kRootViewport = 0;

struct ViewportInfo {
  std::optional<float> native_pixels_per_point;
};

struct FrameInput {
  ViewportId viewport_id = kRootViewport;
  std::map<ViewportId, ViewportInfo> viewports;
  std::optional<Rect> screen_rect;  // points, from (0, 0)
  std::optional<std::size_t> max_texture_side;
  std::optional<double> time;  // seconds since the input state was made
  Modifiers modifiers;
  std::vector<InputEvent> events;  // in arrival order
  std::vector<HoveredFile> hovered_files;
  std::vector<DroppedFile> dropped_files;
  bool focused = false;
  std::optional<Theme> system_theme;
};

// Whether the window lost the keyboard during the frame, though it may have it back by the end:
// a key let go meanwhile never came to the window.
inline bool lost_focus_during(const std::vector<InputEvent>& events) {
  for (const InputEvent& e : events)
    if (const auto* f = std::get_if<WindowFocused>(&e); f != nullptr && !f->focused) return true;
  return false;
}

}  // namespace tessary::window_input
