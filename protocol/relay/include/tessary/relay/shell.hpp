/*
 * Models shell traffic in three layers: a struct per message, a variant wrapper that selects one
 * of them by its tag, and a payload record that places the wrapper under "msg" or "event".
 * Requests are start, input, resize and stop; reports are started, output, exited and error. The
 * shell_id in each message says which shell it concerns, so several shells can share the relay.
 * Reading goes from the payload's description to the wrapper's and then to that of the chosen
 * struct, and the user visits body to act on it.
 */
#pragma once
// Remote-shell traffic of the relay: a "shell" payload carries one request (tagged on "op"), a
// "shell_event" payload one report (tagged on "ev"). The client only reads them.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "tessary/json/record.hpp"

namespace tessary::relay {

enum class ShellKind : std::uint8_t { PowerShell, Cmd };
enum class ShellContext : std::uint8_t { User, Elevated, System };

// The names are matched to the enumerators by position, so "power_shell" is PowerShell and "cmd"
// is Cmd. Reordering the enum without this list would silently swap their meaning.
constexpr auto describe(json::Tag<ShellKind>) { return json::names<ShellKind>("power_shell", "cmd"); }
constexpr auto describe(json::Tag<ShellContext>) {
  // Matched by position as well: "system" is third and so gives System, value 2. A new context
  // needs its name at the same place.
  return json::names<ShellContext>("user", "elevated", "system");
}

namespace shell_msg {

struct Start {
  std::string shell_id{};
  ShellKind shell_kind = ShellKind::PowerShell;
  bool elevated = false;
  // Optional, so a start without a command differs from one whose command is an empty string.
  std::optional<std::string> command{};
  friend bool operator==(const Start&, const Start&) = default;
};
struct Input {
  std::string shell_id{};
  // Numbers the input messages; Output has its own seq member, so keep the two counts apart.
  std::uint64_t seq = 0;
  std::string data{};
  friend bool operator==(const Input&, const Input&) = default;
};
struct Resize {
  std::string shell_id{};
  // Sixteen bits each, so 65535 is the largest size that fits; zero fits too and has to be handled
  // by the user.
  std::uint16_t cols = 0;
  std::uint16_t rows = 0;
  friend bool operator==(const Resize&, const Resize&) = default;
};
struct Stop {
  std::string shell_id{};
  std::optional<std::string> reason{};
  friend bool operator==(const Stop&, const Stop&) = default;
};

constexpr auto describe(json::Tag<Start>) {
  return json::variant_record<Start>("KelnShellMsg::Start", json::required("shell_id", &Start::shell_id),
                                     json::required("shell_kind", &Start::shell_kind),
                                     json::required("elevated", &Start::elevated),
                                     json::defaulted("command", &Start::command));
}
constexpr auto describe(json::Tag<Input>) {
  return json::variant_record<Input>("KelnShellMsg::Input", json::required("shell_id", &Input::shell_id),
                                     json::required("seq", &Input::seq), json::required("data", &Input::data));
}
constexpr auto describe(json::Tag<Resize>) {
  return json::variant_record<Resize>("KelnShellMsg::Resize", json::required("shell_id", &Resize::shell_id),
                                      json::required("cols", &Resize::cols), json::required("rows", &Resize::rows));
}
constexpr auto describe(json::Tag<Stop>) {
  return json::variant_record<Stop>("KelnShellMsg::Stop", json::required("shell_id", &Stop::shell_id),
                                    json::defaulted("reason", &Stop::reason));
}

}  // namespace shell_msg

namespace shell_event {

struct Started {
  std::string shell_id{};
  std::uint32_t pid = 0;
  // The required "context" key replaces this default on reading; User applies to a record built in
  // C++ without a context.
  ShellContext context = ShellContext::User;
  friend bool operator==(const Started&, const Started&) = default;
};
struct Output {
  std::string shell_id{};
  std::uint64_t seq = 0;
  std::string data{};
  friend bool operator==(const Output&, const Output&) = default;
};
struct Exited {
  std::string shell_id{};
  // Signed and optional: -1 fits, 0 is a real exit code, and an absent value means that no code
  // was reported. Test presence before comparing with 0.
  std::optional<std::int32_t> exit_code{};
  friend bool operator==(const Exited&, const Exited&) = default;
};
struct Error {
  std::string shell_id{};
  std::string reason{};
  friend bool operator==(const Error&, const Error&) = default;
};

constexpr auto describe(json::Tag<Started>) {
  return json::variant_record<Started>("KelnShellEvent::Started", json::required("shell_id", &Started::shell_id),
                                       json::required("pid", &Started::pid),
                                       json::required("context", &Started::context));
}
constexpr auto describe(json::Tag<Output>) {
  return json::variant_record<Output>("KelnShellEvent::Output", json::required("shell_id", &Output::shell_id),
                                      json::required("seq", &Output::seq), json::required("data", &Output::data));
}
constexpr auto describe(json::Tag<Exited>) {
  return json::variant_record<Exited>("KelnShellEvent::Exited", json::required("shell_id", &Exited::shell_id),
                                      json::defaulted("exit_code", &Exited::exit_code));
}
constexpr auto describe(json::Tag<Error>) {
  return json::variant_record<Error>("KelnShellEvent::Error", json::required("shell_id", &Error::shell_id),
                                     json::required("reason", &Error::reason));
}

}  // namespace shell_event

// The aliases let callers write KelnShellMsg::Start while the struct stays in shell_msg, where
// argument-dependent lookup finds its describe overload. A default-constructed wrapper holds a
// Start with an empty shell_id, so it is not an empty state.
struct KelnShellMsg {
  using Start = shell_msg::Start;
  using Input = shell_msg::Input;
  using Resize = shell_msg::Resize;
  using Stop = shell_msg::Stop;
  std::variant<Start, Input, Resize, Stop> body;
  friend bool operator==(const KelnShellMsg&, const KelnShellMsg&) = default;
};
struct KelnShellEvent {
  using Started = shell_event::Started;
  using Output = shell_event::Output;
  using Exited = shell_event::Exited;
  using Error = shell_event::Error;
  // Comparing two wrappers compares the alternative first, so an Output and an Exited for the same
  // shell_id are unequal.
  std::variant<Started, Output, Exited, Error> body;
  friend bool operator==(const KelnShellEvent&, const KelnShellEvent&) = default;
};

constexpr auto describe(json::Tag<KelnShellMsg>) {
  using M = KelnShellMsg;
  // The tag picks the alternative: "op": "resize" makes body hold a Resize. The alternatives stand
  // in the same order as in body, so insert a new one at the same place in both lists.
  return json::tagged<M>("KelnShellMsg", "op", &M::body, json::alt<M::Start>("start"), json::alt<M::Input>("input"),
                         json::alt<M::Resize>("resize"), json::alt<M::Stop>("stop"))
      .with_index_tags();
}
constexpr auto describe(json::Tag<KelnShellEvent>) {
  using E = KelnShellEvent;
  // Works like the request side but with "ev" as the tag, so a request cannot be read as a report
  // by its tag alone.
  return json::tagged<E>("KelnShellEvent", "ev", &E::body, json::alt<E::Started>("started"),
                         json::alt<E::Output>("output"), json::alt<E::Exited>("exited"), json::alt<E::Error>("error"))
      .with_index_tags();
}

namespace payload {

// The record adds one level around the request: the tagged object sits under "msg", not directly
// in the payload.
struct Shell {
  KelnShellMsg msg{};
  friend bool operator==(const Shell&, const Shell&) = default;
};
struct ShellEvent {
  KelnShellEvent event{};
  friend bool operator==(const ShellEvent&, const ShellEvent&) = default;
};

constexpr auto describe(json::Tag<Shell>) {
  return json::variant_record<Shell>("KelnRelayWirePayload::Shell", json::required("msg", &Shell::msg));
}
constexpr auto describe(json::Tag<ShellEvent>) {
  // The wrapper sits under "event" here, not "msg", and the key is required: without it, the
  // default Started must not pass for a received report.
  return json::variant_record<ShellEvent>("KelnRelayWirePayload::ShellEvent",
                                          json::required("event", &ShellEvent::event));
}

}  // namespace payload
}  // namespace tessary::relay
