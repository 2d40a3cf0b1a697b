// Folder uploads with the real zip: archive names, entries, option-looking names, the private
// temporary folder and its removal, and the failure texts.
#include "channel_fixture.hpp"
#include "tessary/files/folder_upload.hpp"
#include "tessary/files/transfer_log.hpp"
#include "tessary/testing/env.hpp"
#include "tessary/testing/xvnc.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <thread>

namespace tessary::files {
namespace {

namespace fs = std::filesystem;
using tessary::testing::TempDir;

// Writes by length, so NUL bytes would be kept. The temporary stream closes the file at the end of
// the statement.
void write_file(const fs::path& p, std::string_view bytes) {
  std::ofstream(p, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The file is already closed when it becomes executable. That matters because starting a program
// that is still open for writing fails on Linux.
void script(const fs::path& p, const std::string& body) {
  write_file(p, "#!/bin/sh\n" + body + "\n");
  fs::permissions(p, fs::perms::owner_all);
}

// The packing tests run the real zip, so they need the real PATH; the fixed folders are for a run
// without that variable.
std::string system_path() { return std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"; }

// unzip -Z1 prints one entry name per line and nothing else. The names are sorted, so the tests do
// not depend on the order in which zip walked the folder.
std::vector<std::string> entries(const fs::path& archive) {
  const auto listed = tessary::testing::run_command({"unzip", "-Z1", archive.string()});
  std::vector<std::string> out;
  std::istringstream in(listed.out);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  std::sort(out.begin(), out.end());
  return out;
}

TEST(ArchiveBase, SafeCharactersOnly) {
  // An unsuitable character becomes one dash, runs are kept and the ends are trimmed: "Q3 Reports
  // (final)" gives "Q3-Reports--final-", then loses its last dash. A two-byte letter also gives
  // one dash, so the count goes by character. If nothing is left the base is "folder", and 80
  // characters is the longest result.
  const std::pair<std::string, std::string> cases[] = {
      {"Q3 Reports (final)", "Q3-Reports--final"},
      {"\xc3\x9c" "n" "\xc3\xaf" "c" "\xc3\xb8" "d" "\xc3\xa9", "n-c-d"},  // Ünïcødé
      {"\xc3\x9c\xc3\x9c", "folder"},
      {"   ", "folder"},
      {"---", "folder"},
      {"-m x", "m-x"},
      {"keep_this.v2-ok", "keep_this.v2-ok"},
      {std::string(100, 'a'), std::string(80, 'a')},
  };
  for (const auto& [name, base] : cases) EXPECT_EQ(archive_base(name), base) << name;
}

TEST(FindOnPath, ExecutableRegularFilesOnly) {
  TempDir dir;
  fs::create_directories(dir.path() / "a");
  fs::create_directories(dir.path() / "b");
  fs::create_directories(dir.path() / "c" / "tool");  // a folder of that name
  write_file(dir.path() / "a" / "tool", "not executable");
  script(dir.path() / "b" / "tool", "true");
  const std::string a = (dir.path() / "a").string(), b = (dir.path() / "b").string(), c = (dir.path() / "c").string();
  // Two false matches come first on this path: c has a folder called "tool" and a has a file
  // without execute permission. The search has to pass both and go on to b.
  EXPECT_EQ(find_on_path("tool", c + ":" + a + ":" + b), dir.path() / "b" / "tool");
  EXPECT_EQ(find_on_path("tool", c + ":" + a), std::nullopt);
  EXPECT_EQ(find_on_path("tool", std::nullopt), std::nullopt);
  // An empty entry is the current folder.
  const fs::path before = fs::current_path();
  fs::current_path(dir.path() / "b");
  // A trailing colon leaves an empty last entry, and the leading colon in the next line an empty
  // first one. The file in a is not executable, so both searches end in the current folder.
  EXPECT_EQ(find_on_path("tool", a + ":"), fs::path(".") / "tool");
  EXPECT_EQ(find_on_path("tool", ":" + a), fs::path(".") / "tool");
  // The current folder belongs to the whole process and dir is about to be removed, so the old one
  // is put back first.
  fs::current_path(before);
}

struct Packing : ::testing::Test {
  // Temporary files and source folders are kept apart, so an empty tmp proves that packing cleaned
  // up, whatever the test wrote to work.
  TempDir tmp, work;
  rt::MapEnvironment env{{"PATH", system_path()}};
  PackageOptions options;
  void SetUp() override {
    env.set("TMPDIR", tmp.path().string());
    // options only points at the fixture's env, so a later env.set() in a test takes effect
    // without setting options again.
    options.env = &env;
    // A fixed time makes the archive name predictable: it is the number before ".zip".
    options.unix_millis = 1765720000123;
  }
};

TEST_F(Packing, AFolderBecomesOneArchiveInAPrivateFolder) {
  const fs::path folder = work.path() / "Q3 Reports (final)";
  fs::create_directories(folder / "sub");
  write_file(folder / "a.txt", "alpha");
  write_file(folder / "sub" / "b.txt", "beta");
  fs::create_symlink("a.txt", folder / "link");
  auto packed = package_folder(folder, options);
  ASSERT_TRUE(std::holds_alternative<PackagedFolder>(packed)) << std::get<std::string>(packed);
  const auto& p = std::get<PackagedFolder>(packed);
  EXPECT_EQ(p.archive.filename(), "tessary-upload-Q3-Reports--final-1765720000123.zip");
  EXPECT_EQ(p.archive.parent_path(), p.temp_folder);
  EXPECT_EQ(p.temp_folder.parent_path(), tmp.path());
  struct stat st {};
  ASSERT_EQ(::stat(p.temp_folder.c_str(), &st), 0);
  // The mask removes the file type bits and leaves the permissions, which admit the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // The entries start at the folder's own name, with its spaces and brackets intact, and carry
  // nothing of the path above it. Only the archive's own name uses the reduced form.
  EXPECT_EQ(entries(p.archive), (std::vector<std::string>{"Q3 Reports (final)/", "Q3 Reports (final)/a.txt",
                                                          "Q3 Reports (final)/link", "Q3 Reports (final)/sub/",
                                                          "Q3 Reports (final)/sub/b.txt"}));
  // After a success the temporary folder belongs to the caller, who has to remove it.
  fs::remove_all(p.temp_folder);
}

TEST_F(Packing, ANameThatLooksLikeAnOptionIsArchived) {
  // Passed bare on zip's command line, this name would be read as the option -m.
  const fs::path folder = work.path() / "-m x";
  fs::create_directories(folder);
  write_file(folder / "keep.txt", "kept");
  auto packed = package_folder(folder, options);
  ASSERT_TRUE(std::holds_alternative<PackagedFolder>(packed)) << std::get<std::string>(packed);
  const auto& p = std::get<PackagedFolder>(packed);
  EXPECT_EQ(p.archive.filename(), "tessary-upload-m-x-1765720000123.zip");
  EXPECT_EQ(entries(p.archive), (std::vector<std::string>{"-m x/", "-m x/keep.txt"}));
  EXPECT_TRUE(fs::exists(folder / "keep.txt")) << "zip's -m would have moved the files into the archive";
  fs::remove_all(p.temp_folder);
}

TEST_F(Packing, FailuresGiveTheirReasonAndLeaveNothing) {
  const fs::path folder = work.path() / "docs";
  fs::create_directories(folder);
  write_file(folder / "a.txt", "a");
  write_file(work.path() / "plain.txt", "p");
  TempDir tools;
  script(tools.path() / "zip", "echo '  zip I/O error: disk full  ' >&2; exit 12");
  TempDir silent;
  script(silent.path() / "zip", "exit 3");
  const struct {
    std::string label;
    std::optional<std::string> path_env;
    fs::path target;
    std::string reason;
  } cases[] = {
      {"PATH unset", std::nullopt, folder, "no folder archive tool available"},
      {"no zip on PATH", tools.path().string() + "-none:/nonexistent", folder, "no folder archive tool available"},
      {"zip fails", tools.path().string(), folder, "archive tool exited with exit status: 12: zip I/O error: disk full"},
      {"zip says nothing", silent.path().string(), folder, "archive tool exited with exit status: 3: no detail from archive tool"},
      {"not a folder", system_path(), work.path() / "plain.txt", "not a folder"},
      {"gone", system_path(), work.path() / "missing", "No such file or directory"},
  };
  for (const auto& c : cases) {
    // A fresh environment for each case lets PATH be truly unset, which is different from an empty
    // value.
    rt::MapEnvironment e{{"TMPDIR", tmp.path().string()}};
    if (c.path_env) e.set("PATH", *c.path_env);
    // The pointer refers to this pass's own e, so it has to be set again in every pass.
    options.env = &e;
    auto packed = package_folder(c.target, options);
    ASSERT_TRUE(std::holds_alternative<std::string>(packed)) << c.label;
    EXPECT_EQ(std::get<std::string>(packed), c.reason) << c.label;
    // The cases share tmp, so it is examined after each one; a folder left behind is then reported
    // under the label that caused it.
    EXPECT_TRUE(fs::is_empty(tmp.path())) << c.label << ": a failed packing leaves no folder behind";
  }
}

// A handle whose channel-4 queue the test drains, as the writer would.
struct Drained {
  // Delegates so that both ends of one queue can be split up: the sender goes into the handle and
  // the receiver to the thread.
  Drained() : Drained(rt::BoundedQueue<mux::Payload>::create(32)) {}
  explicit Drained(std::pair<rt::Sender<mux::Payload>, rt::Receiver<mux::Payload>> queue)
      : handle{state, std::move(queue.first), testing::both_ways()} {
    // The thread starts in the constructor body, when the message counter and the other members
    // already exist. It keeps a pointer to this object, so a Drained must stay where it was built.
    reader = std::thread([rx = std::move(queue.second), this]() mutable {
      while (rx.recv_blocking()) ++messages;
    });
  }
  ~Drained() {
    // Closing comes first: it ends recv_blocking() in the reader, and without it join() would wait
    // forever.
    handle.files_out.close();
    reader.join();
  }
  bool eventually(const std::function<bool()>& done) {
    // 3000 rounds of 10 ms allow about 30 seconds, and the loop stops as soon as the condition
    // holds.
    for (int i = 0; i < 3000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return done();
  }
  std::shared_ptr<session::TransferState> state = std::make_shared<session::TransferState>();
  session::FileTransferHandle handle;
  std::atomic<int> messages{0};
  std::thread reader;
};

TEST_F(Packing, UploadPathPacksUploadsAndRemovesTheArchive) {
  const fs::path folder = work.path() / "Q3 Reports (final)";
  fs::create_directories(folder);
  write_file(folder / "a.txt", "alpha");
  write_file(work.path() / "single.txt", "one");
  Drained d;
  upload_path(d.handle, folder, options);
  upload_path(d.handle, work.path() / "single.txt", options);
  upload_path(d.handle, work.path() / "missing", options);
  // The count of two is needed beside none_of, which is also true for an empty list and would end
  // the wait before an upload had been recorded. The lambda locks the mutex itself, so the test
  // takes its own lock only after both waits.
  ASSERT_TRUE(d.eventually([&] {
    std::lock_guard lock(d.state->mutex);
    return d.state->transfers.size() == 2 &&
           std::none_of(d.state->transfers.begin(), d.state->transfers.end(), [](auto& r) { return r.status.live(); });
  }));
  // A separate wait, because the records can be finished a moment before the temporary folder is
  // gone.
  ASSERT_TRUE(d.eventually([&] { return fs::is_empty(tmp.path()); })) << "the archive and its folder go after the upload";
  std::lock_guard lock(d.state->mutex);
  std::vector<std::string> names;
  for (const auto& r : d.state->transfers) {
    names.push_back(r.display_name);
    EXPECT_EQ(r.status, TransferStatus::done()) << r.display_name;
    // The archive is gone: a folder's row keeps the folder, so a retry packs it again.
    EXPECT_EQ(r.local_path, r.display_name == "single.txt" ? work.path() / "single.txt" : folder) << r.display_name;
  }
  // Sorted because the order of the two records is not what is being tested.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"single.txt", "tessary-upload-Q3-Reports--final-1765720000123.zip"}));
  // Only the folder and the missing path leave a line; the plain file's successful upload adds
  // none. The missing path in turn has no record, which is why two records stand for three calls.
  EXPECT_EQ(d.state->activity,
            (std::deque<std::string>{
                "folder packaged; uploading ZIP to workspace -> tessary-upload-Q3-Reports--final-1765720000123.zip",
                "upload ignored - could not read path: No such file or directory"}));
}

TEST_F(Packing, WithoutZipTheFolderUploadFailsWithOneLine) {
  const fs::path folder = work.path() / "docs";
  fs::create_directories(folder);
  // Replaces the real PATH from SetUp, so the search for zip finds nothing.
  env.set("PATH", "/nonexistent");
  Drained d;
  upload_path(d.handle, folder, options);
  // Read straight after the call, without a wait: the failure has to be reported by the time
  // upload_path returns.
  EXPECT_EQ(d.state->activity, std::deque<std::string>{"folder upload failed: no folder archive tool available"});
  EXPECT_TRUE(d.state->transfers.empty());
}

}  // namespace
}  // namespace tessary::files
