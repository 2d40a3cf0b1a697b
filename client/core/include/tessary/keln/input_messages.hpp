#pragma once
// The operator's pointer and key input as relay messages: compact JSON, members of every object
// in ascending byte order of their names, addressed with the stored route.

#include "tessary/keln/relay_state.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tessary::keln {

enum class PointerKind { Down, Up };

// Both senders queue the event on the connection's input queue (in bytes bounded: past its bound
// presses are dropped, releases of what went out never) and log it when queued.
// Buttons: 0 primary, 1 middle, 2 secondary; mask bits 1 primary, 2 middle, 4 secondary.
void send_pointer_payload(KelnRelayState& state, std::uint32_t x, std::uint32_t y, std::uint16_t buttons,
                          PointerKind kind, std::uint8_t button);

// `typed` marks presses that come from typed, pasted or committed text: their code and text
// never reach the log.
void send_key_payload(KelnRelayState& state, std::string_view code, bool pressed,
                      std::optional<std::string_view> key_text, bool typed);

// Sends one typed character as a press and a release; characters without a key code are refused.
void send_text_as_keys(KelnRelayState& state, char32_t ch);

// The text the relay sender writes for a queued event.
std::string relay_input_text(const RelayInput& input);

// The message texts themselves, for the senders above and for tests.
std::string pointer_message(const RelayRoute& route, std::uint32_t x, std::uint32_t y, std::uint16_t buttons,
                            PointerKind kind, std::uint8_t button);
std::string key_message(const RelayRoute& route, std::string_view code, bool pressed,
                        std::optional<std::string_view> key_text);

// Keys the view may send, and when: Always whatever the modifiers, Chord only while Control,
// Alt or the command key is held.
enum class KeyGroup { Always, Chord };

struct RelayKey {
  std::string_view code;
  std::optional<std::string_view> key_text;
  KeyGroup group;
};

// The named keys of the table, the letters A to Z and the digits 0 to 9.
enum class NamedKey {
  ArrowDown, ArrowLeft, ArrowRight, ArrowUp, Escape, Tab, Backspace, Enter, Insert, Delete, Home, End,
  PageUp, PageDown, Space, Comma, Backslash, Slash, BracketLeft, BracketRight, Backquote, Minus, Period,
  Equal, Semicolon, Quote,
};
RelayKey relay_key(NamedKey key);
// 'A'..'Z' (either case) and '0'..'9'; nullopt for anything else.
std::optional<RelayKey> relay_key_for_letter_or_digit(char c);

// Sent when a modifier changes.
enum class Modifier { Control, Shift, Alt, Meta };
RelayKey relay_modifier_key(Modifier modifier);

// The key code of a typed character, or nullopt when it has none.
std::optional<std::string_view> text_key_code(char32_t ch);

}  // namespace tessary::keln
