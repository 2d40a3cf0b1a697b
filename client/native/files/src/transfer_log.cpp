/*
 * Keeps the user-visible record of transfers: two capped logs, a capped list of transfer records,
 * and the wording of failures and sizes. The push functions lock the mutex of TransferState
 * themselves, while find_transfer and insert_transfer work on a bare vector and leave locking to
 * the caller. record_transfer_failure joins the two sides: it turns a reason into readable text,
 * marks the record under the lock and logs the result after letting go.
 */
#include "tessary/files/transfer_log.hpp"

#include "tessary/text.hpp"

#include <algorithm>
#include <array>
#include <iterator>
#include <cstdio>
#include <mutex>
#include <utility>

namespace tessary::files {

namespace {

// Drops the oldest lines once the limit is passed. The caller must hold the state's mutex.
void append_capped(std::deque<std::string>& lines, std::string text) {
  lines.push_back(std::move(text));
  while (lines.size() > TransferState::kLogLimit) lines.pop_front();
}

struct CodeText {
  std::string_view code;
  std::string_view text;
};

// Codes are compared whole, which is why both spellings of the sha256 mismatch are listed. The
// stated size must equal the number of entries: a larger one would add entries with an empty code,
// and an empty reason would match those and give an empty message.
constexpr std::array<CodeText, 21> kCodeTexts{{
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
}};

}  // namespace

// Locks the mutex itself, so call it only when this thread does not hold it.
void push_activity(TransferState& state, std::string text) {
  std::lock_guard lock(state.mutex);
  append_capped(state.activity, std::move(text));
}

void push_activity_str(TransferState& state, std::string_view text) { push_activity(state, std::string(text)); }

void push_breadcrumb(TransferState& state, std::string text) {
  std::lock_guard lock(state.mutex);
  append_capped(state.breadcrumbs, std::move(text));
}

void push_breadcrumb_str(TransferState& state, std::string_view text) { push_breadcrumb(state, std::string(text)); }

// Returns null for an unknown id. The pointer is good only until the vector changes, for
// insert_transfer moves records about; keep the lock while using it.
TransferRecord* find_transfer(std::vector<TransferRecord>& transfers, std::string_view transfer_id) {
  for (auto& record : transfers)
    if (record.transfer_id == transfer_id) return &record;
  return nullptr;
}

const TransferRecord* find_transfer(const std::vector<TransferRecord>& transfers, std::string_view transfer_id) {
  for (const auto& record : transfers)
    if (record.transfer_id == transfer_id) return &record;
  return nullptr;
}

// Newest records stand first. When the list is over its limit, one record goes: the oldest
// finished one, or the last one if all are live. With new, live, finished, live and a limit of 3,
// the third is dropped.
void insert_transfer(std::vector<TransferRecord>& transfers, TransferRecord record) {
  transfers.insert(transfers.begin(), std::move(record));
  if (transfers.size() <= TransferState::kRecordLimit) return;
  const auto finished = [](const TransferRecord& r) { return !r.status.live(); };
  const auto oldest_finished = std::find_if(transfers.rbegin(), transfers.rend(), finished);
  // base() of a reverse iterator points one past its element, so it is advanced once to make erase
  // hit the record that was found.
  transfers.erase(oldest_finished == transfers.rend() ? transfers.end() - 1 : std::next(oldest_finished).base());
}

// Tries exact codes first, then prefixes, then phrases found anywhere in the text. A reason that
// matches none is shown in its own words through display_peer_text, and a blank one gets the fixed
// last sentence.
std::string transfer_failure_text(std::string_view reason) {
  const std::string_view trimmed = text::trim(reason);
  for (const auto& entry : kCodeTexts)
    if (trimmed == entry.code) return std::string(entry.text);
  // Matched by prefix so that a reason with details after the code still gets this text.
  if (trimmed.starts_with("over-ui-cap")) return "The file is larger than the local transfer limit.";
  if (trimmed.starts_with("over-wire-cap")) return "The file is larger than the Tessary transfer limit.";
  if (trimmed.find("connection closed") != std::string_view::npos)
    return "The connection closed before the transfer finished.";
  if (trimmed.find("offer send failed") != std::string_view::npos)
    return "Tessary could not start the transfer because the connection closed.";
  if (!trimmed.empty()) return text::display_peer_text(trimmed);
  return "The transfer failed without a detailed reason.";
}

void record_transfer_failure(TransferState& state, std::string_view transfer_id, std::string_view reason) {
  std::string failure = transfer_failure_text(reason);
  std::string label = "Upload";
  std::string name;
  {
    // The block ends before push_activity, which locks the same mutex.
    std::lock_guard lock(state.mutex);
    if (TransferRecord* record = find_transfer(state.transfers, transfer_id)) {
      name = record->display_name;
      if (record->direction == TransferDirection::Download) label = "Download";
      record->status = TransferStatus::failed(failure);
    } else {
      // With no record to ask, the id serves as the name and the label stays "Upload".
      name = std::string(transfer_id);
    }
  }
  push_activity(state, label + " failed for " + text::display_peer_text(name) + ": " + failure);
}

// Below 1024 the count is exact, as in "1023 B"; from there on one decimal is shown in the largest
// unit that fits, up to GiB, so 1536 gives "1.5 KiB".
std::string format_size(std::uint64_t bytes) {
  constexpr std::uint64_t kib = 1024, mib = kib * 1024, gib = mib * 1024;
  if (bytes < kib) return std::to_string(bytes) + " B";
  const char* unit = "GiB";
  double divisor = static_cast<double>(gib);
  if (bytes < mib) {
    unit = "KiB";
    divisor = static_cast<double>(kib);
  } else if (bytes < gib) {
    unit = "MiB";
    divisor = static_cast<double>(mib);
  }
  // printf rounds the exact binary value, an exact tie to the even digit.
  std::array<char, 48> out{};
  // 1280 bytes is exactly 1.25 KiB, a tie, and prints as "1.2 KiB".
  std::snprintf(out.data(), out.size(), "%.1f %s", static_cast<double>(bytes) / divisor, unit);
  return out.data();
}

}  // namespace tessary::files
