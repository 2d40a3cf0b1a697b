#pragma once
// Sending a local file to the workspace: the gate (upload ability, a regular file, the size cap,
// four live transfers), the transfer ids, and the worker that hashes the file, offers it and
// streams it in 64 KiB chunks. The server's replies come back through the file channel, which
// updates the same records.

#include "tessary/session/session_services.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace tessary::files {

// Queued and Active records of either direction, reserved slots included.
inline constexpr std::size_t kMaxLiveTransfers = 4;

struct UploadRefusal {
  struct NoUploadAbility {};
  struct Io {
    std::string text;
  };
  struct NotARegularFile {};
  struct OverUiCap {
    std::uint64_t len = 0;
    std::uint64_t cap = 0;
  };
  struct TooManyConcurrent {
    std::size_t live = 0;
    std::size_t cap = 0;
  };
  std::variant<NoUploadAbility, Io, NotARegularFile, OverUiCap, TooManyConcurrent> why;
};

std::string upload_refusal_text(const UploadRefusal& refusal);

// A live-transfer slot held between the check and the upload's record; given back when the
// record takes its place, or when the upload ends without one.
class UploadSlot {
 public:
  UploadSlot() = default;
  explicit UploadSlot(std::shared_ptr<session::TransferState> state) : state_(std::move(state)) {}
  ~UploadSlot() { release(); }
  UploadSlot(UploadSlot&& other) noexcept : state_(std::move(other.state_)) {}
  UploadSlot& operator=(UploadSlot&& other) noexcept;
  UploadSlot(const UploadSlot&) = delete;
  UploadSlot& operator=(const UploadSlot&) = delete;

  void release();
  // The same, for a caller that already holds the state's lock.
  void release_locked();

 private:
  std::shared_ptr<session::TransferState> state_;
};

struct UploadGrant {
  std::uint64_t size = 0;
  UploadSlot slot;
};

// The checks in order, with their breadcrumbs; a pass reserves one live slot at once.
std::variant<UploadGrant, UploadRefusal> check_upload(const std::shared_ptr<session::TransferState>& state,
                                                      bool file_upload_allowed, const std::filesystem::path& path);

// "nx-{n}-{unix micros}", n from one process-wide counter starting at 0.
std::string new_transfer_id();

// A packed folder's archive: the temporary folder of ours that holds it, deleted when the upload
// ends, and the folder it was packed from, which the row keeps so that a retry packs it again.
struct PackedUpload {
  std::filesystem::path temp_folder;
  std::filesystem::path source;
};

// The upload worker: hash pass, record, offer, chunks, completion. Blocks on the channel-4 queue
// while it is full; stops for good once the server has rejected the transfer.
void upload_task(session::FileTransferHandle handle, std::filesystem::path path, std::string transfer_id,
                 UploadSlot slot, std::optional<PackedUpload> packed = std::nullopt);

// Runs `work` on a new detached thread; throws std::system_error when no thread can be made.
using ThreadStart = std::function<void(std::function<void()> work)>;
void start_detached_thread(std::function<void()> work);

// Checks the path and starts upload_task through `start_thread`; refusals become activity lines.
// When no thread can be made, the slot and a packed folder's archive go at once.
void start_upload(const session::FileTransferHandle& handle, const std::filesystem::path& path,
                  std::optional<PackedUpload> packed = std::nullopt,
                  const ThreadStart& start_thread = start_detached_thread);

}  // namespace tessary::files
