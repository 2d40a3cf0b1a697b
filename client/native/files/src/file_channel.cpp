/*
 * Answers the file messages a peer sends and keeps the transfer records up to date. A single
 * coroutine takes one message at a time and finishes it before the next, so the table of pending
 * downloads needs no lock. A download goes from offer to accept, then chunk and ack, and is hashed
 * and saved on complete. Hashing and disk work run as blocking jobs while the coroutine is
 * suspended. The records are shared with other code, so their mutex is held just for short updates
 * and not across a suspension.
 */
#include "tessary/files/file_channel.hpp"

#include "tessary/files/downloads.hpp"
#include "tessary/files/sha256.hpp"
#include "tessary/files/transfer_log.hpp"
#include "tessary/log.hpp"
#include "tessary/text.hpp"

#include <chrono>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace tessary::files {

namespace {

using protocol::FileMsg;

// A download accepted and not yet completed. Chunks are kept as they arrived, so the buffer grows
// with the data and is never copied; the hash is fed as they come.
struct PendingDownload {
  std::vector<std::vector<std::uint8_t>> pieces;
  // Bytes stored so far. on_chunk tests this against declared_size before it keeps another chunk.
  std::uint64_t received = 0;
  Sha256 hasher;
  // The digest from the offer. It is compared with the computed one when the peer reports the
  // download complete.
  std::string sha256;
  std::string filename;
  std::uint64_t declared_size = 0;
};

// Peer texts in lines people read are cut.
std::string shown(std::string_view peer_text) { return text::cut_for_display(peer_text); }

// Holds the state of one channel for as long as run is going. Uploads pass through here only as
// replies to be recorded; their bytes are not handled in this class.
class FileChannel {
 public:
  FileChannel(rt::Runtime& runtime, session::FileTransferHandle handle, FileChannelOptions options)
      : runtime_(runtime), handle_(std::move(handle)), state_(*handle_.state), options_(options) {}

  // Runs until the inbound queue yields nothing more. The decoded message stays in this frame
  // while a handler is suspended, which is why handlers can take it by reference.
  boost::asio::awaitable<void> run(rt::Receiver<mux::Payload> inbound) {
    for (;;) {
      auto payload = co_await inbound.recv();
      if (!payload) break;
      const std::string_view text(reinterpret_cast<const char*>(payload->data()), payload->size());
      auto decoded = protocol::decode_file_msg(text);
      // The text above is a view of the payload, so it must not be used after this line. Releasing
      // the payload here means its bytes aren't held while the message is handled.
      payload.reset();
      if (!decoded) {
        log::debug(log_target, "file: bad inbound envelope", {{"error", shown(decoded.error().display())}});
        // A message that can't be decoded is dropped and the channel goes on with the next one.
        continue;
      }
      FileMsg& msg = *decoded;
      if (auto* m = std::get_if<FileMsg::OfferUpload>(&msg.body)) {
        // Upload offers are the client's to make, so one that comes in is refused.
        auto refusal = reject(m->transfer_id, "wrong-direction");
        co_await reply(std::move(refusal));
      } else if (auto* m = std::get_if<FileMsg::OfferDownload>(&msg.body)) {
        co_await on_offer(*m);
      } else if (auto* m = std::get_if<FileMsg::Accept>(&msg.body)) {
        on_accept(*m);
      } else if (auto* m = std::get_if<FileMsg::Reject>(&msg.body)) {
        push_breadcrumb(state_, "channel4: FAIL reject received id=" + shown(m->transfer_id) + " reason=" + shown(m->reason));
        record_transfer_failure(state_, m->transfer_id, m->reason);
        // A rejection is final: a download the server gave up holds neither its bytes nor its slot.
        pending_.erase(m->transfer_id);
      } else if (auto* m = std::get_if<FileMsg::Chunk>(&msg.body)) {
        co_await on_chunk(*m);
      } else if (auto* m = std::get_if<FileMsg::Ack>(&msg.body)) {
        // An ack is only noted here; it changes neither the record nor its byte count.
        push_breadcrumb(state_, "channel4: PASS ack received id=" + shown(m->transfer_id) + " seq=" + std::to_string(m->seq));
      } else if (auto* m = std::get_if<FileMsg::Complete>(&msg.body)) {
        co_await on_complete(*m);
      }
    }
    // Unfinished downloads are lost; their records keep their status.
    pending_.clear();
  }

