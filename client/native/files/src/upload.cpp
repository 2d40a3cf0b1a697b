/*
 * Takes a local file from a first check to the last message sent for it. start_upload runs
 * check_upload, which reserves one of a limited number of transfer slots, then hands the path, a
 * new id, the slot and any packed archive to a worker running upload_task. The worker hashes the
 * file, swaps the reservation for a transfer record, then sends the offer, the numbered chunks and
 * a closing message through the handle's queue. The worker and the code that hears from the server
 * meet in TransferState under its mutex, and a record already marked failed there stops the
 * upload.
 */
#include "tessary/files/upload.hpp"

#include "tessary/files/file_channel.hpp"
#include "tessary/files/sha256.hpp"
#include "tessary/files/transfer_log.hpp"
#include "tessary/log.hpp"
#include "tessary/text.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <system_error>
#include <thread>
#include <vector>

namespace tessary::files {

namespace {

using protocol::FileMsg;

// Callers pass errno directly after the failed call, before another call can overwrite it. ENOENT,
// for instance, gives "No such file or directory".
std::string errno_text(int err) { return std::system_category().message(err); }

// Joins several lambdas into one callable for std::visit, which picks one by the alternative held.
// An alternative added to the variant without a matching lambda fails to compile.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;

// Falls back to "file" where the path has no usable last part: "/tmp/" has an empty file name and
// "/tmp/.." ends in "..".
std::string display_name_of(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  if (name.empty() || name == "." || name == "..") return "file";
  return text::lossy_utf8(name);
}

// Closes the descriptor when the worker leaves.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Deletes our own temporary folder when the worker ends, whatever the outcome.
struct RemoveAfter {
  std::optional<PackedUpload> packed;
  ~RemoveAfter() {
    if (!packed) return;
    // The error_code overload reports failure without throwing, which matters because an exception
    // leaving a destructor ends the program.
    std::error_code ec;
    std::filesystem::remove_all(packed->temp_folder, ec);
    if (ec) log::warn(log_target, "upload: temporary folder not removed", {{"error", ec.message()}});
  }
};

bool send(session::FileTransferHandle& handle, const FileMsg& msg) {
  auto bytes = encode_outbound(msg);
  // True here means "carry on", not "sent": false is kept for a queue that no longer accepts
  // messages, which callers treat as a closed connection.
  if (!bytes) return true;  // logged; nothing a later message depends on
  return handle.files_out.send_blocking(std::move(*bytes)) == rt::SendStatus::ok;
}

// Under the lock: the record's status, unless the server has already failed it (a rejection is
// final). False when it has.
bool set_status_unless_failed(TransferState& state, const std::string& id, TransferStatus status,
                              std::optional<std::uint64_t> bytes_done = std::nullopt) {
  std::lock_guard lock(state.mutex);
  TransferRecord* record = find_transfer(state.transfers, id);
  // A missing record counts as no objection, so the upload goes on without a row to update.
  if (record == nullptr) return true;
  if (record->status.kind == TransferStatus::Kind::Failed) return false;
  record->status = std::move(status);
  if (bytes_done) record->bytes_done = *bytes_done;
  return true;
}

// Tests for Failed whoever set it. The worker returns straight after recording a failure of its
// own, so a Failed status it finds here was set elsewhere.
bool failed_by_server(TransferState& state, const std::string& id) {
  std::lock_guard lock(state.mutex);
  const TransferRecord* record = find_transfer(state.transfers, id);
  return record != nullptr && record->status.kind == TransferStatus::Kind::Failed;
}

std::atomic<std::uint32_t> next_transfer_number{0};

}  // namespace

std::string upload_refusal_text(const UploadRefusal& refusal) {
  return std::visit(
      Overload{
          [](const UploadRefusal::NotARegularFile&) { return std::string("drop ignored \u2014 not a regular file"); },
          [](const UploadRefusal::OverUiCap& r) {
            return "drop rejected \u2014 " + std::to_string(r.len) + " bytes is over the " + std::to_string(r.cap) +
                   "-byte UI cap";
          },
          [](const UploadRefusal::NoUploadAbility&) {
            return std::string("upload denied \u2014 your session lacks the file_upload ability");
          },
          [](const UploadRefusal::TooManyConcurrent& r) {
            return "too many transfers in flight (" + std::to_string(r.live) + " of " + std::to_string(r.cap) +
                   "); finish or cancel one first";
          },
          [](const UploadRefusal::Io& r) { return "could not read file: " + r.text; },
      },
      refusal.why);
}

UploadSlot& UploadSlot::operator=(UploadSlot&& other) noexcept {
  // Assigning to itself must do nothing, or release() would give up the reservation being kept.
  // Otherwise the old reservation is returned first, so its count is not lost when state_ is
  // overwritten.
  if (this != &other) {
    release();
    state_ = std::move(other.state_);
  }
  return *this;
}

void UploadSlot::release() {
  if (!state_) return;
  std::lock_guard lock(state_->mutex);
  release_locked();
}

// The caller must already hold the state's mutex. Clearing state_ makes a second release do
// nothing, and the test for zero keeps the unsigned count from wrapping.
void UploadSlot::release_locked() {
  if (!state_) return;
  if (state_->reserved_uploads > 0) --state_->reserved_uploads;
  state_.reset();
}

// On success the returned grant owns a reservation already added to reserved_uploads, so the
// caller must keep its slot alive until a record replaces it. The ability is tested first, before
// the disk is touched.
std::variant<UploadGrant, UploadRefusal> check_upload(const std::shared_ptr<session::TransferState>& state,
                                                      bool file_upload_allowed, const std::filesystem::path& path) {
  if (!file_upload_allowed) {
    push_breadcrumb_str(*state, "ui-picker: FAIL no file_upload ability");
    return UploadRefusal{UploadRefusal::NoUploadAbility{}};
  }
  struct stat st {};
  // stat follows symbolic links, so a link to a regular file is accepted and measured by its
  // target.
  if (::stat(path.c_str(), &st) != 0) return UploadRefusal{UploadRefusal::Io{errno_text(errno)}};
  if (!S_ISREG(st.st_mode)) return UploadRefusal{UploadRefusal::NotARegularFile{}};
  const auto size = static_cast<std::uint64_t>(st.st_size);
  // The cap itself is allowed; one byte more is refused.
  if (size > kTransferSizeCap) {
    push_breadcrumb(*state, "ui-picker: FAIL over UI cap len=" + std::to_string(size));
    return UploadRefusal{UploadRefusal::OverUiCap{size, kTransferSizeCap}};
  }
  std::size_t live = 0;
  {
    std::lock_guard lock(state->mutex);
    for (const auto& record : state->transfers) live += record.status.live() ? 1 : 0;
    // Reservations count as well as live records, because a worker has no record until its file is
    // hashed. With a cap of 4, two live records and one reservation leave room for one more; a
    // third live record would leave none.
    live += state->reserved_uploads;
    // The slot is taken under the same lock as the count, so two checks cannot both see room.
    if (live < kMaxLiveTransfers) ++state->reserved_uploads;
  }
  if (live >= kMaxLiveTransfers) {
    push_breadcrumb(*state, "ui-picker: FAIL too many concurrent live=" + std::to_string(live));
    return UploadRefusal{UploadRefusal::TooManyConcurrent{live, kMaxLiveTransfers}};
  }
  UploadGrant grant{size, UploadSlot(state)};
  push_breadcrumb(*state, "ui-picker: PASS accepted len=" + std::to_string(size));
  return grant;
}

std::string new_transfer_id() {
  // The counter keeps ids apart within one run, even for two made in the same microsecond, and the
  // time helps across runs. Relaxed order is enough, as nothing but the number is shared. The
  // first call, two seconds after the epoch, would give "nx-0-2000000".
  const std::uint32_t n = next_transfer_number.fetch_add(1, std::memory_order_relaxed);
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto micros = std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::microseconds>(since).count());
  return "nx-" + std::to_string(n) + "-" + std::to_string(micros);
}

