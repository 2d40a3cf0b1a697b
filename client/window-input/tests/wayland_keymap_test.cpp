// AltGr on Wayland: the compositor's keymap decides, by the rule X11 follows.

#include "tessary/window_input/wayland_seat.hpp"

#include <SDL2/SDL_keyboard.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>
#include <wayland-client.h>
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

// What Shift makes of a key, by its position: the layout's own symbols, per group.
TEST(WaylandKeymap, ShiftLevelsAreTheLayoutsLevel2ByKeyPosition) {
  struct Case {
    const char* layout;
    int group;
    SDL_Scancode scancode;
    std::optional<std::uint32_t> keysym;
  };
  const Case cases[] = {
      {"us", 0, SDL_SCANCODE_T, XKB_KEY_T},
      {"us", 0, SDL_SCANCODE_1, XKB_KEY_exclam},
      {"us", 0, SDL_SCANCODE_PERIOD, XKB_KEY_greater},
      {"us", 0, SDL_SCANCODE_APOSTROPHE, XKB_KEY_quotedbl},
      {"us", 0, SDL_SCANCODE_SPACE, std::nullopt},  // a key of one level: Shift gives nothing else
      {"us", 0, SDL_SCANCODE_F1, std::nullopt},  // not a key a chord is typed with
      {"de", 0, SDL_SCANCODE_1, XKB_KEY_exclam},
      {"de", 0, SDL_SCANCODE_7, XKB_KEY_slash},
      {"de", 0, SDL_SCANCODE_PERIOD, XKB_KEY_colon},
      {"de", 0, SDL_SCANCODE_Y, XKB_KEY_Z},  // the key at the place of Y types z on a German layout
      {"de", 0, SDL_SCANCODE_NONUSBACKSLASH, XKB_KEY_greater},
      {"de", 0, SDL_SCANCODE_EQUALS, XKB_KEY_dead_grave},
      {"us,de", 1, SDL_SCANCODE_PERIOD, XKB_KEY_colon},
      {"us,de", 2, SDL_SCANCODE_PERIOD, XKB_KEY_greater},  // groups wrap round
  };
  xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  for (const Case& c : cases) {
    xkb_rule_names names{"evdev", "pc105", c.layout, "", ""};
    xkb_keymap* km = xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
    ASSERT_NE(km, nullptr) << c.layout << ": no keymap (xkb-data missing?)";
    EXPECT_EQ(xkb_layout_keysyms(km).shifted(c.scancode, c.group), c.keysym)
        << c.layout << " group " << c.group << " " << SDL_GetScancodeName(c.scancode);
    xkb_keymap_unref(km);
  }
  xkb_context_unref(context);
}

TEST(WaylandKeymap, AKeymapThatDoesNotCompileTellsNothing) {
  EXPECT_EQ(right_alt_is_level3("xkb_keymap { garbage"), std::nullopt);
  EXPECT_EQ(right_alt_is_level3(""), std::nullopt);
}

