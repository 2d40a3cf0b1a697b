// Downloads through a whole session: the peer offers files on channel 4 and records what the
// client answers.
#include "session_fixture.hpp"
#include "tessary/files/transfer_log.hpp"
#include "tessary/shell/settings.hpp"
#include "tessary/testing/env.hpp"

#include <fstream>
#include <iterator>

namespace tessary::native::testing {
namespace {

namespace fs = std::filesystem;
using session::TransferStatus;
using tessary::testing::SessionPeer;
using tessary::testing::SessionPeerOptions;
using tessary::testing::TempDir;
using tessary::testing::Xvnc;

// A file that can't be opened reads as an empty string, so a missing download shows up as a failed
// comparison.
std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// One Xvnc serves the whole suite, and SetUp stops a test early when it isn't running. The other
// members are made anew for each test and destroyed in reverse order, so the runtime goes before
// the downloads folder it wrote to.
class DownloadSession : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { xvnc = new Xvnc(320, 240, "files e2e"); }
  static void TearDownTestSuite() {
    delete xvnc;
    xvnc = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(xvnc->running()); }

  static inline Xvnc* xvnc = nullptr;
  tessary::testing::ScopedEnv no_audio{"TESSARY_AUDIO_DISABLE", "1"};
  TempDir downloads;
  rt::Runtime runtime;
};

// Each offer takes its own path. t1 is one byte over the cap and t2 exactly at it. t3 arrives as
// "hi", "hi", "yo" with sequence number 0 used twice. t4 declares 2 bytes but carries 3, and t5
// gives its hash in upper case.
TEST_F(DownloadSession, CapAcksOverflowAndIntegrityOnTheWire) {
  // "6869" is "hi", "796f" is "yo".
  const std::string sends = R"("send":[
    {"after_ms":300,"channel":4,"json":{"kind":"offer-download","transfer_id":"t1","filename":"big.iso","size":104857601,"sha256":"00"}},
    {"after_ms":300,"channel":4,"json":{"kind":"offer-download","transfer_id":"t2","filename":"exact.iso","size":104857600,"sha256":"00"}},
    {"after_ms":300,"file_download":{"transfer_id":"t3","filename":"../hello.txt","data_hex":"68696869796f","chunk":2,"seqs":[0,0,1]}},
    {"after_ms":300,"file_download":{"transfer_id":"t4","filename":"over.bin","data_hex":"616263","chunk":2,"declared_size":2}},
    {"after_ms":300,"file_download":{"transfer_id":"t5","filename":"upper.txt","data_hex":"6869","sha256":"upper"}}])";
  SessionPeerOptions options;
  options.script = bridge_script(xvnc->port(), R"({"file_download":true})", sends);
  SessionPeer peer(options);
  LiveSession session(peer.address());
  // Set before start, because load_settings copies this value into the settings it hands the
  // session.
  session.handlers->downloads_dir = downloads.path().string();
  ASSERT_FALSE(session.start(runtime));
  const auto files = session.files();
  ASSERT_TRUE(files);

  // t5 is the last entry of the script and the channel handles one message at a time, so its
  // failure is the sign that the earlier transfers have been dealt with.
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(files->state->mutex);
    const auto* upper = files::find_transfer(files->state->transfers, "t5");
    return upper != nullptr && upper->status.kind == TransferStatus::Kind::Failed;
  }));
  // The client sends a complete message just to abort a download, here t4. A saved download or a
  // hash mismatch is recorded locally and sends nothing back.
  ASSERT_TRUE(eventually([&] { return peer_events(peer, "file_msg", "kind", "complete").size() == 1; }));
  // The peer records what it reads a little after the client sent it: on a loaded machine the
  // last accept and ack may still be on their way when t5 has failed here.
  EXPECT_TRUE(eventually([&] {
    return peer_events(peer, "file_msg", "kind", "accept").size() == 4 &&
           peer_events(peer, "file_msg", "kind", "ack").size() == 5;
  }));

  auto rejects = peer_events(peer, "file_msg", "kind", "reject");
  ASSERT_EQ(rejects.size(), 1u);
  EXPECT_EQ(rejects[0]["transfer_id"], "t1");
  EXPECT_EQ(rejects[0]["reason"], "over-ui-cap:104857601>104857600");
  std::vector<std::string> accepted;
  for (auto& e : peer_events(peer, "file_msg", "kind", "accept")) accepted.push_back(e["transfer_id"]);
  EXPECT_EQ(accepted, (std::vector<std::string>{"t2", "t3", "t4", "t5"}));

  // Sequence numbers are echoed, not checked for repeats: t3 is acknowledged as 0, 0, 1. t4 gets
  // one ack for its first 2 bytes, and the third byte would make 3 of a declared 2.
  std::vector<std::string> acks;
  for (auto& e : peer_events(peer, "file_msg", "kind", "ack")) acks.push_back(e["transfer_id"] + ":" + e["seq"]);
  EXPECT_EQ(acks, (std::vector<std::string>{"t3:0", "t3:0", "t3:1", "t4:0", "t5:0"}))
      << "the chunk that crosses the declared size gets no ack";
  auto complete = peer_events(peer, "file_msg", "kind", "complete");
  EXPECT_EQ(complete[0]["text"], R"({"kind":"complete","transfer_id":"t4","success":false,"reason":"over-declared-size"})");

  // Both "hi" chunks are kept although they share a number, and the "../" of the offered name is
  // gone from the saved one.
  EXPECT_EQ(read_all(downloads.path() / "hello.txt"), "hihiyo");
  // The hash is compared before a file is created, and chunks stay in memory until then, so
  // neither failed download leaves a partial file.
  EXPECT_FALSE(fs::exists(downloads.path() / "upper.txt"));
  EXPECT_FALSE(fs::exists(downloads.path() / "over.bin"));
  std::lock_guard lock(files->state->mutex);
  const auto& t = files->state->transfers;
  // t2 was accepted but got no chunk, and it is the first chunk that turns a queued download
  // active.
  EXPECT_EQ(files::find_transfer(t, "t2")->status, TransferStatus::queued());
  EXPECT_EQ(files::find_transfer(t, "t3")->status, TransferStatus::done());
  EXPECT_EQ(files::find_transfer(t, "t4")->status, TransferStatus::failed("The download exceeded the size Tessary expected."));
  EXPECT_EQ(files::find_transfer(t, "t5")->status,
            TransferStatus::failed("The file integrity check failed. Retry the transfer."));
  // The length 12 counts the offered name "../hello.txt", not the 9 characters of the saved name.
  EXPECT_NE(std::find(files->state->breadcrumbs.begin(), files->state->breadcrumbs.end(),
                      "download: PASS saved id=t3 bytes=6 filename_len=12 path=redacted"),
            files->state->breadcrumbs.end());
}

TEST_F(DownloadSession, TheSavedDownloadsFolderSeedsTheSession) {
  TempDir config;
  // The variable has to be in place before save_settings runs and stay until the session has
  // loaded, so that both use the temporary folder and not the user's own settings.
  tessary::testing::ScopedEnv xdg("XDG_CONFIG_HOME", config.path().string());
  protocol::PersistedSettings saved;
  saved.downloads_dir = downloads.path().string();
  ASSERT_EQ(shell::save_settings(saved), std::nullopt);
  SessionPeerOptions options;
  options.script = bridge_script(xvnc->port(), R"({"file_download":true})");
  SessionPeer peer(options);
  LiveSession session(peer.address());
  // Makes load_settings call the real implementation. The handlers' own downloads_dir stays unset
  // and plays no part in this test.
  session.handlers->settings_file = true;
  ASSERT_FALSE(session.start(runtime));
  const auto files = session.files();
  ASSERT_TRUE(files);
  std::lock_guard lock(files->state->mutex);
  EXPECT_EQ(files->state->downloads_dir, downloads.path());
}

}  // namespace
}  // namespace tessary::native::testing
