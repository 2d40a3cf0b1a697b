/*
 * Runs real programs through rt::run_child and rt::ChildProcess and checks what comes back: exit
 * status, captured streams, limits, setup and program lookup. run_child covers a child's whole
 * life in one call, while tests that need the pid or feed input in pieces call spawn, then the
 * stdin calls, then wait, which also closes stdin. Commands come from one helper that sets a 20
 * second limit, so a hung child shows up as a timeout. Two helpers ask the operating system about
 * peak memory and whether a pid still exists, so those checks do not rest on the result object.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "tessary/runtime/child_process.hpp"
#include "tessary/testing/env.hpp"

namespace rt = tessary::rt;
using namespace std::chrono_literals;

namespace {

rt::ChildCommand command(std::vector<std::string> argv) {
  rt::ChildCommand c;
  c.argv = std::move(argv);
  c.timeout = 20s;
  return c;
}

// Peak resident memory of this process in KiB.
long peak_rss_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // rfind with position 0 is a prefix test. The tag is six characters long, so substr(6) leaves
    // the padded number and its unit; stol skips the blanks and stops at the unit. VmHWM is a
    // high-water mark, so even a short spike between two readings stays visible.
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// Signal 0 sends nothing and just asks whether the pid exists. A zombie still exists, so ESRCH
// shows that the child was reaped as well as ended.
bool process_gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

void write_script(const std::filesystem::path& path, const std::string& body, bool executable) {
  // The temporary stream is flushed and closed at the end of this statement, so the script is
  // complete before its mode is set and before it is run.
  std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
  std::filesystem::permissions(path, executable ? std::filesystem::perms::owner_all
                                                : std::filesystem::perms::owner_read |
                                                      std::filesystem::perms::owner_write);
}

TEST(ChildRun, OutcomesOfOrdinaryChildren) {
  struct Case {
    const char* name;
    std::vector<std::string> argv;
    std::string stdin_data;
    // Each case sets exactly one of exit_code and signal, as a process ends in one way or the
    // other.
    std::optional<int> exit_code;
    std::optional<int> signal;
    std::string out;
    std::string err;
  };
  const Case cases[] = {
      {"exit status and both streams", {"sh", "-c", "printf out; printf err >&2; exit 3"}, "", 3, {}, "out", "err"},
      {"stdin is fed then closed", {"cat"}, "line one\nline two", 0, {}, "line one\nline two", ""},
      {"arguments are not shell-parsed", {"printf", "%s|", "a b", "$(id)", ";", "*"}, "", 0, {}, "a b|$(id)|;|*|", ""},
      {"a signal ends it", {"sh", "-c", "kill -TERM $$"}, "", {}, SIGTERM, "", ""},
      {"a child that ignores stdin", {"true"}, std::string(1 << 20, 'z'), 0, {}, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto cmd = command(c.argv);
    cmd.stdin_data = c.stdin_data;
    const auto r = rt::run_child(cmd);
    ASSERT_FALSE(r.spawn_error) << *r.spawn_error;
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_EQ(r.term_signal, c.signal);
    EXPECT_EQ(r.stdout_data, c.out);
    EXPECT_EQ(r.stderr_data, c.err);
    EXPECT_FALSE(r.timed_out);
    // An empty optional does not equal 0, so the SIGTERM case expects failure just as exit status
    // 3 does. The child that leaves 1 MiB of input unread still counts as a success.
    EXPECT_EQ(r.succeeded(), c.exit_code == 0);
  }
}

TEST(ChildRun, LargeInputAndOutputDoNotDeadlock) {
  // cat writes while it reads, so a parent that sent all 3,145,728 bytes before reading would
  // block once both pipes were full, with cat blocked too. The 4 MiB cap lies above the input, so
  // nothing may be cut.
  const std::string input(3 << 20, 'q');
  auto cmd = command({"cat"});
  cmd.stdin_data = input;
  cmd.output_cap = 4 << 20;
  const auto r = rt::run_child(cmd);
  EXPECT_TRUE(r.succeeded());
  EXPECT_EQ(r.stdout_data.size(), input.size());
  EXPECT_FALSE(r.stdout_truncated);
  EXPECT_FALSE(r.stdin_error);
}

TEST(ChildRun, InputTheChildStopsReadingIsReportedAndTheChildStillWaitedFor) {
  // The shell closes its stdin first and then lives on for 0.3 s. The failed write has to be
  // recorded without ending the wait, or the exit code and the late output would be lost.
  auto cmd = command({"sh", "-c", "exec 0<&-; sleep 0.3; echo done"});
  cmd.stdin_data = std::string(1 << 20, 'q');
  const auto r = rt::run_child(cmd);
  EXPECT_EQ(r.stdin_error, "Broken pipe");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.stdout_data, "done\n");
}

TEST(ChildRun, UnknownProgramIsASpawnError) {
  const auto r = rt::run_child(command({"tessary-no-such-tool-xyz"}));
  ASSERT_TRUE(r.spawn_error);
  EXPECT_EQ(*r.spawn_error, "program not found: tessary-no-such-tool-xyz");
  EXPECT_FALSE(r.succeeded());
  // An empty argv names no program and is reported in the same way.
  EXPECT_TRUE(rt::run_child(command({})).spawn_error);
}

TEST(ChildRun, AGivenProgramRunsWithoutLookupUnderItsOwnArgvZero) {
  auto cmd = command({"tessary-named-tool", "-c", "echo \"$0\""});
  // The file to run and argv[0] differ here: /bin/sh is executed, and with no operand after the
  // script its $0 is argv[0]. A lookup of the made-up name would end in a spawn error instead.
  cmd.program = "/bin/sh";
  const auto r = rt::run_child(cmd);
  ASSERT_FALSE(r.spawn_error) << *r.spawn_error;
  EXPECT_EQ(r.stdout_data, "tessary-named-tool\n");
}

TEST(ChildLimits, ChildThatNeverExitsIsKilledAtItsTimeout) {
  std::string error;
  auto cmd = command({"sleep", "1000"});
  auto child = rt::ChildProcess::spawn(cmd, error);
  ASSERT_NE(child, nullptr) << error;
  // Taken before wait(), for the check after the child has been reaped.
  const pid_t pid = child->pid();
  // The 200 ms given here end the wait, not the 20 s stored in the command.
  const auto r = child->wait({}, 200ms);
  EXPECT_TRUE(r.timed_out);
  EXPECT_EQ(r.term_signal, SIGKILL);
  EXPECT_FALSE(r.exit_code);
  EXPECT_FALSE(r.succeeded());
  EXPECT_TRUE(process_gone(pid)) << "reaped, not a zombie";
}

TEST(ChildLimits, GibibyteOfOutputIsCutAtTheCapWithoutGrowingMemory) {
  const long before = peak_rss_kib();
  auto cmd = command({"head", "-c", "1G", "/dev/zero"});
  cmd.output_cap = 1 << 20;
  const auto r = rt::run_child(cmd);
  EXPECT_TRUE(r.succeeded());
  // Just 1,048,576 of the 1,073,741,824 bytes are kept, yet head succeeds, so the rest must be
  // read and dropped. Closing the pipe at the cap would make head fail on its next write.
  EXPECT_EQ(r.stdout_data.size(), std::size_t{1} << 20);
  EXPECT_TRUE(r.stdout_truncated);
  EXPECT_FALSE(r.stderr_truncated);
  EXPECT_LT(peak_rss_kib() - before, 128 * 1024) << "memory grew with the output";

  // yes does not stop by itself and reaching the cap does not end it, so the timeout has to. The
  // 4,096 bytes kept by then are still returned.
  auto endless = command({"yes"});
  endless.output_cap = 4096;
  endless.timeout = 300ms;
  const auto y = rt::run_child(endless);
  EXPECT_TRUE(y.timed_out);
  EXPECT_TRUE(y.stdout_truncated);
  EXPECT_EQ(y.stdout_data.size(), 4096u);
}

TEST(ChildSetup, WorkingFolderEnvironmentAndDescriptors) {
  tessary::testing::TempDir dir;
  const int leaked = ::open("/dev/null", O_RDONLY);  // no O_CLOEXEC on purpose
  ASSERT_GE(leaked, 3);
  // A descriptor without O_CLOEXEC survives exec unless it is closed on the way to the child. The
  // shell looks in its own /proc/self/fd and prints an extra line if the number is still open.
  auto cmd = command({"sh", "-c",
                      "pwd; echo \"$FOO\"; echo \"${HOME:-unset}\"; "
                      "if [ -e /proc/self/fd/" + std::to_string(leaked) + " ]; then echo leaked; fi"});
  cmd.working_dir = dir.path();
  // This list replaces the inherited environment instead of adding to it, which is why HOME is
  // expected to be unset.
  cmd.environment = std::vector<std::string>{"FOO=bar baz", "PATH=/usr/bin:/bin"};
  const auto r = rt::run_child(cmd);
  ::close(leaked);
  ASSERT_TRUE(r.succeeded()) << r.stderr_data;
  // pwd reports the folder with symbolic links resolved, so the expected path is resolved too.
  EXPECT_EQ(r.stdout_data,
            std::filesystem::canonical(dir.path()).string() + "\nbar baz\nunset\n");
}

TEST(ChildSetup, StdinCanBeFedOverTime) {
  std::string error;
  auto child = rt::ChildProcess::spawn(command({"cat"}), error);
  ASSERT_NE(child, nullptr) << error;
  EXPECT_TRUE(child->write_stdin("one "));
  EXPECT_TRUE(child->write_stdin("two"));
  // The first argument is the last piece of input. wait() then closes stdin, without which cat
  // would not exit.
  const auto r = child->wait(" three", 10s);
  EXPECT_TRUE(r.succeeded());
  EXPECT_EQ(r.stdout_data, "one two three");
  EXPECT_FALSE(child->write_stdin("late")) << "stdin is closed";
}

TEST(ChildSetup, FeedingStdinReportsWhyItStopped) {
  std::string error;
  {
    SCOPED_TRACE("the child has gone");
    auto child = rt::ChildProcess::spawn(command({"true"}), error);
    ASSERT_NE(child, nullptr) << error;
    const auto r = child->wait({}, 10s);  // reaped; stdin closed by wait
    EXPECT_TRUE(r.succeeded());
    EXPECT_TRUE(child->feed_stdin("x").has_value());
  }
  {
    SCOPED_TRACE("the reader exits while the pipe holds data");
    auto child = rt::ChildProcess::spawn(command({"sh", "-c", "exit 0"}), error);
    ASSERT_NE(child, nullptr) << error;
    std::optional<std::string> failed;
    // The 200 pieces make 819,200 bytes, more than a pipe holds by default. Whenever the shell
    // exits, a write therefore either finds no reader or waits on the full pipe until the reader
    // is gone.
    for (int i = 0; i < 200 && !failed; ++i) failed = child->feed_stdin(std::string(4096, 'a'));
    EXPECT_EQ(failed, "Broken pipe");
  }
  {
    SCOPED_TRACE("a child that never reads, and a caller that gives up");
    auto child = rt::ChildProcess::spawn(command({"sleep", "1000"}), error);
    ASSERT_NE(child, nullptr) << error;
    int asked = 0;
    const auto started = std::chrono::steady_clock::now();
    // The callback is asked while the write is stuck, and true means give up: the first two calls
    // return false and the third ends the write.
    const auto r = child->feed_stdin(std::string(1 << 20, 'b'), [&] { return ++asked == 3; });
    EXPECT_EQ(r, "write abandoned");
    EXPECT_EQ(asked, 3);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  }
}

TEST(ChildSetup, DiscardedOutputNeverStallsAChildThatIsFedOverTime) {
  tessary::testing::TempDir dir;
  // Passed after the script in argv, so the shell sees this path as $0 and the script needs no
  // quoting of it.
  const auto copy = dir.path() / "stdin.copy";
  // Megabytes on both output streams before it reads: with pipes nobody reads, it would stall.
  auto cmd = command({"sh", "-c",
                      "head -c 3000000 /dev/zero; head -c 3000000 /dev/zero >&2; cat > \"$0\"",
                      copy.string()});
  cmd.discard_output = true;
  std::string error;
  auto child = rt::ChildProcess::spawn(cmd, error);
  ASSERT_NE(child, nullptr) << error;
  // nullopt is success here; a string would be the reason for failure.
  EXPECT_EQ(child->feed_stdin("fed "), std::nullopt);
  EXPECT_EQ(child->feed_stdin("over time", [] { return false; }), std::nullopt);
  const auto r = child->wait({}, 10s);
  EXPECT_TRUE(r.succeeded()) << (r.timed_out ? "stalled" : "failed");
  EXPECT_EQ(r.stdout_data, "");
  std::ifstream in(copy);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "fed over time");
}

TEST(ChildSetup, DestroyingARunningChildKillsAndReapsIt) {
  std::string error;
  auto child = rt::ChildProcess::spawn(command({"sleep", "1000"}), error);
  ASSERT_NE(child, nullptr) << error;
  const pid_t pid = child->pid();
  // The destructor has to wait for the child after killing it, since a kill alone would leave a
  // zombie and process_gone would return false.
  child.reset();
  EXPECT_TRUE(process_gone(pid));
}

TEST(ChildLookup, GivenFoldersComeBeforePath) {
  tessary::testing::TempDir first;
  tessary::testing::TempDir second;
  write_script(first.path() / "tool", "echo first", true);
  write_script(second.path() / "tool", "echo second", true);
  write_script(first.path() / "plain", "echo not executable", false);
  write_script(second.path() / "plain", "echo plain", true);
  // The lookup must get past the two empty entries at the front to reach the second folder.
  const std::string path_env = "::" + second.path().string();

  struct Case {
    const char* name;
    std::vector<std::filesystem::path> search_first;
    std::optional<std::string> path;
    std::optional<std::filesystem::path> expected;
  };
  const Case cases[] = {
      {"given folder wins", {first.path()}, path_env, first.path() / "tool"},
      {"PATH when no folder has it", {"/nonexistent"}, path_env, second.path() / "tool"},
      {"no PATH", {}, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(rt::find_program("tool", c.search_first, c.path), c.expected);
  }
  EXPECT_EQ(rt::find_program("plain", {first.path()}, path_env), second.path() / "plain")
      << "a file that is not executable is skipped";
  // A name with a slash is returned as it is, although no such file was made, and neither the
  // given folders nor PATH change it.
  EXPECT_EQ(rt::find_program("./x/y", {first.path()}, path_env), std::filesystem::path("./x/y"));
  EXPECT_EQ(rt::find_program("", {first.path()}, path_env), std::nullopt);

  auto cmd = command({"tool"});
  cmd.search_first = {first.path()};
  EXPECT_EQ(rt::run_child(cmd).stdout_data, "first\n");
}

}  // namespace
