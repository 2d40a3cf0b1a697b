#pragma once
// The STRING target's ISO-8859-1 and UTF-8, both ways.

#include <string>
#include <string_view>

namespace tessary::clipboard {

inline std::string latin1_to_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (unsigned char c : bytes) {
    if (c < 0x80) {
      out += char(c);
    } else {
      out += char(0xc0 | (c >> 6));
      out += char(0x80 | (c & 0x3f));
    }
  }
  return out;
}

// True when every byte is ASCII: the text's ISO-8859-1 and UTF-8 are then the same bytes.
inline bool is_ascii(std::string_view bytes) {
  for (unsigned char c : bytes)
    if (c >= 0x80) return false;
  return true;
}

// Hands `put` each ISO-8859-1 byte of `utf8`: "?" for every character above U+00FF.
template <class Put>
void each_latin1(std::string_view utf8, Put put) {
  for (std::size_t i = 0; i < utf8.size();) {
    const unsigned char c = utf8[i];
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : 4;
    if (len == 2 && i + 1 < utf8.size()) {
      const unsigned cp = ((c & 0x1f) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3f);
      put(cp <= 0xff ? char(cp) : '?');
    } else {
      put(len == 1 ? char(c) : '?');
    }
    i += len;
  }
}

// A string or a byte vector of exactly the ISO-8859-1 length: it may be kept a long time.
template <class Out = std::string>
Out utf8_to_latin1(std::string_view utf8) {
  std::size_t n = 0;
  each_latin1(utf8, [&](char) { ++n; });
  Out out;
  out.reserve(n);
  each_latin1(utf8, [&](char c) { out.push_back(static_cast<typename Out::value_type>(c)); });
  return out;
}

}  // namespace tessary::clipboard
