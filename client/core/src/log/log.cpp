#include "tessary/log.hpp"
#include "tessary/log_filter.hpp"

#include "tessary/text.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <map>
#include <shared_mutex>

namespace tessary::log {
namespace {

struct Registry {
  std::shared_mutex mutex;
  std::map<int, Sink> sinks;
  int next_id = 1;
  Filter filter;  // none: by level alone
};

// Never destroyed: a thread that still logs while the process ends (exit() runs the static
// destructors under it) finds its sinks as they were.
Registry& registry() {
  static Registry* r = new Registry;
  return *r;
}

std::atomic<Level> g_min_level{Level::info};
std::atomic<bool> g_spdlog{true};

// spdlog builds its registry on first use, inside a library that the thread sanitizer cannot see
// into: build it while the process is still single-threaded.
[[maybe_unused]] const bool g_spdlog_ready = spdlog::default_logger_raw() != nullptr;

spdlog::level::level_enum to_spdlog(Level l) {
  switch (l) {
    case Level::trace: return spdlog::level::trace;
    case Level::debug: return spdlog::level::debug;
    case Level::info: return spdlog::level::info;
    case Level::warn: return spdlog::level::warn;
    case Level::error: return spdlog::level::err;
  }
  return spdlog::level::info;
}

}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::trace: return "TRACE";
    case Level::debug: return "DEBUG";
    case Level::info: return "INFO";
    case Level::warn: return "WARN";
    case Level::error: return "ERROR";
  }
  return "INFO";
}

Field::Field(std::string_view k, double v) : key(k) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  value.assign(buf, r.ptr);
}

const std::string* Event::field(std::string_view key) const {
  for (const auto& f : fields)
    if (f.key == key) return &f.value;
  return nullptr;
}

namespace {

// Appends the character of `text` at `i` as quote() writes it; the index after it. What it
// appends is ASCII, or one well-formed UTF-8 sequence: one character either way.
std::size_t quote_one(std::string& out, std::string_view text, std::size_t i) {
  static constexpr char hex[] = "0123456789abcdef";
  const auto c = static_cast<unsigned char>(text[i]);
  if (c >= 0x80) {
    // Copy one well-formed UTF-8 sequence, or escape the stray byte.
    const std::size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
    if (len != 0 && i + len <= text.size() && text::valid_utf8(text.substr(i, len))) {
      out.append(text.substr(i, len));
      return i + len;
    }
    out += "\\x{";
    out += hex[c >> 4];
    out += hex[c & 15];
    out += '}';
    return i + 1;
  }
  switch (c) {
    case '"': out += "\\\""; break;
    case '\\': out += "\\\\"; break;
    case '\n': out += "\\n"; break;
    case '\r': out += "\\r"; break;
    case '\t': out += "\\t"; break;
    case '\0': out += "\\0"; break;
    default:
      if (c < 0x20 || c == 0x7f) {
        out += "\\u{";
        if (c >= 16) out += hex[c >> 4];
        out += hex[c & 15];
        out += '}';
      } else {
        out += static_cast<char>(c);
      }
  }
  return i + 1;
}

// Characters of what quote_one appended from `from` on.
std::size_t chars_since(const std::string& out, std::size_t from) {
  std::size_t n = 0;
  for (std::size_t k = from; k < out.size(); ++k) n += (static_cast<unsigned char>(out[k]) & 0xC0) != 0x80;
  return n;
}

// The text quoted into at most `room` characters (quotes included, room >= 3), cut with "…"
// inside the quotes where it does not fit; the characters written, and whether it was whole.
std::pair<std::size_t, bool> quote_within(std::string& out, std::string_view text, std::size_t room) {
  out += '"';
  const std::size_t whole_budget = room - 2;  // both quotes
  const std::size_t cut_budget = room - 3;    // and "…"
  std::size_t used = 0;
  std::size_t mark_size = out.size();
  std::size_t mark_used = 0;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t before = out.size();
    const std::size_t next = quote_one(out, text, i);
    const std::size_t piece = chars_since(out, before);
    if (used + piece > whole_budget) {
      out.resize(mark_size);
      out += "\u2026\"";
      return {mark_used + 3, false};
    }
    used += piece;
    i = next;
    if (used <= cut_budget) {
      mark_size = out.size();
      mark_used = used;
    }
  }
  out += '"';
  return {used + 2, true};
}

}  // namespace

std::string quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (std::size_t i = 0; i < text.size();) i = quote_one(out, text, i);
  out += '"';
  return out;
}

