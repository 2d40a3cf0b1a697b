// Records read straight from the text and from buffered values, and the compact writer.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "tessary/json/record.hpp"

namespace sample {

using namespace tessary;

// The values 0, 1 and 2 line up with the names given below, so the two lists must keep the same
// order.
enum class Color : std::uint8_t { Red, Green, Blue };
// Matching is by exact spelling: "red" is accepted and "Red" is an unknown variant.
constexpr auto describe(json::Tag<Color>) { return json::names<Color>("red", "green", "blue"); }

struct Inner {
  std::uint32_t a = 0;
  std::optional<std::string> b;
  friend bool operator==(const Inner&, const Inner&) = default;
};
// b may be left out when reading, yet an empty b is written as null because it is not marked
// omit_if_default.
constexpr auto describe(json::Tag<Inner>) {
  return json::record<Inner>("Inner", json::required("a", &Inner::a), json::optional("b", &Inner::b));
}

struct Sample {
  std::uint8_t small = 0;
  std::uint64_t size = 0;
  // A default other than the empty string shows that a missing name takes the struct's own initial
  // value.
  std::string name = "none";
  Color color = Color::Red;
  std::vector<std::uint8_t> bytes;
  std::optional<Inner> inner;
  friend bool operator==(const Sample&, const Sample&) = default;
};
// The order here is also the order of the array form and of the written text, so moving a line
// changes both. In [7,9] the 7 goes to small and the 9 to size, and the other four take their
// defaults.
constexpr auto describe(json::Tag<Sample>) {
  using S = Sample;
  // The usize codec shows in the wording of errors: -1 is refused with expected usize, not
  // expected u64.
  return json::record<S>("Sample", json::required("small", &S::small), json::required("size", &S::size, json::usize),
                         json::defaulted("name", &S::name).alias("title"), json::defaulted("color", &S::color),
                         json::defaulted("bytes", &S::bytes).omit_if_default(),
                         json::defaulted("inner", &S::inner).omit_if_default());
}

// A tagged record that is itself a variant, nested in a straight record.
struct Empty {
  friend bool operator==(const Empty&, const Empty&) = default;
};
struct Move {
  std::int32_t dx = 0;
  friend bool operator==(const Move&, const Move&) = default;
};
using Event = std::variant<Empty, Move>;
constexpr auto describe(json::Tag<Empty>) { return json::variant_record<Empty>("Event::Empty"); }
// dx is signed, so the tests can send -3 and expect it back unchanged.
constexpr auto describe(json::Tag<Move>) {
  return json::variant_record<Move>("Event::Move", json::required("dx", &Move::dx));
}
struct Envelope {
  std::string id;
  Event event;
  friend bool operator==(const Envelope&, const Envelope&) = default;
};
// No index tags are allowed here, in contrast to held::Cmd; a tag of 0 or 1 is a type error even
// though two alternatives exist.
constexpr auto describe(json::Tag<Event>) {
  return json::tagged<Event>("Event", "type", json::alt<Empty>("empty"), json::alt<Move>("move"));
}
// The envelope has no tag of its own and is read straight from the text, while the members of its
// event are buffered until the tag is known.
constexpr auto describe(json::Tag<Envelope>) {
  return json::record<Envelope>("Envelope", json::required("id", &Envelope::id),
                                json::required("event", &Envelope::event));
}

}  // namespace sample

