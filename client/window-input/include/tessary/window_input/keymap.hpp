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
union SDL_Event;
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

// The X server's keymap as the core keyboard has it; nullopt when the server has no XKB. A few
// round trips: read once, until the layout changes.
std::optional<ShiftLevels> read_x11_shift_levels(_XDisplay* display);

// The X server's keyboard group (layout) in effect now: one round trip. A group switch changes
// no keymap, so it is asked at each press the window system did not tell the group of.
std::optional<int> x11_keyboard_group(_XDisplay* display);

// The group an X key event was typed in, when `event` is SDL's copy of one (SDL_SYSWMEVENT):
// its state carries the group the server read the key in.
std::optional<int> x11_key_event_group(const SDL_Event& event);

}  // namespace tessary::window_input