 private:
  static std::optional<mux::Payload> reject(const std::string& id, std::string reason) {
    return encode_outbound(FileMsg{FileMsg::Reject{id, std::move(reason)}});
  }

  // Replies go in the urgent lane, which the writer drains ahead of upload chunks. They wait
  // only while that lane is full, so none is lost while the connection lives; a closed queue
  // drops them.
  boost::asio::awaitable<void> reply(std::optional<mux::Payload> bytes) {
    // Nothing to send: encode_outbound has already logged the refusal.
    if (!bytes) co_return;
    const auto status = co_await handle_.files_out.send_urgent(std::move(*bytes));
    (void)status;
  }

  // Checks the ability, then the size, then the number of live downloads. A refusal at one of
  // these sends its reason and returns before a pending entry or record exists, so later chunks
  // for that id are ignored.
  boost::asio::awaitable<void> on_offer(FileMsg::OfferDownload& offer) {
    const std::string& id = offer.transfer_id;
    if (!handle_.abilities.file_download) {
      auto refusal = reject(id, "no-ability");
      co_await reply(std::move(refusal));
      push_activity(state_, "download " + shown(offer.filename) + " denied \u2014 no ability");
      co_return;
    }
    // The cap itself is allowed: 104857600 bytes passes and 104857601 is refused with both numbers
    // in the reason.
    if (offer.size > kTransferSizeCap) {
      auto refusal = reject(id, "over-ui-cap:" + std::to_string(offer.size) + ">" + std::to_string(kTransferSizeCap));
      co_await reply(std::move(refusal));
      push_activity(state_, "download " + shown(offer.filename) + " rejected \u2014 " + std::to_string(offer.size) +
                                " bytes over " + std::to_string(kTransferSizeCap) + "-byte UI cap");
      co_return;
    }
    // Each live download is held whole in memory, so their number is capped.
    if (!pending_.contains(id) && pending_.size() >= options_.max_live_downloads) {
      auto refusal = reject(id, "too-many-active");
      co_await reply(std::move(refusal));
      push_activity(state_, "download " + shown(offer.filename) + " rejected \u2014 too many downloads in flight (" +
                                std::to_string(pending_.size()) + " of " + std::to_string(options_.max_live_downloads) +
                                ")");
      co_return;
    }
    // Offering a pending id again starts that download over: the fresh value drops the old bytes
    // and the old hash state. Such an offer takes no extra slot, so the limit above doesn't apply
    // to it.
    PendingDownload& pending = pending_[id];
    pending = PendingDownload{};
    pending.sha256 = offer.sha256;
    pending.filename = offer.filename;
    pending.declared_size = offer.size;
    {
      std::lock_guard lock(state_.mutex);
      // New records go to the front, so the list runs from newest to oldest.
      state_.transfers.insert(state_.transfers.begin(),
                              TransferRecord{id, offer.filename, offer.sha256, std::nullopt, TransferStatus::queued(),
                                             options_.clock->now(), offer.size, 0, TransferDirection::Download});
    }
    push_breadcrumb(state_, "download: PASS offer accepted id=" + shown(id) + " size=" + std::to_string(offer.size));
    // Sent last, once the pending entry and the record are ready for the chunks it invites.
    auto accept = encode_outbound(FileMsg{FileMsg::Accept{id}});
    co_await reply(std::move(accept));
  }

