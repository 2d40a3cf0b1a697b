/*
 * Runs the real file channel as a task between two bounded queues, so a test can play the server's
 * side with hand-made JSON. The free functions build messages and digests; ChannelUnderTest owns
 * the runtime, both queues and the shared state. A test sends messages, then calls sync() or
 * replies() to wait until the channel has dealt with them before it looks at the results.
 */
#pragma once
// The file channel on in-memory queues: payloads in, replies out, the transfer state to look at.

#include "tessary/files/file_channel.hpp"
#include "tessary/files/sha256.hpp"
#include "tessary/runtime/runtime.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tessary::files::testing {

using namespace std::chrono_literals;

inline protocol::Abilities both_ways() {
  protocol::Abilities a;
  a.file_download = true;
  a.file_upload = true;
  return a;
}

inline std::string sha_hex(std::string_view data) {
  Sha256 h;
  h.update({reinterpret_cast<const std::uint8_t*>(data.data()), data.size()});
  return to_lower_hex(h.finish());
}

// Ids, names and reasons are pasted in unescaped by these builders, so tests must avoid quotes and
// backslashes in them. Data becomes a list of numbers: "hi" gives [104,105].
inline std::string chunk_json(const std::string& id, std::uint32_t seq, std::string_view data) {
  std::string s = R"({"kind":"chunk","transfer_id":")" + id + R"(","seq":)" + std::to_string(seq) + R"(,"data":[)";
  for (std::size_t i = 0; i < data.size(); ++i) {
    if (i) s += ',';
    // Without the cast, bytes from 128 up would print as negative numbers where char is signed.
    s += std::to_string(static_cast<unsigned char>(data[i]));
  }
  return s + "]}";
}

inline std::string offer_json(const std::string& id, const std::string& name, std::uint64_t size, const std::string& sha) {
  return R"({"kind":"offer-download","transfer_id":")" + id + R"(","filename":")" + name + R"(","size":)" +
         std::to_string(size) + R"(,"sha256":")" + sha + R"("})";
}

inline std::string complete_json(const std::string& id, bool success, std::optional<std::string> reason = {}) {
  std::string s = R"({"kind":"complete","transfer_id":")" + id + R"(","success":)" + (success ? "true" : "false");
  if (reason) s += R"(,"reason":")" + *reason + '"';
  return s + "}";
}

class ChannelUnderTest {
 public:
  explicit ChannelUnderTest(protocol::Abilities abilities = both_ways(), FileChannelOptions options = {}) {
    // Each direction holds 32 payloads. A test that provokes more replies than that must read
    // them, or the channel waits for room.
    auto [in_tx, in_rx] = rt::BoundedQueue<mux::Payload>::create(32);
    auto [out_tx, out_rx] = rt::BoundedQueue<mux::Payload>::create(32);
    in_.emplace(std::move(in_tx));
    out_.emplace(std::move(out_rx));
    handle_.emplace(session::FileTransferHandle{state, out_tx, abilities});
    task_ = runtime.spawn(run_file_channel(runtime, *handle_, std::move(in_rx), options));
  }
  ~ChannelUnderTest() {
    // Closing the input lets the channel finish, and closing the output frees it if it is stuck on
    // a full queue. Both must come before the join, which would otherwise wait for good.
    in_->close();
    out_->close();  // a reply waiting for room gives up
    task_.join_blocking();
  }

  void send(const std::string& json) { in_->send_blocking(mux::Payload(json.begin(), json.end())); }

  // Waits until everything sent so far was handled: a wrong-way offer is always answered.
  void sync() {
    // A fresh id per call keeps an answer from being taken for an earlier one's. Messages are
    // handled in order, so once this reply arrives those before it are done; other replies met on
    // the way are kept for replies().
    const std::string id = "sync-" + std::to_string(++syncs_);
    send(R"({"kind":"offer-upload","transfer_id":")" + id + R"(","filename":"s","size":0,"sha256":""})");
    const std::string reply = R"({"kind":"reject","transfer_id":")" + id + R"(","reason":"wrong-direction"})";
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
      while (auto item = out_->try_recv()) {
        std::string text(item->begin(), item->end());
        if (text == reply) return;
        replies_.push_back(std::move(text));
      }
      std::this_thread::sleep_for(1ms);
    }
    ADD_FAILURE() << "the channel did not answer";
  }

  // Replies since the last call, sync replies left out.
  std::vector<std::string> replies() {
    sync();
    return std::exchange(replies_, {});
  }

  session::FileTransferHandle& handle() { return *handle_; }
  rt::Receiver<mux::Payload>& out() { return *out_; }

  // Declared first, so it is destroyed last, after the queues and the task handle that depend on
  // it.
  rt::Runtime runtime;
  std::shared_ptr<session::TransferState> state = std::make_shared<session::TransferState>();

 private:
  std::optional<rt::Sender<mux::Payload>> in_;
  std::optional<rt::Receiver<mux::Payload>> out_;
  std::optional<session::FileTransferHandle> handle_;
  rt::TaskHandle task_;
  std::vector<std::string> replies_;
  int syncs_ = 0;
};

}  // namespace tessary::files::testing
