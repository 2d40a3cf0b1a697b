/*
 * Queues pointer and key events for the remote endpoint and writes their JSON text. A send
 * function takes the current route and outbound queue from the state, asks under the lock whether
 * the event may go, and then queues it with its route. The text is not built at that point:
 * relay_input_text makes it from a queued event. The queue is bounded by bytes, and the state
 * remembers which keys and buttons went out as pressed, so their releases pass even when it is
 * full. The lookups at the end map keys and characters to the code names that the messages carry.
 */
#include "tessary/keln/input_messages.hpp"
#include "tessary/text.hpp"

#include "tessary/json/writer.hpp"
#include "tessary/log.hpp"

#include <algorithm>
#include <array>
#include <chrono>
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
  // The callback adds just the members of the message object; opening and closing it is done here.
  // It must keep to the same ascending order of names.
  write_payload(w);
  w.end_object();
  w.key("operator_id");
  w.string(route.operator_id);
  w.key("session_id");
  w.string(route.session_id);
  w.end_object();
  return w.take();
}

// The route and a clone of the outbound end, or nothing while either is missing. Only a pointer
// is copied: the time a key takes here does not grow with the ids a relay chose.
std::optional<std::pair<std::shared_ptr<const RelayRoute>, RelayOutbound>> addressing(KelnRelayState& state) {
  // Both values are copied out under the lock, so the sender can go on using them after it is
  // released, even if the state gets another route meanwhile.
  std::lock_guard lock(state.mutex);
  if (!state.route || !state.outbound) return std::nullopt;
  return std::pair{state.route, *state.outbound};
}

// About what the envelope text of an event on the route holds, in bytes.
std::size_t input_bytes(const RelayRoute& route) {
  return route.endpoint_id.size() + route.session_id.size() + route.join_id.size() + route.operator_id.size() + 192;
}

// An event that fills the queue exactly to the bound still fits.
bool over_bound(const RelayOutbound& out, std::size_t bytes) {
  return out.queued_bytes->load() + bytes > kRelayInputQueueBytes;
}

// Whether an event goes on the queue, under the state's lock. A release of a press that went out
// always goes (the endpoint would hold the key or button down for ever); the rest only while the
// queue is under its bound. `held` tells, and keeps, whether the key or button is down out there.
template <class Held>
bool admit(const RelayOutbound& out, std::size_t bytes, bool press, Held&& held) {
  // held(false) marks the key as up and tells whether it was down. Say the queue is full: the
  // release of a key whose press went out is admitted past the bound, while the release of one
  // whose press was refused is refused as well.
  if (!press) {
    if (held(false)) return true;
    return !over_bound(out, bytes);
  }
  // Tested before held(true), so a refused press is not remembered as down and its release gets no
  // free pass.
  if (over_bound(out, bytes)) return false;
  held(true);
  return true;
}

// Queues the event, counted against the bound; false when the bound turned it away.
template <class Admit>
bool queue_input(KelnRelayState& state, std::shared_ptr<const RelayRoute> route, RelayOutbound& out,
                 std::variant<PointerInput, KeyInput> event, Admit&& admit_it) {
  // Worked out while route is still set; the send below moves it away.
  const std::size_t bytes = input_bytes(*route);
  {
    // The lock covers the decision because held_input is shared through the state. It is released
    // before the send.
    std::lock_guard lock(state.mutex);
    if (!admit_it(state.held_input, bytes)) return false;
  }
  *out.queued_bytes += bytes;
  // The count goes up before the send, so it already includes the event when a receiver can first
  // see it. The size travels with the event, and a failed send takes the same amount off again. A
  // closed queue still gives true, as the bound was not the reason.
  if (out.queue.send(RelayInput{std::move(route), std::move(event), bytes}) != rt::SendStatus::ok)
    *out.queued_bytes -= bytes;  // a closed queue drops it
  return true;
}

