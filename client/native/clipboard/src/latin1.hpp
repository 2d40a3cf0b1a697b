#pragma once
// The STRING target's ISO-8859-1 and UTF-8, both ways.

#include <cstddef>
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

// What RFB cut text makes of UTF-8 text, one byte at a time to `put` until it returns false:
// ISO-8859-1, "?" for each character beyond it, and a lone LF for every line end (CR LF or a lone
// CR), as the protocol has it and RFB servers do. True when every byte was put.
template <class Put>
bool each_cut_text_byte(std::string_view utf8, Put put) {
  for (std::size_t i = 0; i < utf8.size();) {
    const unsigned char c = utf8[i];
    if (c == '\r') {
      if (!put('\n')) return false;
      i += i + 1 < utf8.size() && utf8[i + 1] == '\n' ? 2 : 1;
      continue;
    }
    const std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : 4;
    unsigned char out = '?';
    if (len == 1) {
      out = c;
    } else if (len == 2 && i + 1 < utf8.size()) {
      const unsigned cp = ((c & 0x1f) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3f);
      if (cp <= 0xff) out = static_cast<unsigned char>(cp);
    }
    if (!put(out)) return false;
    i += len;
  }
  return true;
}

// True when RFB cut text carries `utf8` as it is: no character beyond ISO-8859-1, no CR.
inline bool cut_text_carries(std::string_view utf8) {
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const unsigned char c = utf8[i];
    if (c == '\r' || c >= 0xc4) return false;  // C2 and C3 lead U+0080 to U+00FF
  }
  return true;
}

// Whether `candidate` (UTF-8, as a cut text is read) is what RFB cut text makes of `utf8`; with
// `or_longer`, also when it only begins with that (the cut text of a text of which `utf8` is the
// start).
inline bool is_cut_text_form(std::string_view candidate, std::string_view utf8, bool or_longer = false) {
  std::size_t at = 0;
  const bool all = each_cut_text_byte(utf8, [&](unsigned char b) {
    if (b < 0x80) {
      if (at >= candidate.size() || static_cast<unsigned char>(candidate[at]) != b) return false;
      ++at;
      return true;
    }
    if (at + 1 >= candidate.size() || static_cast<unsigned char>(candidate[at]) != (0xc0 | (b >> 6)) ||
        static_cast<unsigned char>(candidate[at + 1]) != (0x80 | (b & 0x3f)))
      return false;
    at += 2;
    return true;
  });
  return all && (at == candidate.size() || or_longer);
}

// Whether `candidate` is what an RFB server that sends a text's UTF-8 bytes as its cut text
// (x11vnc does) gives once read as ISO-8859-1, as cut text is: each byte its own character.
inline bool is_utf8_bytes_form(std::string_view candidate, std::string_view utf8) {
  if (is_ascii(utf8)) return false;
  std::size_t at = 0;
  for (const unsigned char c : utf8) {
    if (c < 0x80) {
      if (at >= candidate.size() || static_cast<unsigned char>(candidate[at]) != c) return false;
      ++at;
      continue;
    }
    if (at + 1 >= candidate.size() || static_cast<unsigned char>(candidate[at]) != (0xc0 | (c >> 6)) ||
        static_cast<unsigned char>(candidate[at + 1]) != (0x80 | (c & 0x3f)))
      return false;
    at += 2;
  }
  return at == candidate.size();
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
