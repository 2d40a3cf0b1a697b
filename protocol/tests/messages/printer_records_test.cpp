/*
 * Checks the readers, writers and name lookups for printer records. The readers take JSON values
 * that are already parsed, so each text first goes through parsed and the errors display as bare
 * messages without line or column. Options and descriptors both come as objects or arrays, but
 * options fill gaps with defaults while descriptors insist on their fields.
 */
#include "tessary/protocol/printer_records.hpp"

#include <gtest/gtest.h>

namespace tessary::protocol {
namespace {

// On bad JSON this records a failure and returns a default Value, so the caller still has
// something to pass to a reader.
json::Value parsed(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : json::Value{};
}

// The array order is duplex, color, copies, media_size. A short array such as [true,true,2] leaves
// media_size empty, but a fifth element is refused. A field may be absent, yet null is not taken
// as absent.
TEST(PrinterRecords, OptionsReadFromHeldValues) {
  const struct {
    std::string_view text;
    std::optional<PrintOptions> options;
    std::string_view error;
  } cases[] = {
      {"{}", PrintOptions{}, ""},
      {"[]", PrintOptions{}, ""},
      {R"([true,true,2])", PrintOptions{true, true, 2, ""}, ""},
      {R"({"media_size":"A4","x":null,"copies":3})", PrintOptions{false, false, 3, "A4"}, ""},
      {"null", std::nullopt, "invalid type: null, expected struct PrintOptions"},
      {R"("duplex")", std::nullopt, "invalid type: string \"duplex\", expected struct PrintOptions"},
      {R"({"color":null})", std::nullopt, "invalid type: null, expected a boolean"},
      {R"({"copies":1,"copies":1})", std::nullopt, "duplicate field `copies`"},
      {R"([false,false,0,"",0])", std::nullopt, "invalid length 5, expected 4 elements in sequence"},
  };
  for (const auto& c : cases) {
    const auto r = read_print_options(parsed(c.text));
    // A row with options expects success and does not use error; a row with nullopt expects
    // exactly that error.
    if (c.options) {
      EXPECT_TRUE(r) << c.text;
      if (r) {
        EXPECT_EQ(*r, *c.options) << c.text;
      }
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error().display(), c.error) << c.text;
    }
  }
}

// One list may mix both forms: the first descriptor is an array, the second an object, and their
// order is kept.
TEST(PrinterRecords, DescriptorListsReadFromHeldValues) {
  const auto two = read_printer_descriptors(parsed(
      R"([["a","A","m",true,false,["image/png"]],{"id":"b","display_name":"B","make_model":"n","color":false,"duplex":true,"mime_supported":[]}])"));
  ASSERT_TRUE(two);
  EXPECT_EQ(*two, (std::vector<PrinterDescriptor>{{"a", "A", "m", true, false, {"image/png"}}, {"b", "B", "n", false, true, {}}}));
  EXPECT_TRUE(read_printer_descriptors(parsed("[]"))->empty());

  // The first missing field is the one named, so an object with only id reports display_name.
  // Arrays need exactly 6 elements, and 4 or 7 are refused with different messages.
  const std::pair<std::string_view, std::string_view> failures[] = {
      {"{}", "invalid type: map, expected a sequence"},
      {"null", "invalid type: null, expected a sequence"},
      {R"([{"id":"a"}])", "missing field `display_name`"},
      {R"([{"id":"a","id":"b"}])", "duplicate field `id`"},
      {R"([["a","A","m",true]])", "invalid length 4, expected struct PrinterDescriptor with 6 elements"},
      {R"([["a","A","m",true,false,[],7]])", "invalid length 7, expected 6 elements in sequence"},
      {R"([1])", "invalid type: integer `1`, expected struct PrinterDescriptor"},
  };
  for (const auto& [text, error] : failures) {
    const auto r = read_printer_descriptors(parsed(text));
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().display(), error) << text;
  }
}

// Both writers add a named member to the object that is already open. An empty media_size is left
// out, while color is written even when false. The name and format lookups are case-sensitive, so
// Options and application/PDF do not match.
TEST(PrinterRecords, WritersAndFieldNames) {
  json::Writer w;
  w.begin_object();
  write_print_options(w, {true, false, 2, ""});
  write_mime_supported(w, {"application/pdf", "image/urf"});
  w.end_object();
  EXPECT_EQ(w.text(), R"({"options":{"duplex":true,"color":false,"copies":2},"mime_supported":["application/pdf","image/urf"]})");

  EXPECT_EQ(read_job_request_field("job_id"), JobRequestField::JobId);
  EXPECT_EQ(read_job_request_field("options"), JobRequestField::Options);
  EXPECT_EQ(read_job_request_field("total_bytes"), JobRequestField::TotalBytes);
  EXPECT_EQ(read_job_request_field("Options"), std::nullopt);
  EXPECT_EQ(read_job_request_field("data_b64"), std::nullopt);

  for (std::string_view mime : accepted_document_formats) EXPECT_TRUE(is_accepted_document_format(mime));
  EXPECT_FALSE(is_accepted_document_format("application/PDF"));
  EXPECT_FALSE(is_accepted_document_format(""));
}

}  // namespace
}  // namespace tessary::protocol
