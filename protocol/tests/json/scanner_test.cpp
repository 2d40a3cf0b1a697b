// Syntax errors, positions, strings and numbers of the generic value reader.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>

#include "tessary/json/record.hpp"
#include "tessary/json/value.hpp"

// A straight record and a tagged one, to carry bad values as members nobody reads.
namespace skip_sample {

using namespace tessary;

// Neither record declares a member "x", so a value under that name is one the reader has to skip,
// while "any" keeps whatever JSON it is given. "seq" is required, so each text below supplies it.
struct Plain {
  std::uint64_t seq = 0;
  json::Value any;
};
constexpr auto describe(json::Tag<Plain>) {
  return json::record<Plain>("Plain", json::required("seq", &Plain::seq), json::defaulted("any", &Plain::any));
}

// Has the same members as Plain, so the texts for the two differ only by the "type" member.
struct Ping {
  std::uint64_t seq = 0;
  json::Value any;
};
using Tagged = std::variant<Ping>;
constexpr auto describe(json::Tag<Ping>) {
  return json::variant_record<Ping>("Tagged::Ping", json::required("seq", &Ping::seq),
                                    json::defaulted("any", &Ping::any));
}
// The value of "type" picks the alternative. It may come after the other members, which the "tag
// last" path below relies on.
constexpr auto describe(json::Tag<Tagged>) { return json::tagged<Tagged>("Tagged", "type", json::alt<Ping>("ping")); }

}  // namespace skip_sample

