/*
 * Takes file transfer messages from value to JSON and back, and checks the exact error for input
 * that must be refused. Accepted texts pass through read_ok, which reports a failed read and still
 * returns a message, so one bad case does not stop a table. Refused texts go through the shared
 * error helpers, which compare message and position. The expected positions follow from how
 * reading works: the tag is found while the text is scanned, and the fields are then read from a
 * buffered body that no longer knows where it stood.
 */
#include "tessary/protocol/file_msg.hpp"

#include <gtest/gtest.h>

#include "error_case.hpp"

namespace tessary::protocol {
namespace {

using testing::ErrorCase;

// Copies the bytes unchanged, since the tables and the decoder calls here work on text.
std::string as_text(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// A function that returns a value cannot use ASSERT, so a failed read is recorded with EXPECT and
// a default FileMsg is returned. The caller's comparison then runs on that default instead of on a
// missing value.
FileMsg read_ok(std::string_view text) {
  auto r = decode_file_msg(text);
  EXPECT_TRUE(r) << text << ": " << (r ? "" : r.error().display());
  return r ? *r : FileMsg{};
}

// The bytes 0, 9, 10, 99, 100 and 255 sit where a decimal number gains a digit, and the sizes and
// seq values include the largest u64 and u32. A missing reason is left out rather than written as
// null. In the last case the control character, quote, backslash and newline are escaped, while
// the slash and the two bytes of the UTF-8 letter stay as they are.
TEST(FileMsg, EveryVariantRoundTripsByteForByte) {
  const struct {
    FileMsg msg;
    std::string_view text;
  } cases[] = {
      {{FileMsg::OfferUpload{"t1", "a.txt", 18446744073709551615u, "ab"}},
       R"({"kind":"offer-upload","transfer_id":"t1","filename":"a.txt","size":18446744073709551615,"sha256":"ab"})"},
      {{FileMsg::OfferDownload{"t2", "", 0, ""}},
       R"({"kind":"offer-download","transfer_id":"t2","filename":"","size":0,"sha256":""})"},
      {{FileMsg::Accept{"t3"}}, R"({"kind":"accept","transfer_id":"t3"})"},
      {{FileMsg::Reject{"t4", "wrong-direction"}}, R"({"kind":"reject","transfer_id":"t4","reason":"wrong-direction"})"},
      {{FileMsg::Chunk{"t5", 4294967295u, {0, 9, 10, 99, 100, 255}}},
       R"({"kind":"chunk","transfer_id":"t5","seq":4294967295,"data":[0,9,10,99,100,255]})"},
      {{FileMsg::Chunk{"t6", 0, {}}}, R"({"kind":"chunk","transfer_id":"t6","seq":0,"data":[]})"},
      {{FileMsg::Ack{"t7", 7}}, R"({"kind":"ack","transfer_id":"t7","seq":7})"},
      {{FileMsg::Complete{"t8", true, std::nullopt}}, R"({"kind":"complete","transfer_id":"t8","success":true})"},
      {{FileMsg::Complete{"t9", false, "over-declared-size"}},
       R"({"kind":"complete","transfer_id":"t9","success":false,"reason":"over-declared-size"})"},
      {{FileMsg::Accept{"\x01\"/\\\xc3\xa9\n"}}, "{\"kind\":\"accept\",\"transfer_id\":\"\\u0001\\\"/\\\\\xc3\xa9\\n\"}"},
  };
  for (const auto& c : cases) {
    const std::string written = as_text(encode_file_msg(c.msg).value());
    EXPECT_EQ(written, c.text);
    EXPECT_EQ(read_ok(written), c.msg) << c.text;
  }
}

// Encoding the message that was read back must give the same bytes again, so neither direction may
// change or drop a value.
TEST(FileMsg, ChunkOfEveryByteValueRoundTrips) {
  FileMsg::Chunk chunk{"t", 3, {}};
  // With i from 0 to 255, 255 - i runs from 255 down to 0. It stays within a byte, so the cast
  // loses nothing and each value occurs once.
  for (int i = 0; i < 256; ++i) chunk.data.push_back(static_cast<std::uint8_t>(255 - i));
  const std::vector<std::uint8_t> written = encode_file_msg({chunk}).value();
  const FileMsg back = read_ok(as_text(written));
  EXPECT_EQ(back, FileMsg{chunk});
  EXPECT_EQ(encode_file_msg(back).value(), written);
}

// Fields may come before the tag because the body is buffered until kind is known. The optional
// reason may be absent or null, and both give nullopt, but "" stays an empty string. In the array
// form it may be left off the end. An unknown member such as x may even appear twice, unlike a
// known one, and whitespace around the message is accepted.
TEST(FileMsg, ReadsOtherFormsAndOrders) {
  const struct {
    std::string_view text;
    FileMsg msg;
  } cases[] = {
      {R"({"transfer_id":"t","kind":"accept"})", {FileMsg::Accept{"t"}}},
      {R"({"seq":2,"data":[1],"transfer_id":"t","kind":"chunk"})", {FileMsg::Chunk{"t", 2, {1}}}},
      {R"(["ack","t",7])", {FileMsg::Ack{"t", 7}}},
      {R"(["complete","t",true])", {FileMsg::Complete{"t", true, std::nullopt}}},
      {R"(["complete","t",false,null])", {FileMsg::Complete{"t", false, std::nullopt}}},
      {R"(["chunk","t",1,[]])", {FileMsg::Chunk{"t", 1, {}}}},
      {R"({"kind":"complete","transfer_id":"t","success":true,"reason":null})", {FileMsg::Complete{"t", true, std::nullopt}}},
      {R"({"kind":"complete","transfer_id":"t","success":true,"reason":""})", {FileMsg::Complete{"t", true, ""}}},
      {R"({"kind":"accept","x":{"a":[{"b":{}}],"c":"\u00e9"},"transfer_id":"t","x":1})", {FileMsg::Accept{"t"}}},
      {" \r\n\t{\"kind\":\"accept\",\"transfer_id\":\"t\"} \r\n\t", {FileMsg::Accept{"t"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(read_ok(c.text), c.msg) << c.text;
}

TEST(FileMsg, RefusesWithExactTextsAndPositions) {
  constexpr std::string_view kTags =
      "expected one of `offer-upload`, `offer-download`, `accept`, `reject`, `chunk`, `ack`, `complete`";
  // ErrorCase holds only views, so the joined message needs a named string that outlives the
  // table. A temporary built inside a row would be gone before the loop reads it.
  static const std::string unknown_chunk = "unknown variant `Chunk`, " + std::string(kTags);
  // A number outside the range is an invalid value, but one with a fraction is an invalid type:
  // 256 and -1 give the first for u8, 1.5 the second. 4294967296 is one more than a u32 can hold.
  // Array lengths leave out the tag, so ["chunk","t",1] has length 2. Complete is reported as
  // having 3 elements although its last one may be omitted.
  const ErrorCase cases[] = {
      // Errors about the tag and the text itself carry a position.
      {R"({"kind":"Chunk","transfer_id":"t","seq":1,"data":[]})", unknown_chunk, R"({"kind":"Chunk")"},
      {R"({"transfer_id":"t","kind":7})", "invalid type: integer `7`, expected variant identifier",
       R"({"transfer_id":"t","kind":7)"},
      {"{}", "missing field `kind`", "{}"},
      {"[]", "missing field `kind`", "[]"},
      {R"({"transfer_id":"t"})", "missing field `kind`", R"({"transfer_id":"t"})"},
      {R"({"kind":"accept","kind":"accept","transfer_id":"t"})", "duplicate field `kind`",
       R"({"kind":"accept","kind")"},
      {R"("chunk")", R"(invalid type: string "chunk", expected internally tagged enum FileMsg)", R"("chunk")"},
      {"12", "invalid type: integer `12`, expected internally tagged enum FileMsg", "12"},
      {"true", "invalid type: boolean `true`, expected internally tagged enum FileMsg", "true"},
      {"null", "invalid type: null, expected internally tagged enum FileMsg", "null"},
      {R"({"kind":"accept","transfer_id":"t"} x)", "trailing characters", R"({"kind":"accept","transfer_id":"t"} x)"},
      {R"({"kind":"accept","x":[1,}],"transfer_id":"t"})", "expected value", R"({"kind":"accept","x":[1,})"},
      // Errors about the variant's fields are read from the buffered body and carry none.
      {R"({"kind":"chunk","transfer_id":"t","seq":1,"seq":2,"data":[]})", "duplicate field `seq`", std::nullopt},
      {R"({"kind":"chunk","transfer_id":"t","seq":1})", "missing field `data`", std::nullopt},
      {R"({"kind":"chunk","transfer_id":"t"})", "missing field `seq`", std::nullopt},
      {R"({"kind":"accept","Transfer_id":"t"})", "missing field `transfer_id`", std::nullopt},
      {R"({"kind":"chunk","transfer_id":"t","seq":1,"data":[1,256]})", "invalid value: integer `256`, expected u8",
       std::nullopt},
      {R"({"kind":"chunk","transfer_id":"t","seq":1,"data":[-1]})", "invalid value: integer `-1`, expected u8",
       std::nullopt},
      {R"({"kind":"chunk","transfer_id":"t","seq":1,"data":[1.5]})", "invalid type: floating point `1.5`, expected u8",
       std::nullopt},
      {R"({"kind":"chunk","transfer_id":"t","seq":1,"data":"AQID"})",
       R"(invalid type: string "AQID", expected a sequence)", std::nullopt},
      {R"({"kind":"chunk","transfer_id":"t","seq":4294967296,"data":[]})",
       "invalid value: integer `4294967296`, expected u32", std::nullopt},
      {R"({"kind":"offer-upload","transfer_id":"t","filename":"f","size":-1,"sha256":""})",
       "invalid value: integer `-1`, expected u64", std::nullopt},
      {R"({"kind":"complete","transfer_id":"t","success":true,"reason":5})",
       "invalid type: integer `5`, expected a string", std::nullopt},
      {R"({"kind":"complete","transfer_id":"t","success":null})", "invalid type: null, expected a boolean",
       std::nullopt},
      {R"(["accept"])", "invalid length 0, expected struct variant FileMsg::Accept with 1 element", std::nullopt},
      {R"(["chunk","t",1])", "invalid length 2, expected struct variant FileMsg::Chunk with 3 elements",
       std::nullopt},
      {R"(["complete","t"])", "invalid length 1, expected struct variant FileMsg::Complete with 3 elements",
       std::nullopt},
      {R"(["accept","t",1])", "invalid length 2, expected 1 element in sequence", std::nullopt},
      {R"(["complete","t",true,"r",1])", "invalid length 4, expected 3 elements in sequence", std::nullopt},
  };
  testing::expect_errors(cases, decode_file_msg);
}

// Unknown members are buffered with the rest of the body, so they count towards the depth limit.
TEST(FileMsg, BufferedUnknownMembersCountTowardsTheNestingLimit) {
  // total must be at least 1, since the subtraction below is unsigned and would wrap at 0. The
  // brackets sit in the unknown member x, so the depth comes from a value that the Accept message
  // does not keep.
  auto with_depth = [](std::size_t total) {
    const std::size_t inner = total - 1;  // the message object is the first level
    return R"({"kind":"accept","transfer_id":"t","x":)" + std::string(inner, '[') + std::string(inner, ']') + "}";
  };
  // 127 levels are the object and 126 arrays, the deepest text that is still read.
  EXPECT_EQ(read_ok(with_depth(127)), FileMsg{FileMsg::Accept{"t"}});
  const std::string deeper = with_depth(128);
  const auto r = decode_file_msg(deeper);
  ASSERT_FALSE(r);
  // In the 128-level text the first bracket is at index 39, and the 127th one opens level 128. The
  // expected prefix is therefore 39 + 127 = 166 characters long. The temporary string made by
  // substr lives until the call returns, which is as long as the view in ErrorCase needs it.
  testing::expect_error({deeper, "recursion limit exceeded", deeper.substr(0, deeper.find('[') + 127)}, r.error());
}

}  // namespace
}  // namespace tessary::protocol
