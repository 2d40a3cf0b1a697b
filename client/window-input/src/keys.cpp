/*
 * Turns SDL scancodes, SDL keycodes and key names into the UI's Key values, and Key values back
 * into names. There are two separate routes for a pressed key: physical_key goes by where the key
 * sits, logical_key by what the layout makes of it. logical_key tries the named keys, then the
 * keypad, and last treats the keycode as a character, which it encodes as UTF-8 and hands to
 * key_from_name, so the alias table also serves typed characters. Nothing here keeps state, but
 * much of it rests on the numeric order of Key.
 */
#include "tessary/window_input/keys.hpp"

#include <array>

namespace tessary::window_input {
namespace {

// Indexed by the numeric value of Key, so the order must be the enum's own. A name put in the
// wrong place shifts the names after it in both key_name and key_from_name.
constexpr std::array<std::string_view, kKeyCount> kNames = {
    "ArrowDown", "ArrowLeft", "ArrowRight", "ArrowUp", "Escape", "Tab", "Backspace", "Enter",
    "Space", "Insert", "Delete", "Home", "End", "PageUp", "PageDown", "Copy", "Cut", "Paste",
    "Colon", "Comma", "Backslash", "Slash", "Pipe", "Questionmark", "OpenBracket", "CloseBracket",
    "Backtick", "Minus", "Period", "Plus", "Equals", "Semicolon", "Quote",
    "Num0", "Num1", "Num2", "Num3", "Num4", "Num5", "Num6", "Num7", "Num8", "Num9",
    "A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L", "M", "N", "O", "P", "Q", "R",
    "S", "T", "U", "V", "W", "X", "Y", "Z",
    "F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9", "F10", "F11", "F12", "F13", "F14",
    "F15", "F16", "F17", "F18", "F19", "F20", "F21", "F22", "F23", "F24", "F25", "F26", "F27",
    "F28", "F29", "F30", "F31", "F32", "F33", "F34", "F35",
};

// Works only inside a run of consecutive Key values and does no range check; callers test the
// range first. For example, Key::Num0 and 7 give Key::Num7.
Key offset(Key first, int n) { return static_cast<Key>(static_cast<int>(first) + n); }

// A table entry that maps one more spelling to a Key; several entries may share a Key. key_name
// never returns these spellings.
struct Alias {
  std::string_view text;
  Key key;
};

// Short forms and characters; the full names are found in kNames.
constexpr Alias kAliases[] = {
    {"Down", Key::ArrowDown}, {"Left", Key::ArrowLeft}, {"Right", Key::ArrowRight},
    {"Up", Key::ArrowUp}, {"Esc", Key::Escape},
    {"\u23F7", Key::ArrowDown}, {"\u23F4", Key::ArrowLeft}, {"\u23F5", Key::ArrowRight},
    {"\u23F6", Key::ArrowUp},
    {" ", Key::Space}, {"'", Key::Quote}, {"+", Key::Plus}, {",", Key::Comma}, {"-", Key::Minus},
    {"\u2212", Key::Minus}, {".", Key::Period}, {"/", Key::Slash}, {":", Key::Colon},
    {";", Key::Semicolon}, {"=", Key::Equals}, {"?", Key::Questionmark}, {"[", Key::OpenBracket},
    {"\\", Key::Backslash}, {"]", Key::CloseBracket}, {"`", Key::Backtick}, {"|", Key::Pipe},
};

}  // namespace

// A value outside the table gives an empty view instead of reading past its end.
std::string_view key_name(Key key) {
  const auto i = static_cast<std::size_t>(key);
  return i < kKeyCount ? kNames[i] : std::string_view{};
}

// Matching is exact and case matters, except that a single ASCII letter is taken in either case:
// "a" and "A" both give Key::A, while "escape" gives nothing.
std::optional<Key> key_from_name(std::string_view name) {
  if (name.size() == 1) {
    const char c = name[0];
    if (c >= 'a' && c <= 'z') return offset(Key::A, c - 'a');
    if (c >= 'A' && c <= 'Z') return offset(Key::A, c - 'A');
    if (c >= '0' && c <= '9') return offset(Key::Num0, c - '0');
  }
  for (const Alias& a : kAliases)
    if (a.text == name) return a.key;
  for (std::size_t i = 0; i < kKeyCount; ++i)
    if (kNames[i] == name) return static_cast<Key>(i);
  return std::nullopt;
}

// Ignores the layout and NumLock. The range tests rely on SDL numbering each of these groups
// without gaps: SDL_SCANCODE_3 is 2 past SDL_SCANCODE_1, which gives Num1 + 2 = Num3.
std::optional<Key> physical_key(SDL_Scancode sc) {
  if (sc >= SDL_SCANCODE_A && sc <= SDL_SCANCODE_Z) return offset(Key::A, sc - SDL_SCANCODE_A);
  // SDL orders the digit row 1..9, 0.
  if (sc >= SDL_SCANCODE_1 && sc <= SDL_SCANCODE_9) return offset(Key::Num1, sc - SDL_SCANCODE_1);
  // Keypad 7 is Num7 here whatever NumLock says, while logical_key may call the same press Home.
  // Keypad 0 follows 9 in SDL's order, so it is left to the switch.
  if (sc >= SDL_SCANCODE_KP_1 && sc <= SDL_SCANCODE_KP_9) return offset(Key::Num1, sc - SDL_SCANCODE_KP_1);
  // SDL numbers F1 to F12 and F13 to F24 in two separate blocks, so one range over both would take
  // in unrelated keys.
  if (sc >= SDL_SCANCODE_F1 && sc <= SDL_SCANCODE_F12) return offset(Key::F1, sc - SDL_SCANCODE_F1);
  if (sc >= SDL_SCANCODE_F13 && sc <= SDL_SCANCODE_F24) return offset(Key::F13, sc - SDL_SCANCODE_F13);
  switch (sc) {
    case SDL_SCANCODE_0:
    case SDL_SCANCODE_KP_0: return Key::Num0;
    case SDL_SCANCODE_GRAVE: return Key::Backtick;
    // The ISO "#~" key sits where the US backslash is and shares its code.
    case SDL_SCANCODE_BACKSLASH:
    case SDL_SCANCODE_NONUSHASH: return Key::Backslash;
    case SDL_SCANCODE_LEFTBRACKET: return Key::OpenBracket;
    case SDL_SCANCODE_RIGHTBRACKET: return Key::CloseBracket;
    case SDL_SCANCODE_COMMA: return Key::Comma;
    case SDL_SCANCODE_EQUALS: return Key::Equals;
    case SDL_SCANCODE_MINUS:
    case SDL_SCANCODE_KP_MINUS: return Key::Minus;
    case SDL_SCANCODE_PERIOD: return Key::Period;
    case SDL_SCANCODE_APOSTROPHE: return Key::Quote;
    case SDL_SCANCODE_SEMICOLON: return Key::Semicolon;
    case SDL_SCANCODE_SLASH:
    case SDL_SCANCODE_KP_DIVIDE: return Key::Slash;
    case SDL_SCANCODE_KP_PLUS: return Key::Plus;
    case SDL_SCANCODE_BACKSPACE: return Key::Backspace;
    case SDL_SCANCODE_RETURN:
    case SDL_SCANCODE_KP_ENTER: return Key::Enter;
    case SDL_SCANCODE_SPACE: return Key::Space;
    case SDL_SCANCODE_TAB: return Key::Tab;
    case SDL_SCANCODE_DELETE: return Key::Delete;
    case SDL_SCANCODE_END: return Key::End;
    case SDL_SCANCODE_HOME: return Key::Home;
    case SDL_SCANCODE_INSERT: return Key::Insert;
    case SDL_SCANCODE_PAGEDOWN: return Key::PageDown;
    case SDL_SCANCODE_PAGEUP: return Key::PageUp;
    case SDL_SCANCODE_DOWN: return Key::ArrowDown;
    case SDL_SCANCODE_LEFT: return Key::ArrowLeft;
    case SDL_SCANCODE_RIGHT: return Key::ArrowRight;
    case SDL_SCANCODE_UP: return Key::ArrowUp;
    case SDL_SCANCODE_ESCAPE: return Key::Escape;
    case SDL_SCANCODE_COPY: return Key::Copy;
    case SDL_SCANCODE_CUT: return Key::Cut;
    case SDL_SCANCODE_PASTE: return Key::Paste;
    // Power and the volume keys borrow the top function keys; named_key makes the same choice, so
    // both routes agree on them.
    case SDL_SCANCODE_POWER: return Key::F33;
    case SDL_SCANCODE_VOLUMEUP: return Key::F34;
    case SDL_SCANCODE_VOLUMEDOWN: return Key::F35;
    default: return std::nullopt;
  }
}

namespace {

// Must run before the character step of logical_key: Return, Tab, Backspace, Escape and Delete
// have control characters as their keycodes, and that step turns those away. The space bar's own
// keycode is absent because it gets through as the character " ".
std::optional<Key> named_key(SDL_Keycode k) {
  if (k >= SDLK_F1 && k <= SDLK_F12) return offset(Key::F1, k - SDLK_F1);
  if (k >= SDLK_F13 && k <= SDLK_F24) return offset(Key::F13, k - SDLK_F13);
  switch (k) {
    case SDLK_RETURN:
    case SDLK_RETURN2:
    case SDLK_KP_ENTER: return Key::Enter;
    case SDLK_TAB:
    case SDLK_KP_TAB: return Key::Tab;
    case SDLK_KP_SPACE: return Key::Space;
    case SDLK_BACKSPACE:
    case SDLK_KP_BACKSPACE: return Key::Backspace;
    case SDLK_ESCAPE: return Key::Escape;
    case SDLK_DOWN: return Key::ArrowDown;
    case SDLK_LEFT: return Key::ArrowLeft;
    case SDLK_RIGHT: return Key::ArrowRight;
    case SDLK_UP: return Key::ArrowUp;
    case SDLK_END: return Key::End;
    case SDLK_HOME: return Key::Home;
    case SDLK_PAGEDOWN: return Key::PageDown;
    case SDLK_PAGEUP: return Key::PageUp;
    case SDLK_DELETE: return Key::Delete;
    case SDLK_INSERT: return Key::Insert;
    case SDLK_COPY: return Key::Copy;
    case SDLK_CUT: return Key::Cut;
    case SDLK_PASTE: return Key::Paste;
    case SDLK_POWER: return Key::F33;
    case SDLK_VOLUMEUP: return Key::F34;
    case SDLK_VOLUMEDOWN: return Key::F35;
    default: return std::nullopt;
  }
}

// Keypad keys as the layout reads them: their character with NumLock, else the navigation key
// printed on them. nullopt when the keycode is no keypad key of either kind.
std::optional<LogicalKey> keypad_key(SDL_Keycode k, bool num_lock) {
  if (k >= SDLK_KP_1 && k <= SDLK_KP_9) {
    // With NumLock, keypad 7 is Num1 + 6 = Num7; without it, index 6 of kNav gives Home.
    if (num_lock) return LogicalKey{offset(Key::Num1, k - SDLK_KP_1)};
    static constexpr std::optional<Key> kNav[9] = {Key::End, Key::ArrowDown, Key::PageDown,
                                                   Key::ArrowLeft, std::nullopt, Key::ArrowRight,
                                                   Key::Home, Key::ArrowUp, Key::PageUp};
    // Only index 4, keypad 5, is empty. The second member is then true, the mark logical_key also
    // uses for a key that is neither a Key nor a character.
    const auto key = kNav[k - SDLK_KP_1];
    return LogicalKey{key, !key.has_value()};  // KP 5 without NumLock is "Clear"
  }
  switch (k) {
    case SDLK_KP_0: return LogicalKey{num_lock ? Key::Num0 : Key::Insert};
    case SDLK_KP_PERIOD: return LogicalKey{num_lock ? Key::Period : Key::Delete};
    case SDLK_KP_DIVIDE: return LogicalKey{Key::Slash};
    case SDLK_KP_MINUS: return LogicalKey{Key::Minus};
    case SDLK_KP_PLUS: return LogicalKey{Key::Plus};
    case SDLK_KP_EQUALS: return LogicalKey{Key::Equals};
    case SDLK_KP_COMMA: return LogicalKey{Key::Comma};
    case SDLK_KP_MULTIPLY: return LogicalKey{};  // the character "*" has no UI key
    default: return std::nullopt;
  }
}

// Expects a valid code point; logical_key has dropped surrogates and values above 0x10FFFF by
// then. U+00E9 takes the two-byte branch: 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

// An unknown keycode gives an empty result without the flag, unlike a recognised non-character key
// that has no Key.
LogicalKey logical_key(SDL_Keycode keycode, bool num_lock) {
  if (keycode == SDLK_UNKNOWN) return {};
  if (auto key = named_key(keycode)) return {key};
  if (auto key = keypad_key(keycode, num_lock)) return *key;
  // SDL sets this bit on keycodes that stand for no character. Many named and keypad codes carry
  // it as well, so the test has to come after both lookups.
  if ((keycode & SDLK_SCANCODE_MASK) != 0) return {std::nullopt, true};
  // Every other SDL keycode is the Unicode character the key types without modifiers.
  const auto cp = static_cast<char32_t>(keycode);
  // Control characters, surrogates and values beyond Unicode cannot be encoded as typed text, so
  // they are flagged like other non-character keys.
  if (cp < 0x20 || cp == 0x7F || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {std::nullopt, true};
  std::string text;
  append_utf8(text, cp);
  // A character without a Key, such as "é", leaves the key empty and the flag at its default,
  // which tells it apart from the cases above.
  return {key_from_name(text)};
}

}  // namespace tessary::window_input
