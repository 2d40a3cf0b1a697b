/*
 * Checks the log set-up from its parts up to a whole process. The filter, line format, folder
 * choice, file opening and old-file cleanup are called directly, with times and environments made
 * up by the tests. The writer's cap is checked with real files in temporary folders, by reading
 * back what reached them. The StartupLog tests go through run_probe instead: it starts a separate
 * process with only the given variables and a fixed PATH, waits for it to end, and the test then
 * reads the file or standard error left behind. Reading after the exit means that nothing is still
 * writing.
 */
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
#include <set>
#include <sstream>

namespace tessary::shell {
namespace {

namespace fs = std::filesystem;
using tessary::testing::TempDir;
using testing::run_probe;

// Reads the bytes unchanged. A file that can't be opened gives an empty string rather than an
// error, so a caller that looks for missing text should also look for some that must be there.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Uses lstat, so a link reports its own mode and not that of its target. The mask drops the file
// type bits and keeps the permissions with setuid, setgid and sticky, so a comparison with 0700
// also fails on a stray special bit. If lstat fails, the zeroed struct makes the result 0.
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  ::lstat(p.c_str(), &st);
  return st.st_mode & 07777;
}

// The one log file in a folder, if exactly one is there.
std::optional<fs::path> only_log_file(const fs::path& dir) {
  // With an error code given, a folder that can't be opened yields no entries, so the result is
  // empty as for an empty folder. Callers that use value() then get an exception, which fails
  // their test.
  std::optional<fs::path> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    // A second entry of any kind gives up, so a test sees a stray extra file as a failure instead
    // of reading whichever came first.
    if (found) return std::nullopt;
    found = entry.path();
  }
  return found;
}

// Sets the umask for one scope and puts the old one back, also when a failed ASSERT returns early.
// The umask belongs to the whole process, so without this later tests would create files under the
// changed mask.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old_); }

 private:
  mode_t old_;
};

TEST(LogFilter, DirectivesPickTheMostSpecificTarget) {
  // The spaces around the second directive and the capitals in TRACE are deliberate: both must be
  // accepted. The bare "warn" is the level for targets that no other directive names.
  const auto filter = LogFilter::parse("warn, tessary=debug ,tessary_client_core::rfb_session=off,sdl=TRACE");
  ASSERT_TRUE(filter);
  struct Case {
    log::Level level;
    const char* target;
    bool passes;
  };
  // "tessary::print_unix" has no directive of its own and takes debug from "tessary", because "::"
  // follows the name. "tessary_other" merely starts with the same letters, so it falls back to the
  // bare warn: debug is stopped and warn passes. For rfb_session, off stops even errors.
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
  // The widest level of all the directives counts, here trace from sdl, although the bare level is
  // only warn.
  EXPECT_EQ(filter->most_verbose(), log::Level::trace);
}

TEST(LogFilter, AnyInvalidDirectiveRejectsTheWholeList) {
  // The texts cover an unknown level, also after a valid directive, a missing target, a space
  // within a target, a list without any directive, and a second equals sign. One bad entry must
  // fail the list, so that a typing error can't leave half a filter in force.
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
  // The first directive alone would let debug through for "other". Debug is refused and info
  // passes, which matches the default filter and shows that nothing was kept from the list with
  // the bad entry.
  rt::MapEnvironment env{{std::string(log_filter_variable), "debug,tessary=nonsense"}};
  EXPECT_FALSE(LogFilter::from_environment(env).enabled(log::Level::debug, "other"));
  EXPECT_TRUE(LogFilter::from_environment(env).enabled(log::Level::info, "other"));
}