void upload_task(session::FileTransferHandle handle, std::filesystem::path path, std::string id, UploadSlot slot,
                 std::optional<PackedUpload> packed) {
  // A packed folder's row points at the folder: its archive is gone once this worker ends.
  const std::filesystem::path row_path = packed ? packed->source : path;
  // This empties the parameter, so row_path has to be worked out first. Being declared before the
  // descriptor, the cleanup also runs after it: the file is closed before its folder is removed.
  RemoveAfter cleanup{std::move(packed)};
  TransferState& state = *handle.state;
  const std::string name = display_name_of(path);

  struct stat st {};
  // Size is read again here, so the offer carries the file's length now, not the one seen at the
  // check. No record exists yet, so a failure shows up as an activity line only.
  if (::stat(path.c_str(), &st) != 0) {
    push_activity(state, "upload " + name + ": " + errno_text(errno));
    return;
  }
  const auto size = static_cast<std::uint64_t>(st.st_size);

  // The offer carries the digest, so the whole file is read once before anything is sent, and a
  // second time for the chunks.
  auto digest = sha256_file(path);
  if (auto* error = std::get_if<std::string>(&digest)) {
    push_activity(state, "upload " + name + ": sha256: " + *error);
    return;
  }
  const std::string hex = std::get<FileDigest>(digest).sha256;

  {
    // The record goes in and the reservation goes out under one lock, so a concurrent check_upload
    // sees one or the other, not both and not neither. release() would try to lock the mutex
    // already held here.
    std::lock_guard lock(state.mutex);
    insert_transfer(state.transfers, TransferRecord{id, name, hex, row_path, TransferStatus::queued(),
                                                    std::chrono::steady_clock::now(), size, 0, TransferDirection::Upload});
    slot.release_locked();
  }

  if (!send(handle, FileMsg{FileMsg::OfferUpload{id, name, size, hex}})) {
    push_breadcrumb(state, "channel4: FAIL offer send closed id=" + id);
    record_transfer_failure(state, id, "offer send failed (connection closed)");
    return;
  }
  push_breadcrumb(state, "channel4: PASS offer-upload sent id=" + id + " size=" + std::to_string(size));

  // For failures after the offer: the server knows the id by then and has to be told that no more
  // is coming. The send result is dropped, since the connection may be the very thing that failed.
  const auto fail = [&](const std::string& reason) {
    record_transfer_failure(state, id, reason);
    (void)send(handle, FileMsg{FileMsg::Complete{id, false, reason}});
  };
  // The server has refused the transfer: nothing more goes out for it, and it stays failed.
  const auto stopped_by_server = [&] {
    push_breadcrumb(state, "channel4: FAIL upload stopped after server rejection id=" + id);
  };

  Fd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) return fail("open: " + errno_text(errno));

  std::vector<std::uint8_t> buffer(kFileReadSize);
  std::uint32_t seq = 0;
  std::uint64_t total = 0;
  for (;;) {
    const ssize_t n = ::read(file.fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail("read: " + errno_text(errno));
    if (n == 0) break;
    // The first chunk also moves the record from queued to active; later ones only look for a
    // rejection. An empty file never gets here and goes from queued straight to done.
    if (seq == 0 ? !set_status_unless_failed(state, id, TransferStatus::active()) : failed_by_server(state, id))
      return stopped_by_server();
    const auto got = static_cast<std::size_t>(n);
    // Each chunk carries just the bytes read, so a short read is fine. With a 4-byte buffer, a
    // 10-byte file would go out as 4, 4 and 2 bytes with seq 0, 1 and 2.
    if (!send(handle, FileMsg{FileMsg::Chunk{id, seq, std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + n)}})) {
      push_breadcrumb(state, "channel4: FAIL chunk send closed id=" + id + " seq=" + std::to_string(seq));
      return fail("connection closed before the file finished uploading");
    }
    ++seq;
    total += got;
    // Locked only after the send, which can block while the queue is full, and released at the end
    // of this pass. The minimum caps progress at the offered size if the file grows meanwhile: 120
    // bytes read of 100 offered shows 100.
    std::lock_guard lock(state.mutex);
    if (TransferRecord* record = find_transfer(state.transfers, id)) record->bytes_done = std::min(size, total);
  }

  // Catches a rejection that came after the last check in the loop, or one for an empty file. One
  // arriving later still wins, as the final status change leaves a failed record alone.
  if (failed_by_server(state, id)) return stopped_by_server();
  (void)send(handle, FileMsg{FileMsg::Complete{id, true, std::nullopt}});
  push_breadcrumb(state, "channel4: PASS complete sent id=" + id);
  (void)set_status_unless_failed(state, id, TransferStatus::done(), size);
}

