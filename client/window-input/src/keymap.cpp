/*
 * Finds which keysyms a keyboard layout gives to key positions, for shifted keys and for Ctrl or
 * Alt chords. Two readers, one over an xkbcommon keymap and one over the X server's XKB map, fill
 * the same LayoutKeysyms through a callback taking key name, group and level, so the lookups do
 * not care about the source. On X11, watch_x11_keymap must have succeeded before x11_keymap_notify
 * can recognise a change; the event code stored in between links the two.
 */
#include "tessary/window_input/keymap.hpp"

#include <SDL2/SDL_events.h>
#include <SDL2/SDL_syswm.h>
#include <X11/XKBlib.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <iterator>

namespace tessary::window_input {
namespace {

struct NamedKey {
  SDL_Scancode scancode;
  const char* name;
};

// Key positions by row, as XKB names them.
constexpr NamedKey kNamedKeys[] = {
    {SDL_SCANCODE_GRAVE, "TLDE"},        {SDL_SCANCODE_1, "AE01"},           {SDL_SCANCODE_2, "AE02"},
    {SDL_SCANCODE_3, "AE03"},            {SDL_SCANCODE_4, "AE04"},           {SDL_SCANCODE_5, "AE05"},
    {SDL_SCANCODE_6, "AE06"},            {SDL_SCANCODE_7, "AE07"},           {SDL_SCANCODE_8, "AE08"},
    {SDL_SCANCODE_9, "AE09"},            {SDL_SCANCODE_0, "AE10"},           {SDL_SCANCODE_MINUS, "AE11"},
    {SDL_SCANCODE_EQUALS, "AE12"},       {SDL_SCANCODE_Q, "AD01"},           {SDL_SCANCODE_W, "AD02"},
    {SDL_SCANCODE_E, "AD03"},            {SDL_SCANCODE_R, "AD04"},           {SDL_SCANCODE_T, "AD05"},
    {SDL_SCANCODE_Y, "AD06"},            {SDL_SCANCODE_U, "AD07"},           {SDL_SCANCODE_I, "AD08"},
    {SDL_SCANCODE_O, "AD09"},            {SDL_SCANCODE_P, "AD10"},           {SDL_SCANCODE_LEFTBRACKET, "AD11"},
    {SDL_SCANCODE_RIGHTBRACKET, "AD12"}, {SDL_SCANCODE_A, "AC01"},           {SDL_SCANCODE_S, "AC02"},
    {SDL_SCANCODE_D, "AC03"},            {SDL_SCANCODE_F, "AC04"},           {SDL_SCANCODE_G, "AC05"},
    {SDL_SCANCODE_H, "AC06"},            {SDL_SCANCODE_J, "AC07"},           {SDL_SCANCODE_K, "AC08"},
    {SDL_SCANCODE_L, "AC09"},            {SDL_SCANCODE_SEMICOLON, "AC10"},   {SDL_SCANCODE_APOSTROPHE, "AC11"},
    {SDL_SCANCODE_BACKSLASH, "BKSL"},    {SDL_SCANCODE_NONUSBACKSLASH, "LSGT"}, {SDL_SCANCODE_Z, "AB01"},
    {SDL_SCANCODE_X, "AB02"},            {SDL_SCANCODE_C, "AB03"},           {SDL_SCANCODE_V, "AB04"},
    {SDL_SCANCODE_B, "AB05"},            {SDL_SCANCODE_N, "AB06"},           {SDL_SCANCODE_M, "AB07"},
    {SDL_SCANCODE_COMMA, "AB08"},        {SDL_SCANCODE_PERIOD, "AB09"},      {SDL_SCANCODE_SLASH, "AB10"},
    {SDL_SCANCODE_SPACE, "SPCE"},
};
constexpr std::size_t kNamedKeyCount = std::size(kNamedKeys);

// A key's place in kNamedKeys is also its index in each group's `plain` and `shifted`, so the
// lookups and the constructor must use the same table.
std::optional<std::size_t> index_of(SDL_Scancode scancode) {
  for (std::size_t i = 0; i < kNamedKeyCount; ++i)
    if (kNamedKeys[i].scancode == scancode) return i;
  return std::nullopt;
}

// XKB's own "no symbol" keysyms.
bool is_symbol(std::uint32_t keysym) { return keysym != 0 && keysym != 0xFFFFFF; }

}  // namespace

std::optional<std::string_view> xkb_key_name(SDL_Scancode scancode) {
  if (const auto i = index_of(scancode)) return kNamedKeys[*i].name;
  return std::nullopt;
}

// Copies what it needs for each group: level 0 as plain, level 1 as shifted. The callback is
// called only here and is not kept, so the keymap behind it may be freed afterwards.
LayoutKeysyms::LayoutKeysyms(int groups, const KeysymAt& keysym_at) {
  for (int g = 0; g < groups; ++g) {
    Group& row = by_group_.emplace_back();
    row.plain.resize(kNamedKeyCount);
    row.shifted.resize(kNamedKeyCount);
    for (std::size_t i = 0; i < kNamedKeyCount; ++i) {
      row.plain[i] = keysym_at(kNamedKeys[i].name, g, 0);
      row.shifted[i] = keysym_at(kNamedKeys[i].name, g, 1);
    }
    // The layout decides: RALT gives ISO_Level3_Shift (or Mode_switch) on AltGr layouts, Alt_R elsewhere.
    const std::uint32_t ralt = keysym_at("RALT", g, 0);
    row.level3_on_ralt = ralt == XKB_KEY_ISO_Level3_Shift || ralt == XKB_KEY_Mode_switch;
  }
}

const LayoutKeysyms::Group* LayoutKeysyms::group_at(int group) const {
  if (by_group_.empty()) return nullptr;
  // A negative group counts as 0 and one past the end wraps round: with two groups, group 3 reads
  // group 1.
  return &by_group_[static_cast<std::size_t>(group < 0 ? 0 : group) % by_group_.size()];
}

std::optional<std::uint32_t> LayoutKeysyms::shifted(SDL_Scancode scancode, int group) const {
  const auto i = index_of(scancode);
  const Group* g = group_at(group);
  if (!i || g == nullptr) return std::nullopt;
  // Unlike chord(), this does not turn to other groups: a key without a shifted symbol in this one
  // has none.
  const std::uint32_t ks = g->shifted[*i];
  return is_symbol(ks) ? std::optional(ks) : std::nullopt;
}

std::optional<std::uint32_t> LayoutKeysyms::chord(SDL_Scancode scancode, int group) const {
  const auto i = index_of(scancode);
  const Group* g = group_at(group);
  if (!i || g == nullptr) return std::nullopt;
  // The key's own group comes first, then the others in order. With a Russian and a US group, the
  // key at C gives a Cyrillic letter in the first, which is no chord keysym, so the US group's 'c'
  // is used and Ctrl+C still works.
  if (is_chord_keysym(g->plain[*i])) return g->plain[*i];
  for (const Group& other : by_group_)
    if (is_chord_keysym(other.plain[*i])) return other.plain[*i];
  return std::nullopt;
}

bool LayoutKeysyms::right_alt_is_level3(int group) const {
  const Group* g = group_at(group);
  return g != nullptr && g->level3_on_ralt;
}

// Keysyms of these characters equal their character codes, so they compare directly. Capitals are
// left out, as chords are looked up among the unshifted symbols.
bool is_chord_keysym(std::uint32_t ks) {
  if ((ks >= 'a' && ks <= 'z') || (ks >= '0' && ks <= '9')) return true;
  switch (ks) {
    case ' ': case ',': case '\\': case '/': case '[': case ']': case '`': case '-': case '.': case '=':
    case ';': case '\'':
      return true;
    default:
      return false;
  }
}

LayoutKeysyms xkb_layout_keysyms(xkb_keymap* keymap) {
  return LayoutKeysyms(static_cast<int>(xkb_keymap_num_layouts(keymap)),
                       [&](const char* name, int group, int level) -> std::uint32_t {
                         const xkb_keycode_t kc = xkb_keymap_key_by_name(keymap, name);
                         if (kc == XKB_KEYCODE_INVALID) return 0;
                         // A key may have fewer layouts than the keymap, so the group wraps by the
                         // key's own count: with one layout, group 1 reads layout 0. A count of
                         // zero has to return first, or the modulo would divide by zero.
                         const xkb_layout_index_t layouts = xkb_keymap_num_layouts_for_key(keymap, kc);
                         if (layouts == 0) return 0;
                         const xkb_keysym_t* syms = nullptr;
                         const int n = xkb_keymap_key_get_syms_by_level(
                             keymap, kc, static_cast<xkb_layout_index_t>(group) % layouts,
                             static_cast<xkb_level_index_t>(level), &syms);
                         // A level may hold several keysyms; only the first is used.
                         return n > 0 ? syms[0] : 0;
                       });
}

// Asks the server for the core keyboard's map and key names; nullopt if either cannot be had.
// `keycodes`, when given, gains the keycodes of the keys that were looked up and found, so that a
// later change can be checked against them.
std::optional<LayoutKeysyms> read_x11_layout_keysyms(_XDisplay* display, std::bitset<256>* keycodes) {
  XkbDescPtr xkb = XkbGetMap(display, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd);
  if (xkb == nullptr) return std::nullopt;
  std::optional<LayoutKeysyms> out;
  if (XkbGetNames(display, XkbKeyNamesMask, xkb) == Success && xkb->names != nullptr && xkb->names->keys != nullptr) {
    const auto keycode_of = [&](const char* name) -> int {
      for (int kc = xkb->min_key_code; kc <= xkb->max_key_code; ++kc) {
        // XKB key names are up to four characters and lack a terminating NUL at full length, so
        // the comparison is bounded.
        if (std::strncmp(xkb->names->keys[kc].name, name, XkbKeyNameLength) != 0) continue;
        if (keycodes != nullptr) keycodes->set(static_cast<std::size_t>(kc));
        return kc;
      }
      // 0 can mean "not found", since X keycodes start at 8.
      return 0;
    };
    // Keys differ in their number of groups; the largest number counts, and the callback wraps the
    // group for keys with fewer.
    int groups = 1;
    for (int kc = xkb->min_key_code; kc <= xkb->max_key_code; ++kc)
      groups = std::max(groups, static_cast<int>(XkbKeyNumGroups(xkb, kc)));
    out = LayoutKeysyms(groups, [&](const char* name, int g, int level) -> std::uint32_t {
      const int kc = keycode_of(name);
      const int key_groups = kc == 0 ? 0 : XkbKeyNumGroups(xkb, kc);
      if (key_groups == 0) return 0;
      const int kg = g % key_groups;
      // A key with a single level has no shifted symbol, and reading one would give a neighbouring
      // entry.
      if (XkbKeyGroupWidth(xkb, kc, kg) <= level) return 0;
      return static_cast<std::uint32_t>(XkbKeySymEntry(xkb, kc, level, kg));
    });
  }
  // With True the whole description is freed whatever the mask says; `out` holds copies of the
  // keysyms.
  XkbFreeKeyboard(xkb, 0, True);
  return out;
}

// The group in effect now, which may already differ from that of a key event still waiting in the
// queue; x11_key_event_group reads the one the event itself carries.
std::optional<int> x11_keyboard_group(_XDisplay* display) {
  XkbStateRec state{};
  if (XkbGetState(display, XkbUseCoreKbd, &state) != Success) return std::nullopt;
  return static_cast<int>(state.group);
}

std::optional<int> x11_key_event_group(const SDL_Event& event) {
  if (event.type != SDL_SYSWMEVENT || event.syswm.msg == nullptr || event.syswm.msg->subsystem != SDL_SYSWM_X11)
    return std::nullopt;
  const XEvent& x = event.syswm.msg->msg.x11.event;
  if (x.type != KeyPress && x.type != KeyRelease) return std::nullopt;
  // The core state has two bits for the group, so the result is 0 to 3.
  return static_cast<int>(XkbGroupForCoreState(x.xkey.state));
}

namespace {
// The XKB event code of the one X display the window is on; -1 until it is watched.
std::atomic<int> g_xkb_event = -1;
}  // namespace

bool watch_x11_keymap(_XDisplay* display) {
  int opcode = 0, event = 0, error = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
  if (!XkbQueryExtension(display, &opcode, &event, &error, &major, &minor)) return false;
  constexpr unsigned long kWhich = XkbNewKeyboardNotifyMask | XkbMapNotifyMask;
  // The first mask names the events to change and the second their new setting, so passing it
  // twice turns both on and leaves others alone.
  if (!XkbSelectEvents(display, XkbUseCoreKbd, kWhich, kWhich)) return false;
  // The server assigns this code when it loads the extension, so it cannot be a constant. It is
  // stored only once the selection went through.
  g_xkb_event = event;
  SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
  return true;
}

// Tells which keycodes a keymap change touched. nullopt means that the event is no keymap change;
// an empty set means a change that left key types and keysyms alone.
std::optional<std::bitset<256>> x11_keymap_notify(const SDL_Event& event) {
  if (event.type != SDL_SYSWMEVENT || event.syswm.msg == nullptr || event.syswm.msg->subsystem != SDL_SYSWM_X11)
    return std::nullopt;
  const XEvent& x = event.syswm.msg->msg.x11.event;
  const int base = g_xkb_event.load();
  if (base < 0 || x.type != base) return std::nullopt;
  // XKB events share one X event code and are told apart by their own xkb_type.
  const auto& xkb = reinterpret_cast<const XkbEvent&>(x);
  std::bitset<256> keys;
  if (xkb.any.xkb_type == XkbNewKeyboardNotify) return keys.set();
  if (xkb.any.xkb_type != XkbMapNotify) return std::nullopt;
  const XkbMapNotifyEvent& map = xkb.map;
  // Key types decide how many levels a key has and how modifiers choose among them, so a change
  // there may affect any key.
  if ((map.changed & XkbKeyTypesMask) != 0) return keys.set();
  // A range of keycodes: a first key of 38 and a count of 3 mark 38, 39 and 40. The bound of 256
  // keeps it within the bitset.
  if ((map.changed & XkbKeySymsMask) != 0)
    for (int kc = map.first_key_sym; kc < map.first_key_sym + map.num_key_syms && kc < 256; ++kc)
      if (kc >= 0) keys.set(static_cast<std::size_t>(kc));
  return keys;
}

}  // namespace tessary::window_input
