// Arrays of small unsigned integers: packed buffering, the byte-run fast path and the u8 list
// writer must read, fail and write exactly as the general element path does.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "tessary/json/record.hpp"

namespace packed_sample {

using namespace tessary;

struct Stop {
  friend bool operator==(const Stop&, const Stop&) = default;
};
struct Go {
  std::uint32_t speed = 0;
  friend bool operator==(const Go&, const Go&) = default;
};
using Cmd = std::variant<Stop, Go>;
constexpr auto describe(json::Tag<Stop>) { return json::variant_record<Stop>("Cmd::Stop"); }
constexpr auto describe(json::Tag<Go>) {
  return json::variant_record<Go>("Cmd::Go", json::required("speed", &Go::speed));
}
constexpr auto describe(json::Tag<Cmd>) {
  return json::tagged<Cmd>("Cmd", "op", json::alt<Stop>("stop"), json::alt<Go>("go"));
}

struct Point {
  std::uint64_t x = 0;
  std::uint64_t y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};
constexpr auto describe(json::Tag<Point>) {
  return json::record<Point>("Point", json::required("x", &Point::x), json::required("y", &Point::y));
}

struct Chunk {
  std::string id;
  std::vector<std::uint8_t> data;
  friend bool operator==(const Chunk&, const Chunk&) = default;
};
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
constexpr auto describe(json::Tag<Frame>) {
  return json::record<Frame>("Frame", json::required("payload", &Frame::payload));
}

}  // namespace packed_sample

namespace tessary::json {
namespace {

using packed_sample::Chunk;
using packed_sample::Frame;
using packed_sample::Mixed;
using packed_sample::Msg;

// Long enough that the odd element is met inside a byte run, not at its start or near the end.
std::string run_prefix() {
  std::string s;
  for (int i = 0; i < 40; ++i) s += std::to_string(i * 37 % 256) + ",";
  return s;
}

std::string decimal_list(const std::vector<std::uint8_t>& bytes) {
  std::string s = "[";
  for (std::size_t i = 0; i < bytes.size(); ++i) s += (i ? "," : "") + std::to_string(bytes[i]);
  return s + "]";
}

struct Outcome {
  bool ok = false;
  Value value;
  std::string message;
  std::optional<Position> position;
};

Outcome scan(const std::string& text, bool buffered) {
  Scanner in(text);
  Outcome o;
  o.ok = (buffered ? in.buffered(o.value) : in.value(o.value)) && in.end();
  if (!o.ok) {
    o.message = in.error().message();
    o.position = in.error().position();
  }
  return o;
}

enum class Form { General, Bytes, Wide, Error };

struct ArrayCase {
  std::string body;  // the array's elements, without brackets
  Form form;
};

TEST(PackedArray, ReadsAndFailsLikeTheGeneralForm) {
  const ArrayCase cases[] = {
      {"", Form::Bytes},          {"0", Form::Bytes},          {"255,0,7,99", Form::Bytes},
      {"1 ,2", Form::Bytes},      {" 1, 2 ", Form::Bytes},     {"256", Form::Wide},
      {"1,2550,3", Form::Wide},   {"18446744073709551615", Form::Wide},
      {"18446744073709551616", Form::General},                {"1,-1", Form::General},
      {"1,1.5", Form::General},   {"1,1e2", Form::General},    {"1,[2],3", Form::General},
      {"1,\"a\"", Form::General}, {"1,null", Form::General},   {"300,-0", Form::General},
      {"01", Form::Error},        {"1,01", Form::Error},       {"1,2,", Form::Error},
      {"1,2x", Form::Error},      {"1,2.", Form::Error},       {"1,,2", Form::Error},
      {"1,2 3", Form::Error},     {"1,1e", Form::Error},       {"1,[2", Form::Error},
  };
  for (const ArrayCase& c : cases) {
    for (const std::string& prefix : {std::string(), run_prefix()}) {
      const std::string open = "[" + prefix + c.body;
      for (const std::string& text : {open + "]", open, open + ",1,2,3]"}) {
        SCOPED_TRACE(text);
        const Outcome general = scan(text, false);
        const Outcome packed = scan(text, true);
        ASSERT_EQ(packed.ok, general.ok);
        EXPECT_EQ(packed.message, general.message);
        EXPECT_EQ(packed.position, general.position);
        if (!general.ok) continue;
        EXPECT_NE(c.form, Form::Error);
        EXPECT_FALSE(general.value.is_packed());
        EXPECT_EQ(packed.value.is_packed(), c.form == Form::Bytes || c.form == Form::Wide);
        EXPECT_EQ(packed.value.packed_bytes() != nullptr, c.form == Form::Bytes);
        EXPECT_EQ(packed.value, general.value);
        EXPECT_EQ(write(packed.value), write(general.value));
        Value unpacked = packed.value;
        unpacked.unpack();
        EXPECT_FALSE(unpacked.is_packed());
        EXPECT_EQ(unpacked, general.value);
      }
    }
  }
}

TEST(ByteList, EveryValueAndLengthRoundTripsOnBothReadPaths) {
  std::vector<std::uint8_t> all(256);
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<std::uint8_t>(255 - i);
  std::vector<std::vector<std::uint8_t>> lists{all};
  for (std::size_t n = 0; n <= 6; ++n) lists.emplace_back(all.begin(), all.begin() + static_cast<long>(n));
  for (const auto& bytes : lists) {
    const std::string text = write(Msg(Chunk{"c", bytes}));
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
      EXPECT_EQ(tagged.error(), Error(c.message));
      const auto straight = read<Frame>(R"({"payload":)" + list + "}");
      ASSERT_FALSE(straight.ok());
      EXPECT_EQ(straight.error().message(), c.message);
      EXPECT_EQ(straight.error().position(), (Position{1, 12 + prefix.size() + c.consumed}));
    }
  }
}

TEST(PackedArray, FeedsEveryBufferedReaderOfArrays) {
  const auto r = read<Msg>(R"({"kind":"mixed","nums":[1,70000],"pair":[300,2],"at":[5,6],"cmd":[1,9],"any":[1,2]})");
  ASSERT_TRUE(r.ok()) << r.error().display();
  const Mixed& m = std::get<Mixed>(*r);
  EXPECT_EQ(m.nums, (std::vector<std::uint32_t>{1, 70000}));
  EXPECT_EQ(m.pair, (std::pair<std::uint32_t, std::uint32_t>{300, 2}));
  EXPECT_EQ(m.at, (packed_sample::Point{5, 6}));
  EXPECT_EQ(m.cmd, packed_sample::Cmd(packed_sample::Go{9}));
  // A Value handed out to a record is always in the general form.
  ASSERT_FALSE(m.any.is_packed());
  EXPECT_EQ(m.any.as_array(), (Array{Value(std::uint64_t{1}), Value(std::uint64_t{2})}));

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
