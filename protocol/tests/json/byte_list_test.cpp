// Arrays of small unsigned integers: the fields of tagged records (held content), the byte-run
// fast path and the u8 list writer must read, fail and write exactly as the general element
// path does.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "tessary/json/record.hpp"

namespace held_sample {

using namespace tessary;

struct Stop {
  friend bool operator==(const Stop&, const Stop&) = default;
};
// As speed is the first member after the tag, the array [1,9] reads as tag 1 and speed 9.
struct Go {
  std::uint32_t speed = 0;
  friend bool operator==(const Go&, const Go&) = default;
};
using Cmd = std::variant<Stop, Go>;
constexpr auto describe(json::Tag<Stop>) { return json::variant_record<Stop>("Cmd::Stop"); }
constexpr auto describe(json::Tag<Go>) {
  return json::variant_record<Go>("Cmd::Go", json::required("speed", &Go::speed));
}
// Index tags let a number stand for the name: 0 means stop and 1 means go. With two alternatives,
// 2 is already out of range.
constexpr auto describe(json::Tag<Cmd>) {
  return json::tagged<Cmd>("Cmd", "op", json::alt<Stop>("stop"), json::alt<Go>("go")).with_index_tags();
}

struct Point {
  std::uint64_t x = 0;
  std::uint64_t y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};
// Both members are required, so the array [5,6] fills x and y in declared order while [1] is too
// short.
constexpr auto describe(json::Tag<Point>) {
  return json::record<Point>("Point", json::required("x", &Point::x), json::required("y", &Point::y));
}

struct Chunk {
  std::string id;
  std::vector<std::uint8_t> data;
  friend bool operator==(const Chunk&, const Chunk&) = default;
};
// Each member takes an array in a different way: as a list, a fixed pair, a struct in positional
// form, a tagged record and a generic value. Together they show that a held array can feed these
// readers.
struct Mixed {
  std::vector<std::uint32_t> nums;
  std::pair<std::uint32_t, std::uint32_t> pair;
  Point at;
  Cmd cmd;
  json::Value any;
  friend bool operator==(const Mixed&, const Mixed&) = default;
};
using Msg = std::variant<Chunk, Mixed>;
constexpr auto describe(json::Tag<Chunk>) {
  return json::variant_record<Chunk>("Msg::Chunk", json::required("id", &Chunk::id),
                                     json::required("data", &Chunk::data));
}
// With every member defaulted, a test can send one of them alone and be sure that an error comes
// from that one.
constexpr auto describe(json::Tag<Mixed>) {
  using M = Mixed;
  return json::variant_record<M>("Msg::Mixed", json::defaulted("nums", &M::nums), json::defaulted("pair", &M::pair),
                                 json::defaulted("at", &M::at), json::defaulted("cmd", &M::cmd),
                                 json::defaulted("any", &M::any));
}
constexpr auto describe(json::Tag<Msg>) {
  return json::tagged<Msg>("Msg", "kind", json::alt<Chunk>("chunk"), json::alt<Mixed>("mixed"));
}

// The same byte list read straight from the text.
struct Frame {
  std::vector<std::uint8_t> payload;
  friend bool operator==(const Frame&, const Frame&) = default;
};
// Without a tag nothing has to be held back, so list errors here carry a text position, unlike
// those from Chunk.
constexpr auto describe(json::Tag<Frame>) {
  return json::record<Frame>("Frame", json::required("payload", &Frame::payload));
}

}  // namespace held_sample

