// Where a download lands: safe names, numbered names beside existing files, symlinks never
// written through, and no partial file left behind.
#include "tessary/files/downloads.hpp"
#include "tessary/testing/env.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <csignal>
#include <fstream>
#include <iterator>

namespace tessary::files {
namespace {

namespace fs = std::filesystem;
using tessary::testing::ScopedEnv;
using tessary::testing::TempDir;

// A path that cannot be opened gives an empty string, the same as an empty file, so a missing file
// shows up only where the expected text is not empty.
std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The whole text becomes one piece. Empty text still gives one piece of zero bytes, which is not
// the same input as no pieces at all.
std::vector<std::vector<std::uint8_t>> pieces_of(std::string_view s) {
  return {std::vector<std::uint8_t>(s.begin(), s.end())};
}

TEST(SafeBaseName, KeepsOnlyALastComponentWithoutControls) {
  // The NUL case passes its length, 4 + 1 + 4 = 9, because a string built from the bare literal
  // would end at the NUL. U+0085 goes although both its bytes are above 0x7f, while the two bytes
  // of U+00E9 stay, so controls are judged by code point and not by byte. Cleaning can itself
  // produce "..", so the dot names have to be tested on the cleaned text.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"report.pdf", "report.pdf"},
      {"../x.txt", "x.txt"},
      {"/tmp/x.txt", "x.txt"},
      {"a/b/", "b"},
      {"dir/./", "dir"},
      {"..", "download"},
      {"../..", "download"},
      {"", "download"},
      {"/", "download"},
      {"./.", "download"},
      {std::string("evil\0.txt", 9), "evil.txt"},
      {"line\nbreak\t.txt", "linebreak.txt"},
      {"bell\x07\x7f.txt", "bell.txt"},
      {"c1\xc2\x85name.txt", "c1name.txt"},  // U+0085
      {".\x01.", "download"},                  // ".." once the control is gone
      {"caf\xc3\xa9.txt", "caf\xc3\xa9.txt"},
      {"back\\slash.txt", "back\\slash.txt"},  // not a separator here
  };
  for (const auto& [offered, expected] : cases) EXPECT_EQ(safe_base_name(offered), expected) << offered;
}

TEST(NumberedName, NumberGoesBeforeTheLastExtension) {
  // Number 0 leaves the name alone, so the plain name is simply the first candidate. A leading dot
  // does not start an extension, hence ".bashrc (1)", while a trailing dot counts as an empty one:
  // "name." becomes "name (1).".
  const std::vector<std::tuple<std::string, unsigned, std::string>> cases = {
      {"report.pdf", 0, "report.pdf"},
      {"report.pdf", 1, "report (1).pdf"},
      {"report.pdf", 2, "report (2).pdf"},
      {".bashrc", 1, ".bashrc (1)"},
      {"archive.tar.gz", 1, "archive.tar (1).gz"},
      {"README", 1, "README (1)"},
      {"name.", 1, "name (1)."},
      {"x", 1023, "x (1023)"},
  };
  for (const auto& [base, n, expected] : cases) EXPECT_EQ(numbered_name(base, n), expected) << base << " " << n;
}

TEST(SaveDownload, NeverReplacesWhatIsThereAndCreatesTheFolder) {
  TempDir dir;
  const fs::path folder = dir.path() / "new" / "Downloads";
  // Neither "new" nor "Downloads" exists yet. The offered name is reduced to its last component
  // first, so "../" does not lift the file out of the folder. The last argument is a time that
  // enters the name only once the numbered names run out, so 1 leaves no trace here.
  auto first = save_download(folder, "../report.pdf", pieces_of("one"), 1);
  ASSERT_TRUE(std::holds_alternative<SavedDownload>(first)) << std::get<std::string>(first);
  EXPECT_EQ(std::get<SavedDownload>(first).path, folder / "report.pdf");
  EXPECT_EQ(std::get<SavedDownload>(first).bytes, 3u);
  auto second = save_download(folder, "report.pdf", pieces_of("two"), 1);
  auto third = save_download(folder, "report.pdf", pieces_of("three"), 1);
  EXPECT_EQ(std::get<SavedDownload>(second).path, folder / "report (1).pdf");
  EXPECT_EQ(std::get<SavedDownload>(third).path, folder / "report (2).pdf");
  // Reading the first file again after two more saves under its name shows that its bytes were
  // left alone, not just that new names were given out.
  EXPECT_EQ(read_all(folder / "report.pdf"), "one");
  EXPECT_EQ(read_all(folder / "report (2).pdf"), "three");

  // Several pieces land in order; an empty download is an empty file.
  auto joined = save_download(folder, "parts.bin", std::vector<std::vector<std::uint8_t>>{{'a', 'b'}, {}, {'c'}}, 1);
  EXPECT_EQ(read_all(std::get<SavedDownload>(joined).path), "abc");
  // Here there is no piece at all, so the file has to be created even though nothing is written to
  // it.
  auto empty = save_download(folder, "empty", {}, 1);
  EXPECT_EQ(fs::file_size(std::get<SavedDownload>(empty).path), 0u);
}

TEST(SaveDownload, ASymlinkAtTheTargetIsNeverFollowed) {
  TempDir dir;
  const fs::path victim = dir.path() / "victim.txt";
  fs::create_directory(dir.path() / "dl");
  fs::create_symlink(victim, dir.path() / "dl" / "x.txt");  // dangling: the write would create it
  auto saved = save_download(dir.path() / "dl", "x.txt", pieces_of("payload"), 1);
  ASSERT_TRUE(std::holds_alternative<SavedDownload>(saved));
  // The link takes up the name although its target is missing, so a test for existence that
  // follows links would wrongly find "x.txt" free.
  EXPECT_EQ(std::get<SavedDownload>(saved).path, dir.path() / "dl" / "x (1).txt");
  // exists() follows links and is_symlink() does not: the first shows nothing was created at the
  // far end, the second that the link itself was not replaced.
  EXPECT_FALSE(fs::exists(victim));
  EXPECT_TRUE(fs::is_symlink(dir.path() / "dl" / "x.txt"));
}

TEST(SaveDownload, AfterAllNumberedNamesTheTimeIsAppended) {
  TempDir dir;
  std::ofstream(dir.path() / "x");
  // With the bare "x" this fills 1024 names, numbers 0 to 1023. Each temporary stream creates an
  // empty file and closes it at the end of its statement.
  for (unsigned n = 1; n <= 1023; ++n) std::ofstream(dir.path() / numbered_name("x", n));
  auto saved = save_download(dir.path(), "x", pieces_of("late"), 1700000000123456);
  ASSERT_TRUE(std::holds_alternative<SavedDownload>(saved));
  EXPECT_EQ(std::get<SavedDownload>(saved).path, dir.path() / "x.1700000000123456");
  // The same time gives the same last name, which the previous save now holds. No further name is
  // tried after it, so the save fails.
  auto again = save_download(dir.path(), "x", pieces_of("late"), 1700000000123456);
  ASSERT_TRUE(std::holds_alternative<std::string>(again));
  EXPECT_EQ(std::get<std::string>(again), "write destination failed: File exists");
}

TEST(SaveDownload, FailuresNameTheStepAndLeaveNoPartialFile) {
  TempDir dir;
  std::ofstream(dir.path() / "plain-file");
  // A regular file stands where a parent folder is needed, so the folder cannot be created.
  auto mkdir_failed = save_download(dir.path() / "plain-file" / "sub", "a.txt", pieces_of("x"), 1);
  ASSERT_TRUE(std::holds_alternative<std::string>(mkdir_failed));
  // rfind from position 0 can match only at the start, so this tests the prefix and leaves the
  // system's error text open.
  EXPECT_EQ(std::get<std::string>(mkdir_failed).rfind("mkdir destination failed: ", 0), 0u)
      << std::get<std::string>(mkdir_failed);

  // A file-size limit makes the write stop part-way: the partial file must go.
  struct rlimit old {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  // By default SIGXFSZ ends the process. Ignored, it lets the write past the limit fail with
  // EFBIG, which is the "File too large" expected below.
  auto* old_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  // Lowering only the soft limit lets an unprivileged process raise it again; a lowered hard limit
  // would stay.
  small.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // 10000 bytes against a limit of 4096 leave room for a partial write before the failure.
  const std::vector<std::vector<std::uint8_t>> big{std::vector<std::uint8_t>(10000, 7)};
  auto too_big = save_download(dir.path(), "big.bin", big, 1);
  ::setrlimit(RLIMIT_FSIZE, &old);
  // Limit and handler go back before the assertions, because a failing ASSERT returns at once and
  // would leave them in force for later tests.
  std::signal(SIGXFSZ, old_handler);
  ASSERT_TRUE(std::holds_alternative<std::string>(too_big));
  EXPECT_EQ(std::get<std::string>(too_big), "write destination failed: File too large");
  EXPECT_FALSE(fs::exists(dir.path() / "big.bin"));
}

TEST(DownloadsFolder, ChoiceThenXdgThenHome) {
  session::TransferState state;
  {
    ScopedEnv xdg("XDG_DOWNLOAD_DIR", "/data/dl");
    ScopedEnv home("HOME", "/home/u");
    EXPECT_EQ(downloads_folder(state), "/data/dl");
    state.downloads_dir = "/chosen";
    EXPECT_EQ(downloads_folder(state), "/chosen");
    // The blocks share one state, and a choice left in it would hide the environment from the next
    // two.
    state.downloads_dir.reset();
  }
  {
    ScopedEnv xdg("XDG_DOWNLOAD_DIR", "relative/dl");  // counts as unset
    ScopedEnv home("HOME", "/home/u");
    // HOME gets "Downloads" appended, while the XDG value above is used as it stands.
    EXPECT_EQ(downloads_folder(state), "/home/u/Downloads");
  }
  {
    ScopedEnv xdg("XDG_DOWNLOAD_DIR", std::nullopt);
    ScopedEnv home("HOME", std::nullopt);
    // With neither variable set the current folder itself is used, without a "Downloads" below it.
    EXPECT_EQ(downloads_folder(state), fs::current_path());
  }
}

}  // namespace
}  // namespace tessary::files
