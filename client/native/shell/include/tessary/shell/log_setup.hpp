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

// Writes whole lines to a descriptor. With a cap, a line that would take the bytes written past
// it is replaced by one last line saying that the log stops there, and nothing more is written.
class LogLineWriter {
 public:
  LogLineWriter(int fd, std::optional<std::uint64_t> cap, std::uint64_t already_written = 0)
      : fd_(fd), cap_(cap), written_(already_written) {}
  void write(std::string_view line);
  bool stopped() const { return stopped_; }

 private:
  int fd_;
  std::optional<std::uint64_t> cap_;
  std::uint64_t written_;
  bool stopped_ = false;
};

// Chooses the folder, opens this start's file or falls back to standard error (coloured when it
// is a terminal and NO_COLOR is unset or empty), builds the filter from the environment and
// installs the process-wide sink; code that logs through spdlog directly lands there too.
// False when a sink is installed already.
bool install_startup_log(const rt::Environment& env,
                         std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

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