TEST(LogLine, FormatsTimeLevelTargetAndFields) {
  using namespace std::chrono;
  // 1,700,000,000 seconds after the epoch is 2023-11-14T22:13:20 in UTC. The 42 microseconds must
  // appear as .000042, which shows that the fraction is padded to six digits.
  const auto when = system_clock::time_point{} + seconds(1'700'000'000) + microseconds(42);
  // The text field mixes the characters that need escaping: quotes, a newline, a control character
  // and a byte that is not valid UTF-8. Without the escapes the newline would split one event over
  // two lines. A display field is written without quotes, a number as it is, and an optional one
  // as None or Some.
  log::Event event{log::Level::warn,
                   "tessary",
                   "kbd: dropped",
                   {{"text", "a \"b\"\n\x01\xff"}, {"count", 3}, log::display("error", "I/O: closed"),
                    log::maybe("path", std::nullopt), log::maybe("log_path", std::string("/x"))}};
  // There are two spaces before WARN because levels are padded on the left to five characters.
  EXPECT_EQ(format_log_line(when, event, false),
            "2023-11-14T22:13:20.000042Z  WARN tessary: kbd: dropped text=\"a \\\"b\\\"\\n\\u{1}\\x{ff}\" count=3 "
            "error=I/O: closed path=None log_path=Some(\"/x\")\n");
  event.level = log::Level::error;
  const std::string coloured = format_log_line(when, event, true);
  // The colour codes enclose the level name itself and end right after it, so the rest of the line
  // keeps the terminal's normal colour.
  EXPECT_NE(coloured.find("\x1b[31mERROR\x1b[0m"), std::string::npos) << coloured;
  event.level = log::Level::trace;
  // The time takes 27 characters and one space follows, so the level begins at index 28. TRACE
  // fills all five places and needs no padding.
  EXPECT_EQ(format_log_line(when, event, false).substr(28, 6), "TRACE ");
}

// Splits at newlines and drops them. A newline at the very end adds no empty last line, so
// lines.back() is the last line written. A last piece without a newline would still count as a
// line.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// A line without its time: the level (five characters, so " WARN"), target, message and fields.
std::string without_time(const std::string& line) { return line.substr(line.find(' ') + 1); }

// A real file for a LogLineWriter to write to, open for as long as the object lives. The tests
// declare it before the writer, so the writer is destroyed first and its descriptor is still open
// at that point. The text can be read at any time through the path.
class CappedFile {
 public:
  CappedFile() : path_(dir_.path() / "capped.log"), fd_(::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600)) {}
  ~CappedFile() { ::close(fd_); }
  int fd() const { return fd_; }
  std::string text() const { return read_file(path_); }

 private:
  // The order of these members matters. They are initialised from top to bottom: the path needs
  // the folder, and open() needs the path. On destruction the descriptor is closed first, and the
  // folder goes last.
  TempDir dir_;
  fs::path path_;
  int fd_;
};

TEST(LogLineWriter, PastTheCapOnlyWarningsErrorsAndMilestonesGoOnAndTheLastLineCountsTheRest) {
  CappedFile file;
  // Each line is 29 letters and a newline, so 30 bytes. The sums against the cap of 100 below
  // depend on that length.
  const std::string ordinary = std::string(29, 'o') + "\n", warning = std::string(29, 'w') + "\n",
                    milestone = std::string(29, 'm') + "\n";
  {
    // The limits are the cap, the reserve beyond it and the part of the reserve kept for
    // milestones. The 10 bytes are only claimed, since the file is really empty. They count toward
    // the cap but don't show up when the text is read back.
    LogLineWriter writer(file.fd(), LogFileLimits{100, 1500, 500}, 10);  // 10 bytes were there before
    // 10 + 3 * 30 is exactly 100, and the writer is not yet capped: a line may fill the cap to its
    // last byte.
    for (int i = 0; i < 3; ++i) writer.write(ordinary);  // these fit beside the 10 bytes
    EXPECT_FALSE(writer.capped());
    // The first of these would make 130 bytes, so the cap notice goes out and all six lines are
    // dropped.
    for (int i = 0; i < 6; ++i) writer.write(ordinary);
    EXPECT_TRUE(writer.capped());
    // Before this warning goes out, the writer states the six lines left out so far, so a reader
    // sees the gap where it happened.
    writer.write(warning, LineKind::important);
    writer.write(ordinary);
    writer.write(ordinary);
    // Two more ordinary lines were dropped, so a count of 8 precedes the milestone. Counts are
    // running totals, not the number since the last count. The warning after it follows directly,
    // as nothing was dropped in between.
    writer.write(milestone, LineKind::milestone);
    writer.write(warning, LineKind::important);
    // Writes the closing count even though 8 was already stated, so that the total is on the last
    // line. After this the writer accepts nothing more, and later lines don't raise dropped() in a
    // way the file would show.
    writer.finish();
    EXPECT_EQ(writer.dropped(), 8u);
    // Nothing follows the last line.
    writer.write(warning, LineKind::important);
    writer.write(milestone, LineKind::milestone);
  }
  // The three lines that fitted take 90 bytes, so everything from there on was written after the
  // cap was reached.
  const auto lines = lines_of(file.text().substr(90));
  ASSERT_EQ(file.text().substr(0, 90), ordinary + ordinary + ordinary);
  const std::vector<std::string> expected{
      " WARN tessary: log file size cap reached; only warnings, errors and session starts and ends follow cap_bytes=100",
      " WARN tessary: log file size cap: lines left out dropped=6",
      warning.substr(0, 29),
      " WARN tessary: log file size cap: lines left out dropped=8",
      milestone.substr(0, 29),
      warning.substr(0, 29),
      " WARN tessary: log file size cap: lines left out dropped=8",
  };
  ASSERT_EQ(lines.size(), expected.size()) << file.text();
  // Lines of the writer's own start with their time.
  for (std::size_t i = 0; i < lines.size(); ++i)
    EXPECT_EQ(expected[i].front() == ' ' ? without_time(lines[i]) : lines[i], expected[i]) << i;
}

