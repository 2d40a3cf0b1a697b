// What a live download holds on the heap, whatever the peer's chunking, and what a chunk past the
// declared size leaves behind.
#include "channel_fixture.hpp"
#include "tessary/files/transfer_log.hpp"
#include "tessary/testing/env.hpp"
#include "tessary/testing/heap_watch.hpp"

#include <filesystem>
#include <iostream>
#include <thread>

namespace tessary::files::testing {
namespace {

using session::TransferStatus;
using tessary::testing::HeapWatch;
using tessary::testing::ScopedEnv;
using tessary::testing::TempDir;

// The writer side: takes every reply as a connection would, so nothing is held back in the queue.
class Drain {
 public:
  explicit Drain(rt::Receiver<mux::Payload>& out)
      : out_(out), thread_([&out] {
          while (out.recv_blocking()) {
          }
        }) {}
  Drain(const Drain&) = delete;
  Drain& operator=(const Drain&) = delete;
  ~Drain() { stop(); }
  void stop() {
    if (!thread_.joinable()) return;
    out_.close();
    thread_.join();
  }

 private:
  rt::Receiver<mux::Payload>& out_;
  std::thread thread_;
};

bool wait_for_breadcrumb(ChannelUnderTest& ch, const std::string& line) {
  for (auto until = std::chrono::steady_clock::now() + 120s; std::chrono::steady_clock::now() < until;) {
    {
      std::lock_guard lock(ch.state->mutex);
      if (!ch.state->breadcrumbs.empty() && ch.state->breadcrumbs.back() == line) return true;
    }
    std::this_thread::sleep_for(2ms);
  }
  return false;
}

struct Chunking {
  const char* name;
  std::string piece;  // the data of every chunk
  std::uint64_t declared;
};

TEST(DownloadMemory, ALiveDownloadHoldsAboutItsDataWhateverTheChunking) {
  constexpr std::uint32_t kChunks = 100'000;
  // Room for the 1,000 breadcrumbs, the queued payloads and the runtime's own bookkeeping; a
  // heap block per chunk (at least 24 bytes each) would take several megabytes.
  constexpr std::size_t kOverhead = 256 * 1024;
  const std::vector<Chunking> cases = {
      {"one-byte chunks", "z", kChunks},
      {"empty chunks", "", 1},
  };
  for (const auto& c : cases) {
    TempDir downloads;
    ScopedEnv xdg{"XDG_DOWNLOAD_DIR", downloads.path().string()};
    ChannelUnderTest ch;
    ch.send(offer_json("t1", "big.bin", c.declared, "x"));
    ch.sync();
    Drain drain(ch.out());
    const std::string last = "download: PASS ack sent id=t1 seq=" + std::to_string(kChunks - 1);
    std::size_t peak = 0;
    {
      HeapWatch heap;
      for (std::uint32_t seq = 0; seq < kChunks; ++seq) ch.send(chunk_json("t1", seq, c.piece));
      ASSERT_TRUE(wait_for_breadcrumb(ch, last)) << c.name;
      peak = heap.peak();
    }
    const std::uint64_t held = c.piece.size() * kChunks;
    EXPECT_LE(peak, held + kOverhead) << c.name << ": " << peak << " bytes at the peak for " << held << " bytes held";
    std::cout << "[ figure   ] " << c.name << ": heap peak " << peak << " bytes for " << held << " bytes held\n";

    // Data past the declared size: the download is over, and nothing of it is on disk.
    ch.send(chunk_json("t1", kChunks, "!!"));
    ch.send(complete_json("t1", true));
    drain.stop();
    for (auto until = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < until;) {
      {
        std::lock_guard lock(ch.state->mutex);
        if (!find_transfer(ch.state->transfers, "t1")->status.live()) break;
      }
      std::this_thread::sleep_for(2ms);
    }
    std::lock_guard lock(ch.state->mutex);
    EXPECT_EQ(find_transfer(ch.state->transfers, "t1")->status,
              TransferStatus::failed("The download exceeded the size Tessary expected."))
        << c.name;
    EXPECT_TRUE(std::filesystem::is_empty(downloads.path())) << c.name;
  }
}

}  // namespace
}  // namespace tessary::files::testing
