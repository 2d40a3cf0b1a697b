/*
 * Appends JSON text to a growing buffer and remembers the first UTF-8 fault met on the way.
 * Writing continues after a fault, so callers need not test each call; finish() then returns the
 * error in place of the text. The field helpers at the end pair key() with one value call, in that
 * order.
 */
#include "tessary/json/writer.hpp"

#include <array>
#include <charconv>
#include <cstring>
#include <cmath>

#include "tessary/json/texts.hpp"

namespace tessary::json {

void append_json_string(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t run = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    // Plain bytes are copied in runs: everything since the last escape goes out at once, and run
    // then skips the byte being escaped.
    out.append(s.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\b': out.append("\\b"); break;
      case '\t': out.append("\\t"); break;
      case '\n': out.append("\\n"); break;
      case '\f': out.append("\\f"); break;
      case '\r': out.append("\\r"); break;
      default:
        out.append("\\u00");
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xF]);
    }
  }
  out.append(s.data() + run, s.size() - run);
  out.push_back('"');
}

void Writer::key(std::string_view k) {
  element();
  if (!valid_utf8(k)) refuse(true);
  append_json_string(out_, k);
  out_.push_back(':');
  // Kept so that refuse() can name the field when the string that follows is invalid.
  last_key_.assign(k);
}

void Writer::string(std::string_view s) {
  if (!valid_utf8(s)) refuse(false);
  append_json_string(out_, s);
}

void Writer::refuse(bool is_key) {
  // The first fault wins; later ones do not replace it.
  if (error_) return;
  if (is_key) error_ = Error("invalid UTF-8 in a key");
  else if (last_key_.empty()) error_ = Error("invalid UTF-8 in a text");
  else error_ = Error(std::string("invalid UTF-8 in `").append(last_key_).append("`"));
}

Result<std::string> Writer::finish() {
  if (error_) return *error_;
  // Moves the buffer out, so a successful finish() ends the use of this writer's text.
  return std::move(out_);
}

void Writer::u64(std::uint64_t v) {
  // The longest 64-bit value takes 20 characters, so the conversion cannot run out of room.
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
}

void Writer::i64(std::int64_t v) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
}

void Writer::f64(double v) {
  // JSON has no spelling for NaN or infinity, so both are written as null.
  if (!std::isfinite(v)) return null();
  out_.append(text::format_float(v));
}

namespace {

// Each byte's digits followed by a comma, padded to four bytes, and the length with the comma.
struct ByteText {
  std::array<char, 4> text;
  std::uint8_t size;
};
// Built at compile time: 7 is stored as "7," with size 2, and 255 as "255," with size 4.
constexpr std::array<ByteText, 256> kByteTexts = [] {
  std::array<ByteText, 256> t{};
  for (unsigned b = 0; b < 256; ++b) {
    std::size_t n = 0;
    if (b >= 100) t[b].text[n++] = static_cast<char>('0' + b / 100);
    if (b >= 10) t[b].text[n++] = static_cast<char>('0' + b / 10 % 10);
    t[b].text[n++] = static_cast<char>('0' + b % 10);
    t[b].text[n++] = ',';
    t[b].size = static_cast<std::uint8_t>(n);
  }
  return t;
}();

}  // namespace

void Writer::u8_list(std::span<const std::uint8_t> bytes) {
  // Sized once for the longest text; four bytes are stored per element and the end moves by
  // the element's own length, so the loop has no branch on the digit count.
  const std::size_t start = out_.size();
  // Four bytes per element plus two brackets also keep the fixed four-byte copies inside the
  // buffer when an element is shorter.
  out_.resize(start + bytes.size() * 4 + 2);
  char* p = out_.data() + start;
  *p++ = '[';
  for (const std::uint8_t b : bytes) {
    std::memcpy(p, kByteTexts[b].text.data(), 4);
    p += kByteTexts[b].size;
  }
  // An empty list has no comma, and stepping back would overwrite the opening bracket.
  if (!bytes.empty()) --p;  // the last comma
  *p++ = ']';
  out_.resize(static_cast<std::size_t>(p - out_.data()));
}

void write_bool_field(Writer& w, std::string_view key, bool value) {
  w.key(key);
  w.boolean(value);
}

void write_u64_field(Writer& w, std::string_view key, std::uint64_t value) {
  w.key(key);
  w.u64(value);
}

// An empty value is still written, as an empty JSON string.
void write_opt_string_field(Writer& w, std::string_view key, std::string_view value) {
  w.key(key);
  w.string(value);
}

void write_u8_list_field(Writer& w, std::string_view key, std::span<const std::uint8_t> bytes) {
  w.key(key);
  w.u8_list(bytes);
}

void write_seq_field(Writer& w, std::uint32_t seq) { write_u64_field(w, "seq", seq); }

}  // namespace tessary::json
