// The transfer drawer's model: the bounded view, the row and audit texts, what each row offers,
// and what the clicks do (Open and Folder through a recording runner and through a fake xdg-open
// on PATH, the retry, the notice stack).

#include "tessary/files/drawer_model.hpp"

#include "tessary/files/transfer_log.hpp"
#include "tessary/log.hpp"
#include "tessary/runtime/queue.hpp"
#include "tessary/testing/env.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <thread>

namespace tessary::files {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using session::TransferDirection;
using session::TransferRecord;
using session::TransferStatus;

// Well past the clock's zero, so a case can take a time before the start, such as t0 - 4s.
const rt::Clock::time_point t0 = rt::Clock::time_point{} + 10h;

// The id is built from `name` before `name` is moved into the record, so those two lines must keep
// their order. By default a record has no path and 0 of 100 bytes done.
TransferRecord record(std::string name, TransferDirection dir, TransferStatus status,
                      std::optional<fs::path> path = std::nullopt, std::uint64_t size = 100, std::uint64_t done = 0) {
  TransferRecord r;
  r.transfer_id = "id-" + name;
  r.display_name = std::move(name);
  // Sixty-four characters, long enough for short_sha256 to cut it to sixteen and add the dots.
  r.sha256 = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
  r.local_path = std::move(path);
  r.status = std::move(status);
  r.started_at = t0;
  r.size = size;
  r.bytes_done = done;
  r.direction = dir;
  return r;
}

protocol::Abilities abilities(bool upload, bool download) {
  protocol::Abilities a;
  a.file_upload = upload;
  a.file_download = download;
  return a;
}

// Keeps every command instead of running it.
class RecordingRunner final : public rt::ProcessRunner {
 public:
  // Answers with whatever outcome the test has set in the fields below. Left alone, they describe
  // a success with exit status 0.
  rt::ChildResult run(const rt::ChildCommand& command) override {
    commands.push_back(command);
    rt::ChildResult r;
    r.spawn_error = spawn_error;
    r.exit_code = exit_code;
    r.term_signal = term_signal;
    return r;
  }
  std::vector<rt::ChildCommand> commands;
  std::optional<std::string> spawn_error;
  std::optional<int> exit_code = 0;
  std::optional<int> term_signal;
};

// A state, a handle and a context whose outside effects are replaced by lists that the tests read.
// The context holds pointers and callbacks into this object, so a copy would still act on the
// original. `handle` is built from `state` and `queue`, which must therefore be declared before
// it.
struct Drawer {
  std::shared_ptr<session::TransferState> state = std::make_shared<session::TransferState>();
  std::pair<rt::Sender<mux::Payload>, rt::Receiver<mux::Payload>> queue = rt::BoundedQueue<mux::Payload>::create(32);
  session::FileTransferHandle handle{state, queue.first, abilities(true, true)};
  RecordingRunner runner;
  rt::MapEnvironment env;
  std::vector<std::pair<PickerUse, bool>> pickers;
  std::vector<fs::path> uploads;
  DrawerContext context;
  bool open = true, audit = false;

