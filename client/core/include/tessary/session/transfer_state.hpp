#pragma once
// The per-session record of file transfers: every upload and download, the user-facing activity
// log, the diagnostic breadcrumbs and the chosen downloads folder. The file-transfer code writes
// it, the transfer drawer reads it; one mutex guards the four fields together and is held only
// for a copy, an append or a search-and-update.

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tessary::session {

enum class TransferDirection { Upload, Download };

struct TransferStatus {
  enum class Kind { Queued, Active, Done, Failed };
  Kind kind = Kind::Queued;
  std::string failure;  // the user text, Failed only

  static TransferStatus queued() { return {}; }
  static TransferStatus active() { return {Kind::Active, {}}; }
  static TransferStatus done() { return {Kind::Done, {}}; }
  static TransferStatus failed(std::string text) { return {Kind::Failed, std::move(text)}; }

  // Queued and Active count against the live-transfer cap.
  bool live() const { return kind == Kind::Queued || kind == Kind::Active; }
  friend bool operator==(const TransferStatus&, const TransferStatus&) = default;
};

struct TransferRecord {
  std::string transfer_id;
  std::string display_name;  // uploads: the local file's name; downloads: the offered name
  std::string sha256;        // uploads: our lower-case hex; downloads: the offer's text as sent
  std::optional<std::filesystem::path> local_path;  // uploads: the source; downloads: once saved
  TransferStatus status;
  std::chrono::steady_clock::time_point started_at{};
  std::uint64_t size = 0;
  std::uint64_t bytes_done = 0;
  TransferDirection direction = TransferDirection::Upload;
  friend bool operator==(const TransferRecord&, const TransferRecord&) = default;
};

struct TransferState {
  // Activity lines and breadcrumbs keep the newest this many: a peer can make them grow.
  static constexpr std::size_t kLogLimit = 1000;
  // Records too: beyond this many the oldest finished ones go (live ones are few and stay).
  static constexpr std::size_t kRecordLimit = 1000;

  mutable std::mutex mutex;
  std::vector<TransferRecord> transfers;  // newest first
  std::deque<std::string> activity;       // oldest first
  std::deque<std::string> breadcrumbs;    // oldest first
  std::optional<std::filesystem::path> downloads_dir;  // absent: the default folder
  // Uploads that passed the live-transfer check and have no record yet; they count as live, so
  // uploads started together cannot all pass the check before any record exists.
  std::size_t reserved_uploads = 0;
  // Replies of the file channel that found the queue full or closed and were dropped.
  std::uint64_t dropped_replies = 0;
};

}  // namespace tessary::session
