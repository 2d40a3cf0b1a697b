// The diagnostics message read from a payload's body: the body is a document already, so a
// repeated key has kept its last value and failures carry no place.
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "relay_test_support.hpp"
#include "tessary/relay/wire.hpp"

namespace tessary::relay {
namespace {

// The body as the payload reader keeps it, then the diagnostics reader's verdict: the message,
// or the failure's display text.
json::Result<KelnDiagMessage> diag(std::string_view body) {
  // The body text is spliced in unescaped, so it must be valid JSON even in the refusal tests;
  // what they exercise is the typed read after it. Moving the body out is fine because the local
  // payload is not used again.
  auto p = testing::read_payload(R"({"type":"diagnostics","body":)" + std::string(body) + "}");
  return deserialize_diag_message(std::move(std::get<payload::Diagnostics>(p).body));
}
// On a failure this records it with the reader's text and returns a default message, so the
// calling test goes on to its remaining checks. The error is asked for only when the expectation
// fails.
KelnDiagMessage read_diag(std::string_view body) {
  auto r = diag(body);
  EXPECT_TRUE(r) << body << ": " << r.error().display();
  return r ? *r : KelnDiagMessage{};
}

TEST(Diagnostics, ReadsEveryMessage) {
  using M = KelnDiagMessage;
  // The inner query is a tagged union of its own, told apart by a member also called "query".
  EXPECT_EQ(read_diag(R"({"op":"query","request_id":"q1","query":{"query":"metrics"}})"),
            (M{M::Query{"q1", {KelnDiagQuery::Metrics{}}}}));
  // Undeclared members are skipped inside the nested query too.
  EXPECT_EQ(read_diag(R"({"op":"query","request_id":"q1","query":{"query":"services","extra":1}})"),
            (M{M::Query{"q1", {KelnDiagQuery::Services{}}}}));
  EXPECT_EQ(read_diag(R"({"op":"query","request_id":"q2","query":{"query":"processes","name_filter":"ssh"}})"),
            (M{M::Query{"q2", {KelnDiagQuery::Processes{"ssh"}}}}));
  // A null filter and a missing one must both read as no filter.
  for (const char* q : {R"({"query":"processes","name_filter":null})", R"({"query":"processes"})"}) {
    SCOPED_TRACE(q);
    EXPECT_EQ(read_diag(std::string(R"({"op":"query","request_id":"q","query":)") + q + "}"),
              (M{M::Query{"q", {KelnDiagQuery::Processes{std::nullopt}}}}));
  }
  // The second field of a kill request is absent here and defaults to false.
  EXPECT_EQ(read_diag(R"({"op":"action","request_id":"a1","action":{"action":"kill_process","pid":4242}})"),
            (M{M::Action{"a1", {KelnDiagAction::KillProcess{4242, false}}}}));
  // Both levels may be arrays, each starting with its own tag.
  EXPECT_EQ(read_diag(R"(["action","a2",["restart_service","svc"]])"),
            (M{M::Action{"a2", {KelnDiagAction::RestartService{"svc"}}}}));
  // An error needs only its code: a missing request_id reads as an empty string and the missing
  // message as nullopt.
  EXPECT_EQ(read_diag(R"({"op":"error","code":"E1"})"), (M{M::Error{"", "E1", std::nullopt}}));
  // The last field, truncated, is false when left out.
  EXPECT_EQ(read_diag(R"({"op":"process_list","request_id":"p1","processes":[]})"), (M{M::ProcessList{"p1", {}, false}}));
  // A whole number is accepted for cpu_percent, so 12 reads as 12.0f. The fractions used in these
  // tests, such as 12.5 and 0.5, have exact binary forms, so comparing floats for equality holds.
  // The first process has neither a parent nor a user, the second has both.
  EXPECT_EQ(read_diag(R"({"op":"process_list","request_id":"p1","truncated":true,"processes":[)"
                      R"({"pid":1,"name":"init","cpu_percent":12,"memory_bytes":5},)"
                      R"({"pid":2,"parent_pid":1,"name":"sh","cpu_percent":12.5,"memory_bytes":0,"user":"root"}]})"),
            (M{M::ProcessList{"p1", {{1, std::nullopt, "init", 12.0f, 5, std::nullopt}, {2, 1, "sh", 12.5f, 0, "root"}}, true}}));
  // A state may be a bare name or a map with the name as its single key and null as its content.
  EXPECT_EQ(read_diag(R"({"op":"service_list","request_id":"s","services":[{"service_id":"a","state":"running"},)"
                      R"({"service_id":"b","display_name":"B","state":{"stopped":null}}]})"),
            (M{M::ServiceList{"s", {{"a", std::nullopt, ServiceState::Running}, {"b", "B", ServiceState::Stopped}}, false}}));
  // The disk is written as an array inside an object, so the two forms can be mixed within one
  // message.
  EXPECT_EQ(read_diag(R"({"op":"snapshot","request_id":"s1","snapshot":{"cpu_percent":0.5,"cpu_count":8,)"
                      R"("total_memory_bytes":16,"used_memory_bytes":8,"total_swap_bytes":4,"used_swap_bytes":0,)"
                      R"("uptime_secs":60,"disks":[["/",100,40]]}})"),
            (M{M::Snapshot{"s1", {0.5f, 8, 16, 8, 4, 0, 60, {{"/", 100, 40}}}}}));
  EXPECT_EQ(read_diag(R"({"op":"action_result","request_id":"a1","result":{"action":"kill_process","target":"42","success":true}})"),
            (M{M::ActionResult{"a1", {"kill_process", "42", true, std::nullopt}}}));
  // The text's duplicate keys are gone by now: the last value is the one read.
  EXPECT_EQ(read_diag(R"({"op":"error","code":"first","message":null,"code":"last"})"), (M{M::Error{"", "last", std::nullopt}}));
}

// Small members of a held document cost several times their text; the longest list the checks
// accept must still fit what the reader may build.
TEST(Diagnostics, AFullListOfSmallEntriesIsRead) {
  // Each entry is 53 characters of text, so 4,096 of them with their commas come to 221,183
  // characters, about 216 KiB.
  std::string body = R"({"op":"process_list","request_id":"r","processes":[)";
  for (int i = 0; i < 4096; ++i) body += std::string(i ? "," : "") + R"({"pid":1,"name":"p","cpu_percent":0,"memory_bytes":0})";
  body += "]}";
  const KelnDiagMessage m = read_diag(body);
  // std::get would throw on another kind, so the kind is settled before the count is read.
  ASSERT_TRUE(std::holds_alternative<KelnDiagMessage::ProcessList>(m.body));
  EXPECT_EQ(std::get<KelnDiagMessage::ProcessList>(m.body).processes.size(), 4096u);
}

TEST(Diagnostics, RefusesWithoutAPlace) {
  const std::string ops =
      "expected one of `query`, `action`, `snapshot`, `process_list`, `service_list`, `action_result`, `error`";
  // Only uptime_secs is missing and the other members are present, so the failure can name no
  // other field.
  const std::string snapshot_without_uptime =
      R"({"op":"snapshot","request_id":"s1","snapshot":{"cpu_percent":1,"cpu_count":1,"total_memory_bytes":1,)"
      R"("used_memory_bytes":1,"total_swap_bytes":1,"used_swap_bytes":1,"disks":[]}})";
  // The texts are owned strings because some of them are joined with the lists above at run time.
  // Where an inner object is empty, the missing `query` is the nested tag, not the outer member of
  // that name. A choice of two names is worded "expected `a` or `b`", a longer one "expected one
  // of". ["process_list","p"] stops at 1, the position of the required processes.
  const struct {
    std::string body;
    std::string failure;
  } cases[] = {
      {R"({"op":"action","request_id":"a2","action":{"action":"restart_service"}})", "missing field `service_id`"},
      {R"({"op":"error","request_id":"x"})", "missing field `code`"},
      {R"({"op":"Snapshot"})", "unknown variant `Snapshot`, " + ops},
      {R"({"request_id":"x"})", "missing field `op`"},
      {"[]", "missing field `op`"},
      {"null", "invalid type: null, expected internally tagged enum KelnDiagMessage"},
      {R"("query")", "invalid type: string \"query\", expected internally tagged enum KelnDiagMessage"},
      {R"({"op":"query","request_id":"q","query":{"query":"disks"}})",
       "unknown variant `disks`, expected one of `metrics`, `processes`, `services`"},
      {R"({"op":"query","request_id":"q","query":{}})", "missing field `query`"},
      {R"({"op":"action","request_id":"a","action":{"pid":1}})", "missing field `action`"},
      {R"({"op":"action","request_id":"a","action":{"action":"reboot"}})",
       "unknown variant `reboot`, expected `kill_process` or `restart_service`"},
      {R"({"op":"process_list","request_id":"p","processes":[{"pid":1,"name":"a","cpu_percent":1}]})",
       "missing field `memory_bytes`"},
      {R"({"op":"process_list","request_id":"p","processes":[{"pid":-1,"name":"a","cpu_percent":1,"memory_bytes":1}]})",
       "invalid value: integer `-1`, expected u32"},
      {R"({"op":"service_list","request_id":"s","services":[{"service_id":"a","state":"paused"}]})",
       "unknown variant `paused`, expected one of `running`, `stopped`, `unknown`"},
      {snapshot_without_uptime, "missing field `uptime_secs`"},
      {R"({"op":"snapshot","request_id":"s1","snapshot":"x"})", "invalid type: string \"x\", expected struct SystemSnapshot"},
      {R"(["process_list","p"])", "invalid length 1, expected struct variant KelnDiagMessage::ProcessList with 3 elements"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const auto r = diag(c.body);
    // error() is read next, so a body that was accepted must end the test here.
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), c.failure);
    EXPECT_FALSE(r.error().position());
  }
}

// The three tags ("op", and "query" and "action" inside) are names: a number is a value of the
// wrong type at every level, not an index.
TEST(Diagnostics, TagsAreStringsAtEveryLevel) {
  // This differs from the clipboard's "kind", which also takes an index. Several bodies would be
  // complete if numbers were indices: 0 would be `query`, and in [3,"t",[]] the 3 would be
  // `process_list` with an empty list. The refusal can therefore come only from the type of the
  // tag.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"op":0,"request_id":"t","query":{"query":"metrics"}})", "integer `0`"},
      {R"({"op":7,"request_id":"t"})", "integer `7`"},
      {R"([3,"t",[]])", "integer `3`"},
      {R"({"op":-1})", "integer `-1`"},
      {R"({"op":1.0})", "floating point `1.0`"},
      {R"({"op":true})", "boolean `true`"},
      {R"({"op":null})", "null"},
      {R"({"op":"query","request_id":"t","query":{"query":1}})", "integer `1`"},
      {R"({"op":"query","request_id":"t","query":[0]})", "integer `0`"},
      {R"({"op":"action","request_id":"t","action":{"action":0,"pid":1}})", "integer `0`"},
      {R"(["action","t",[1,"svc"]])", "integer `1`"},
  };
  for (const auto& [body, found] : cases) {
    SCOPED_TRACE(body);
    const auto r = diag(body);
    ASSERT_FALSE(r);
    // The cases differ only in how the found value is described; the text around it is the same
    // for the outer tag and the inner ones.
    EXPECT_EQ(r.error().display(), std::string("invalid type: ") + found + ", expected variant identifier");
  }
}

