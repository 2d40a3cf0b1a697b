/*
 * Checks how abilities, client preferences and ICE server lists are read from parsed JSON and
 * written back. The first tests cover accepted input: empty forms, arrays by position, second
 * names and nulls. Refused input is a parameterised suite in which each case names its reader, and
 * one test body compares the resulting error. The last test fixes the difference between the
 * writers, as preferences are written in full while server entries leave out what equals the
 * default.
 */
#include "tessary/protocol/abilities.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tessary::protocol {
namespace {

// Returns a default Value after recording the failure, so value() is called only on a successful
// parse.
json::Value parsed(const std::string& text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? std::move(v).value() : json::Value();
}

// Absent flags are false, and array elements set the flags in order. PRINT and Print are unknown
// names, not other spellings of print, so they change nothing, and neither does the nested value
// under x.
TEST(AbilitiesRead, DefaultsAndFlagOrder) {
  Abilities only_print;
  only_print.print = true;
  Abilities last;
  last.client_download_metadata = true;
  std::string all_but_last = "[";
  // 25 times false and then one true make 26 elements, so only index 25 is set, the last flag.
  for (int i = 0; i < 25; ++i) all_but_last += "false,";
  all_but_last += "true]";
  struct Case {
    std::string text;
    Abilities expected;
  };
  const Case cases[] = {{"{}", {}}, {"[]", {}}, {"[true]", only_print}, {R"({"PRINT":true,"Print":true})", {}},
                        {R"({"print":true,"x":[1,{"y":null}]})", only_print}, {all_but_last, last}};
  for (const Case& c : cases) {
    const auto r = read_abilities(parsed(c.text));
    ASSERT_TRUE(r.ok()) << c.text << ": " << r.error();
    EXPECT_EQ(*r, c.expected) << c.text;
  }
  // Ids count from 0 in the order of the array form, so they agree with the 26-element case above.
  EXPECT_EQ(abilities_field_id("print"), 0u);
  EXPECT_EQ(abilities_field_id("client_download_metadata"), 25u);
  EXPECT_EQ(abilities_field_id("PRINT"), std::nullopt);
}

TEST(PreferencesRead, EmptyFormsGiveEveryDefault) {
  for (const char* text : {"{}", "[]"}) {
    const auto r = read_client_preferences(parsed(text));
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->header_mode, HeaderMode::Visible);
    EXPECT_TRUE(r->transfer_drawer_auto_open);
    EXPECT_EQ(r->transfer_drawer_auto_close_ms, 1200u);
    EXPECT_FALSE(r->popout_first);
    EXPECT_EQ(r->client_instruction, "");
  }
  // The array order is header_mode, auto open, auto close time, popout_first, client_instruction.
  // Each value except the open flag's type differs from its default or position neighbour, so two
  // swapped fields would not compare equal.
  const auto r = read_client_preferences(parsed(R"(["compact",false,5,true,"go"])"));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, (ClientPreferences{HeaderMode::Compact, false, 5, true, "go"}));
}

// The three servers are an object with second names, an empty array that gives a default server,
// and an array whose first element is urls. A null username reads as nullopt.
TEST(IceServerRead, AliasesAndDefaults) {
  const auto r = read_ice_servers(
      parsed(R"([{"urls":["stun:a"],"credentialType":"oauth","expiresAtUnix":9,"username":null},[],[["x"]]])"));
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(r->size(), 3u);
  EXPECT_EQ((*r)[0], (WebRtcIceServerConfig{{"stun:a"}, std::nullopt, std::nullopt, IceCredentialType::Oauth, 9}));
  EXPECT_EQ((*r)[1], WebRtcIceServerConfig{});
  EXPECT_EQ((*r)[2].urls, std::vector<std::string>{"x"});
  // The second names lead to the ids of the same fields, and using both spellings in one object is
  // refused as a duplicate in the table below.
  EXPECT_EQ(ice_server_field_id("credentialType"), 3u);
  EXPECT_EQ(ice_server_field_id("expiresAtUnix"), 4u);
  // Second names and nulls are read, then written back under the first name or left out.
  json::Writer w;
  w.begin_object();
  // The empty server is written as {} and keeps its place in the list. The third one shows only
  // urls, because the default credential type is not written.
  write_ice_servers(w, *r);
  w.end_object();
  EXPECT_EQ(w.take(), R"({"ice_servers":[{"urls":["stun:a"],"credential_type":"oauth","expires_at_unix":9},{},)"
                      R"({"urls":["x"]}]})");
  // An enum may also be given as a map with the variant as its single key and null as the value.
  EXPECT_EQ(read_ice_credential_type(parsed(R"({"oauth":null})")).value(), IceCredentialType::Oauth);
  EXPECT_EQ(read_header_mode(parsed(R"("hidden")")).value(), HeaderMode::Hidden);
}