Field list(std::string_view key, const std::vector<std::string>& items, std::size_t limit) {
  // Room is kept for ", …]" until the list ends: each item pays for its quotes and separator, so
  // no number of empty items outgrows the limit.
  static constexpr std::size_t kTail = 4;
  std::string out = "[";
  std::size_t used = 1;
  std::size_t i = 0;
  for (; i < items.size(); ++i) {
    const std::size_t sep = i == 0 ? 0 : 2;
    if (used + sep + 3 + kTail > limit) break;
    if (sep != 0) out += ", ";
    const auto [chars, whole] = quote_within(out, items[i], limit - used - sep - kTail);
    used += sep + chars;
    if (!whole) {
      ++i;
      break;
    }
  }
  if (i < items.size()) out += i == 0 ? "\u2026" : ", \u2026";
  return display(key, out + "]");
}

std::string Field::format() const { return key + '=' + (quoted ? quote(value) : value); }

Field display(std::string_view key, std::string_view text) {
  Field f(key, text);
  f.quoted = false;
  return f;
}

Field maybe(std::string_view key, const std::optional<std::string>& text) {
  return display(key, text ? "Some(" + quote(*text) + ")" : std::string("None"));
}

std::string Event::format() const {
  std::string out = message;
  for (const auto& f : fields) {
    out += ' ';
    out += f.format();
  }
  return out;
}

namespace {

void deliver(Event ev) {
  {
    std::shared_lock lock(registry().mutex);
    for (const auto& [id, sink] : registry().sinks) sink(ev);
  }
  if (g_spdlog.load(std::memory_order_relaxed)) {
    spdlog::log(to_spdlog(ev.level), "{}: {}", ev.target, ev.format());
  }
}

}  // namespace

void emit(Level level, std::string_view target, std::string_view message, std::vector<Field> fields) {
  if (level < g_min_level.load(std::memory_order_relaxed)) return;
  deliver(Event{level, std::string(target), std::string(message), std::move(fields)});
}

void milestone(Level level, std::string_view target, std::string_view message, std::vector<Field> fields) {
  if (level < g_min_level.load(std::memory_order_relaxed)) return;
  deliver(Event{level, std::string(target), std::string(message), std::move(fields), true});
}

void last_milestone(Level level, std::string_view target, std::string_view message, std::vector<Field> fields) {
  if (level < g_min_level.load(std::memory_order_relaxed)) return;
  deliver(Event{level, std::string(target), std::string(message), std::move(fields), true, true});
}

void set_min_level(Level level) {
  g_min_level.store(level);
  spdlog::set_level(to_spdlog(level));
}

Level min_level() { return g_min_level.load(); }

void set_filter(Filter filter) {
  std::unique_lock lock(registry().mutex);
  registry().filter = std::move(filter);
}

bool enabled(Level level, std::string_view target) {
  if (level < g_min_level.load(std::memory_order_relaxed)) return false;
  std::shared_lock lock(registry().mutex);
  return !registry().filter || registry().filter(level, target);
}

int add_sink(Sink sink) {
  std::unique_lock lock(registry().mutex);
  int id = registry().next_id++;
  registry().sinks.emplace(id, std::move(sink));
  return id;
}

void remove_sink(int id) {
  std::unique_lock lock(registry().mutex);
  registry().sinks.erase(id);
}

void set_spdlog_enabled(bool enabled) { g_spdlog.store(enabled); }

Capture::Capture() : previous_(min_level()) {
  g_min_level.store(Level::trace);
  id_ = add_sink([this](const Event& ev) {
    std::lock_guard lock(mutex_);
    events_.push_back(ev);
  });
}

Capture::~Capture() {
  remove_sink(id_);
  g_min_level.store(previous_);
}

std::vector<Event> Capture::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<Event> Capture::with_message(std::string_view message) const {
  std::lock_guard lock(mutex_);
  std::vector<Event> out;
  for (const auto& e : events_)
    if (e.message == message) out.push_back(e);
  return out;
}

bool Capture::contains(std::string_view message) const {
  std::lock_guard lock(mutex_);
  return std::any_of(events_.begin(), events_.end(), [&](const Event& e) { return e.message == message; });
}

bool Capture::contains_substring(std::string_view text) const {
  std::lock_guard lock(mutex_);
  return std::any_of(events_.begin(), events_.end(),
                     [&](const Event& e) { return e.message.find(text) != std::string::npos; });
}

void Capture::clear() {
  std::lock_guard lock(mutex_);
  events_.clear();
}

}  // namespace tessary::log