// Elements of optional and defaulted fields may be left off at the end of an array form; a
// short array names the first required field that has no element.
TEST(Diagnostics, ShortArrayFormsLeaveOffTheirOptionalTail) {
  using M = KelnDiagMessage;
  // The name filter is the only field after the tag and is optional, so the tag alone is a whole
  // query.
  EXPECT_EQ(read_diag(R"({"op":"query","request_id":"t","query":["processes"]})"),
            (M{M::Query{"t", {KelnDiagQuery::Processes{std::nullopt}}}}));
  EXPECT_EQ(read_diag(R"(["query","t",["processes","ssh"]])"), (M{M::Query{"t", {KelnDiagQuery::Processes{"ssh"}}}}));
  // Position decides the field, so a process without a parent needs null as its second element,
  // while the user at the end can simply be left off.
  EXPECT_EQ(read_diag(R"({"op":"process_list","request_id":"t","processes":[[7,null,"a",1,2],[8,7,"b",0.5,3]]})"),
            (M{M::ProcessList{"t", {{7, std::nullopt, "a", 1.0f, 2, std::nullopt}, {8, 7, "b", 0.5f, 3, std::nullopt}}, false}}));
  // Here null stands in for the display name, because the required state comes after it.
  EXPECT_EQ(read_diag(R"(["service_list","t",[["a",null,"running"]]])"),
            (M{M::ServiceList{"t", {{"a", std::nullopt, ServiceState::Running}}, false}}));
  EXPECT_EQ(read_diag(R"(["action_result","t",["kill_process","42",true]])"),
            (M{M::ActionResult{"t", {"kill_process", "42", true, std::nullopt}}}));
  // The request_id has a default, but the array form must still give an element for it, here an
  // empty string, to reach the code behind it.
  EXPECT_EQ(read_diag(R"(["error","","E"])"), (M{M::Error{"", "E", std::nullopt}}));

  // Optional fields are passed over in finding the first one that has to be there. [7] fills pid
  // at 0, the parent at 1 may be absent, and the name at 2 may not, hence length 2; [7,1,"a",1]
  // stops at 4, the memory. For ["error"] the request_id at 0 is defaulted and the code at 1 is
  // not. Surplus elements are refused as well: ["processes","a","b"] has two fields where one is
  // allowed.
  const std::pair<const char*, const char*> refused[] = {
      {R"({"op":"process_list","request_id":"t","processes":[[7]]})",
       "invalid length 2, expected struct ProcessInfo with 6 elements"},
      {R"({"op":"process_list","request_id":"t","processes":[[]]})",
       "invalid length 0, expected struct ProcessInfo with 6 elements"},
      {R"({"op":"process_list","request_id":"t","processes":[[7,1,"a",1]]})",
       "invalid length 4, expected struct ProcessInfo with 6 elements"},
      {R"(["service_list","t",[["a"]]])", "invalid length 2, expected struct ServiceInfo with 3 elements"},
      {R"(["action_result","t",["kill_process","42"]])",
       "invalid length 2, expected struct DiagActionResult with 4 elements"},
      {R"(["error"])", "invalid length 1, expected struct variant KelnDiagMessage::Error with 3 elements"},
      {R"(["query","t",["processes","a","b"]])", "invalid length 2, expected 1 element in sequence"},
      {R"(["query","t",["processes",7]])", "invalid type: integer `7`, expected a string"},
  };
  for (const auto& [body, failure] : refused) {
    SCOPED_TRACE(body);
    const auto r = diag(body);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), failure);
  }
}

}  // namespace
}  // namespace tessary::relay