namespace tessary::json {
namespace {

struct SyntaxCase {
  std::string input;
  std::string message;
  // Lines count from 1. The column is the number of bytes of that line consumed at the fault, so
  // it is 0 for an empty input.
  Position position;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// SyntaxCase. Failures then show the input instead of a dump of the struct's bytes.
void PrintTo(const SyntaxCase& c, std::ostream* os) { *os << '"' << c.input << '"'; }

// Both TEST_P bodies of this suite run on each row of the table, so a new row must also hold when
// its input is embedded in a message.
class SyntaxErrors : public ::testing::TestWithParam<SyntaxCase> {};

TEST_P(SyntaxErrors, CarryTextAndPosition) {
  const SyntaxCase& c = GetParam();
  const auto r = parse(c.input);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), c.message);
  // Comparing as an optional makes an error without a position fail here too.
  EXPECT_EQ(r.error().position(), std::optional<Position>(c.position));
}

INSTANTIATE_TEST_SUITE_P(
    All, SyntaxErrors,
    ::testing::Values(
        SyntaxCase{"", "EOF while parsing a value", {1, 0}}, SyntaxCase{"  ", "EOF while parsing a value", {1, 2}},
        SyntaxCase{"[", "EOF while parsing a list", {1, 1}}, SyntaxCase{"[1", "EOF while parsing a list", {1, 2}},
        SyntaxCase{"{", "EOF while parsing an object", {1, 1}},
        SyntaxCase{R"({"a")", "EOF while parsing an object", {1, 4}},
        SyntaxCase{R"({"a":)", "EOF while parsing a value", {1, 5}},
        SyntaxCase{R"("abc)", "EOF while parsing a string", {1, 4}}, SyntaxCase{"x", "expected value", {1, 1}},
        SyntaxCase{"[1,x]", "expected value", {1, 4}}, SyntaxCase{"tru", "EOF while parsing a value", {1, 3}},
        SyntaxCase{"trux", "expected ident", {1, 4}}, SyntaxCase{"nul", "EOF while parsing a value", {1, 3}},
        SyntaxCase{R"({"a" 1})", "expected `:`", {1, 6}}, SyntaxCase{"[1 2]", "expected `,` or `]`", {1, 4}},
        SyntaxCase{R"({"a":1 "b":2})", "expected `,` or `}`", {1, 8}},
        SyntaxCase{"{1:2}", "key must be a string", {1, 2}}, SyntaxCase{"[1,]", "trailing comma", {1, 4}},
        SyntaxCase{R"({"a":1,})", "trailing comma", {1, 8}}, SyntaxCase{"01", "invalid number", {1, 2}},
        SyntaxCase{"-", "EOF while parsing a value", {1, 1}}, SyntaxCase{"-x", "invalid number", {1, 2}},
        SyntaxCase{"1.", "EOF while parsing a value", {1, 2}}, SyntaxCase{"1.x", "invalid number", {1, 3}},
        SyntaxCase{"1e", "EOF while parsing a value", {1, 2}}, SyntaxCase{"1e+x", "invalid number", {1, 4}},
        SyntaxCase{"1e400", "number out of range", {1, 5}}, SyntaxCase{"-1e400", "number out of range", {1, 6}},
        SyntaxCase{R"("\x")", "invalid escape", {1, 3}},
        SyntaxCase{R"("\u12")", "EOF while parsing a string", {1, 6}},
        SyntaxCase{R"("\u12G4")", "invalid escape", {1, 6}},
        SyntaxCase{R"("\uDC00")", "lone leading surrogate in hex escape", {1, 7}},
        SyntaxCase{R"("\uD800")", "unexpected end of hex escape", {1, 8}},
        SyntaxCase{R"("\uD800\u0041")", "lone leading surrogate in hex escape", {1, 13}},
        SyntaxCase{"\"a\x01z\"", "control character (\\u0000-\\u001F) found while parsing a string", {1, 3}},
        SyntaxCase{"\"a\xff\"", "invalid unicode code point", {1, 4}},
        SyntaxCase{"\"\xed\xa0\x80\"", "invalid unicode code point", {1, 5}},
        SyntaxCase{"\"\xc0\xaf\"", "invalid unicode code point", {1, 4}},
        SyntaxCase{"1 2", "trailing characters", {1, 3}}, SyntaxCase{"{}\r\n x", "trailing characters", {2, 2}},
        SyntaxCase{"[\n1,\n  x]", "expected value", {3, 3}},
        SyntaxCase{"1e+", "EOF while parsing a value", {1, 3}}, SyntaxCase{"-0x", "trailing characters", {1, 3}},
        SyntaxCase{std::string(128, '['), "recursion limit exceeded", {1, 128}}));

// Faults of what a value holds rather than of its form: a record read straight from the text
// skips such values unchecked (texts as raw bytes, nesting to any depth).
bool is_loose_fault(const std::string& message) {
  // Messages are matched by their exact text. If one is reworded in the table but not here, the
  // loose path is run on that input and expected to fail where it does not.
  return message == "invalid unicode code point" || message == "lone leading surrogate in hex escape" ||
         message == "unexpected end of hex escape" || message == "recursion limit exceeded";
}

// Where a record read straight from the text judges a skipped value otherwise: its numbers are
// scanned, not converted; a comma before a closing bracket leaves a value (or a key) missing
// there; a control character is placed where it stands. nullopt: the value is accepted.
struct LooseVerdict {
  std::string input;
  // Only the message and position are read from this SyntaxCase, not its input. The position
  // counts from the start of the bad value, not of the message around it.
  std::optional<SyntaxCase> failure;
};
// Returns nullptr when the loose skip has no verdict of its own, and the caller then expects the
// generic reader's error. The array is static because the returned pointer outlives the call. The
// control character is given column 2 here against 3 in the table above.
const LooseVerdict* loose_verdict(const std::string& input) {
  static const LooseVerdict verdicts[] = {
      {"1e400", std::nullopt},
      {"-1e400", std::nullopt},
      {"[1,]", SyntaxCase{"[1,]", "expected value", {1, 4}}},
      {R"({"a":1,})", SyntaxCase{R"({"a":1,})", "key must be a string", {1, 8}}},
      {"\"a\x01z\"", SyntaxCase{"", "control character (\\u0000-\\u001F) found while parsing a string", {1, 2}}},
  };
  for (const LooseVerdict& v : verdicts)
    if (v.input == input) return &v;
  return nullptr;
}

// Each bad value as the last member of a message, where a reader skips it, keeps it as any
// JSON, or reads it as a number: every path fails as the generic reader does on the same text,
// but for the loose skip's own verdicts above.
TEST_P(SyntaxErrors, SkippedAndReadValuesFailAlike) {
  const SyntaxCase& c = GetParam();
  if (c.message == "trailing characters") return;  // a fault of the top value only
  // The kind decides which rows a path takes: Read takes only numbers, and SkippedLoosely leaves
  // out the loose faults and consults loose_verdict. Skipped and Kept take all rows that get this
  // far.
  enum class Kind { Skipped, SkippedLoosely, Kept, Read };
  struct Path {
    const char* name;
    Kind kind;
    std::string prefix;
    std::string suffix;  // after the bad value
    bool tagged;
    bool strict = false;
  };
  // With an empty suffix the text stops right after the bad value, so inputs such as "tru" still
  // run into the end of the text. The "tag last" suffix puts more bytes there, which can turn that
  // fault into another one.
  const Path paths[] = {
      {"skipped, straight", Kind::SkippedLoosely, R"({"seq":1,"x":)", "", false},
      {"skipped, strict", Kind::Skipped, R"({"seq":1,"x":)", "", false, true},
      {"kept, straight", Kind::Kept, R"({"seq":1,"any":)", "", false},
      {"read, straight", Kind::Read, R"({"seq":)", "", false},
      {"skipped, tagged", Kind::Skipped, R"({"type":"ping","seq":1,"x":)", "", true},
      {"skipped, tag last", Kind::Skipped, R"({"seq":1,"x":)", R"(,"type":"ping"})", true},
      {"kept, tagged", Kind::Kept, R"({"type":"ping","seq":1,"any":)", "", true},
      {"read, tagged", Kind::Read, R"({"type":"ping","seq":)", "", true},
  };
  // "seq" is an integer member, so a list or string there would be a question of type rather than
  // of syntax.
  const bool is_number = !c.input.empty() && (c.input[0] == '-' || (c.input[0] >= '0' && c.input[0] <= '9'));
  for (const Path& p : paths) {
    SCOPED_TRACE(p.name);
    if (p.kind == Kind::Read && !is_number) continue;
    if (p.kind == Kind::SkippedLoosely && is_loose_fault(c.message)) continue;
    const std::string text = p.prefix + c.input + p.suffix;
    if (const LooseVerdict* v = p.kind == Kind::SkippedLoosely ? loose_verdict(c.input) : nullptr) {
      // The closing brace completes the message, without which a value the loose skip accepts
      // could not yield a successful read.
      const auto r = read<skip_sample::Plain>(text + "}");
      if (!v->failure) {
        EXPECT_TRUE(r.ok()) << r.error().display();
        continue;
      }
      ASSERT_FALSE(r.ok());
      // The prefix is 13 bytes long, so the fault at column 4 of "[1,]" is expected at column 17.
      EXPECT_EQ(r.error(), Error(v->failure->message, Position{1, p.prefix.size() + v->failure->position.column}));
      continue;
    }
    Error e;
    if (p.tagged) {
      const auto r = read<skip_sample::Tagged>(text);
      ASSERT_FALSE(r.ok());
      e = r.error();
    } else {
      const auto r = p.strict ? read_strict<skip_sample::Plain>(text) : read<skip_sample::Plain>(text);
      ASSERT_FALSE(r.ok());
      e = r.error();
    }
    // The generic reader's error on the very same text is the reference, so message and position
    // must both agree, whatever the suffix did to the fault.
    const auto whole = parse(text);
    ASSERT_FALSE(whole.ok());
    EXPECT_EQ(e, whole.error());
    // The table's own position can be checked only if the prefix merely shifts it: "x" moves from
    // column 1 to 14 behind 13 bytes. A fault on a later line keeps its column, and the enclosing
    // object uses up one nesting level, so the recursion limit strikes one bracket sooner.
    if (p.suffix.empty() && c.position.line == 1 && c.message != "recursion limit exceeded") {
      EXPECT_EQ(e, Error(c.message, Position{1, p.prefix.size() + c.position.column}));
    }
  }
}

// The loose skip's verdicts hold at any depth of the skipped value; a tagged record's other
// members are held, so there the same values fail as parsing them does.
TEST(SkippedMembers, NestedValuesAreScannedNotBuilt) {
  EXPECT_TRUE(read<skip_sample::Plain>(R"({"seq":1,"x":{"y":[1,2e999,-1e400]},"z":1e400})").ok());
  // Positions here count from the start of the whole message, unlike those in loose_verdict.
  const SyntaxCase refused[] = {
      {R"({"seq":1,"x":{"y":[[1,],2]}})", "expected value", {1, 23}},
      {R"({"seq":1,"x":[{"a":1,}]})", "key must be a string", {1, 22}},
      {"{\"seq\":1,\"x\":[\"a\x01\"]}", "control character (\\u0000-\\u001F) found while parsing a string", {1, 16}},
  };
  for (const SyntaxCase& c : refused) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(read<skip_sample::Plain>(c.input).error(), Error(c.message, c.position));
  }
  const auto held = read<skip_sample::Tagged>(R"({"type":"ping","seq":1,"x":[1e400]})");
  ASSERT_FALSE(held.ok());
  EXPECT_EQ(held.error(), parse(R"({"type":"ping","seq":1,"x":[1e400]})").error());
  // Pins the reason as well, since the comparison above would also pass if both readers failed for
  // some other fault.
  EXPECT_EQ(held.error().message(), "number out of range");
}

