// Pasting copied files: file:// lists and percent decoding, the copied-file list through xclip,
// and the paste itself (refusals, the transfer budget, uploads through the gate, the format list).

#include "tessary/files/clipboard_paste.hpp"
#include "tessary/files/transfer_log.hpp"
#include "tessary/files/upload.hpp"
#include "tessary/protocol/file_msg.hpp"
#include "tessary/testing/env.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace tessary::files {
namespace {

using namespace std::chrono_literals;
using Paths = std::vector<std::string>;

// Covers which lines of a copied list count as local files and how their escapes are decoded. A
// bad line is dropped by itself; the others still count.
TEST(ClipboardFileList, FileUrisBecomeLocalPaths) {
  struct Case {
    const char* text;
    Paths paths;
  };
  // The host must be empty or exactly "localhost", so a server name and the upper-case form both
  // give nothing. "%zz", "%4" and a lone "%" are broken escapes, and %FF is not valid UTF-8. A
  // plus sign stays a plus, as this is not form encoding. In the lists, the "copy" line, comments,
  // blank lines, web addresses and bare paths are skipped, while spaces and carriage returns
  // around a URI are trimmed.
  const Case cases[] = {
      {"file://localhost/tmp/a%20b.txt", {"/tmp/a b.txt"}},
      {"file:///tmp/x", {"/tmp/x"}},
      {"file://server/tmp/x", {}},
      {"file://LOCALHOST/tmp/x", {}},
      {"file://localhost", {}},
      {"file:///tmp/%zz", {}},
      {"file:///tmp/a%4", {}},
      {"file:///tmp/a%", {}},
      {"file:///tmp/a+b", {"/tmp/a+b"}},
      {"file:///tmp/%FF", {}},
      {"file:///tmp/%C3%A9t%C3%A9", {"/tmp/été"}},
      {"copy\nfile:///tmp/a.txt\nfile:///tmp/b.txt", {"/tmp/a.txt", "/tmp/b.txt"}},
      {"# a comment\r\n  file:///tmp/one  \r\n\r\nhttp://example.com/x\n/tmp/bare\nfile:///tmp/two\n",
       {"/tmp/one", "/tmp/two"}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_file_uri_list(c.text), c.paths) << c.text;
  // 0x41 is "A" and 0x62 is "b"; the final c is not escaped and passes through. The next line's
  // three escapes together form a single character, so decoding works on bytes and checks the text
  // afterwards.
  EXPECT_EQ(percent_decode("%41%62c"), "Abc");
  EXPECT_EQ(percent_decode("%e2%82%ac"), "€");
  EXPECT_EQ(percent_decode("%4"), std::nullopt);
  EXPECT_EQ(percent_decode("%C3"), std::nullopt);  // half a character
}

// Answers xclip runs by target; records what ran.
class FakeRunner final : public rt::ProcessRunner {
 public:
  bool installed = true;
  std::map<std::string, rt::ChildResult> by_target;
  std::vector<std::vector<std::string>> ran;

  rt::ChildResult run(const rt::ChildCommand& command) override {
    // Recorded before the installed check, so a failed start counts as an attempt too; the last
    // case of the xclip test relies on that.
    ran.push_back(command.argv);
    rt::ChildResult r;
    if (!installed) {
      r.spawn_error = "No such file or directory";
      return r;
    }
    // Index 4 is the word after "-t" in the xclip command, the format asked for. A target with no
    // prepared answer ends with exit code 1 and no output, as if the clipboard did not offer it.
    auto found = by_target.find(command.argv.at(4));
    if (found != by_target.end()) return found->second;
    r.exit_code = 1;
    return r;
  }
  static rt::ChildResult printed(std::string out, int code = 0) {
    rt::ChildResult r;
    r.exit_code = code;
    r.stdout_data = std::move(out);
    return r;
  }
};

// Fixes the order of sources: the list handed in, then GNOME's own format, then the plain URI
// list, stopping at the first that yields a path.
TEST(ClipboardFileList, XclipIsAskedOnlyWhenTheClipboardListsNothing) {
  const std::vector<std::string> gnome = {"xclip", "-selection", "clipboard", "-t", "x-special/gnome-copied-files", "-o"};
  const std::vector<std::string> uris = {"xclip", "-selection", "clipboard", "-t", "text/uri-list", "-o"};
  {
    FakeRunner runner;
    EXPECT_EQ(read_clipboard_files(Paths{"/a"}, runner), Paths{"/a"});
    EXPECT_TRUE(runner.ran.empty());
  }
  {
    FakeRunner runner;
    runner.by_target["x-special/gnome-copied-files"] = FakeRunner::printed("copy\nfile:///tmp/g");
    runner.by_target["text/uri-list"] = FakeRunner::printed("file:///tmp/u");
    EXPECT_EQ(read_clipboard_files(Paths{}, runner), Paths{"/tmp/g"});
    // The URI list had an answer ready too, but GNOME's gave a path, so only one command ran.
    EXPECT_EQ(runner.ran, std::vector<std::vector<std::string>>{gnome});
  }
  {
    // GNOME's list names no usable path: the URI list is asked next.
    FakeRunner runner;
    runner.by_target["x-special/gnome-copied-files"] = FakeRunner::printed("copy\nfile://server/x");
    runner.by_target["text/uri-list"] = FakeRunner::printed("file:///tmp/u\n");
    EXPECT_EQ(read_clipboard_files(std::nullopt, runner), Paths{"/tmp/u"});
    EXPECT_EQ(runner.ran, (std::vector<std::vector<std::string>>{gnome, uris}));
  }
  {
    FakeRunner runner;
    // Output that comes with a failing exit code is ignored, even though it holds a valid URI.
    // GNOME's target has no answer here either, so the result is nullopt.
    runner.by_target["text/uri-list"] = FakeRunner::printed("file:///tmp/u", 1);
    EXPECT_EQ(read_clipboard_files(std::nullopt, runner), std::nullopt);
  }
  {
    // Without xclip nothing more is tried.
    FakeRunner runner;
    runner.installed = false;
    EXPECT_EQ(read_clipboard_files(std::nullopt, runner), std::nullopt);
    EXPECT_EQ(runner.ran.size(), 1u);
  }
}

// Stands in for the shared clipboard checks: the count, then one regular, safe file after
// another. `after` runs once the list has passed, to change the world before the uploads.
PasteChecks stand_in_checks(std::function<void()> after = {}) {
  PasteChecks checks;
  checks.file_list = [after](std::span<const PasteCandidate> candidates, std::uint64_t,
                             std::uint64_t) -> std::variant<std::vector<protocol::ClipboardFileEntry>, std::string> {
    // The count comes first, so five good files are refused for their number alone; four still
    // pass.
    if (candidates.size() > 4) return std::string("clipboard file list has too many entries for stage D1");
    std::vector<protocol::ClipboardFileEntry> entries;
    for (const auto& c : candidates) {
      if (c.is_dir || !c.is_file) return std::string("clipboard file entry is not a regular file");
      entries.push_back({c.name, c.name, false, c.size, std::nullopt, std::nullopt});
    }
    // Runs after the loop, so a refused list never triggers it.
    if (after) after();
    return entries;
  };
  // Accepts whatever message it is given, so in these tests a paste is refused by the list check,
  // the budget or the upload gate.
  checks.message = [](const relay::ClipboardMsg&) -> std::optional<std::string> { return std::nullopt; };
  return checks;
}

// Pastes here start real upload workers on detached threads, with the test holding the receiving
// ends of the file and clipboard queues. State shared with those threads is read under its mutex,
// and the destructor waits for them because they may still be reading files in the temporary
// folder.
class ClipboardPaste : public ::testing::Test {
 protected:
  ClipboardPaste() {
    // Offers, chunks and closing messages share this queue. A small file takes three places, so
    // the few files a test pastes fit even if nobody reads them.
    auto [files_tx, files_rx] = rt::BoundedQueue<mux::Payload>::create(64);
    auto [clip_tx, clip_rx] = rt::BoundedQueue<mux::Payload>::create(32);
    files_rx_.emplace(std::move(files_rx));
    clip_rx_.emplace(std::move(clip_rx));
    clip_out.emplace(std::move(clip_tx));
    protocol::Abilities abilities;
    abilities.file_upload = true;
    handle.emplace(session::FileTransferHandle{std::make_shared<session::TransferState>(), std::move(files_tx), abilities});
  }

  // The detached upload workers the pastes started must be done before the test ends.
  ~ClipboardPaste() override {
    // Reservations count as busy because a worker has no record while it hashes. Only ids starting
    // with "nx-" are looked at, since the rows added by live() stay active for good and would make
    // the wait run its full ten seconds.
    const auto busy = [&] {
      std::lock_guard lock(handle->state->mutex);
      if (handle->state->reserved_uploads > 0) return true;
      for (const auto& r : handle->state->transfers)
        if (r.transfer_id.starts_with("nx-") && r.status.live()) return true;
      return false;
    };
    for (auto until = std::chrono::steady_clock::now() + 10s; busy() && std::chrono::steady_clock::now() < until;)
      std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(busy()) << "an upload worker is still running";
    std::this_thread::sleep_for(50ms);  // past the worker's last line
  }

  std::string file(const std::string& name, std::string_view content = "hello") {
    const auto path = dir.path() / name;
    // The stream is a temporary that closes at the end of this statement, so the content is
    // written out before the path is returned.
    std::ofstream(path, std::ios::binary) << content;
    return path.string();
  }
  // The sequence member is passed on each time, so numbering carries on across the pastes of one
  // test.
  void paste(const Paths& paths, const PasteChecks& checks = stand_in_checks()) {
    paste_clipboard_files(paths, *handle, *clip_out, sequence, checks);
  }
  // The prefix leaves out the lines workers write at their own pace, such as "channel4:" ones,
  // whose timing would make comparisons unreliable.
  std::vector<std::string> breadcrumbs_with(std::string_view prefix) {
    std::lock_guard lock(handle->state->mutex);
    std::vector<std::string> out;
    for (const auto& b : handle->state->breadcrumbs)
      if (b.starts_with(prefix)) out.push_back(b);
    return out;
  }
  // Empties the queue without waiting, so each call gives only the lists sent since the one
  // before.
  std::vector<std::string> format_lists() {
    std::vector<std::string> out;
    while (auto item = clip_rx_->try_recv()) out.emplace_back(item->begin(), item->end());
    return out;
  }
  // The channel-4 offers the uploads sent, by transfer id.
  std::map<std::string, std::string> offers(std::size_t want) {
    std::map<std::string, std::string> out;
    for (auto until = std::chrono::steady_clock::now() + 10s; out.size() < want && std::chrono::steady_clock::now() < until;) {
      bool timed_out = false;
      auto item = files_rx_->recv_blocking_for(100ms, timed_out);
      if (!item) continue;
      auto msg = protocol::decode_file_msg({reinterpret_cast<const char*>(item->data()), item->size()});
      if (!msg) continue;
      if (auto* offer = std::get_if<protocol::FileMsg::OfferUpload>(&msg->body)) out[offer->transfer_id] = offer->filename;
    }
    return out;
  }
  // Fills the transfer budget with active rows that no worker stands behind. They go straight into
  // the state, so no reservation is involved.
  void live(int n) {
    std::lock_guard lock(handle->state->mutex);
    for (int i = 0; i < n; ++i) {
      session::TransferRecord r;
      r.transfer_id = "live-" + std::to_string(i);
      r.status = session::TransferStatus::active();
      handle->state->transfers.push_back(r);
    }
  }

  tessary::testing::TempDir dir;
  std::optional<session::FileTransferHandle> handle;
  std::optional<rt::Sender<mux::Payload>> clip_out;
  std::uint64_t sequence = 0;

 private:
  std::optional<rt::Receiver<mux::Payload>> files_rx_;
  std::optional<rt::Receiver<mux::Payload>> clip_rx_;
};

TEST_F(ClipboardPaste, RefusedListsStartNothingAndSayHowManyEntries) {
  // The five files exist and are regular, so nothing but their number can be the reason for the
  // refusal.
  Paths five;
  for (int i = 0; i < 5; ++i) five.push_back(file("f" + std::to_string(i)));
  paste(five);
  std::filesystem::create_directory(dir.path() / "folder");
  paste({(dir.path() / "folder").string()});
  EXPECT_EQ(breadcrumbs_with("clipboard-file:"),
            (std::vector<std::string>{
                "clipboard-file: REJECT clipboard file list has too many entries for stage D1 (5 entries)",
                "clipboard-file: REJECT clipboard file entry is not a regular file (1 entry)"}));
  EXPECT_TRUE(format_lists().empty());
  // A refused list must leave no trace besides its breadcrumb: no sequence number used, no record
  // and no reservation left behind.
  EXPECT_EQ(sequence, 0u);
  std::lock_guard lock(handle->state->mutex);
  EXPECT_TRUE(handle->state->transfers.empty());
  EXPECT_EQ(handle->state->reserved_uploads, 0u);
}

TEST_F(ClipboardPaste, AFullBudgetDefersThePasteWithoutUsingANumber) {
  // Three live transfers plus two wanted make five, over the cap of four. The paste is put off as
  // a whole: one file would have fitted, but neither is started.
  live(3);
  paste({file("a.txt"), file("b.txt")});
  EXPECT_EQ(breadcrumbs_with("clipboard-file:"), std::vector<std::string>{"clipboard-file: BUSY live=3 want=2 cap=4"});
  EXPECT_TRUE(format_lists().empty());

  const std::string one = file("one.txt", "12345");
  // Three plus one reaches the cap exactly, which is still allowed.
  paste({one});
  auto lists = format_lists();
  ASSERT_EQ(lists.size(), 1u);
  const auto started = offers(1);
  ASSERT_EQ(started.size(), 1u);
  const std::string id = started.begin()->first;
  EXPECT_EQ(started.begin()->second, "one.txt");
  // The transfer id must be the one from the offer on the file channel, as that ties the clipboard
  // entry to its upload. Sequence 1 shows that the deferred paste used no number, and size 5 is
  // the length of "12345".
  EXPECT_EQ(lists[0], R"({"kind":"format-list","clipboard_id":"clipfiles-1","sequence":1,"files":[{"name":"one.txt",)"
                      R"("relative_path":"one.txt","is_dir":false,"size":5,"transfer_id":")" + id + R"("}]})");
  EXPECT_EQ(breadcrumbs_with("clipboard-file:").back(), "clipboard-file: OFFER started=1");
}

TEST_F(ClipboardPaste, AFileTheGateRefusesIsLeftOutOfTheFormatList) {
  // Both files exist when the list is checked. Removing one afterwards makes check_upload fail on
  // its stat call, so the refusal comes from the upload gate and not from the list check.
  const std::string kept = file("kept.txt"), gone = file("gone.txt");
  // The second file goes between the list check and its upload.
  paste({kept, gone}, stand_in_checks([&] { std::filesystem::remove(gone); }));
  EXPECT_EQ(breadcrumbs_with("clipboard-file:"),
            (std::vector<std::string>{"clipboard-file: skip 1 (" +
                                          upload_refusal_text({UploadRefusal::Io{"No such file or directory"}}) + ")",
                                      "clipboard-file: OFFER started=1"}));
  auto lists = format_lists();
  ASSERT_EQ(lists.size(), 1u);
  EXPECT_NE(lists[0].find(R"("name":"kept.txt")"), std::string::npos);
  EXPECT_EQ(lists[0].find("gone.txt"), std::string::npos);
  EXPECT_EQ(offers(1).begin()->second, "kept.txt");

  // A second paste carries the next number; one where nothing starts uses none.
  paste({gone});
  // The paste before this one named a file that no longer exists, so the list check refused it and
  // the counter stayed at 1. This one therefore carries 2.
  paste({file("next.txt")});
  lists = format_lists();
  ASSERT_EQ(lists.size(), 1u);
  EXPECT_NE(lists[0].find(R"("clipboard_id":"clipfiles-2","sequence":2)"), std::string::npos);
}

// Links are described as links, so the list check can turn them away. This matters because
// check_upload follows them and would accept the target.
TEST_F(ClipboardPaste, CandidatesDescribeThePathWithoutFollowingLinks) {
  const std::string target = file("t.txt", "abc");
  std::filesystem::create_symlink(target, dir.path() / "link");
  std::filesystem::create_directory(dir.path() / "d");
  EXPECT_EQ(paste_candidate(target), (PasteCandidate{"t.txt", 3, false, false, true, true}));
  const auto link = paste_candidate((dir.path() / "link").string());
  EXPECT_TRUE(link.is_symlink);
  EXPECT_FALSE(link.is_file);
  EXPECT_TRUE(paste_candidate((dir.path() / "d").string()).is_dir);
  // A path that does not exist still keeps its name, with size 0 and no flag set.
  EXPECT_EQ(paste_candidate((dir.path() / "missing").string()), (PasteCandidate{"missing", 0, false, false, false, false}));
  // Paths without a real last part give an empty name, unlike the upload's own display name, which
  // falls back to "file".
  EXPECT_EQ(paste_candidate("/").name, "");
  EXPECT_EQ(paste_candidate("/tmp/..").name, "");
}

// No list is handed in and xclip cannot start, so both sources come up empty. With no reason given
// either, the breadcrumb reports plainly that there were no files.
TEST_F(ClipboardPaste, ARequestWithNoCopiedFilesLeavesABreadcrumb) {
  FakeRunner runner;
  runner.installed = false;
  handle_paste_request(std::nullopt, *handle, *clip_out, sequence, stand_in_checks(), runner);
  EXPECT_EQ(breadcrumbs_with("clipboard-file:"),
            std::vector<std::string>{"clipboard-file: paste requested, no files on clipboard"});
}

TEST_F(ClipboardPaste, ACopiedListThatCouldNotBeReadSaysWhyInTheDrawer) {
  FakeRunner runner;
  runner.installed = false;
  // The last argument says why the caller could not read the list. It changes the breadcrumb from
  // "no files" to "could not be read", so a timeout does not look like an empty clipboard.
  handle_paste_request(std::nullopt, *handle, *clip_out, sequence, stand_in_checks(), runner,
                       "wl-paste --list-types gave no answer within 15000 ms");
  EXPECT_EQ(breadcrumbs_with("clipboard-file:"),
            std::vector<std::string>{"clipboard-file: paste requested, the copied files could not be read "
                                     "(wl-paste --list-types gave no answer within 15000 ms)"});
  // Paths found all the same (xclip's) are pasted: the reason then does not matter.
  const std::string a = file("a.txt", "abc");
  handle_paste_request(Paths{a}, *handle, *clip_out, sequence, stand_in_checks(), runner, "not read");
  EXPECT_EQ(breadcrumbs_with("clipboard-file:").back(), "clipboard-file: OFFER started=1");
}

}  // namespace
}  // namespace tessary::files
