#pragma once
// The process log: one file per start in a per-user folder, a level filter, one line per event,
// and the fatal-error hook. main() installs it before anything else runs.

#include "tessary/log.hpp"
#include "tessary/runtime/environment.hpp"
#include "tessary/runtime/panic.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tessary::shell {

// The variable whose whole value replaces the default filter.
inline constexpr std::string_view log_filter_variable = "TESSARY_LOG";

// Which events pass, by target and level.
class LogFilter {
 public:
  // Info and above from everything; warn and above from the window shell ("sdl") and the GPU
  // renderer ("opengl").
  static LogFilter default_filter();
  // A comma-separated list of directives, each "level" or "target=level", where level is one of
  // off, error, warn, info, debug, trace (any case) and target a module path such as
  // "tessary_client_core::rfb_session". nullopt when a directive is invalid or there is none.
  static std::optional<LogFilter> parse(std::string_view text);
  // The variable's value when all of it parses, else the default.
  static LogFilter from_environment(const rt::Environment& env);

  // The directive with the longest target that names `target` or a module above it decides;
  // a target no directive names passes nothing.
  bool enabled(log::Level level, std::string_view target) const;
  // The most verbose level any directive lets through; nullopt when all are off.
  std::optional<log::Level> most_verbose() const;

 private:
  struct Directive {
    std::string target;               // empty: every target
    std::optional<log::Level> level;  // nullopt: off
  };
  std::vector<Directive> directives_;
};

// One log line with its newline: RFC 3339 UTC time with microseconds, the five-character level,
// "target:", the message and the fields. Colour codes only when `colour`.
std::string format_log_line(std::chrono::system_clock::time_point when, const log::Event& event, bool colour);

// The first of: TESSARY_CLIENT_LOG_DIR itself; XDG_STATE_HOME/Tessary/logs;
// HOME/.local/state/Tessary/logs; the temporary folder (TMPDIR, else /tmp)/Tessary/logs.
// A variable counts only when it is valid UTF-8, not empty and an absolute path.
std::filesystem::path choose_log_dir(const rt::Environment& env);

// "tessary-client-startup-{seconds since the epoch}.log"; 0 before the epoch.
std::string log_file_name(std::chrono::system_clock::time_point now);

struct OpenedLogFile {
  int fd = -1;  // open for appending; the caller owns it
  std::filesystem::path path;
};

// Creates the folder with its missing parents (mode 0700) and opens the file for appending
// (mode 0600, never through a symbolic link). The folder must end up a directory owned by this
// user, so a folder someone else made in a shared place is refused. Returns why it failed.
std::variant<OpenedLogFile, std::string> open_log_file(const std::filesystem::path& dir,
                                                       std::chrono::system_clock::time_point now);

// Bytes one start's log file may grow to: a peer that makes events at will cannot fill the disk.
inline constexpr std::uint64_t log_file_cap = std::uint64_t{64} << 20;
// Beyond the cap, room for what must still be told: warnings, errors, milestones.
inline constexpr std::uint64_t log_file_reserve = std::uint64_t{1} << 20;
// The last part of that reserve is for milestones alone, so that a stream of warnings cannot
// keep a session's end out of the file.
inline constexpr std::uint64_t log_file_milestone_reserve = std::uint64_t{64} << 10;

// What a line is to a full file: ordinary lines stop at the cap; warnings and errors may use the
// reserve; milestones (Event::milestone) its last part too.
enum class LineKind { ordinary, important, milestone };
LineKind line_kind(const log::Event& event);

struct LogFileLimits {
  std::uint64_t cap = log_file_cap;
  std::uint64_t reserve = log_file_reserve;
  std::uint64_t milestone_reserve = log_file_milestone_reserve;
};

// Writes whole lines to a descriptor. With limits, the first line that would take the file past
// its cap is replaced by a line saying that only warnings, errors and milestones follow; from
// then on ordinary lines are counted, not written. A kept line that follows lines left out is
// preceded by a count line; each count line gives the running total of lines left out since the
// cap was reached, and finish() writes that total as the file's last line.
// Room for that last line is always kept.
class LogLineWriter {
 public:
  LogLineWriter(int fd, std::optional<LogFileLimits> limits, std::uint64_t already_written = 0)
      : fd_(fd), limits_(limits), written_(already_written) {}
  void write(std::string_view line, LineKind kind = LineKind::ordinary);
  // Once the cap was reached: the count of lines left out, as the last line. Nothing is written
  // after it.
  void finish();
  // `line`, the end's milestone, as the last line; once the cap was reached, the count of lines
  // left out since the last count goes before it. Nothing is written after it.
  void finish_with(std::string_view line);

  bool capped() const { return capped_; }
  std::uint64_t dropped() const { return dropped_; }
  std::uint64_t written() const { return written_; }

 private:
  bool fits(std::uint64_t bytes, LineKind kind) const;
  void put(std::string_view line);

  int fd_;
  std::optional<LogFileLimits> limits_;
  std::uint64_t written_;
  bool capped_ = false;
  bool finished_ = false;
  bool ended_ = false;  // the last line is written: nothing follows it
  std::uint64_t dropped_ = 0;
  std::uint64_t dropped_told_ = 0;
};

// Log files of the client's own name pattern ("tessary-client-startup-{digits}.log") kept in the
// folder at a start, this start's file among them.
inline constexpr std::size_t kept_log_files = 10;

// Removes the older log files of the client's own name pattern from `dir`, newest by the time in
// their names, keeping `keep` with `current` (this start's file name) always among them. Only
// regular files of this user are touched: links, folders and every other name are left alone.
// Returns how many were removed.
std::size_t remove_old_log_files(const std::filesystem::path& dir, std::string_view current,
                                 std::size_t keep = kept_log_files);

// Chooses the folder, opens this start's file, removes the older files beyond the newest ten, or
// falls back to standard error (coloured when it is a terminal and NO_COLOR is unset or empty);
// builds the filter from the environment and installs the process-wide sink; code that logs
// through spdlog directly lands there too. False when a sink is installed already.
bool install_startup_log(const rt::Environment& env,
                         std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// Ends the log: the count of lines left out when the cap was reached (see
// LogLineWriter::finish), and no line after it. log::last_milestone ends it the same way just
// after its own line. main calls it when the window has closed.
void finish_startup_log();

// This start's log file, once install_startup_log opened it.
std::optional<std::filesystem::path> startup_log_path();

// INFO "Tessary client startup diagnostics enabled" with version, target_os, target_arch and
// log_path.
void log_startup_event();

// Replaces std::terminate's report: the failure is logged through rt::log_panic (the event
// "client panic during startup/session runtime"), then the process aborts as before. Failures in
// runtime tasks reach rt::log_panic without this and the process goes on.
void install_fatal_error_hook();

// Logs the failure through rt::log_panic and aborts: start-up cannot go on.
[[noreturn]] void fatal(std::string_view message, rt::SourceLocation where = rt::SourceLocation::current());

}  // namespace tessary::shell
