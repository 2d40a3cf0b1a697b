#pragma once
// The UI key set and the tables that turn SDL's physical (scancode) and logical (keycode) keys
// into it. Power and the two volume keys become F33 to F35, which SDL has no keycodes for.

#include <SDL2/SDL_keycode.h>
#include <SDL2/SDL_scancode.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tessary::window_input {

// In the order the UI knows them; the values index per-key arrays (ImGui's KeysDown).
enum class Key : std::uint8_t {
  ArrowDown, ArrowLeft, ArrowRight, ArrowUp, Escape, Tab, Backspace, Enter, Space, Insert, Delete,
  Home, End, PageUp, PageDown, Copy, Cut, Paste, Colon, Comma, Backslash, Slash, Pipe,
  Questionmark, OpenBracket, CloseBracket, Backtick, Minus, Period, Plus, Equals, Semicolon, Quote,
  Num0, Num1, Num2, Num3, Num4, Num5, Num6, Num7, Num8, Num9,
  A, B, C, D, E, F, G, H, I, J, K, L, M, N, O, P, Q, R, S, T, U, V, W, X, Y, Z,
  F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12, F13, F14, F15, F16, F17, F18, F19, F20,
  F21, F22, F23, F24, F25, F26, F27, F28, F29, F30, F31, F32, F33, F34, F35,
};
inline constexpr std::size_t kKeyCount = static_cast<std::size_t>(Key::F35) + 1;

// "ArrowDown", "Num0", "F33", ...
std::string_view key_name(Key key);

// The UI's key-from-name lookup: key names, their short forms ("Up", "Esc") and the characters
// that stand for a key ("a", "0", "-", U+2212, the arrow symbols U+23F4 to U+23F7).
std::optional<Key> key_from_name(std::string_view name);

// Physical key: the key at that position whatever the layout.
std::optional<Key> physical_key(SDL_Scancode scancode);

struct LogicalKey {
  std::optional<Key> key;
  // A named key the UI has no key for (modifiers, mute, media keys): logged at trace level.
  bool unknown_named = false;
};
// Logical key: what the layout makes of the key. Keypad keys follow NumLock.
LogicalKey logical_key(SDL_Keycode keycode, bool num_lock);

}  // namespace tessary::window_input