namespace tessary::json {
namespace {

using held_sample::Chunk;
using held_sample::Frame;
using held_sample::Mixed;
using held_sample::Msg;

// Long enough that the odd element is met inside a byte run, not at its start or near the end.
std::string run_prefix() {
  std::string s;
  // Since 37 and 256 share no factor, the 40 values are distinct: 0, 37, 74 and on through 222,
  // then 3. They mix one, two and three digits. The trailing comma lets a caller append the next
  // element directly.
  for (int i = 0; i < 40; ++i) s += std::to_string(i * 37 % 256) + ",";
  return s;
}

// Builds the expected text without the writer under test; an empty list gives [].
std::string decimal_list(const std::vector<std::uint8_t>& bytes) {
  std::string s = "[";
  for (std::size_t i = 0; i < bytes.size(); ++i) s += (i ? "," : "") + std::to_string(bytes[i]);
  return s + "]";
}

// Success fills value and failure fills message and position, which lets results of different
// paths be compared member by member.
struct Outcome {
  bool ok = false;
  Value value;
  std::string message;
  std::optional<Position> position;
};

// The array read as a generic value, as the "any" field of a tagged record, or skipped as an
// unknown member of one; positions are given relative to the array's first byte.
enum class Path { Parse, HeldField, HeldSkipped };

// Wraps the array to suit the path, reads it and reduces the result to one comparable form.
Outcome scan(const std::string& array, Path path) {
  Outcome o;
  const std::string prefix = path == Path::Parse ? "" : path == Path::HeldField ? R"({"kind":"mixed","any":)"
                                                                                 : R"({"kind":"chunk","x":)";
  // The tail supplies id and data, which Chunk requires. For Mixed they are unknown members and
  // are skipped, so one tail serves both wrappers.
  const std::string text = prefix + array + (path == Path::Parse ? "" : R"(,"id":"c","data":[]})");
  if (path == Path::Parse) {
    const auto r = parse(text);
    o.ok = r.ok();
    if (o.ok) o.value = *r;
    else o.message = r.error().message(), o.position = r.error().position();
    return o;
  }
  const auto r = read<Msg>(text);
  o.ok = r.ok();
  if (o.ok) {
    // A skipped array leaves no value behind, so o.value stays at its default and the caller must
    // not compare it.
    if (path == Path::HeldField) o.value = std::get<Mixed>(*r).any;
    return o;
  }
  o.message = r.error().message();
  o.position = r.error().position();
  // Takes the wrapper's length off the column. The "any" prefix is 22 bytes long, so column 26 in
  // the message is column 4 in the array. Later lines do not contain the prefix and need no shift.
  if (o.position && o.position->line == 1) o.position->column -= prefix.size();
  return o;
}

enum class Form { Value, Error };

struct ArrayCase {
  std::string body;  // the array's elements, without brackets
  Form form;
};

// The generic parser serves as the reference: whatever it makes of an array, the held and skipped
// paths must give the same success, message and position.
TEST(HeldArray, ReadsAndFailsLikeTheGeneralForm) {
  // The bodies sit on the edges of the byte form: 256 is one past a byte, 18446744073709551615 is
  // the largest 64-bit unsigned number and the next one up is still valid JSON. Signs, fractions,
  // exponents, nested lists and stray characters force a run of plain bytes to end early.
  const ArrayCase cases[] = {
      {"", Form::Value},          {"0", Form::Value},          {"255,0,7,99", Form::Value},
      {"1 ,2", Form::Value},      {" 1, 2 ", Form::Value},     {"256", Form::Value},
      {"1,2550,3", Form::Value},  {"18446744073709551615", Form::Value},
      {"18446744073709551616", Form::Value},                  {"1,-1", Form::Value},
      {"1,1.5", Form::Value},     {"1,1e2", Form::Value},      {"1,[2],3", Form::Value},
      {"1,\"a\"", Form::Value}, {"1,null", Form::Value},     {"300,-0", Form::Value},
      {"01", Form::Error},        {"1,01", Form::Error},       {"1,2,", Form::Error},
      {"1,2x", Form::Error},      {"1,2.", Form::Error},       {"1,,2", Form::Error},
      {"1,2 3", Form::Error},     {"1,1e", Form::Error},       {"1,[2", Form::Error},
      {"1,1e400", Form::Error},   {"\"\\uDC00\"", Form::Error}, {"\"\xff\"", Form::Error},
  };
  for (const ArrayCase& c : cases) {
    for (const std::string& prefix : {std::string(), run_prefix()}) {
      const std::string open = "[" + prefix + c.body;
      // Three endings are tried: closed, cut off, and followed by more elements, so that a fault
      // is also met with plenty of text after it.
      for (const std::string& text : {open + "]", open, open + ",1,2,3]"}) {
        SCOPED_TRACE(text);
        const Outcome general = scan(text, Path::Parse);
        for (const Path path : {Path::HeldField, Path::HeldSkipped}) {
          const Outcome held = scan(text, path);
          // A text cut off inside the array is also cut off inside the message.
          if (!general.ok && general.position && general.position->column >= text.size() &&
              general.message.starts_with("EOF"))
            continue;
          ASSERT_EQ(held.ok, general.ok);
          EXPECT_EQ(held.message, general.message);
          EXPECT_EQ(held.position, general.position);
          if (path == Path::HeldField && general.ok) {
            EXPECT_EQ(held.value, general.value);
          }
        }
        if (!general.ok) continue;
        // The check works one way. A body marked Value may still fail in some forms, as when it is
        // cut off, or when the empty body follows the run and leaves a trailing comma. One marked
        // Error must not succeed in any.
        EXPECT_NE(c.form, Form::Error);
        // Writing the value and parsing it again must give it back.
        EXPECT_EQ(*parse(write(general.value).value()), general.value);
      }
    }
  }
}

TEST(ByteList, EveryValueAndLengthRoundTripsOnBothReadPaths) {
  std::vector<std::uint8_t> all(256);
  // Counts down from 255 to 0, so every byte value occurs once and the short lists taken from the
  // front begin with three-digit numbers.
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<std::uint8_t>(255 - i);
  std::vector<std::vector<std::uint8_t>> lists{all};
  // Adds lists of 0 to 6 bytes; the empty one checks that no stray comma is written.
  for (std::size_t n = 0; n <= 6; ++n) lists.emplace_back(all.begin(), all.begin() + static_cast<long>(n));
  for (const auto& bytes : lists) {
    const std::string text = write(Msg(Chunk{"c", bytes})).value();
    // Compares the exact text before reading it back, as a fault shared by writer and reader would
    // otherwise cancel out.
    ASSERT_EQ(text, R"({"kind":"chunk","id":"c","data":)" + decimal_list(bytes) + "}");
    EXPECT_EQ(*read<Msg>(text), Msg(Chunk{"c", bytes})) << text;
    EXPECT_EQ(*read<Frame>(R"({"payload":)" + decimal_list(bytes) + "}"), Frame{bytes});
  }
}

TEST(ByteList, ElementErrorsKeepTheirTextsOnBothReadPaths) {
  struct ElementCase {
    std::string element;
    std::string message;
    std::size_t consumed;  // bytes of the element read when the straight reader fails
  };
  // The consumed counts show where reading stops: after all 3 digits of 256, after both quotes of
  // "7", but at 0 for [2], which is refused on sight of its bracket.
  const ElementCase cases[] = {
      {"256", "invalid value: integer `256`, expected u8", 3},
      {"18446744073709551615", "invalid value: integer `18446744073709551615`, expected u8", 20},
      {"-1", "invalid value: integer `-1`, expected u8", 2},
      {"1.5", "invalid type: floating point `1.5`, expected u8", 3},
      {"[2]", "invalid type: sequence, expected u8", 0},
      {"\"7\"", "invalid type: string \"7\", expected u8", 3},
  };
  for (const ElementCase& c : cases) {
    for (const std::string& prefix : {std::string(), run_prefix()}) {
      const std::string list = "[" + prefix + c.element + ",1]";
      SCOPED_TRACE(list);
      const auto tagged = read<Msg>(R"({"kind":"chunk","id":"c","data":)" + list + "}");
      ASSERT_FALSE(tagged.ok());
      // Equal to an Error made from the message alone, so the held path must report no position.
      EXPECT_EQ(tagged.error(), Error(c.message));
      const auto straight = read<Frame>(R"({"payload":)" + list + "}");
      ASSERT_FALSE(straight.ok());
      EXPECT_EQ(straight.error().message(), c.message);
      // The 12 is the length of {"payload":[ up to and including the bracket. For 256 without a
      // prefix the column is 12 + 0 + 3 = 15.
      EXPECT_EQ(straight.error().position(), (Position{1, 12 + prefix.size() + c.consumed}));
    }
  }
}

TEST(HeldArray, FeedsEveryReaderOfArrays) {
  // Values such as 70000 and 300 do not fit in a byte, so an array that starts out like a byte
  // list must still deliver wider numbers intact.
  const auto r = read<Msg>(R"({"kind":"mixed","nums":[1,70000],"pair":[300,2],"at":[5,6],"cmd":[1,9],"any":[1,2]})");
  ASSERT_TRUE(r.ok()) << r.error().display();
  const Mixed& m = std::get<Mixed>(*r);
  EXPECT_EQ(m.nums, (std::vector<std::uint32_t>{1, 70000}));
  EXPECT_EQ(m.pair, (std::pair<std::uint32_t, std::uint32_t>{300, 2}));
  EXPECT_EQ(m.at, (held_sample::Point{5, 6}));
  EXPECT_EQ(m.cmd, held_sample::Cmd(held_sample::Go{9}));
  EXPECT_EQ(m.any.as_array(), (Array{Value(std::uint64_t{1}), Value(std::uint64_t{2})}));

  // Too short and too long are told apart by their wording. 4294967296 is one more than a u32 can
  // hold, and an empty cmd array lacks even its tag, hence missing field `op`.
  const std::pair<std::string, std::string> errors[] = {
      {R"("nums":[1,4294967296])", "invalid value: integer `4294967296`, expected u32"},
      {R"("pair":[1])", "invalid length 1, expected a tuple of size 2"},
      {R"("pair":[1,2,3])", "invalid length 3, expected 2 elements in sequence"},
      {R"("at":[1,2,3])", "invalid length 3, expected 2 elements in sequence"},
      {R"("at":[1])", "invalid length 1, expected struct Point with 2 elements"},
      {R"("cmd":[2])", "invalid value: integer `2`, expected variant index 0 <= i < 2"},
      {R"("cmd":[0,1])", "invalid length 1, expected 0 elements in sequence"},
      {R"("cmd":[])", "missing field `op`"},
  };
  for (const auto& [member, message] : errors) {
    const auto e = read<Msg>(R"({"kind":"mixed",)" + member + "}");
    ASSERT_FALSE(e.ok()) << member;
    EXPECT_EQ(e.error(), Error(message)) << member;
  }
}

}  // namespace
}  // namespace tessary::json
