// The file choosers: command lines of all four tools, output reading, the order on PATH with
// recording fakes, and the downloads-folder choice with its settings file.
#include "channel_fixture.hpp"
#include "tessary/files/pickers.hpp"
#include "tessary/files/transfer_log.hpp"
#include "tessary/shell/settings.hpp"
#include "tessary/testing/env.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace tessary::files {
namespace {

namespace fs = std::filesystem;
using tessary::testing::TempDir;

// Binary mode and stream-buffer iterators keep each byte, including the NULs that FakeTools::args
// splits on. A file that can't be opened reads as an empty string.
std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The temporary stream closes at the end of the statement, so the bytes are on disk before the
// caller goes on. FakeTools::add relies on this, since Linux refuses to execute a script that is
// still open for writing. An existing file is replaced.
void write_file(const fs::path& p, std::string_view bytes) {
  std::ofstream(p, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

TEST(PickerCommands, EveryToolAndUse) {
  const std::string t = "Choose files to upload to your Tessary session";
  // Whole argument lists are compared, so order counts as well as content. The first argument
  // chooses a folder (true) or several files (false). Titles with special characters check the
  // quoting: AppleScript gets a backslash before each quote and backslash, while PowerShell
  // doubles the single quote, so Bob's becomes 'Bob''s'.
  const std::vector<std::pair<PickerCommand, PickerCommand>> cases = {
      {zenity_args(false, t), {"zenity", "--file-selection", "--multiple", "--separator=\n", "--title", t}},
      {zenity_args(true, "T"), {"zenity", "--file-selection", "--directory", "--title", "T"}},
      {kdialog_args(false, "T", "/home/u/Downloads"),
       {"kdialog", "--getopenfilename", "/home/u/Downloads", "*|All files", "--multiple", "--separate-output", "--title", "T"}},
      {kdialog_args(true, "T", "/home/u"), {"kdialog", "--getexistingdirectory", "/home/u", "--title", "T"}},
      {osascript_args(true, R"(say "hi" \o/)"),
       {"osascript", "-e", R"(POSIX path of (choose folder with prompt "say \"hi\" \\o/"))"}},
      {osascript_args(false, "T"),
       {"osascript", "-e",
        "set chosenFiles to choose file with prompt \"T\" with multiple selections allowed\nset out to \"\"\n"
        "repeat with f in chosenFiles\n  set out to out & POSIX path of f & linefeed\nend repeat\nout"}},
      {powershell_args(true, "Bob's"),
       {"powershell", "-NoProfile", "-NonInteractive", "-Command",
        "Add-Type -AssemblyName System.Windows.Forms; $f = New-Object System.Windows.Forms.FolderBrowserDialog; "
        "$f.Description = 'Bob''s'; if ($f.ShowDialog() -eq 'OK') { Write-Output $f.SelectedPath }"}},
      {powershell_args(false, "T"),
       {"powershell", "-NoProfile", "-NonInteractive", "-Command",
        "Add-Type -AssemblyName System.Windows.Forms; $f = New-Object System.Windows.Forms.OpenFileDialog; "
        "$f.Title = 'T'; $f.Multiselect = $true; if ($f.ShowDialog() -eq 'OK') { "
        "foreach ($p in $f.FileNames) { Write-Output $p } }"}},
  };
  for (const auto& [got, want] : cases) EXPECT_EQ(got, want) << want[0];
}

TEST(PickerOutput, OnePathALineTrimmed) {
  // Blanks are trimmed at the ends of a line and kept inside it. In the second case the lines
  // between the two paths hold a lone CR and nothing at all, and both are skipped. A last line
  // without a break still counts, and a byte that isn't valid UTF-8 turns into U+FFFD.
  const std::vector<std::pair<std::string, std::vector<fs::path>>> cases = {
      {"/a/one.txt\n/b/two words.txt\n", {"/a/one.txt", "/b/two words.txt"}},
      {"  /a/x \r\n\r\n\n/b/y\r\n", {"/a/x", "/b/y"}},
      {"", {}},
      {"/no/final/break", {"/no/final/break"}},
      {"/bad\xff.txt\n", {"/bad\xef\xbf\xbd.txt"}},
  };
  for (const auto& [out, paths] : cases) EXPECT_EQ(read_picker_lines(out), paths) << out;
}

// The choice falls back in steps: HOME/Downloads if that folder exists, then HOME itself, then "."
// when HOME isn't set.
TEST(PickerOutput, KdialogStartsInDownloadsWhenThereIsOne) {
  TempDir home;
  rt::MapEnvironment env{{"HOME", home.path().string()}};
  EXPECT_EQ(default_downloads_dir(env), home.path().string());
  fs::create_directory(home.path() / "Downloads");
  EXPECT_EQ(default_downloads_dir(env), (home.path() / "Downloads").string());
  EXPECT_EQ(default_downloads_dir(rt::MapEnvironment{}), ".");
}

// Fake tools on a PATH of their own: each records its arguments (NUL-separated) and prints what
// the test gives it.
struct FakeTools {
  // Scripts go in bin, which is the whole of PATH, so the search finds just the tools a test adds.
  // Their outputs and recorded arguments go in records, away from PATH. HOME is records too, and
  // as it has no Downloads folder, kdialog is expected to start in records itself.
  TempDir bin, records;
  rt::MapEnvironment env;
  PickerContext context;

  FakeTools() {
    env.set("PATH", bin.path().string());
    env.set("HOME", records.path().string());
    // The context points into this object, so a copied or moved FakeTools would still refer to the
    // old one's environment.
    context.env = &env;
  }
  // The script saves its arguments before it prints and exits, so a run that ends with a failure
  // status still leaves a record. NUL separates them because an argument may hold a line break, as
  // zenity's separator does. The output is printed from a file, which spares it from shell
  // quoting. Adding a tool again replaces its script and output.
  void add(const std::string& tool, const std::string& output, int status = 0, bool executable = true) {
    const fs::path out_file = records.path() / (tool + ".out");
    write_file(out_file, output);
    write_file(bin.path() / tool, "#!/bin/sh\nprintf '%s\\0' \"$@\" > '" + (records.path() / (tool + ".args")).string() +
                                      "'\ncat '" + out_file.string() + "'\nexit " + std::to_string(status) + "\n");
    // A newly written file has no execute bit, so it must be set here. Without it the tool is
    // present on PATH but can't be run.
    fs::permissions(bin.path() / tool, executable ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write);
  }
  // The arguments a tool was run with, or nullopt when it never ran.
  std::optional<std::vector<std::string>> args(const std::string& tool) {
    const fs::path p = records.path() / (tool + ".args");
    if (!fs::exists(p)) return std::nullopt;
    std::vector<std::string> out;
    const std::string all = read_all(p);
    // Each argument ends with a NUL, and the step past it ends the loop. For "a\0b\0" start goes
    // 0, 2, 4, and 4 is the size, so the last NUL adds no empty item.
    for (std::size_t start = 0; start < all.size();) {
      const auto end = all.find('\0', start);
      out.push_back(all.substr(start, end - start));
      start = end + 1;
    }
    return out;
  }
};

TEST(RunPicker, ZenityFirstWithItsExactArguments) {
  FakeTools tools;
  tools.add("zenity", "/data/a.txt\n/data/b c.txt\n");
  tools.add("kdialog", "/never\n");
  EXPECT_EQ(run_picker(false, kUploadFilesTitle, tools.context), (std::vector<fs::path>{"/data/a.txt", "/data/b c.txt"}));
  EXPECT_EQ(tools.args("zenity"), (std::vector<std::string>{"--file-selection", "--multiple", "--separator=\n", "--title",
                                                            "Choose files to upload to your Tessary session"}));
  // nullopt means that the tool never started, which differs from a run with an empty list.
  EXPECT_EQ(tools.args("kdialog"), std::nullopt);
}

TEST(RunPicker, ACancelledZenityMeansNoOtherToolIsTried) {
  FakeTools tools;
  // Output and a failure status together show that the status decides: the printed path is
  // dropped.
  tools.add("zenity", "/ignored\n", 1);
  tools.add("kdialog", "/never\n");
  EXPECT_TRUE(run_picker(false, kUploadFilesTitle, tools.context).empty());
  EXPECT_TRUE(tools.args("zenity"));
  EXPECT_EQ(tools.args("kdialog"), std::nullopt);
}

TEST(RunPicker, KdialogWhenZenityIsNotExecutable) {
  FakeTools tools;
  TempDir picked;
  // The file is there without its execute bit, so the search has to pass over it rather than stop
  // at the name.
  tools.add("zenity", "", 0, false);
  tools.add("kdialog", (picked.path() / "my report.pdf").string() + "\n" + (picked.path() / "two words.txt").string() + "\n");
  EXPECT_EQ(run_picker(false, kUploadFilesTitle, tools.context),
            (std::vector<fs::path>{picked.path() / "my report.pdf", picked.path() / "two words.txt"}));
  EXPECT_EQ(tools.args("kdialog"),
            (std::vector<std::string>{"--getopenfilename", tools.records.path().string(), "*|All files", "--multiple",
                                      "--separate-output", "--title", "Choose files to upload to your Tessary session"}));
}

TEST(RunPicker, NoToolMeansNothingHappens) {
  FakeTools tools;
  // The receiver stays in the test to show that no message was sent.
  auto [tx, rx] = rt::BoundedQueue<mux::Payload>::create(4);
  session::FileTransferHandle handle{std::make_shared<session::TransferState>(), tx, testing::both_ways()};
  pick_upload_files(handle, tools.context);
  pick_upload_folder(handle, tools.context);
  choose_downloads_dir(handle, tools.context);
  EXPECT_TRUE(handle.state->breadcrumbs.empty());
  EXPECT_TRUE(handle.state->activity.empty());
  EXPECT_FALSE(rx.try_recv());
}

TEST(PickUploadFiles, EveryPickedPathIsTriedAndCounted) {
  FakeTools tools;
  TempDir picked;
  write_file(picked.path() / "a.txt", "a");
  std::ofstream(picked.path() / "huge.bin").close();
  // One byte over the cap of 100 * 1024 * 1024 = 104857600 bytes, set as a length without writing
  // the data.
  fs::resize_file(picked.path() / "huge.bin", 104857601);
  write_file(picked.path() / "b c.txt", "b");
  tools.add("zenity", (picked.path() / "a.txt").string() + "\n" + (picked.path() / "huge.bin").string() + "\n" +
                          (picked.path() / "b c.txt").string() + "\n");
  // Nobody reads this queue, so it needs room for everything: two one-byte files send an offer, a
  // chunk and a complete each, six messages in all.
  auto [tx, rx] = rt::BoundedQueue<mux::Payload>::create(32);
  session::FileTransferHandle handle{std::make_shared<session::TransferState>(), tx, testing::both_ways()};
  pick_upload_files(handle, tools.context);
  // The count is of picked paths, so the refused huge.bin is included.
  EXPECT_EQ(handle.state->breadcrumbs.back(), "ui-picker: queued 3 selected file(s)");
  EXPECT_EQ(handle.state->activity.front(), "drop rejected \u2014 104857601 bytes is over the 104857600-byte UI cap");
  for (int i = 0; i < 1000; ++i) {
    std::lock_guard lock(handle.state->mutex);
    if (handle.state->transfers.size() == 2 && !handle.state->transfers[0].status.live() &&
        !handle.state->transfers[1].status.live())
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::lock_guard lock(handle.state->mutex);
  // A refused file gets no record, so three picked paths leave two.
  ASSERT_EQ(handle.state->transfers.size(), 2u);
}

struct DownloadsChoice : ::testing::Test {
  FakeTools tools;
  TempDir config, chosen;
  // The settings functions take no environment argument, so the process's own variables must point
  // at the temporary folder. They are separate from tools.env, and config is declared first
  // because both values are built from its path.
  tessary::testing::ScopedEnv xdg{"XDG_CONFIG_HOME", config.path().string()};
  tessary::testing::ScopedEnv home{"HOME", config.path().string()};
  std::pair<rt::Sender<mux::Payload>, rt::Receiver<mux::Payload>> queue = rt::BoundedQueue<mux::Payload>::create(4);
  session::FileTransferHandle handle{std::make_shared<session::TransferState>(), queue.first, testing::both_ways()};
};

TEST_F(DownloadsChoice, TakesEffectAtOnceAndIsSavedWithTheOtherSettings) {
  protocol::PersistedSettings before;
  before.suppress_v1_features_on_startup = true;
  // nullopt is success. The flag saved here must survive the later save, which shows that choosing
  // a folder keeps the settings already stored.
  ASSERT_EQ(shell::save_settings(before), std::nullopt);
  tools.add("zenity", chosen.path().string() + "\n");
  choose_downloads_dir(handle, tools.context);
  EXPECT_EQ(handle.state->downloads_dir, chosen.path());
  EXPECT_EQ(handle.state->activity, std::deque<std::string>{"downloads \u2192 " + chosen.path().string()});
  EXPECT_EQ(tools.args("zenity"), (std::vector<std::string>{"--file-selection", "--directory", "--title",
                                                            "Choose where Tessary should save downloads"}));
  const auto saved = shell::load_settings();
  EXPECT_EQ(saved.downloads_dir, chosen.path().string());
  EXPECT_TRUE(saved.suppress_v1_features_on_startup);
}

TEST_F(DownloadsChoice, RefusalsLeaveTheFolderUnchanged) {
  write_file(chosen.path() / "file.txt", "x");
  const std::pair<std::string, std::string> cases[] = {
      {(chosen.path() / "file.txt").string(), "not a directory; downloads dir unchanged"},
      {(chosen.path() / "missing").string(), "could not set downloads dir: No such file or directory"},
  };
  for (const auto& [picked, line] : cases) {
    // Each round replaces zenity's output, so the same fake returns the next bad path.
    tools.add("zenity", picked + "\n");
    choose_downloads_dir(handle, tools.context);
    EXPECT_EQ(handle.state->activity.back(), line);
    EXPECT_EQ(handle.state->downloads_dir, std::nullopt);
  }
  EXPECT_EQ(shell::load_settings().downloads_dir, std::nullopt);
}

TEST_F(DownloadsChoice, AnUnwritableConfigFolderKeepsTheChoiceForTheSession) {
  // Nothing can be created under /sys, whoever runs the test.
  tessary::testing::ScopedEnv read_only{"XDG_CONFIG_HOME", "/sys"};
  tools.add("zenity", chosen.path().string() + "\n");
  choose_downloads_dir(handle, tools.context);
  EXPECT_EQ(handle.state->downloads_dir, chosen.path());
  // One line is not enough here: the failed save is reported in a line of its own, at index 1.
  ASSERT_EQ(handle.state->activity.size(), 2u);
  // rfind with position 0 tests for a prefix. What follows it is the cause of the failure, which
  // isn't compared.
  EXPECT_EQ(handle.state->activity[1].rfind("downloads dir set but not saved across launches: ", 0), 0u)
      << handle.state->activity[1];
}

}  // namespace
}  // namespace tessary::files