// Warnings and errors may fill the reserve but for its last part, which milestones keep: a flood
// of warnings leaves room for the session's end and for the count.
TEST(LogLineWriter, AFloodOfWarningsLeavesRoomForMilestonesAndTheCount) {
  CappedFile file;
  // Cap and reserve allow 4000 bytes together. With 1000 of them kept for milestones, warnings
  // must stop at 3000.
  const LogFileLimits limits{1000, 3000, 1000};
  std::uint64_t warnings_written = 0;
  {
    LogLineWriter writer(file.fd(), limits);
    const std::string warning = std::string(49, 'w') + "\n";
    for (int i = 0; i < 1000; ++i) writer.write(warning, LineKind::important);
    // Has to be read before the milestones are written. Up to here only warnings were offered, so
    // what was not dropped is what reached the file.
    warnings_written = std::uint64_t{1000} - writer.dropped();
    for (int i = 0; i < 3; ++i) writer.write("session ended " + std::to_string(i) + "\n", LineKind::milestone);
    writer.finish();
    // The writer's own tally and the real file size are checked separately, since a line of the
    // writer's own that it forgot to tally would show only in the file.
    EXPECT_LE(writer.written(), limits.cap + limits.reserve);
  }
  const std::string text = file.text();
  EXPECT_LE(text.size(), limits.cap + limits.reserve);
  // The cap itself, and all of the reserve but the milestones' part and the room for the count.
  EXPECT_GE(warnings_written * 50, limits.cap + limits.reserve - limits.milestone_reserve - 256 - 200 - 50);
  // At 50 bytes a line, the upper bound of 3000 allows 60 warnings. The lower bound above comes to
  // 2494 bytes, so at least 50 must get through. The gap leaves room for the writer's own lines,
  // whose exact length is not fixed here.
  EXPECT_LE(warnings_written * 50, limits.cap + limits.reserve - limits.milestone_reserve);
  for (int i = 0; i < 3; ++i) EXPECT_NE(text.find("session ended " + std::to_string(i) + "\n"), std::string::npos) << i;
  const auto lines = lines_of(text);
  // The total equals the dropped warnings alone, which also shows that none of the three
  // milestones was left out.
  EXPECT_EQ(without_time(lines.back()),
            " WARN tessary: log file size cap: lines left out dropped=" + std::to_string(1000 - warnings_written));
}