// Called for each event that the bound refuses, releases included.
void dropped_press(KelnRelayState& state, const RelayRoute& route) {
  state.peer_events.input_dropped.emit(std::chrono::steady_clock::now(),
                                       {{"endpoint_id", text::cut_for_display(route.endpoint_id)},
                                        {"queue_cap_bytes", kRelayInputQueueBytes}});
}

// Indexed by the numeric value of NamedKey, so the order here must follow that enum. The fields
// are the code, the key text and the group; where the text is nullopt, a message built from it has
// no "key" member.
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

// Looked up by distance from 'A' (and from '0' in the next table), so both must stay complete and
// in order.
constexpr std::array<std::string_view, 26> kLetterCodes = {
    "KeyA", "KeyB", "KeyC", "KeyD", "KeyE", "KeyF", "KeyG", "KeyH", "KeyI", "KeyJ", "KeyK", "KeyL", "KeyM",
    "KeyN", "KeyO", "KeyP", "KeyQ", "KeyR", "KeyS", "KeyT", "KeyU", "KeyV", "KeyW", "KeyX", "KeyY", "KeyZ"};
constexpr std::array<std::string_view, 10> kDigitCodes = {"Digit0", "Digit1", "Digit2", "Digit3", "Digit4",
                                                          "Digit5", "Digit6", "Digit7", "Digit8", "Digit9"};

}  // namespace

