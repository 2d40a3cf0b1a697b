/*
 * Pins the JSON text of PersistedSettings in both directions. Writing has one exact form, while
 * reading also takes unknown keys, missing keys, an array in place of the object and free
 * whitespace. The read tests run tables of input text through decode_settings and compare either
 * the resulting value or the whole json::Error, message and position together.
 */
#include "tessary/protocol/settings.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tessary::protocol {
namespace {

using json::Position;

TEST(SettingsWrite, IsTheExactFourLineForm) {
  // An unset directory is written as null instead of being left out, and nothing follows the
  // closing brace, not even a newline.
  EXPECT_EQ(encode_settings(PersistedSettings{}).value(),
            "{\n  \"downloads_dir\": null,\n  \"suppress_v1_features_on_startup\": false\n}");
  // Quotes have to come out escaped, while the two UTF-8 bytes \xc3\xa9 pass through unchanged.
  const PersistedSettings set{"/home/u/Down \"loads\"/\xc3\xa9", true};
  const std::string text = encode_settings(set).value();
  EXPECT_EQ(text,
            "{\n  \"downloads_dir\": \"/home/u/Down \\\"loads\\\"/\xc3\xa9\",\n"
            "  \"suppress_v1_features_on_startup\": true\n}");
  EXPECT_EQ(decode_settings(text).value(), set);
}

TEST(SettingsWrite, RefusesAPathThatIsNotUtf8) {
  // The byte 0xff cannot occur in UTF-8. The expected error has no position, unlike the read
  // errors below.
  const auto r = encode_settings(PersistedSettings{std::string("/tmp/\xff"), false});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), json::Error("path contains invalid UTF-8 characters"));
}

TEST(SettingsRead, AcceptsTheseForms) {
  struct Case {
    std::string text;
    PersistedSettings expected;
  };
  // Array elements are taken in field order, and a missing second one falls back to false. An
  // empty array is refused, as the error table below shows.
  const Case cases[] = {
      {"{}", {}},
      {R"({"other":[1,{"x":2}],"more":null})", {}},
      {R"({"downloads_dir":null})", {}},
      {R"({"downloads_dir":""})", {std::string(), false}},
      {R"({"suppress_v2_features_on_startup":true})", {std::nullopt, true}},
      {R"([null,true])", {std::nullopt, true}},
      {R"(["/d"])", {"/d", false}},
      {R"({"downloads_dir":"/d","suppress_v1_features_on_startup":true})", {"/d", true}},
      {" \r\n{ \"downloads_dir\" :\r\n \"/d\" ,\t\"suppress_v1_features_on_startup\" : true }\r\n ", {"/d", true}},
  };
  for (const Case& c : cases) {
    const auto r = decode_settings(c.text);
    ASSERT_TRUE(r.ok()) << c.text << ": " << r.error();
    EXPECT_EQ(*r, c.expected) << c.text;
  }
  // The second key name is read but never written.
  EXPECT_EQ(encode_settings(decode_settings(R"({"suppress_v2_features_on_startup":true})").value()).value(),
            "{\n  \"downloads_dir\": null,\n  \"suppress_v1_features_on_startup\": true\n}");
}

TEST(SettingsRead, ErrorsCarryTheirPosition) {
  struct Case {
    std::string text;
    std::string message;
    Position position;
  };
  // Positions are {line, column}, both counted from 1, and name the byte where reading stopped. In
  // the first case the second key spans columns 41 to 73, so the duplicate is reported at its
  // closing quote. It is reported under the v1 name although the v2 key repeated it, since both
  // fill one field.
  const Case cases[] = {
      {R"({"suppress_v1_features_on_startup":true,"suppress_v2_features_on_startup":true})",
       "duplicate field `suppress_v1_features_on_startup`", {1, 73}},
      {R"({"downloads_dir":null,"downloads_dir":"/x"})", "duplicate field `downloads_dir`", {1, 37}},
      {R"({"downloads_dir":5})", "invalid type: integer `5`, expected path string", {1, 18}},
      {R"({"suppress_v1_features_on_startup":"true"})", "invalid type: string \"true\", expected a boolean", {1, 41}},
      {R"({"suppress_v1_features_on_startup":1})", "invalid type: integer `1`, expected a boolean", {1, 36}},
      {R"({"suppress_v1_features_on_startup":null})", "invalid type: null, expected a boolean", {1, 39}},
      {"[]", "invalid length 0, expected struct PersistedSettings with 2 elements", {1, 2}},
      {R"([null,true,1])", "trailing characters", {1, 12}},
      {"\"s\"", "invalid type: string \"s\", expected struct PersistedSettings", {1, 3}},
      {"{}\n}", "trailing characters", {2, 1}},
  };
  for (const Case& c : cases) {
    const auto r = decode_settings(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error(), json::Error(c.message, c.position)) << c.text;
  }
}

}  // namespace
}  // namespace tessary::protocol
