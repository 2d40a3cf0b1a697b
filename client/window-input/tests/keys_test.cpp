/*
 * Checks the three ways of reaching a UI key: from text, from an SDL scancode (the place on the
 * board) and from an SDL keycode with the NumLock state (what the layout makes of the press). Text
 * that names no key, and a code with no UI key, must give an empty optional and not some default
 * key. The tests call plain functions on values, so they open no window and share no state, and
 * each failed entry prints its own name or text.
 */
#include <gtest/gtest.h>

#include <SDL2/SDL_keyboard.h>

#include "tessary/window_input/keys.hpp"

namespace wi = tessary::window_input;
using wi::Key;

namespace {

// Casting each index below kKeyCount relies on the enumerators running from zero without gaps. Two
// keys with one name would fail here, because the lookup can give back only one of them.
TEST(Keys, NamesRoundTripThroughTheLookup) {
  for (std::size_t i = 0; i < wi::kKeyCount; ++i) {
    const auto key = static_cast<Key>(i);
    EXPECT_EQ(wi::key_from_name(wi::key_name(key)), key) << wi::key_name(key);
  }
  // The loop would pass with any set of distinct names, so two spellings are pinned as literals.
  EXPECT_EQ(wi::key_name(Key::Num0), "Num0");
  EXPECT_EQ(wi::key_name(Key::F35), "F35");
}

// Letters match in either case, and typographic forms such as U+2212, the minus sign, reach the
// same key as their ASCII form. A lone character with no key, the empty text and a text of two
// letters all give nothing.
TEST(Keys, LookupOfShortFormsAndCharacters) {
  struct Case {
    const char* text;
    std::optional<Key> key;
  };
  const Case cases[] = {
      {"a", Key::A}, {"Z", Key::Z}, {"7", Key::Num7}, {" ", Key::Space}, {"'", Key::Quote},
      {"+", Key::Plus}, {"-", Key::Minus}, {"\u2212", Key::Minus}, {"`", Key::Backtick},
      {"|", Key::Pipe}, {"?", Key::Questionmark}, {"\\", Key::Backslash},
      {"\u23F7", Key::ArrowDown}, {"\u23F4", Key::ArrowLeft}, {"Up", Key::ArrowUp}, {"Esc", Key::Escape},
      {"F1", Key::F1}, {"*", std::nullopt}, {"\u00E9", std::nullopt}, {"", std::nullopt}, {"ab", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(wi::key_from_name(c.text), c.key) << c.text;
}

// Position alone decides here, so keypad 5 is Num5 whatever NumLock says, unlike in the logical
// table. The digits 0, 1 and 9 are the edges of SDL's run, which goes from 1 to 9 and puts 0 last.
// F12 and F13 stand on either side of a gap in the scancode numbers.
TEST(Keys, PhysicalTable) {
  struct Case {
    SDL_Scancode scancode;
    std::optional<Key> key;
  };
  const Case cases[] = {
      {SDL_SCANCODE_GRAVE, Key::Backtick}, {SDL_SCANCODE_BACKSLASH, Key::Backslash},
      {SDL_SCANCODE_LEFTBRACKET, Key::OpenBracket}, {SDL_SCANCODE_RIGHTBRACKET, Key::CloseBracket},
      {SDL_SCANCODE_0, Key::Num0}, {SDL_SCANCODE_1, Key::Num1}, {SDL_SCANCODE_9, Key::Num9},
      {SDL_SCANCODE_KP_0, Key::Num0}, {SDL_SCANCODE_KP_5, Key::Num5},
      {SDL_SCANCODE_A, Key::A}, {SDL_SCANCODE_Q, Key::Q}, {SDL_SCANCODE_Z, Key::Z},
      {SDL_SCANCODE_MINUS, Key::Minus}, {SDL_SCANCODE_KP_MINUS, Key::Minus},
      {SDL_SCANCODE_SLASH, Key::Slash}, {SDL_SCANCODE_KP_DIVIDE, Key::Slash}, {SDL_SCANCODE_KP_PLUS, Key::Plus},
      {SDL_SCANCODE_RETURN, Key::Enter}, {SDL_SCANCODE_KP_ENTER, Key::Enter}, {SDL_SCANCODE_TAB, Key::Tab},
      {SDL_SCANCODE_PAGEUP, Key::PageUp}, {SDL_SCANCODE_LEFT, Key::ArrowLeft}, {SDL_SCANCODE_ESCAPE, Key::Escape},
      {SDL_SCANCODE_COPY, Key::Copy}, {SDL_SCANCODE_CUT, Key::Cut}, {SDL_SCANCODE_PASTE, Key::Paste},
      {SDL_SCANCODE_F1, Key::F1}, {SDL_SCANCODE_F12, Key::F12}, {SDL_SCANCODE_F13, Key::F13}, {SDL_SCANCODE_F24, Key::F24},
      {SDL_SCANCODE_POWER, Key::F33}, {SDL_SCANCODE_VOLUMEUP, Key::F34}, {SDL_SCANCODE_VOLUMEDOWN, Key::F35},
      // No UI key: modifiers, the ISO extra key, NumLock, keypad *, mute, media keys.
      {SDL_SCANCODE_LCTRL, std::nullopt}, {SDL_SCANCODE_LSHIFT, std::nullopt}, {SDL_SCANCODE_LGUI, std::nullopt},
      {SDL_SCANCODE_NONUSBACKSLASH, std::nullopt}, {SDL_SCANCODE_HELP, std::nullopt},
      {SDL_SCANCODE_NUMLOCKCLEAR, std::nullopt}, {SDL_SCANCODE_KP_MULTIPLY, std::nullopt},
      {SDL_SCANCODE_KP_PERIOD, std::nullopt}, {SDL_SCANCODE_MUTE, std::nullopt},
      {SDL_SCANCODE_AUDIONEXT, std::nullopt}, {SDL_SCANCODE_AC_BACK, std::nullopt}, {SDL_SCANCODE_UNKNOWN, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(wi::physical_key(c.scancode), c.key) << SDL_GetScancodeName(c.scancode);
}

TEST(Keys, LogicalTable) {
  struct Case {
    SDL_Keycode keycode;
    // Changes the result for keypad keys: SDLK_KP_7 is Num7 with it and Home without.
    bool num_lock;
    std::optional<Key> key;
    // Tells apart two reasons for an empty key: true for a named key such as Left Ctrl, false for
    // a mere character or SDLK_UNKNOWN.
    bool unknown_named;
  };
  const Case cases[] = {
      {SDLK_RETURN, false, Key::Enter, false}, {SDLK_KP_ENTER, false, Key::Enter, false},
      {SDLK_TAB, false, Key::Tab, false}, {SDLK_SPACE, false, Key::Space, false},
      {SDLK_BACKSPACE, false, Key::Backspace, false}, {SDLK_ESCAPE, false, Key::Escape, false},
      {SDLK_DELETE, false, Key::Delete, false}, {SDLK_INSERT, false, Key::Insert, false},
      {SDLK_UP, false, Key::ArrowUp, false}, {SDLK_PAGEDOWN, false, Key::PageDown, false},
      {SDLK_COPY, false, Key::Copy, false}, {SDLK_PASTE, false, Key::Paste, false},
      {SDLK_F1, false, Key::F1, false}, {SDLK_F24, false, Key::F24, false},
      {SDLK_POWER, false, Key::F33, false}, {SDLK_VOLUMEUP, false, Key::F34, false},
      {SDLK_VOLUMEDOWN, false, Key::F35, false},
      // Characters go through the lookup; SDL gives letters in lower case.
      {SDLK_a, false, Key::A, false}, {SDLK_q, false, Key::Q, false}, {SDLK_0, false, Key::Num0, false},
      {SDLK_SEMICOLON, false, Key::Semicolon, false}, {SDLK_BACKQUOTE, false, Key::Backtick, false},
      {SDLK_MINUS, false, Key::Minus, false},
      // A character without a UI key: none, and no trace (it is not a named key).
      {0xE9, false, std::nullopt, false}, {0x439, false, std::nullopt, false},
      // The keypad follows NumLock.
      {SDLK_KP_7, true, Key::Num7, false}, {SDLK_KP_7, false, Key::Home, false},
      {SDLK_KP_0, true, Key::Num0, false}, {SDLK_KP_0, false, Key::Insert, false},
      {SDLK_KP_PERIOD, true, Key::Period, false}, {SDLK_KP_PERIOD, false, Key::Delete, false},
      {SDLK_KP_5, false, std::nullopt, true}, {SDLK_KP_MULTIPLY, true, std::nullopt, false},
      // Named keys the UI has no key for.
      {SDLK_LCTRL, false, std::nullopt, true}, {SDLK_LGUI, false, std::nullopt, true},
      {SDLK_MUTE, false, std::nullopt, true}, {SDLK_AUDIOMUTE, false, std::nullopt, true},
      {SDLK_AUDIOPLAY, false, std::nullopt, true}, {SDLK_UNDO, false, std::nullopt, true},
      {SDLK_UNKNOWN, false, std::nullopt, false},
  };
  for (const Case& c : cases) {
    const wi::LogicalKey k = wi::logical_key(c.keycode, c.num_lock);
    // The key and the flag are compared separately, since an empty key comes with either value of
    // the flag: 0xE9 gives false, SDLK_LCTRL true.
    EXPECT_EQ(k.key, c.key) << SDL_GetKeyName(c.keycode) << " numlock " << c.num_lock;
    EXPECT_EQ(k.unknown_named, c.unknown_named) << SDL_GetKeyName(c.keycode);
  }
}

}  // namespace
