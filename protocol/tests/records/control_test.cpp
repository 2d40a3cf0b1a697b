/*
 * Checks reading and writing of control messages, with ping and pong first and then hello, welcome
 * and disconnect. Refused texts from both halves run through one parameterised test,
 * ControlErrors, which compares the message and the position separately. The second unnamed
 * namespace is the same one as the first within this source, so ErrorCase and ControlErrors are
 * used there again. Accepted texts are compared as decoded values and written messages as exact
 * JSON. Default preferences and ability lists are built by helpers, because several expected texts
 * contain them.
 */
#include "tessary/protocol/control.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tessary::protocol {
namespace {

using json::Position;

// Holds owned strings, since some messages are joined from pieces at run time and the cases are
// kept until the tests run.
struct ErrorCase {
  std::string input;
  std::string message;
  // Line and column where reading stopped. It is nullopt for errors found in the fields after the
  // body was buffered, and the test requires that absence too.
  std::optional<Position> position;
};

// GoogleTest calls this to show the input of a failing case instead of the struct's bytes.
void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.input; }

class ControlErrors : public ::testing::TestWithParam<ErrorCase> {};

// The position is compared apart from the message, so a failure shows which of the two is wrong.
// ASSERT comes first because a successful result has no error to look at.
TEST_P(ControlErrors, GiveExactTextAndPosition) {
  const ErrorCase& c = GetParam();
  const auto r = decode_control_msg(c.input);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), c.message);
  EXPECT_EQ(r.error().position(), c.position);
}

const std::string kTags = "one of `hello`, `welcome`, `ping`, `pong`, `disconnect`";

// The column includes the offending character: in the first case the object ends at 31 and the x
// is at 32. Columns start again on each line, so the x on the third line is at column 3.
// 18446744073709551616 is one too large for u64 and is held as a floating point number, which
// makes it an invalid type rather than an invalid value. -0 is treated the same way and is shown
// as -0.0.
INSTANTIATE_TEST_SUITE_P(
    PingPong, ControlErrors,
    ::testing::Values(
        ErrorCase{R"({"type":"ping","n":1,"ts_us":2}x)", "trailing characters", Position{1, 32}},
        ErrorCase{"{\"type\":\"ping\",\n\"n\":1,\"ts_us\":2}\n  x", "trailing characters", Position{3, 3}},
        ErrorCase{R"(["ping",1])", "invalid length 1, expected struct variant ControlMsg::Ping with 2 elements",
                  std::nullopt},
        ErrorCase{R"(["ping",1,2,3])", "invalid length 3, expected 2 elements in sequence", std::nullopt},
        ErrorCase{R"({"type":"ping","type":"ping","n":1,"ts_us":2})", "duplicate field `type`", Position{1, 21}},
        ErrorCase{R"({"type":"ping","n":1,"n":1,"ts_us":2})", "duplicate field `n`", std::nullopt},
        ErrorCase{R"({"n":1,"ts_us":2})", "missing field `type`", Position{1, 17}},
        ErrorCase{R"({"type":"ping","ts_us":2})", "missing field `n`", std::nullopt},
        ErrorCase{R"({"type":"Ping","n":1,"ts_us":2})", "unknown variant `Ping`, expected " + kTags, Position{1, 14}},
        ErrorCase{R"({"type":"ping","n":-1,"ts_us":2})", "invalid value: integer `-1`, expected u64", std::nullopt},
        ErrorCase{R"({"type":"ping","n":1.0,"ts_us":2})", "invalid type: floating point `1.0`, expected u64",
                  std::nullopt},
        ErrorCase{R"({"type":"ping","n":null,"ts_us":2})", "invalid type: null, expected u64", std::nullopt},
        ErrorCase{R"({"type":"ping","n":-0,"ts_us":2})", "invalid type: floating point `-0.0`, expected u64",
                  std::nullopt},
        ErrorCase{R"({"type":"ping","n":1.5,"ts_us":2})", "invalid type: floating point `1.5`, expected u64",
                  std::nullopt},
        ErrorCase{R"({"type":"ping","n":18446744073709551616,"ts_us":2})",
                  "invalid type: floating point `1.8446744073709552e19`, expected u64", std::nullopt},
        ErrorCase{R"({"type":"ping","n":1,"ts_us":2,"x":[{"a":]})", "expected value", Position{1, 42}},
        ErrorCase{R"({"type":5})", "invalid type: integer `5`, expected variant identifier", Position{1, 9}},
        ErrorCase{"5", "invalid type: integer `5`, expected internally tagged enum ControlMsg", Position{1, 1}},
        ErrorCase{"[]", "missing field `type`", Position{1, 2}}));

