#include "tessary/printer/cups_output.hpp"

#include <algorithm>
#include <cstdint>

#include "tessary/protocol/printer_records.hpp"
#include "tessary/text.hpp"

namespace tessary::printer {
namespace {

// The code point at `i` and its length; a byte that starts no well-formed sequence stands alone.
std::size_t code_point(std::string_view s, std::size_t i, char32_t& cp) {
  const auto c = static_cast<unsigned char>(s[i]);
  std::size_t len = c < 0x80 ? 1 : c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : c >= 0xc0 ? 2 : 1;
  if (len > s.size() - i) len = 1;
  cp = len == 1 ? c : len == 2 ? c & 0x1f : len == 3 ? c & 0x0f : c & 0x07;
  for (std::size_t k = 1; k < len; ++k) {
    const auto t = static_cast<unsigned char>(s[i + k]);
    if ((t & 0xc0) != 0x80) {
      cp = c;
      return 1;
    }
    cp = cp << 6 | (t & 0x3f);
  }
  return len;
}

bool is_space(char32_t cp) { return text::is_unicode_white_space(cp); }

// Lines split at "\n", a "\r" before it dropped, each as it stands (`raw`) and trimmed of white
// space; empty ones skipped.
template <class F>
void for_each_line(std::string_view text_in, F&& f) {
  while (!text_in.empty()) {
    const std::size_t nl = text_in.find('\n');
    std::string_view raw = text_in.substr(0, nl);
    text_in = nl == std::string_view::npos ? std::string_view{} : text_in.substr(nl + 1);
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    const std::string_view line = text::trim(raw);
    if (!line.empty()) f(raw, line);
  }
}

// The first white-space-separated word of `s`.
std::string_view first_word(std::string_view s) {
  std::size_t i = 0;
  char32_t cp = 0;
  while (i < s.size()) {
    const std::size_t n = code_point(s, i, cp);
    if (!is_space(cp)) break;
    i += n;
  }
  std::size_t end = i;
  while (end < s.size()) {
    const std::size_t n = code_point(s, end, cp);
    if (is_space(cp)) break;
    end += n;
  }
  return s.substr(i, end - i);
}

}  // namespace

std::vector<std::string> parse_lpstat(std::string_view output) {
  constexpr std::string_view kPrinter = "printer ";
  std::vector<std::string> names;
  for_each_line(output, [&](std::string_view raw, std::string_view line) {
    // The prefix is looked for before the end is trimmed, so that "printer " and nothing after it
    // names no queue, while a queue called "printer" on a line of its own still counts.
    const std::string_view from_start = raw.substr(static_cast<std::size_t>(line.data() - raw.data()));
    if (from_start.starts_with(kPrinter)) {
      const std::string_view name = first_word(from_start.substr(kPrinter.size()));
      if (!name.empty()) names.emplace_back(name);
      return;
    }
    if (line.find(' ') != std::string_view::npos) return;  // a header or a message
    names.emplace_back(line);
  });
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

PrinterOptions parse_lpoptions(std::string_view output) {
  PrinterOptions options;
  std::string key;
  std::string value;
  bool in_value = false;
  char32_t quote = 0;
  const auto store = [&] {
    if (!key.empty()) options.insert_or_assign(key, value);
    key.clear();
    value.clear();
    in_value = false;
    quote = 0;
  };
  for (std::size_t i = 0; i < output.size();) {
    char32_t cp = 0;
    const std::size_t n = code_point(output, i, cp);
    const std::string_view bytes = output.substr(i, n);
    i += n;
    if (!in_value) {
      // lpoptions prints an option without a value as a bare word ("printer-location"): white
      // space ends such a key, which keeps an empty value, rather than joining it to the next.
      if (cp == '=') in_value = true;
      else if (is_space(cp)) store();
      else key.append(bytes);
    } else if (quote == 0) {
      if ((cp == '"' || cp == '\'') && value.empty()) quote = cp;
      else if (is_space(cp)) store();
      else value.append(bytes);
    } else if (cp == quote) {
      store();
    } else {
      value.append(bytes);
    }
  }
  store();  // an unterminated quote or a key without "=" keeps what it has
  return options;
}

std::optional<std::string> next_supported_format(std::string_view& rest) {
  while (!rest.empty()) {
    const std::size_t comma = rest.find(',');
    std::string_view item = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
    item = text::trim(item);
    while (!item.empty() && item.front() == '"') item.remove_prefix(1);
    while (!item.empty() && item.back() == '"') item.remove_suffix(1);
    if (protocol::is_accepted_document_format(item)) return std::string(item);
  }
  return std::nullopt;
}

std::optional<std::string> default_destination(std::string_view output) {
  std::optional<std::string> found;
  for_each_line(output, [&](std::string_view, std::string_view line) {
    if (found) return;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return;
    const std::string_view name = text::trim(line.substr(colon + 1));
    if (!name.empty()) found.emplace(name);
  });
  return found;
}

bool prints_color(const PrinterOptions& options) {
  const auto it = options.find("ColorModel");
  if (it == options.end()) return false;
  const std::string v = text::ascii_lower(it->second);
  return v != "gray" && v != "kgray";
}

bool prints_duplex(const PrinterOptions& options) {
  const auto it = options.find("Duplex");
  return it != options.end() && text::ascii_lower(it->second) != "none";
}

}  // namespace tessary::printer
