/*
 * Tests how settings are located, loaded, saved and updated, with real files under a temporary
 * directory. A `Config` points an in-memory environment at that directory, so the code under test
 * derives the same path the test then reads directly from disk. Failure cases pass a
 * `SettingsFileOps` subclass that breaks or delays single file calls, and afterwards compare the
 * file's bytes and the folder's names. The last test runs two updates on separate threads and
 * depends on a fixed order: the first must be inside its write before the second starts.
 */
#include "tessary/shell/settings.hpp"

#include "tessary/testing/env.hpp"

#include <gtest/gtest.h>

#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <fstream>
#include <sstream>
#include <thread>

namespace tessary::shell {
namespace {

namespace fs = std::filesystem;
using protocol::PersistedSettings;
using tessary::testing::TempDir;

// Compared byte for byte, so the two-space indent, the key order and the absence of a final
// newline are all part of the expected format.
constexpr std::string_view defaults_text =
    "{\n  \"downloads_dir\": null,\n  \"suppress_v1_features_on_startup\": false\n}";

// A file that cannot be opened gives an empty string, so a missing file shows up as a content
// mismatch.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const fs::path& p, std::string_view content) {
  fs::create_directories(p.parent_path());
  // The temporary stream is closed at the end of this statement, so the bytes can be read back as
  // soon as the function returns. Existing content is truncated.
  std::ofstream(p, std::ios::binary) << content;
}

// Runs `f` on a thread whose file-system identity is the nobody user when this process is root
// (root ignores folder permissions), so that a read-only folder is read-only for the save.
template <class F>
auto as_unprivileged(const fs::path& tree, F f) {
  if (::geteuid() == 0) {
    // Ownership changes before the thread starts, while the process still acts as root. The
    // callback can then chmod and write in the tree as its owner.
    for (const auto& entry : fs::recursive_directory_iterator(tree)) ::lchown(entry.path().c_str(), 65534, 65534);
    ::lchown(tree.c_str(), 65534, 65534);
    ::chmod(tree.c_str(), 0755);
  }
  // The result is default-constructed and then assigned, so `f` must return a type that allows
  // both, such as an optional.
  decltype(f()) result;
  // On Linux the file-system ids belong to one thread, so the rest of the process keeps its
  // identity. Joining at once makes `result` ready to read.
  std::thread([&] {
    if (::geteuid() == 0) {
      ::setfsgid(65534);
      ::setfsuid(65534);
    }
    result = f();
  }).join();
  return result;
}

// The names in a folder, sorted.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  // Directory iteration order is unspecified; sorting makes the lists comparable.
  std::sort(names.begin(), names.end());
  return names;
}

struct Config {
  // Must stay the first member: `env` and `file` are initialised from its path, and members are
  // built in declaration order.
  TempDir tmp;
  rt::MapEnvironment env;
  fs::path file;
  Config() : env{{"XDG_CONFIG_HOME", tmp.path().string()}}, file(tmp.path() / "tessary" / "settings.json") {}
};