// Every shape that held content reads differently from a straight record.
namespace held {

using namespace tessary;

enum class Mode : std::uint8_t { Fast, Slow };
constexpr auto describe(json::Tag<Mode>) { return json::names<Mode>("fast", "slow"); }

struct Stop {
  friend bool operator==(const Stop&, const Stop&) = default;
};
struct Go {
  std::uint32_t speed = 0;
  std::optional<Mode> mode;
  friend bool operator==(const Go&, const Go&) = default;
};
using Cmd = std::variant<Stop, Go>;
constexpr auto describe(json::Tag<Stop>) { return json::variant_record<Stop>("Cmd::Stop"); }
// In positional form the tag comes first, so ["go",1,"slow"] sets speed to 1 and mode to Slow; a
// further element is one too many.
constexpr auto describe(json::Tag<Go>) {
  return json::variant_record<Go>("Cmd::Go", json::required("speed", &Go::speed), json::optional("mode", &Go::mode));
}
// Accepts "go" or its index 1 as the tag, which the tests use to compare number tags with named
// ones.
constexpr auto describe(json::Tag<Cmd>) {
  return json::tagged<Cmd>("Cmd", "op", json::alt<Stop>("stop"), json::alt<Go>("go")).with_index_tags();
}

struct Point {
  std::uint64_t x = 0;
  std::uint64_t y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};
// x is required and y is not: {"x":1} is a complete point, whereas {"y":1} lacks a member.
constexpr auto describe(json::Tag<Point>) {
  return json::record<Point>("Point", json::required("x", &Point::x), json::defaulted("y", &Point::y));
}

struct Body {
  std::string id;
  std::vector<std::uint8_t> data;
  std::pair<std::uint32_t, std::uint32_t> size{};
  Point at;
  Cmd cmd;
  Mode mode = Mode::Fast;
  std::optional<std::string> note;
  std::vector<Point> points;
  json::Value any;
  friend bool operator==(const Body&, const Body&) = default;
};
struct Empty {
  friend bool operator==(const Empty&, const Empty&) = default;
};
using Msg = std::variant<Body, Empty>;
// Apart from id the members are defaulted, so a case can name just the one it is about. The full
// array form is the tag plus nine values; the cases include one of that length and one with an
// extra 7.
constexpr auto describe(json::Tag<Body>) {
  using B = Body;
  return json::variant_record<B>("Msg::Body", json::required("id", &B::id), json::defaulted("data", &B::data),
                                 json::defaulted("size", &B::size), json::defaulted("at", &B::at),
                                 json::defaulted("cmd", &B::cmd), json::defaulted("mode", &B::mode),
                                 json::defaulted("note", &B::note), json::defaulted("points", &B::points),
                                 json::defaulted("any", &B::any));
}
constexpr auto describe(json::Tag<Empty>) { return json::variant_record<Empty>("Msg::Empty"); }
constexpr auto describe(json::Tag<Msg>) {
  return json::tagged<Msg>("Msg", "kind", json::alt<Body>("body"), json::alt<Empty>("empty"));
}

}  // namespace held

