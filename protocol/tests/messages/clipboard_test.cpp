/*
 * Encodes and decodes clipboard envelopes from tables of literal JSON and compares whole texts, so
 * a change in member order or message wording fails. Accepted input is covered twice: once from
 * value to text and back, and once from given texts, some of them in forms the encoder does not
 * write. Refused input goes through expect_errors with decode_clipboard_envelope as the function
 * to run. The file entries are only written here, into an object that the test itself opens and
 * closes.
 */
#include "tessary/protocol/clipboard.hpp"

#include <gtest/gtest.h>

#include "error_case.hpp"
#include "tessary/json/writer.hpp"

namespace tessary::protocol {
namespace {

using testing::ErrorCase;

// The encoder returns bytes while the decoder is given text, so the bytes are copied one for one
// with no conversion.
std::string as_text(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

TEST(ClipboardEnvelope, WritesKindThenBytesAndReadsBack) {
  const struct {
    ClipboardEnvelope envelope;
    std::string_view text;
  } cases[] = {
      {{ClipboardEnvelope::Text{""}}, R"({"kind":"text","bytes":""})"},
      {{ClipboardEnvelope::Text{"aMOp"}}, R"({"kind":"text","bytes":"aMOp"})"},
      {{ClipboardEnvelope::Png{"iVBORw0KGgo+/A=="}}, R"({"kind":"png","bytes":"iVBORw0KGgo+/A=="})"},
  };
  for (const auto& c : cases) {
    const std::string written = as_text(encode_clipboard_envelope(c.envelope).value());
    EXPECT_EQ(written, c.text);
    const auto back = decode_clipboard_envelope(written);
    // A failed read has no value to compare, so ASSERT ends the test before *back is used.
    ASSERT_TRUE(back) << back.error().display();
    EXPECT_EQ(*back, c.envelope);
  }
}

// Member order is free, and an array gives the tag first and then the fields, so ["png","AAAA"]
// reads as Png holding AAAA. The unknown member files is skipped, and bytes that are not base64
// come through unchanged.
TEST(ClipboardEnvelope, ReadsOtherFormsAndKeepsBytesUnchecked) {
  const struct {
    std::string_view text;
    ClipboardEnvelope envelope;
  } cases[] = {
      {R"({"bytes":"QQ==","kind":"text"})", {ClipboardEnvelope::Text{"QQ=="}}},
      {R"({"kind":"text","bytes":"QQ=="})", {ClipboardEnvelope::Text{"QQ=="}}},
      {R"(["png","AAAA"])", {ClipboardEnvelope::Png{"AAAA"}}},
      {R"({"kind":"png","bytes":"not base64 at all!","files":[{"name":"x"}]})",
       {ClipboardEnvelope::Png{"not base64 at all!"}}},
  };
  for (const auto& c : cases) {
    const auto r = decode_clipboard_envelope(c.text);
    ASSERT_TRUE(r) << c.text << ": " << r.error().display();
    EXPECT_EQ(*r, c.envelope) << c.text;
  }
}

TEST(ClipboardEnvelope, RefusesWithExactTextsAndPositions) {
  const ErrorCase cases[] = {
      {R"({"kind":"Text","bytes":""})", "unknown variant `Text`, expected `text` or `png`", R"({"kind":"Text")"},
      {R"({"kind":"PNG","bytes":""})", "unknown variant `PNG`, expected `text` or `png`", R"({"kind":"PNG")"},
      {R"({"kind":"format-list","files":[]})", "unknown variant `format-list`, expected `text` or `png`",
       R"({"kind":"format-list")"},
      {R"({"kind":1,"bytes":""})", "invalid type: integer `1`, expected variant identifier", R"({"kind":1)"},
      {"{}", "missing field `kind`", "{}"},
      {"[]", "missing field `kind`", "[]"},
      {R"({"kind":"text","kind":"png","bytes":""})", "duplicate field `kind`", R"({"kind":"text","kind")"},
      {R"("text")", R"(invalid type: string "text", expected internally tagged enum ClipboardEnvelope)", R"("text")"},
      {"3", "invalid type: integer `3`, expected internally tagged enum ClipboardEnvelope", "3"},
      {"false", "invalid type: boolean `false`, expected internally tagged enum ClipboardEnvelope", "false"},
      {"null", "invalid type: null, expected internally tagged enum ClipboardEnvelope", "null"},
      {R"({"kind":"text","bytes":""}])", "trailing characters", R"({"kind":"text","bytes":""}])"},
      {R"({"kind":"png"})", "missing field `bytes`", std::nullopt},
      {R"({"kind":"png","bytes":"","bytes":""})", "duplicate field `bytes`", std::nullopt},
      {R"({"kind":"png","bytes":null})", "invalid type: null, expected a string", std::nullopt},
      {R"({"kind":"text","bytes":12})", "invalid type: integer `12`, expected a string", std::nullopt},
      {R"(["text"])", "invalid length 0, expected struct variant ClipboardEnvelope::Text with 1 element",
       std::nullopt},
      {R"(["png"])", "invalid length 0, expected struct variant ClipboardEnvelope::Png with 1 element",
       std::nullopt},
      {R"(["text","a","b"])", "invalid length 2, expected 1 element in sequence", std::nullopt},
  };
  testing::expect_errors(cases, decode_clipboard_envelope);
}

// sha256 and transfer_id are left out when they hold nullopt, but an empty string counts as
// present, so the last case writes "sha256":"". One size is 18446744073709551615, the largest
// 64-bit value, which must come out digit for digit.
TEST(ClipboardFileEntries, WriteOnlyPresentMembersInOrder) {
  const struct {
    std::vector<ClipboardFileEntry> entries;
    std::string_view text;
  } cases[] = {
      {{}, R"({"op":1,"files":[]})"},
      {{{"a.txt", "d/a.txt", false, 5, std::nullopt, std::nullopt}},
       R"({"op":1,"files":[{"name":"a.txt","relative_path":"d/a.txt","is_dir":false,"size":5}]})"},
      {{{"d", "d", true, 0, "ff", "t1"}, {"b", "d/b", false, 18446744073709551615u, std::nullopt, "t2"}},
       R"({"op":1,"files":[{"name":"d","relative_path":"d","is_dir":true,"size":0,"sha256":"ff","transfer_id":"t1"},)"
       R"({"name":"b","relative_path":"d/b","is_dir":false,"size":18446744073709551615,"transfer_id":"t2"}]})"},
      {{{"q\"", "", false, 1, "", std::nullopt}},
       R"({"op":1,"files":[{"name":"q\"","relative_path":"","is_dir":false,"size":1,"sha256":""}]})"},
  };
  for (const auto& c : cases) {
    // write_clipboard_file_entries adds a files member without braces around it, so it must run
    // between begin_object and end_object. With op written first, the comma before files is
    // checked too.
    json::Writer w;
    w.begin_object();
    json::write_u64_field(w, "op", 1);
    write_clipboard_file_entries(w, c.entries);
    w.end_object();
    EXPECT_EQ(w.text(), c.text);
  }
}

}  // namespace
}  // namespace tessary::protocol
