// The file channel's receive task on in-memory queues: offers, chunks, completes, upload replies.
#include "channel_fixture.hpp"
#include "tessary/files/transfer_log.hpp"
#include "tessary/files/upload.hpp"
#include "tessary/log.hpp"
#include "tessary/testing/env.hpp"

#include <fstream>
#include <iterator>

namespace tessary::files::testing {
namespace {

namespace fs = std::filesystem;
using session::TransferStatus;
using tessary::testing::ScopedEnv;
using tessary::testing::TempDir;

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Directory order is unspecified, so the names are sorted to make comparisons stable.
std::vector<std::string> files_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Copies the record under the state's mutex, so the result can be read after the lock is gone. It
// does not wait for the receive task: callers first use sync() or replies(), or poll. An unknown
// id gives a default record. It takes the mutex itself, so tests call it before taking their own
// lock.
session::TransferRecord record_of(ChannelUnderTest& ch, const std::string& id) {
  std::lock_guard lock(ch.state->mutex);
  const auto* r = find_transfer(ch.state->transfers, id);
  return r ? *r : session::TransferRecord{};
}

class FileChannel : public ::testing::Test {
 protected:
  // Declared before xdg on purpose: members are initialised in order, and xdg reads this folder's
  // path. The variable is also given up before the folder is destroyed.
  TempDir downloads;
  ScopedEnv xdg{"XDG_DOWNLOAD_DIR", downloads.path().string()};
};

TEST(FileWireForm, CompactKindFirstReasonOnlyWhenPresent) {
  using protocol::FileMsg;
  const auto text = [](const FileMsg& m) {
    auto bytes = encode_outbound(m);
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string("<none>");
  };
  // Data travels as an array of byte values, 104 and 105 for "hi", not as text or base64.
  EXPECT_EQ(text(FileMsg{FileMsg::Chunk{"t1", 0, {104, 105}}}), R"({"kind":"chunk","transfer_id":"t1","seq":0,"data":[104,105]})");
  EXPECT_EQ(text(FileMsg{FileMsg::Chunk{"t1", 7, {}}}), R"({"kind":"chunk","transfer_id":"t1","seq":7,"data":[]})");
  EXPECT_EQ(text(FileMsg{FileMsg::Complete{"t1", true, std::nullopt}}), R"({"kind":"complete","transfer_id":"t1","success":true})");
  // The reason key appears only when a reason is set; the success above has nullopt and omits the
  // key rather than sending null.
  EXPECT_EQ(text(FileMsg{FileMsg::Complete{"t1", false, "over-declared-size"}}),
            R"({"kind":"complete","transfer_id":"t1","success":false,"reason":"over-declared-size"})");
  EXPECT_EQ(text(FileMsg{FileMsg::OfferUpload{"nx-0-1", "a \"b\".txt", 5, "ab"}}),
            R"({"kind":"offer-upload","transfer_id":"nx-0-1","filename":"a \"b\".txt","size":5,"sha256":"ab"})");
  // The largest 32-bit unsigned value would turn into -1 if the sequence number passed through a
  // signed type.
  EXPECT_EQ(text(FileMsg{FileMsg::Ack{"t1", 4294967295u}}), R"({"kind":"ack","transfer_id":"t1","seq":4294967295})");
}

TEST_F(FileChannel, OffersAboveTheCapAreRefusedAndTheCapItselfIsAccepted) {
  ChannelUnderTest ch;
  // The cap is 100 * 1024 * 1024 = 104857600 bytes, so this offer is one byte over and the next
  // sits exactly on it.
  ch.send(offer_json("t1", "big.iso", 104857601, "x"));
  ch.send(offer_json("t2", "exact.iso", 104857600, "x"));
  EXPECT_EQ(ch.replies(), (std::vector<std::string>{
                              R"({"kind":"reject","transfer_id":"t1","reason":"over-ui-cap:104857601>104857600"})",
                              R"({"kind":"accept","transfer_id":"t2"})"}));
  std::lock_guard lock(ch.state->mutex);
  // The refused offer leaves no record, only its reject and one activity line; the accepted one is
  // recorded as queued before any chunk has come.
  ASSERT_EQ(ch.state->transfers.size(), 1u);
  const auto& r = ch.state->transfers[0];
  EXPECT_EQ(r.transfer_id, "t2");
  EXPECT_EQ(r.display_name, "exact.iso");
  EXPECT_EQ(r.size, 104857600u);
  EXPECT_EQ(r.status, TransferStatus::queued());
  EXPECT_EQ(r.direction, session::TransferDirection::Download);
  // Refusal and acceptance go to different lists: the activity line carries the file name, the
  // breadcrumb only the id and size.
  EXPECT_EQ(ch.state->activity, std::deque<std::string>{"download big.iso rejected \u2014 104857601 bytes over 104857600-byte UI cap"});
  EXPECT_EQ(ch.state->breadcrumbs, std::deque<std::string>{"download: PASS offer accepted id=t2 size=104857600"});
}

TEST_F(FileChannel, EveryChunkIsAckedWithItsOwnSeqAndAppendedInArrivalOrder) {
  ChannelUnderTest ch;
  const std::string data = "hihiyo";
  // The hash and the size of 6 cover the repeated chunk as well: "hi" + "hi" + "yo". If the second
  // seq 0 were dropped, 4 bytes would be left and the hash would not match.
  ch.send(offer_json("t1", "notes/hello.txt", 6, sha_hex(data)));
  ch.send(chunk_json("t1", 0, "hi"));
  ch.send(chunk_json("t1", 0, "hi"));  // a repeated seq is appended again
  ch.send(chunk_json("t1", 1, "yo"));
  EXPECT_EQ(ch.replies(), (std::vector<std::string>{R"({"kind":"accept","transfer_id":"t1"})",
                                                    R"({"kind":"ack","transfer_id":"t1","seq":0})",
                                                    R"({"kind":"ack","transfer_id":"t1","seq":0})",
                                                    R"({"kind":"ack","transfer_id":"t1","seq":1})"}));
  // replies() has already waited for the three chunks, so the record can be read without another
  // sync().
  EXPECT_EQ(record_of(ch, "t1").status, TransferStatus::active());
  EXPECT_EQ(record_of(ch, "t1").bytes_done, 6u);
  ch.send(complete_json("t1", true));
  // The earlier replies() call took the accept and the three acks, so this one sees only what was
  // sent after them.
  EXPECT_TRUE(ch.replies().empty()) << "nothing goes back after a complete";

  const auto r = record_of(ch, "t1");
  EXPECT_EQ(r.status, TransferStatus::done());
  ASSERT_TRUE(r.local_path);
  // The file is saved under the last component of the offered name, while the activity line
  // further down keeps "notes/hello.txt" in full.
  EXPECT_EQ(*r.local_path, downloads.path() / "hello.txt");
  EXPECT_EQ(read_all(*r.local_path), "hihiyo");
  std::lock_guard lock(ch.state->mutex);
  // 15 is the length of the offered "notes/hello.txt", not of the saved "hello.txt". Neither name
  // nor path enters the breadcrumb.
  EXPECT_EQ(ch.state->breadcrumbs.back(), "download: PASS saved id=t1 bytes=6 filename_len=15 path=redacted");
  EXPECT_EQ(ch.state->activity.back(), "downloaded notes/hello.txt");
}

TEST_F(FileChannel, AChunkBeyondTheDeclaredSizeEndsTheDownload) {
  ChannelUnderTest ch;
  ch.send(offer_json("t1", "a.bin", 4, sha_hex("abcd")));
  ch.send(chunk_json("t1", 0, "abc"));
  // 3 + 2 = 5 bytes against a declared 4. The chunk is refused as a whole, not trimmed to the byte
  // that would fit, and a failed complete goes back in place of its ack.
  ch.send(chunk_json("t1", 1, "de"));
  ch.send(chunk_json("t1", 2, "d"));  // the download is gone: ignored
  // A success from the server after the failure must not turn the record to done or save the three
  // bytes already held.
  ch.send(complete_json("t1", true));
  EXPECT_EQ(ch.replies(),
            (std::vector<std::string>{R"({"kind":"accept","transfer_id":"t1"})", R"({"kind":"ack","transfer_id":"t1","seq":0})",
                                      R"({"kind":"complete","transfer_id":"t1","success":false,"reason":"over-declared-size"})"}));
  EXPECT_EQ(record_of(ch, "t1").status, TransferStatus::failed("The download exceeded the size Tessary expected."));
  // No trace of the accepted "abc" is left in the folder either.
  EXPECT_TRUE(files_in(downloads.path()).empty());
  std::lock_guard lock(ch.state->mutex);
  EXPECT_EQ(ch.state->activity, std::deque<std::string>{"Download failed for a.bin: The download exceeded the size Tessary expected."});
}

TEST_F(FileChannel, TheHashDecidesWhatIsSaved) {
  struct Case {
    const char* name;
    std::string offered_sha;
    std::uint64_t declared;
    std::string sent;
    bool saved;
  };
  // The offered hash is compared as exact text, so upper-case hex of the right bytes fails. The
  // declared size is only a ceiling: 3 bytes of a declared 5 are saved when the hash is that of
  // "hel", and refused when it is that of "hello".
  const std::vector<Case> cases = {
      {"upper-case hex of the right bytes", [] { auto s = sha_hex("hello"); for (auto& c : s) c = static_cast<char>(std::toupper(c)); return s; }(), 5, "hello", false},
      {"wrong bytes", sha_hex("hello"), 5, "hellp", false},
      {"short, hash of what was sent", sha_hex("hel"), 5, "hel", true},
      {"short, hash of the whole file", sha_hex("hello"), 5, "hel", false},
      {"empty", sha_hex(""), 0, "", true},
  };
  ChannelUnderTest ch;
  int n = 0;
  for (const auto& c : cases) {
    const std::string id = "t" + std::to_string(n);
    // The increment sits here, after the id has used n, so id and file name share a number: t0
    // with f0.txt.
    const std::string name = "f" + std::to_string(n++) + ".txt";
    ch.send(offer_json(id, name, c.declared, c.offered_sha));
    // The empty case sends no chunk, so a complete straight after the offer has to save an empty
    // file.
    if (!c.sent.empty()) ch.send(chunk_json(id, 0, c.sent));
    ch.send(complete_json(id, true));
    // The replies are not read in this loop, so sync() is what makes sure the complete has been
    // handled before the record is examined.
    ch.sync();
    const auto r = record_of(ch, id);
    if (c.saved) {
      EXPECT_EQ(r.status, TransferStatus::done()) << c.name;
      EXPECT_EQ(read_all(downloads.path() / name), c.sent) << c.name;
    } else {
      EXPECT_EQ(r.status, TransferStatus::failed("The file integrity check failed. Retry the transfer.")) << c.name;
      EXPECT_FALSE(fs::exists(downloads.path() / name)) << c.name;
    }
  }
}

TEST_F(FileChannel, FailedCompletesAndServerRepliesToUploads) {
  ChannelUnderTest ch;
  {
    // No upload is running here, so its record is put in by hand, under the mutex because the
    // receive task is already alive.
    std::lock_guard lock(ch.state->mutex);
    session::TransferRecord up;
    up.transfer_id = "nx-0-1";
    up.display_name = "report.pdf";
    ch.state->transfers.push_back(up);
  }
  ch.send(R"({"kind":"accept","transfer_id":"nx-0-1"})");
  ch.sync();
  EXPECT_EQ(record_of(ch, "nx-0-1").status, TransferStatus::active());
  ch.send(R"({"kind":"ack","transfer_id":"nx-0-1","seq":3})");
  ch.send(complete_json("nx-0-1", true));   // success for an upload changes nothing
  ch.send(complete_json("nx-0-1", false));  // nor does a failure without a reason
  ch.sync();
  EXPECT_EQ(record_of(ch, "nx-0-1").status, TransferStatus::active());
  ch.send(R"({"kind":"reject","transfer_id":"nx-0-1","reason":"staging-unavailable"})");
  ch.send(R"({"kind":"accept","transfer_id":"nx-0-1"})");  // a rejection is final
  ch.sync();
  // The late accept is still written to the breadcrumbs below, but it does not bring the failed
  // record back to active.
  EXPECT_EQ(record_of(ch, "nx-0-1").status, TransferStatus::failed("The server transfer staging area is unavailable."));

  ch.send(offer_json("d1", "x.bin", 3, "00"));
  // A failure without a reason ends a download with a general text, unlike the upload above, which
  // stayed active after the same message.
  ch.send(complete_json("d1", false));
  // There is no record to take a name from, so the activity line shows the id in its place and
  // words the failure as an upload.
  ch.send(complete_json("unknown-id", false, "seq-gap"));
  EXPECT_EQ(ch.replies(), std::vector<std::string>{R"({"kind":"accept","transfer_id":"d1"})"});
  EXPECT_EQ(record_of(ch, "d1").status, TransferStatus::failed("The server stopped the transfer before it completed."));

  std::lock_guard lock(ch.state->mutex);
  // The breadcrumbs keep the raw reason code and the activity lines its readable text. The
  // completes add nothing here, and the ack is logged although it does not change the status.
  EXPECT_EQ(ch.state->breadcrumbs,
            (std::deque<std::string>{"channel4: PASS accept received id=nx-0-1", "channel4: PASS ack received id=nx-0-1 seq=3",
                                     "channel4: FAIL reject received id=nx-0-1 reason=staging-unavailable",
                                     "channel4: PASS accept received id=nx-0-1",
                                     "download: PASS offer accepted id=d1 size=3"}));
  EXPECT_EQ(ch.state->activity,
            (std::deque<std::string>{"Upload failed for report.pdf: The server transfer staging area is unavailable.",
                                     "Download failed for x.bin: The server stopped the transfer before it completed.",
                                     "Upload failed for unknown-id: The transfer stream arrived out of order. Retry the upload."}));
}

TEST_F(FileChannel, ASecondOfferWithTheSameIdStartsOver) {
  ChannelUnderTest ch;
  ch.send(offer_json("t1", "first.txt", 10, "x"));
  ch.send(chunk_json("t1", 0, "old"));
  // The held "old" has to be discarded with the first offer. Kept, it would make "oldnew", 6 bytes
  // against a declared 3 and with the wrong hash.
  ch.send(offer_json("t1", "second.txt", 3, sha_hex("new")));
  ch.send(chunk_json("t1", 0, "new"));
  ch.send(complete_json("t1", true));
  ch.sync();
  std::lock_guard lock(ch.state->mutex);
  ASSERT_EQ(ch.state->transfers.size(), 2u);
  // New records go to the front, so index 0 is the second offer and index 1 the one it replaced.
  // Both carry the id t1, and a lookup from the front finds the newer.
  EXPECT_EQ(ch.state->transfers[0].display_name, "second.txt");
  EXPECT_EQ(ch.state->transfers[0].status, TransferStatus::done());
  EXPECT_EQ(ch.state->transfers[1].display_name, "first.txt");
  EXPECT_EQ(ch.state->transfers[1].status, TransferStatus::failed("This transfer was already in progress. Try again."))
      << "the replaced download is over, not left live";
  EXPECT_EQ(read_all(downloads.path() / "second.txt"), "new");
  EXPECT_EQ(ch.state->activity.front(), "Download failed for first.txt: This transfer was already in progress. Try again.");
}

TEST_F(FileChannel, ARepeatedIdHoldsOneLiveSlotNotOnePerOffer) {
  ChannelUnderTest ch;
  // Each offer replaces the one before, so six of them leave one live download and five ended
  // records.
  for (int i = 0; i < 6; ++i) ch.send(offer_json("t1", "again.bin", 5, "x"));
  ch.sync();
  TempDir dir;
  std::ofstream(dir.path() / "up.txt") << "hi";
  // Uploads and downloads draw on the same four slots, so with one download live there is room for
  // exactly three grants. Letting a grant go out of scope would free its slot and spoil the count.
  std::vector<UploadGrant> uploads;  // each holds its live slot
  for (int i = 0; i < 3; ++i) {
    auto checked = check_upload(ch.state, true, dir.path() / "up.txt");
    ASSERT_TRUE(std::holds_alternative<UploadGrant>(checked)) << "upload " << i << " beside one live download";
    uploads.push_back(std::move(std::get<UploadGrant>(checked)));
  }
  // This is the fourth upload but would be the fifth live transfer, which is over the limit of
  // four.
  auto fifth = check_upload(ch.state, true, dir.path() / "up.txt");
  EXPECT_FALSE(std::holds_alternative<UploadGrant>(fifth)) << "the download and three uploads are four";
}

TEST_F(FileChannel, RefusalsWithoutARecord) {
  // Only the upload ability is set, so an offered download is refused for lack of ability before
  // its size or name matters.
  protocol::Abilities upload_only;
  upload_only.file_upload = true;
  ChannelUnderTest ch(upload_only);
  // The capture has to be in place before the first bad payload is sent, or its debug line would
  // be missed.
  log::Capture capture;
  ch.send(offer_json("t1", "x.txt", 1, "x"));
  // Offering an upload is the client's own message, so receiving one is answered as going the
  // wrong way. It adds no activity line.
  ch.send(R"({"kind":"offer-upload","transfer_id":"u1","filename":"x","size":1,"sha256":"x"})");
  ch.send(R"({"kind":"chunk","transfer_id":"t1","seq":0,"data":"aGk="})");  // data as base64: not a FileMsg
  ch.send("not json");
  ch.send(chunk_json("nobody", 0, "x"));  // no pending download: dropped silently
  EXPECT_EQ(ch.replies(), (std::vector<std::string>{R"({"kind":"reject","transfer_id":"t1","reason":"no-ability"})",
                                                    R"({"kind":"reject","transfer_id":"u1","reason":"wrong-direction"})"}));
  std::lock_guard lock(ch.state->mutex);
  EXPECT_TRUE(ch.state->transfers.empty());
  EXPECT_EQ(ch.state->activity, std::deque<std::string>{"download x.txt denied \u2014 no ability"});
  const auto bad = capture.with_message("file: bad inbound envelope");
  // The two are the base64 chunk and "not json". The chunk for "nobody" is well formed and
  // therefore not counted.
  ASSERT_EQ(bad.size(), 2u);
  EXPECT_EQ(bad[0].target, "tessary::file_xfer");
  EXPECT_EQ(bad[0].level, log::Level::debug);
  EXPECT_NE(bad[0].field("error"), nullptr);
}

TEST_F(FileChannel, LiveDownloadsAreCapped) {
  ChannelUnderTest ch;
  // t0 to t3 fill the four slots.
  for (int i = 0; i < 4; ++i) ch.send(offer_json("t" + std::to_string(i), "f", 1, sha_hex("z")));
  ch.send(offer_json("t4", "fifth.bin", 1, "x"));
  ch.send(offer_json("t0", "again.bin", 1, sha_hex("z")));  // replaces a live one: allowed
  // One byte and a success finish t1, which gives back the slot that t5 takes. Without this, t5
  // would be refused like t4.
  ch.send(chunk_json("t1", 0, "z"));
  ch.send(complete_json("t1", true));
  ch.send(offer_json("t5", "later.bin", 1, "x"));  // room again
  const auto replies = ch.replies();
  // Four accepts, the reject of t4, the second accept of t0, the ack of t1 and the accept of t5
  // make eight; the complete brings no reply.
  ASSERT_EQ(replies.size(), 8u);
  EXPECT_EQ(replies[4], R"({"kind":"reject","transfer_id":"t4","reason":"too-many-active"})");
  EXPECT_EQ(replies[5], R"({"kind":"accept","transfer_id":"t0"})");
  EXPECT_EQ(replies[7], R"({"kind":"accept","transfer_id":"t5"})");
  std::lock_guard lock(ch.state->mutex);
  EXPECT_EQ(find_transfer(ch.state->transfers, "t4"), nullptr);
  EXPECT_EQ(ch.state->activity.front(), "download fifth.bin rejected \u2014 too many downloads in flight (4 of 4)");
}

TEST_F(FileChannel, ARejectedDownloadIsOverAndFreesItsSlot) {
  ChannelUnderTest ch;
  for (int i = 0; i < 4; ++i) ch.send(offer_json("t" + std::to_string(i), "f" + std::to_string(i), 1, sha_hex("z")));
  // The reject is for a download this side has accepted, so it must release the slot as well as
  // fail the record.
  ch.send(R"({"kind":"reject","transfer_id":"t1","reason":"staging-unavailable"})");
  // What the server still sends for it is not taken: no ack, no file, the row stays failed.
  ch.send(chunk_json("t1", 0, "z"));
  ch.send(complete_json("t1", true));
  ch.send(offer_json("t4", "fifth.bin", 1, sha_hex("z")));
  const auto replies = ch.replies();
  // Four accepts and the one for t4. A sixth reply would mean the chunk for the rejected t1 had
  // been acked.
  ASSERT_EQ(replies.size(), 5u);
  EXPECT_EQ(replies[4], R"({"kind":"accept","transfer_id":"t4"})");
  // The complete for t1 claimed success with matching bytes, and the reason given by the reject
  // still stands.
  EXPECT_EQ(record_of(ch, "t1").status, TransferStatus::failed("The server transfer staging area is unavailable."));
  EXPECT_FALSE(std::filesystem::exists(downloads.path() / "f1"));
}

// Polls every millisecond for up to 30 seconds and returns as soon as the predicate holds, so the
// long limit costs time only on failure. The last call catches a change made during the final
// sleep. The predicate takes the mutex itself, so the caller must not hold it.
template <class Pred>
bool eventually(Pred done) {
  for (auto until = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < until;) {
    if (done()) return true;
    std::this_thread::sleep_for(1ms);
  }
  return done();
}

TEST_F(FileChannel, AWriterThatTakesNoRepliesNeverStopsTheReader) {
  ChannelUnderTest ch;
  // An upload worker has filled the queue with chunks, and the writer takes nothing.
  for (int i = 0; i < 32; ++i) ASSERT_EQ(ch.handle().files_out.try_send(mux::Payload{'c'}), rt::SendStatus::ok);
  constexpr int kChunks = 100;
  // Each chunk is one byte, so the declared size equals the number of chunks and the hash is that
  // of 100 times "z".
  ch.send(offer_json("t1", "a.txt", kChunks, sha_hex(std::string(kChunks, 'z'))));
  for (int i = 0; i < kChunks; ++i) ch.send(chunk_json("t1", static_cast<std::uint32_t>(i), "z"));
  ch.send(complete_json("t1", true));
  // The record is polled because replies() would take messages out and so end the very stall being
  // tested.
  ASSERT_TRUE(eventually([&] { return record_of(ch, "t1").status == TransferStatus::done(); }))
      << "every chunk was read and the download saved while no reply could go";
  EXPECT_EQ(read_all(downloads.path() / "a.txt"), std::string(kChunks, 'z'));
  {
    std::lock_guard lock(ch.state->mutex);
    // One accept and 100 acks make 101 replies; 32 are kept and 69 are dropped and counted.
    EXPECT_EQ(ch.state->dropped_replies, 1u + kChunks - 32u) << "the accept and the acks beyond the reply lane's 32";
  }

  // The replies that went are ahead of the upload's chunks, in their order.
  std::vector<std::string> out;
  while (auto item = ch.out().try_recv()) out.emplace_back(item->begin(), item->end());
  // The 32 kept replies and the upload's 32 queued chunks.
  ASSERT_EQ(out.size(), 64u);
  EXPECT_EQ(out[0], R"({"kind":"accept","transfer_id":"t1"})");
  // The accept holds place 0, so place i carries the ack of seq i - 1, up to out[31] with seq 30.
  // The acks for 31 to 99 are the 69 that were dropped.
  for (int i = 1; i < 32; ++i)
    EXPECT_EQ(out[i], R"({"kind":"ack","transfer_id":"t1","seq":)" + std::to_string(i - 1) + "}");
  EXPECT_EQ(std::count(out.begin() + 32, out.end(), "c"), 32);
  // With room again, replies go again.
  EXPECT_TRUE(ch.replies().empty());
}

TEST_F(FileChannel, PeerTextsInRecordsAndLinesAreCutAndCleaned) {
  ChannelUnderTest ch;
  // 1 << 20 is 1048576 characters, far beyond the 1024 that records and activity lines keep.
  const std::string huge(1 << 20, 'n');
  // The doubled backslash puts the two characters \t into the JSON, which the parser reads as a
  // tab. That control comes out as U+FFFD, whereas the bidi override U+202E is taken out without a
  // replacement.
  ch.send(offer_json("t1", "invoice\u202Efdp.exe\\t", 1, huge));
  ch.send(offer_json("t2", huge + ".txt", 1, "x"));
  ch.send(chunk_json("t2", 0, "z"));
  ch.send(complete_json("t2", true));  // the hash fails
  // An over-long id is refused rather than cut, since a shortened id would no longer match the one
  // the server uses.
  ch.send(offer_json(std::string(1025, 'i'), "long-id.txt", 1, "x"));
  const auto replies = ch.replies();
  // Two accepts, the ack for t2 and the reject. The reject repeats the id in full, because the
  // server has to recognise it.
  ASSERT_EQ(replies.size(), 4u);
  EXPECT_EQ(replies[3], R"({"kind":"reject","transfer_id":")" + std::string(1025, 'i') + R"(","reason":"bad-transfer-id"})");

  std::lock_guard lock(ch.state->mutex);
  ASSERT_EQ(ch.state->transfers.size(), 2u) << "an over-long id gets no record";
  // The newest record is first, so t1 is at index 1 and t2 at index 0.
  const auto& named = ch.state->transfers[1];
  EXPECT_EQ(named.display_name, "invoicefdp.exe\uFFFD") << "no bidi override can turn the name around";
  // The ellipsis comes on top of the 1024 kept characters, so a cut text is 1025 characters long.
  EXPECT_EQ(named.sha256, std::string(1024, 'n') + "\u2026");
  const auto& big = ch.state->transfers[0];
  EXPECT_EQ(big.display_name, std::string(1024, 'n') + "\u2026");
  EXPECT_EQ(big.status, TransferStatus::failed("The file integrity check failed. Retry the transfer."));
  EXPECT_EQ(ch.state->activity.back(),
            "Download failed for " + std::string(1024, 'n') + "\u2026: The file integrity check failed. Retry the transfer.");
}

TEST_F(FileChannel, BadPayloadsAreLoggedOnlyAtFirst) {
  ChannelUnderTest ch;
  log::Capture capture;
  for (int i = 0; i < 50; ++i) ch.send("not json \u202E" + std::to_string(i));
  ch.sync();
  // Of the 50 bad payloads eight are logged one by one, and a single notice stands for the other
  // 42, so a flood from the server cannot fill the log.
  EXPECT_EQ(capture.with_message("file: bad inbound envelope").size(), 8u);
  EXPECT_EQ(capture.with_message("file: further bad inbound envelopes are not logged").size(), 1u);
}

}  // namespace
}  // namespace tessary::files::testing
