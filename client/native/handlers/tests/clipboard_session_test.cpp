// Clipboard sync end to end: the session-server peer on channel 3 in front of Xvnc, a private
// Xvfb as the local display and xclip as the user's other application.
#include "session_harness.hpp"

#include "tessary/clipboard/image_codec.hpp"
#include "tessary/log.hpp"
#include "tessary/protocol/base64.hpp"
#include "tessary/protocol/clipboard.hpp"
#include "tessary/testing/session_peer.hpp"
#include "tessary/testing/xvfb.hpp"
#include "tessary/testing/xvnc.hpp"

#include <filesystem>
#include <fstream>
#include <random>

namespace tessary::native::testing {
namespace {

using tessary::testing::Background;
using tessary::testing::TempDir;

// What the peer received on channel 3, decoded: texts as they are, images as "<png WxH>".
struct Received {
  std::vector<std::string> texts;
  std::vector<clipboard::RgbaImage> images;
};

// Tells when the clipboard thread has ended, so no test leaves it running past its display.
struct WatchedHandlers : NativeSessionHandlers {
  std::atomic<bool> clipboard_ended{false};
  void run_clipboard_sync(session::ClipboardLink link) override {
    NativeSessionHandlers::run_clipboard_sync(std::move(link));
    clipboard_ended = true;
  }
};

class ClipboardSession : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(xvnc.running());
    ASSERT_TRUE(xvfb.running());
    handlers->clipboard_display = xvfb.display();
  }
  void TearDown() override {
    if (!session) return;
    session->user_disconnect();
    EXPECT_TRUE(eventually([&] { return handlers->clipboard_ended.load(); }, 5s)) << "the clipboard thread outlived its session";
  }

  void start(const std::string& abilities, const std::string& send = "[]") {
    tessary::testing::SessionPeerOptions options;
    options.script = bridge_script(xvnc.port(), abilities, send);
    peer.emplace(options);
    session.emplace(peer->address(), handlers);
    const auto outcome = session->run(runtime);
    ASSERT_FALSE(outcome) << *outcome;
  }

  // xclip owning the local clipboard with the bytes as `target`, stopped by pid when dropped.
  std::unique_ptr<Background> copy(const std::string& bytes, const std::string& target = "UTF8_STRING") {
    const auto file = dir.path() / ("copy" + std::to_string(copies_++));
    std::ofstream(file, std::ios::binary) << bytes;
    return xvfb.start({"xclip", "-quiet", "-selection", "clipboard", "-t", target, "-i", file.string()});
  }
  std::string local_text() { return xvfb.x({"xclip", "-o", "-selection", "clipboard"}, {}, 5s).out; }

  Received received() {
    Received out;
    for (const auto& event : peer->process().events_named("clipboard_msg")) {
      auto env = protocol::decode_clipboard_envelope(event.at("text"));
      EXPECT_TRUE(env.ok()) << event.at("text").substr(0, 200);
      if (!env) continue;
      std::vector<std::uint8_t> bytes;
      if (const auto* t = std::get_if<protocol::ClipboardEnvelope::Text>(&env->body)) {
        EXPECT_FALSE(protocol::base64_decode(t->bytes, bytes));
        out.texts.emplace_back(bytes.begin(), bytes.end());
      } else {
        EXPECT_FALSE(protocol::base64_decode(std::get<protocol::ClipboardEnvelope::Png>(env->body).bytes, bytes));
        auto image = clipboard::decode_image(bytes);
        EXPECT_EQ(image.index(), 0u);
        if (image.index() == 0) out.images.push_back(std::get<clipboard::RgbaImage>(std::move(image)));
      }
    }
    return out;
  }
  bool texts_reach(std::size_t n) {
    return eventually([&] { return peer->process().events_named("clipboard_msg").size() >= n; }, 10s);
  }

  tessary::testing::Xvnc xvnc{320, 240, "clipboard desk"};
  tessary::testing::Xvfb xvfb;
  TempDir dir;
  std::shared_ptr<WatchedHandlers> handlers = std::make_shared<WatchedHandlers>();
  std::optional<tessary::testing::SessionPeer> peer;
  rt::Runtime runtime;
  std::optional<NativeSession> session;
  int copies_ = 0;
};

TEST_F(ClipboardSession, WorkspaceTextLandsLocallyAndLocalCopiesGoOutOnceEach) {
  // "héllo" twice, far enough apart for a local copy in between.
  const std::string hello = R"({"kind":"text","bytes":"aMOpbGxv"})";
  start(R"({"clipboard_copy_out":true,"clipboard_paste_in":true})",
        "[" + send_text(100, 3, hello) + "," + send_text(4500, 3, hello) + "]");
  ASSERT_TRUE(eventually([&] { return local_text() == "héllo"; }, 5s));

  auto b = copy("B");
  ASSERT_TRUE(texts_reach(1));
  // The workspace sends "héllo" again after the local copy: a copy made again there, not an
  // echo, so it lands here again (and is not sent back).
  ASSERT_TRUE(eventually([&] { return peer->process().events_named("bridge_sent").size() >= 2; }, 10s));
  EXPECT_TRUE(eventually([&] { return local_text() == "héllo"; }, 5s)) << "the repeated workspace copy was lost";
  b.reset();

  auto a1 = copy("A");
  ASSERT_TRUE(texts_reach(2));
  auto a2 = copy("A");
  std::this_thread::sleep_for(1200ms);  // more than one poll: the same text is not sent again
  auto b2 = copy("B");
  ASSERT_TRUE(texts_reach(3));
  auto a3 = copy("A");
  ASSERT_TRUE(texts_reach(4));
  std::this_thread::sleep_for(1000ms);
  // Nothing came back from the workspace's own "héllo".
  EXPECT_EQ(received().texts, (std::vector<std::string>{"B", "A", "B", "A"}));
  // With the channel none went by RFB cut text as well: the RFB server's clipboard, which takes
  // cut text, never got them.
  EXPECT_NE(xvnc.x({"xclip", "-o", "-selection", "clipboard"}).out, "A");
  EXPECT_NE(xvnc.x({"xclip", "-o", "-selection", "clipboard"}).out, "B");
}

