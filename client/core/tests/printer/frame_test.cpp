/*
 * Checks the JSON form of printer frames in both directions, from a frame to exact text and from
 * text to a frame or an exact error message. Encoding applies the limits of validate_printer_frame
 * before it gives out bytes; parsing first reads the JSON, the step decode_printer_frame does
 * alone, and then applies the same limits. The prefix tells which stage failed: "printer parse:"
 * for text that cannot be read as a frame, "printer rejected:" for a readable frame that breaks a
 * limit. The helpers record a failure and carry on, so one bad row does not stop its table.
 */
#include "tessary/printer/frame.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace tessary::printer {
namespace {

using F = PrinterFrame;
using Kind = PrinterCodecError::Kind;

std::string text_of(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// On failure this records the error and returns an empty string, which matches no expected text,
// so the caller's comparison fails too and its loop goes on to the next row.
std::string encode_text(const PrinterFrame& f) {
  auto r = encode_printer_frame(f);
  EXPECT_TRUE(r) << (r ? "" : r.error().display());
  return r ? text_of(*r) : std::string{};
}

// Returns a default frame after a recorded failure, because a result that holds an error has no
// frame to dereference. The ternary in the message is there for the opposite case: error() may be
// read only when there is one.
PrinterFrame parse_ok(std::string_view text) {
  auto r = parse_printer_frame(text);
  EXPECT_TRUE(r) << text << ": " << (r ? "" : r.error().display());
  return r ? *r : PrinterFrame{};
}

// For text that has to fail. If it parses after all, the failure is recorded here, and the early
// return keeps error() from being called on a successful result.
std::string parse_error(std::string_view text) {
  auto r = parse_printer_frame(text);
  if (r) {
    ADD_FAILURE() << "parsed: " << text;
    return {};
  }
  return r.error().display();
}

// Everything but the id and the formats is fixed and acceptable, so a test varies only what it is
// about. The initialisers follow the field order: id, display name, make and model, color, duplex,
// formats.
PrinterDescriptor printer(std::string id, std::vector<std::string> mimes = {"application/pdf"}) {
  return {std::move(id), "Office Laser", "ACME 9000", true, false, std::move(mimes)};
}

// The JSON of an announce with these printers, written by hand so that it may break the checks.
std::string announce_json(const std::vector<std::pair<std::string, std::string>>& id_and_mime) {
  // Ids and formats go in unescaped, so callers must pass text without quotes, backslashes or
  // control characters.
  std::string s = R"({"op":"announce","seq":1,"printers":[)";
  for (std::size_t i = 0; i < id_and_mime.size(); ++i) {
    if (i > 0) s += ',';
    s += R"({"id":")" + id_and_mime[i].first +
         R"(","display_name":"d","make_model":"m","color":false,"duplex":false,"mime_supported":[")" +
         id_and_mime[i].second + R"("]})";
  }
  return s + "]}";
}