// Five texts give the same message: fields in order, the tag last, the tag between fields with an
// unknown member, the array form, and trailing whitespace. The array has no names, so there the
// tag must be first and the fields in order.
TEST(ControlPing, ReadsInBothFormsWithTheTagAnywhere) {
  const ControlMsg expected{ControlMsg::Ping{1, 2}};
  for (const char* text : {R"({"type":"ping","n":1,"ts_us":2})", R"({"ts_us":2,"n":1,"type":"ping"})",
                           R"({"n":1,"type":"ping","extra":[{"k":[1,2]}],"ts_us":2})", R"(["ping",1,2])",
                           "{\"type\":\"ping\",\"n\":1,\"ts_us\":2} \r\n\t"}) {
    const auto r = decode_control_msg(text);
    ASSERT_TRUE(r.ok()) << text << ": " << r.error();
    EXPECT_EQ(*r, expected) << text;
  }
}

// The tag comes first whatever variant is held. The pong case has the largest u64, which must not
// be rounded on its way through the writer.
TEST(ControlPing, WritesTagFirstThenFieldsInOrder) {
  EXPECT_EQ(encode_control_msg(ControlMsg{ControlMsg::Ping{7, 1700000000000000}}).value(),
            R"({"type":"ping","n":7,"ts_us":1700000000000000})");
  EXPECT_EQ(encode_control_msg(ControlMsg{ControlMsg::Pong{18446744073709551615u, 0}}).value(),
            R"({"type":"pong","n":18446744073709551615,"ts_us":0})");
}

}  // namespace
}  // namespace tessary::protocol

