/*
 * Drives a print job table from the request for a job to the handover of its document.
 * begin_print_job opens an entry in `jobs`, add_print_chunk decodes base64 text into it by
 * sequence number, and the last chunk moves the document to `pending` under a serial, which
 * take_pending_print_job trades for the bytes. A job therefore sits in one of two places, and the
 * same id gets different answers in each. Faults are compared by their display text, so the
 * wording is part of what is tested.
 */
#include "tessary/printer/job_table.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tessary/protocol/base64.hpp"

namespace tessary::printer {
namespace {

using protocol::base64_encode;

std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

// Being a void helper, its ASSERT leaves just the helper when it fails: the calling test carries
// on without the job.
void begin(PrintJobTable& t, const std::string& id, protocol::PrintOptions options = {}) {
  ASSERT_EQ(begin_print_job(t, id, "office", "application/pdf", "Report", options), std::nullopt);
}

// An outcome that is no error yields "(no error)", so a comparison fails with a readable text
// instead of reading through a null pointer.
std::string error_of(const ChunkOutcome& o) {
  const auto* e = std::get_if<PrintError>(&o);
  return e ? e->display() : "(no error)";
}

// ASSERT cannot be used in a function that returns a value, so a wrong outcome is recorded with
// its error text and a default job is returned.
FinishedPrintJob finished(const ChunkOutcome& o) {
  const auto* f = std::get_if<FinishedPrintJob>(&o);
  EXPECT_NE(f, nullptr) << error_of(o);
  return f ? *f : FinishedPrintJob{};
}

TEST(PrintJobTable, ReassemblesChunksInOrderAndHoldsTheDocumentUnderASerial) {
  PrintJobTable t;
  begin(t, "j1", {true, false, 3, "na_letter_8.5x11in"});
  EXPECT_TRUE(std::holds_alternative<ChunkAccepted>(add_print_chunk(t, "j1", 0, base64_encode("%PDF-"), false)));
  // An empty chunk adds no bytes but still uses up its number: the next one must be 2.
  EXPECT_TRUE(std::holds_alternative<ChunkAccepted>(add_print_chunk(t, "j1", 1, "", false)));
  const FinishedPrintJob done = finished(add_print_chunk(t, "j1", 2, base64_encode("1.7\n"), true));
  EXPECT_EQ(done.printer_id, "office");
  EXPECT_EQ(done.title, "Report");
  EXPECT_EQ(done.mime_type, "application/pdf");
  EXPECT_EQ(done.options, (protocol::PrintOptions{true, false, 3, "na_letter_8.5x11in"}));
  // "%PDF-" gives 5 bytes, the empty chunk 0 and "1.7\n" 4.
  EXPECT_EQ(done.size, 9u);

  EXPECT_TRUE(t.jobs.empty());
  // The lookup here goes by job id, while the handover below goes by serial.
  EXPECT_TRUE(print_job_pending(t, "j1"));
  EXPECT_EQ(error_of(add_print_chunk(t, "j1", 3, "", true)), "decode: unknown job j1") << "the id left the table";
  const auto pending = take_pending_print_job(t, done.serial);
  ASSERT_TRUE(pending);
  EXPECT_EQ(pending->job_id, "j1");
  EXPECT_EQ(pending->data, bytes_of("%PDF-1.7\n"));
  EXPECT_FALSE(take_pending_print_job(t, done.serial)) << "handed over once";
  EXPECT_FALSE(print_job_pending(t, "j1"));
}

TEST(PrintJobTable, OneChunkAndEmptyDocuments) {
  PrintJobTable t;
  begin(t, "one");
  // "QUJD" is base64 for "ABC", hence three bytes; the tests below use it too.
  EXPECT_EQ(finished(add_print_chunk(t, "one", 0, "QUJD", true)).size, 3u);
  begin(t, "empty");
  const FinishedPrintJob empty = finished(add_print_chunk(t, "empty", 0, "", true));
  EXPECT_EQ(empty.size, 0u);
  EXPECT_NE(empty.serial, 0u);
  EXPECT_TRUE(take_pending_print_job(t, empty.serial)->data.empty());
}

TEST(PrintJobTable, ChunkFaultsLeaveTheJobAsItWas) {
  PrintJobTable t;
  begin(t, "j");
  ASSERT_TRUE(std::holds_alternative<ChunkAccepted>(add_print_chunk(t, "j", 0, "QUJD", false)));
  // The first four cases have the expected number and a bad text, the last two a good text and a
  // wrong number. Symbol 10 is the newline and 82 is 'R': its six bits are 010001, and the low
  // four must be zero when just one byte is encoded.
  const struct {
    std::uint32_t seq;
    std::string_view text;
    std::string_view display;
  } cases[] = {
      {1, "QUJD\nREVG", "decode: base64: Invalid symbol 10, offset 4."},
      {1, "QUJDR", "decode: base64: Invalid input length: 5"},
      {1, "QR==", "decode: base64: Invalid last symbol 82, offset 1."},
      {1, "Q===", "decode: base64: Invalid padding"},
      {0, "QUJD", "decode: out-of-order chunk: got seq=0 expected 1"},
      {2, "QUJD", "decode: out-of-order chunk: got seq=2 expected 1"},
  };
  // The cases share one job, so a fault that moved next_seq or left decoded bytes behind would
  // also upset the cases after it.
  for (const auto& c : cases) {
    EXPECT_EQ(error_of(add_print_chunk(t, "j", c.seq, c.text, false)), c.display) << c.text;
    ASSERT_EQ(t.jobs.count("j"), 1u);
    EXPECT_EQ(t.jobs.at("j").next_seq, 1u);
    EXPECT_EQ(t.jobs.at("j").data, bytes_of("ABC"));
  }
  EXPECT_EQ(error_of(add_print_chunk(t, "nope", 0, "QUJD", false)), "decode: unknown job nope");
  // The same number with a corrected text is taken.
  EXPECT_EQ(finished(add_print_chunk(t, "j", 1, "REVG", true)).size, 6u);
}

TEST(PrintJobTable, ARepeatedRequestRestartsAJobStillAssembling) {
  PrintJobTable t;
  begin(t, "j");
  ASSERT_TRUE(std::holds_alternative<ChunkAccepted>(add_print_chunk(t, "j", 0, "QUJD", false)));
  // Restarting drops the bytes gathered so far, sets the expected number back to 0 and takes the
  // new printer.
  ASSERT_EQ(begin_print_job(t, "j", "home", "image/png", "", {}), std::nullopt);
  EXPECT_EQ(error_of(add_print_chunk(t, "j", 1, "QUJD", false)), "decode: out-of-order chunk: got seq=1 expected 0");
  const FinishedPrintJob done = finished(add_print_chunk(t, "j", 0, "REVG", true));
  EXPECT_EQ(done.printer_id, "home");
  // Had the first round's buffer survived, this would read "ABCDEF".
  EXPECT_EQ(take_pending_print_job(t, done.serial)->data, bytes_of("DEF"));
}

TEST(PrintJobTable, ARequestUnderTheIdOfAJobAwaitingTheUserIsRefused) {
  PrintJobTable t;
  begin(t, "j1");
  const FinishedPrintJob first = finished(add_print_chunk(t, "j1", 0, base64_encode("first document"), true));

  // The finished job has left `jobs` for `pending`, where a second request must not replace it,
  // unlike a job still assembling.
  const auto refused = begin_print_job(t, "j1", "home", "image/png", "Other", {});
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->display(), "print job refused: job j1 is already waiting for a decision");
  // The refused request opened no entry, so its chunks find no job and the waiting document keeps
  // its bytes.
  EXPECT_EQ(error_of(add_print_chunk(t, "j1", 0, base64_encode("second"), true)), "decode: unknown job j1");
  EXPECT_EQ(take_pending_print_job(t, first.serial)->data, bytes_of("first document"));