TEST(SettingsPath, ConfigHomeThenHomeAndEmptyOrRelativeCountAsUnset) {
  struct Case {
    std::map<std::string, std::string> vars;
    std::optional<fs::path> want;
  };
  // A value that is not valid UTF-8 is also passed over, as "/c\xff" falls back to HOME. HOME
  // itself must be absolute: "h" alone gives no path.
  const Case cases[] = {
      {{{"XDG_CONFIG_HOME", "/c"}, {"HOME", "/h"}}, fs::path("/c/tessary/settings.json")},
      {{{"XDG_CONFIG_HOME", ""}, {"HOME", "/h"}}, fs::path("/h/.config/tessary/settings.json")},
      {{{"XDG_CONFIG_HOME", "rel"}, {"HOME", "/h"}}, fs::path("/h/.config/tessary/settings.json")},
      {{{"XDG_CONFIG_HOME", "/c\xff"}, {"HOME", "/h"}}, fs::path("/h/.config/tessary/settings.json")},
      {{{"HOME", "h"}}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) {
    rt::MapEnvironment env;
    for (const auto& [k, v] : c.vars) env.set(k, v);
    EXPECT_EQ(settings_path(env), c.want);
  }
}

TEST(Settings, DefaultsAreSavedAsExactlyFourLinesAndReadBack) {
  Config config;
  EXPECT_EQ(load_settings(config.env), PersistedSettings{});
  ASSERT_EQ(save_settings(PersistedSettings{}, config.env), std::nullopt);
  EXPECT_EQ(read_file(config.file), defaults_text);
  EXPECT_EQ(names_in(config.file.parent_path()), std::vector<std::string>{"settings.json"}) << "no temporary file left";

  // The quotes inside the path check that escaping on save and unescaping on load match.
  const PersistedSettings chosen{"/home/ann/Downloads \"x\"", true};
  ASSERT_EQ(save_settings(chosen, config.env), std::nullopt);
  EXPECT_EQ(load_settings(config.env), chosen);

  // No settings path: nothing is written, and that is no error.
  EXPECT_EQ(save_settings(chosen, rt::MapEnvironment{}), std::nullopt);
}

TEST(Settings, LoadGivesDefaultsForAnythingThatIsNotSettings) {
  struct Case {
    const char* content;
    PersistedSettings want;
  };
  // A duplicate key or trailing text discards the whole document, so "/d" is lost too. Unknown
  // keys are ignored, the v2 key sets the same flag as the v1 key, an array is read by position,
  // and a missing flag is false.
  const Case cases[] = {
      {"  \n", {}},
      {"null", {}},
      {R"({"downloads_dir": "/d", "downloads_dir": "/e"})", {}},
      {R"({"downloads_dir": "/d"} x)", {}},
      {R"({"downloads_dir": "/d", "theme": "dark", "suppress_v2_features_on_startup": true})", {"/d", true}},
      {R"(["/d", true])", {"/d", true}},
      {"{\"downloads_dir\": \"/d\"}\n\n", {"/d", false}},
  };
  for (const auto& c : cases) {
    Config config;
    write_file(config.file, c.content);
    EXPECT_EQ(load_settings(config.env), c.want) << c.content;
  }
}

// Fails one of the calls of a save as a full disk or a broken rename would.
class FailingOps final : public SettingsFileOps {
 public:
  enum class Fail { none, write_half, fsync, rename };
  explicit FailingOps(Fail fail) : fail_(fail) {}
  ssize_t write(int fd, const void* data, std::size_t size) override {
    if (fail_ != Fail::write_half) return SettingsFileOps::write(fd, data, size);
    // The first call really writes half, for example 36 of 73 bytes, and returns that short count.
    // The caller has to call again for the rest, and that call fails with a partial temporary file
    // on disk.
    if (written_ == 0) {
      written_ = SettingsFileOps::write(fd, data, size / 2);
      return written_;
    }
    errno = ENOSPC;
    return -1;
  }
  int fsync(int fd) override {
    if (fail_ != Fail::fsync) return SettingsFileOps::fsync(fd);
    errno = EIO;
    return -1;
  }
  int rename(const char* from, const char* to) override {
    if (fail_ != Fail::rename) return SettingsFileOps::rename(from, to);
    errno = EXDEV;
    return -1;
  }

 private:
  Fail fail_;
  ssize_t written_ = 0;
};

TEST(Settings, ASaveThatFailsHalfWayLeavesTheOldFileIntact) {
  // This must parse as settings, because a save refuses to replace a file that does not.
  const std::string old_text = R"({"downloads_dir": "/old", "suppress_v1_features_on_startup": true})";
  struct Case {
    const char* name;
    FailingOps::Fail fail;
    const char* error_start;
  };
  const Case cases[] = {
      {"disk full half way", FailingOps::Fail::write_half, "write settings "},
      {"sync fails", FailingOps::Fail::fsync, "sync settings "},
      {"rename fails", FailingOps::Fail::rename, "replace settings "},
  };
  for (const auto& c : cases) {
    Config config;
    write_file(config.file, old_text);
    FailingOps ops(c.fail);
    const auto error = save_settings(PersistedSettings{"/new", false}, config.env, ops);
    ASSERT_TRUE(error) << c.name;
    // `rfind` from position 0 can only match at the start, so this is a prefix check.
    EXPECT_EQ(error->rfind(c.error_start, 0), 0u) << *error;
    EXPECT_EQ(read_file(config.file), old_text) << c.name;
    EXPECT_EQ(names_in(config.file.parent_path()), std::vector<std::string>{"settings.json"}) << c.name;
    // The next save goes through, over anything an earlier one left.
    write_file(fs::path(config.file).replace_extension("json.tmp"), "leftover leftover leftover");
    EXPECT_EQ(save_settings(PersistedSettings{}, config.env), std::nullopt);
    EXPECT_EQ(read_file(config.file), defaults_text);
  }
}

TEST(Settings, AReadOnlyFolderFailsTheSaveAndKeepsTheFile) {
  Config config;
  const std::string old_text = R"({"downloads_dir": null, "suppress_v1_features_on_startup": true})";
  write_file(config.file, old_text);
  const fs::path folder = config.file.parent_path();
  // The mode is changed inside the callback because the folder's owner is by then the unprivileged
  // user. With 0555 no new file can be created beside the settings.
  const auto error = as_unprivileged(config.tmp.path(), [&] {
    ::chmod(folder.c_str(), 0555);
    return save_settings(PersistedSettings{"/new", false}, config.env);
  });
  ::chmod(folder.c_str(), 0755);
  // Checked only after the folder is writable again, since a failed assertion leaves the test
  // here.
  ASSERT_TRUE(error);
  EXPECT_NE(error->find("Permission denied"), std::string::npos) << *error;
  EXPECT_EQ(read_file(config.file), old_text);
}

TEST(Settings, AFileThatDoesNotParseSurvivesASaveOfTheDefaults) {
  Config config;
  // The doubled comma makes this invalid JSON, while "/mine" is still something a user would want
  // to recover.
  const std::string broken = "{\"downloads_dir\": \"/mine\",, }";
  write_file(config.file, broken);
  // What a caller does: load (defaults, since it does not parse), change one field, save.
  PersistedSettings loaded = load_settings(config.env);
  ASSERT_EQ(loaded, PersistedSettings{});
  loaded.suppress_v1_features_on_startup = true;
  const auto error = save_settings(loaded, config.env);
  ASSERT_TRUE(error);
  EXPECT_NE(error->find("does not read as settings"), std::string::npos) << *error;
  EXPECT_NE(error->find("left untouched"), std::string::npos);
  EXPECT_EQ(read_file(config.file), broken);

  // Once the user mends it, saves go through again.
  write_file(config.file, "{}");
  EXPECT_EQ(save_settings(loaded, config.env), std::nullopt);
}

TEST(Settings, APathThatIsNotUtf8IsRefusedBeforeAnythingIsWritten) {
  Config config;
  write_file(config.file, defaults_text);
  const auto error = save_settings(PersistedSettings{"/d\xff", false}, config.env);
  // The whole error is compared, not a part of it.
  EXPECT_EQ(error, "path contains invalid UTF-8 characters");
  EXPECT_EQ(read_file(config.file), defaults_text);
  EXPECT_EQ(names_in(config.file.parent_path()), std::vector<std::string>{"settings.json"});
}

// Holds the first save in its write until the other caller has finished or 300 ms have passed,
// and notes the folder's names meanwhile.
class PausingOps final : public SettingsFileOps {
 public:
  explicit PausingOps(fs::path folder) : folder_(std::move(folder)) {}
  ssize_t write(int fd, const void* data, std::size_t size) override {
    {
      // The wait releases this mutex, which lets the test see `writing` and the second thread set
      // `other_done`. The real write happens after the lock is gone.
      std::unique_lock lock(mutex);
      names_during_write = names_in(folder_);
      writing = true;
      changed.notify_all();
      // The time limit is needed: if the second update waits for the first to finish, `other_done`
      // cannot come during this write. If it does not wait, it finishes here and the first then
      // overwrites its choice, which the test detects.
      changed.wait_for(lock, std::chrono::milliseconds(300), [&] { return other_done; });
    }
    return SettingsFileOps::write(fd, data, size);
  }
  // Guards the two flags and `names_during_write` while the threads run.
  std::mutex mutex;
  std::condition_variable changed;
  bool writing = false, other_done = false;
  std::vector<std::string> names_during_write;

 private:
  fs::path folder_;
};

// The V1 features window and the downloads-folder chooser save at the same moment, each its own
// field: both choices are in the file afterwards, and no temporary file is shared or left.
TEST(Settings, TwoSavesAtOnceKeepBothChoices) {
  Config config;
  write_file(config.file, defaults_text);
  PausingOps pausing(config.file.parent_path());
  std::optional<std::string> first_error, second_error;
  std::thread first([&] {
    first_error = update_settings([](PersistedSettings& s) { s.suppress_v1_features_on_startup = true; }, config.env,
                                  pausing);
  });
  {
    std::unique_lock lock(pausing.mutex);
    // Ensures the first update has reached its write before the second begins, so the two overlap
    // on every run.
    ASSERT_TRUE(pausing.changed.wait_for(lock, std::chrono::seconds(30), [&] { return pausing.writing; }));
  }
  std::thread second([&] {
    second_error = update_settings([](PersistedSettings& s) { s.downloads_dir = "/home/ann/Downloads"; }, config.env);
    std::lock_guard lock(pausing.mutex);
    pausing.other_done = true;
    pausing.changed.notify_all();
  });
  // After both joins the errors and the recorded names can be read without the lock.
  first.join();
  second.join();
  EXPECT_EQ(first_error, std::nullopt);
  EXPECT_EQ(second_error, std::nullopt);
  EXPECT_EQ(load_settings(config.env), (PersistedSettings{"/home/ann/Downloads", true}));
  // Asserted before indexing. In sorted order "settings.json" precedes any longer name that begins
  // with it.
  ASSERT_EQ(pausing.names_during_write.size(), 2u) << "the settings file and the save's own temporary file";
  EXPECT_EQ(pausing.names_during_write[0], "settings.json");
  EXPECT_NE(pausing.names_during_write[1], "settings.json.tmp") << "a name no other save uses";
  EXPECT_EQ(names_in(config.file.parent_path()), std::vector<std::string>{"settings.json"});
}

}  // namespace
}  // namespace tessary::shell
