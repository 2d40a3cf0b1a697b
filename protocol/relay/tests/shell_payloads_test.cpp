// The remote-shell kinds: requests tagged on "op", reports tagged on "ev", and the two value
// enumerations inside them.
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "relay_test_support.hpp"
#include "tessary/relay/wire.hpp"

namespace tessary::relay {
namespace {

using testing::expect_refusals;
using testing::read_as;

// The argument is pasted in as it stands, so it must be JSON text already, with quotes around a
// bare string.
std::string shell(std::string_view msg) { return R"({"type":"shell","msg":)" + std::string(msg) + "}"; }
std::string event(std::string_view ev) { return R"({"type":"shell_event","event":)" + std::string(ev) + "}"; }
// When the payload does not read, read_as records a test failure and returns a default Shell, so
// the comparison after it still runs on a valid object.
KelnShellMsg read_msg(std::string_view msg) { return read_as<payload::Shell>(shell(msg)).msg; }
KelnShellEvent read_event(std::string_view ev) { return read_as<payload::ShellEvent>(event(ev)).event; }

TEST(ShellPayloads, ReadRequests) {
  // Shared by the next three checks, which spell the same request in different ways.
  const KelnShellMsg start{KelnShellMsg::Start{"s1", ShellKind::Cmd, false, std::nullopt}};
  EXPECT_EQ(read_msg(R"({"op":"start","shell_id":"s1","shell_kind":"cmd","elevated":false})"), start);
  // An explicit null command means the same as leaving the member out.
  EXPECT_EQ(read_msg(R"({"op":"start","shell_id":"s1","shell_kind":"cmd","elevated":false,"command":null})"), start);
  // A value enumeration may also be written as a map with the variant as its single key and null
  // as its content.
  EXPECT_EQ(read_msg(R"({"op":"start","shell_id":"s1","shell_kind":{"cmd":null},"elevated":false})"), start);
  // An empty command is kept as an empty string and stays distinct from an absent one.
  EXPECT_EQ(read_msg(R"({"op":"start","shell_id":"s1","shell_kind":"power_shell","elevated":true,"command":""})"),
            (KelnShellMsg{KelnShellMsg::Start{"s1", ShellKind::PowerShell, true, ""}}));
  EXPECT_EQ(read_msg(R"(["start","s1","cmd",true])"),
            (KelnShellMsg{KelnShellMsg::Start{"s1", ShellKind::Cmd, true, std::nullopt}}));
  // The tag may stand anywhere in the object, so fields met before "op" have to be kept until the
  // variant is known.
  EXPECT_EQ(read_msg(R"({"shell_id":"s1","cols":120,"rows":40,"op":"resize"})"),
            (KelnShellMsg{KelnShellMsg::Resize{"s1", 120, 40}}));
  // Only the u16 range limits the size: 65535 and 0 both read, as does an empty shell_id.
  EXPECT_EQ(read_msg(R"({"op":"resize","shell_id":"","cols":65535,"rows":0})"),
            (KelnShellMsg{KelnShellMsg::Resize{"", 65535, 0}}));
  // A tag may be the variant's index instead of its name. Counting from 0 in the order start,
  // input, resize, stop, 1 is input.
  EXPECT_EQ(read_msg(R"({"op":1,"shell_id":"s1","seq":0,"data":"ls"})"), (KelnShellMsg{KelnShellMsg::Input{"s1", 0, "ls"}}));
  EXPECT_EQ(read_msg(R"(["stop","s1"])"), (KelnShellMsg{KelnShellMsg::Stop{"s1", std::nullopt}}));
  EXPECT_EQ(read_msg(R"({"op":"stop","shell_id":"s1"})"), (KelnShellMsg{KelnShellMsg::Stop{"s1", std::nullopt}}));
  // Both levels are arrays here: the outer one starts with the payload kind, the inner one with
  // the op.
  EXPECT_EQ(read_as<payload::Shell>(R"(["shell",["stop","s1","why"]])").msg, (KelnShellMsg{KelnShellMsg::Stop{"s1", "why"}}));
}

TEST(ShellPayloads, ReadEvents) {
  EXPECT_EQ(read_event(R"({"ev":"started","shell_id":"s1","pid":4321,"context":"system"})"),
            (KelnShellEvent{KelnShellEvent::Started{"s1", 4321, ShellContext::System}}));
  // A missing exit_code reads as no value, not as 0, so an unknown exit status can be told from
  // success.
  EXPECT_EQ(read_event(R"({"ev":"exited","shell_id":"s1"})"), (KelnShellEvent{KelnShellEvent::Exited{"s1", std::nullopt}}));
  EXPECT_EQ(read_event(R"({"ev":"exited","shell_id":"s1","exit_code":-1})"), (KelnShellEvent{KelnShellEvent::Exited{"s1", -1}}));
  // An unknown member is skipped whole, even when its value is nested.
  EXPECT_EQ(read_event(R"({"ev":"output","shell_id":"s1","seq":7,"data":"x","extra":{"a":[1]}})"),
            (KelnShellEvent{KelnShellEvent::Output{"s1", 7, "x"}}));
  // Index 3 picks the last of started, output, exited, error, and the tag leads the array just as
  // a name would.
  EXPECT_EQ(read_event(R"([3,"s1","boom"])"), (KelnShellEvent{KelnShellEvent::Error{"s1", "boom"}}));
}

// Failures inside msg or event carry the same place as those of the payload itself, the end of the
// envelope, so the cases need only the message text.
TEST(ShellPayloads, RefuseWithTheExactTexts) {
  // The order of the names is part of the expected text and matches the indices a numeric tag
  // uses.
  const std::string ops = "expected one of `start`, `input`, `resize`, `stop`";
  // A numeric tag is refused in two ways: 4 is an index out of range, while -1 is not accepted as
  // an identifier at all. Lengths leave out the tag, so ["stop"] has length 0 and fails on
  // shell_id, although its reason may be absent. A repeated command is a duplicate even when the
  // first was null, so having been seen is tracked apart from the value. 65536, 4294967296 and
  // 2147483648 are each one above the largest u16, u32 and i32.
  expect_refusals({
      {R"({"type":"shell"})", "missing field `msg`"},
      {R"({"type":"shell_event"})", "missing field `event`"},
      {R"(["shell"])", "invalid length 0, expected struct variant KelnRelayWirePayload::Shell with 1 element"},
      {shell(R"("start")"), "invalid type: string \"start\", expected internally tagged enum KelnShellMsg"},
      {shell(R"({"shell_id":"s1"})"), "missing field `op`"},
      {shell("[]"), "missing field `op`"},
      {shell(R"({"op":"stop","op":"stop","shell_id":"s1"})"), "duplicate field `op`"},
      {shell(R"({"op":4,"shell_id":"s1"})"), "invalid value: integer `4`, expected variant index 0 <= i < 4"},
      {shell(R"({"op":"Start"})"), "unknown variant `Start`, " + ops},
      {shell(R"({"op":-1})"), "invalid type: integer `-1`, expected variant identifier"},
      {shell(R"({"op":"resize","shell_id":"s1","cols":65536,"rows":40})"), "invalid value: integer `65536`, expected u16"},
      {shell(R"(["stop"])"), "invalid length 0, expected struct variant KelnShellMsg::Stop with 2 elements"},
      {shell(R"(["resize","s1",80])"), "invalid length 2, expected struct variant KelnShellMsg::Resize with 3 elements"},
      {shell(R"(["stop","s1",null,1])"), "invalid length 3, expected 2 elements in sequence"},
      {shell(R"({"op":"start","shell_id":"s1","shell_kind":"cmd","elevated":"true"})"),
       "invalid type: string \"true\", expected a boolean"},
      {shell(R"({"op":"start","shell_id":"s1","shell_kind":"powershell","elevated":false})"),
       "unknown variant `powershell`, expected `power_shell` or `cmd`"},
      {shell(R"({"op":"start","shell_id":"s1","shell_kind":1,"elevated":false})"),
       "invalid type: integer `1`, expected string or map"},
      {shell(R"({"op":"start","shell_id":"s1","shell_kind":{"cmd":1},"elevated":false})"),
       "invalid type: integer `1`, expected unit"},
      {shell(R"({"op":"start","shell_id":"s1","shell_kind":{"cmd":null,"power_shell":null},"elevated":false})"),
       "invalid value: map, expected map with a single key"},
      {shell(R"({"op":"start","shell_id":"s1","shell_kind":"cmd","elevated":false,"command":null,"command":"x"})"),
       "duplicate field `command`"},
      {event(R"({"ev":"started","shell_id":"s1","pid":-1,"context":"user"})"), "invalid value: integer `-1`, expected u32"},
      {event(R"({"ev":"started","shell_id":"s1","pid":4294967296,"context":"user"})"),
       "invalid value: integer `4294967296`, expected u32"},
      {event(R"({"ev":"started","shell_id":"s1","pid":1,"context":"admin"})"),
       "unknown variant `admin`, expected one of `user`, `elevated`, `system`"},
      {event(R"({"ev":"exited","shell_id":"s1","exit_code":2147483648})"), "invalid value: integer `2147483648`, expected i32"},
      {event(R"({"ev":"error","shell_id":"s1"})"), "missing field `reason`"},
      {event(R"({"ev":"output","shell_id":"s1","seq":7,"data":[104,105]})"), "invalid type: sequence, expected a string"},
      {event(R"({"ev":"stop"})"), "unknown variant `stop`, expected one of `started`, `output`, `exited`, `error`"},
      {event(R"({"shell_id":"s1"})"), "missing field `ev`"},
  });
}

}  // namespace
}  // namespace tessary::relay
