// The clipboard kinds and the native clipboard message inside them: what each reads to, and
// the exact texts of what each refuses.
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "relay_test_support.hpp"
#include "tessary/json/value.hpp"
#include "tessary/relay/wire.hpp"

namespace tessary::relay {
namespace {

using testing::expect_refusals;
using testing::read_as;

// A clipboard_native payload around the native message text.
std::string native(std::string_view msg) {
  // The message is spliced in unescaped, so msg must itself be JSON text. The length stays 0
  // whatever msg holds, since reading does not compare the two, and the flag between them is left
  // to its default of false.
  return R"({"type":"clipboard_native","byte_len":0,"native":)" + std::string(msg) + "}";
}
// Goes through the payload reader, so the native message is tested where it sits inside a relay
// payload; decode_clipboard_msg, which starts from a held value, has its own check at the end of
// the file.
ClipboardMsg read_native(std::string_view msg) { return read_as<payload::ClipboardNative>(native(msg)).native; }

TEST(ClipboardPayloads, ReadWithTheirDefaults) {
  // "hé" is two characters but three bytes in UTF-8; the 2 is kept as sent.
  EXPECT_EQ(read_as<payload::ClipboardPaste>(R"({"type":"clipboard_paste","text":"hé","text_len":2,"audit_required":false})"),
            (payload::ClipboardPaste{"hé", 2, false}));  // the length is judged later, not here
  // A copy may leave its flag out and gets false, whereas a paste without audit_required is
  // refused in the next test.
  EXPECT_EQ(read_as<payload::ClipboardCopy>(R"({"type":"clipboard_copy","text":"a","text_len":1})"),
            (payload::ClipboardCopy{"a", 1, false}));
  // In the array form the tag comes first and the fields follow in their declared order. The flag
  // is last and has a default, so its element may be missing.
  EXPECT_EQ(read_as<payload::ClipboardCopy>(R"(["clipboard_copy","hi",2])"), (payload::ClipboardCopy{"hi", 2, false}));
  EXPECT_EQ(read_as<payload::ClipboardRequest>(R"(["clipboard_request"])"), payload::ClipboardRequest{});
  // The undeclared member "extra" is skipped without an error.
  EXPECT_EQ(read_as<payload::ClipboardRequest>(R"({"type":"clipboard_request","audit_required":true,"extra":1})"),
            payload::ClipboardRequest{true});
  EXPECT_EQ(read_as<payload::ClipboardAck>(R"(["clipboard_ack",true])"), payload::ClipboardAck{true});
  // 18446744073709551615 is 2^64 - 1, the largest byte_len that fits; the next test refuses the
  // number after it. The flag cannot be left off here, because native follows it and array
  // elements are matched by position.
  EXPECT_EQ(read_as<payload::ClipboardNative>(
                R"(["clipboard_native",18446744073709551615,true,{"kind":"ack","clipboard_id":"c1","accepted":true}])"),
            (payload::ClipboardNative{18446744073709551615u, true, {ClipboardMsg::Ack{"c1", true, std::nullopt}}}));
  // In the object form the same flag can be absent, as members are matched by name.
  EXPECT_EQ(read_as<payload::ClipboardNative>(
                R"({"type":"clipboard_native","byte_len":0,"native":{"kind":"request-data","clipboard_id":"c1","mime":"text/plain"}})"),
            (payload::ClipboardNative{0, false, {ClipboardMsg::RequestData{"c1", "text/plain"}}}));
}

TEST(ClipboardPayloads, RefuseWrongTypesAndShapes) {
  // For a short array the reported length is the position, tag not counted, of the first required
  // field without an element. ["clipboard_native",12] therefore gives 2, not 1: byte_len is 0, the
  // flag at 1 may be absent, and native at 2 may not. An array that is too long reports its full
  // count instead, as with true and 5 for clipboard_request. Numbers are not coerced: 2^64 no
  // longer fits an integer and is reported as floating point, and 1.0 is refused although it is
  // whole. A repeated member is refused even when both values agree.
  expect_refusals({
      {R"(["clipboard_native",12])",
       "invalid length 2, expected struct variant KelnRelayWirePayload::ClipboardNative with 3 elements"},
      {R"(["clipboard_native",12,false])",
       "invalid length 2, expected struct variant KelnRelayWirePayload::ClipboardNative with 3 elements"},
      {R"(["clipboard_native",12,{"kind":"ack","clipboard_id":"c","accepted":true}])",
       "invalid type: map, expected a boolean"},
      {R"(["clipboard_paste","hi",2])",
       "invalid length 2, expected struct variant KelnRelayWirePayload::ClipboardPaste with 3 elements"},
      {R"(["clipboard_request",true,5])", "invalid length 2, expected 1 element in sequence"},
      {R"(["clipboard_ack"])", "invalid length 0, expected struct variant KelnRelayWirePayload::ClipboardAck with 1 element"},
      {R"({"type":"clipboard_paste","text":"a","text_len":1})", "missing field `audit_required`"},
      {R"({"type":"clipboard_native"})", "missing field `byte_len`"},
      {R"({"type":"clipboard_native","byte_len":5})", "missing field `native`"},
      {R"({"type":"clipboard_native","byte_len":0,"native":null})", "invalid type: null, expected internally tagged enum ClipboardMsg"},
      {R"({"type":"clipboard_native","byte_len":18446744073709551616,"native":{}})",
       "invalid type: floating point `1.8446744073709552e19`, expected u64"},
      {R"({"type":"clipboard_copy","text":"a","text_len":-1})", "invalid value: integer `-1`, expected usize"},
      {R"({"type":"clipboard_copy","text":"a","text_len":1.0})", "invalid type: floating point `1.0`, expected usize"},
      {R"({"type":"clipboard_copy","text":null,"text_len":1})", "invalid type: null, expected a string"},
      {R"({"type":"clipboard_ack","accepted":"true"})", "invalid type: string \"true\", expected a boolean"},
      {R"({"type":"clipboard_ack","accepted":1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"type":"clipboard_request","audit_required":true,"audit_required":true})",
       "duplicate field `audit_required`"},
  });
}

TEST(NativeClipboard, ReadsEveryKindByNameOrIndex) {
  // Ack's third field is optional; left out, it reads as nullopt.
  EXPECT_EQ(read_native(R"({"kind":"ack","clipboard_id":"c1","accepted":true})"),
            (ClipboardMsg{ClipboardMsg::Ack{"c1", true, std::nullopt}}));
  // The tag "ack" takes the first element, so "busy" is the third field.
  EXPECT_EQ(read_native(R"(["ack","c1",false,"busy"])"), (ClipboardMsg{ClipboardMsg::Ack{"c1", false, "busy"}}));
  // An offer must carry items, even if empty, but may leave files out, which then reads as an
  // empty list.
  EXPECT_EQ(read_native(R"({"kind":"offer","clipboard_id":"c1","sequence":1,"items":[]})"),
            (ClipboardMsg{ClipboardMsg::Offer{"c1", 1, {}, {}}}));
  // Indices count from 0 in the order offer, request-data, data, ack, format-list, so 4 selects
  // the format list.
  EXPECT_EQ(read_native(R"({"kind":4,"clipboard_id":"c1","sequence":1,"files":[]})"),
            (ClipboardMsg{ClipboardMsg::FormatList{"c1", 1, {}}}));
  // The tag may follow the fields; members no record declares are skipped.
  EXPECT_EQ(read_native(R"({"clipboard_id":"c1","accepted":true,"type":"x","kind":"format-list-response"})"),
            (ClipboardMsg{ClipboardMsg::FormatListResponse{"c1", true}}));
  // The two numbers sit on the 32-bit boundary: the offset 4294967296 is 2^32 and needs a wider
  // type, while requested holds 4294967295, the largest u32. One more in requested is refused
  // further down.
  EXPECT_EQ(read_native(R"({"kind":"file-contents-request","clipboard_id":"c","stream_id":1,"list_index":2,)"
                        R"("flags":2,"offset":4294967296,"requested":4294967295})"),
            (ClipboardMsg{ClipboardMsg::FileContentsRequest{"c", 1, 2, 2, 4294967296u, 4294967295u}}));
  // The data after the success flag may be missing and reads as empty.
  EXPECT_EQ(read_native(R"(["file-contents-response","c",7,true])"),
            (ClipboardMsg{ClipboardMsg::FileContentsResponse{"c", 7, true, {}}}));

  // The bytes 0 and 255 are the two ends of what a data element may hold; 256 is refused below.
  const ClipboardItem png{ClipboardFormat::ImagePng, "image/png", 2, std::nullopt, {0, 255}};
  // A format may be a bare name or a map with that name as its single key, whose content must be
  // empty: null and {} both pass, while 1 is refused further down. All three spellings have to
  // give the same item.
  for (const char* format : {R"("image-png")", R"({"image-png":null})", R"({"image-png":{}})"}) {
    SCOPED_TRACE(format);
    EXPECT_EQ(read_native(std::string(R"({"kind":"data","clipboard_id":"c","item":{"format":)") + format +
                          R"(,"mime":"image/png","byte_len":2,"data":[0,255]}})"),
              (ClipboardMsg{ClipboardMsg::Data{"c", png}}));
  }
  // Arrays may nest: the item is itself an array, cut off after byte_len, so its optional fourth
  // field becomes nullopt and its data empty.
  EXPECT_EQ(read_native(R"(["data","c",["custom","x/y",0]])"),
            (ClipboardMsg{ClipboardMsg::Data{"c", {ClipboardFormat::Custom, "x/y", 0, std::nullopt, {}}}}));
}

TEST(NativeClipboard, ReadsFileEntries) {
  // Wraps a list of entries in a format-list message and returns a copy of what was read, so the
  // result outlives the local message. std::get throws if another kind came back, which fails the
  // test.
  const auto files = [](std::string_view list) {
    const ClipboardMsg m = read_native(R"({"kind":"format-list","clipboard_id":"c","sequence":1,"files":)" +
                                       std::string(list) + "}");
    return std::get<ClipboardMsg::FormatList>(m.body).files;
  };
  // A null sha256 and an absent transfer_id both read as nullopt.
  EXPECT_EQ(files(R"([{"name":"a","relative_path":"d/a","is_dir":false,"size":3,"sha256":null}])"),
            (std::vector<ClipboardFileEntry>{{"a", "d/a", false, 3, std::nullopt, std::nullopt}}));
  // An empty sha256 string is still a value: it stays "" and does not become nullopt, unlike the
  // null beside it. The second entry fills all six fields.
  EXPECT_EQ(files(R"([["a","b",true,0,"",null],["c","c",false,1,"ff","t1"]])"),
            (std::vector<ClipboardFileEntry>{{"a", "b", true, 0, "", std::nullopt}, {"c", "c", false, 1, "ff", "t1"}}));
  // A file list reads alike on its own, from a held value.
  const auto held = json::parse(R"([{"name":"a","relative_path":"a","is_dir":false,"size":1}])");
  // The result is dereferenced next, so a failed parse has to end the test here.
  ASSERT_TRUE(held);
  const auto entries = decode_clipboard_file_entries(*held);
  ASSERT_TRUE(entries) << entries.error().display();
  EXPECT_EQ(*entries, (std::vector<ClipboardFileEntry>{{"a", "a", false, 1, std::nullopt, std::nullopt}}));
}

TEST(NativeClipboard, RefusesWithTheExactTexts) {
  // Listed in index order, which is also the order the failure text uses; the entry at 4, counted
  // from 0, is the format-list read by number above.
  const std::string kinds =
      "expected one of `offer`, `request-data`, `data`, `ack`, `format-list`, `format-list-response`, "
      "`file-contents-request`, `file-contents-response`";
  const std::string formats =
      "expected one of `text-plain`, `text-html`, `text-rtf`, `image-png`, `image-svg`, `file-list`, `custom`";
  // Puts the given members inside the item of a data message, so a case varies only the item.
  const auto item = [](std::string_view fields) {
    return native(R"({"kind":"data","clipboard_id":"c","item":{)" + std::string(fields) + "}}");
  };
  // Puts one entry, in object or array form, into the files of a format list that is otherwise
  // complete.
  const auto file = [](std::string_view entry) {
    return native(R"({"kind":"format-list","clipboard_id":"c","sequence":1,"files":[)" + std::string(entry) + "]}");
  };
  // There are eight kinds, so the index 8 is just out of range, while -1 and 1.0 are not accepted
  // as identifiers at all. A format, unlike a kind, cannot be given by number. Names match by
  // case: "Offer" and "IMAGE-PNG" are unknown. A default covers only an absent member, so an offer
  // with null files is refused. Short arrays again name a position: ["custom","m"] lacks byte_len
  // at 2, and ["a","b",false] lacks size at 3.
  expect_refusals({
      {native(R"({"kind":8})"), "invalid value: integer `8`, expected variant index 0 <= i < 8"},
      {native(R"({"kind":-1})"), "invalid type: integer `-1`, expected variant identifier"},
      {native(R"({"kind":1.0})"), "invalid type: floating point `1.0`, expected variant identifier"},
      {native(R"({"kind":"Offer"})"), "unknown variant `Offer`, " + kinds},
      {native(R"({"clipboard_id":"c1"})"), "missing field `kind`"},
      {native("[]"), "missing field `kind`"},
      {native(R"("offer")"), "invalid type: string \"offer\", expected internally tagged enum ClipboardMsg"},
      {native(R"({"kind":"ack","clipboard_id":"c1"})"), "missing field `accepted`"},
      {native(R"({"kind":"ack","kind":"ack","clipboard_id":"c1","accepted":true})"), "duplicate field `kind`"},
      {native(R"({"kind":"format-list","clipboard_id":"c1","sequence":1})"), "missing field `files`"},
      {native(R"({"kind":"offer","clipboard_id":"c1","sequence":1,"items":[],"files":null})"),
       "invalid type: null, expected a sequence"},
      {native(R"(["offer","c1",1])"), "invalid length 2, expected struct variant ClipboardMsg::Offer with 4 elements"},
      {native(R"(["request-data","c1"])"),
       "invalid length 1, expected struct variant ClipboardMsg::RequestData with 2 elements"},
      {native(R"(["format-list-response","c1",true,1])"), "invalid length 3, expected 2 elements in sequence"},
      {native(R"({"kind":"file-contents-request","clipboard_id":"c","stream_id":1,"list_index":2,"flags":2,"offset":0,"requested":4294967296})"),
       "invalid value: integer `4294967296`, expected u32"},
      {native(R"({"kind":"file-contents-response","clipboard_id":"c","stream_id":1})"), "missing field `success`"},
      {item(R"("format":"IMAGE-PNG","mime":"m","byte_len":0)"), "unknown variant `IMAGE-PNG`, " + formats},
      {item(R"("format":3,"mime":"m","byte_len":0)"), "invalid type: integer `3`, expected string or map"},
      {item(R"("format":{},"mime":"m","byte_len":0)"), "invalid value: map, expected map with a single key"},
      {item(R"("format":{"image-png":1},"mime":"m","byte_len":0)"), "invalid type: integer `1`, expected unit"},
      {item(R"("format":"custom","mime":"m","byte_len":1,"data":[256])"), "invalid value: integer `256`, expected u8"},
      {native(R"({"kind":"data","clipboard_id":"c","item":["custom","m"]})"),
       "invalid length 2, expected struct ClipboardItem with 5 elements"},
      {native(R"({"kind":"data","clipboard_id":"c","item":"x"})"), "invalid type: string \"x\", expected struct ClipboardItem"},
      {file(R"(["a","b",false])"), "invalid length 3, expected struct ClipboardFileEntry with 6 elements"},
      {file(R"({"name":"a","relative_path":"a","is_dir":"false","size":3})"),
       "invalid type: string \"false\", expected a boolean"},
      {file("7"), "invalid type: integer `7`, expected struct ClipboardFileEntry"},
  });
}

TEST(NativeClipboard, WritesTheFormatListItReads) {
  // The absent sha256 and the present transfer_id show both ways an optional field can be written.
  const ClipboardMsg list{ClipboardMsg::FormatList{"clipfiles-1", 1, {{"a b.txt", "a b.txt", false, 5, std::nullopt, "t1"}}}};
  const auto text = encode_clipboard_msg(list);
  ASSERT_TRUE(text) << text.error().display();
  // The text is compared whole, so member order counts: the tag comes first, then the fields as
  // declared. The sha256 without a value is left out rather than written as null.
  EXPECT_EQ(*text,
            R"({"kind":"format-list","clipboard_id":"clipfiles-1","sequence":1,"files":[{"name":"a b.txt","relative_path":"a b.txt","is_dir":false,"size":5,"transfer_id":"t1"}]})");
  // Reads the written text back through a held value and decode_clipboard_msg, which must give the
  // message the test started from.
  const auto held = json::parse(*text);
  ASSERT_TRUE(held);
  const auto back = decode_clipboard_msg(*held);
  ASSERT_TRUE(back) << back.error().display();
  EXPECT_EQ(*back, list);
}

}  // namespace
}  // namespace tessary::relay
