// The print kinds, whose printers and options are the printer channel's records.
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "relay_test_support.hpp"
#include "tessary/relay/wire.hpp"

namespace tessary::relay {
namespace {

using testing::expect_refusals;
using testing::read_as;

// Each check goes through read_as, which wraps the payload in an envelope, decodes it and takes
// out the kind asked for. A payload may be an object, or an array holding the kind first and then
// the fields in a fixed order.
TEST(PrintPayloads, ReadWithTheirDefaults) {
  EXPECT_EQ(read_as<payload::PrintAnnounce>(R"({"type":"print_announce","seq":1,"printers":[]})"), (payload::PrintAnnounce{1, {}}));
  // The printers show both forms of a record in one list. The first is positional, so true, false
  // means color but not duplex. The second is a map with its keys in another order, and its
  // unknown key x is ignored.
  EXPECT_EQ(read_as<payload::PrintAnnounce>(
                R"(["print_announce",2,[["p1","Office","HP",true,false,["application/pdf"]],)"
                R"({"mime_supported":[],"duplex":true,"color":false,"make_model":"","display_name":"B","id":"p2","x":1}]])"),
            (payload::PrintAnnounce{2, {{"p1", "Office", "HP", true, false, {"application/pdf"}}, {"p2", "B", "", false, true, {}}}}));

  // Stands for a request that gives no size, title or option. Several spellings below must read as
  // this same value.
  const payload::PrintJobRequest minimal{"j1", "p1", "application/pdf", std::nullopt, "", {}};
  EXPECT_EQ(read_as<payload::PrintJobRequest>(
                R"({"type":"print_job_request","job_id":"j1","printer_id":"p1","mime_type":"application/pdf","options":{}})"),
            minimal);
  // A null total_bytes counts as absent, and an empty array of options leaves every option at its
  // default, just as an empty map does.
  EXPECT_EQ(read_as<payload::PrintJobRequest>(
                R"({"type":"print_job_request","job_id":"j1","printer_id":"p1","mime_type":"application/pdf","total_bytes":null,"options":[]})"),
            minimal);
  // In the array form null still has to hold the place of total_bytes, otherwise "Report" would be
  // taken for the size.
  EXPECT_EQ(read_as<payload::PrintJobRequest>(R"(["print_job_request","j1","p1","application/pdf",null,"Report",{}])"),
            (payload::PrintJobRequest{"j1", "p1", "application/pdf", std::nullopt, "Report", {}}));
  // Options are matched by name, not by place: copies comes first in the text but third in the
  // struct. The second member is not named, so it stays false.
  EXPECT_EQ(read_as<payload::PrintJobRequest>(
                R"(["print_job_request","j","p","image/png",9,"",{"copies":2,"duplex":true,"media_size":"A4"}])"),
            (payload::PrintJobRequest{"j", "p", "image/png", 9, "", {true, false, 2, "A4"}}));

  // Both payload and last may be left out, giving no bytes and false.
  EXPECT_EQ(read_as<payload::PrintJobChunk>(R"({"type":"print_job_chunk","job_id":"j1","seq":0,"payload_len":0})"),
            (payload::PrintJobChunk{"j1", 0, 0, {}, false}));
  EXPECT_EQ(read_as<payload::PrintJobChunk>(R"({"type":"print_job_chunk","job_id":"j1","seq":0,"payload_len":4,"payload":[37,80,68,70]})"),
            (payload::PrintJobChunk{"j1", 0, 4, {'%', 'P', 'D', 'F'}, false}));
  // The key payload_b64 is not a known field and is skipped, so payload stays empty while
  // payload_len keeps its 3. Reading does not compare the two.
  EXPECT_EQ(read_as<payload::PrintJobChunk>(R"({"type":"print_job_chunk","job_id":"j1","seq":0,"payload_len":3,"payload_b64":"AAAA"})"),
            (payload::PrintJobChunk{"j1", 0, 3, {}, false}));
  EXPECT_EQ(read_as<payload::PrintJobChunk>(R"(["print_job_chunk","j1",3,4,[1,2,3,4],true])"),
            (payload::PrintJobChunk{"j1", 3, 4, {1, 2, 3, 4}, true}));
  EXPECT_EQ(read_as<payload::PrintJobAccepted>(R"(["print_job_accepted","j1"])"), payload::PrintJobAccepted{"j1"});
  EXPECT_EQ(read_as<payload::PrintJobDone>(R"({"type":"print_job_done","job_id":"j1","pages":null})"),
            (payload::PrintJobDone{"j1", std::nullopt, std::nullopt}));
  // An array may stop early when the fields left over are optional: 4 fills pages and the last
  // member stays empty.
  EXPECT_EQ(read_as<payload::PrintJobDone>(R"(["print_job_done","j1",4])"), (payload::PrintJobDone{"j1", 4, std::nullopt}));
  EXPECT_EQ(read_as<payload::PrintJobError>(R"({"type":"print_job_error","job_id":"","message":""})"), (payload::PrintJobError{"", ""}));
}

// Messages are compared whole, including the place, which field_failure puts at the end of the
// envelope. A change of wording in the decoder therefore fails here.
TEST(PrintPayloads, RefuseWithTheExactTexts) {
  // The closing brace is left off so that each case can append its own members and close the
  // object.
  const std::string request = R"({"type":"print_job_request","job_id":"j1","printer_id":"p1","mime_type":"application/pdf")";
  // The length in an array's message leaves out the kind and counts up to the first required field
  // that is missing. The request with three values reports 5, since total_bytes and title have
  // defaults and options, at index 5, has none. 4294967296 is one more than a u32 holds.
  expect_refusals({
      {R"({"type":"print_announce"})", "missing field `seq`"},
      {R"({"type":"print_announce","seq":1,"printers":null})", "invalid type: null, expected a sequence"},
      {R"({"type":"print_announce","seq":1,"printers":{}})", "invalid type: map, expected a sequence"},
      {R"({"type":"print_announce","seq":1,"printers":[{"id":"p","display_name":"","make_model":"","color":true,"duplex":true}]})",
       "missing field `mime_supported`"},
      {R"({"type":"print_announce","seq":1,"printers":[["p",""]]})",
       "invalid length 2, expected struct PrinterDescriptor with 6 elements"},
      {request + "}", "missing field `options`"},
      {request + R"(,"options":null})", "invalid type: null, expected struct PrintOptions"},
      {request + R"(,"options":"duplex"})", "invalid type: string \"duplex\", expected struct PrintOptions"},
      {request + R"(,"options":{"copies":null}})", "invalid type: null, expected u32"},
      {request + R"(,"title":null,"options":{}})", "invalid type: null, expected a string"},
      {request + R"(,"total_bytes":-1,"options":{}})", "invalid value: integer `-1`, expected u64"},
      {request + R"(,"job_id":"j2","options":{}})", "duplicate field `job_id`"},
      {R"(["print_job_request","j1","p1","application/pdf"])",
       "invalid length 5, expected struct variant KelnRelayWirePayload::PrintJobRequest with 6 elements"},
      {R"({"type":"print_job_chunk","job_id":"j1","seq":0,"payload_len":0,"last":null})", "invalid type: null, expected a boolean"},
      {R"({"type":"print_job_chunk","job_id":"j1","seq":0,"payload_len":1,"payload":[256]})",
       "invalid value: integer `256`, expected u8"},
      {R"(["print_job_chunk","j1",3])", "invalid length 2, expected struct variant KelnRelayWirePayload::PrintJobChunk with 5 elements"},
      {R"({"type":"print_job_done","job_id":"j1","pages":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"(["print_job_accepted"])", "invalid length 0, expected struct variant KelnRelayWirePayload::PrintJobAccepted with 1 element"},
      {R"(["print_job_accepted","j1","x"])", "invalid length 2, expected 1 element in sequence"},
      {R"({"type":"print_job_error","job_id":"j1"})", "missing field `message`"},
  });
}

}  // namespace
}  // namespace tessary::relay
