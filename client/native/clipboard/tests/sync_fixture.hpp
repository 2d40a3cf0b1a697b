#pragma once
// The sync on in-memory queues with a fake local clipboard and a clock the test moves.

#include "tessary/clipboard/sync.hpp"
#include "tessary/protocol/base64.hpp"
#include "tessary/protocol/clipboard.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tessary::clipboard::testing {

using namespace std::chrono_literals;

// What the user's other applications do to the clipboard, and what the sync does to it.
class FakeClipboard final : public LocalClipboard {
 public:
  // Without it the fake cannot tell changes, like a clipboard without owner-change notices.
  bool tracks_generation = false;
  bool fail_writes = false;

  std::optional<std::string> text;
  std::shared_ptr<const RgbaImage> image;
  std::string file_list;
  std::vector<std::string> written_texts;
  std::vector<RgbaImage> written_images;
  int text_reads = 0, image_reads = 0;

  void copy_text(std::string t) {
    text = std::move(t);
    image.reset();
    ++generation_;
  }
  void copy_image(RgbaImage img) {
    image = std::make_shared<const RgbaImage>(std::move(img));
    text.reset();
    ++generation_;
  }

  // An application that offers a text and an image at once.
  void copy_text_and_image(std::string t, RgbaImage img) {
    copy_image(std::move(img));
    text.emplace(std::move(t));
  }

  // Like mutter while another window has the keyboard: the window's writes are refused and its
  // reads give what the clipboard held when the keyboard left; what was copied elsewhere
  // meanwhile shows once the keyboard is back.
  void keyboard_away() {
    away_ = true;
    away_text_ = text;
    away_image_ = image;
  }
  void keyboard_back() {
    away_ = false;
    ++generation_;
  }

  std::optional<std::uint64_t> generation() override {
    if (!tracks_generation) return std::nullopt;
    return generation_;
  }
  Result<std::string> read_text() override {
    ++text_reads;
    const auto& seen = away_ ? away_text_ : text;
    if (!seen) return Failure{"no text"};
    return *seen;
  }
  Result<std::shared_ptr<const RgbaImage>> read_image() override {
    ++image_reads;
    const auto& seen = away_ ? away_image_ : image;
    if (!seen) return Failure{"no image"};
    return seen;
  }
  Status write_text(const std::string& t) override {
    if (away_) return std::string("the compositor refused the selection");
    if (fail_writes) return std::string("denied");
    written_texts.push_back(t);
    copy_text(t);
    return std::nullopt;
  }
  Status write_image(const RgbaImage& img) override {
    if (away_) return std::string("the compositor refused the selection");
    if (fail_writes) return std::string("denied");
    written_images.push_back(img);
    copy_image(img);
    return std::nullopt;
  }
  Result<std::string> read_file_list() override { return file_list; }

 private:
  std::uint64_t generation_ = 0;
  bool away_ = false;
  std::optional<std::string> away_text_;
  std::shared_ptr<const RgbaImage> away_image_;
};

struct Grants {
  bool copy_out = true;
  bool paste_in = true;
  bool uploads = false;
};

class SyncRig {
 public:
  explicit SyncRig(Grants grants = {}, FilePaste paste = {}) {
    auto [in_tx, in_rx] = rt::BoundedQueue<mux::Payload>::create(32);
    auto [out_tx, out_rx] = rt::BoundedQueue<mux::Payload>::create(32);
    auto [cut_tx, cut_rx] = rt::BoundedQueue<std::string>::create(8);
    auto [server_cut_tx, server_cut_rx] = rt::BoundedQueue<std::string>::create(8);
    auto [input_tx, input_rx] = rt::BoundedQueue<rfb::RfbInput>::create(8);
    inbound.emplace(std::move(in_tx));
    outbound.emplace(std::move(out_rx));
    rfb_cut.emplace(std::move(cut_rx));
    server_cut.emplace(std::move(server_cut_tx));
    input_rx_.emplace(std::move(input_rx));
    services = std::make_shared<session::SessionServices>(session::SessionGrant{"sid", "cap", "127.0.0.1:1"});
    auto rfb = std::make_shared<rfb::RfbHandle>(rfb::RfbHandle{
        "test", {}, 1, 1, std::make_shared<rfb::SharedFramebuffer>(1, 1), std::make_shared<rfb::PerfCounters>(),
        std::move(input_tx), std::move(cut_tx), rfb::ReceiverSlot<std::string>(std::move(server_cut_rx))});
    session::ClipboardLink link{std::move(in_rx), std::move(out_tx), rfb, std::nullopt, services, grants.copy_out,
                                grants.paste_in, std::nullopt};
    if (grants.copy_out) link.server_cut_text = rfb->server_cut_text_rx.take();
    if (grants.uploads) {
      auto [files_tx, files_rx] = rt::BoundedQueue<mux::Payload>::create(8);
      files_rx_.emplace(std::move(files_rx));
      link.uploads = session::FileTransferHandle{std::make_shared<session::TransferState>(), std::move(files_tx), {}};
    }
    sync.emplace(std::move(link), clipboard, now, std::move(paste));
  }

  FakeClipboard clipboard;
  std::shared_ptr<session::SessionServices> services;
  rt::Clock::time_point now{std::chrono::hours(1)};
  std::optional<rt::Sender<mux::Payload>> inbound;
  std::optional<rt::Receiver<mux::Payload>> outbound;
  std::optional<rt::Receiver<std::string>> rfb_cut;
  std::optional<rt::Sender<std::string>> server_cut;
  std::optional<ClipboardSync> sync;

  // One cycle `after` the previous one (a whole poll interval unless told).
  void cycle(std::chrono::milliseconds after = kPollInterval) {
    now += after;
    sync->cycle(now);
  }

  void remote(std::string_view json) {
    ASSERT_EQ(inbound->try_send(mux::Payload(json.begin(), json.end())), rt::SendStatus::ok);
  }
  void remote_text(std::string_view text) {
    remote(R"({"kind":"text","bytes":")" + protocol::base64_encode(text) + R"("})");
  }
  void remote_png(const std::vector<std::uint8_t>& bytes) {
    remote(R"({"kind":"png","bytes":")" + protocol::base64_encode(bytes) + R"("})");
  }

  // Every envelope sent since the last call, decoded.
  std::vector<protocol::ClipboardEnvelope> sent() {
    std::vector<protocol::ClipboardEnvelope> out;
    while (auto item = outbound->try_recv()) {
      auto env = protocol::decode_clipboard_envelope({reinterpret_cast<const char*>(item->data()), item->size()});
      EXPECT_TRUE(env.ok());
      if (env) out.push_back(std::move(*env));
    }
    return out;
  }
  // The texts of those envelopes, decoded from base64 ("<png>" for an image).
  std::vector<std::string> sent_texts() {
    std::vector<std::string> out;
    for (const auto& env : sent()) {
      if (const auto* t = std::get_if<protocol::ClipboardEnvelope::Text>(&env.body)) {
        std::vector<std::uint8_t> bytes;
        EXPECT_FALSE(protocol::base64_decode(t->bytes, bytes));
        out.emplace_back(bytes.begin(), bytes.end());
      } else {
        out.emplace_back("<png>");
      }
    }
    return out;
  }
  std::vector<std::string> cut_texts() {
    std::vector<std::string> out;
    while (auto t = rfb_cut->try_recv()) out.push_back(std::move(*t));
    return out;
  }

 private:
  std::optional<rt::Receiver<rfb::RfbInput>> input_rx_;
  std::optional<rt::Receiver<mux::Payload>> files_rx_;
};

}  // namespace tessary::clipboard::testing