  // Once decided, the id may be used again, and gets a new serial.
  begin(t, "j1");
  // A fresh serial keeps one that was handed out earlier from naming the new document.
  EXPECT_NE(finished(add_print_chunk(t, "j1", 0, "", true)).serial, first.serial);
}

TEST(PrintJobTable, LiveJobsAreCapped) {
  PrintJobTable t;
  t.max_live_jobs = 3;
  begin(t, "a");
  begin(t, "b");
  const FinishedPrintJob b = finished(add_print_chunk(t, "b", 0, "", true));  // waiting counts too
  begin(t, "c");
  // "a" and "c" are assembling and "b" is waiting, which makes three.
  const auto refused = begin_print_job(t, "d", "p", "application/pdf", "", {});
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->display(), "print job refused: 3 print jobs are already in progress");
  begin(t, "a");  // a restart takes no new place
  // Taking "b" frees the place that "d" gets; removing "a" then frees one for "e".
  ASSERT_TRUE(take_pending_print_job(t, b.serial));
  begin(t, "d");
  remove_print_job(t, "a");
  begin(t, "e");
}

TEST(PrintJobTable, BuffersGrowWithTheDataButNeverPastTheCap) {
  PrintJobTable t;
  t.max_job_bytes = 1000;
  begin(t, "j");
  const std::string chunk = base64_encode(std::string(300, 'x'));
  for (std::uint32_t seq = 0; seq < 3; ++seq) {
    ASSERT_TRUE(std::holds_alternative<ChunkAccepted>(add_print_chunk(t, "j", seq, chunk, false)));
    // Capacity is checked rather than size: a buffer that simply doubled would go from 600 to 1200
    // bytes to hold 900.
    EXPECT_LE(t.jobs.at("j").data.capacity(), 1000u);
  }
  // 900 + 300 is over: refused before anything is decoded, and the job is gone.
  EXPECT_EQ(error_of(add_print_chunk(t, "j", 3, chunk, false)),
            "print job too large: job j would reach 1200 bytes, over the 1000-byte cap");
  // Going over the cap ends the job, whereas a bad text or number leaves it open for another try.
  EXPECT_TRUE(t.jobs.empty());
  EXPECT_EQ(error_of(add_print_chunk(t, "j", 4, chunk, false)), "decode: unknown job j");

  // Near the cap a bad text is still reported as bad, not as too large.
  begin(t, "k");
  const std::string big = base64_encode(std::string(999, 'y'));
  ASSERT_TRUE(std::holds_alternative<ChunkAccepted>(add_print_chunk(t, "k", 0, big, false)));
  // Eight characters can stand for up to six bytes where one is left, so an estimate by length
  // alone would give the wrong error.
  EXPECT_EQ(error_of(add_print_chunk(t, "k", 1, "QUJD\n===", false)), "decode: base64: Invalid symbol 10, offset 4.");
  // "QQ==" is a single byte, and 999 + 1 meets the cap.
  EXPECT_EQ(finished(add_print_chunk(t, "k", 1, "QQ==", true)).size, 1000u) << "exactly the cap is taken";
}

