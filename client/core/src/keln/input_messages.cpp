#include "tessary/keln/input_messages.hpp"
#include "tessary/text.hpp"

#include "tessary/json/writer.hpp"
#include "tessary/log.hpp"

#include <array>
#include <utility>

namespace tessary::keln {

namespace {

constexpr std::string_view kLogTarget = kKelnLogTarget;

// Members are written in ascending byte order of their names: endpoint_id, join_id, message,
// operator_id, session_id.
template <class WritePayload>
std::string envelope(const RelayRoute& route, WritePayload&& write_payload) {
  json::Writer w(192);
  w.begin_object();
  w.key("endpoint_id");
  w.string(route.endpoint_id);
  w.key("join_id");
  w.string(route.join_id);
  w.key("message");
  w.begin_object();
  write_payload(w);
  w.end_object();
  w.key("operator_id");
  w.string(route.operator_id);
  w.key("session_id");
  w.string(route.session_id);
  w.end_object();
  return w.take();
}

// The route and a clone of the outbound sender, or nothing while either is missing.
std::optional<std::pair<RelayRoute, RelayOutbound>> addressing(KelnRelayState& state) {
  std::lock_guard lock(state.mutex);
  if (!state.route || !state.outbound) return std::nullopt;
  return std::pair{*state.route, *state.outbound};
}

constexpr std::array<RelayKey, 26> kNamedKeys = {{
    {"ArrowDown", "ArrowDown", KeyGroup::Always},
    {"ArrowLeft", "ArrowLeft", KeyGroup::Always},
    {"ArrowRight", "ArrowRight", KeyGroup::Always},
    {"ArrowUp", "ArrowUp", KeyGroup::Always},
    {"Escape", "Escape", KeyGroup::Always},
    {"Tab", "Tab", KeyGroup::Always},
    {"Backspace", "Backspace", KeyGroup::Always},
    {"Enter", "Enter", KeyGroup::Always},
    {"Insert", std::nullopt, KeyGroup::Always},
    {"Delete", "Delete", KeyGroup::Always},
    {"Home", std::nullopt, KeyGroup::Always},
    {"End", std::nullopt, KeyGroup::Always},
    {"PageUp", std::nullopt, KeyGroup::Always},
    {"PageDown", std::nullopt, KeyGroup::Always},
    {"Space", " ", KeyGroup::Chord},
    {"Comma", std::nullopt, KeyGroup::Chord},
    {"Backslash", std::nullopt, KeyGroup::Chord},
    {"Slash", std::nullopt, KeyGroup::Chord},
    {"BracketLeft", std::nullopt, KeyGroup::Chord},
    {"BracketRight", std::nullopt, KeyGroup::Chord},
    {"Backquote", std::nullopt, KeyGroup::Chord},
    {"Minus", std::nullopt, KeyGroup::Chord},
    {"Period", std::nullopt, KeyGroup::Chord},
    {"Equal", std::nullopt, KeyGroup::Chord},
    {"Semicolon", std::nullopt, KeyGroup::Chord},
    {"Quote", std::nullopt, KeyGroup::Chord},
}};

constexpr std::array<std::string_view, 26> kLetterCodes = {
    "KeyA", "KeyB", "KeyC", "KeyD", "KeyE", "KeyF", "KeyG", "KeyH", "KeyI", "KeyJ", "KeyK", "KeyL", "KeyM",
    "KeyN", "KeyO", "KeyP", "KeyQ", "KeyR", "KeyS", "KeyT", "KeyU", "KeyV", "KeyW", "KeyX", "KeyY", "KeyZ"};
constexpr std::array<std::string_view, 10> kDigitCodes = {"Digit0", "Digit1", "Digit2", "Digit3", "Digit4",
                                                          "Digit5", "Digit6", "Digit7", "Digit8", "Digit9"};

}  // namespace

std::string pointer_message(const RelayRoute& route, std::uint32_t x, std::uint32_t y, std::uint16_t buttons,
                            PointerKind kind, std::uint8_t button) {
  return envelope(route, [&](json::Writer& w) {
    w.key("button");
    w.u64(button);
    w.key("buttons");
    w.u64(buttons);
    w.key("kind");
    w.string(kind == PointerKind::Down ? "down" : "up");
    w.key("type");
    w.string("pointer");
    w.key("x");
    w.u64(x);
    w.key("y");
    w.u64(y);
  });
}

std::string key_message(const RelayRoute& route, std::string_view code, bool pressed,
                        std::optional<std::string_view> key_text) {
  return envelope(route, [&](json::Writer& w) {
    w.key("code");
    w.string(code);
    if (key_text) {
      w.key("key");
      w.string(*key_text);
    }
    w.key("pressed");
    w.boolean(pressed);
    w.key("type");
    w.string("key");
  });
}

void send_pointer_payload(KelnRelayState& state, std::uint32_t x, std::uint32_t y, std::uint16_t buttons,
                          PointerKind kind, std::uint8_t button) {
  auto target = addressing(state);
  if (!target) return;
  auto& [route, outbound] = *target;
  log::info(kLogTarget, "keln-support: queued pointer payload",
            {{"endpoint_id", text::cut_for_display(route.endpoint_id)},
             {"session_id", text::cut_for_display(route.session_id)},
             {"join_id", text::cut_for_display(route.join_id)},
             {"x", x},
             {"y", y},
             {"buttons", buttons},
             {"kind", kind == PointerKind::Down ? "down" : "up"},
             {"button", button}});
  outbound.send(pointer_message(route, x, y, buttons, kind, button));  // a closed queue drops it
}

void send_key_payload(KelnRelayState& state, std::string_view code, bool pressed,
                      std::optional<std::string_view> key_text, bool typed) {
  auto target = addressing(state);
  if (!target) return;
  auto& [route, outbound] = *target;
  std::vector<log::Field> fields{{"endpoint_id", text::cut_for_display(route.endpoint_id)},
                                 {"session_id", text::cut_for_display(route.session_id)},
                                 {"join_id", text::cut_for_display(route.join_id)},
                                 {"pressed", pressed}};
  if (!typed) {
    fields.emplace_back("code", code);
    fields.emplace_back("key", key_text.value_or(std::string_view{}));
  }
  log::info(kLogTarget, "keln-support: queued key payload", std::move(fields));
  outbound.send(key_message(route, code, pressed, key_text));
}

void send_text_as_keys(KelnRelayState& state, char32_t ch) {
  const auto code = text_key_code(ch);
  if (!code) {
    log::debug(kLogTarget, "keln-support: unsupported text character for native key path");
    return;
  }
  log::info(kLogTarget, "keln-support: sending native text key");
  // Every table character is ASCII, so its key text is the one byte.
  const char text = static_cast<char>(ch);
  const std::string_view key_text(&text, 1);
  send_key_payload(state, *code, true, key_text, true);
  send_key_payload(state, *code, false, key_text, true);
}

RelayKey relay_key(NamedKey key) { return kNamedKeys[static_cast<std::size_t>(key)]; }

std::optional<RelayKey> relay_key_for_letter_or_digit(char c) {
  if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (c >= 'A' && c <= 'Z') return RelayKey{kLetterCodes[static_cast<std::size_t>(c - 'A')], std::nullopt, KeyGroup::Chord};
  if (c >= '0' && c <= '9') return RelayKey{kDigitCodes[static_cast<std::size_t>(c - '0')], std::nullopt, KeyGroup::Chord};
  return std::nullopt;
}

RelayKey relay_modifier_key(Modifier modifier) {
  switch (modifier) {
    case Modifier::Control: return {"ControlLeft", "Control", KeyGroup::Always};
    case Modifier::Shift: return {"ShiftLeft", "Shift", KeyGroup::Always};
    case Modifier::Alt: return {"AltLeft", "Alt", KeyGroup::Always};
    case Modifier::Meta: break;
  }
  return {"MetaLeft", "Meta", KeyGroup::Always};
}

std::optional<std::string_view> text_key_code(char32_t ch) {
  switch (ch) {
    case U' ': return "Space";
    case U'\'': return "Quote";
    case U',': return "Comma";
    case U'-': return "Minus";
    case U'.': return "Period";
    case U'/': return "Slash";
    case U';': return "Semicolon";
    case U'=': return "Equal";
    case U'[': return "BracketLeft";
    case U'\\': return "Backslash";
    case U']': return "BracketRight";
    case U'`': return "Backquote";
    default: break;
  }
  if (ch < 0x80) {
    if (auto key = relay_key_for_letter_or_digit(static_cast<char>(ch))) return key->code;
  }
  return std::nullopt;
}

}  // namespace tessary::keln