TEST(ValueParse, KeepsMembersInOrderWithDuplicatesAndNumberKinds) {
  const auto r = parse(R"( {"b":1,"a":-2,"b":2.5,"s":"x","n":null,"t":[true,false]} )");
  ASSERT_TRUE(r.ok()) << r.error();
  // A whole number becomes unsigned when it has no minus sign and signed when it has one; a
  // fraction makes it a double. The second "b" neither replaces the first nor moves next to it.
  const Object expected{{"b", Value(std::uint64_t{1})},  {"a", Value(std::int64_t{-2})},
                        {"b", Value(2.5)},               {"s", Value(std::string("x"))},
                        {"n", Value()},                  {"t", Value(Array{Value(true), Value(false)})}};
  EXPECT_EQ(r->as_object(), expected);
}

TEST(ValueParse, NumbersTakeTheirKindAtTheBounds) {
  struct Case {
    const char* text;
    Value expected;
  };
  // One past either integer bound falls back to a double instead of failing. An exponent makes a
  // double even of a whole number, as in 1E2. Underflow to zero is accepted, whereas 1e400 is
  // refused as out of range. The lowest int64 is written as a subtraction because
  // 9223372036854775808 does not fit a signed literal.
  const Case cases[] = {
      {"18446744073709551615", Value(std::uint64_t{18446744073709551615u})},
      {"18446744073709551616", Value(18446744073709551616.0)},
      {"-9223372036854775808", Value(std::int64_t{-9223372036854775807 - 1})},
      {"-9223372036854775809", Value(-9223372036854775809.0)},
      {"-0", Value(-0.0)},
      {"0", Value(std::uint64_t{0})},
      {"1E2", Value(100.0)},
      {"1e-400", Value(0.0)},
      {"0e99999999999", Value(0.0)},
      {"2.5e-3", Value(0.0025)},
  };
  for (const Case& c : cases) {
    const auto r = parse(c.text);
    ASSERT_TRUE(r.ok()) << c.text << ": " << r.error();
    EXPECT_EQ(*r, c.expected) << c.text;
  }
  // -0.0 and 0.0 compare equal as doubles, so the loop above cannot be relied on to notice a lost
  // sign.
  EXPECT_TRUE(std::signbit(parse("-0")->as_f64()));
}

TEST(ValueParse, DecodesEscapesAndSurrogatePairs) {
  const auto r = parse(R"("\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00\u0000")");
  ASSERT_TRUE(r.ok()) << r.error();
  // The 14 bytes are eight single-byte characters, two for U+00E9 and four for U+1F600, which the
  // surrogate pair d83d de00 stands for. The decoded NUL must count as a fifteenth byte rather
  // than end the string.
  EXPECT_EQ(r->as_string(), std::string("\"\\/\b\f\n\r\t\xc3\xa9\xf0\x9f\x98\x80", 14) + std::string(1, '\0'));
}

// Together with the 128 brackets refused in the table above, this fixes the limit from both sides.
// Arrays and objects count alike: 63 + 1 + 63 levels make 127.
TEST(ValueParse, AcceptsExactly127Levels) {
  EXPECT_TRUE(parse(std::string(127, '[') + std::string(127, ']')).ok());
  EXPECT_TRUE(parse(std::string(63, '[') + "{\"a\":" + std::string(63, '[') + std::string(63, ']') + "}" +
                    std::string(63, ']'))
                  .ok());
}

}  // namespace
}  // namespace tessary::json
