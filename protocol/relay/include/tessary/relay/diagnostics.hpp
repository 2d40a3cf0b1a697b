/*
 * Models the diagnostics exchange as three tagged unions, two of them nested in the third:
 * KelnDiagMessage holds a Query or an Action, which in turn hold a KelnDiagQuery or
 * KelnDiagAction, or it holds one of the answers. Every variant has a request_id, which lets an
 * answer be matched to its request. The describe functions build up in the same way, from leaf
 * records through variant records to the unions. Reading goes through deserialize_diag_message,
 * which takes its document by value.
 */
#pragma once
// The diagnostics messages that travel as the body of a "diagnostics" payload: the operator's
// queries and actions, the endpoint's snapshot, process and service lists, action results, and
// errors. Tagged on "op"; the query and action inside are tagged on "query" and "action".

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "tessary/json/record.hpp"

namespace tessary::relay {

// The two sizes are independent values; nothing here ensures that the available bytes stay at or
// below the total, so check before subtracting these unsigned numbers.
struct DiskUsage {
  std::string mount_point{};
  std::uint64_t total_bytes = 0;
  std::uint64_t available_bytes = 0;
  friend bool operator==(const DiskUsage&, const DiskUsage&) = default;
};
struct SystemSnapshot {
  // Makes the defaulted comparison exact: two snapshots that differ by a rounding step are
  // unequal, and one holding NaN is not even equal to itself.
  float cpu_percent = 0;
  std::uint64_t cpu_count = 0;
  std::uint64_t total_memory_bytes = 0;
  std::uint64_t used_memory_bytes = 0;
  std::uint64_t total_swap_bytes = 0;
  std::uint64_t used_swap_bytes = 0;
  std::uint64_t uptime_secs = 0;
  // Compared element by element, so the same disks in another order make two snapshots unequal.
  std::vector<DiskUsage> disks{};
  friend bool operator==(const SystemSnapshot&, const SystemSnapshot&) = default;
};
struct ProcessInfo {
  std::uint32_t pid = 0;
  // Absent means that no parent was given, which is distinct from a parent with pid 0.
  std::optional<std::uint32_t> parent_pid{};
  std::string name{};
  float cpu_percent = 0;
  std::uint64_t memory_bytes = 0;
  std::optional<std::string> user{};
  friend bool operator==(const ProcessInfo&, const ProcessInfo&) = default;
};
// Names are matched to enumerators by position in describe, so both lists must keep the same
// order.
enum class ServiceState : std::uint8_t { Running, Stopped, Unknown };
struct ServiceInfo {
  std::string service_id{};
  std::optional<std::string> display_name{};
  // Unknown is only the value of a freshly built struct. The member is required on reading, so a
  // sender that cannot tell the state has to write "unknown" itself.
  ServiceState state = ServiceState::Unknown;
  friend bool operator==(const ServiceInfo&, const ServiceInfo&) = default;
};
// Action and target are plain texts and not a KelnDiagAction, so a result can be read without
// knowing the action it reports on.
struct DiagActionResult {
  std::string action{};
  std::string target{};
  bool success = false;
  std::optional<std::string> detail{};
  friend bool operator==(const DiagActionResult&, const DiagActionResult&) = default;
};

constexpr auto describe(json::Tag<DiskUsage>) {
  using D = DiskUsage;
  return json::record<D>("DiskUsage", json::required("mount_point", &D::mount_point),
                         json::required("total_bytes", &D::total_bytes),
                         json::required("available_bytes", &D::available_bytes));
}
// Every member is required, including the swap sizes: a machine without swap has to send 0 for
// both. An empty disk list is accepted, a missing one is not.
constexpr auto describe(json::Tag<SystemSnapshot>) {
  using S = SystemSnapshot;
  return json::record<S>("SystemSnapshot", json::required("cpu_percent", &S::cpu_percent),
                         json::required("cpu_count", &S::cpu_count, json::usize),
                         json::required("total_memory_bytes", &S::total_memory_bytes),
                         json::required("used_memory_bytes", &S::used_memory_bytes),
                         json::required("total_swap_bytes", &S::total_swap_bytes),
                         json::required("used_swap_bytes", &S::used_swap_bytes),
                         json::required("uptime_secs", &S::uptime_secs), json::required("disks", &S::disks));
}
// Only parent_pid and user may be missing; an entry without a name or a memory figure fails.
constexpr auto describe(json::Tag<ProcessInfo>) {
  using P = ProcessInfo;
  return json::record<P>("ProcessInfo", json::required("pid", &P::pid), json::defaulted("parent_pid", &P::parent_pid),
                         json::required("name", &P::name), json::required("cpu_percent", &P::cpu_percent),
                         json::required("memory_bytes", &P::memory_bytes), json::defaulted("user", &P::user));
}
constexpr auto describe(json::Tag<ServiceState>) {
  return json::names<ServiceState>("running", "stopped", "unknown");
}
constexpr auto describe(json::Tag<ServiceInfo>) {
  using S = ServiceInfo;
  return json::record<S>("ServiceInfo", json::required("service_id", &S::service_id),
                         json::defaulted("display_name", &S::display_name), json::required("state", &S::state));
}
constexpr auto describe(json::Tag<DiagActionResult>) {
  using A = DiagActionResult;
  return json::record<A>("DiagActionResult", json::required("action", &A::action),
                         json::required("target", &A::target), json::required("success", &A::success),
                         json::defaulted("detail", &A::detail));
}

namespace diag_query {
// Metrics and Services carry nothing: a snapshot or the service list is wanted.
struct Metrics {
  // With no members, two values are always equal, so comparing two queries that both hold Metrics
  // comes down to the alternative they hold.
  friend bool operator==(const Metrics&, const Metrics&) = default;
};
struct Processes {
  // An absent filter and an empty string are different values, and both can arrive; a handler has
  // to decide about each.
  std::optional<std::string> name_filter{};
  friend bool operator==(const Processes&, const Processes&) = default;
};
struct Services {
  friend bool operator==(const Services&, const Services&) = default;
};
// The record has a name but no fields; the "query" tag alone carries the meaning.
constexpr auto describe(json::Tag<Metrics>) { return json::variant_record<Metrics>("KelnDiagQuery::Metrics"); }
constexpr auto describe(json::Tag<Processes>) {
  return json::variant_record<Processes>("KelnDiagQuery::Processes",
                                         json::defaulted("name_filter", &Processes::name_filter));
}
constexpr auto describe(json::Tag<Services>) { return json::variant_record<Services>("KelnDiagQuery::Services"); }
}  // namespace diag_query

struct KelnDiagQuery {
  using Metrics = diag_query::Metrics;
  using Processes = diag_query::Processes;
  using Services = diag_query::Services;
  // Default construction picks the first alternative, so an unset query is a Metrics query.
  std::variant<Metrics, Processes, Services> body;
  friend bool operator==(const KelnDiagQuery&, const KelnDiagQuery&) = default;
};
// The tag has the same name as the member that holds this object in diag_msg::Query, so the word
// appears at two levels:
// {"op":"query","request_id":"r1","query":{"query":"processes","name_filter":"ssh"}}. The outer
// "query" is the field, the inner one the tag. Index tags are not enabled here, unlike for
// ClipboardMsg.
constexpr auto describe(json::Tag<KelnDiagQuery>) {
  using Q = KelnDiagQuery;
  return json::tagged<Q>("KelnDiagQuery", "query", &Q::body, json::alt<Q::Metrics>("metrics"),
                         json::alt<Q::Processes>("processes"), json::alt<Q::Services>("services"));
}

namespace diag_action {
// `pid` is required and `force` is not: a message that leaves out `force` asks for the unforced
// form, and one that leaves out `pid` fails and does not fall back to 0.
struct KillProcess {
  std::uint32_t pid = 0;
  bool force = false;
  friend bool operator==(const KillProcess&, const KillProcess&) = default;
};
struct RestartService {
  std::string service_id{};
  friend bool operator==(const RestartService&, const RestartService&) = default;
};
constexpr auto describe(json::Tag<KillProcess>) {
  return json::variant_record<KillProcess>("KelnDiagAction::KillProcess", json::required("pid", &KillProcess::pid),
                                           json::defaulted("force", &KillProcess::force));
}
constexpr auto describe(json::Tag<RestartService>) {
  return json::variant_record<RestartService>("KelnDiagAction::RestartService",
                                              json::required("service_id", &RestartService::service_id));
}
}  // namespace diag_action

struct KelnDiagAction {
  using KillProcess = diag_action::KillProcess;
  using RestartService = diag_action::RestartService;
  // A default-constructed action is a KillProcess with pid 0 and force false, so set the body
  // before passing an action on.
  std::variant<KillProcess, RestartService> body;
  friend bool operator==(const KelnDiagAction&, const KelnDiagAction&) = default;
};
// Tagged on "action", which is also the field name in diag_msg::Action, so the word is nested in
// the same way as "query" above.
constexpr auto describe(json::Tag<KelnDiagAction>) {
  using A = KelnDiagAction;
  return json::tagged<A>("KelnDiagAction", "action", &A::body, json::alt<A::KillProcess>("kill_process"),
                         json::alt<A::RestartService>("restart_service"));
}

namespace diag_msg {
struct Query {
  std::string request_id{};
  KelnDiagQuery query{};
  friend bool operator==(const Query&, const Query&) = default;
};
struct Action {
  std::string request_id{};
  KelnDiagAction action{};
  friend bool operator==(const Action&, const Action&) = default;
};
struct Snapshot {
  std::string request_id{};
  SystemSnapshot snapshot{};
  friend bool operator==(const Snapshot&, const Snapshot&) = default;
};
// The flag says only that the list was cut, not how many entries are missing.
struct ProcessList {
  std::string request_id{};
  std::vector<ProcessInfo> processes{};
  bool truncated = false;
  friend bool operator==(const ProcessList&, const ProcessList&) = default;
};
struct ServiceList {
  std::string request_id{};
  std::vector<ServiceInfo> services{};
  bool truncated = false;
  friend bool operator==(const ServiceList&, const ServiceList&) = default;
};
struct ActionResult {
  std::string request_id{};
  DiagActionResult result{};
  friend bool operator==(const ActionResult&, const ActionResult&) = default;
};
// request_id is empty when the failed request is not known.
struct Error {
  // The only request_id that may be missing on reading; it then stays empty. Code that matches
  // answers to requests must therefore handle an empty id here.
  std::string request_id{};
  std::string code{};
  std::optional<std::string> message{};
  friend bool operator==(const Error&, const Error&) = default;
};

constexpr auto describe(json::Tag<Query>) {
  return json::variant_record<Query>("KelnDiagMessage::Query", json::required("request_id", &Query::request_id),
                                     json::required("query", &Query::query));
}
constexpr auto describe(json::Tag<Action>) {
  return json::variant_record<Action>("KelnDiagMessage::Action", json::required("request_id", &Action::request_id),
                                      json::required("action", &Action::action));
}
constexpr auto describe(json::Tag<Snapshot>) {
  return json::variant_record<Snapshot>("KelnDiagMessage::Snapshot",
                                        json::required("request_id", &Snapshot::request_id),
                                        json::required("snapshot", &Snapshot::snapshot));
}
// A message without "truncated" reads as a complete list, so a sender that cuts the list must set
// the flag explicitly.
constexpr auto describe(json::Tag<ProcessList>) {
  using P = ProcessList;
  return json::variant_record<P>("KelnDiagMessage::ProcessList", json::required("request_id", &P::request_id),
                                 json::required("processes", &P::processes),
                                 json::defaulted("truncated", &P::truncated));
}
constexpr auto describe(json::Tag<ServiceList>) {
  using S = ServiceList;
  return json::variant_record<S>("KelnDiagMessage::ServiceList", json::required("request_id", &S::request_id),
                                 json::required("services", &S::services),
                                 json::defaulted("truncated", &S::truncated));
}
// The outcome stays a nested object under "result"; its success and detail are not members of the
// message itself.
constexpr auto describe(json::Tag<ActionResult>) {
  using A = ActionResult;
  return json::variant_record<A>("KelnDiagMessage::ActionResult", json::required("request_id", &A::request_id),
                                 json::required("result", &A::result));
}
// `code` is the one required member, so an error can be as small as its "op" tag and a code.
constexpr auto describe(json::Tag<Error>) {
  return json::variant_record<Error>("KelnDiagMessage::Error", json::defaulted("request_id", &Error::request_id),
                                     json::required("code", &Error::code), json::defaulted("message", &Error::message));
}
}  // namespace diag_msg

struct KelnDiagMessage {
  using Query = diag_msg::Query;
  using Action = diag_msg::Action;
  using Snapshot = diag_msg::Snapshot;
  using ProcessList = diag_msg::ProcessList;
  using ServiceList = diag_msg::ServiceList;
  using ActionResult = diag_msg::ActionResult;
  using Error = diag_msg::Error;
  // An unset message is a Query holding a Metrics query with an empty request_id, because each
  // nested variant also starts with its first alternative.
  std::variant<Query, Action, Snapshot, ProcessList, ServiceList, ActionResult, Error> body;
  friend bool operator==(const KelnDiagMessage&, const KelnDiagMessage&) = default;
};
// Each alternative is tied to its "op" name by type. A new message needs an entry here as well as
// in `body` and a describe overload in diag_msg.
constexpr auto describe(json::Tag<KelnDiagMessage>) {
  using M = KelnDiagMessage;
  return json::tagged<M>("KelnDiagMessage", "op", &M::body, json::alt<M::Query>("query"),
                         json::alt<M::Action>("action"), json::alt<M::Snapshot>("snapshot"),
                         json::alt<M::ProcessList>("process_list"), json::alt<M::ServiceList>("service_list"),
                         json::alt<M::ActionResult>("action_result"), json::alt<M::Error>("error"));
}

// Reads the body of a "diagnostics" payload, held as a document (keys sorted, the last of a
// repeated key kept). Failures carry no position: nothing is parsed from text here.
json::Result<KelnDiagMessage> deserialize_diag_message(json::Value body);

}  // namespace tessary::relay
