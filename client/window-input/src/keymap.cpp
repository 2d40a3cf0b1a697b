#include "tessary/window_input/keymap.hpp"

#include <SDL2/SDL_events.h>
#include <SDL2/SDL_syswm.h>
#include <X11/XKBlib.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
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

ShiftLevels::ShiftLevels(int groups, const KeysymAt& keysym_at) {
  for (int g = 0; g < groups; ++g) {
    auto& row = by_group_.emplace_back(kNamedKeyCount, 0);
    for (std::size_t i = 0; i < kNamedKeyCount; ++i) row[i] = keysym_at(kNamedKeys[i].name, g);
  }
}

std::optional<std::uint32_t> ShiftLevels::keysym(SDL_Scancode scancode, int group) const {
  const auto i = index_of(scancode);
  if (!i || by_group_.empty()) return std::nullopt;
  const auto g = static_cast<std::size_t>(group < 0 ? 0 : group) % by_group_.size();
  const std::uint32_t ks = by_group_[g][*i];
  return is_symbol(ks) ? std::optional(ks) : std::nullopt;
}

ShiftLevels xkb_shift_levels(xkb_keymap* keymap) {
  return ShiftLevels(static_cast<int>(xkb_keymap_num_layouts(keymap)), [&](const char* name, int group) -> std::uint32_t {
    const xkb_keycode_t kc = xkb_keymap_key_by_name(keymap, name);
    if (kc == XKB_KEYCODE_INVALID) return 0;
    const xkb_layout_index_t layouts = xkb_keymap_num_layouts_for_key(keymap, kc);
    if (layouts == 0) return 0;
    const xkb_keysym_t* syms = nullptr;
    const int n = xkb_keymap_key_get_syms_by_level(keymap, kc, static_cast<xkb_layout_index_t>(group) % layouts, 1, &syms);
    return n > 0 ? syms[0] : 0;
  });
}

std::optional<ShiftLevels> read_x11_shift_levels(_XDisplay* display) {
  XkbDescPtr xkb = XkbGetMap(display, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd);
  if (xkb == nullptr) return std::nullopt;
  std::optional<ShiftLevels> out;
  if (XkbGetNames(display, XkbKeyNamesMask, xkb) == Success && xkb->names != nullptr && xkb->names->keys != nullptr) {
    const auto keycode_of = [&](const char* name) -> int {
      for (int kc = xkb->min_key_code; kc <= xkb->max_key_code; ++kc)
        if (std::strncmp(xkb->names->keys[kc].name, name, XkbKeyNameLength) == 0) return kc;
      return 0;
    };
    int groups = 1;
    for (int kc = xkb->min_key_code; kc <= xkb->max_key_code; ++kc)
      groups = std::max(groups, static_cast<int>(XkbKeyNumGroups(xkb, kc)));
    out = ShiftLevels(groups, [&](const char* name, int g) -> std::uint32_t {
      const int kc = keycode_of(name);
      const int key_groups = kc == 0 ? 0 : XkbKeyNumGroups(xkb, kc);
      if (key_groups == 0) return 0;
      const int kg = g % key_groups;
      if (XkbKeyGroupWidth(xkb, kc, kg) < 2) return 0;
      return static_cast<std::uint32_t>(XkbKeySymEntry(xkb, kc, 1, kg));
    });
  }
  XkbFreeKeyboard(xkb, 0, True);
  return out;
}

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
  return static_cast<int>(XkbGroupForCoreState(x.xkey.state));
}

}  // namespace tessary::window_input
