#pragma once
// What the keys give in each layout group, read from the window system's keymap (the X server's,
// or the one a Wayland compositor sends): a chord goes to the workspace as the keysym of the group
// in effect at its press (with Shift, as that group types it with Shift), and AltGr is a level-3
// shift wherever that group makes Right Alt one.
//
// SDL scancodes name key positions; XKB names them too ("AE01" is the key of 1 on every layout),
// so the keymap is asked by key name, whatever keycodes the server uses.

#include <SDL2/SDL_scancode.h>

#include <bitset>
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

// What a keymap's groups (layouts) make of those keys, and of Right Alt.
class LayoutKeysyms {
 public:
  // keysym_at(name, group, level): the keysym at that level (0 is the first) of that group of the
  // key so named; 0 for none.
  using KeysymAt = std::function<std::uint32_t(const char* name, int group, int level)>;
  LayoutKeysyms(int groups, const KeysymAt& keysym_at);

  int groups() const { return static_cast<int>(by_group_.size()); }

  // The key's Shift level (level 2); nullopt where it has no symbol there. Groups past the last
  // wrap round, as in XKB.
  std::optional<std::uint32_t> shifted(SDL_Scancode scancode, int group) const;

  // The keysym a Ctrl or Alt chord of the key sends: its unshifted keysym in `group` when that is
  // a chord key (a lower-case letter, a digit, space or the punctuation of a US keyboard), else
  // that of the first group that gives one, so that a non-Latin layout keeps Latin shortcuts;
  // nullopt where no group does.
  std::optional<std::uint32_t> chord(SDL_Scancode scancode, int group) const;

  // Whether Right Alt is a level-3 shift (AltGr) in `group`, not a second Alt.
  bool right_alt_is_level3(int group) const;

 private:
  struct Group {
    std::vector<std::uint32_t> plain, shifted;  // indexed like the table of key names
    bool level3_on_ralt = false;
  };
  const Group* group_at(int group) const;
  std::vector<Group> by_group_;
};

// Whether `keysym` is one a chord sends (the keys of a US keyboard's main block, unshifted).
bool is_chord_keysym(std::uint32_t keysym);

// From a keymap that xkbcommon compiled (a compositor's, or one made from layout names).
LayoutKeysyms xkb_layout_keysyms(xkb_keymap* keymap);

// The X server's keymap as the core keyboard has it; nullopt when the server has no XKB. A few
// round trips: read once, until the keymap changes. `keycodes` gets the X keycodes it was read
// from (those of the keys named, and of Right Alt).
std::optional<LayoutKeysyms> read_x11_layout_keysyms(_XDisplay* display, std::bitset<256>* keycodes = nullptr);

// The X server's keyboard group (layout) in effect now: one round trip. A group switch changes
// no keymap, so it is asked at each press the window system did not tell the group of.
std::optional<int> x11_keyboard_group(_XDisplay* display);

// The group an X key event was typed in, when `event` is SDL's copy of one (SDL_SYSWMEVENT):
// its state carries the group the server read the key in.
std::optional<int> x11_key_event_group(const SDL_Event& event);

// Asks the X server to tell of every new keymap (setxkbmap, a layout added, a new keyboard):
// SDL tells of one only when the first group's symbols change. False without XKB.
bool watch_x11_keymap(_XDisplay* display);

// The X keycodes whose symbols an X notification says have changed (all of them for a new
// keyboard), when `event` is SDL's copy of one; nullopt for any other event. A tool that types
// characters the layout lacks by remapping a spare key changes that key's alone.
std::optional<std::bitset<256>> x11_keymap_notify(const SDL_Event& event);

}  // namespace tessary::window_input