// What a chord of a key sends and whether Right Alt is AltGr, in the group in effect: a group
// that has no chord key there gives way to the first that has one (non-Latin layouts keep Latin
// shortcuts); one that has a chord key of its own keeps it (a French A, a German Z).
TEST(WaylandKeymap, ChordsAndAltGrFollowTheGroupInEffect) {
  struct Case {
    const char* layout;
    int group;
    SDL_Scancode scancode;
    std::optional<std::uint32_t> chord;
  };
  const Case cases[] = {
      {"us", 0, SDL_SCANCODE_Z, XKB_KEY_z},
      {"us,de", 0, SDL_SCANCODE_Y, XKB_KEY_y},
      {"us,de", 1, SDL_SCANCODE_Y, XKB_KEY_z},  // the key marked Z
      {"us,de", 1, SDL_SCANCODE_Z, XKB_KEY_y},
      {"us,de", 1, SDL_SCANCODE_7, XKB_KEY_7},
      {"us,de", 1, SDL_SCANCODE_MINUS, XKB_KEY_minus},         // sharp s: the US key's
      {"us,de", 1, SDL_SCANCODE_SEMICOLON, XKB_KEY_semicolon},  // o umlaut: the US key's
      {"de", 0, SDL_SCANCODE_MINUS, std::nullopt},              // sharp s, and no group with more
      {"de", 0, SDL_SCANCODE_PERIOD, XKB_KEY_period},
      {"us,fr", 1, SDL_SCANCODE_Q, XKB_KEY_a},
      {"us,fr", 1, SDL_SCANCODE_M, XKB_KEY_comma},
      {"us,fr", 1, SDL_SCANCODE_1, XKB_KEY_1},  // ampersand on French: the US key's
      {"us,ru", 1, SDL_SCANCODE_C, XKB_KEY_c},
      {"us,ru", 1, SDL_SCANCODE_PERIOD, XKB_KEY_period},  // a Cyrillic letter: the US key's
      {"us,ru", 1, SDL_SCANCODE_SLASH, XKB_KEY_period},   // a period on Russian: a chord key of its own
      {"ru,us", 0, SDL_SCANCODE_C, XKB_KEY_c},            // the first group with one need not be first
      {"us,de", 3, SDL_SCANCODE_Y, XKB_KEY_z},            // groups wrap round
      {"us", 0, SDL_SCANCODE_F1, std::nullopt},
  };
  xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  for (const Case& c : cases) {
    xkb_rule_names names{"evdev", "pc105", c.layout, "", ""};
    xkb_keymap* km = xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
    ASSERT_NE(km, nullptr) << c.layout << ": no keymap (xkb-data missing?)";
    EXPECT_EQ(xkb_layout_keysyms(km).chord(c.scancode, c.group), c.chord)
        << c.layout << " group " << c.group << " " << SDL_GetScancodeName(c.scancode);
    xkb_keymap_unref(km);
  }
  struct AltGr {
    const char* layout;
    int group;
    bool level3;
  };
  // With de,us Right Alt has the first group's symbols alone, which XKB takes in every group.
  for (const AltGr& c : {AltGr{"us,de", 0, false}, AltGr{"us,de", 1, true}, AltGr{"de,us", 0, true},
                         AltGr{"de,us", 1, true}, AltGr{"us,fr", 1, true}, AltGr{"us,ru", 1, false}}) {
    xkb_rule_names names{"evdev", "pc105", c.layout, "", ""};
    xkb_keymap* km = xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
    ASSERT_NE(km, nullptr) << c.layout;
    EXPECT_EQ(xkb_layout_keysyms(km).right_alt_is_level3(c.group), c.level3) << c.layout << " group " << c.group;
    xkb_keymap_unref(km);
  }
  xkb_context_unref(context);
  EXPECT_FALSE(LayoutKeysyms(0, {}).chord(SDL_SCANCODE_A, 0)) << "no keymap: no chord keysym";
  EXPECT_FALSE(LayoutKeysyms(0, {}).right_alt_is_level3(0));
}

}  // namespace
}  // namespace tessary::window_input

namespace tessary::window_input {
namespace {

// A compositor's 24.8 fixed-point position against the whole point SDL made of it (its floor).
TEST(WaylandPointer, AFixedPositionCountsOnlyWithinSdlsPoint) {
  struct Case {
    std::int32_t fx, fy;
    int x, y;
    std::optional<Vec2> want;
  };
  const Case cases[] = {
      {350 * 256 + 128, 250 * 256 + 64, 350, 250, Vec2{350.5f, 250.25f}},
      {350 * 256, 250 * 256, 350, 250, Vec2{350.0f, 250.0f}},
      {351 * 256 - 1, 250 * 256, 350, 250, Vec2{350.99609375f, 250.0f}},
      {351 * 256, 250 * 256, 350, 250, std::nullopt},      // moved on to the next point
      {350 * 256 + 128, 249 * 256, 350, 250, std::nullopt},  // behind in y
      {-128, -1, -1, -1, Vec2{-0.5f, -1.0f / 256}},          // left of and above the surface: SDL floors
      {-128, 0, 0, 0, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto got = fixed_position_within(c.fx, c.fy, c.x, c.y);
    EXPECT_EQ(got, c.want) << c.fx << "," << c.fy << " in " << c.x << "," << c.y;
  }
}

}  // namespace
}  // namespace tessary::window_input

namespace tessary::window_input {
namespace {

// A compositor that went away: the connection counts as failed once a call found it gone, and
// not before.
TEST(WaylandConnection, FailsForGoodOnceTheCompositorHasGone) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  wl_display* display = wl_display_connect_to_fd(fds[0]);
  ASSERT_NE(display, nullptr);
  EXPECT_FALSE(wayland_connection_failed(display));
  ::close(fds[1]);
  EXPECT_LT(wl_display_roundtrip(display), 0);
  EXPECT_TRUE(wayland_connection_failed(display));
  EXPECT_FALSE(wayland_connection_failed(nullptr));
  wl_display_disconnect(display);
}

}  // namespace
}  // namespace tessary::window_input
