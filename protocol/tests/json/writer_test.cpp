/*
 * Checks the text the JSON writer produces, from single strings and floats up to whole nested
 * documents. Callers drive the writer step by step and take the text at the end. Bad UTF-8 does
 * not stop those calls; it is remembered and comes out as an error from finish.
 */
#include "tessary/json/writer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tessary/json/result.hpp"
#include "tessary/json/texts.hpp"

namespace tessary::json {
namespace {

TEST(Writer, EscapesOnlyWhatJsonRequires) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"\x01\"/\xc3\xa9", R"("\u0001\"/)" "\xc3\xa9\""},
      {"\b\t\n\f\r\\", R"("\b\t\n\f\r\\")"},
      {std::string("\0\x1f\x7f", 3), "\"\\u0000\\u001f\x7f\""},
      {"", R"("")"},
  };
  for (const Case& c : cases) {
    std::string out;
    append_json_string(out, c.in);
    EXPECT_EQ(out, c.out);
  }
}

TEST(Writer, FieldWritersPutCommasBetweenMembersOnly) {
  Writer w;
  w.begin_object();
  write_bool_field(w, "ok", true);
  write_u64_field(w, "size", 18446744073709551615u);
  write_opt_string_field(w, "k\"", "v");
  write_u8_list_field(w, "empty", std::vector<std::uint8_t>{});
  write_u8_list_field(w, "data", std::vector<std::uint8_t>{0, 9, 255});
  write_seq_field(w, 4294967295u);
  w.key("nested");
  w.begin_array();
  // Announces each array item, as key does for members, so the comma before -5 comes from the
  // second call.
  w.element();
  w.begin_object();
  w.end_object();
  w.element();
  w.i64(-5);
  w.end_array();
  w.end_object();
  EXPECT_EQ(w.take(),
            R"({"ok":true,"size":18446744073709551615,"k\"":"v","empty":[],"data":[0,9,255],"seq":4294967295,)"
            R"("nested":[{},-5]})");
}

TEST(Writer, RefusesTextThatIsNotUtf8AndKeepsTheFirstFault) {
  Writer w;
  w.begin_object();
  w.key("ok");
  w.string("\xc3\xa9");
  w.key("bad");
  w.begin_array();
  w.element();
  // The fault is named after the enclosing key, even from inside an array, and the bad key written
  // later does not replace it.
  w.string("\xff");
  w.end_array();
  w.key("later\xff");
  w.end_object();
  EXPECT_FALSE(w.ok());
  EXPECT_EQ(w.finish().error(), Error("invalid UTF-8 in `bad`"));

  Writer keys;
  keys.begin_object();
  keys.key("k\xe9");
  keys.null();
  keys.end_object();
  EXPECT_EQ(keys.finish().error(), Error("invalid UTF-8 in a key"));

  Writer top;
  top.string("\xe9");
  EXPECT_EQ(top.finish().error(), Error("invalid UTF-8 in a text"));
}

TEST(FloatText, ShortestDigitsPlacedLikeTheReaderShowsThem) {
  struct Case {
    double v;
    const char* text;
  };
  // The switch to an exponent lies between 1e15 and 1e16 for large values, and below 0.001 for
  // small ones. Whole values written out in full keep a ".0".
  const Case cases[] = {{1.0, "1.0"},        {1.5, "1.5"},       {-0.0, "-0.0"},     {0.0, "0.0"},
                        {1e300, "1e300"},    {1.5e-7, "1.5e-7"}, {0.001, "0.001"},   {48000.0, "48000.0"},
                        {1e16, "1e16"},      {1e15, "1000000000000000.0"},
                        {18446744073709551616.0, "1.8446744073709552e19"}, {123.456, "123.456"}};
  for (const Case& c : cases) EXPECT_EQ(text::format_float(c.v), c.text);
}

}  // namespace
}  // namespace tessary::json