std::string pointer_message(const RelayRoute& route, std::uint32_t x, std::uint32_t y, std::uint16_t buttons,
                            PointerKind kind, std::uint8_t button) {
  // The members follow the envelope's byte order: "button" comes before "buttons" because a prefix
  // sorts first.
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
    // Left out entirely when there is no text, not written as null or empty. With text "a" the
    // message reads {"code":"KeyA","key":"a","pressed":true,"type":"key"}.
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

// Uses the route stored with the event, not the state's current one, so an event queued before a
// change of route keeps its old ids.
std::string relay_input_text(const RelayInput& input) {
  if (const auto* p = std::get_if<PointerInput>(&input.event))
    return pointer_message(*input.route, p->x, p->y, p->buttons, p->down ? PointerKind::Down : PointerKind::Up, p->button);
  const auto& k = std::get<KeyInput>(input.event);
  return key_message(*input.route, k.code, k.pressed,
                     k.key_text ? std::optional<std::string_view>(*k.key_text) : std::nullopt);
}

void send_pointer_payload(KelnRelayState& state, std::uint32_t x, std::uint32_t y, std::uint16_t buttons,
                          PointerKind kind, std::uint8_t button) {
  auto target = addressing(state);
  // With no route or no queue the event is dropped without a log line.
  if (!target) return;
  std::shared_ptr<const RelayRoute>& route = target->first;
  RelayOutbound& outbound = target->second;
  const bool down = kind == PointerKind::Down;
  // Button 2 gives bit value 4. From 16 up there is no bit in the 16-bit mask, and the value 0
  // means such a button never counts as held: its release is then subject to the bound like a
  // press.
  const std::uint16_t bit = button < 16 ? static_cast<std::uint16_t>(1u << button) : 0;
  const auto admit_it = [&](KelnRelayState::HeldInput& held, std::size_t bytes) {
    return admit(outbound, bytes, down, [&](bool pressed) {
      const bool was = (held.buttons & bit) != 0;
      // Sets or clears the one bit and returns the earlier state, which is what admit expects from
      // held.
      held.buttons = pressed ? (held.buttons | bit) : (held.buttons & ~bit);
      return was;
    });
  };
  // Stays valid after the call below, because that gets its own copy of the shared pointer and
  // route here still owns the ids.
  const RelayRoute& ids = *route;
  if (!queue_input(state, route, outbound, PointerInput{x, y, buttons, down, button}, admit_it)) {
    dropped_press(state, ids);
    return;
  }
  log::info(kLogTarget, "keln-support: queued pointer payload",
            {{"endpoint_id", text::cut_for_display(ids.endpoint_id)},
             {"session_id", text::cut_for_display(ids.session_id)},
             {"join_id", text::cut_for_display(ids.join_id)},
             {"x", x},
             {"y", y},
             {"buttons", buttons},
             {"kind", down ? "down" : "up"},
             {"button", button}});
}

void send_key_payload(KelnRelayState& state, std::string_view code, bool pressed,
                      std::optional<std::string_view> key_text, bool typed) {
  auto target = addressing(state);
  if (!target) return;
  std::shared_ptr<const RelayRoute>& route = target->first;
  RelayOutbound& outbound = target->second;
  const auto admit_it = [&](KelnRelayState::HeldInput& held, std::size_t bytes) {
    return admit(outbound, bytes, pressed, [&](bool down) {
      // Keys are remembered by code, not by text, so a release matches its press even if the text
      // differs. A repeated press is not added twice, so one release is enough to clear it.
      const auto it = std::find(held.keys.begin(), held.keys.end(), code);
      const bool was = it != held.keys.end();
      if (down && !was) held.keys.emplace_back(code);
      if (!down && was) held.keys.erase(it);
      return was;
    });
  };
  // The event owns copies of the strings. It can wait in the queue longer than the caller's views
  // last; send_text_as_keys, for one, passes a view of a local variable.
  KeyInput event{std::string(code), pressed,
                 key_text ? std::optional<std::string>(std::string(*key_text)) : std::nullopt};
  const RelayRoute& ids = *route;
  if (!queue_input(state, route, outbound, std::move(event), admit_it)) {
    dropped_press(state, ids);
    return;
  }
  std::vector<log::Field> fields{{"endpoint_id", text::cut_for_display(ids.endpoint_id)},
                                 {"session_id", text::cut_for_display(ids.session_id)},
                                 {"join_id", text::cut_for_display(ids.join_id)},
                                 {"pressed", pressed}};
  // For typed text the code and key are kept out of the log, since together the lines would spell
  // out what the user wrote.
  if (!typed) {
    fields.emplace_back("code", code);
    fields.emplace_back("key", key_text.value_or(std::string_view{}));
  }
  log::info(kLogTarget, "keln-support: queued key payload", std::move(fields));
}

// Sends a press and a release for one character. No modifier goes along: 'a' and 'A' both use KeyA
// and differ in the key text alone.
void send_text_as_keys(KelnRelayState& state, char32_t ch) {
  const auto code = text_key_code(ch);
  // Characters outside the table, such as '!' or an accented letter, send nothing.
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

// The index is not checked, so the value must be one of the table's 26 entries.
RelayKey relay_key(NamedKey key) { return kNamedKeys[static_cast<std::size_t>(key)]; }

// Both cases of a letter lead to the same key: 'q' becomes 'Q', index 16, and so "KeyQ". The key
// text stays empty, which leaves it to the caller to supply one.
std::optional<RelayKey> relay_key_for_letter_or_digit(char c) {
  if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (c >= 'A' && c <= 'Z') return RelayKey{kLetterCodes[static_cast<std::size_t>(c - 'A')], std::nullopt, KeyGroup::Chord};
  if (c >= '0' && c <= '9') return RelayKey{kDigitCodes[static_cast<std::size_t>(c - '0')], std::nullopt, KeyGroup::Chord};
  return std::nullopt;
}

// Gives the left-hand key of each pair. Meta leaves the switch for the final return, which also
// answers for a value outside the enum.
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
  // Tested before the cast, which would keep just the low byte: U+0141 would turn into 0x41 and be
  // sent as the letter A.
  if (ch < 0x80) {
    if (auto key = relay_key_for_letter_or_digit(static_cast<char>(ch))) return key->code;
  }
  return std::nullopt;
}

}  // namespace tessary::keln