// The end's milestone stays the file's last line however full the file is: what was left out
// since the last count is counted before it, never after.
TEST(LogLineWriter, TheEndsMilestoneIsTheLastLineAndTheCountComesBeforeIt) {
  const std::string ordinary = std::string(29, 'o') + "\n", warning = std::string(29, 'w') + "\n";
  const std::string count = " WARN tessary: log file size cap: lines left out dropped=";
  // Says how many lines of each kind to write before the end, in that order, and what must stand
  // just above the final milestone.
  struct Case {
    const char* name;
    int ordinary_before, warnings, ordinary_after;
    // The line before the milestone: a count of every line left out, or this line.
    std::optional<std::string> before_end;
  };
  // In the first case three of six lines fit and three are dropped; the warning brings out a count
  // of 3, then two more are dropped, so a count of 5 must come before the end. In the second the
  // warning already brought the count up to date and none is repeated. In the last, 90 bytes plus
  // the milestone's 24 pass the cap, so the cap notice comes first although no line was lost.
  const Case cases[] = {
      {"lines left out after the last count", 6, 1, 2, std::nullopt},
      {"nothing left out since the last count", 6, 1, 0, warning.substr(0, 29)},
      {"a flood of warnings past the reserve", 6, 200, 0, std::nullopt},
      {"below the cap", 1, 0, 0, ordinary.substr(0, 29)},
      {"the milestone reaches the cap itself", 3, 0, 0,
       " WARN tessary: log file size cap reached; only warnings, errors and session starts and ends follow cap_bytes=100"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CappedFile file;
    std::uint64_t dropped = 0;
    {
      LogLineWriter writer(file.fd(), LogFileLimits{100, 1500, 500});
      for (int i = 0; i < c.ordinary_before; ++i) writer.write(ordinary);
      for (int i = 0; i < c.warnings; ++i) writer.write(warning, LineKind::important);
      for (int i = 0; i < c.ordinary_after; ++i) writer.write(ordinary);
      // Ends the log with this line instead of a count. Any count still owed has to be written
      // first, which needs room even after the 200 warnings.
      writer.finish_with("window: closed frames=9\n");
      // Read before the calls below, so it holds the total that the count in the file should
      // state.
      dropped = writer.dropped();
      // Nothing follows it, not even a count.
      writer.write(warning, LineKind::important);
      writer.write(ordinary, LineKind::milestone);
      writer.finish();
      // The cap of 100 and the reserve of 1500 together, which the final line must not exceed
      // either.
      EXPECT_LE(writer.written(), 1600u);
    }
    const auto lines = lines_of(file.text());
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines.back(), "window: closed frames=9");
    const std::string before = lines[lines.size() - 2];
    if (c.before_end) {
      // A leading space marks an expected line that the writer made itself. Such lines carry a
      // time that the test can't know, so it is cut off; lines passed in by the test are compared
      // whole.
      EXPECT_EQ(c.before_end->front() == ' ' ? without_time(before) : before, *c.before_end);
    } else {
      EXPECT_GT(dropped, 0u);
      EXPECT_EQ(without_time(before), count + std::to_string(dropped));
    }
  }
}

TEST(LogLineWriter, WithoutLimitsEveryLineGoesOut) {
  CappedFile file;
  // Without limits there is no cap, so finish() has no count to add. The size must be exactly 1000
  // lines of 11 bytes.
  LogLineWriter open_ended(file.fd(), std::nullopt);
  for (int i = 0; i < 1000; ++i) open_ended.write("0123456789\n");
  open_ended.finish();
  EXPECT_EQ(file.text().size(), 11000u);
}

// Level decides between ordinary and important. The last member of the event marks a milestone, so
// an info line that would otherwise be dropped past the cap can still go out.
TEST(LogLineWriter, KindOfAnEvent) {
  EXPECT_EQ(line_kind({log::Level::info, "t", "m", {}}), LineKind::ordinary);
  EXPECT_EQ(line_kind({log::Level::debug, "t", "m", {}}), LineKind::ordinary);
  EXPECT_EQ(line_kind({log::Level::warn, "t", "m", {}}), LineKind::important);
  EXPECT_EQ(line_kind({log::Level::error, "t", "m", {}}), LineKind::important);
  EXPECT_EQ(line_kind({log::Level::info, "t", "m", {}, true}), LineKind::milestone);
}

