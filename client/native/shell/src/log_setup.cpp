/*
 * Sets up the client's log at start-up: it opens a file named after the start time, or falls back
 * to standard error, and makes one writer the sink for the client's own events and for spdlog. An
 * event passes the filter, becomes one line of text and goes, under a lock, to a line writer that
 * holds the file to a size cap with some room above it for important lines. install_startup_log
 * does its work once and prunes older files; finish_startup_log, or an event marked as last, ends
 * the log. The fatal-error functions log their message before they abort.
 */
#include "tessary/shell/log_setup.hpp"

#include "tessary/log_filter.hpp"
#include "tessary/runtime/panic.hpp"
#include "tessary/shell/build_info.hpp"
#include "tessary/text.hpp"

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <memory>
#include <mutex>

namespace tessary::shell {

namespace {

// The result is nullopt both for "off" and for an unknown word; `ok` tells the two apart.
std::optional<log::Level> parse_level(std::string_view word, bool& ok) {
  const std::string lower = text::ascii_lower(word);
  ok = true;
  if (lower == "off") return std::nullopt;
  if (lower == "error") return log::Level::error;
  if (lower == "warn") return log::Level::warn;
  if (lower == "info") return log::Level::info;
  if (lower == "debug") return log::Level::debug;
  if (lower == "trace") return log::Level::trace;
  ok = false;
  return std::nullopt;
}

bool valid_target(std::string_view target) {
  if (target.empty()) return false;
  for (const char c : target) {
    const bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                      c == ':' || c == '-' || c == '.';
    if (!word) return false;
  }
  return true;
}

std::string_view trim_ascii(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// A prefix match that ends only at a `::` boundary: "sdl" covers "sdl" and "sdl::audio" but not
// "sdlmixer". The empty directive target covers everything.
bool names(std::string_view directive_target, std::string_view target) {
  if (directive_target.empty()) return true;
  if (target.substr(0, directive_target.size()) != directive_target) return false;
  return target.size() == directive_target.size() || target.substr(directive_target.size(), 2) == "::";
}

// A usable folder variable: set, UTF-8, not empty, absolute.
std::optional<std::filesystem::path> folder_variable(const rt::Environment& env, std::string_view name) {
  auto value = env.get(name);
  if (!value || value->empty() || !text::valid_utf8(*value) || value->front() != '/') return std::nullopt;
  return std::filesystem::path(*value);
}

std::string system_text(int error) { return std::strerror(error); }

// One write may take only part of the bytes, so the rest is offered again. An interrupted call is
// repeated; any other failure drops what is left.
void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // nowhere left to report it
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// The mutex guards the line writer and `closed_`. The filter and the colour choice do not change
// after construction, so filtering and formatting stay outside the lock; two threads may therefore
// write their lines in another order than their time stamps.
class LogWriter {
 public:
  LogWriter(int fd, std::optional<LogFileLimits> limits, std::uint64_t size, bool colour, LogFilter filter)
      : lines_(fd, limits, size), colour_(colour), filter_(std::move(filter)) {}
  void write(const log::Event& event) {
    if (!filter_.enabled(event.level, event.target)) return;
    const std::string line = format_log_line(std::chrono::system_clock::now(), event, colour_);
    std::lock_guard lock(mutex_);
    if (closed_) return;
    // Writing the last line and closing happen under one hold of the lock, so no other thread's
    // line can follow it.
    if (event.last) {
      lines_.finish_with(line);
      closed_ = true;
      return;
    }
    lines_.write(line, line_kind(event));
  }
  // May come after a last event: the line writer is finished by then and adds nothing.
  void finish() {
    std::lock_guard lock(mutex_);
    lines_.finish();
    closed_ = true;
  }

 private:
  LogLineWriter lines_;
  bool colour_;
  LogFilter filter_;
  std::mutex mutex_;
  bool closed_ = false;
};

// spdlog's `critical` has no case of its own and goes through the default to error.
log::Level from_spdlog(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::trace: return log::Level::trace;
    case spdlog::level::debug: return log::Level::debug;
    case spdlog::level::info: return log::Level::info;
    case spdlog::level::warn: return log::Level::warn;
    default: return log::Level::error;
  }
}

// Code that logs through spdlog itself reaches the same sink as everything else.
class ForwardToLog final : public spdlog::sinks::base_sink<std::mutex> {
 protected:
  // A logger without a name, such as the default one installed below, appears under the target
  // "spdlog".
  void sink_it_(const spdlog::details::log_msg& msg) override {
    const std::string_view name(msg.logger_name.data(), msg.logger_name.size());
    log::emit(from_spdlog(msg.level), name.empty() ? std::string_view("spdlog") : name,
              std::string_view(msg.payload.data(), msg.payload.size()));
  }
  void flush_() override {}
};

// Neither is ever destroyed: threads that outlive main (detached ones, or any while exit()
// runs the static destructors) may still log and ask for the path.
std::optional<std::filesystem::path>& log_path_cell() {
  static auto* path = new std::optional<std::filesystem::path>;
  return *path;
}

std::shared_ptr<LogWriter>& log_writer_cell() {
  static auto* writer = new std::shared_ptr<LogWriter>;
  return *writer;
}

// Room always kept for the count of lines left out: its time, level, target, message and a
// number of at most 20 digits take less.
constexpr std::uint64_t count_line_room = 256;

// Formatted without colour because a cap is set only for a file, and colour only for standard
// error.
std::string cap_reached_line(std::uint64_t cap) {
  const log::Event event{log::Level::warn,
                         "tessary",
                         "log file size cap reached; only warnings, errors and session starts and ends follow",
                         {{"cap_bytes", cap}}};
  return format_log_line(std::chrono::system_clock::now(), event, false);
}

std::string left_out_line(std::uint64_t dropped) {
  const log::Event event{log::Level::warn, "tessary", "log file size cap: lines left out", {{"dropped", dropped}}};
  return format_log_line(std::chrono::system_clock::now(), event, false);
}

constexpr std::string_view log_file_prefix = "tessary-client-startup-";
constexpr std::string_view log_file_suffix = ".log";

// The time in a name that log_file_name could have made; nullopt for every other name.
std::optional<std::uint64_t> log_file_time(std::string_view name) {
  // With `<=` at least one character is left between prefix and suffix, and the two cannot overlap
  // in a short name.
  if (name.size() <= log_file_prefix.size() + log_file_suffix.size()) return std::nullopt;
  if (!name.starts_with(log_file_prefix) || !name.ends_with(log_file_suffix)) return std::nullopt;
  const std::string_view digits =
      name.substr(log_file_prefix.size(), name.size() - log_file_prefix.size() - log_file_suffix.size());
  // std::to_string writes no leading zeros, so "007" is not one of our names while "0" is.
  if (digits.size() > 1 && digits.front() == '0') return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // from_chars stops at the first character that is not a digit. Comparing `end` refuses "12a",
  // and `error` catches a number too large for 64 bits.
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

}  // namespace

// Everything from info up, but sdl and opengl from warn up. This works because enabled() lets the
// longest matching target decide.
LogFilter LogFilter::default_filter() {
  LogFilter f;
  f.directives_ = {{"", log::Level::info}, {"sdl", log::Level::warn}, {"opengl", log::Level::warn}};
  return f;
}

// Reads a comma-separated list such as "warn,net=debug": everything from warn up, and net from
// debug up. Empty items, as after a trailing comma, are skipped. A single bad item voids the whole
// text, and so does a text without any item.
std::optional<LogFilter> LogFilter::parse(std::string_view text) {
  LogFilter f;
  while (true) {
    const std::size_t comma = text.find(',');
    const std::string_view item = trim_ascii(text.substr(0, comma));
    if (!item.empty()) {
      const std::size_t eq = item.find('=');
      Directive d;
      bool ok = false;
      if (eq == std::string_view::npos) {
        d.level = parse_level(item, ok);
      } else {
        d.target = std::string(trim_ascii(item.substr(0, eq)));
        d.level = parse_level(trim_ascii(item.substr(eq + 1)), ok);
        // An item with `=` needs a target, so "=info" is refused; a level for everything is
        // written without the sign.
        ok = ok && valid_target(d.target);
      }
      if (!ok) return std::nullopt;
      f.directives_.push_back(std::move(d));
    }
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  if (f.directives_.empty()) return std::nullopt;
  return f;
}

// A variable that is unset, not UTF-8 or not parseable gives the default filter as a whole, never
// a part of what was written.
LogFilter LogFilter::from_environment(const rt::Environment& env) {
  const auto value = env.get(log_filter_variable);
  if (value && text::valid_utf8(*value)) {
    if (auto parsed = parse(*value)) return std::move(*parsed);
  }
  return default_filter();
}

// The longest matching target decides alone. Under the default filter "sdl::audio" matches both ""
// and "sdl"; "sdl" is longer, so its info events are refused. A winner set to "off" has no level
// and refuses everything, even where a shorter target would let the event pass.
bool LogFilter::enabled(log::Level level, std::string_view target) const {
  const Directive* best = nullptr;
  for (const auto& d : directives_) {
    // A later directive of the same target wins.
    if (names(d.target, target) && (best == nullptr || d.target.size() >= best->target.size())) best = &d;
  }
  return best != nullptr && best->level && level >= *best->level;
}

// The lowest level that some directive lets through, whatever its target; nullopt when all are
// off. It serves as a common floor ahead of the test by target.
std::optional<log::Level> LogFilter::most_verbose() const {
  std::optional<log::Level> lowest;
  for (const auto& d : directives_) {
    if (d.level && (!lowest || *d.level < *lowest)) lowest = d.level;
  }
  return lowest;
}

std::string format_log_line(std::chrono::system_clock::time_point when, const log::Event& event, bool colour) {
  using namespace std::chrono;
  const auto micros = duration_cast<microseconds>(when.time_since_epoch()).count();
  std::time_t secs = static_cast<std::time_t>(micros / 1'000'000);
  long frac = static_cast<long>(micros % 1'000'000);
  // The division rounds towards zero, so a time before 1970 leaves a negative remainder. One
  // microsecond before the epoch gives 0 seconds and -1, which becomes -1 seconds and 999999.
  if (frac < 0) {
    frac += 1'000'000;
    --secs;
  }
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char stamp[48];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02dT%02d:%02d:%02d.%06ldZ", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, frac);

  struct Look {
    std::string_view name, paint;
  };
  static constexpr Look looks[] = {{"TRACE", "\x1b[35m"}, {"DEBUG", "\x1b[34m"}, {" INFO", "\x1b[32m"},
                                   {" WARN", "\x1b[33m"}, {"ERROR", "\x1b[31m"}};
  // The level's number is the index, so the table must keep the order of log::Level. The names are
  // padded to five characters to keep the columns aligned.
  const Look& look = looks[static_cast<int>(event.level)];
  const std::string_view level = look.name, paint = look.paint;
  constexpr std::string_view dim = "\x1b[2m", reset = "\x1b[0m";

  std::string line;
  line.reserve(64 + event.message.size());
  if (colour) line.append(dim);
  line.append(stamp);
  if (colour) line.append(reset);
  line += ' ';
  if (colour) line.append(paint);
  line.append(level);
  if (colour) line.append(reset);
  line += ' ';
  if (colour) line.append(dim);
  line.append(event.target).append(":");
  if (colour) line.append(reset);
  line += ' ';
  line.append(event.message);
  for (const auto& field : event.fields) {
    line += ' ';
    line.append(field.format());
  }
  line += '\n';
  return line;
}

// A milestone stays one whatever its level, so an info event can still use the room kept for
// milestones.
LineKind line_kind(const log::Event& event) {
  if (event.milestone) return LineKind::milestone;
  return event.level >= log::Level::warn ? LineKind::important : LineKind::ordinary;
}

// Call only when limits are set. With cap 1000, reserve 600, milestone reserve 200 and 1000 bytes
// written, `used` is 1256: an important line may take 1400 - 1256 = 144 bytes, a milestone 1600 -
// 1256 = 344. The room for a count line is held back from both, so finish() can write one without
// asking.
bool LogLineWriter::fits(std::uint64_t bytes, LineKind kind) const {
  std::uint64_t limit = limits_->cap + limits_->reserve;
  if (kind != LineKind::milestone) limit -= std::min(limits_->milestone_reserve, limits_->reserve);
  const std::uint64_t used = written_ + count_line_room;
  // The first test keeps the unsigned subtraction in the second from wrapping round.
  return used <= limit && bytes <= limit - used;
}

// Counts the whole line even if the write fails part way, so the total may run ahead of the file
// but not behind these writes.
void LogLineWriter::put(std::string_view line) {
  written_ += line.size();
  write_all(fd_, line);
}

// Up to the cap every line is kept. The first line that would cross it sets `capped_` for good, so
// a shorter ordinary line that would still fit is left out too. After that, important lines and
// milestones draw on the reserve.
void LogLineWriter::write(std::string_view line, LineKind kind) {
  if (ended_) return;
  if (!limits_) {
    put(line);
    return;
  }
  if (!capped_) {
    // The file may be past the cap already, since it can be reopened with content. With cap 1000
    // and 1200 written, std::min makes the room 0 instead of letting the subtraction wrap.
    if (line.size() <= limits_->cap - std::min(written_, limits_->cap)) {
      put(line);
      return;
    }
    capped_ = true;
    // The notice goes before the line that hit the cap, whether or not that line is kept. It needs
    // room as an important line does, and is left out when there is none.
    if (!finished_) {
      const std::string notice = cap_reached_line(limits_->cap);
      if (fits(notice.size(), LineKind::important)) put(notice);
    }
  }
  // Once finish() has written the final count after the cap, even an important line is only
  // counted.
  if (finished_ || kind == LineKind::ordinary) {
    ++dropped_;
    return;
  }
  // Lines left out since the last count line make the next kept line tell the running total, so
  // the count stands in the file even when the process never gets to finish().
  std::string count;
  if (dropped_ > dropped_told_) count = left_out_line(dropped_);
  // The count and the line are kept or refused together. On refusal `dropped_told_` stays as it
  // was, so the next kept line tells the larger total.
  if (!fits(count.size() + line.size(), kind)) {
    ++dropped_;
    return;
  }
  if (!count.empty()) {
    put(count);
    dropped_told_ = dropped_;
  }
  put(line);
}

// Writes one closing line and then refuses all others. The closing line counts as a milestone and
// so may use the whole reserve.
void LogLineWriter::finish_with(std::string_view line) {
  if (finished_) return;
  if (!limits_ || !capped_) {
    // Nothing left out yet: a line that reaches the cap now puts its notice before itself.
    write(line, LineKind::milestone);
    // Set only after the write: `ended_` would have refused the line, and `finished_` would have
    // suppressed the cap notice.
    finished_ = ended_ = true;
    return;
  }
  finished_ = ended_ = true;
  std::string count;
  if (dropped_ > dropped_told_) count = left_out_line(dropped_);
  // The room kept for a count line is what the count takes here.
  if (fits(line.size(), LineKind::milestone)) {
    put(count);
    put(line);
  } else {
    // The closing line did not fit, so it joins the count, which goes into the room held back by
    // fits().
    ++dropped_;
    put(left_out_line(dropped_));
  }
  dropped_told_ = dropped_;
}

// Writes nothing when the cap was not reached. Otherwise it writes the full total, even if an
// earlier count line already told the same number.
void LogLineWriter::finish() {
  if (finished_) return;
  finished_ = true;
  if (!capped_) return;
  put(left_out_line(dropped_));
  dropped_told_ = dropped_;
}

// Keeps the newest `keep` log files, this start's among them, and returns how many it deleted. The
// files are reached through the open folder descriptor, so replacing the folder's path midway
// cannot turn the deletion elsewhere. A failure means fewer deletions, not an error.
std::size_t remove_old_log_files(const std::filesystem::path& dir, std::string_view current, std::size_t keep) {
  const int folder = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return 0;
  struct stat st {};
  if (::fstat(folder, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
    ::close(folder);
    return 0;
  }
  // closedir() also closes the descriptor given to fdopendir(), so the listing gets a duplicate
  // and `folder` stays open for the calls by name.
  const int listing = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
  DIR* entries = listing < 0 ? nullptr : ::fdopendir(listing);
  if (entries == nullptr) {
    if (listing >= 0) ::close(listing);
    ::close(folder);
    return 0;
  }
  struct Candidate {
    std::uint64_t time;
    std::string name;
  };
  std::vector<Candidate> older;
  while (const dirent* entry = ::readdir(entries)) {
    const std::string_view name = entry->d_name;
    // Left out by name and not by time, so this start's file stays even when the clock was set
    // back and older files carry later times.
    if (name == current) continue;
    const auto time = log_file_time(name);
    if (!time) continue;
    struct stat file {};
    // Never through a link: only this user's own regular files go.
    if (::fstatat(folder, entry->d_name, &file, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(file.st_mode) || file.st_uid != ::geteuid()) continue;
    older.push_back({*time, std::string(name)});
  }
  ::closedir(entries);
  // Newest first, by number and not by text: 1000 is newer than 999 although it sorts before it as
  // a string.
  std::sort(older.begin(), older.end(),
            [](const Candidate& a, const Candidate& b) { return a.time != b.time ? a.time > b.time : a.name > b.name; });
  // This start's file is one of those kept.
  const std::size_t others_kept = keep == 0 ? 0 : keep - 1;
  std::size_t removed = 0;
  // With `keep` 5 and seven older files, four of those stay and indexes 4 to 6, the oldest three,
  // go. With `keep` 0 all older ones go, but the current file is still not touched.
  for (std::size_t i = others_kept; i < older.size(); ++i) {
    if (::unlinkat(folder, older[i].name.c_str(), 0) == 0) ++removed;
  }
  ::close(folder);
  return removed;
}

// The first usable variable wins, and an unusable one counts as unset. TESSARY_CLIENT_LOG_DIR is
// taken as it stands; the others get a subfolder, so XDG_STATE_HOME=/s gives /s/Tessary/logs.
std::filesystem::path choose_log_dir(const rt::Environment& env) {
  if (auto dir = folder_variable(env, "TESSARY_CLIENT_LOG_DIR")) return *dir;
  if (auto state = folder_variable(env, "XDG_STATE_HOME")) return *state / "Tessary" / "logs";
  if (auto home = folder_variable(env, "HOME")) return *home / ".local" / "state" / "Tessary" / "logs";
  const auto tmp = folder_variable(env, "TMPDIR").value_or("/tmp");
  return tmp / "Tessary" / "logs";
}

// Whole seconds since 1970, with earlier times counted as 0. Two starts within one second share a
// name and append to the same file. log_file_time() must be able to read this form back, so change
// the two together.
std::string log_file_name(std::chrono::system_clock::time_point now) {
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  return "tessary-client-startup-" + std::to_string(secs < 0 ? 0 : secs) + ".log";
}

// Returns the open descriptor, which the caller then owns, or the reason there is none.
std::variant<OpenedLogFile, std::string> open_log_file(const std::filesystem::path& dir,
                                                       std::chrono::system_clock::time_point now) {
  std::filesystem::path prefix;
  // Creates each missing folder from the root down, open to this user only. A part that exists is
  // accepted here even if it is a file; the checks after the loop look at the final folder.
  for (const auto& part : dir) {
    prefix /= part;
    if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) {
      return "create log folder " + prefix.string() + ": " + system_text(errno);
    }
  }
  struct stat folder {};
  if (::stat(dir.c_str(), &folder) != 0) return "log folder " + dir.string() + ": " + system_text(errno);
  if (!S_ISDIR(folder.st_mode)) return "log folder " + dir.string() + " is not a directory";
  if (folder.st_uid != ::geteuid()) return "log folder " + dir.string() + " belongs to another user";

  const std::filesystem::path path = dir / log_file_name(now);
  // Non-blocking only so that a planted FIFO cannot hold the start-up; cleared below.
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
  if (fd < 0) return "open log file " + path.string() + ": " + system_text(errno);
  struct stat file {};
  // An existing file is accepted by O_CREAT, so its type and owner are checked on the descriptor
  // before anything is written.
  if (::fstat(fd, &file) != 0 || !S_ISREG(file.st_mode) || file.st_uid != ::geteuid()) {
    ::close(fd);
    return "log file " + path.string() + " is not a regular file of this user";
  }
  // The mode given to open() counts only for a new file. An existing one with mode 0644 has 0044
  // left under the mask and is narrowed to 0600.
  if ((file.st_mode & 0077) != 0) ::fchmod(fd, 0600);
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return OpenedLogFile{fd, path};
}

bool install_startup_log(const rt::Environment& env, std::chrono::system_clock::time_point now) {
  static std::atomic<bool> installed{false};
  // The exchange lets exactly one caller through, even when several threads arrive at once.
  if (installed.exchange(true)) return false;

  int fd = STDERR_FILENO;
  bool colour = false;
  std::optional<LogFileLimits> limits;  // standard error is the user's to bound
  std::uint64_t size = 0;
  const std::filesystem::path dir = choose_log_dir(env);
  auto opened = open_log_file(dir, now);
  if (auto* file = std::get_if<OpenedLogFile>(&opened)) {
    fd = file->fd;
    log_path_cell() = file->path;
    limits.emplace();
    struct stat st {};
    // A file shared with a start in the same second already has content, which must count towards
    // the cap.
    if (::fstat(fd, &st) == 0) size = static_cast<std::uint64_t>(st.st_size);
    remove_old_log_files(dir, file->path.filename().string());
  } else {
    const auto no_color = env.get("NO_COLOR");
    // Colour needs a terminal, and a NO_COLOR that is unset or empty.
    colour = ::isatty(STDERR_FILENO) == 1 && !(no_color && !no_color->empty());
  }
  LogFilter filter = LogFilter::from_environment(env);
  // With everything off the floor is error, and the filter still refuses what gets past it.
  const log::Level floor = filter.most_verbose().value_or(log::Level::error);
  // The lambda takes its own copy because `filter` is moved into the writer on the next line.
  log::set_filter([copy = filter](log::Level level, std::string_view target) { return copy.enabled(level, target); });
  auto writer = std::make_shared<LogWriter>(fd, limits, size, colour, std::move(filter));
  log_writer_cell() = writer;
  log::add_sink([writer](const log::Event& event) { writer->write(event); });
  // The bridge below hands spdlog's records to log::emit; if emitted events went on to spdlog, a
  // record would circle between the two.
  log::set_spdlog_enabled(false);
  auto bridge = std::make_shared<spdlog::logger>("", std::make_shared<ForwardToLog>());
  spdlog::set_default_logger(std::move(bridge));
  log::set_min_level(floor);
  return true;
}

// Does nothing before the log is installed, and nothing more on a second call.
void finish_startup_log() {
  if (const auto& writer = log_writer_cell()) writer->finish();
}

// Nullopt before installation and while the log goes to standard error. The cell has no lock, so
// installation must be over before other threads ask.
std::optional<std::filesystem::path> startup_log_path() { return log_path_cell(); }

// Sent as a milestone, so it may use the room kept for those when a reopened file is already at
// its cap.
void log_startup_event() {
  std::optional<std::string> path;
  if (auto p = startup_log_path()) path = p->string();
  log::milestone(log::Level::info, "tessary", "Tessary client startup diagnostics enabled",
            {{"version", client_version()}, {"target_os", target_os()}, {"target_arch", target_arch()},
             log::maybe("log_path", path)});
}

void install_fatal_error_hook() {
  std::set_terminate([] {
    std::string message = "terminate called without an active exception";
    // There is no current exception when terminate is called for another reason, such as
    // destroying a std::thread that is still joinable; the message above then stands.
    if (auto failure = std::current_exception()) message = rt::describe_exception(failure);
    // Where it was thrown is lost by now; the site of the work that failed is not.
    rt::log_panic(message, rt::current_failure_site().value_or(rt::SourceLocation{"<unknown>", 0, 0}));
    // A terminate handler must not return.
    std::abort();
  });
}

void fatal(std::string_view message, rt::SourceLocation where) {
  rt::log_panic(message, where);
  std::abort();
}

}  // namespace tessary::shell