TEST(PrinterFrame, EncodesEveryVariantExactlyAndReadsItBack) {
  const struct {
    PrinterFrame frame;
    std::string_view text;
  } cases[] = {
      {{F::JobDone{"j7", std::nullopt, 512}}, R"({"op":"job-done","job_id":"j7","bytes":512})"},
      {{F::JobDone{"j7", 3, 4}}, R"({"op":"job-done","job_id":"j7","pages":3,"bytes":4})"},
      {{F::JobDone{"j7", std::nullopt, std::nullopt}}, R"({"op":"job-done","job_id":"j7"})"},
      {{F::Announce{std::numeric_limits<std::uint64_t>::max(), {}}},
       R"({"op":"announce","seq":18446744073709551615,"printers":[]})"},
      {{F::Announce{1, {printer("office", {}), printer("home", {"image/png", "application/pdf"})}}},
       R"({"op":"announce","seq":1,"printers":[)"
       R"({"id":"office","display_name":"Office Laser","make_model":"ACME 9000","color":true,"duplex":false,"mime_supported":[]},)"
       R"({"id":"home","display_name":"Office Laser","make_model":"ACME 9000","color":true,"duplex":false,"mime_supported":["image/png","application/pdf"]}]})"},
      {{F::JobRequest{"j1", "office", "application/pdf", std::nullopt, "", {}}},
       R"({"op":"job-request","job_id":"j1","printer_id":"office","mime_type":"application/pdf","options":{"duplex":false,"color":false,"copies":0}})"},
      {{F::JobRequest{"j1", "office", "image/urf", 99, "Q3 \"report\"", {true, true, 4294967295u, "iso_a4_210x297mm"}}},
       R"({"op":"job-request","job_id":"j1","printer_id":"office","mime_type":"image/urf","total_bytes":99,"title":"Q3 \"report\"",)"
       R"("options":{"duplex":true,"color":true,"copies":4294967295,"media_size":"iso_a4_210x297mm"}})"},
      {{F::JobChunk{"j1", 4294967295u, "QUJD", true}},
       R"({"op":"job-chunk","job_id":"j1","seq":4294967295,"data_b64":"QUJD","last":true})"},
      {{F::JobChunk{"j1", 0, "", false}}, R"({"op":"job-chunk","job_id":"j1","seq":0,"data_b64":"","last":false})"},
      {{F::JobAccepted{"j1"}}, R"({"op":"job-accepted","job_id":"j1"})"},
      {{F::JobError{"\x01\x1f\t\\/\xc3\xa9", "line\nbreak\r\b\f"}},
       "{\"op\":\"job-error\",\"job_id\":\"\\u0001\\u001f\\t\\\\/\xc3\xa9\",\"message\":\"line\\nbreak\\r\\b\\f\"}"},
  };
  for (const auto& c : cases) {
    const std::string written = encode_text(c.frame);
    // The round trip alone would miss a change of the wire format made in writer and reader alike,
    // and the text alone would miss a reader that loses a field, so both are checked.
    EXPECT_EQ(written, c.text);
    EXPECT_EQ(parse_ok(written), c.frame) << c.text;
  }
}

