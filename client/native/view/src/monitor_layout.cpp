/*
 * Builds one monitor layout from either a window system callback or the text printed by xrandr,
 * and sets the monitors side by side in a single remote row. Both sources are reduced to Found
 * records and meet in lay_out, which sorts them, measures their bounding box and hands out the
 * remote positions. The callback sits in a global behind a mutex. The process-wide snapshot
 * queries once and keeps the answer, so a callback set after that query has read the global
 * changes nothing.
 */
#include "tessary/view/monitor_layout.hpp"

#include <algorithm>
#include <chrono>
#include <limits>
#include <mutex>
#include <string>

#include "tessary/text.hpp"

namespace tessary::view {
namespace {

using I32 = std::numeric_limits<std::int32_t>;

// Sums are made in 64 bits and clamped here instead of wrapping: x 2147483647 plus width 1 stays
// 2147483647.
std::int32_t sat(std::int64_t v) { return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, I32::min(), I32::max())); }

// Width and height are above zero in each record, since both producers check them first; x and y
// may be negative.
struct Found {
  std::int32_t width, height, x, y;
};

// "1920/344x1080/193+0+0": width, x, height, +x+y, each number read after its marker.
std::optional<Found> geometry(std::string_view token) {
  // The token has to start with the width. In the example above the first scan stops at 4, the 'x'
  // is found at 8 and the height is read from 9, so the millimetres after each slash are skipped.
  std::size_t pos = 0;
  const auto width = scan_decimal_i32(token, pos);
  std::size_t at = token.find('x', pos);
  if (at == std::string_view::npos) return std::nullopt;
  pos = at + 1;
  const auto height = scan_decimal_i32(token, pos);
  if ((at = token.find('+', pos)) == std::string_view::npos) return std::nullopt;
  pos = at + 1;
  const auto x = scan_decimal_i32(token, pos);
  if ((at = token.find('+', pos)) == std::string_view::npos) return std::nullopt;
  pos = at + 1;
  const auto y = scan_decimal_i32(token, pos);
  // The scans are judged together here. A missing number, one too large, or an offset with a minus
  // sign after its '+' refuses the token.
  if (!width || !height || !x || !y || *width <= 0 || *height <= 0) return std::nullopt;
  return Found{*width, *height, *x, *y};
}

// Byte length of the UTF-8 sequence at `p` and its code point (the text is known to be UTF-8).
std::size_t decode(std::string_view s, std::size_t p, char32_t& cp) {
  const auto b = static_cast<unsigned char>(s[p]);
  std::size_t n = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : 4;
  cp = n == 1 ? b : n == 2 ? b & 0x1F : n == 3 ? b & 0x0F : b & 0x07;
  // Each further byte adds six bits: E2 80 A6 starts as 2, becomes 0x80 and ends as 0x2026. The
  // size test keeps the read inside the view.
  for (std::size_t k = 1; k < n && p + k < s.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[p + k]) & 0x3F);
  return n;
}