// The strings are owned because the cases are stored by the test framework and used after the
// table expression has ended.
struct ErrorCase {
  const char* what;  // which reader
  std::string text;
  std::string message;
};

// GoogleTest finds this by argument lookup and uses it to print the parameter; without it the
// struct would be shown as raw bytes.
void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.what << " " << c.text; }

class RecordErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(RecordErrors, HaveExactTextsAndNoPosition) {
  const ErrorCase& c = GetParam();
  const json::Value v = parsed(c.text);
  const std::string what = c.what;
  // The readers return different result types, so only their common Error is kept. A name other
  // than abilities or preferences selects the ICE server reader.
  const json::Error e = what == "abilities"     ? read_abilities(v).error()
                        : what == "preferences" ? read_client_preferences(v).error()
                                                : read_ice_servers(v).error();
  // The expected error is built from the text alone, so it has no position to match.
  EXPECT_EQ(e, json::Error(c.message));
}

// Null is refused for plain fields such as client_instruction and popout_first, although the
// optional ones accept it. A negative number is an invalid value for u64, while 1.5 is an invalid
// type. The long array has 27 elements, one more than there are flags.
INSTANTIATE_TEST_SUITE_P(
    All, RecordErrors,
    ::testing::Values(
        ErrorCase{"abilities", R"({"print":1})", "invalid type: integer `1`, expected a boolean"},
        ErrorCase{"abilities", R"({"print":true,"print":false})", "duplicate field `print`"},
        ErrorCase{"abilities", "null", "invalid type: null, expected struct Abilities"},
        ErrorCase{"abilities",
                  "[false,false,false,false,false,false,false,false,false,false,false,false,false,false,false,"
                  "false,false,false,false,false,false,false,false,false,false,false,false]",
                  "invalid length 27, expected 26 elements in sequence"},
        ErrorCase{"preferences", R"({"transfer_drawer_auto_close_ms":-1})",
                  "invalid value: integer `-1`, expected u64"},
        ErrorCase{"preferences", R"({"transfer_drawer_auto_close_ms":1.5})",
                  "invalid type: floating point `1.5`, expected u64"},
        ErrorCase{"preferences", R"({"header_mode":"Visible"})",
                  "unknown variant `Visible`, expected one of `visible`, `compact`, `hidden`"},
        ErrorCase{"preferences", R"({"client_instruction":null})", "invalid type: null, expected a string"},
        ErrorCase{"preferences", R"({"popout_first":null})", "invalid type: null, expected a boolean"},
        ErrorCase{"preferences", "true", "invalid type: boolean `true`, expected struct ClientPreferences"},
        ErrorCase{"ice", R"([{"urls":"stun:x"}])", "invalid type: string \"stun:x\", expected a sequence"},
        ErrorCase{"ice", R"([{"credential_type":"oauth","credentialType":"oauth"}])",
                  "duplicate field `credential_type`"},
        ErrorCase{"ice", R"([{"credential_type":"basic"}])", "unknown variant `basic`, expected `password` or `oauth`"},
        ErrorCase{"ice", R"([{"urls":[null]}])", "invalid type: null, expected a string"},
        ErrorCase{"ice", R"([{"expires_at_unix":-5}])", "invalid value: integer `-5`, expected u64"},
        ErrorCase{"ice", "null", "invalid type: null, expected a sequence"},
        ErrorCase{"ice", "[null]", "invalid type: null, expected struct WebRtcIceServerConfig"},
        ErrorCase{"ice", R"([[[],null,null,"password",null,1]])", "invalid length 6, expected 5 elements in sequence"}));

// All five preference keys appear even for a default object. For servers, Password is the default
// and is left out, while Oauth is written. An expiry of 0 is written as well, because the optional
// holds a value and only nullopt is skipped.
TEST(PreferencesWrite, EveryKeyAlwaysIceServersOnlyNonDefault) {
  json::Writer w;
  w.begin_object();
  write_client_preferences(w, ClientPreferences{});
  write_ice_servers(w, {WebRtcIceServerConfig{},
                        {{"turn:a"}, "u", std::nullopt, IceCredentialType::Password, std::nullopt},
                        {{}, std::nullopt, "c", IceCredentialType::Oauth, 0}});
  w.end_object();
  EXPECT_EQ(w.take(),
            R"({"client_preferences":{"header_mode":"visible","transfer_drawer_auto_open":true,)"
            R"("transfer_drawer_auto_close_ms":1200,"popout_first":false,"client_instruction":""},)"
            R"("ice_servers":[{},{"urls":["turn:a"],"username":"u"},{"credential":"c","credential_type":"oauth",)"
            R"("expires_at_unix":0}]})");
}

}  // namespace
}  // namespace tessary::protocol