TEST_F(ClipboardSession, WithoutCopyOutNothingIsWrittenLocallyAndCapsHoldOnTheWayOut) {
  log::Capture log;
  start(R"({"clipboard_copy_out":false,"clipboard_paste_in":true})",
        "[" + send_text(1500, 3, R"({"kind":"text","bytes":"aMOpbGxv"})") + "]");
  auto before = copy("mine");
  ASSERT_TRUE(texts_reach(1));
  // Well after the workspace's text came.
  ASSERT_TRUE(peer->wait_for("bridge_sent", 5s));
  std::this_thread::sleep_for(600ms);
  EXPECT_EQ(local_text(), "mine");

  auto big = copy(std::string(1048577, 'q'));
  ASSERT_TRUE(texts_reach(2));
  EXPECT_EQ(received().texts.at(1), std::string(1048576, 'q'));
  const auto cut = log.with_message("clipboard: truncating outbound text");
  ASSERT_EQ(cut.size(), 1u);
  EXPECT_EQ(*cut[0].field("len"), "1048577");
  EXPECT_EQ(*cut[0].field("cap"), "1048576");
}

TEST_F(ClipboardSession, ImagesReachThePeerWholeAndBadEnvelopesAreLogged) {
  log::Capture log;
  start(R"({"clipboard_copy_out":true,"clipboard_paste_in":true})",
        "[" + send_text(50, 3, R"({"kind":)") + "]");
  ASSERT_TRUE(eventually([&] { return log.contains("clipboard: bad envelope"); }, 5s));

  clipboard::RgbaImage img{120, 80, std::vector<std::uint8_t>(120 * 80 * 4)};
  for (std::size_t i = 0; i < img.rgba.size(); ++i) img.rgba[i] = std::uint8_t(i % 4 == 3 ? 255 : i * 7 / 5);
  const auto png = std::get<0>(clipboard::encode_png(img));
  auto owner = copy(std::string(png.begin(), png.end()), "image/png");
  ASSERT_TRUE(texts_reach(1));
  auto got = received();
  ASSERT_EQ(got.images.size(), 1u);
  EXPECT_EQ(got.images[0], img);

  // Noise does not compress: its PNG is over the cap and is dropped, with an event at each poll.
  clipboard::RgbaImage noise{700, 700, std::vector<std::uint8_t>(700 * 700 * 4)};
  std::mt19937 gen(3);
  for (auto& byte : noise.rgba) byte = std::uint8_t(gen());
  const auto noisy = std::get<0>(clipboard::encode_png(noise));
  auto noisy_owner = copy(std::string(noisy.begin(), noisy.end()), "image/png");
  ASSERT_TRUE(eventually(
      [&] { return log.with_message("clipboard: dropping outbound image (over cap)").size() >= 2; }, 10s));
  EXPECT_EQ(received().images.size(), 1u);
}

TEST_F(ClipboardSession, PastedFilesGoUpWithAFormatListThroughTheSharedChecks) {
  start(R"({"clipboard_copy_out":true,"clipboard_paste_in":true,"file_upload":true})");
  const auto path = dir.path() / "a.txt";
  std::ofstream(path) << "pasted bytes";
  const std::string list = "copy\nfile://" + path.string();
  auto owner = copy(list, "x-special/gnome-copied-files");
  std::this_thread::sleep_for(300ms);
  session->services->paste_files_requested = true;

  const auto offer = peer->wait_for("upload_result", 10s);
  ASSERT_TRUE(offer);
  EXPECT_EQ(offer->at("sha256_ok"), "true");
  EXPECT_EQ(offer->at("bytes"), "12");
  const auto lists = peer->process().events_named("clipboard_msg");
  ASSERT_FALSE(lists.empty());
  const std::string& text = lists.back().at("text");
  EXPECT_EQ(text.rfind(R"({"kind":"format-list","clipboard_id":"clipfiles-1","sequence":1,"files":[{"name":"a.txt",)", 0), 0u)
      << text;
  EXPECT_NE(text.find(R"("transfer_id":")" + offer->at("transfer_id") + '"'), std::string::npos) << text;

  // A folder is refused by the shared checks, with the entry count.
  std::filesystem::create_directory(dir.path() / "folder");
  auto folder = copy("file://" + (dir.path() / "folder").string(), "text/uri-list");
  std::this_thread::sleep_for(300ms);
  session->services->paste_files_requested = true;
  const auto files = session->services->file_transfer_slot.get();
  ASSERT_TRUE(files);
  EXPECT_TRUE(eventually([&] {
    std::lock_guard lock(files->state->mutex);
    for (const auto& crumb : files->state->breadcrumbs)
      if (crumb == "clipboard-file: REJECT clipboard file entry is not a regular file (1 entry)") return true;
    return false;
  }));
}

}  // namespace
}  // namespace tessary::native::testing