namespace tessary::json {
namespace {

using sample::Color;
using sample::Envelope;
using sample::Inner;
using sample::Sample;

// A position of nullopt means the error must carry none; it does not mean that the position goes
// unchecked.
struct Case {
  std::string input;
  std::string message;
  std::optional<Position> position;
};

// GoogleTest finds this by argument lookup, so it has to stay in the namespace of Case. Failed
// parameters then show their JSON text instead of raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.input; }

template <class T>
void expect_error(const Case& c) {
  const auto r = read<T>(c.input);
  // Ends this helper but not the calling test, and keeps error() from being asked of a successful
  // result.
  ASSERT_FALSE(r.ok()) << c.input;
  EXPECT_EQ(r.error().message(), c.message) << c.input;
  EXPECT_EQ(r.error().position(), c.position) << c.input;
}

class StraightErrors : public ::testing::TestWithParam<Case> {};
TEST_P(StraightErrors, MatchTextAndPosition) { expect_error<Sample>(GetParam()); }

// Columns equal the bytes read so far: {"small":300 is 12 bytes, so the range error stands at
// column 12. A duplicate is noticed as soon as its key ends, before the value, which puts the
// second "small" at 18. Faults inside the unknown member x count too, since a skipped value must
// still have sound structure.
INSTANTIATE_TEST_SUITE_P(
    Sample, StraightErrors,
    ::testing::Values(
        Case{"null", "invalid type: null, expected struct Sample", Position{1, 4}},
        Case{R"("x\ty")", "invalid type: string \"x\\ty\", expected struct Sample", Position{1, 6}},
        Case{"{}", "missing field `small`", Position{1, 2}},
        Case{R"({"size":1})", "missing field `small`", Position{1, 10}},
        Case{R"({"small":300,"size":1})", "invalid value: integer `300`, expected u8", Position{1, 12}},
        Case{R"({"small":1,"size":-1})", "invalid value: integer `-1`, expected usize", Position{1, 20}},
        Case{R"({"small":1,"small":2})", "duplicate field `small`", Position{1, 18}},
        Case{R"({"small":1,"size":1,"name":"a","title":"b"})", "duplicate field `name`", Position{1, 38}},
        Case{R"({"small":1,"size":1,"color":"Red"})", "unknown variant `Red`, expected one of `red`, `green`, `blue`",
             Position{1, 33}},
        Case{R"({"small":1,"size":1,"color":7})", "expected value", Position{1, 29}},
        Case{R"({"small":1,"size":1,"color":{}})", "expected value", Position{1, 30}},
        Case{R"({"small":1,"size":1,"color":{1:null}})", "key must be a string", Position{1, 30}},
        Case{R"({"small":1,"size":1,"color":{"red":1}})", "invalid type: integer `1`, expected unit",
             Position{1, 36}},
        Case{R"({"small":1,"size":1,"color":{"red":null ,"blue":null}})", "expected value", Position{1, 40}},
        Case{R"({"small":1,"size":1,"bytes":[1,256]})", "invalid value: integer `256`, expected u8", Position{1, 34}},
        Case{R"({"small":1,"size":1,"bytes":"AQI="})", "invalid type: string \"AQI=\", expected a sequence",
             Position{1, 34}},
        Case{R"({"small":1,"size":1,"inner":{}})", "missing field `a`", Position{1, 30}},
        Case{R"({"small":1,"size":1,"inner":true})", "invalid type: boolean `true`, expected struct Inner",
             Position{1, 32}},
        Case{R"({"small":1,"size":1,"inner":[5]})", "invalid length 1, expected struct Inner with 2 elements",
             Position{1, 31}},
        Case{"[1]", "invalid length 1, expected struct Sample with 6 elements", Position{1, 3}},
        Case{"[1,2,\"n\",\"red\",[],null,7]", "trailing characters", Position{1, 24}},
        Case{R"({"small":1,"size":1,"x":[1,]})", "expected value", Position{1, 28}},
        Case{R"({"small":1,"size":1,"x":{"a":1,}})", "key must be a string", Position{1, 32}},
        Case{R"({"small":1,"size":1,"x":"\q"})", "invalid escape", Position{1, 27}},
        Case{R"({"small":1,"size":1,"x":[)", "EOF while parsing a list", Position{1, 25}}));

TEST(StraightRecord, ReadsBothFormsWithAliasesDefaultsAndSkippedMembers) {
  // The expected result shared by three texts: members in another order, enum and struct in their
  // alternative forms, and the whole record as an array.
  Sample full{7, 9, "t", Color::Blue, {1, 2}, Inner{3, "b"}};
  struct Ok {
    std::string text;
    Sample expected;
  };
  // The last case shows how little is asked of unknown members: zz may occur twice, hold a lone
  // surrogate escape and a number as small as 1e-999, and the record still reads. A null for inner
  // gives an empty optional.
  const Ok cases[] = {
      {R"({"small":7,"size":9})", Sample{7, 9, "none", Color::Red, {}, std::nullopt}},
      {R"({"title":"t","inner":{"a":3,"b":"b"},"size":9,"small":7,"color":"blue","bytes":[1,2]})", full},
      {R"({"small":7,"size":9,"title":"t","color":{"blue":null},"bytes":[1,2],"inner":[3,"b"]})", full},
      {R"([7,9,"t","blue",[1,2],{"a":3,"b":"b"}])", full},
      {R"([7,9])", Sample{7, 9, "none", Color::Red, {}, std::nullopt}},
      {R"({"small":7,"size":9,"inner":null,"zz":{"deep":[{"x":"\ud800"}]},"zz":1e-999})",
       Sample{7, 9, "none", Color::Red, {}, std::nullopt}},
  };
  for (const Ok& c : cases) {
    const auto r = read<Sample>(c.text);
    ASSERT_TRUE(r.ok()) << c.text << ": " << r.error();
    EXPECT_EQ(*r, c.expected) << c.text;
  }
}

TEST(StraightRecord, ReadingIntoOneRecordStartsAfreshAndKeepsListBuffers) {
  // The scanner starts without text, as read_into supplies one on each call and the same scanner
  // serves all four.
  Scanner in{std::string_view{}};
  Sample out;
  ASSERT_TRUE(read_into(in, R"({"small":7,"size":9,"title":"t","color":"blue","bytes":[1,2,3,4],"inner":[3,"b"]})",
                        out));
  // Remembers where the four-byte list lives, to check later that the storage survived two more
  // reads.
  const std::uint8_t* buffer = out.bytes.data();
  // Fails after small and size were already read, leaving both the record and the scanner used
  // when the next call begins.
  EXPECT_FALSE(read_into(in, R"({"small":7,"size":9,"title":5})", out));
  EXPECT_EQ(in.error().message(), "invalid type: integer `5`, expected a string");
  // Members the next text leaves out are back at their defaults; the error is gone.
  ASSERT_TRUE(read_into(in, R"({"small":1,"size":2,"bytes":[5,6]} )", out)) << in.error();
  // The name is "none" again although the first text had set it to "t"; a reader that merely
  // overwrote the members present would keep the old one.
  EXPECT_EQ(out, (Sample{1, 2, "none", Color::Red, {5, 6}, std::nullopt}));
  // Two bytes fit in storage that held four, so the address must be unchanged even though a failed
  // read came between.
  EXPECT_EQ(out.bytes.data(), buffer) << "the list buffer was not reused";
  // A space after the object was accepted above; the x here is not.
  EXPECT_FALSE(read_into(in, R"({"small":1,"size":2} x)", out));
  EXPECT_EQ(in.error().message(), "trailing characters");
}

TEST(StraightRecord, SkipsAnUnknownMemberNested100000LevelsDeep) {
  const std::size_t depth = 100000;
  std::string deep;
  // Even levels open a list and odd ones an object, so both kinds of nesting are exercised.
  for (std::size_t i = 0; i < depth; ++i) deep += i % 2 ? "{\"k\":" : "[";
  deep += "1";
  // Closes the levels in reverse. The test runs before the decrement, so i goes from 99999 down to
  // 0 and the unsigned counter is not used after it wraps.
  for (std::size_t i = depth; i-- > 0;) deep += i % 2 ? "}" : "]";
  // Placing size after the deep value proves that reading resumes at the right spot once the skip
  // is done.
  const auto r = read<Sample>(R"({"small":1,"unknown":)" + deep + R"(,"size":2})");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->size, 2u);
  // The same value in a tagged record's buffered members runs into the depth limit instead.
  const auto limited = read<Envelope>(R"({"id":"i","event":{"type":"empty","x":)" + deep + "}}");
  // Buffered members build a value level by level, so here the depth has to end in an error.
  ASSERT_FALSE(limited.ok());
  EXPECT_EQ(limited.error().message(), "recursion limit exceeded");
}

TEST(StraightRecord, WritesDeclarationOrderAndLeavesDefaultsOutWhereAsked) {
  // An empty bytes list and an absent inner are marked omit_if_default and vanish from the text;
  // small to color are written.
  EXPECT_EQ(write(Sample{1, 2, "n", Color::Green, {}, std::nullopt}).value(),
            R"({"small":1,"size":2,"name":"n","color":"green"})");
  // Once inner is present its own rules apply, and its empty b appears as null.
  EXPECT_EQ(write(Sample{1, 2, "n", Color::Green, {0, 255}, Inner{4, std::nullopt}}).value(),
            R"({"small":1,"size":2,"name":"n","color":"green","bytes":[0,255],"inner":{"a":4,"b":null}})");
}

TEST(BufferedRecord, ErrorsCarryNoPosition) {
  // Several wordings differ from the straight reader's. Seven elements are reported here as
  // invalid length 7, because a parsed list knows its size, while the straight reader meets the
  // seventh in passing and calls it trailing characters.
  const Case cases[] = {
      {R"({"small":1})", "missing field `size`", std::nullopt},
      {R"({"small":1,"size":1,"size":2})", "duplicate field `size`", std::nullopt},
      {R"([1,2,"n","red",[],null,7])", "invalid length 7, expected 6 elements in sequence", std::nullopt},
      {R"([1])", "invalid length 1, expected struct Sample with 6 elements", std::nullopt},
      {R"({"small":1,"size":1,"color":{"red":null,"blue":null}})",
       "invalid value: map, expected map with a single key", std::nullopt},
      {R"({"small":1,"size":1,"color":1})", "invalid type: integer `1`, expected string or map", std::nullopt},
      {R"({"small":1,"size":1.5})", "invalid type: floating point `1.5`, expected usize", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto v = parse(c.input);
    // The texts must be valid JSON, so that the failure below can come from the record alone.
    ASSERT_TRUE(v.ok()) << c.input;
    const auto r = read<Sample>(*v);
    ASSERT_FALSE(r.ok()) << c.input;
    // An Error built from a message has no position, so this equality checks the message and the
    // missing position together.
    EXPECT_EQ(r.error(), Error(c.message)) << c.input;
  }
}

TEST(TaggedInStraightRecord, BufferedErrorsTakeThePlaceWhereTheEnclosingObjectEnds) {
  // The tag may come after the members it governs; dx is buffered until "move" is seen.
  EXPECT_EQ(*read<Envelope>(R"({"id":"i","event":{"dx":-3,"type":"move"}})"), (Envelope{"i", sample::Move{-3}}));
  EXPECT_EQ(*read<Envelope>(R"(["i",{"type":"empty","note":[1]}])"), (Envelope{"i", sample::Empty{}}));
  // The event ends at column 24 and the error is placed at 25, after the space that follows it.
  // The comma is not yet consumed.
  expect_error<Envelope>({R"({"event":{"type":"move"} ,"id":"i"})", "missing field `dx`", Position{1, 25}});
  // Here the event closes at column 33. A space and the outer brace follow, and the error lands on
  // that brace at 35.
  expect_error<Envelope>({R"({"id":"i","event":{"type":"move"} })", "missing field `dx`", Position{1, 35}});
  expect_error<Envelope>({R"(["i",["empty",1]])", "invalid length 1, expected 0 elements in sequence",
                          Position{1, 17}});
  // Tag faults are placed earlier than member faults: column 32 is the closing quote of "jump",
  // with both objects still open.
  expect_error<Envelope>({R"({"id":"i","event":{"type":"jump"}})",
                          "unknown variant `jump`, expected `empty` or `move`", Position{1, 32}});
  // A missing tag is known once the inner object closes, at column 20.
  expect_error<Envelope>({R"({"id":"i","event":{}})", "missing field `type`", Position{1, 20}});
  expect_error<Envelope>({R"({"id":"i","event":"move"})",
                          "invalid type: string \"move\", expected internally tagged enum Event", Position{1, 24}});
}

// The fields of a tagged record are read in place, but must be judged exactly as if the whole
// message had been parsed first and the parsed value read: same records, same texts, and any
// fault of the text itself before any fault of a field.
TEST(HeldContent, JudgesAsReadingTheParsedMessage) {
  // An open object that already has its tag and id; the cases append a member and the closing
  // brace.
  const std::string b = R"({"kind":"body","id":"a",)";
  // Lists nested 125 deep. One case uses them directly as a member and another puts them inside
  // one more list, so both routes have to agree on which depth is acceptable.
  const std::string deep = std::string(125, '[') + std::string(125, ']');
  // No expected results are listed, because the two routes are compared with each other. The cases
  // cover wrong lengths, repeated keys, tags in odd places, both enum forms, and texts where a bad
  // member comes before broken syntax.
  const std::string cases[] = {
      R"({"kind":"body","id":"a"})", R"({"id":"a","kind":"body"})", R"({"x":{"y":[1,"z"]},"id":"a","kind":"body"})",
      b + R"("data":[1,2,300]})", b + R"("data":[1,-2]})", b + R"("data":"AQI="})",
      b + R"("size":[1,2,3]})", b + R"("size":[1]})", b + R"("size":[]})", b + R"("size":[1,2.5]})",
      b + R"("at":[1,2,3]})", b + R"("at":[]})", b + R"("at":[5]})", b + R"("at":{"y":1}})",
      b + R"("at":{"x":1,"x":2}})", b + R"("at":{"x":1,"z":[{}]}})", b + R"("at":null})",
      b + R"("cmd":{"speed":1,"op":"go"}})", b + R"("cmd":{"op":1,"speed":1}})", b + R"("cmd":{"op":2}})",
      b + R"("cmd":{"op":-1}})", b + R"("cmd":{"op":1.0}})", b + R"("cmd":{"op":"go","op":"go"}})",
      b + R"("cmd":{"speed":"s","op":"go","op":"x"}})", b + R"("cmd":{"speed":1}})", b + R"("cmd":["go"]})",
      b + R"("cmd":["go",1,"slow"]})", b + R"("cmd":["go",1,"slow",2]})", b + R"("cmd":["stop",1]})",
      b + R"("cmd":[1,5]})", b + R"("cmd":[]})", b + R"("cmd":"go"})", b + R"("cmd":{"op":"go","speed":1,"mode":7}})",
      b + R"("mode":{"fast":null}})", b + R"("mode":{"slow":{}}})", b + R"("mode":{"fast":1}})",
      b + R"("mode":{"fast":{"a":1}}})", b + R"("mode":{}})", b + R"("mode":{"fast":null,"slow":null}})",
      b + R"("mode":{"nope":null}})", b + R"("mode":{"nope":null,"x":1}})", b + R"("mode":7})",
      b + R"("mode":"Fast"})", b + R"("mode":[]})", b + R"("mode":null})", b + R"("note":null})",
      b + R"("note":1})", b + R"("points":[{"x":1},[2,3],[4]]})", b + R"("points":[[]]})",
      b + R"("points":[[1,2,3]]})", b + R"("any":[{"a":[1,2]},null,-0,1e5]})", b + R"("any":)" + deep + "}",
      b + R"("any":[)" + deep + "]}", b + R"("id":"b"})", R"({"kind":"body"})", R"({"kind":"body","kind":"empty"})",
      R"({"kind":"body","id":1,"kind":"x"})", R"({"id":1,"kind":"x"})",
      R"(["body","a",[1],[1,2],[1],["stop"],"fast",null,[],null])",
      R"(["body","a",[1],[1,2],[1],["stop"],"fast",null,[],null,7])", R"(["body"])", R"(["body",7])",
      R"(["empty"])", R"(["empty",1,[2]])", R"({"kind":"empty","x":[]})", R"([])", R"({})", R"("body")",
      b + R"("data":[300],"x":[1,})", b + R"("size":[1,2,3],"data":[1,})", b + R"("cmd":{"op":9},"x":tru})",
      b + R"("x":"\ud800"})", b + R"("data":[1],"x":)" + std::string(126, '[') + std::string(126, ']') + "}",
      b + R"("cmd":{"op":"go","speed":"s"},"cmd":1})", R"({"x":[1,2],"kind":"bodyy"})",
      R"({"x":[1,2],"kind":"body","id":"a","kind":"body"})", b + R"("at":[1,2,)" + deep + "]}",
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    const auto straight = read<held::Msg>(text);
    // Parsing the whole text first settles whether the text itself is at fault.
    const auto parsed = parse(text);
    if (!parsed) {
      // No case puts a fault of the tag before the fault of the text.
      ASSERT_FALSE(straight.ok());
      // The syntax fault must win with its position. In the case with op 9 followed by tru, the
      // bad tag comes first in the text, yet the error has to be the one for tru.
      EXPECT_EQ(straight.error(), parsed.error());
      continue;
    }
    const auto from_value = read<held::Msg>(*parsed);
    // If the routes disagree, the streamed part picks the error of the one that failed; it is
    // evaluated just on failure.
    ASSERT_EQ(straight.ok(), from_value.ok()) << (straight ? from_value.error() : straight.error()).display();
    if (straight) {
      EXPECT_EQ(*straight, *from_value);
      continue;
    }
    // Messages alone are compared, because reading from a parsed value cannot supply a position.
    EXPECT_EQ(straight.error().message(), from_value.error().message());
  }
}

// A number names an alternative by its index only in a record that allows it; elsewhere it is
// a value of the wrong type, like any other tag that is not a string.
TEST(TaggedInBufferedValue, AnUnsignedTagSelectsByIndexOnlyWhereAllowed) {
  // Index 1 is the second alternative, go, and the remaining member is read as usual.
  EXPECT_EQ(*read<held::Cmd>(*parse(R"({"op":1,"speed":2})")), held::Cmd(held::Go{2, std::nullopt}));
  // In the array form the tag is the first element, so [0] is a complete stop.
  EXPECT_EQ(*read<held::Cmd>(*parse(R"([0])")), held::Cmd(held::Stop{}));
  // With two alternatives the valid indices are 0 and 1, so 2 is a fault of value, not of type.
  EXPECT_EQ(read<held::Cmd>(*parse(R"({"op":2})")).error(),
            Error("invalid value: integer `2`, expected variant index 0 <= i < 2"));
  // A negative number is not considered an index at all, hence the type error instead of a range
  // error.
  EXPECT_EQ(read<held::Cmd>(*parse(R"({"op":-1})")).error(),
            Error("invalid type: integer `-1`, expected variant identifier"));

  // The numbers 0 and 1 would be valid indices, and 7 would not, but all three get the same kind
  // of error: without index tags the range is not looked at. The float 1.0 is refused under its
  // own type name.
  const std::pair<const char*, const char*> refused[] = {
      {R"({"type":1,"dx":2})", "invalid type: integer `1`, expected variant identifier"},
      {R"({"type":0})", "invalid type: integer `0`, expected variant identifier"},
      {R"({"type":7})", "invalid type: integer `7`, expected variant identifier"},
      {R"([1,2])", "invalid type: integer `1`, expected variant identifier"},
      {R"({"type":1.0})", "invalid type: floating point `1.0`, expected variant identifier"},
  };
  for (const auto& [text, message] : refused) {
    SCOPED_TRACE(text);
    EXPECT_EQ(read<sample::Event>(*parse(text)).error(), Error(message));
  }
  // Writing spells the tag by name and puts it ahead of dx, inside the enclosing record.
  EXPECT_EQ(write(Envelope{"i", sample::Move{-1}}).value(), R"({"id":"i","event":{"type":"move","dx":-1}})");
}

}  // namespace
}  // namespace tessary::json