TEST(PrintJobTable, HundredMebibytesAreTakenAndOneByteMoreIsNot) {
  // 8 chunks of 12 MiB (16 MiB of text each, the most one chunk may carry), then the rest.
  const std::string twelve_mib = base64_encode(std::string(12u << 20, '\x5a'));
  // 104857600 less 8 times 12582912 leaves 4194304 bytes, or 4 MiB, for the ninth chunk.
  const std::size_t rest = default_max_job_bytes - 8 * (12u << 20);
  // The first pass lands on the cap and the second goes one byte over, each with a table of its
  // own.
  for (const std::size_t extra : {std::size_t{0}, std::size_t{1}}) {
    PrintJobTable t;
    begin(t, "big");
    for (std::uint32_t seq = 0; seq < 8; ++seq)
      ASSERT_TRUE(std::holds_alternative<ChunkAccepted>(add_print_chunk(t, "big", seq, twelve_mib, false)));
    const ChunkOutcome last = add_print_chunk(t, "big", 8, base64_encode(std::string(rest + extra, 'z')), true);
    if (extra == 0) {
      EXPECT_EQ(finished(last).size, 104'857'600u);
    } else {
      EXPECT_EQ(error_of(last), "print job too large: job big would reach 104857601 bytes, over the 104857600-byte cap");
      // The refused document must be held neither as a job in assembly nor as one waiting.
      EXPECT_TRUE(t.jobs.empty());
      EXPECT_TRUE(t.pending.empty());
    }
  }
}

}  // namespace
}  // namespace tessary::printer
