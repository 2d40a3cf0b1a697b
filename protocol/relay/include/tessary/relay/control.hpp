/*
 * Gives the input, monitor and control payloads as value structs, each with a describe overload
 * that lists its JSON members and says which may be missing. KelnMonitor and SpecialKeyKind sit in
 * the outer namespace because they are parts used inside payloads, while the payloads and their
 * variant records live in the inner one. The two monitor payloads share one template and one
 * description helper. Counts sent next to a list are values of their own: no description derives
 * or checks them against the list.
 */
#pragma once
// Relay payloads of input, monitors and control: pointer and key input, special key
// combinations, the endpoint's monitors, its report on dispatched input, the control state of a
// support connection, requests to change it, and the close notice.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tessary/json/record.hpp"

namespace tessary::relay {

// One monitor of the endpoint, in a monitor list or change notice.
struct KelnMonitor {
  std::uint32_t output_index = 0;
  std::string name{};
  // Signed, so that a monitor left of or above the origin can be expressed: a 1920 pixel wide
  // screen directly to the left of one at 0 has origin_x -1920.
  std::int32_t origin_x = 0;
  std::int32_t origin_y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // 100 means unscaled and 150 one and a half times the size. It is also the value that a missing
  // member leaves in place, so do not change the initializer to 0.
  std::uint16_t scale_percent = 100;
  bool primary = false;
  friend bool operator==(const KelnMonitor&, const KelnMonitor&) = default;
};

// The wire names in describe follow this order by position, so an enumerator inserted in the
// middle needs its name at the same place there.
enum class SpecialKeyKind : std::uint8_t { SecureAttention, CtrlAltDel, AltTab, AltF4, PrintScreen };

// Output index, name, width and height are enough for a valid entry; it then reads as an unscaled,
// non-primary monitor at 0, 0.
constexpr auto describe(json::Tag<KelnMonitor>) {
  using M = KelnMonitor;
  return json::record<M>("KelnMonitor", json::required("output_index", &M::output_index),
                         json::required("name", &M::name), json::defaulted("origin_x", &M::origin_x),
                         json::defaulted("origin_y", &M::origin_y), json::required("width", &M::width),
                         json::required("height", &M::height), json::defaulted("scale_percent", &M::scale_percent),
                         json::defaulted("primary", &M::primary));
}

constexpr auto describe(json::Tag<SpecialKeyKind>) {
  return json::names<SpecialKeyKind>("secure_attention", "ctrl_alt_del", "alt_tab", "alt_f4", "print_screen");
}

namespace payload {

// The coordinates are unsigned, unlike a monitor's origin, so a negative desktop position cannot
// be carried here.
struct Pointer {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint16_t buttons = 0;
  std::optional<std::string> kind{};
  // Optional because 0 is a value of its own: an absent button and button 0 compare as different.
  std::optional<std::uint16_t> button{};
  friend bool operator==(const Pointer&, const Pointer&) = default;
};

// Key messages often carry a further "key" member; it is not part of the record.
struct Key {
  std::string code{};
  bool pressed = false;
  friend bool operator==(const Key&, const Key&) = default;
};

// The id is text, while KelnMonitor is numbered by output_index. The type does no conversion, so a
// handler has to match the two itself.
struct MonitorSelect {
  std::string monitor_id{};
  friend bool operator==(const MonitorSelect&, const MonitorSelect&) = default;
};

// monitor_list and monitor_changed: the same fields, two kinds.
template <int Kind>
struct Monitors {
  std::vector<KelnMonitor> monitors{};
  std::uint32_t selected_output_index = 0;
  // Absent is distinct from output 0. The selected index above has no such state: it is required
  // and always holds a number.
  std::optional<std::uint32_t> primary_output_index{};
  // Kept as sent, so it can differ from monitors.size(); use the vector's own size when walking
  // the list.
  std::uint64_t monitor_count = 0;
  bool runtime_present = false;
  bool selection_ready = false;
  friend bool operator==(const Monitors&, const Monitors&) = default;
};
using MonitorList = Monitors<7>;
using MonitorChanged = Monitors<8>;

struct SpecialKey {
  SpecialKeyKind key = SpecialKeyKind::SecureAttention;
  friend bool operator==(const SpecialKey&, const SpecialKey&) = default;
};

// The two drop counts are kept apart by cause, and nothing here checks them against
// accepted_commands. Only event_code may be missing on reading.
struct InputDispatchAck {
  std::uint64_t accepted_commands = 0;
  std::uint64_t dropped_clipboard_commands = 0;
  std::uint64_t dropped_over_batch_limit = 0;
  bool clipboard_accepted = false;
  bool audit_required = false;
  std::optional<std::string> event_code{};
  friend bool operator==(const InputDispatchAck&, const InputDispatchAck&) = default;
};

// The controller ids are plain strings and not optionals, so a missing member is an error and the
// only way to leave one blank is an empty string.
struct ControlState {
  std::string controller_join_id{};
  std::string controller_operator_id{};
  std::vector<std::string> participants{};
  std::uint64_t participant_count = 0;
  std::string reason{};
  friend bool operator==(const ControlState&, const ControlState&) = default;
};

// `action` is free text, unlike SpecialKeyKind with its fixed names, so reading accepts any string
// and unknown actions are left to the handler.
struct ControlRequest {
  std::string action{};
  std::optional<std::string> target_join_id{};
  friend bool operator==(const ControlRequest&, const ControlRequest&) = default;
};

struct Close {
  std::string reason{};
  friend bool operator==(const Close&, const Close&) = default;
};

constexpr auto describe(json::Tag<Pointer>) {
  using P = Pointer;
  return json::variant_record<P>("KelnRelayWirePayload::Pointer", json::required("x", &P::x),
                                 json::required("y", &P::y), json::required("buttons", &P::buttons),
                                 json::defaulted("kind", &P::kind), json::defaulted("button", &P::button));
}

constexpr auto describe(json::Tag<Key>) {
  return json::variant_record<Key>("KelnRelayWirePayload::Key", json::required("code", &Key::code),
                                   json::required("pressed", &Key::pressed));
}

constexpr auto describe(json::Tag<MonitorSelect>) {
  return json::variant_record<MonitorSelect>("KelnRelayWirePayload::MonitorSelect",
                                             json::required("monitor_id", &MonitorSelect::monitor_id));
}

// One field list serves both kinds, so a change here alters both messages. The template parameter
// Kind appears in no field; it only makes Monitors<7> and Monitors<8> different types, which is
// what allows separate describe overloads with separate record names.
template <class M>
constexpr auto monitors_record(std::string_view name) {
  return json::variant_record<M>(name, json::required("monitors", &M::monitors),
                                 json::required("selected_output_index", &M::selected_output_index),
                                 json::defaulted("primary_output_index", &M::primary_output_index),
                                 json::required("monitor_count", &M::monitor_count, json::usize),
                                 json::required("runtime_present", &M::runtime_present),
                                 json::required("selection_ready", &M::selection_ready));
}
constexpr auto describe(json::Tag<MonitorList>) { return monitors_record<MonitorList>("KelnRelayWirePayload::MonitorList"); }
constexpr auto describe(json::Tag<MonitorChanged>) {
  return monitors_record<MonitorChanged>("KelnRelayWirePayload::MonitorChanged");
}

// The key is required, so the initializer SecureAttention is never what a missing member turns
// into.
constexpr auto describe(json::Tag<SpecialKey>) {
  return json::variant_record<SpecialKey>("KelnRelayWirePayload::SpecialKey", json::required("key", &SpecialKey::key));
}

constexpr auto describe(json::Tag<InputDispatchAck>) {
  using I = InputDispatchAck;
  return json::variant_record<I>(
      "KelnRelayWirePayload::InputDispatchAck", json::required("accepted_commands", &I::accepted_commands, json::usize),
      json::required("dropped_clipboard_commands", &I::dropped_clipboard_commands, json::usize),
      json::required("dropped_over_batch_limit", &I::dropped_over_batch_limit, json::usize),
      json::required("clipboard_accepted", &I::clipboard_accepted), json::required("audit_required", &I::audit_required),
      json::defaulted("event_code", &I::event_code));
}

constexpr auto describe(json::Tag<ControlState>) {
  using C = ControlState;
  return json::variant_record<C>("KelnRelayWirePayload::ControlState",
                                 json::required("controller_join_id", &C::controller_join_id),
                                 json::required("controller_operator_id", &C::controller_operator_id),
                                 json::required("participants", &C::participants),
                                 json::required("participant_count", &C::participant_count, json::usize),
                                 json::required("reason", &C::reason));
}

constexpr auto describe(json::Tag<ControlRequest>) {
  using C = ControlRequest;
  return json::variant_record<C>("KelnRelayWirePayload::ControlRequest", json::required("action", &C::action),
                                 json::defaulted("target_join_id", &C::target_join_id));
}

constexpr auto describe(json::Tag<Close>) {
  return json::variant_record<Close>("KelnRelayWirePayload::Close", json::required("reason", &Close::reason));
}

}  // namespace payload
}  // namespace tessary::relay