TEST(PrinterFrame, ReadsOtherFormsOrdersAndDefaults) {
  // Three rows share this value: the positional form, an object with op as its last key, and one
  // with a null total_bytes and an unknown key. Since op may come last, the reader has to keep the
  // other fields until it knows the variant.
  const PrinterFrame request{F::JobRequest{"j1", "p", "application/pdf", std::nullopt, "", {}}};
  // In the array form the tag comes first and the fields follow in order, so trailing ones with a
  // default can be omitted: ["job-chunk","j1",2,"QUJD"] gets last=false. Nested options and
  // printers may be arrays as well; options of [true,false,2] leave media_size empty.
  const struct {
    std::string_view text;
    PrinterFrame frame;
  } cases[] = {
      {R"(["job-accepted","j1"])", {F::JobAccepted{"j1"}}},
      {R"(["job-chunk","j1",2,"QUJD"])", {F::JobChunk{"j1", 2, "QUJD", false}}},
      {R"(["job-chunk","j1",2,"QUJD",true])", {F::JobChunk{"j1", 2, "QUJD", true}}},
      {R"(["job-request","j1","p","application/pdf",null,"",{}])", request},
      {R"(["job-request","j1","p","application/pdf",7,"T",[true,false,2]])",
       {F::JobRequest{"j1", "p", "application/pdf", 7, "T", {true, false, 2, ""}}}},
      {R"(["job-done","j1"])", {F::JobDone{"j1", std::nullopt, std::nullopt}}},
      {R"({"job_id":"j1","printer_id":"p","mime_type":"application/pdf","options":{},"op":"job-request"})", request},
      {R"({"op":"job-request","job_id":"j1","printer_id":"p","mime_type":"application/pdf","total_bytes":null,"options":{},"x":[1,{"y":null}]})",
       request},
      {R"({"op":"job-chunk","job_id":"j1","seq":0,"data_b64":""})", {F::JobChunk{"j1", 0, "", false}}},
      {R"({"op":"job-done","job_id":"j1","pages":null,"bytes":null})", {F::JobDone{"j1", std::nullopt, std::nullopt}}},
      {R"({"op":"announce","seq":18446744073709551615,"printers":[["a","b","c",true,true,["image/png"]]]})",
       {F::Announce{std::numeric_limits<std::uint64_t>::max(), {{"a", "b", "c", true, true, {"image/png"}}}}}},
      {R"({"op":"announce","seq":1,"printers":[{"mime_supported":[],"duplex":true,"color":false,"make_model":"m","display_name":"d","id":"x","extra":1}]})",
       {F::Announce{1, {{"x", "d", "m", false, true, {}}}}}},
      {" \r\n\t{\"op\":\"job-accepted\",\"job_id\":\"j\"} \t\r\n", {F::JobAccepted{"j"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_ok(c.text), c.frame) << c.text;
}

TEST(PrinterFrame, ReadingFaultsAreParseErrorsWithTheReadersText) {
  // Syntax and tag faults carry a position, faults in a variant's own fields do not, as the two
  // duplicate-field rows show. The column counts characters from 1 up to the last one read: in
  // {"op":7 the 7 is at column 7, and empty input gives column 0.
  const struct {
    // A null stands for absence only in the optional numbers: title and last refuse it although
    // both may be left out.
    std::string_view text;
    // For a short array, the invalid length is the index of the first missing field without a
    // default, not the number of values given. A job-request with 3 values after the tag reports
    // 5: total_bytes and title at 3 and 4 may be absent, options at 5 may not. Surplus values are
    // counted in full, so two values for job-accepted report 2.
    std::string_view display;
  } cases[] = {
      {"", "printer parse: EOF while parsing a value at line 1 column 0"},
      {"  ", "printer parse: EOF while parsing a value at line 1 column 2"},
      {"[]", "printer parse: missing field `op` at line 1 column 2"},
      {"{}", "printer parse: missing field `op` at line 1 column 2"},
      {R"({"job_id":"j"})", "printer parse: missing field `op` at line 1 column 14"},
      {"\"job-done\"", "printer parse: invalid type: string \"job-done\", expected internally tagged enum PrinterFrame at line 1 column 10"},
      {"null", "printer parse: invalid type: null, expected internally tagged enum PrinterFrame at line 1 column 4"},
      {R"({"op":"job-accepted","job_id":"j1"} x)", "printer parse: trailing characters at line 1 column 37"},
      {R"({"op":"job-accepted","job_id":"j1"}{})", "printer parse: trailing characters at line 1 column 36"},
      {R"({"op":"Job-Done","job_id":"j1"})",
       "printer parse: unknown variant `Job-Done`, expected one of `announce`, `job-request`, `job-chunk`, "
       "`job-accepted`, `job-done`, `job-error` at line 1 column 16"},
      {R"({"op":7,"job_id":"j1"})", "printer parse: invalid type: integer `7`, expected variant identifier at line 1 column 7"},
      {R"({"op":"job-done","op":"job-done","job_id":"j1"})", "printer parse: duplicate field `op` at line 1 column 21"},
      {R"({"op":"job-done","job_id":"a","job_id":"b"})", "printer parse: duplicate field `job_id`"},
      {R"({"op":"job-request","job_id":"j1","printer_id":"p","mime_type":"application/pdf"})",
       "printer parse: missing field `options`"},
      {R"({"op":"job-chunk","seq":0,"data_b64":""})", "printer parse: missing field `job_id`"},
      {R"(["job-request","j1","p","application/pdf"])",
       "printer parse: invalid length 5, expected struct variant PrinterFrame::JobRequest with 6 elements"},
      {R"(["job-chunk","j1",0])", "printer parse: invalid length 2, expected struct variant PrinterFrame::JobChunk with 4 elements"},
      {R"(["announce",1])", "printer parse: invalid length 1, expected struct variant PrinterFrame::Announce with 2 elements"},
      {R"(["job-accepted"])", "printer parse: invalid length 0, expected struct variant PrinterFrame::JobAccepted with 1 element"},
      {R"(["job-accepted","j1","x"])", "printer parse: invalid length 2, expected 1 element in sequence"},
      {R"(["job-error","j1"])", "printer parse: invalid length 1, expected struct variant PrinterFrame::JobError with 2 elements"},
      {R"({"op":"job-request","job_id":"j1","printer_id":"p","mime_type":"application/pdf","title":null,"options":{}})",
       "printer parse: invalid type: null, expected a string"},
      {R"({"op":"job-chunk","job_id":"j1","seq":0,"data_b64":"","last":null})",
       "printer parse: invalid type: null, expected a boolean"},
      {R"({"op":"job-chunk","job_id":"j1","seq":4294967296,"data_b64":""})",
       "printer parse: invalid value: integer `4294967296`, expected u32"},
      {R"({"op":"job-done","job_id":"j1","bytes":1.0})", "printer parse: invalid type: floating point `1.0`, expected u64"},
      {R"({"op":"job-done","job_id":"j1","pages":-1})", "printer parse: invalid value: integer `-1`, expected u32"},
      {R"({"op":"announce","seq":-1,"printers":[]})", "printer parse: invalid value: integer `-1`, expected u64"},
      {R"({"op":"announce","seq":1,"printers":{}})", "printer parse: invalid type: map, expected a sequence"},
      {R"({"op":"announce","seq":1,"printers":["x"]})",
       "printer parse: invalid type: string \"x\", expected struct PrinterDescriptor"},
      {R"({"op":"announce","seq":1,"printers":[["a","b","c",true,true]]})",
       "printer parse: invalid length 5, expected struct PrinterDescriptor with 6 elements"},
      {R"({"op":"announce","seq":1,"printers":[["a","b","c",true,true,[],1]]})",
       "printer parse: invalid length 7, expected 6 elements in sequence"},
      {R"({"op":"announce","seq":1,"printers":[{"id":"a","display_name":"b","make_model":"c","color":true,"duplex":true,"mime_supported":"application/pdf"}]})",
       "printer parse: invalid type: string \"application/pdf\", expected a sequence"},
      {R"({"op":"announce","seq":1,"printers":[{"id":"a","display_name":"b","make_model":"c","color":true,"duplex":true}]})",
       "printer parse: missing field `mime_supported`"},
      {R"({"op":"job-request","job_id":"j1","printer_id":"p","mime_type":"application/pdf","options":null})",
       "printer parse: invalid type: null, expected struct PrintOptions"},
      {R"({"op":"job-request","job_id":"j1","printer_id":"p","mime_type":"application/pdf","options":[false,false,0,"",1]})",
       "printer parse: invalid length 5, expected 4 elements in sequence"},
      {R"({"op":"job-request","job_id":"j1","printer_id":"p","mime_type":"application/pdf","options":{"copies":1,"copies":2}})",
       "printer parse: duplicate field `copies`"},
      {R"({"op":"job-request","job_id":"j1","printer_id":"p","mime_type":"application/pdf","options":{"duplex":null}})",
       "printer parse: invalid type: null, expected a boolean"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_error(c.text), c.display) << c.text;
}

TEST(PrinterFrame, ChecksRunBeforeSendingAndAfterReading) {
  // All 64 share the id p: the count is at its limit, and repeated ids are accepted.
  std::vector<PrinterDescriptor> sixty_four(64, printer("p"));
  // Each of these also has an empty id and an unsupported format, so the expected message shows
  // that the count is checked before the printers themselves.
  std::vector<PrinterDescriptor> sixty_five_faulty(65, printer("", {"text/plain"}));
  // The id limit of 128 is in bytes: 64 times the two-byte é is 128 and passes, 65 times is 130
  // and fails although it is only 65 characters.
  std::string e_acute_64, e_acute_65;
  for (int i = 0; i < 64; ++i) e_acute_64 += "\xc3\xa9";
  e_acute_65 = e_acute_64 + "\xc3\xa9";
  const std::string max_b64(max_chunk_b64_bytes, 'A');

  // In the row with two bad printers the first one's format is reported, not the second one's
  // empty id: a printer is checked in full before the next is looked at. Job errors pass even when
  // both texts are empty.
  const struct {
    const char* name;
    PrinterFrame frame;
    std::optional<std::string_view> rejected;
  } cases[] = {
      {"64 printers", {F::Announce{1, sixty_four}}, std::nullopt},
      {"65 faulty printers", {F::Announce{1, sixty_five_faulty}}, "printer: too many printers in one announce"},
      {"no printers", {F::Announce{1, {}}}, std::nullopt},
      {"empty mime list", {F::Announce{1, {printer("p", {})}}}, std::nullopt},
      {"128-byte id", {F::Announce{1, {printer(std::string(128, 'a'))}}}, std::nullopt},
      {"129-byte id", {F::Announce{1, {printer(std::string(129, 'a'))}}}, "printer: id missing or too long"},
      {"64 two-byte characters", {F::Announce{1, {printer(e_acute_64)}}}, std::nullopt},
      {"65 two-byte characters", {F::Announce{1, {printer(e_acute_65)}}}, "printer: id missing or too long"},
      {"empty id", {F::Announce{1, {printer("")}}}, "printer: id missing or too long"},
      {"first printer's mime before second's id",
       {F::Announce{1, {printer("a", {"application/pdf", "text/plain"}), printer("")}}},
       "printer: unsupported mime in announce"},
      {"upper case in announce", {F::Announce{1, {printer("a", {"Application/pdf"})}}}, "printer: unsupported mime in announce"},
      {"trailing space in announce", {F::Announce{1, {printer("a", {"application/pdf "})}}},
       "printer: unsupported mime in announce"},
      {"parameters in announce", {F::Announce{1, {printer("a", {"application/pdf; q=1"})}}},
       "printer: unsupported mime in announce"},
      {"all six accepted", {F::Announce{1, {printer("a", {"image/urf", "image/png", "image/jpeg", "application/pdf",
                                                          "application/postscript", "application/vnd.cups-raw"})}}},
       std::nullopt},
      {"upper case in request", {F::JobRequest{"j", "p", "Application/pdf", {}, "", {}}}, "printer: job requests unsupported mime"},
      {"trailing space in request", {F::JobRequest{"j", "p", "image/png ", {}, "", {}}}, "printer: job requests unsupported mime"},
      {"parameters in request", {F::JobRequest{"j", "p", "image/png;x=1", {}, "", {}}}, "printer: job requests unsupported mime"},
      {"raw in request", {F::JobRequest{"j", "p", "application/vnd.cups-raw", {}, "", {}}}, std::nullopt},
      {"16 MiB of base64", {F::JobChunk{"j", 0, max_b64, false}}, std::nullopt},
      {"one byte more", {F::JobChunk{"j", 0, max_b64 + "A", false}}, "printer: chunk too large"},
      {"answers are not checked", {F::JobError{"", ""}}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(validate_printer_frame(c.frame), c.rejected ? std::optional<std::string>(*c.rejected) : std::nullopt);
    // The encoder must agree with validate_printer_frame on each row, accepting what it accepts
    // and refusing with the same text.
    auto encoded = encode_printer_frame(c.frame);
    if (!c.rejected) {
      EXPECT_TRUE(encoded);
      continue;
    }
    // The lines below need a result that holds an error, so a success here has to end the test,
    // and with it the remaining rows.
    ASSERT_FALSE(encoded);
    EXPECT_EQ(encoded.error(), (PrinterCodecError{Kind::Rejected, std::string(*c.rejected)}));
    // The stored text already starts with "printer: ", so the displayed one carries the word
    // twice.
    EXPECT_EQ(encoded.error().display(), "printer rejected: " + std::string(*c.rejected));
  }
}

TEST(PrinterFrame, ReaderRefusesFramesThatFailTheChecks) {
  // Each entry has an empty id and an unsupported format: here too the count must be reported
  // first.
  std::vector<std::pair<std::string, std::string>> sixty_five(65, {"", "x"});
  const struct {
    // Owns its text, unlike the views in the other tables: these inputs are built at run time, and
    // a view of the temporaries would dangle.
    std::string text;
    std::string_view display;
  } cases[] = {
      {announce_json(sixty_five), "printer rejected: printer: too many printers in one announce"},
      {announce_json({{std::string(129, 'i'), "application/pdf"}}), "printer rejected: printer: id missing or too long"},
      {announce_json({{"a", "text/plain"}, {"", "application/pdf"}}), "printer rejected: printer: unsupported mime in announce"},
      {R"({"op":"job-request","job_id":"j","printer_id":"p","mime_type":"Application/pdf","options":{}})",
       "printer rejected: printer: job requests unsupported mime"},
      {R"({"op":"job-chunk","job_id":"j","seq":0,"data_b64":")" + std::string(max_chunk_b64_bytes + 1, 'A') + "\"}",
       "printer rejected: printer: chunk too large"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_error(c.text), c.display);
    // Shows that the refusal comes from the limits and not from broken JSON.
    EXPECT_TRUE(decode_printer_frame(c.text)) << "the reading step alone does not check";
  }
}

TEST(PrinterFrame, DebugTextNamesTheVariantAndKeepsLongDataOut) {
  // Only the length of data_b64 may show, so 4096 characters of data appear as <4096 bytes>.
  const PrinterFrame chunk{F::JobChunk{"j1", 3, std::string(4096, 'A'), true}};
  EXPECT_EQ(debug_text(chunk), R"(JobChunk { job_id: "j1", seq: 3, data_b64: <4096 bytes>, last: true })");
  const PrinterFrame done{F::JobDone{"j7", std::nullopt, 512}};
  EXPECT_EQ(debug_text(done), R"(JobDone { job_id: "j7", pages: None, bytes: Some(512) })");
  // A long message is cut as well: with 5000 characters of input, the whole text including the
  // names stays under 1100 bytes.
  const PrinterFrame error{F::JobError{"j", std::string(5000, 'x')}};
  EXPECT_LT(debug_text(error).size(), 1100u);
}

}  // namespace
}  // namespace tessary::printer