TEST(OldLogFiles, TheNewestTenOfTheOwnPatternAreKeptAndNothingElseIsTouched) {
  TempDir tmp;
  const fs::path dir = tmp.path() / "logs";
  fs::create_directory(dir);
  const auto own = [](int t) { return "tessary-client-startup-" + std::to_string(t) + ".log"; };
  // Fifteen files, 100 to 114. With 300 and 200 below, 17 regular files match the pattern.
  for (int t = 100; t < 115; ++t) std::ofstream(dir / own(t)) << t;
  std::ofstream(dir / own(300)) << "a clock that was ahead";
  std::ofstream(dir / own(200)) << "this start";
  // Near misses that must not count as the client's own: a letter in the number, leading zeros, no
  // number, a further suffix and a capital letter. A looser match would delete files that belong
  // to someone else.
  const std::vector<std::string> foreign{"notes.txt", "tessary-client-startup-12x.log", "tessary-client-startup-007.log",
                                         "tessary-client-startup-.log", "tessary-client-startup-5.log.bak",
                                         "Tessary-client-startup-6.log"};
  for (const auto& name : foreign) std::ofstream(dir / name) << "keep";
  std::ofstream(tmp.path() / "outside") << "keep";
  // The link and the folder have fitting names and low numbers, so they would be the first to go
  // if the cleanup looked at names alone.
  fs::create_symlink(tmp.path() / "outside", dir / own(1));
  fs::create_directory(dir / own(2));

  // Of 17 files ten stay: 200 as this start's own, 300, and the eight from 114 down to 107. That
  // leaves 100 to 106, seven files, to remove.
  EXPECT_EQ(remove_old_log_files(dir, own(200)), 7u);
  std::set<std::string> left;
  for (const auto& e : fs::directory_iterator(dir)) left.insert(e.path().filename().string());
  std::set<std::string> want(foreign.begin(), foreign.end());
  for (int t : {200, 300, 114, 113, 112, 111, 110, 109, 108, 107}) want.insert(own(t));
  want.insert(own(1));  // a link: never followed, never removed
  want.insert(own(2));  // a folder
  EXPECT_EQ(left, want);
  // The link could also have been followed and its target changed or emptied, which the list of
  // names would not show.
  EXPECT_EQ(read_file(tmp.path() / "outside"), "keep");

  // This start's file stays whatever the others' names say.
  for (int t = 400; t < 420; ++t) std::ofstream(dir / own(t)) << t;
  // Ten files were left and twenty are new, so 30 match. By number alone 200 would go, yet it
  // takes one of the three places and only 419 and 418 keep the others.
  EXPECT_EQ(remove_old_log_files(dir, own(200), 3), 27u);  // of 29 others, two stay
  EXPECT_TRUE(fs::exists(dir / own(200)));
  EXPECT_TRUE(fs::exists(dir / own(419)));
  EXPECT_TRUE(fs::exists(dir / own(418)));
  EXPECT_FALSE(fs::exists(dir / own(417)));
  // A folder that is not there, or not a folder, is nothing to clean.
  EXPECT_EQ(remove_old_log_files(tmp.path() / "missing", own(200)), 0u);
  EXPECT_EQ(remove_old_log_files(tmp.path() / "outside", own(200)), 0u);
}