// Nobody joins the thread, so the work must own what it uses. If no thread can be created,
// std::thread throws the std::system_error that start_upload catches.
void start_detached_thread(std::function<void()> work) { std::thread(std::move(work)).detach(); }

void start_upload(const session::FileTransferHandle& handle, const std::filesystem::path& path,
                  std::optional<PackedUpload> packed, const ThreadStart& start_thread) {
  auto checked = check_upload(handle.state, handle.abilities.file_upload, path);
  if (auto* refusal = std::get_if<UploadRefusal>(&checked)) {
    push_activity(*handle.state, upload_refusal_text(*refusal));
    // Takes over the packed archive just so that its temporary folder is removed on return, as no
    // worker will do it.
    RemoveAfter cleanup{std::move(packed)};
    return;
  }
  // What the worker takes over; if no worker starts, it is given back here.
  struct Job {
    session::FileTransferHandle handle;
    std::filesystem::path path;
    std::string id;
    UploadSlot slot;
    std::optional<PackedUpload> packed;
  };
  // Shared because std::function needs a copyable callable, while a slot stands for a single
  // reservation and is moved. It also lets the catch block below reach the slot and the archive.
  auto job = std::make_shared<Job>(Job{handle, path, new_transfer_id(), std::move(std::get<UploadGrant>(checked).slot),
                                       std::move(packed)});
  try {
    // The call moves everything out of the job, so it may run only once.
    start_thread([job] {
      upload_task(std::move(job->handle), std::move(job->path), std::move(job->id), std::move(job->slot),
                  std::move(job->packed));
    });
  } catch (const std::system_error& e) {
    // No record exists yet: the slot goes back and the packed archive's folder is removed.
    job->slot.release();
    RemoveAfter cleanup{std::move(job->packed)};
    push_activity(*handle.state, "upload " + display_name_of(path) + ": could not start the upload: " + e.what());
  }
}

}  // namespace tessary::files