  void on_accept(const FileMsg::Accept& accept) {
    push_breadcrumb(state_, "channel4: PASS accept received id=" + shown(accept.transfer_id));
    std::lock_guard lock(state_.mutex);
    TransferRecord* record = find_transfer(state_.transfers, accept.transfer_id);
    // Only a queued record becomes active, so a late accept can't bring back a transfer that has
    // finished or failed. The pointer is used under the lock, as the list may change once it is
    // released.
    if (record != nullptr && record->status.kind == TransferStatus::Kind::Queued) record->status = TransferStatus::active();
  }

  // Stores one chunk, then acknowledges it. Chunks are joined in order of arrival; the sequence
  // number is just echoed in the ack, so a repeated number adds its bytes again.
  boost::asio::awaitable<void> on_chunk(FileMsg::Chunk& chunk) {
    const auto found = pending_.find(chunk.transfer_id);
    // Chunks can still be on their way after a download was aborted or rejected. They are dropped
    // without an ack.
    if (found == pending_.end()) co_return;
    PendingDownload* pending = &found->second;
    // With 2 bytes declared and 2 received, one more makes 3 and ends the download. The test comes
    // before storing, so the buffer can't grow past what was offered.
    if (pending->received + chunk.data.size() > pending->declared_size) {
      auto abort = encode_outbound(FileMsg{FileMsg::Complete{chunk.transfer_id, false, std::string("over-declared-size")}});
      co_await reply(std::move(abort));
      record_transfer_failure(state_, chunk.transfer_id, "over-declared-size");
      // The iterator is still valid after the wait for the reply, because no other message is
      // handled in between.
      pending_.erase(found);
      co_return;
    }
    // Plain pointers into this frame: it stays suspended until the call returns.
    std::vector<std::uint8_t>* data = &chunk.data;
    auto store = [pending, data] {
      // The hash and the count must come before the move, which leaves the vector without its
      // bytes.
      pending->hasher.update(*data);
      pending->received += data->size();
      pending->pieces.push_back(std::move(*data));
      return true;
    };
    // The coroutine waits here, so the job and the channel don't touch the pending entry at the
    // same time.
    co_await runtime_.run_blocking(std::move(store));
    {
      std::lock_guard lock(state_.mutex);
      if (TransferRecord* record = find_transfer(state_.transfers, chunk.transfer_id)) {
        record->bytes_done = pending->received;
        if (record->status.kind == TransferStatus::Kind::Queued) record->status = TransferStatus::active();
      }
    }
    // Sent after the chunk is stored, so an ack means the bytes are held in memory, not that they
    // are on disk.
    auto ack = encode_outbound(FileMsg{FileMsg::Ack{chunk.transfer_id, chunk.seq}});
    co_await reply(std::move(ack));
    push_breadcrumb(state_, "download: PASS ack sent id=" + shown(chunk.transfer_id) + " seq=" + std::to_string(chunk.seq));
  }

