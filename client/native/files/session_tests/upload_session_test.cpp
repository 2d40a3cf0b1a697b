// Uploads through a whole session: the peer answers the client's offers and chunks on channel 4
// and records what arrived.
#include "session_fixture.hpp"
#include "tessary/files/transfer_log.hpp"
#include "tessary/files/upload.hpp"
#include "tessary/testing/env.hpp"

#include <fstream>

namespace tessary::native::testing {
namespace {

namespace fs = std::filesystem;
using session::TransferStatus;
using tessary::testing::SessionPeer;
using tessary::testing::SessionPeerOptions;
using tessary::testing::TempDir;
using tessary::testing::Xvnc;

// Fills the file with a fixed pattern, so equal sizes give equal content: the first bytes are 0,
// 221 and 187, the low eight bits of i * 7919 / 8. The stream is a temporary, so the file is
// flushed and closed before the function returns.
void write_file(const fs::path& p, std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7919) >> 3);
  std::ofstream(p, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The X server is shared by the suite, while the source folder and the runtime belong to one test.
// The runtime is declared last and so is destroyed first, ahead of the folder that uploads read
// from.
class UploadSession : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { xvnc = new Xvnc(320, 240, "uploads e2e"); }
  static void TearDownTestSuite() {
    delete xvnc;
    xvnc = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(xvnc->running()); }

  static inline Xvnc* xvnc = nullptr;
  tessary::testing::ScopedEnv no_audio{"TESSARY_AUDIO_DISABLE", "1"};
  TempDir files;
  rt::Runtime runtime;
};

// 65537 bytes is one more than a 65536-byte chunk, so the file needs a full chunk and a second one
// holding a single byte.
TEST_F(UploadSession, ChunksOfAReadThenCompleteAndTheServerAgrees) {
  write_file(files.path() / "report.bin", 65537);
  SessionPeerOptions options;
  options.script = bridge_script(xvnc->port(), R"({"file_upload":true})");
  SessionPeer peer(options);
  LiveSession session(peer.address());
  ASSERT_FALSE(session.start(runtime));
  const auto handle = session.files();
  ASSERT_TRUE(handle);

  files::start_upload(*handle, files.path() / "report.bin");
  // The two waits cover the two ends: first the peer's verdict on what arrived, then the client's
  // own record. The second checks for an empty list before it looks at element 0.
  ASSERT_TRUE(eventually([&] { return !peer_events(peer, "upload_result").empty(); }));
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(handle->state->mutex);
    return !handle->state->transfers.empty() && handle->state->transfers[0].status == TransferStatus::done();
  }));

  auto offers = peer_events(peer, "file_msg", "kind", "offer-upload");
  ASSERT_EQ(offers.size(), 1u);
  // The id is made by the client at run time, so the test takes it from the offer and builds the
  // expected complete message from it.
  const std::string id = offers[0]["transfer_id"];
  EXPECT_EQ(id.rfind("nx-0-", 0), 0u) << id;
  EXPECT_EQ(offers[0]["size"], "65537");
  std::vector<std::string> chunks;
  for (auto& c : peer_events(peer, "file_msg", "kind", "chunk")) chunks.push_back(c["seq"] + ":" + c["data_len"]);
  EXPECT_EQ(chunks, (std::vector<std::string>{"0:65536", "1:1"}));
  auto result = peer_events(peer, "upload_result");
  EXPECT_EQ(result[0]["sha256_ok"], "true");
  EXPECT_EQ(result[0]["client_success"], "true");
  auto completes = peer_events(peer, "file_msg", "kind", "complete");
  ASSERT_EQ(completes.size(), 1u);
  EXPECT_EQ(completes[0]["text"], R"({"kind":"complete","transfer_id":")" + id + R"(","success":true})");
}

// The file is 256 chunks of 65536 bytes, 16 MiB in all, so plenty is left to send when the peer
// rejects it after the first chunk.
TEST_F(UploadSession, AServerRejectMidUploadStopsTheWorker) {
  constexpr std::size_t kChunks = 256;
  write_file(files.path() / "big.bin", kChunks * 65536);
  SessionPeerOptions options;
  options.script = bridge_script(xvnc->port(), R"({"file_upload":true})",
                                 R"("files":{"reject_after_chunks":1,"reject_reason":"write-failed"})");
  SessionPeer peer(options);
  LiveSession session(peer.address());
  ASSERT_FALSE(session.start(runtime));
  const auto handle = session.files();
  ASSERT_TRUE(handle);

  files::start_upload(*handle, files.path() / "big.bin");
  // The channel marks the record failed as soon as the reject arrives, whatever the upload thread
  // is doing. The status alone would not show that the worker stopped, so the test waits for its
  // breadcrumb.
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(handle->state->mutex);
    const auto& crumbs = handle->state->breadcrumbs;
    return std::any_of(crumbs.begin(), crumbs.end(),
                       [](const std::string& c) { return c.rfind("channel4: FAIL upload stopped after server", 0) == 0; });
  }));
  std::this_thread::sleep_for(200ms);  // anything still in flight arrives
  {
    std::lock_guard lock(handle->state->mutex);
    EXPECT_EQ(handle->state->transfers[0].status, TransferStatus::failed("The server could not write the uploaded file."));
  }
  // How many chunks slip out before the reject takes effect depends on timing, so the test asks
  // just for fewer than the full 256.
  EXPECT_LT(peer_events(peer, "file_msg", "kind", "chunk").size(), kChunks);
  // A message that must not come can't be polled for, so this check relies on the pause above
  // having given a late one time to arrive.
  EXPECT_TRUE(peer_events(peer, "file_msg", "kind", "complete").empty()) << "nothing more goes out after a rejection";
  EXPECT_EQ(peer_events(peer, "file_msg", "kind", "reject").size(), 0u) << "the client rejects nothing";
}

}  // namespace
}  // namespace tessary::native::testing
