// Failure codes become user texts, records fail by id, logs stay bounded, byte counts read well.
#include "tessary/files/transfer_log.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessary::files {
namespace {

struct TextCase {
  const char* reason;
  const char* text;
};

TEST(TransferFailureText, CodesPrefixesAndFallbacks) {
  // Blanks around a code are trimmed before the lookup, Unicode ones included, and a reason that
  // is blank altogether gets the fallback sentence. Some codes match with details after them:
  // "over-ui-cap:104857601>104857600" is recognised, while the shorter "over-ui-ca" is not. "offer
  // send failed" has two texts, and the one for a closed connection must win when that detail is
  // present. Unknown reasons are shown unchanged.
  const std::vector<TextCase> cases = {
      {"seq-gap", "The transfer stream arrived out of order. Retry the upload."},
      {"  seq-gap\n", "The transfer stream arrived out of order. Retry the upload."},
      {"\u00a0no-ability\u3000", "Upload or download is disabled by this session policy."},  // Unicode blanks
      {"SEQ-GAP", "SEQ-GAP"},  // case-sensitive: shown as it is
      {"sha256-mismatch", "The file integrity check failed. Retry the transfer."},
      {"sha256 mismatch", "The file integrity check failed. Retry the transfer."},
      {"over-declared-size", "The download exceeded the size Tessary expected."},
      {"client-reported-failure", "The client reported that the upload did not complete."},
      {"completed-transfer-id", "This transfer was already completed. Start a new upload."},
      {"over-ui-cap:104857601>104857600", "The file is larger than the local transfer limit."},
      {"over-wire-cap", "The file is larger than the Tessary transfer limit."},
      {"over-ui-ca", "over-ui-ca"},
      {"offer send failed (connection closed)", "The connection closed before the transfer finished."},
      {"offer send failed", "Tessary could not start the transfer because the connection closed."},
      {"write destination failed: No space left on device", "write destination failed: No space left on device"},
      {"", "The transfer failed without a detailed reason."},
      {" \t\u2003", "The transfer failed without a detailed reason."},
  };
  // The quotes in the message make blanks in a failing reason visible.
  for (const auto& c : cases) EXPECT_EQ(transfer_failure_text(c.reason), c.text) << "reason: '" << c.reason << "'";
}

TEST(TransferFailureText, EveryCodeHasItsOwnSentence) {
  // The two sha256 spellings share a sentence, and the other 19 codes have one each.
  const std::vector<TextCase> codes = {
      {"seq-gap", "The transfer stream arrived out of order. Retry the upload."},
      {"no-ability", "Upload or download is disabled by this session policy."},
      {"bad-filename", "The filename was rejected. Rename the file and try again."},
      {"write-failed", "The server could not write the uploaded file."},
      {"size-overflow", "The received transfer exceeded the declared file size."},
      {"size-mismatch", "The completed file size did not match the upload offer."},
      {"rename-failed", "The server could not finalize the uploaded file."},
      {"server-aborted", "The server stopped the transfer before it completed."},
      {"bad-transfer-id", "The transfer identifier was rejected for safety."},
      {"too-many-active", "There are too many transfers in progress. Wait for one to finish and retry."},
      {"chunk-too-large", "A transfer chunk was too large and was refused."},
      {"sha256-mismatch", "The file integrity check failed. Retry the transfer."},
      {"sha256 mismatch", "The file integrity check failed. Retry the transfer."},
      {"wrong-direction", "The transfer direction was invalid for this client."},
      {"size-exceeds-max", "The file is larger than the 100 MiB transfer limit."},
      {"over-declared-size", "The download exceeded the size Tessary expected."},
      {"staging-unavailable", "The server transfer staging area is unavailable."},
      {"partial-create-failed", "The server could not create the temporary upload file."},
      {"duplicate-transfer-id", "This transfer was already in progress. Try again."},
      {"completed-transfer-id", "This transfer was already completed. Start a new upload."},
      {"client-reported-failure", "The client reported that the upload did not complete."},
  };
  // Guards the table itself, so that a row dropped by mistake is noticed.
  ASSERT_EQ(codes.size(), 21u);
  for (const auto& c : codes) EXPECT_EQ(transfer_failure_text(c.reason), c.text) << c.reason;
}

TEST(TransferFailureText, AVeryLongServerReasonIsCut) {
  // The cut applies to a reason that matches no code. The ellipsis comes after the 1024 kept
  // characters and isn't counted among them, so the result is 1025 characters long.
  const std::string text = transfer_failure_text(std::string(5000, 'x'));
  EXPECT_EQ(text, std::string(1024, 'x') + "\u2026");
}

// Sets the fields these tests look at and leaves the others at their defaults.
TransferRecord record(const std::string& id, const std::string& name, TransferDirection direction, TransferStatus status) {
  TransferRecord r;
  r.transfer_id = id;
  r.display_name = name;
  r.direction = direction;
  r.status = std::move(status);
  return r;
}

TEST(RecordTransferFailure, MarksTheNewestRecordOfTheIdAndLogsIt) {
  TransferState state;
  // Newest first: index 0 is the newer of the two "t1" records.
  state.transfers = {record("t1", "new.pdf", TransferDirection::Download, TransferStatus::done()),
                     record("t2", "other.txt", TransferDirection::Upload, TransferStatus::active()),
                     record("t1", "old.pdf", TransferDirection::Download, TransferStatus::active())};
  // The search runs from the front, so index 0 is hit and the older "t1" at index 2 stays active.
  // The raw reason is translated before it is stored, so the record and the log carry the same
  // sentence.
  record_transfer_failure(state, "t1", "sha256 mismatch");
  EXPECT_EQ(state.transfers[0].status, TransferStatus::failed("The file integrity check failed. Retry the transfer."))
      << "a Done record fails when a failure comes later";
  EXPECT_EQ(state.transfers[1].status, TransferStatus::active());
  EXPECT_EQ(state.transfers[2].status, TransferStatus::active()) << "only the newest record of an id changes";

  record_transfer_failure(state, "t2", "seq-gap");
  // No record has this id, so there is no name or direction to take from one, and the empty reason
  // brings in the fallback sentence.
  record_transfer_failure(state, "nx-9", "");
  ASSERT_EQ(state.activity.size(), 3u);
  EXPECT_EQ(state.activity[0], "Download failed for new.pdf: The file integrity check failed. Retry the transfer.");
  EXPECT_EQ(state.activity[1], "Upload failed for other.txt: The transfer stream arrived out of order. Retry the upload.");
  EXPECT_EQ(state.activity[2], "Upload failed for nx-9: The transfer failed without a detailed reason.")
      << "an unknown id is named itself, as an upload";
  // Logging a failure for an unknown id adds no record.
  EXPECT_EQ(state.transfers.size(), 3u);
}

TEST(TransferLogs, KeepTheNewestThousandLines) {
  TransferState state;
  // With a limit of 1000, 1005 pushes drop the first five, a0 to a4, which leaves a5 in front. The
  // logs run from oldest to newest, the opposite of the transfer list.
  for (int i = 0; i < 1005; ++i) {
    push_activity(state, "a" + std::to_string(i));
    push_breadcrumb_str(state, "b" + std::to_string(i));
  }
  ASSERT_EQ(state.activity.size(), TransferState::kLogLimit);
  ASSERT_EQ(state.breadcrumbs.size(), TransferState::kLogLimit);
  EXPECT_EQ(state.activity.front(), "a5");
  EXPECT_EQ(state.breadcrumbs.back(), "b1004");
}

TEST(TransferRecords, BeyondTheLimitTheOldestFinishedRecordGoes) {
  TransferState state;
  // The oldest record is a live one: it stays, and finished ones make way.
  insert_transfer(state.transfers, record("live", "a", TransferDirection::Download, TransferStatus::active()));
  // Together with "live" this inserts 1006 records for 1000 places, so six finished ones must go:
  // f0 to f5.
  for (std::size_t i = 0; i < TransferState::kRecordLimit + 5; ++i)
    insert_transfer(state.transfers, record("f" + std::to_string(i), "b", TransferDirection::Download,
                                            TransferStatus::failed("x")));
  ASSERT_EQ(state.transfers.size(), TransferState::kRecordLimit);
  EXPECT_EQ(state.transfers.front().transfer_id, "f1004") << "newest first";
  EXPECT_EQ(state.transfers.back().transfer_id, "live");
  // The live record holds the last place, so the oldest finished one left, f6, sits just before
  // it. The 999 records f6 to f1004 and "live" make 1000.
  EXPECT_EQ(state.transfers[state.transfers.size() - 2].transfer_id, "f6");

  // Every one live: the oldest goes all the same, so the list never grows past the limit.
  TransferState all_live;
  // One record more than fits, none of them finished. With nothing else to remove, q0 goes
  // although it is still queued.
  for (std::size_t i = 0; i < TransferState::kRecordLimit + 1; ++i)
    insert_transfer(all_live.transfers, record("q" + std::to_string(i), "c", TransferDirection::Upload,
                                               TransferStatus::queued()));
  ASSERT_EQ(all_live.transfers.size(), TransferState::kRecordLimit);
  EXPECT_EQ(all_live.transfers.back().transfer_id, "q1");
}

TEST(FormatSize, BinaryUnitsOneDecimalTiesToEven) {
  // The unit is chosen from the byte count before rounding. 1048575 is under 1 MiB, so it stays in
  // KiB, and 1023.999 rounds to 1024.0 there rather than moving up to 1.0 MiB. Plain bytes have no
  // decimal, and GiB is the largest unit, so 5 * 1024 GiB is shown as 5120.0. That last value
  // needs a 64-bit operand, since an int can't be shifted that far.
  const std::vector<std::pair<std::uint64_t, const char*>> cases = {
      {0, "0 B"},
      {512, "512 B"},
      {1023, "1023 B"},
      {1024, "1.0 KiB"},
      {1280, "1.2 KiB"},  // 1.25: the tie goes to the even digit
      {1536, "1.5 KiB"},
      {1048575, "1024.0 KiB"},
      {1048576, "1.0 MiB"},
      {104857600, "100.0 MiB"},
      {1073741823, "1024.0 MiB"},
      {1073741824, "1.0 GiB"},
      {std::uint64_t{5} << 40, "5120.0 GiB"},
  };
  for (const auto& [n, text] : cases) EXPECT_EQ(format_size(n), text) << n;
}

}  // namespace
}  // namespace tessary::files
