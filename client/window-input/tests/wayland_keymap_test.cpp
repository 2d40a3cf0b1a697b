// AltGr on Wayland: the compositor's keymap decides, by the rule X11 follows.

#include "tessary/window_input/wayland_seat.hpp"

#include <gtest/gtest.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdlib>

namespace tessary::window_input {
namespace {

// The keymap a compositor would send for the layout, as text.
std::string keymap_text(const char* layout, const char* options = "") {
  xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  xkb_rule_names names{"evdev", "pc105", layout, "", options};
  xkb_keymap* km = xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
  std::string text;
  if (km != nullptr) {
    char* raw = xkb_keymap_get_as_string(km, XKB_KEYMAP_FORMAT_TEXT_V1);
    text = raw;
    std::free(raw);
    xkb_keymap_unref(km);
  }
  xkb_context_unref(context);
  return text;
}

TEST(WaylandKeymap, RightAltIsAltGrWhereTheLayoutMakesItALevel3Shift) {
  struct Case {
    const char* layout;
    const char* options;
    bool altgr;
  };
  for (const Case& c : {Case{"de", "", true}, Case{"fr", "", true}, Case{"us", "", false},
                        Case{"us", "lv3:ralt_switch", true}, Case{"de", "lv3:ralt_alt", false}}) {
    const std::string text = keymap_text(c.layout, c.options);
    ASSERT_FALSE(text.empty()) << c.layout << " " << c.options << ": no keymap (xkb-data missing?)";
    EXPECT_EQ(right_alt_is_level3(text), std::optional<bool>(c.altgr)) << c.layout << " " << c.options;
  }
}

TEST(WaylandKeymap, AKeymapThatDoesNotCompileTellsNothing) {
  EXPECT_EQ(right_alt_is_level3("xkb_keymap { garbage"), std::nullopt);
  EXPECT_EQ(right_alt_is_level3(""), std::nullopt);
}

}  // namespace
}  // namespace tessary::window_input
