#include "tessary/log.hpp"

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
};

Registry& registry() {
  static Registry r;
  return r;
}

std::atomic<Level> g_min_level{Level::info};
std::atomic<bool> g_spdlog{true};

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

std::string Event::format() const {
  std::string out = message;
  for (const auto& f : fields) {
    out += ' ';
    out += f.key;
    out += '=';
    out += f.value;
  }
  return out;
}

void emit(Level level, std::string_view target, std::string_view message, std::vector<Field> fields) {
  if (level < g_min_level.load(std::memory_order_relaxed)) return;
  Event ev{level, std::string(target), std::string(message), std::move(fields)};
  {
    std::shared_lock lock(registry().mutex);
    for (const auto& [id, sink] : registry().sinks) sink(ev);
  }
  if (g_spdlog.load(std::memory_order_relaxed)) {
    spdlog::log(to_spdlog(level), "{}: {}", ev.target, ev.format());
  }
}

void set_min_level(Level level) {
  g_min_level.store(level);
  spdlog::set_level(to_spdlog(level));
}

Level min_level() { return g_min_level.load(); }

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