  Drawer() {
    context.env = &env;
    context.runner = &runner;
    // Runs the work at once on the calling thread, so a test can check the runner and the activity
    // right after the click without waiting.
    context.in_background = [](std::function<void()> work) { work(); };
    context.start_picker = [this](PickerUse use, const session::FileTransferHandle& h) {
      // The flag notes whether the picker was given a handle to this drawer's own state.
      pickers.emplace_back(use, h.state == state);
    };
    context.start_upload = [this](const session::FileTransferHandle&, const fs::path& p) { uploads.push_back(p); };
  }
  // Inserts at the front, where the model expects the newest record, so the record added last is
  // row 0.
  void add(TransferRecord r) {
    std::lock_guard lock(state->mutex);
    state->transfers.insert(state->transfers.begin(), std::move(r));
  }
  // Stands for one frame: takes the view, then applies the clicks to it. The returned view is from
  // before the clicks, so its notice is the line that a dismissal removed. `open` and `audit` are
  // updated in place.
  TransferDrawerView click(const DrawerIntents& intents) {
    TransferDrawerView view = take_drawer_view(*state);
    step_drawer(view, intents, {open, audit}, handle, context);
    return view;
  }
  // Returns a copy made under the lock, which callers can read without holding it.
  std::vector<std::string> activity() {
    std::lock_guard lock(state->mutex);
    return {state->activity.begin(), state->activity.end()};
  }
};

TEST(DrawerView, KeepsTheNewestEightRowsTwelveCrumbsAndThirtyTwoLines) {
  Drawer d;
  for (int i = 0; i < 10; ++i) d.add(record("f" + std::to_string(i), TransferDirection::Upload, TransferStatus::done()));
  for (int i = 0; i < 50; ++i) push_activity(*d.state, "line " + std::to_string(i));
  for (int i = 0; i < 20; ++i) push_breadcrumb(*d.state, "crumb " + std::to_string(i));

  const TransferDrawerView view = take_drawer_view(*d.state);
  ASSERT_EQ(view.transfers.size(), 8u);
  EXPECT_EQ(view.transfers.front().display_name, "f9") << "newest first";
  EXPECT_EQ(view.transfers.back().display_name, "f2");
  EXPECT_EQ(view.hidden, 2u);
  EXPECT_EQ(view.notice, "line 49");
  ASSERT_EQ(view.breadcrumbs.size(), 12u);
  EXPECT_EQ(view.breadcrumbs.front(), "crumb 19");
  EXPECT_EQ(view.breadcrumbs.back(), "crumb 8");
  {
    // Looks at the state itself after the view was taken: only the activity list may have become
    // shorter.
    std::lock_guard lock(d.state->mutex);
    ASSERT_EQ(d.state->activity.size(), 32u) << "the log is cut while the drawer draws";
    EXPECT_EQ(d.state->activity.front(), "line 18");
    EXPECT_EQ(d.state->transfers.size(), 10u) << "records and crumbs stay";
    EXPECT_EQ(d.state->breadcrumbs.size(), 20u);
  }

  // Built from the same view, so the limits carry over to the rows and the audit lines alike.
  const DrawerBody body = drawer_body(view, abilities(true, true), true, d.env, t0);
  EXPECT_EQ(body.rows.size(), 8u);
  EXPECT_EQ(body.hidden_line, "2 older transfer(s) hidden");
  EXPECT_EQ(body.audit_lines.size(), 8u);
  ASSERT_EQ(body.breadcrumb_lines.size(), 12u);
  EXPECT_EQ(body.breadcrumb_lines.front(), "diag: crumb 8") << "the audit lists the crumbs oldest first";
  EXPECT_EQ(body.breadcrumb_lines.back(), "diag: crumb 19");
}

// The cases sit on both sides of the steps at 60 and 3600 seconds. For 3720 s the hours are 3720 /
// 3600 = 1 and the minutes 62 % 60 = 2. A part of a second is cut, not rounded, and a negative
// time reads as 0.
TEST(DrawerTexts, ElapsedTime) {
  const struct {
    std::chrono::steady_clock::duration elapsed;
    std::string text;
  } cases[] = {
      {0s, "0s"},        {59s, "59s"},           {59s + 999ms, "59s"}, {60s, "1m 0s"},
      {61s, "1m 1s"},    {3599s, "59m 59s"},     {3600s, "1h 0m"},     {3720s, "1h 2m"},
      {90000s, "25h 0m"}, {-5s, "0s"},
  };
  for (const auto& c : cases) EXPECT_EQ(elapsed_text(c.elapsed), c.text) << c.text;
}

// Fifteen and sixteen characters are the two sides of the limit. The accented letters take two
// bytes each, so a cut at sixteen bytes would keep only eight of them.
TEST(DrawerTexts, ShortHash) {
  const struct {
    std::string sha, shown;
  } cases[] = {
      {"", ""},
      {"0123456789abcde", "0123456789abcde"},
      {"0123456789abcdef", "0123456789abcdef..."},
      {"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef", "0123456789abcdef..."},
      // A peer's text is cut by characters, never inside one.
      {"\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9",
       "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9..."},
  };
  for (const auto& c : cases) EXPECT_EQ(short_sha256(c.sha), c.shown) << c.sha;
}

// Covers the edges of progress_of: size 0 while active and when done, and 50 of 10 bytes, which is
// capped at 1. That capped case also has `now` four seconds before the start, which must read as
// 0s. A failed transfer keeps the share it had reached, 40 of 100.
TEST(DrawerTexts, ProgressAndStatus) {
  const struct {
    TransferRecord r;
    rt::Clock::time_point now;
    float progress;
    std::string status;
  } cases[] = {
      {record("a", TransferDirection::Upload, TransferStatus::queued()), t0, 0, "queued"},
      {record("b", TransferDirection::Upload, TransferStatus::active(), {}, 200, 1), t0 + 59s, 0.005f,
       "1% \u2022 59s"},  // a half rounds away from zero
      {record("c", TransferDirection::Download, TransferStatus::active(), {}, 3, 1), t0 + 61s, 1.0f / 3,
       "33% \u2022 1m 1s"},
      {record("d", TransferDirection::Upload, TransferStatus::active(), {}, 0, 0), t0 + 3720s, 0, "0% \u2022 1h 2m"},
      {record("e", TransferDirection::Download, TransferStatus::active(), {}, 10, 50), t0 - 4s, 1, "100% \u2022 0s"},
      {record("f", TransferDirection::Download, TransferStatus::done(), {}, 0, 0), t0, 1, "downloaded"},
      {record("g", TransferDirection::Upload, TransferStatus::done(), {}, 100, 100), t0, 1, "sent to workspace"},
      {record("h", TransferDirection::Upload, TransferStatus::failed("The file integrity check failed."), {}, 100, 40),
       t0, 0.4f, "failed: The file integrity check failed."},
  };
  for (const auto& c : cases) {
    // Compares floats with a small tolerance, which a value such as one third needs.
    EXPECT_FLOAT_EQ(transfer_progress(c.r), c.progress) << c.r.display_name;
    EXPECT_EQ(row_status_text(c.r, c.now), c.status) << c.r.display_name;
  }
  // Takes the records named b and f by position, so a case inserted before them changes what is
  // tested here.
  const DrawerBody body = drawer_body({.transfers = {cases[1].r, cases[5].r}}, abilities(true, true), false,
                                      rt::MapEnvironment{}, t0 + 59s);
  EXPECT_EQ(body.rows[0].bar_text, "\u2191 b (1% \u2022 59s)");
  EXPECT_EQ(body.rows[1].bar_text, "\u2193 f (downloaded)");
}

// The saved record has a path and a long hash, the pending one neither, so each side of both
// choices in row_tooltip is seen. 1536 bytes are 1.5 times 1024, hence 1.5 KiB.
TEST(DrawerTexts, TooltipAndAuditLines) {
  const TransferRecord saved = record("report.pdf", TransferDirection::Download, TransferStatus::done(),
                                      fs::path("/home/u/Downloads/report (1).pdf"), 1536, 1536);
  EXPECT_EQ(row_tooltip(saved),
            "report.pdf\nid: id-report.pdf\n1.5 KiB / 1.5 KiB\nsha256: 0123456789abcdef...\n"
            "path: /home/u/Downloads/report (1).pdf");
  TransferRecord pending = record("notes.txt", TransferDirection::Download, TransferStatus::queued(), {}, 512);
  pending.sha256 = "short";
  EXPECT_EQ(row_tooltip(pending), "notes.txt\nid: id-notes.txt\n0 B / 512 B\nsha256: short\npath: remote workspace path pending");

  const struct {
    TransferRecord r;
    std::string line;
  } cases[] = {
      {saved, "download | done | report.pdf | /home/u/Downloads/report (1).pdf"},
      {pending, "download | queued | notes.txt | remote workspace: Home > Downloads > Uploads"},
      {record("a.txt", TransferDirection::Upload, TransferStatus::active(), fs::path("/tmp/a.txt")),
       "upload | streaming | a.txt | /tmp/a.txt"},
      {record("b.txt", TransferDirection::Upload, TransferStatus::failed("Upload or download is disabled."),
              fs::path("/tmp/b.txt")),
       "upload | failed: Upload or download is disabled. | b.txt | /tmp/b.txt"},
      // A name that is not UTF-8 is shown with the bad byte replaced.
      {record("x\xff.bin", TransferDirection::Download, TransferStatus::queued()),
       "download | queued | x\uFFFD.bin | remote workspace: Home > Downloads > Uploads"},
  };
  for (const auto& c : cases) EXPECT_EQ(audit_line(c.r), c.line);
}

// Empty braces mean that the row offers nothing. The whole RowControls is compared, so a control
// that should not be there fails a case just as a missing one does.
TEST(DrawerRows, WhatEachRowOffers) {
  const fs::path p = "/tmp/x.bin";
  const struct {
    TransferRecord r;
    RowControls controls;
  } cases[] = {
      {record("unsaved", TransferDirection::Download, TransferStatus::failed("gone")), {}},
      {record("saving", TransferDirection::Download, TransferStatus::active(), p), {.folder = true}},
      {record("saved", TransferDirection::Download, TransferStatus::done(), p), {.open = true, .folder = true}},
      {record("bad-after-save", TransferDirection::Download, TransferStatus::failed("x"), p), {.folder = true}},
      {record("sent", TransferDirection::Upload, TransferStatus::done(), p), {.uploads_hint = true}},
      {record("refused", TransferDirection::Upload, TransferStatus::failed("x"), p), {.retry = true}},
      {record("pathless", TransferDirection::Upload, TransferStatus::failed("x")), {}},
      {record("queued", TransferDirection::Upload, TransferStatus::queued(), p), {}},
      {record("streaming", TransferDirection::Upload, TransferStatus::active(), p), {}},
  };
  for (const auto& c : cases) EXPECT_EQ(row_controls(c.r), c.controls) << c.r.display_name;
}

// The four flags in each case are the upload buttons, the note, idle and no_history, in that
// order. One crumb is enough to count as history, yet the drawer is still idle, because idle looks
// at transfers alone.
TEST(DrawerBody, WhatTheAbilitiesAndTheHistoryShow) {
  // An absolute path, so it decides the button's text and HOME need not be set.
  rt::MapEnvironment env{{"XDG_DOWNLOAD_DIR", "/srv/dl"}};
  const TransferDrawerView empty;
  const struct {
    const char* name;
    protocol::Abilities a;
    bool audit;
    TransferDrawerView view;
    bool buttons, note, idle, no_history;
    std::optional<std::string> downloads_button;
  } cases[] = {
      {"both ways", abilities(true, true), false, empty, true, true, true, false, std::nullopt},
      {"downloads only", abilities(false, true), false, empty, false, false, true, false,
       "Save remote downloads to this PC: /srv/dl"},
      {"uploads only", abilities(true, false), false, empty, true, true, true, false, std::nullopt},
      {"audit of nothing", abilities(true, true), true, empty, true, true, true, true, std::nullopt},
      {"audit with a crumb", abilities(true, true), true, {.breadcrumbs = {"ui-drop: queued 1 file(s)"}}, true, true,
       true, false, std::nullopt},
      {"a transfer", abilities(true, true), true,
       {.transfers = {record("a", TransferDirection::Upload, TransferStatus::queued())}}, true, true, false, false,
       std::nullopt},
  };
  for (const auto& c : cases) {
    const DrawerBody b = drawer_body(c.view, c.a, c.audit, env, t0);
    EXPECT_EQ(b.upload_buttons, c.buttons) << c.name;
    EXPECT_EQ(b.upload_note, c.note) << c.name;
    EXPECT_EQ(b.idle, c.idle) << c.name;
    EXPECT_EQ(b.no_history, c.no_history) << c.name;
    EXPECT_EQ(b.downloads_button, c.downloads_button) << c.name;
    EXPECT_EQ(b.audit_button, c.audit ? "Hide audit" : "Show audit") << c.name;
  }
}

// Goes down the fallback order: the choice, XDG_DOWNLOAD_DIR, HOME and the current directory. A
// value that is relative or not UTF-8 must give way to the next source, not end the search. The
// variables come from each case's own map, so the tester's environment plays no part.
TEST(DrawerBody, DownloadsFolderShown) {
  const fs::path cwd = fs::current_path();
  const struct {
    const char* name;
    std::optional<fs::path> chosen;
    rt::MapEnvironment env;
    fs::path folder;
  } cases[] = {
      {"the user's choice", fs::path("/data/in"), {{"XDG_DOWNLOAD_DIR", "/srv/dl"}}, "/data/in"},
      {"XDG_DOWNLOAD_DIR", std::nullopt, {{"XDG_DOWNLOAD_DIR", "/srv/dl"}, {"HOME", "/home/u"}}, "/srv/dl"},
      {"a relative XDG value", std::nullopt, {{"XDG_DOWNLOAD_DIR", "dl"}, {"HOME", "/home/u"}}, "/home/u/Downloads"},
      {"XDG not UTF-8", std::nullopt, {{"XDG_DOWNLOAD_DIR", "/srv/\xff"}, {"HOME", "/home/u"}}, "/home/u/Downloads"},
      {"HOME not UTF-8", std::nullopt, {{"HOME", "/home/\xff"}}, cwd},
      {"neither", std::nullopt, {}, cwd},
  };
  for (const auto& c : cases) EXPECT_EQ(downloads_button_folder(c.chosen, c.env), c.folder) << c.name;
}

// One drawer is used throughout, so the steps build on each other: the audit flag goes on and
// later off, and the list of pickers keeps growing.
TEST(DrawerClicks, FlagsAndPickers) {
  Drawer d;
  d.click({.toggle_audit = true});
  EXPECT_TRUE(d.audit);
  d.click({.upload_files = true});
  d.click({.upload_folder = true});
  d.click({.choose_downloads_dir = true});  // not offered while uploads are granted
  EXPECT_EQ(d.pickers, (std::vector<std::pair<PickerUse, bool>>{{PickerUse::UploadFiles, true},
                                                                {PickerUse::UploadFolder, true}}));
  // With uploads no longer granted, the next click asks for two pickers and only the downloads one
  // may start, which takes the count from two to three.
  d.handle.abilities = abilities(false, true);
  d.click({.upload_files = true, .choose_downloads_dir = true});
  EXPECT_EQ(d.pickers.back().first, PickerUse::DownloadsDir);
  EXPECT_EQ(d.pickers.size(), 3u);
  d.click({.hide = false, .toggle_audit = true});
  EXPECT_FALSE(d.audit);
  EXPECT_TRUE(d.open);
  d.click({.hide = true});
  EXPECT_FALSE(d.open);
}

// Each click returns the view it acted on, so the expected text is both the notice shown and the
// line taken away. After three clicks only the first line is left.
TEST(DrawerClicks, EachNoticeClickRemovesTheNewestLine) {
  Drawer d;
  for (const char* line : {"one", "two", "three", "four"}) push_activity_str(*d.state, line);
  for (const char* shown : {"four", "three", "two"}) {
    EXPECT_EQ(d.click({.dismiss_notice = true}).notice, shown);
  }
  EXPECT_EQ(d.activity(), std::vector<std::string>{"one"});
  EXPECT_EQ(take_drawer_view(*d.state).notice, "one") << "the next-newest line is the notice";
  d.click({.dismiss_notice = true});
  // Dismissing with an empty list must do nothing; step_drawer checks for that before it removes a
  // line.
  d.click({.dismiss_notice = true});  // nothing left
  EXPECT_FALSE(take_drawer_view(*d.state).notice);
}

// Rows count down in the order of the add calls, because each one goes in at the front. Only some
// of the files exist on disk, which separates a missing file from a missing folder.
TEST(DrawerClicks, OpenAndFolderOfADownload) {
  tessary::testing::TempDir dir;
  const fs::path file = dir.path() / "report.pdf";
  // The temporary stream is closed at the end of the statement, so the file is there before the
  // first click.
  std::ofstream(file) << "pdf";
  const fs::path gone = dir.path() / "deleted.pdf";
  const fs::path dashed = dir.path() / "-x";
  std::ofstream(dashed) << "x";
  Drawer d;
  d.add(record("gone", TransferDirection::Download, TransferStatus::done(), gone));        // row 3
  d.add(record("report", TransferDirection::Download, TransferStatus::done(), file));      // row 2
  d.add(record("dashed", TransferDirection::Download, TransferStatus::done(), dashed));    // row 1
  // A bare name has no parent path, which the last click of this test relies on.
  d.add(record("bare", TransferDirection::Download, TransferStatus::done(), fs::path("-x")));  // row 0

  // The missing file is noticed before the runner is asked, so no command may be recorded.
  d.click({.open = 3});
  EXPECT_EQ(d.activity(), std::vector<std::string>{"Open failed: path does not exist: " + gone.string()});
  EXPECT_EQ(take_drawer_view(*d.state).notice, "Open failed: path does not exist: " + gone.string())
      << "shown at once as the notice";
  EXPECT_TRUE(d.runner.commands.empty());

  d.click({.open = 2});
  d.click({.folder = 2});
  d.click({.folder = 3});  // the file went, its folder did not
  // Stops the test here if the count is wrong, since the lines below index the list.
  ASSERT_EQ(d.runner.commands.size(), 3u);
  for (const rt::ChildCommand& c : d.runner.commands) {
    EXPECT_FALSE(c.timeout) << "never killed";
    EXPECT_TRUE(c.discard_output);
  }
  EXPECT_EQ(d.runner.commands[0].argv, (std::vector<std::string>{"xdg-open", file.string()}));
  EXPECT_EQ(d.runner.commands[1].argv, (std::vector<std::string>{"xdg-open", dir.path().string()}));
  EXPECT_EQ(d.runner.commands[2].argv, (std::vector<std::string>{"xdg-open", dir.path().string()}));

  EXPECT_EQ(xdg_open_argv(dashed), (std::vector<std::string>{"xdg-open", dashed.string()}));
  EXPECT_EQ(xdg_open_argv("-x"), (std::vector<std::string>{"xdg-open", "./-x"})) << "never read as an option";

  // The exit code is still 0 at this point; a spawn error is looked at first and must win over it.
  d.runner.spawn_error = "No such file or directory";
  d.click({.open = 2});
  EXPECT_EQ(d.activity().back(), "Open failed: " + file.string() + ": No such file or directory");
  d.click({.folder = 2});
  EXPECT_EQ(d.activity().back(), "Open folder failed: " + dir.path().string() + ": No such file or directory");
  // containing_folder fails before anything is started, so the message is about the folder and not
  // the spawn error that is still set.
  d.click({.folder = 0});
  EXPECT_EQ(d.activity().back(), "Open folder failed: no containing folder for -x");
}

// An opener that started and then failed (xdg-open's 3: no way to open it on this desktop, or a
// signal) is reported like one that could not start: a notice line, and a WARN that names what
// was opened and how it ended, not the path.
TEST(DrawerClicks, AnOpenerThatFailsIsReportedAndLogged) {
  tessary::testing::TempDir dir;
  const fs::path file = dir.path() / "report.pdf";
  std::ofstream(file) << "pdf";
  Drawer d;
  d.add(record("report", TransferDirection::Download, TransferStatus::done(), file));
  log::Capture log;
  // Holds a click, the outcome the runner will report, and what is expected: the activity line and
  // the log event's kind, field name and field value.
  struct Case {
    DrawerIntents click;
    std::optional<int> exit_code, signal;
    std::optional<std::string> spawn_error;
    std::string line, kind, field, value;
  };
  const Case cases[] = {
      {{.folder = 0}, 3, {}, {}, "Open folder failed: " + dir.path().string() + ": xdg-open exited with status 3",
       "folder", "exit_status", "3"},
      {{.open = 0}, 4, {}, {}, "Open failed: " + file.string() + ": xdg-open exited with status 4", "file",
       "exit_status", "4"},
      {{.open = 0}, {}, 9, {}, "Open failed: " + file.string() + ": xdg-open ended by signal 9", "file", "signal",
       "9"},
      {{.folder = 0}, {}, {}, "No such file or directory",
       "Open folder failed: " + dir.path().string() + ": No such file or directory", "folder", "error",
       "No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    log.clear();
    // All three outcomes are set for every case, so nothing is left over from the one before. A
    // death by signal has no exit code, which is the condition under which the signal is reported.
    d.runner.exit_code = c.exit_code;
    d.runner.term_signal = c.signal;
    d.runner.spawn_error = c.spawn_error;
    // The lines add up over the cases, so a new one shows as a higher count. Without this check,
    // the line of an earlier case could be taken for this one's.
    const std::size_t before = d.activity().size();
    d.click(c.click);
    ASSERT_EQ(d.activity().size(), before + 1) << "nothing said";
    EXPECT_EQ(d.activity().back(), c.line);
    std::vector<log::Event> warnings;
    // Only warnings are gathered; events of other levels do not affect the result.
    for (const log::Event& e : log.events())
      if (e.level == log::Level::warn) warnings.push_back(e);
    ASSERT_EQ(warnings.size(), 1u);
    const log::Event& e = warnings[0];
    // A field that is not there comes back as a null pointer, so it is checked before it is read.
    ASSERT_NE(e.field("kind"), nullptr) << e.format();
    EXPECT_EQ(*e.field("kind"), c.kind);
    ASSERT_NE(e.field(c.field), nullptr) << e.format();
    EXPECT_EQ(*e.field(c.field), c.value);
    // Searches the whole formatted event for the directory, which is part of the file's path as
    // well as the folder's.
    EXPECT_EQ(e.format().find(dir.path().string()), std::string::npos) << e.format();
  }

  // Status 0 is a success: nothing is said.
  log.clear();
  // The last case left a spawn error and no exit code behind, so all three outcomes have to be put
  // back.
  d.runner.exit_code = 0;
  d.runner.term_signal.reset();
  d.runner.spawn_error.reset();
  const std::size_t lines = d.activity().size();
  d.click({.open = 0});
  d.click({.folder = 0});
  EXPECT_EQ(d.activity().size(), lines);
  for (const log::Event& e : log.events()) EXPECT_NE(e.level, log::Level::warn) << e.format();
}

// Row 1 lies in a folder that was never made, so its parent fails the existence check and no
// command is run. Row 0 is a directory, which containing_folder returns as it is, so the single
// command must come from that click.
TEST(DrawerClicks, FolderOfAFolderThatWent) {
  tessary::testing::TempDir dir;
  Drawer d;
  d.add(record("in-gone", TransferDirection::Download, TransferStatus::done(), dir.path() / "gone" / "a.txt"));
  d.add(record("folder", TransferDirection::Download, TransferStatus::done(), dir.path()));
  d.click({.folder = 1});
  EXPECT_EQ(d.activity().back(), "Open folder failed: folder does not exist: " + (dir.path() / "gone").string());
  d.click({.folder = 0});
  ASSERT_EQ(d.runner.commands.size(), 1u);
  EXPECT_EQ(d.runner.commands[0].argv[1], dir.path().string()) << "a folder opens itself";
}

// Row 0 is the failed download and row 1 the finished upload. A refused click leaves no trace at
// all, not even an activity line. Indexes 7 to 9 are past the end, which row() answers with null.
TEST(DrawerClicks, ButtonsARowDoesNotOfferDoNothing) {
  Drawer d;
  d.add(record("upload", TransferDirection::Upload, TransferStatus::done(), fs::path("/tmp/u")));
  d.add(record("download", TransferDirection::Download, TransferStatus::failed("x"), fs::path("/tmp/d")));
  d.click({.open = 0, .retry = 0});  // a failed download: Folder only, never Retry
  d.click({.open = 1, .folder = 1, .retry = 1});
  d.click({.open = 7, .folder = 9, .retry = 8});  // rows that are not there
  EXPECT_TRUE(d.runner.commands.empty());
  EXPECT_TRUE(d.uploads.empty());
  EXPECT_TRUE(d.activity().empty());
}

// Uses the real upload start, which does its work on its own, so the result has to be waited for.
TEST(DrawerClicks, RetryStartsAFailedUploadAgainUnderANewId) {
  tessary::testing::TempDir dir;
  const fs::path file = dir.path() / "notes.txt";
  std::ofstream(file) << "hello";
  // The test makes its own queue to hold the receiving end, and puts the sending end into the
  // handle.
  auto [tx, rx] = rt::BoundedQueue<mux::Payload>::create(32);
  Drawer d;
  d.handle.files_out = tx;
  // An empty function tests false in step_drawer, which then calls start_upload_path.
  d.context.start_upload = {};  // the real one
  d.add(record("notes.txt", TransferDirection::Upload, TransferStatus::failed("The server stopped the transfer."), file));
  d.click({.retry = 0});

  // An upper bound for a slow machine; the loop leaves as soon as the upload is done.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  std::vector<TransferRecord> records;
  while (std::chrono::steady_clock::now() < deadline) {
    {
      // The records are copied under the lock and judged afterwards. The lock is released before
      // the sleep, so the worker can update the state meanwhile.
      std::lock_guard lock(d.state->mutex);
      records = d.state->transfers;
    }
    // The worker has offered, sent and completed it.
    if (records.size() == 2 && records[0].status.kind == TransferStatus::Kind::Done) break;
    std::this_thread::sleep_for(10ms);
  }
  // If the time ran out, the last copy may hold too few records, and the lines below would index
  // past its end.
  ASSERT_EQ(records.size(), 2u);
  // The new record goes in at the front, so index 0 is the retry and index 1 the upload that
  // failed.
  EXPECT_NE(records[0].transfer_id, records[1].transfer_id);
  EXPECT_EQ(records[0].local_path, file);
  EXPECT_EQ(records[1].status.kind, TransferStatus::Kind::Failed) << "the failed row stays";
  EXPECT_TRUE(rx.try_recv().has_value()) << "the new upload's offer went out";
  rx.close();
}

// A stand-in xdg-open on PATH that writes each argument it got on a line of its own.
TEST(OpenWithXdg, TheToolGetsThePathAsItsOneArgument) {
  tessary::testing::TempDir tools;
  // Lies in the temporary directory next to the script, whose text has this path written into it.
  const fs::path log = tools.path() / "args.log";
  const fs::path tool = tools.path() / "xdg-open";
  // The number of arguments is printed first, so a path split in two shows as a count other than
  // 1.
  std::ofstream(tool) << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" >> '" << log.string() << "'\n";
  ::chmod(tool.c_str(), 0755);
  tessary::testing::ScopedEnv path("PATH", tools.path().string() + ":/usr/bin:/bin");

  rt::SystemProcessRunner runner;
  // The first target has spaces and characters that a shell would act on and must arrive
  // unchanged. The second starts with a dash and gets "./" in front. In the third the dash follows
  // a slash, so the path stays as it is.
  for (const fs::path& target : {fs::path("/tmp/a report; $(rm -rf x).pdf"), fs::path("-x"), fs::path("/tmp/-x")}) {
    // The script appends to its log, so the output of the previous target has to go first.
    fs::remove(log);
    // Returns after the script has ended, so its log can be read at once.
    EXPECT_EQ(open_with_xdg(target, runner), std::nullopt) << target;
    std::ifstream in(log);
    std::string count, arg, extra;
    std::getline(in, count);
    std::getline(in, arg);
    EXPECT_EQ(count, "1") << target;
    EXPECT_EQ(arg, target.string().front() == '-' ? "./" + target.string() : target.string());
    // Anything after the count and the one argument would be a third line.
    EXPECT_FALSE(std::getline(in, extra));
  }

  // PATH now names a directory that was never made, so the opener cannot be found or started.
  tessary::testing::ScopedEnv none("PATH", (tools.path() / "none").string());
  const auto error = open_with_xdg("/tmp/a.pdf", runner);
  ASSERT_TRUE(error);
  // Checks only that the message begins with the path; what follows is the system's own text.
  EXPECT_EQ(error->rfind("/tmp/a.pdf: ", 0), 0u) << *error;
}

}  // namespace
}  // namespace tessary::files