  boost::asio::awaitable<void> on_complete(const FileMsg::Complete& complete) {
    const std::string& id = complete.transfer_id;
    // Taking the entry out of the table frees its slot on each path below, while the node keeps
    // the bytes alive until this function ends.
    auto node = pending_.extract(id);
    if (node.empty()) {
      // The id isn't a pending download: it may be an upload, or a download that was dropped
      // earlier. Only a failure that gives a reason is recorded.
      if (!complete.success && complete.reason) record_transfer_failure(state_, id, *complete.reason);
      co_return;
    }
    if (!complete.success) {
      record_transfer_failure(state_, id, complete.reason ? std::string_view(*complete.reason) : "server-aborted");
      co_return;
    }
    PendingDownload* pending = &node.mapped();
    // The folder is looked up now and not at the offer, so a change made during the transfer takes
    // effect.
    const std::filesystem::path folder = downloads_folder(state_);
    // save_download uses this time only for a last-resort file name, when the numbered ones are
    // taken.
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
                            options_.clock->wall_now().time_since_epoch())
                            .count();
    using Outcome = std::variant<SavedDownload, std::string>;
    Outcome outcome;
    Outcome* out = &outcome;
    const std::filesystem::path* where = &folder;
    auto check_and_save = [pending, out, where, micros] {
      // An offer must carry lower-case hex: the comparison is byte for byte.
      if (to_lower_hex(pending->hasher.finish()) != pending->sha256) {
        *out = std::string("sha256 mismatch");
      } else {
        *out = save_download(*where, pending->filename, pending->pieces, static_cast<std::uint64_t>(micros));
      }
      // The bytes are released inside the job, whether or not the save worked. The file name is
      // kept for the messages below.
      pending->pieces.clear();
      pending->pieces.shrink_to_fit();
      return true;
    };
    co_await runtime_.run_blocking(std::move(check_and_save));
    // Text in the outcome is the reason for failure, either the mismatch above or an error from
    // save_download.
    if (auto* reason = std::get_if<std::string>(&outcome)) {
      record_transfer_failure(state_, id, *reason);
      co_return;
    }
    const auto& saved = std::get<SavedDownload>(outcome);
    {
      std::lock_guard lock(state_.mutex);
      if (TransferRecord* record = find_transfer(state_.transfers, id)) {
        record->bytes_done = record->size;
        record->status = TransferStatus::done();
        record->local_path = saved.path;
      }
    }
    // Counts characters, or bytes when the name can't be counted that way. The breadcrumb carries
    // this length and no name or path.
    const std::size_t name_chars = text::count_scalars(pending->filename).value_or(pending->filename.size());
    push_breadcrumb(state_, "download: PASS saved id=" + shown(id) + " bytes=" + std::to_string(saved.bytes) +
                                " filename_len=" + std::to_string(name_chars) + " path=redacted");
    push_activity(state_, "downloaded " + shown(pending->filename));
  }

  rt::Runtime& runtime_;
  // Must stay declared before state_, which is bound to the object this handle points to. The
  // handle also keeps that object alive.
  session::FileTransferHandle handle_;
  TransferState& state_;
  FileChannelOptions options_;
  // Keyed by transfer id and limited to max_live_downloads entries. An entry leaves on completion,
  // on a reject, on going over its declared size or when the channel ends.
  std::unordered_map<std::string, PendingDownload> pending_;
};

}  // namespace

namespace {

// The writer may refuse text that is not UTF-8; callers send only valid names, so a refusal is
// logged and the message dropped. (Discarded branches need a template.)
template <class Encoded>
std::optional<mux::Payload> take_encoded(Encoded encoded) {
  // Chosen at compile time: an encoder that can fail has its result unwrapped, and one that
  // returns the bytes directly is passed through.
  if constexpr (requires { encoded.ok(); }) {
    if (!encoded.ok()) {
      log::warn(log_target, "file: outbound message not written; dropping it", {{"error", encoded.error().display()}});
      return std::nullopt;
    }
    return std::move(encoded).value();
  } else {
    return encoded;
  }
}

}  // namespace

std::optional<mux::Payload> encode_outbound(const protocol::FileMsg& msg) {
  return take_encoded(protocol::encode_file_msg(msg));
}

// The arguments are taken by value, so they live in the coroutine's frame. The channel object
// lives there too and lasts until the inbound queue ends.
boost::asio::awaitable<void> run_file_channel(rt::Runtime& runtime, session::FileTransferHandle handle,
                                              rt::Receiver<mux::Payload> inbound, FileChannelOptions options) {
  FileChannel channel(runtime, std::move(handle), options);
  co_await channel.run(std::move(inbound));
}

// Returns at once and leaves the channel running on its own. The runtime is passed by reference
// and must outlive it; the state is kept alive by the handle.
void start_file_channel(rt::Runtime& runtime, std::shared_ptr<session::TransferState> state,
                        rt::Sender<mux::Payload> out, protocol::Abilities abilities, rt::Receiver<mux::Payload> in,
                        FileChannelOptions options) {
  session::FileTransferHandle handle{std::move(state), std::move(out), abilities};
  runtime.spawn(run_file_channel(runtime, std::move(handle), std::move(in), options)).detach();
}

}  // namespace tessary::files
