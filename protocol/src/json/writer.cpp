#include "tessary/json/writer.hpp"

#include <charconv>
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
  append_json_string(out_, k);
  out_.push_back(':');
}

void Writer::string(std::string_view s) { append_json_string(out_, s); }

void Writer::u64(std::uint64_t v) {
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
  if (!std::isfinite(v)) return null();
  out_.append(text::format_float(v));
}

void Writer::u8_list(std::span<const std::uint8_t> bytes) {
  out_.reserve(out_.size() + bytes.size() * 4 + 2);
  out_.push_back('[');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) out_.push_back(',');
    const unsigned b = bytes[i];
    if (b >= 100) out_.push_back(static_cast<char>('0' + b / 100));
    if (b >= 10) out_.push_back(static_cast<char>('0' + b / 10 % 10));
    out_.push_back(static_cast<char>('0' + b % 10));
  }
  out_.push_back(']');
}

void write_bool_field(Writer& w, std::string_view key, bool value) {
  w.key(key);
  w.boolean(value);
}

void write_u64_field(Writer& w, std::string_view key, std::uint64_t value) {
  w.key(key);
  w.u64(value);
}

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
