// Uploads: the gate and its texts, the live-slot reservation, the worker's messages in order, and
// a server rejection that stops the worker for good.
#include "channel_fixture.hpp"
#include "tessary/files/transfer_log.hpp"
#include "tessary/files/upload.hpp"
#include "tessary/protocol/file_msg.hpp"
#include "tessary/testing/env.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <barrier>
#include <fstream>
#include <functional>
#include <system_error>
#include <thread>

namespace tessary::files {
namespace {

namespace fs = std::filesystem;
using protocol::FileMsg;
using tessary::testing::TempDir;

// The stream is closed when the statement ends, so a gate check or worker that follows sees the
// full content. Writing to the same path again replaces the file.
void write_file(const fs::path& p, std::string_view bytes) {
  std::ofstream(p, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A sparse file of this size, so cap-sized files cost nothing.
void sized_file(const fs::path& p, std::uint64_t size) {
  // resize_file works on an existing file, so an empty one is made first.
  std::ofstream(p).close();
  fs::resize_file(p, size);
}

// Takes the result by reference, so a grant keeps its slot for as long as the caller holds it.
// When the argument is a temporary, the slot goes back at the end of that statement.
std::string refusal_of(const std::variant<UploadGrant, UploadRefusal>& checked) {
  if (std::holds_alternative<UploadGrant>(checked)) return "pass";
  return upload_refusal_text(std::get<UploadRefusal>(checked));
}

TEST(UploadGate, ChecksInOrderWithTheirTexts) {
  TempDir dir;
  sized_file(dir.path() / "exact.bin", 104857600);
  sized_file(dir.path() / "over.bin", 104857601);
  write_file(dir.path() / "small.txt", "hi");
  fs::create_directory(dir.path() / "folder");
  fs::create_symlink(dir.path() / "folder", dir.path() / "link-to-folder");
  fs::create_symlink(dir.path() / "small.txt", dir.path() / "link-to-file");
  // The cap is inclusive: 104857600 bytes pass and one more is refused. Links are followed, so a
  // link is judged by what it points to. small.txt would pass on its own, which leaves the missing
  // ability as the reason for its refusal.
  const struct {
    std::string path;
    bool allowed;
    std::string expected;
  } cases[] = {
      {"small.txt", false, "upload denied \u2014 your session lacks the file_upload ability"},
      {"missing.txt", true, "could not read file: No such file or directory"},
      {"folder", true, "drop ignored \u2014 not a regular file"},
      {"link-to-folder", true, "drop ignored \u2014 not a regular file"},
      {"over.bin", true, "drop rejected \u2014 104857601 bytes is over the 104857600-byte UI cap"},
      {"exact.bin", true, "pass"},
      {"link-to-file", true, "pass"},
  };
  for (const auto& c : cases) {
    auto state = std::make_shared<session::TransferState>();
    EXPECT_EQ(refusal_of(check_upload(state, c.allowed, dir.path() / c.path)), c.expected) << c.path;
    EXPECT_EQ(state->reserved_uploads, 0u) << "a grant gives its slot back when dropped";
  }
  // A new state, so that the log holds just the lines of the three checks below, one for each.
  auto state = std::make_shared<session::TransferState>();
  (void)check_upload(state, false, dir.path() / "small.txt");
  (void)check_upload(state, true, dir.path() / "over.bin");
  (void)check_upload(state, true, dir.path() / "small.txt");
  EXPECT_EQ(state->breadcrumbs, (std::deque<std::string>{"ui-picker: FAIL no file_upload ability",
                                                         "ui-picker: FAIL over UI cap len=104857601",
                                                         "ui-picker: PASS accepted len=2"}));
}

TEST(UploadGate, FourLiveTransfersOfEitherDirectionFillIt) {
  TempDir dir;
  write_file(dir.path() / "a.txt", "a");
  auto state = std::make_shared<session::TransferState>();
  // Three of these five records are live: active and queued count in both directions, while done
  // and failed don't. That leaves one of the four places free.
  for (auto [id, direction, status] : {std::tuple{"d1", TransferDirection::Download, TransferStatus::active()},
                                       std::tuple{"d2", TransferDirection::Download, TransferStatus::queued()},
                                       std::tuple{"u1", TransferDirection::Upload, TransferStatus::active()},
                                       std::tuple{"old", TransferDirection::Upload, TransferStatus::done()},
                                       std::tuple{"bad", TransferDirection::Upload, TransferStatus::failed("x")}}) {
    TransferRecord r;
    r.transfer_id = id;
    r.direction = direction;
    r.status = status;
    state->transfers.push_back(r);
  }
  // Kept in a variable on purpose. The grant holds the last slot while the next check runs, so
  // that check counts three records and one reservation, live=4.
  auto fourth = check_upload(state, true, dir.path() / "a.txt");
  ASSERT_TRUE(std::holds_alternative<UploadGrant>(fourth));
  EXPECT_EQ(refusal_of(check_upload(state, true, dir.path() / "a.txt")),
            "too many transfers in flight (4 of 4); finish or cancel one first");
  EXPECT_EQ(state->breadcrumbs.back(), "ui-picker: FAIL too many concurrent live=4");
  // Releasing by hand frees the place while the grant object still exists.
  std::get<UploadGrant>(fourth).slot.release();
  EXPECT_EQ(refusal_of(check_upload(state, true, dir.path() / "a.txt")), "pass");
}

TEST(UploadGate, FiveStartedAtOnceGiveFourAndOneRefusal) {
  TempDir dir;
  write_file(dir.path() / "a.txt", "a");
  auto state = std::make_shared<session::TransferState>();
  std::vector<std::variant<UploadGrant, UploadRefusal>> results(5);
  // Holds the five threads until all have arrived, so their checks overlap as much as possible.
  // Counting and reserving have to be one step, or all five could find a free place and pass.
  std::barrier together(5);
  std::vector<std::thread> threads;
  for (int i = 0; i < 5; ++i) {
    threads.emplace_back([&, i] {
      together.arrive_and_wait();
      // Each thread writes its own element, and the results are read after the joins, so the
      // vector needs no lock.
      results[i] = check_upload(state, true, dir.path() / "a.txt");
    });
  }
  for (auto& t : threads) t.join();
  std::vector<std::string> texts;
  for (const auto& r : results) texts.push_back(refusal_of(r));
  // Which thread is refused varies from run to run. Sorting puts the four "pass" texts ahead of
  // the refusal.
  std::sort(texts.begin(), texts.end());
  EXPECT_EQ(texts, (std::vector<std::string>{"pass", "pass", "pass", "pass",
                                             "too many transfers in flight (4 of 4); finish or cancel one first"}));
  EXPECT_EQ(state->reserved_uploads, 4u);
  // Destroying the results drops the four grants, and their slots go back with them.
  results.clear();
  EXPECT_EQ(state->reserved_uploads, 0u);
}

TEST(TransferIds, CounterAndMicroseconds) {
  const std::string a = new_transfer_id();
  const std::string b = new_transfer_id();
  ASSERT_EQ(a.rfind("nx-", 0), 0u);
  // Reads the counter between the two dashes. For "nx-12-1700000000000001" the second dash is at
  // 5, so 5 - 3 = 2 characters from position 3 give 12.
  const auto n = [](const std::string& id) { return std::stoul(id.substr(3, id.find('-', 3) - 3)); };
  EXPECT_EQ(n(b), n(a) + 1) << a << " " << b;
  // The bound is 1.7 billion seconds written in microseconds. A value in milliseconds would be
  // about a thousand times too small and fail.
  EXPECT_GT(std::stoull(a.substr(a.find('-', 3) + 1)), 1'700'000'000'000'000ull);
}

// The worker on a queue the test reads, as the channel-4 writer would.
struct Worker {
  explicit Worker(std::size_t queue_room = 32) : Worker(rt::BoundedQueue<mux::Payload>::create(queue_room)) {}
  explicit Worker(std::pair<rt::Sender<mux::Payload>, rt::Receiver<mux::Payload>> queue)
      : handle{state, std::move(queue.first), testing::both_ways()}, out(std::move(queue.second)) {}
  // Closing comes first, because a worker waiting for room in a full queue would otherwise keep
  // the join waiting. The join is needed since destroying a std::thread that is still joinable
  // ends the program.
  ~Worker() {
    out->close();
    if (thread.joinable()) thread.join();
  }
  // Goes through the gate as a real upload does and moves the reserved slot into the thread. The
  // lambda is mutable so that it can hand the slot on to upload_task. It uses this object, which
  // the join in the destructor keeps alive long enough. Call it once per Worker, as assigning over
  // a running thread ends the program.
  void start(const fs::path& path, std::string id = "u1") {
    auto checked = check_upload(state, true, path);
    ASSERT_TRUE(std::holds_alternative<UploadGrant>(checked)) << refusal_of(checked);
    thread = std::thread([this, path, id, slot = std::move(std::get<UploadGrant>(checked).slot)]() mutable {
      upload_task(handle, path, id, std::move(slot));
      finished = true;
    });
  }
  // The next message, decoded; "kind transfer_id seq data_len …" for short comparison.
  std::string next() {
    // Waits for a message, so a test needs no sleeps. A queue that is closed and empty gives
    // "closed".
    auto item = out->recv_blocking();
    if (!item) return "closed";
    auto msg = protocol::decode_file_msg(std::string_view(reinterpret_cast<const char*>(item->data()), item->size()));
    if (!msg) return "undecodable";
    return std::visit(
        [](const auto& m) -> std::string {
          using T = std::decay_t<decltype(m)>;
          if constexpr (std::is_same_v<T, FileMsg::OfferUpload>)
            return "offer " + m.filename + " " + std::to_string(m.size) + " " + m.sha256;
          else if constexpr (std::is_same_v<T, FileMsg::Chunk>)
            return "chunk " + std::to_string(m.seq) + " " + std::to_string(m.data.size());
          else if constexpr (std::is_same_v<T, FileMsg::Complete>)
            return std::string("complete ") + (m.success ? "true" : "false") + (m.reason ? " " + *m.reason : "");
          else
            return "other";
        },
        msg->body);
  }
  // Copies the status under the lock, as the worker may be changing the record. A record with the
  // id "u1", the default of start, must already exist.
  TransferStatus status() {
    std::lock_guard lock(state->mutex);
    return find_transfer(state->transfers, "u1")->status;
  }

  // Declared ahead of handle, which is built from it; members are initialised in the order of
  // declaration.
  std::shared_ptr<session::TransferState> state = std::make_shared<session::TransferState>();
  session::FileTransferHandle handle;
  std::optional<rt::Receiver<mux::Payload>> out;
  std::atomic<bool> finished{false};
  std::thread thread;
};

TEST(UploadWorker, OfferChunksOfAReadEachThenComplete) {
  TempDir dir;
  // One byte more than a read of 65536, so the second chunk carries a single byte.
  const std::string bytes(65537, 'x');
  write_file(dir.path() / "report.pdf", bytes);
  write_file(dir.path() / "empty", "");
  {
    Worker w;
    w.start(dir.path() / "report.pdf");
    EXPECT_EQ(w.next(), "offer report.pdf 65537 " + testing::sha_hex(bytes));
    EXPECT_EQ(w.next(), "chunk 0 65536");
    EXPECT_EQ(w.next(), "chunk 1 1");
    EXPECT_EQ(w.next(), "complete true");
    // The complete message can be read before the worker has marked its record done, so the status
    // is checked after the join.
    w.thread.join();
    EXPECT_EQ(w.status(), TransferStatus::done());
    std::lock_guard lock(w.state->mutex);
    EXPECT_EQ(w.state->transfers[0].bytes_done, 65537u);
    EXPECT_EQ(w.state->transfers[0].local_path, dir.path() / "report.pdf");
    EXPECT_EQ(w.state->reserved_uploads, 0u) << "the record took the slot's place";
  }
  {
    Worker w;
    w.start(dir.path() / "empty");
    // An empty file has no chunks: the offer carries the hash of zero bytes and the complete
    // follows directly.
    EXPECT_EQ(w.next(), "offer empty 0 " + testing::sha_hex(""));
    EXPECT_EQ(w.next(), "complete true");
    w.thread.join();
    EXPECT_EQ(w.status(), TransferStatus::done());
  }
}

TEST(UploadWorker, AServerRejectionStopsItAndTheRecordStaysFailed) {
  TempDir dir;
  // Ten chunks leave plenty to send after the rejection, so a worker that went on would exceed the
  // limit of two checked below.
  write_file(dir.path() / "big.bin", std::string(10 * 65536, 'y'));
  Worker w(1);  // one message of room: the worker waits on every send
  w.start(dir.path() / "big.bin");
  EXPECT_EQ(w.next().rfind("offer big.bin", 0), 0u);
  EXPECT_EQ(w.next(), "chunk 0 65536");
  // What the file channel does with the server's reject.
  record_transfer_failure(*w.state, "u1", "server-aborted");
  // Read as the writer would until the worker has ended, then what is left.
  std::vector<std::string> rest;
  // Reading has to go on until the worker ends, since it may be waiting for room and can't notice
  // the rejection until its send returns.
  while (!w.finished) {
    if (auto item = w.out->try_recv()) rest.push_back(std::string(item->begin(), item->end()));
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  w.thread.join();
  while (auto item = w.out->try_recv()) rest.push_back(std::string(item->begin(), item->end()));
  // Only chunks already past the check (one queued, one waiting for room) got through; no
  // complete follows.
  EXPECT_LE(rest.size(), 2u);
  for (const auto& m : rest) EXPECT_EQ(m.rfind(R"({"kind":"chunk")", 0), 0u) << m.substr(0, 60);
  // The server's reason must stay: the worker may not replace it with done or with a failure of
  // its own.
  EXPECT_EQ(w.status(), TransferStatus::failed("The server stopped the transfer before it completed."));
  EXPECT_EQ(w.state->breadcrumbs.back(), "channel4: FAIL upload stopped after server rejection id=u1");
}

TEST(UploadWorker, AClosedQueueFailsTheOffer) {
  TempDir dir;
  write_file(dir.path() / "a.txt", "abc");
  Worker w;
  // Closed before the start, so the first send, the offer, is certain to fail. The gate doesn't
  // look at the queue and still grants the upload.
  w.out->close();
  w.start(dir.path() / "a.txt");
  w.thread.join();
  EXPECT_EQ(w.status(), TransferStatus::failed("The connection closed before the transfer finished."));
  EXPECT_EQ(w.state->breadcrumbs.back(), "channel4: FAIL offer send closed id=u1");
}

TEST(UploadWorker, AFileGoneBeforeTheHashPassLeavesNoRecord) {
  TempDir dir;
  write_file(dir.path() / "a.txt", "abc");
  Worker w;
  auto checked = check_upload(w.state, true, dir.path() / "a.txt");
  ASSERT_TRUE(std::holds_alternative<UploadGrant>(checked));
  // Removes the file between the gate and the worker's first read. upload_task runs on the test's
  // own thread here, so the order is fixed.
  fs::remove(dir.path() / "a.txt");
  upload_task(w.handle, dir.path() / "a.txt", "u1", std::move(std::get<UploadGrant>(checked).slot));
  EXPECT_TRUE(w.state->transfers.empty());
  EXPECT_EQ(w.state->activity, std::deque<std::string>{"upload a.txt: No such file or directory"});
  // The slot was moved into upload_task, which gives it back although no record took its place.
  EXPECT_EQ(w.state->reserved_uploads, 0u);
}

TEST(StartUpload, NoThreadLeavesNoPackedFolderAndGivesTheSlotBack) {
  TempDir dir;
  // A packed folder's archive in its own 0700 folder, as folder upload makes it.
  const fs::path temp = dir.path() / "pack";
  fs::create_directory(temp);
  fs::permissions(temp, fs::perms::owner_all, fs::perm_options::replace);
  write_file(temp / "photos.zip", "PK");
  Worker w;
  // Stands in for the thread launcher and throws the error std::thread gives when the system has
  // no thread to spare. The failure has to be handled inside start_upload, as nothing here catches
  // it.
  const auto no_thread = [](std::function<void()>) {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again), "thread");
  };
  start_upload(w.handle, temp / "photos.zip", PackedUpload{temp, dir.path() / "photos"}, no_thread);
  EXPECT_FALSE(fs::exists(temp));
  EXPECT_EQ(w.state->reserved_uploads, 0u);
  EXPECT_TRUE(w.state->transfers.empty());
  ASSERT_EQ(w.state->activity.size(), 1u);
  // Compares the start of the line, because the rest is the system's own error text.
  EXPECT_EQ(w.state->activity[0].rfind("upload photos.zip: could not start the upload: ", 0), 0u) << w.state->activity[0];

  // The same start with a thread runs the worker, which removes the folder once it has sent.
  fs::create_directory(temp);
  write_file(temp / "photos.zip", "PK");
  std::thread worker;
  // The launcher puts the thread in a local variable so that the test can join it. The folder is
  // removed after the last send, so looking for it before the join could still find it.
  start_upload(w.handle, temp / "photos.zip", PackedUpload{temp, dir.path() / "photos"},
               [&](std::function<void()> work) { worker = std::thread(std::move(work)); });
  EXPECT_EQ(w.next(), "offer photos.zip 2 " + testing::sha_hex("PK"));
  EXPECT_EQ(w.next(), "chunk 0 2");
  EXPECT_EQ(w.next(), "complete true");
  worker.join();
  EXPECT_FALSE(fs::exists(temp));
}

}  // namespace
}  // namespace tessary::files
