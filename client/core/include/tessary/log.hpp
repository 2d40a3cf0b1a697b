#pragma once
// Structured log events: a level, a target (the module that logs), a message and named fields.
// Everything goes through emit(); sinks (the spdlog writer, test captures) see whole events.

#include <concepts>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "tessary/text.hpp"

namespace tessary::log {

enum class Level { trace, debug, info, warn, error };

std::string_view level_name(Level level);

// A named value. Texts are written in double quotes with escapes; numbers, flags and values
// made with display() or maybe() are written as they are.
struct Field {
  std::string key;
  std::string value;
  bool quoted = false;

  Field(std::string_view k, std::string_view v) : key(k), value(v), quoted(true) {}
  Field(std::string_view k, const char* v) : key(k), value(v), quoted(true) {}
  Field(std::string_view k, const std::string& v) : key(k), value(v), quoted(true) {}
  Field(std::string_view k, bool v) : key(k), value(v ? "true" : "false") {}
  template <std::integral T>
    requires(!std::same_as<T, bool> && !std::same_as<T, char>)
  Field(std::string_view k, T v) : key(k), value(std::to_string(v)) {}
  Field(std::string_view k, double v);

  // "key=value" as written to the log.
  std::string format() const;
};

// Characters of a logged list at most: as many as one cut peer text.
inline constexpr std::size_t kListLimit = text::kDisplayLimit;

// A field written as its display text, without quotes.
Field display(std::string_view key, std::string_view text);
// An optional text: None, or Some("…") around the quoted text.
Field maybe(std::string_view key, const std::optional<std::string>& text);

// The text in double quotes, with \" \\ \n \r \t \0 and \u{..} for other control characters;
// bytes that are not UTF-8 are written as \x{..}.
std::string quote(std::string_view text);

// A list of peer texts: ["a", "b"], each item quoted as quote() does, so that none can end the
// line or carry a control byte. The whole value keeps within `limit` characters, brackets, quotes,
// escapes and separators included: an item that does not fit is cut with "…", and ", …" says
// that items were left out.
Field list(std::string_view key, const std::vector<std::string>& items, std::size_t limit = kListLimit);

struct Event {
  Level level;
  std::string target;
  std::string message;
  std::vector<Field> fields;
  // A start or end of the client or of a session: a full log file keeps room for it.
  bool milestone = false;
  // The process's end: the log file takes no line after it.
  bool last = false;

  // The value of a field, or nullptr when the event has none of that name.
  const std::string* field(std::string_view key) const;
  // "message key=value ..." as written to the log.
  std::string format() const;
};

void emit(Level level, std::string_view target, std::string_view message,
          std::vector<Field> fields = {});

inline void trace(std::string_view t, std::string_view m, std::vector<Field> f = {}) { emit(Level::trace, t, m, std::move(f)); }
inline void debug(std::string_view t, std::string_view m, std::vector<Field> f = {}) { emit(Level::debug, t, m, std::move(f)); }
inline void info(std::string_view t, std::string_view m, std::vector<Field> f = {}) { emit(Level::info, t, m, std::move(f)); }
inline void warn(std::string_view t, std::string_view m, std::vector<Field> f = {}) { emit(Level::warn, t, m, std::move(f)); }
inline void error(std::string_view t, std::string_view m, std::vector<Field> f = {}) { emit(Level::error, t, m, std::move(f)); }
// An event that marks the client's or a session's start or end (see Event::milestone).
void milestone(Level level, std::string_view target, std::string_view message, std::vector<Field> fields = {});
// The milestone that says why the process ends, as the log file's last line (see Event::last):
// whatever a thread still running logs after it goes nowhere.
void last_milestone(Level level, std::string_view target, std::string_view message, std::vector<Field> fields = {});

// Events at or above this level reach the sinks (default: info).
void set_min_level(Level level);
Level min_level();

using Sink = std::function<void(const Event&)>;
// Registers a sink; returns its id for remove_sink. Sinks run on the emitting thread.
int add_sink(Sink sink);
void remove_sink(int id);
// Whether the spdlog writer receives events (on by default).
void set_spdlog_enabled(bool enabled);

// Collects events while alive; lowers the level to trace so tests see every event.
class Capture {
 public:
  Capture();
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  std::vector<Event> events() const;
  // Events whose message equals the text.
  std::vector<Event> with_message(std::string_view message) const;
  bool contains(std::string_view message) const;
  // True when some event's message contains the text.
  bool contains_substring(std::string_view text) const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::vector<Event> events_;
  int id_ = 0;
  Level previous_;
};

}  // namespace tessary::log