namespace tessary::protocol {
namespace {

// The JSON of a default ClientPreferences with its five keys in writing order. A changed default
// has to be changed here too, or the hello and welcome tests fail.
const std::string kDefaultPrefs =
    R"({"header_mode":"visible","transfer_drawer_auto_open":true,"transfer_drawer_auto_close_ms":1200,)"
    R"("popout_first":false,"client_instruction":""})";

// Builds the abilities object with the same value for each of the 26 keys, in the order they are
// written. value is inserted as raw JSON, so false gives a boolean and not a string.
std::string all_abilities(const char* value) {
  std::string out = "{";
  for (const char* key :
       {"print", "clipboard_copy_out", "clipboard_paste_in", "file_download", "file_upload", "usb", "scanner", "audio",
        "chat", "recording", "remote_shell", "remote_shell_elevated", "multi_monitor", "session_transfer",
        "collaboration", "sso_session", "wake_on_lan", "endpoint_reboot", "reconnect_session", "custom_branding",
        "session_suspend_resume", "published_app_launch", "local_folder_sharing", "desktop_sharing_admin",
        "session_profile_metadata", "client_download_metadata"}) {
    // The text starts as a single brace, so a size above 1 means a key is already there and a
    // comma is needed.
    if (out.size() > 1) out += ",";
    out += std::string("\"") + key + "\":" + value;
  }
  return out + "}";
}

// The preferences are written in full even though they are default, and the encoder is written by
// its lower-case name.
TEST(ControlHello, IsWrittenByteForByte) {
  const ControlMsg hello{ControlMsg::Hello{"s", "c", 1, EncoderPreference::Zrle, ClientPreferences{}}};
  EXPECT_EQ(encode_control_msg(hello).value(),
            R"({"type":"hello","sid":"s","cap":"c","ver":1,"encoder_preference":"zrle","client_preferences":)" +
                kDefaultPrefs + "}");
}

TEST(ControlDisconnect, TextIsEscapedOnlyWhereJsonRequires) {
  EXPECT_EQ(encode_control_msg(ControlMsg{ControlMsg::Disconnect{"\x01\"/\xc3\xa9"}}).value(),
            "{\"type\":\"disconnect\",\"reason\":\"\\u0001\\\"/\xc3\xa9\"}");
}

// Only geometry and channels are given, so the other fields must come out as their defaults.
TEST(ControlWelcome, MinimalReadsDefaultsAndWritesEveryAbility) {
  const auto r = decode_control_msg(R"({"type":"welcome","geometry":[1920,1080],"channels":[0,1,4]})");
  ASSERT_TRUE(r.ok()) << r.error();
  // A reference into r, which must stay alive while w is used. std::get throws if the message
  // holds another variant.
  const auto& w = std::get<ControlMsg::Welcome>(r->body);
  EXPECT_EQ(w.geometry, (std::pair<std::uint32_t, std::uint32_t>{1920, 1080}));
  EXPECT_EQ(w.channels, (std::vector<std::uint8_t>{0, 1, 4}));
  EXPECT_EQ(w.abilities, Abilities{});
  EXPECT_EQ(w.encoder_preference, EncoderPreference::Zrle);
  EXPECT_EQ(w.client_preferences, ClientPreferences{});
  EXPECT_TRUE(w.ice_servers.empty());
  // Writing the message back gives more text than was read: abilities, encoder and preferences now
  // appear with their defaults. ice_servers is still absent, because an empty list is not written.
  EXPECT_EQ(encode_control_msg(*r).value(), R"({"type":"welcome","geometry":[1920,1080],"channels":[0,1,4],"abilities":)" +
                                        all_abilities("false") + R"(,"encoder_preference":"zrle","client_preferences":)" +
                                        kDefaultPrefs + "}");
}

TEST(ControlMsgRoundTrip, EveryVariantReadsBackEqual) {
  // The channel list goes up to 255, the largest value a channel can have. The empty braces are
  // placeholders for the abilities, preferences and servers assigned next.
  ControlMsg::Welcome full{{3840, 2160}, {0, 1, 2, 255}, {}, EncoderPreference::Av1, {}, {}};
  full.abilities.print = full.abilities.chat = full.abilities.client_download_metadata = true;
  // Each of these differs from its default (visible, true, 1200, false and an empty text), so a
  // field that got lost would come back different. The quotes and the newline also need escaping.
  full.client_preferences = {HeaderMode::Hidden, false, 0, true, "say \"hi\"\n"};
  // The default server is written as {} and must still come back as an entry, so the list keeps
  // two elements.
  full.ice_servers = {WebRtcIceServerConfig{},
                      {{"stun:a", "turn:b"}, "user", "secret", IceCredentialType::Oauth, 1700000000}};
  const ControlMsg cases[] = {
      {ControlMsg::Hello{"sid-1", "cap/é", 255, EncoderPreference::H264, {HeaderMode::Compact, true, 5, false, "x"}}},
      {ControlMsg::Welcome{}},
      {full},
      {ControlMsg::Ping{0, 18446744073709551615u}},
      {ControlMsg::Pong{42, 1}},
      {ControlMsg::Disconnect{""}},
      {ControlMsg::Disconnect{"\x01 bye \\ /"}},
  };
  // Equality of the values is the test here; the exact texts are compared elsewhere.
  for (const ControlMsg& m : cases) {
    const std::string text = encode_control_msg(m).value();
    const auto back = decode_control_msg(text);
    ASSERT_TRUE(back.ok()) << text << ": " << back.error();
    EXPECT_EQ(*back, m) << text;
  }
}

// These are forms the encoder does not write, or writes with more members, so they are compared
// only after decoding.
TEST(ControlMsgRead, AcceptsTheseForms) {
  struct Case {
    std::string text;
    ControlMsg expected;
  };
  const Case cases[] = {
      {R"(["hello","s","c",1])", {ControlMsg::Hello{"s", "c", 1, EncoderPreference::Zrle, {}}}},
      {R"({"type":"welcome","geometry":[1,2],"channels":[],"encoder_preference":"h264"})",
       {ControlMsg::Welcome{{1, 2}, {}, {}, EncoderPreference::H264, {}, {}}}},
      {R"({"type":"welcome","geometry":[1,2],"channels":[],"encoder_preference":{"av1":null}})",
       {ControlMsg::Welcome{{1, 2}, {}, {}, EncoderPreference::Av1, {}, {}}}},
      {R"({"type":"welcome","geometry":[1,2],"channels":[],"encoder_preference":{"av1":{}}})",
       {ControlMsg::Welcome{{1, 2}, {}, {}, EncoderPreference::Av1, {}, {}}}},
      {R"({"type":"welcome","geometry":[1,2],"channels":[],"ice_servers":[]})", {ControlMsg::Welcome{{1, 2}, {}, {}, EncoderPreference::Zrle, {}, {}}}},
      {R"({"ty\u0070e":"disconnect","reason":"r"})", {ControlMsg::Disconnect{"r"}}},
  };
  for (const Case& c : cases) {
    const auto r = decode_control_msg(c.text);
    ASSERT_TRUE(r.ok()) << c.text << ": " << r.error();
    EXPECT_EQ(*r, c.expected) << c.text;
  }
}

// The message object adds one level around the arrays, so the total depth is arrays + 1. arrays
// must not be negative, as the cast to an unsigned size would turn it into a huge count.
std::string nested(int arrays) {
  return R"({"type":"ping","n":1,"ts_us":2,"x":)" + std::string(static_cast<std::size_t>(arrays), '[') +
         std::string(static_cast<std::size_t>(arrays), ']') + "}";
}

// 126 arrays and the object make 127 levels and are read. With 127 arrays, the last opening
// bracket is level 128. The text before the first bracket has 35 characters, so the error is at
// column 35 + 127 = 162.
TEST(ControlMsgRead, NestsAtMost127LevelsInAll) {
  EXPECT_TRUE(decode_control_msg(nested(126)).ok());
  const auto r = decode_control_msg(nested(127));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().display(), "recursion limit exceeded at line 1 column 162");
}

// The whole message for a wrongly cased encoder name, not just the list of names.
const std::string kEncoders = "unknown variant `H264`, expected one of `zrle`, `h264`, `av1`";

// A second instantiation of the same suite, so its prefix must differ from PingPong to keep the
// test names apart. Too many and too few elements in geometry give different messages: [1,2,3]
// reports 2 elements expected, [1] a tuple of size 2. Hello with two fields is refused, as ver has
// no default. An explicit null is not the same as leaving a field out, even where a default
// exists. Empty input fails at column 0 because nothing was read.
INSTANTIATE_TEST_SUITE_P(
    HelloWelcomeDisconnect, ControlErrors,
    ::testing::Values(
        ErrorCase{R"({"type":"welcome","geometry":[1,2]})", "missing field `channels`", std::nullopt},
        ErrorCase{R"({"type":"welcome"})", "missing field `geometry`", std::nullopt},
        ErrorCase{R"({"type":"hello","sid":"s","cap":"c","ver":256})", "invalid value: integer `256`, expected u8",
                  std::nullopt},
        ErrorCase{R"(["hello","s","c"])", "invalid length 2, expected struct variant ControlMsg::Hello with 5 elements",
                  std::nullopt},
        ErrorCase{R"({"type":"welcome","geometry":[1,2,3],"channels":[]})",
                  "invalid length 3, expected 2 elements in sequence", std::nullopt},
        ErrorCase{R"({"type":"welcome","geometry":[1],"channels":[]})", "invalid length 1, expected a tuple of size 2",
                  std::nullopt},
        ErrorCase{R"({"type":"welcome","geometry":7,"channels":[]})",
                  "invalid type: integer `7`, expected a tuple of size 2", std::nullopt},
        ErrorCase{R"({"type":"welcome","geometry":[1,4294967296],"channels":[]})",
                  "invalid value: integer `4294967296`, expected u32", std::nullopt},
        ErrorCase{R"({"type":"welcome","geometry":[1,2],"channels":"abc"})",
                  "invalid type: string \"abc\", expected a sequence", std::nullopt},
        ErrorCase{R"({"type":"welcome","geometry":[1,2],"channels":[300]})",
                  "invalid value: integer `300`, expected u8", std::nullopt},
        ErrorCase{R"({"type":"welcome","geometry":[1,2],"channels":[],"encoder_preference":"H264"})", kEncoders,
                  std::nullopt},
        ErrorCase{R"({"type":"welcome","geometry":[1,2],"channels":[],"encoder_preference":null})",
                  "invalid type: null, expected string or map", std::nullopt},
        ErrorCase{R"({"type":"welcome","geometry":[1,2],"channels":[],"encoder_preference":{}})",
                  "invalid value: map, expected map with a single key", std::nullopt},
        ErrorCase{R"({"type":"welcome","geometry":[1,2],"channels":[],"encoder_preference":{"zrle":1}})",
                  "invalid type: integer `1`, expected unit", std::nullopt},
        ErrorCase{R"({"type":"welcome","geometry":[1,2],"channels":[],"abilities":null})",
                  "invalid type: null, expected struct Abilities", std::nullopt},
        ErrorCase{R"({"type":"welcome","geometry":[1,2],"channels":[],"client_preferences":null})",
                  "invalid type: null, expected struct ClientPreferences", std::nullopt},
        ErrorCase{R"({"type":"disconnect","reason":null})", "invalid type: null, expected a string", std::nullopt},
        ErrorCase{"[]", "missing field `type`", Position{1, 2}},
        ErrorCase{"[5]", "invalid type: integer `5`, expected variant identifier", Position{1, 2}},
        ErrorCase{"\"hello\"", "invalid type: string \"hello\", expected internally tagged enum ControlMsg",
                  Position{1, 7}},
        ErrorCase{"", "EOF while parsing a value", Position{1, 0}}));

}  // namespace
}  // namespace tessary::protocol