// The real sink: past the cap, the warning and the session's end still reach the file, and its
// last line counts what was left out.
TEST(StartupLog, PastTheCapWarningsAndMilestonesStillReachTheFile) {
  TempDir tmp;
  auto run = run_probe({{"TESSARY_CLIENT_LOG_DIR", tmp.path().string()}}, {"past-cap"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const fs::path file = only_log_file(tmp.path()).value();
  // The size must stay within the cap plus the reserve, even though the probe offers more than
  // fits.
  EXPECT_LE(fs::file_size(file), log_file_cap + log_file_reserve);
  std::ifstream in(file, std::ios::binary);
  // The file is about 64 MiB, so only its end is read. These 4096 bytes are enough for the closing
  // lines and one or more filler lines of over 1000 characters.
  in.seekg(-4096, std::ios::end);
  std::string tail(4096, '\0');
  in.read(tail.data(), 4096);
  // The read most likely begins in the middle of a line, so everything up to the first newline is
  // thrown away.
  auto lines = lines_of(tail.substr(tail.find('\n') + 1));
  // From the last line that fitted under the cap.
  while (lines.size() > 1 && lines[1].find("probe filler") != std::string::npos) lines.erase(lines.begin());
  // The last filler line that fitted, the cap notice, a count, the warning, a second count, the
  // session's end and the final count.
  ASSERT_EQ(lines.size(), 7u) << tail;
  EXPECT_TRUE(lines[0].ends_with(" INFO tessary: probe filler text=\"" + std::string(1000, 'f') + "\"")) << lines[0].substr(0, 80);
  EXPECT_EQ(without_time(lines[1]),
            " WARN tessary: log file size cap reached; only warnings, errors and session starts and ends follow "
            "cap_bytes=67108864");
  const std::string count = " WARN tessary: log file size cap: lines left out dropped=";
  ASSERT_TRUE(without_time(lines[2]).starts_with(count)) << lines[2];
  // The exact number depends on the length of the filler lines, so it is taken from the first
  // count and the later ones are checked against it.
  const std::uint64_t dropped = std::stoull(lines[2].substr(lines[2].rfind('=') + 1));
  EXPECT_GT(dropped, 1000u);
  EXPECT_EQ(without_time(lines[3]), " WARN tessary: probe warning after the cap");
  // The info line after it was left out too.
  EXPECT_EQ(without_time(lines[4]), count + std::to_string(dropped + 1));
  EXPECT_EQ(without_time(lines[5]), " INFO tessary: probe session ended");
  // The session's end is a milestone and was not dropped, so the total is the same as in the count
  // before it.
  EXPECT_EQ(without_time(lines[6]), count + std::to_string(dropped + 1));
}

// Threads that still log while the process ends: exit() runs the static destructors under them,
// and the line before the log's end stays its last.
TEST(StartupLog, ThreadsThatLogWhileTheProcessEndsFindTheLogAndWriteNothingPastItsEnd) {
  // The outcome depends on how the threads happen to run, so one pass proves little and the probe
  // is started ten times. Each run has its own folder, so that only_log_file finds a single file.
  for (int i = 0; i < 10; ++i) {
    TempDir tmp;
    auto run = run_probe({{"TESSARY_CLIENT_LOG_DIR", tmp.path().string()}}, {"exit-under-loggers"});
    ASSERT_EQ(run.exit_code, 0) << "run " << i << ": " << run.err;
    const auto lines = lines_of(read_file(only_log_file(tmp.path()).value()));
    ASSERT_FALSE(lines.empty());
    // A line from a thread that was still logging would stand after this one if the log accepted
    // anything past its end.
    EXPECT_EQ(without_time(lines.back()), " INFO tessary: probe ended") << "run " << i;
  }
}

// The real start-up code: after it, the folder holds the newest ten of the client's own.
TEST(StartupLog, AStartKeepsTheNewestTenFiles) {
  TempDir tmp;
  const fs::path dir = tmp.path() / "logs";
  fs::create_directory(dir);
  ::chmod(dir.c_str(), 0700);
  // Eleven earlier starts, a second apart, long ago, and a file of someone else's.
  for (int t = 1000; t < 1011; ++t) std::ofstream(dir / ("tessary-client-startup-" + std::to_string(t) + ".log")) << t;
  std::ofstream(dir / "notes.txt") << "keep";
  // The probe adds a file of its own to the eleven, which makes twelve. The two oldest, 1000 and
  // 1001, have to go, and 1002 is the oldest to stay.
  auto run = run_probe({{"TESSARY_CLIENT_LOG_DIR", dir.string()}}, {"events"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  std::size_t own = 0;
  // Adds 1 for each matching name. The probe's own file has a name that depends on the clock, so
  // it is counted and not looked up.
  for (const auto& e : fs::directory_iterator(dir)) own += e.path().filename().string().starts_with("tessary-client-startup-");
  EXPECT_EQ(own, 10u);
  EXPECT_FALSE(fs::exists(dir / "tessary-client-startup-1000.log"));
  EXPECT_FALSE(fs::exists(dir / "tessary-client-startup-1001.log"));
  EXPECT_TRUE(fs::exists(dir / "tessary-client-startup-1002.log"));
  EXPECT_TRUE(fs::exists(dir / "notes.txt"));
}

TEST(LogDir, FirstUsableVariableWinsAndEmptyRelativeOrNonUtf8CountAsUnset) {
  TempDir tmp;
  const fs::path root = tmp.path();
  const std::string own = (root / "own").string(), state = (root / "state").string(), home = (root / "home").string(),
                    tmpdir = (root / "tmp").string();
  // One environment and the folder it must lead to. The test makes none of these folders, so the
  // choice is checked on the variables' text alone.
  struct Case {
    const char* name;
    std::map<std::string, std::string> vars;
    fs::path want;
  };
  // The order is the client's own variable, XDG_STATE_HOME, HOME, TMPDIR and last /tmp. An
  // unusable value passes the choice to the next one instead of failing. The first is taken as it
  // stands, the others get Tessary/logs appended, and HOME gets .local/state before that.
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
    // Holds just the variables of the case, so the HOME or TMPDIR of whoever runs the tests has no
    // part in the result.
    rt::MapEnvironment env;
    for (const auto& [k, v] : c.vars) env.set(k, v);
    EXPECT_EQ(choose_log_dir(env), c.want) << c.name;
  }
}

TEST(LogDir, FoldersAre0700AndTheFile0600WhateverTheUmask) {
  TempDir tmp;
  // With a umask of 0 the kernel removes no bits from a requested mode. Code that relied on the
  // usual umask to keep others out would show up here with wider modes.
  ScopedUmask open_umask(0);
  const auto now = std::chrono::system_clock::time_point{} + std::chrono::seconds(1234);
  const fs::path dir = tmp.path() / "state" / "Tessary" / "logs";
  auto opened = open_log_file(dir, now);
  // On success the variant holds no string, and std::get would throw. That is no problem here,
  // because the text after the macro is evaluated only when the assertion fails.
  ASSERT_TRUE(std::holds_alternative<OpenedLogFile>(opened)) << std::get<std::string>(opened);
  auto file = std::get<OpenedLogFile>(opened);
  EXPECT_EQ(file.path, dir / "tessary-client-startup-1234.log");
  // None of the three folders existed, so open_log_file had to make the parents too, and each must
  // be closed to other users, not just the innermost.
  for (const auto& folder : {tmp.path() / "state", tmp.path() / "state/Tessary", dir}) {
    EXPECT_EQ(mode_of(folder), 0700u) << folder;
  }
  EXPECT_EQ(mode_of(file.path), 0600u);
  // The descriptor now belongs to the caller, which closes it after writing.
  ASSERT_EQ(::write(file.fd, "one\n", 4), 4);
  ::close(file.fd);

  // A second start in the same second appends to the same file.
  auto again = open_log_file(dir, now);
  // The file name comes from the time in whole seconds, so both starts get the same name. Opening
  // must neither fail because the file exists nor cut off its earlier text.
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
  // The link has exactly the name that the next open will use. Following it would write log lines
  // into a file somewhere else.
  fs::create_symlink(target, dir / log_file_name(now));
  auto opened = open_log_file(dir, now);
  ASSERT_TRUE(std::holds_alternative<std::string>(opened));
  // Refusing is not enough if the target was opened and emptied first, so its content is checked
  // as well.
  EXPECT_EQ(read_file(target), "keep");

  const fs::path regular = tmp.path() / "a-file";
  { std::ofstream(regular) << "x"; }
  // A regular file stands where a parent folder is needed, so the folder can't be made. This must
  // come back as a message and not as an exception.
  EXPECT_TRUE(std::holds_alternative<std::string>(open_log_file(regular / "logs", now)));

  // Only root can normally give a folder to another user, so this part is skipped for other users.
  // Root could write to the folder anyway, so the refusal has to come from a check of the owner
  // and not from a failed open.
  if (::geteuid() == 0) {
    const fs::path foreign = tmp.path() / "foreign";
    fs::create_directory(foreign);
    ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
    auto refused = open_log_file(foreign, now);
    ASSERT_TRUE(std::holds_alternative<std::string>(refused));
    EXPECT_NE(std::get<std::string>(refused).find("belongs to another user"), std::string::npos);
  }
}

// Matches the complete line. Version, system and processor are fixed in the pattern, so it must
// change along with them. The two spaces before INFO come from padding the level to five
// characters.
const std::regex startup_line(
    R"(^\S+\.\d{6}Z  INFO tessary: Tessary client startup diagnostics enabled version="1\.0\.2" target_os="linux" target_arch="x86_64" log_path=Some\(".+"\)$)");

TEST(StartupLog, FileGetsTheStartupLineWithoutColourAndTheFilterApplies) {
  TempDir tmp;
  const fs::path dir = tmp.path() / "logs";
  // One invalid directive among valid ones: the whole default applies, not the valid part.
  auto run = run_probe({{"TESSARY_CLIENT_LOG_DIR", dir.string()}, {"TESSARY_LOG", "debug,sdl=nonsense"}},
                       {"events", "spdlog"}, /*stderr_on_terminal=*/true);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  // Standard error is a terminal here, yet nothing may appear on it while the log has a file.
  EXPECT_EQ(run.err, "");
  const auto file = only_log_file(dir);
  ASSERT_TRUE(file);
  const std::string text = read_file(*file);
  std::istringstream lines(text);
  std::string first;
  std::getline(lines, first);
  EXPECT_TRUE(std::regex_match(first, startup_line)) << first;
  // The pattern accepts any path, so this checks that the logged one is the file really in use.
  EXPECT_NE(first.find("log_path=Some(\"" + file->string() + "\")"), std::string::npos);
  EXPECT_EQ(text.find('\x1b'), std::string::npos) << "colour codes in the file";
  EXPECT_NE(text.find(" INFO tessary: probe info"), std::string::npos);
  // The bare "debug" was valid by itself and would have let this line through, so its absence
  // shows that the whole list was rejected.
  EXPECT_EQ(text.find("probe debug"), std::string::npos);
  EXPECT_EQ(text.find("probe sdl info"), std::string::npos);
  EXPECT_NE(text.find(" WARN sdl: probe sdl warn"), std::string::npos);
  EXPECT_NE(text.find(" INFO tessary_client_core::rfb_session: probe rfb info"), std::string::npos);
  // A message sent through the spdlog library must land in the same file, under a target of its
  // own.
  EXPECT_NE(text.find(" WARN spdlog: probe through spdlog 7"), std::string::npos);

  // The same with a filter that parses.
  const fs::path dir2 = tmp.path() / "logs2";
  // The second run gets a folder of its own, since only_log_file refuses a folder with two files.
  // "tessary_client_core" is not below "tessary", so it falls under the bare warn and its info
  // line must be missing.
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
  // The folder to be made lies inside one without write permission. Root would not be held back by
  // that, so the probe is asked to run as nobody.
  const std::map<std::string, std::string> env{{"TESSARY_CLIENT_LOG_DIR", (locked / "logs").string()}};
  struct Case {
    const char* name;
    bool terminal;
    std::optional<std::string> no_color;
    bool coloured;
  };
  // Colour needs a terminal, and a NO_COLOR with a value turns it off. Set but empty, it changes
  // nothing.
  const Case cases[] = {
      {"pipe", false, std::nullopt, false},
      {"terminal", true, std::nullopt, true},
      {"terminal, NO_COLOR empty", true, std::string(), true},
      {"terminal, NO_COLOR=1", true, std::string("1"), false},
  };
  for (const auto& c : cases) {
    auto vars = env;
    // Left out entirely when there is no value, because an unset variable and an empty one are
    // separate cases.
    if (c.no_color) vars["NO_COLOR"] = *c.no_color;
    auto run = run_probe(vars, {"as-nobody"}, c.terminal);
    ASSERT_EQ(run.exit_code, 0) << c.name;
    EXPECT_FALSE(fs::exists(locked / "logs")) << c.name;
    EXPECT_NE(run.err.find("Tessary client startup diagnostics enabled"), std::string::npos) << c.name;
    EXPECT_NE(run.err.find("log_path=None"), std::string::npos) << c.name << ": " << run.err;
    // Compares both ways: colour codes must be there when expected and absent otherwise.
    EXPECT_EQ(run.err.find('\x1b') != std::string::npos, c.coloured) << c.name << ": " << run.err;
  }
}

TEST(StartupLog, AFailingRuntimeTaskIsLoggedAndTheProcessGoesOn) {
  TempDir tmp;
  auto run = run_probe({{"TESSARY_CLIENT_LOG_DIR", tmp.path().string()}}, {"panic-task"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const std::string text = read_file(only_log_file(tmp.path()).value());
  // The doubled backslash before the n matches a backslash and the letter n as written in the log.
  // The line break inside the failure text is escaped, so the event stays on one line.
  const std::regex panic_line(
      R"(\S+Z ERROR tessary: client panic during startup/session runtime panic="panicked at \S+startup_probe\.cpp:\d+:\d+:\\nprobe failure")");
  EXPECT_TRUE(std::regex_search(text, panic_line)) << text;
  // Written after the failure, so together with the exit code of 0 it shows that the process
  // carried on.
  EXPECT_NE(text.find("probe after panic"), std::string::npos);
}

// Nothing catches it, so the process ends; the log names the site of the work that failed (its
// line of the probe), not "<unknown>:0:0".
TEST(StartupLog, AFailureNothingCatchesIsLoggedAtItsSite) {
  TempDir tmp;
  auto run = run_probe({{"TESSARY_CLIENT_LOG_DIR", tmp.path().string()}}, {"panic-ui"});
  // A process ended by a signal passes as well, since run_probe reports -1 for it. The log text
  // below shows that the probe really started and failed in the intended way.
  EXPECT_NE(run.exit_code, 0);
  const std::string text = read_file(only_log_file(tmp.path()).value());
  // Line and column must start with a digit from 1 to 9, so a position of 0, which stands for an
  // unknown place, does not match.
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
  // In the last case sdl does get info from the bare directive. A filter that parses replaces the
  // default completely, including the default's stricter rule for sdl.
  const Case cases[] = {
      {nullptr, "tessary_info=true sdl_info=false"},
      {"warn", "tessary_info=false sdl_info=false"},
      {"info,tessary=warn", "tessary_info=false sdl_info=true"},
  };
  for (const Case& c : cases) {
    TempDir tmp;
    std::map<std::string, std::string> env{{"TESSARY_CLIENT_LOG_DIR", tmp.path().string()}};
    // For the default the variable stays unset. The probe gets no other variables from this
    // process, so a TESSARY_LOG of the person running the tests can't leak in.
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
