#pragma once
// What Shift makes of a key, read from the window system's keymap (the X server's, or the one a
// Wayland compositor sends). A chord typed with Shift goes to the workspace as that keysym.
//
// SDL scancodes name key positions; XKB names them too ("AE01" is the key of 1 on every layout),
// so the keymap is asked by key name, whatever keycodes the server uses.

#include <SDL2/SDL_scancode.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

struct _XDisplay;
struct xkb_keymap;

namespace tessary::window_input {

// The XKB name of the key at `scancode`, for the keys a chord may be typed with (letters,
// digits, punctuation, space); nullopt for the others.
std::optional<std::string_view> xkb_key_name(SDL_Scancode scancode);

// A keymap's Shift level (level 2) of those keys, for each of its groups (layouts).
class ShiftLevels {
 public:
  // keysym_at(name, group): the keysym at level 2 of that group of the key so named; 0 for none.
  using KeysymAt = std::function<std::uint32_t(const char* name, int group)>;
  ShiftLevels(int groups, const KeysymAt& keysym_at);

  // nullopt where the key has no level-2 symbol. Groups past the last wrap round, as in XKB.
  std::optional<std::uint32_t> keysym(SDL_Scancode scancode, int group) const;

 private:
  std::vector<std::vector<std::uint32_t>> by_group_;  // indexed like the table of key names
};

// From a keymap that xkbcommon compiled (a compositor's, or one made from layout names).
ShiftLevels xkb_shift_levels(xkb_keymap* keymap);

// The X server's keymap as the core keyboard has it, and its group now; nullopt when the server
// has no XKB. A few round trips: read once, until the layout changes.
struct X11ShiftLevels {
  ShiftLevels levels;
  int group = 0;
};
std::optional<X11ShiftLevels> read_x11_shift_levels(_XDisplay* display);

}  // namespace tessary::window_input
