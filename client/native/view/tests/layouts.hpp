#pragma once
// Real keyboard layouts' Shift levels, as xkbcommon compiles them from the system's keyboard data.

#include <gtest/gtest.h>
#include <xkbcommon/xkbcommon.h>

#include "tessary/window_input/keymap.hpp"

namespace tessary::view::testing {

// `layout` as setxkbmap names it ("us", "de", "us,de" for two groups).
inline window_input::LayoutKeysyms shift_levels(const char* layout) {
  xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  xkb_rule_names names{"evdev", "pc105", layout, "", ""};
  xkb_keymap* km = context == nullptr ? nullptr : xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
  if (km == nullptr) {
    if (context != nullptr) xkb_context_unref(context);
    ADD_FAILURE() << layout << ": no keymap (xkb-data missing?)";
    return window_input::LayoutKeysyms(0, {});
  }
  window_input::LayoutKeysyms levels = window_input::xkb_layout_keysyms(km);
  xkb_keymap_unref(km);
  xkb_context_unref(context);
  return levels;
}

}  // namespace tessary::view::testing
