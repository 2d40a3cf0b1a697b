#include "tessary/shell/log_setup.hpp"

#include "probe_runner.hpp"
#include "tessary/testing/env.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <sstream>

namespace tessary::shell {
namespace {

namespace fs = std::filesystem;
using tessary::testing::TempDir;
using testing::run_probe;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  ::lstat(p.c_str(), &st);
  return st.st_mode & 07777;
}

// The one log file in a folder, if exactly one is there.
std::optional<fs::path> only_log_file(const fs::path& dir) {
  std::optional<fs::path> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    if (found) return std::nullopt;
    found = entry.path();
  }
  return found;
}

class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old_); }

 private:
  mode_t old_;
};

TEST(LogFilter, DirectivesPickTheMostSpecificTarget) {
  const auto filter = LogFilter::parse("warn, tessary=debug ,tessary_client_core::rfb_session=off,sdl=TRACE");
  ASSERT_TRUE(filter);
  struct Case {
    log::Level level;
    const char* target;
    bool passes;
  };
  const Case cases[] = {
      {log::Level::debug, "tessary", true},
      {log::Level::trace, "tessary", false},
      {log::Level::debug, "tessary::print_unix", true},  // a module below it
      {log::Level::debug, "tessary_other", false},       // a longer name is not below it
      {log::Level::warn, "tessary_other", true},
      {log::Level::error, "tessary_client_core::rfb_session", false},
      {log::Level::trace, "sdl", true},
      {log::Level::info, "anything", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(filter->enabled(c.level, c.target), c.passes) << c.target << " " << log::level_name(c.level);
  }
  EXPECT_EQ(filter->most_verbose(), log::Level::trace);
}

TEST(LogFilter, AnyInvalidDirectiveRejectsTheWholeList) {
  for (const char* text : {"tessary=loud", "info,tessary=verbose", "=info", "info,bad target=debug", "", " , ",
                           "tessary=debug=info"}) {
    EXPECT_FALSE(LogFilter::parse(text)) << text;
  }
  // The default lets info through except from the window shell and GPU libraries.
  const auto d = LogFilter::default_filter();
  EXPECT_TRUE(d.enabled(log::Level::info, "tessary"));
  EXPECT_FALSE(d.enabled(log::Level::debug, "tessary"));
  EXPECT_FALSE(d.enabled(log::Level::info, "sdl"));
  EXPECT_TRUE(d.enabled(log::Level::warn, "opengl"));
  rt::MapEnvironment env{{std::string(log_filter_variable), "debug,tessary=nonsense"}};
  EXPECT_FALSE(LogFilter::from_environment(env).enabled(log::Level::debug, "other"));
  EXPECT_TRUE(LogFilter::from_environment(env).enabled(log::Level::info, "other"));
}

TEST(LogLine, FormatsTimeLevelTargetAndFields) {
  using namespace std::chrono;
  const auto when = system_clock::time_point{} + seconds(1'700'000'000) + microseconds(42);
  log::Event event{log::Level::warn,
                   "tessary",
                   "kbd: dropped",
                   {{"text", "a \"b\"\n\x01\xff"}, {"count", 3}, log::display("error", "I/O: closed"),
                    log::maybe("path", std::nullopt), log::maybe("log_path", std::string("/x"))}};
  EXPECT_EQ(format_log_line(when, event, false),
            "2023-11-14T22:13:20.000042Z  WARN tessary: kbd: dropped text=\"a \\\"b\\\"\\n\\u{1}\\x{ff}\" count=3 "
            "error=I/O: closed path=None log_path=Some(\"/x\")\n");
  event.level = log::Level::error;
  const std::string coloured = format_log_line(when, event, true);
  EXPECT_NE(coloured.find("\x1b[31mERROR\x1b[0m"), std::string::npos) << coloured;
  event.level = log::Level::trace;
  EXPECT_EQ(format_log_line(when, event, false).substr(28, 6), "TRACE ");
}

TEST(LogLineWriter, AFileStopsAtItsCapWithALineThatSaysSo) {
  TempDir dir;
  const fs::path path = dir.path() / "capped.log";
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  ASSERT_GE(fd, 0);
  {
    LogLineWriter writer(fd, 100, 10);  // 10 bytes were there before
    const std::string line(29, 'x');
    for (int i = 0; i < 1000; ++i) writer.write(line + "\n");
    EXPECT_TRUE(writer.stopped());
  }
  ::close(fd);
  const std::string text = read_file(path);
  // Three whole lines fit beside the 10 bytes; then the last line, and nothing after it.
  ASSERT_EQ(text.substr(0, 90), std::string(29, 'x') + "\n" + std::string(29, 'x') + "\n" + std::string(29, 'x') + "\n");
  const std::string last = text.substr(90);
  EXPECT_NE(last.find(" WARN tessary: log file size cap reached; nothing more is written to this file cap_bytes=100\n"),
            std::string::npos)
      << last;
  EXPECT_EQ(std::count(last.begin(), last.end(), '\n'), 1);
  EXPECT_LT(text.size(), 100u + 200u);

  // Without a cap (standard error) every line goes out.
  const int fd2 = ::open(path.c_str(), O_WRONLY | O_TRUNC);
  LogLineWriter open_ended(fd2, std::nullopt);
  for (int i = 0; i < 1000; ++i) open_ended.write("0123456789\n");
  ::close(fd2);
  EXPECT_EQ(fs::file_size(path), 11000u);
}

TEST(LogDir, FirstUsableVariableWinsAndEmptyRelativeOrNonUtf8CountAsUnset) {
  TempDir tmp;
  const fs::path root = tmp.path();
  const std::string own = (root / "own").string(), state = (root / "state").string(), home = (root / "home").string(),
                    tmpdir = (root / "tmp").string();
  struct Case {
    const char* name;
    std::map<std::string, std::string> vars;
    fs::path want;
  };
  const Case cases[] = {
      {"own folder wins, used as it is",
       {{"TESSARY_CLIENT_LOG_DIR", own}, {"XDG_STATE_HOME", state}, {"HOME", home}},
       own},
      {"own folder empty", {{"TESSARY_CLIENT_LOG_DIR", ""}, {"XDG_STATE_HOME", state}}, fs::path(state) / "Tessary/logs"},
      {"own folder relative", {{"TESSARY_CLIENT_LOG_DIR", "logs"}, {"XDG_STATE_HOME", state}},
       fs::path(state) / "Tessary/logs"},
      {"own folder not UTF-8", {{"TESSARY_CLIENT_LOG_DIR", own + "\xff"}, {"XDG_STATE_HOME", state}},
       fs::path(state) / "Tessary/logs"},
      {"state empty", {{"XDG_STATE_HOME", ""}, {"HOME", home}}, fs::path(home) / ".local/state/Tessary/logs"},
      {"state relative", {{"XDG_STATE_HOME", "st"}, {"HOME", home}}, fs::path(home) / ".local/state/Tessary/logs"},
      {"home empty", {{"HOME", ""}, {"TMPDIR", tmpdir}}, fs::path(tmpdir) / "Tessary/logs"},
      {"home relative", {{"HOME", "me"}, {"TMPDIR", tmpdir}}, fs::path(tmpdir) / "Tessary/logs"},
      {"nothing set", {}, "/tmp/Tessary/logs"},
      {"temp relative", {{"TMPDIR", "t"}}, "/tmp/Tessary/logs"},
  };
  for (const auto& c : cases) {
    rt::MapEnvironment env;
    for (const auto& [k, v] : c.vars) env.set(k, v);
    EXPECT_EQ(choose_log_dir(env), c.want) << c.name;
  }
}

TEST(LogDir, FoldersAre0700AndTheFile0600WhateverTheUmask) {
  TempDir tmp;
  ScopedUmask open_umask(0);
  const auto now = std::chrono::system_clock::time_point{} + std::chrono::seconds(1234);
  const fs::path dir = tmp.path() / "state" / "Tessary" / "logs";
  auto opened = open_log_file(dir, now);
  ASSERT_TRUE(std::holds_alternative<OpenedLogFile>(opened)) << std::get<std::string>(opened);
  auto file = std::get<OpenedLogFile>(opened);
  EXPECT_EQ(file.path, dir / "tessary-client-startup-1234.log");
  for (const auto& folder : {tmp.path() / "state", tmp.path() / "state/Tessary", dir}) {
    EXPECT_EQ(mode_of(folder), 0700u) << folder;
  }
  EXPECT_EQ(mode_of(file.path), 0600u);
  ASSERT_EQ(::write(file.fd, "one\n", 4), 4);
  ::close(file.fd);

  // A second start in the same second appends to the same file.
  auto again = open_log_file(dir, now);
  ASSERT_TRUE(std::holds_alternative<OpenedLogFile>(again));
  ASSERT_EQ(::write(std::get<OpenedLogFile>(again).fd, "two\n", 4), 4);
  ::close(std::get<OpenedLogFile>(again).fd);
  EXPECT_EQ(read_file(file.path), "one\ntwo\n");

  // Before the epoch counts as 0.
  EXPECT_EQ(log_file_name(std::chrono::system_clock::time_point{} - std::chrono::seconds(5)),
            "tessary-client-startup-0.log");
}

TEST(LogDir, PlantedLinksAndForeignFoldersAreRefused) {
  TempDir tmp;
  const auto now = std::chrono::system_clock::time_point{} + std::chrono::seconds(77);
  const fs::path dir = tmp.path() / "logs";
  fs::create_directory(dir);
  const fs::path target = tmp.path() / "elsewhere";
  { std::ofstream(target) << "keep"; }
  fs::create_symlink(target, dir / log_file_name(now));
  auto opened = open_log_file(dir, now);
  ASSERT_TRUE(std::holds_alternative<std::string>(opened));
  EXPECT_EQ(read_file(target), "keep");

  const fs::path regular = tmp.path() / "a-file";
  { std::ofstream(regular) << "x"; }
  EXPECT_TRUE(std::holds_alternative<std::string>(open_log_file(regular / "logs", now)));

  if (::geteuid() == 0) {
    const fs::path foreign = tmp.path() / "foreign";
    fs::create_directory(foreign);
    ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
    auto refused = open_log_file(foreign, now);
    ASSERT_TRUE(std::holds_alternative<std::string>(refused));
    EXPECT_NE(std::get<std::string>(refused).find("belongs to another user"), std::string::npos);
  }
}

const std::regex startup_line(
    R"(^\S+\.\d{6}Z  INFO tessary: Tessary client startup diagnostics enabled version="1\.0\.2" target_os="linux" target_arch="x86_64" log_path=Some\(".+"\)$)");

TEST(StartupLog, FileGetsTheStartupLineWithoutColourAndTheFilterApplies) {
  TempDir tmp;
  const fs::path dir = tmp.path() / "logs";
  // One invalid directive among valid ones: the whole default applies, not the valid part.
  auto run = run_probe({{"TESSARY_CLIENT_LOG_DIR", dir.string()}, {"TESSARY_LOG", "debug,sdl=nonsense"}},
                       {"events", "spdlog"}, /*stderr_on_terminal=*/true);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.err, "");
  const auto file = only_log_file(dir);
  ASSERT_TRUE(file);
  const std::string text = read_file(*file);
  std::istringstream lines(text);
  std::string first;
  std::getline(lines, first);
  EXPECT_TRUE(std::regex_match(first, startup_line)) << first;
  EXPECT_NE(first.find("log_path=Some(\"" + file->string() + "\")"), std::string::npos);
  EXPECT_EQ(text.find('\x1b'), std::string::npos) << "colour codes in the file";
  EXPECT_NE(text.find(" INFO tessary: probe info"), std::string::npos);
  EXPECT_EQ(text.find("probe debug"), std::string::npos);
  EXPECT_EQ(text.find("probe sdl info"), std::string::npos);
  EXPECT_NE(text.find(" WARN sdl: probe sdl warn"), std::string::npos);
  EXPECT_NE(text.find(" INFO tessary_client_core::rfb_session: probe rfb info"), std::string::npos);
  EXPECT_NE(text.find(" WARN spdlog: probe through spdlog 7"), std::string::npos);

  // The same with a filter that parses.
  const fs::path dir2 = tmp.path() / "logs2";
  run = run_probe({{"TESSARY_CLIENT_LOG_DIR", dir2.string()}, {"TESSARY_LOG", "warn,tessary=debug"}}, {"events"});
  ASSERT_EQ(run.exit_code, 0);
  const std::string filtered = read_file(only_log_file(dir2).value());
  EXPECT_NE(filtered.find("probe debug"), std::string::npos);
  EXPECT_EQ(filtered.find("probe rfb info"), std::string::npos);
}

TEST(StartupLog, UnwritableParentLogsToStandardErrorWithoutALogPath) {
  TempDir tmp;
  ::chmod(tmp.path().c_str(), 0755);  // the probe may run as nobody
  const fs::path locked = tmp.path() / "locked";
  fs::create_directory(locked);
  ::chmod(locked.c_str(), 0555);
  const std::map<std::string, std::string> env{{"TESSARY_CLIENT_LOG_DIR", (locked / "logs").string()}};
  struct Case {
    const char* name;
    bool terminal;
    std::optional<std::string> no_color;
    bool coloured;
  };
  const Case cases[] = {
      {"pipe", false, std::nullopt, false},
      {"terminal", true, std::nullopt, true},
      {"terminal, NO_COLOR empty", true, std::string(), true},
      {"terminal, NO_COLOR=1", true, std::string("1"), false},
  };
  for (const auto& c : cases) {
    auto vars = env;
    if (c.no_color) vars["NO_COLOR"] = *c.no_color;
    auto run = run_probe(vars, {"as-nobody"}, c.terminal);
    ASSERT_EQ(run.exit_code, 0) << c.name;
    EXPECT_FALSE(fs::exists(locked / "logs")) << c.name;
    EXPECT_NE(run.err.find("Tessary client startup diagnostics enabled"), std::string::npos) << c.name;
    EXPECT_NE(run.err.find("log_path=None"), std::string::npos) << c.name << ": " << run.err;
    EXPECT_EQ(run.err.find('\x1b') != std::string::npos, c.coloured) << c.name << ": " << run.err;
  }
}

TEST(StartupLog, AFailingRuntimeTaskIsLoggedAndTheProcessGoesOn) {
  TempDir tmp;
  auto run = run_probe({{"TESSARY_CLIENT_LOG_DIR", tmp.path().string()}}, {"panic-task"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const std::string text = read_file(only_log_file(tmp.path()).value());
  const std::regex panic_line(
      R"(\S+Z ERROR tessary: client panic during startup/session runtime panic="panicked at \S+startup_probe\.cpp:\d+:\d+:\\nprobe failure")");
  EXPECT_TRUE(std::regex_search(text, panic_line)) << text;
  EXPECT_NE(text.find("probe after panic"), std::string::npos);
}

// Nothing catches it, so the process ends; the log names the site of the work that failed (its
// line of the probe), not "<unknown>:0:0".
TEST(StartupLog, AFailureNothingCatchesIsLoggedAtItsSite) {
  TempDir tmp;
  auto run = run_probe({{"TESSARY_CLIENT_LOG_DIR", tmp.path().string()}}, {"panic-ui"});
  EXPECT_NE(run.exit_code, 0);
  const std::string text = read_file(only_log_file(tmp.path()).value());
  const std::regex panic_line(
      R"(ERROR tessary: client panic during startup/session runtime panic="panicked at \S+startup_probe\.cpp:[1-9]\d*:[1-9]\d*:\\nprobe ui failure")");
  EXPECT_TRUE(std::regex_search(text, panic_line)) << text;
}

// What the log filter lets through is known before an event is built, as the filter of the
// environment says.
TEST(StartupLog, EnabledAnswersAsTheFilterOfTheEnvironment) {
  struct Case {
    const char* filter;  // nullptr: the default
    const char* expected;
  };
  const Case cases[] = {
      {nullptr, "tessary_info=true sdl_info=false"},
      {"warn", "tessary_info=false sdl_info=false"},
      {"info,tessary=warn", "tessary_info=false sdl_info=true"},
  };
  for (const Case& c : cases) {
    TempDir tmp;
    std::map<std::string, std::string> env{{"TESSARY_CLIENT_LOG_DIR", tmp.path().string()}};
    if (c.filter != nullptr) env["TESSARY_LOG"] = c.filter;
    auto run = run_probe(env, {"enabled"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const std::string text = read_file(only_log_file(tmp.path()).value());
    EXPECT_NE(text.find(std::string("probe filter ") + c.expected), std::string::npos)
        << (c.filter != nullptr ? c.filter : "default") << ": " << text;
  }
}

}  // namespace
}  // namespace tessary::shell
