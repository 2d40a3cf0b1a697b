#include "tessary/text.hpp"

#include "tessary/secret.hpp"

#include <algorithm>
#include <string.h>

namespace tessary::text {
namespace {

// Decodes one scalar at s[i]; returns its length, or 0 when the bytes there are not UTF-8.
std::size_t decode(std::string_view s, std::size_t i, char32_t& cp) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  std::size_t n;
  char32_t min;
  if (c < 0x80) { cp = c; return 1; }
  if (c >= 0xC2 && c <= 0xDF) { n = 2; cp = c & 0x1F; min = 0x80; }
  else if (c >= 0xE0 && c <= 0xEF) { n = 3; cp = c & 0x0F; min = 0x800; }
  else if (c >= 0xF0 && c <= 0xF4) { n = 4; cp = c & 0x07; min = 0x10000; }
  else return 0;
  if (i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

// Length of the scalar that ends at s[end-1] (text assumed well-formed).
std::size_t last_len(std::string_view s, std::size_t end) {
  std::size_t k = end - 1;
  while (k > 0 && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80) --k;
  return end - k;
}

}  // namespace

bool valid_utf8(std::string_view bytes) { return count_scalars(bytes).has_value(); }

std::optional<std::size_t> count_scalars(std::string_view s) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp;
    std::size_t n = decode(s, i, cp);
    if (n == 0) return std::nullopt;
    i += n;
    ++count;
  }
  return count;
}

bool is_unicode_white_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

std::string_view trim(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    char32_t cp;
    std::size_t n = decode(s, begin, cp);
    if (n == 0 || !is_unicode_white_space(cp)) break;
    begin += n;
  }
  std::size_t end = s.size();
  while (end > begin) {
    std::size_t n = last_len(s, end);
    char32_t cp;
    if (decode(s, end - n, cp) != n || !is_unicode_white_space(cp)) break;
    end -= n;
  }
  return s.substr(begin, end - begin);
}

bool is_blank(std::string_view s) { return trim(s).empty(); }

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string_view first_chars(std::string_view s, std::size_t limit) {
  std::size_t i = 0;
  for (std::size_t count = 0; i < s.size() && count < limit; ++count) {
    char32_t cp;
    const std::size_t n = decode(s, i, cp);
    i += n == 0 ? 1 : n;
  }
  return s.substr(0, i);
}

std::string lossy_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp;
    const std::size_t n = decode(s, i, cp);
    if (n != 0) {
      out.append(s.substr(i, n));
      i += n;
      continue;
    }
    // The longest start of a valid sequence is replaced as one, any other byte on its own.
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char lead = byte(i);
    const std::size_t want = lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3
                           : lead >= 0xF0 && lead <= 0xF4 ? 4 : 1;
    std::size_t bad = 1;
    if (want > 1 && i + 1 < s.size()) {
      const unsigned char lo = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
      const unsigned char hi = lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;
      if (byte(i + 1) >= lo && byte(i + 1) <= hi) {
        bad = 2;
        while (bad < want && i + bad < s.size() && (byte(i + bad) & 0xC0) == 0x80) ++bad;
      }
    }
    out.append("\xEF\xBF\xBD");
    i += bad;
  }
  return out;
}

std::string cut_for_display(std::string_view s, std::size_t limit) {
  std::size_t i = 0, count = 0;
  while (i < s.size() && count < limit) {
    char32_t cp;
    std::size_t n = decode(s, i, cp);
    i += n == 0 ? 1 : n;  // a stray byte counts as one character
    ++count;
  }
  if (i >= s.size()) return std::string(s);
  return std::string(s.substr(0, i)) + "\u2026";
}

std::string utf8_lossy(std::string_view s) {
  const auto* b = reinterpret_cast<const std::uint8_t*>(s.data());
  const std::size_t size = s.size();
  std::string out;
  out.reserve(size);
  std::size_t i = 0;
  while (i < size) {
    const std::uint8_t c = b[i];
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    // Length and the allowed range of the second byte (excludes overlongs and surrogates).
    std::size_t len = 0;
    std::uint8_t lo = 0x80, hi = 0xbf;
    if (c >= 0xc2 && c <= 0xdf) len = 2;
    else if (c == 0xe0) len = 3, lo = 0xa0;
    else if (c >= 0xe1 && c <= 0xec) len = 3;
    else if (c == 0xed) len = 3, hi = 0x9f;
    else if (c >= 0xee && c <= 0xef) len = 3;
    else if (c == 0xf0) len = 4, lo = 0x90;
    else if (c >= 0xf1 && c <= 0xf3) len = 4;
    else if (c == 0xf4) len = 4, hi = 0x8f;
    std::size_t n = 1;  // bytes of the maximal well-formed prefix
    if (len != 0) {
      while (n < len && i + n < size) {
        const std::uint8_t t = b[i + n];
        if (n == 1 ? (t < lo || t > hi) : (t < 0x80 || t > 0xbf)) break;
        ++n;
      }
    }
    if (len != 0 && n == len) {
      out.append(reinterpret_cast<const char*>(&b[i]), len);
    } else {
      out += "\xef\xbf\xbd";
    }
    i += n;
  }
  return out;
}

void wipe(std::string& secret) {
  // capacity() excludes the terminator, which is zero already.
  explicit_bzero(secret.data(), secret.capacity());
  secret.clear();
}

std::string copy_secret(std::string_view secret) {
  std::string out;
  // Beyond the short-string capacity: the bytes are on the heap and a move takes them along.
  out.reserve(std::max<std::size_t>(secret.size(), 2 * sizeof(std::string)));
  out.assign(secret);
  return out;
}

std::string take_secret(std::string& from) {
  std::string out = copy_secret(from);
  wipe(from);
  return out;
}

namespace {

bool is_bidi_control(char32_t cp) {
  return cp == 0x061C || cp == 0x200E || cp == 0x200F || (cp >= 0x202A && cp <= 0x202E) ||
         (cp >= 0x2066 && cp <= 0x2069);
}

}  // namespace

std::string display_peer_text(std::string_view text, std::size_t limit) {
  // Cut first, so a huge text costs only what is shown.
  const std::string cut = lossy_utf8(cut_for_display(text, limit));
  std::string out;
  out.reserve(cut.size());
  for (std::size_t i = 0; i < cut.size();) {
    char32_t cp;
    const std::size_t n = decode(cut, i, cp);  // well-formed after lossy_utf8
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) {
      out.append("\xEF\xBF\xBD");
    } else if (!is_bidi_control(cp)) {
      out.append(cut, i, n);
    }
    i += n;
  }
  return out;
}

}  // namespace tessary::text
