/*
 * Words the messages for JSON errors and checks UTF-8. The functions in text each build a fresh
 * string, and unexpected() picks the phrase for a Value by its kind, ready to be pasted unquoted
 * into invalid_type or invalid_value. format_float serves both these messages and Writer::f64, so
 * a change to its layout also changes the numbers in written JSON.
 */
#include "tessary/json/texts.hpp"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <limits>
#include <ostream>

#include "tessary/json/result.hpp"
#include "tessary/json/value.hpp"

namespace tessary::json {

std::string Error::display() const {
  // The position is optional; without one the message stands alone, with no location suffix.
  if (!position_) return message_;
  return message_ + " at line " + std::to_string(position_->line) + " column " +
         std::to_string(position_->column);
}

std::ostream& operator<<(std::ostream& os, const Position& p) {
  return os << "line " << p.line << " column " << p.column;
}

std::ostream& operator<<(std::ostream& os, const Error& e) { return os << e.display(); }

namespace text {

std::string invalid_type(std::string_view unexpected, std::string_view expecting) {
  return std::string("invalid type: ").append(unexpected).append(", expected ").append(expecting);
}

std::string invalid_value(std::string_view unexpected, std::string_view expecting) {
  return std::string("invalid value: ").append(unexpected).append(", expected ").append(expecting);
}

std::string invalid_length(std::size_t count, std::string_view expecting) {
  return "invalid length " + std::to_string(count) + ", expected " + std::string(expecting);
}

std::string missing_field(std::string_view name) {
  return std::string("missing field `").append(name).append("`");
}

std::string duplicate_field(std::string_view name) {
  return std::string("duplicate field `").append(name).append("`");
}

// The wording follows the number of names: none gives "there are no variants", two give "expected
// `a` or `b`", and three give "expected one of `a`, `b`, `c`".
std::string unknown_variant(std::string_view value, std::span<const std::string_view> names) {
  std::string out = std::string("unknown variant `").append(value).append("`, ");
  if (names.empty()) return out.append("there are no variants");
  out.append("expected ");
  if (names.size() == 1) return out.append("`").append(names[0]).append("`");
  if (names.size() == 2) return out.append("`").append(names[0]).append("` or `").append(names[1]).append("`");
  out.append("one of ");
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out.append(", ");
    out.append("`").append(names[i]).append("`");
  }
  return out;
}

std::string too_large_to_hold(std::size_t budget) {
  return "message too large to hold: it needs more than " + std::to_string(budget) + " bytes of memory";
}

std::string elements_in_sequence(std::size_t n) {
  return std::to_string(n) + (n == 1 ? " element in sequence" : " elements in sequence");
}

std::string unexpected_unsigned(std::uint64_t v) { return "integer `" + std::to_string(v) + "`"; }

std::string unexpected_signed(std::int64_t v) { return "integer `" + std::to_string(v) + "`"; }

std::string unexpected_float(double v) { return "floating point `" + format_float(v) + "`"; }

std::string unexpected_string(std::string_view s) {
  std::string out = "string \"";
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\n': out.append("\\n"); break;
      case '\r': out.append("\\r"); break;
      case '\t': out.append("\\t"); break;
      case 0: out.append("\\0"); break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[12];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out.append(buf);
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
  return out;
}

std::string unexpected(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Null: return "null";
    case Value::Kind::Bool: return v.as_bool() ? "boolean `true`" : "boolean `false`";
    case Value::Kind::U64: return unexpected_unsigned(v.as_u64());
    case Value::Kind::I64: return unexpected_signed(v.as_i64());
    case Value::Kind::F64: return unexpected_float(v.as_f64());
    case Value::Kind::String: return unexpected_string(v.as_string());
    case Value::Kind::Array: return "sequence";
    // Leaves the switch for the final return, which also gives the function a result on every
    // path.
    case Value::Kind::Object: break;
  }
  return "map";
}

std::string format_float(double v) {
  // NaN is the one value unequal to itself. It and the infinities must leave here, because their
  // text has no exponent for the parsing below to find.
  if (v != v) return "NaN";
  if (v == std::numeric_limits<double>::infinity()) return "inf";
  if (v == -std::numeric_limits<double>::infinity()) return "-inf";
  // Shortest round-trip digits, then placed the way the reader's texts show them.
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
  std::string out;
  if (sci.front() == '-') {
    out.push_back('-');
    sci.remove_prefix(1);
  }
  const std::size_t e = sci.find('e');
  std::string digits;
  for (const char c : sci.substr(0, e))
    if (c != '.') digits.push_back(c);
  int exp = 0;
  // from_chars does not accept a leading plus, so the one in "1e+02" is stepped over; a minus is
  // left for it to read.
  std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exp);
  const int len = static_cast<int>(digits.size());
  const int point = exp + 1;  // digits before the decimal point
  // A whole number is filled with zeros up to the point: 1500 has digits "15" and point 4, giving
  // "1500.0". The limit of 16 makes 1e15 the last power of ten written out; 1e16 takes the
  // exponent form.
  if (exp >= 0 && point <= 16 && point >= len) {
    out.append(digits).append(static_cast<std::size_t>(point - len), '0').append(".0");
  } else if (point > 0 && point <= 16) {
    // The point falls inside the digits: 12.5 has digits "125" and point 2.
    out.append(digits.substr(0, static_cast<std::size_t>(point))).push_back('.');
    out.append(digits.substr(static_cast<std::size_t>(point)));
  } else if (point > -5 && point <= 0) {
    // Small values get zeros after the point: 0.00015 has digits "15" and point -3, so three zeros
    // go in. 0.00001 still lands here, while 0.000001 becomes "1e-6".
    out.append("0.").append(static_cast<std::size_t>(-point), '0').append(digits);
  } else {
    out.push_back(digits[0]);
    if (len > 1) out.append(".").append(digits.substr(1));
    out.append("e").append(std::to_string(exp));
  }
  return out;
}

}  // namespace text

// Accepts empty input and rejects truncated, overlong, surrogate and out-of-range sequences.
bool valid_utf8(std::string_view bytes) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* end = p + bytes.size();
  while (p < end) {
    // ASCII eight bytes at a time: the common case of keys, ids and base64 texts.
    while (end - p >= 8) {
      std::uint64_t word;
      std::memcpy(&word, p, 8);
      // The mask tests the top bit of all eight bytes at once. On a hit p stays put, and the code
      // below steps through the word byte by byte.
      if ((word & 0x8080808080808080u) != 0) break;
      p += 8;
    }
    if (p >= end) break;
    const unsigned char c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    int n = 0;
    std::uint32_t cp = 0;
    // C0 and C1 could only begin overlong forms, 80 to BF are continuation bytes, and F5 upward
    // would pass 0x10FFFF, so none of them may lead.
    if (c >= 0xC2 && c <= 0xDF) {
      n = 1;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      n = 2;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    // The lead byte and its n followers must all lie before end, or the loop below would read past
    // the text.
    if (end - p <= n) return false;
    for (int i = 1; i <= n; ++i) {
      if ((p[i] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[i] & 0x3F);
    }
    // The lead byte alone cannot rule these out: E0 80 80 decodes to 0, which needs one byte, and
    // ED A0 80 gives the surrogate 0xD800.
    if ((n == 2 && cp < 0x800) || (n == 3 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    p += n + 1;
  }
  return true;
}

}  // namespace tessary::json