template <class F>
void for_each_token(std::string_view line, F f) {
  // A start of npos means that no token is open, so runs of spaces yield no empty tokens.
  std::size_t start = std::string_view::npos, p = 0;
  while (p < line.size()) {
    char32_t cp;
    const std::size_t n = decode(line, p, cp);
    if (text::is_unicode_white_space(cp)) {
      if (start != std::string_view::npos) f(line.substr(start, p - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = p;
    }
    p += n;
  }
  // A token that reaches the end of the line has no space after it to close it.
  if (start != std::string_view::npos) f(line.substr(start));
}

}  // namespace

// Reads unsigned digits from pos and leaves pos behind the last one, even when the number is too
// large. With no digit there, pos stays where it was.
std::optional<std::int32_t> scan_decimal_i32(std::string_view text, std::size_t& pos) {
  const std::size_t start = pos;
  std::int64_t value = 0;
  bool overflow = false;
  while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
    // Adding stops at the first value above 2147483647, so a long run of digits can't overflow the
    // 64-bit value either.
    if (!overflow) {
      value = value * 10 + (text[pos] - '0');
      overflow = value > I32::max();
    }
    ++pos;
  }
  if (pos == start || overflow) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

namespace {

// One remote row of the monitors found, whatever reported them.
std::optional<MonitorLayout> lay_out(std::vector<Found> found) {
  if (found.empty()) return std::nullopt;
  // The limits start inside out, so the first monitor replaces all four.
  std::int32_t left = I32::max(), top = I32::max(), right = I32::min(), bottom = I32::min();
  for (const Found& g : found) {
    left = std::min(left, g.x);
    top = std::min(top, g.y);
    right = std::max(right, sat(std::int64_t{g.x} + g.width));
    bottom = std::max(bottom, sat(std::int64_t{g.y} + g.height));
  }
  // Left to right, then top to bottom. Monitors at the same position keep the order they were
  // reported in.
  std::stable_sort(found.begin(), found.end(),
                   [](const Found& a, const Found& b) { return a.x != b.x ? a.x < b.x : a.y < b.y; });

  MonitorLayout layout;
  std::int64_t remote_x = 0;
  std::int32_t tallest = 0;
  for (const Found& f : found) {
    // Remote positions and sizes are stored in 16 bits. One monitor that doesn't fit refuses the
    // whole layout, before the casts below could cut a value short.
    if (f.width > 65535 || f.height > 65535 || remote_x > 65535) return std::nullopt;
    layout.monitors.push_back({sat(std::int64_t{f.x} - left), sat(std::int64_t{f.y} - top),
                               static_cast<std::uint16_t>(remote_x), 0, static_cast<std::uint16_t>(f.width),
                               static_cast<std::uint16_t>(f.height)});
    remote_x += f.width;
    tallest = std::max(tallest, f.height);
  }
  // The corner is kept because the monitors' local positions are now relative to it. Widths 1920
  // and 2560 with heights 1080 and 1440 give remote positions 0 and 1920 and a remote size of 4480
  // by 1440.
  layout.min_x = static_cast<float>(left);
  layout.min_y = static_cast<float>(top);
  layout.local_width = static_cast<float>(sat(std::int64_t{right} - left));
  layout.local_height = static_cast<float>(sat(std::int64_t{bottom} - top));
  layout.remote_width = static_cast<float>(remote_x);
  layout.remote_height = static_cast<float>(tallest);
  return layout;
}

std::mutex g_source_mutex;
MonitorSource g_window_system_monitors;

}  // namespace

std::optional<MonitorLayout> parse_monitor_layout(std::string_view output) {
  if (!text::valid_utf8(output)) return std::nullopt;
  std::vector<Found> found;
  while (!output.empty()) {
    const std::size_t eol = output.find('\n');
    std::string_view line = output.substr(0, eol);
    // Without this case npos + 1 would wrap to 0 and the last line would be read forever.
    output = eol == std::string_view::npos ? std::string_view{} : output.substr(eol + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    for_each_token(line, [&](std::string_view token) {
      if (token.size() < 2 || token.find('x') == std::string_view::npos || token.find('+') == std::string_view::npos)
        return;
      // A token that only resembles a geometry is skipped and the rest of the output still counts.
      if (const auto g = geometry(token)) found.push_back(*g);
    });
  }
  return lay_out(std::move(found));
}

std::optional<MonitorLayout> layout_of_monitors(const std::vector<MonitorRect>& monitors) {
  std::vector<Found> found;
  for (const MonitorRect& m : monitors) {
    if (m.width > 0 && m.height > 0) found.push_back({m.width, m.height, m.x, m.y});
  }
  return lay_out(std::move(found));
}

void set_window_system_monitors(MonitorSource source) {
  std::lock_guard lock(g_source_mutex);
  g_window_system_monitors = std::move(source);
}

std::optional<MonitorLayout> query_monitor_layout(rt::ProcessRunner& runner) {
  rt::ChildCommand command;
  command.argv = {"xrandr", "--listmonitors"};
  command.timeout = std::chrono::seconds(3);
  command.output_cap = 256 * 1024;
  const rt::ChildResult r = runner.run(command);
  // Output that was cut off could lack monitors, so it counts as a failure.
  if (!r.succeeded() || r.stdout_truncated) return std::nullopt;
  return parse_monitor_layout(r.stdout_data);
}

std::optional<MonitorLayout> pick_monitor_layout(const MonitorSource& window_system,
                                                 const std::function<std::optional<MonitorLayout>()>& xrandr) {
  // A source that is set has the last word: if it reports no monitors the result is empty, and
  // xrandr isn't asked.
  if (window_system) return layout_of_monitors(window_system());
  return xrandr();
}

std::optional<MonitorLayout> MonitorLayoutCache::snapshot() {
  // Callers that arrive during the query wait for it. An empty result is kept like any other and
  // isn't tried again.
  std::call_once(once_, [this] {
    auto layout = query_();
    std::lock_guard lock(mutex_);
    layout_ = std::move(layout);
  });
  std::lock_guard lock(mutex_);
  return layout_;
}

std::optional<MonitorLayout> monitor_layout_snapshot() {
  static MonitorLayoutCache cache([]() -> std::optional<MonitorLayout> {
    MonitorSource source;
    {
      std::lock_guard lock(g_source_mutex);
      // The source is copied under the lock and called after it is released, so a slow source
      // doesn't hold up set_window_system_monitors.
      source = g_window_system_monitors;
    }
    return pick_monitor_layout(source, [] {
      rt::SystemProcessRunner runner;
      return query_monitor_layout(runner);
    });
  });
  return cache.snapshot();
}

}  // namespace tessary::view
