#include "tessary/json/scanner.hpp"

#include <array>
#include <charconv>
#include <cstring>
#include <limits>

namespace tessary::json {
namespace {

bool is_digit(int c) noexcept { return c >= '0' && c <= '9'; }

int hex_value(unsigned char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void push_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Whether the digits before the exponent are not all zero.
bool has_nonzero_digit(std::string_view number) noexcept {
  for (const char c : number) {
    if (c == 'e' || c == 'E') break;
    if (c >= '1' && c <= '9') return true;
  }
  return false;
}

// For a number that does not fit a double: whether it is too large (rather than too small).
bool too_large(std::string_view number) noexcept {
  if (!number.empty() && number.front() == '-') number.remove_prefix(1);
  const std::size_t e = number.find_first_of("eE");
  const std::string_view mantissa = number.substr(0, e);
  std::int64_t magnitude = 0;
  const std::size_t dot = mantissa.find('.');
  const std::string_view whole = mantissa.substr(0, dot);
  if (whole != "0") {
    magnitude = static_cast<std::int64_t>(whole.size());
  } else if (dot != std::string_view::npos) {
    const std::string_view fraction = mantissa.substr(dot + 1);
    magnitude = -static_cast<std::int64_t>(std::min(fraction.find_first_not_of('0'), fraction.size()));
  }
  if (e != std::string_view::npos) {
    std::string_view exp = number.substr(e + 1);
    const bool negative = !exp.empty() && exp.front() == '-';
    if (!exp.empty() && (exp.front() == '-' || exp.front() == '+')) exp.remove_prefix(1);
    std::int64_t value = 0;
    std::from_chars(exp.data(), exp.data() + exp.size(), value);
    magnitude += negative ? -value : value;
  }
  return magnitude > 0;
}

// Bytes that end a plain run inside a string.
bool is_special(unsigned char c) noexcept { return c < 0x20 || c == '"' || c == '\\'; }

}  // namespace

Position Scanner::position_of(std::size_t index) const noexcept {
  Position p{1, 0};
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < index && i < text_.size(); ++i) {
    if (text_[i] == '\n') {
      ++p.line;
      line_start = i + 1;
    }
  }
  p.column = std::min(index, text_.size()) - line_start;
  return p;
}

bool Scanner::fail(std::string_view message) {
  if (!failed_) {
    failed_ = true;
    error_ = Error(std::string(message), position_of(pos_));
  }
  return false;
}

bool Scanner::fail_peek(std::string_view message) {
  if (!failed_) {
    failed_ = true;
    error_ = Error(std::string(message), position_of(std::min(pos_ + 1, text_.size())));
  }
  return false;
}

bool Scanner::fail_unplaced(std::string message) { return fail_with(Error(std::move(message))); }

bool Scanner::fail_with(Error e) {
  if (!failed_) {
    failed_ = true;
    error_ = std::move(e);
  }
  return false;
}

void Scanner::place() noexcept {
  if (failed_ && !error_.position()) error_.set_position(position_of(pos_));
}

bool Scanner::ident(std::string_view rest) {
  for (const char expected : rest) {
    if (pos_ >= text_.size()) return fail(text::kEofValue);
    if (text_[pos_++] != expected) return fail(text::kExpectedIdent);
  }
  return true;
}

bool Scanner::hex4(std::uint16_t& out) {
  if (text_.size() - pos_ < 4) {
    pos_ = text_.size();
    return fail(text::kEofString);
  }
  out = 0;
  for (int i = 0; i < 4; ++i) {
    const int h = hex_value(static_cast<unsigned char>(text_[pos_++]));
    if (h < 0) return fail(text::kInvalidEscape);
    out = static_cast<std::uint16_t>((out << 4) | h);
  }
  return true;
}

// After the backslash.
bool Scanner::escape(std::string& out) {
  if (pos_ >= text_.size()) return fail(text::kEofString);
  switch (text_[pos_++]) {
    case '"': out.push_back('"'); return true;
    case '\\': out.push_back('\\'); return true;
    case '/': out.push_back('/'); return true;
    case 'b': out.push_back('\b'); return true;
    case 'f': out.push_back('\f'); return true;
    case 'n': out.push_back('\n'); return true;
    case 'r': out.push_back('\r'); return true;
    case 't': out.push_back('\t'); return true;
    case 'u': break;
    default: return fail(text::kInvalidEscape);
  }
  std::uint16_t n1 = 0;
  if (!hex4(n1)) return false;
  if (n1 >= 0xDC00 && n1 <= 0xDFFF) return fail(text::kLoneSurrogate);
  if (n1 < 0xD800 || n1 > 0xDBFF) {
    push_utf8(out, n1);
    return true;
  }
  // A leading surrogate: a trailing one must follow as \uXXXX.
  for (const char expected : {'\\', 'u'}) {
    if (pos_ >= text_.size()) return fail(text::kEofString);
    if (text_[pos_++] != expected) return fail(text::kUnexpectedEndOfHexEscape);
  }
  std::uint16_t n2 = 0;
  if (!hex4(n2)) return false;
  if (n2 < 0xDC00 || n2 > 0xDFFF) return fail(text::kLoneSurrogate);
  push_utf8(out, ((static_cast<std::uint32_t>(n1 - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000);
  return true;
}

bool Scanner::string(std::string& out) {
  ++pos_;  // the opening quote
  out.clear();
  for (;;) {
    std::size_t run = pos_;
    while (run < text_.size() && !is_special(static_cast<unsigned char>(text_[run]))) ++run;
    out.append(text_.data() + pos_, run - pos_);
    pos_ = run;
    if (pos_ >= text_.size()) return fail(text::kEofString);
    const char c = text_[pos_++];
    if (c == '"') return valid_utf8(out) || fail(text::kInvalidCodePoint);
    if (c != '\\') return fail(text::kControlCharacter);
    if (!escape(out)) return false;
  }
}

// Strings of skipped values: escapes are checked for form only, the bytes are not decoded.
bool Scanner::skip_string() {
  ++pos_;
  for (;;) {
    while (pos_ < text_.size() && !is_special(static_cast<unsigned char>(text_[pos_]))) ++pos_;
    if (pos_ >= text_.size()) return fail(text::kEofString);
    const char c = text_[pos_];
    if (c == '"') {
      ++pos_;
      return true;
    }
    if (c != '\\') return fail(text::kControlCharacter);
    ++pos_;
    if (pos_ >= text_.size()) return fail(text::kEofString);
    switch (text_[pos_++]) {
      case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't': break;
      case 'u': {
        std::uint16_t ignored = 0;
        if (!hex4(ignored)) return false;
        break;
      }
      default: return fail(text::kInvalidEscape);
    }
  }
}

bool Scanner::number(Number& out) {
  const std::size_t start = pos_;
  const bool positive = peek() != '-';
  if (!positive) ++pos_;
  if (pos_ >= text_.size()) return fail(text::kEofValue);
  const char first = text_[pos_++];
  std::uint64_t significand = 0;
  bool is_float = false;
  if (first == '0') {
    if (is_digit(peek())) return fail_peek(text::kInvalidNumber);
  } else if (first >= '1' && first <= '9') {
    significand = static_cast<std::uint64_t>(first - '0');
    while (is_digit(peek())) {
      const auto d = static_cast<std::uint64_t>(peek() - '0');
      if (significand > (std::numeric_limits<std::uint64_t>::max() - d) / 10) {
        // Too large for 64 bits: read as floating point.
        is_float = true;
        while (is_digit(peek())) ++pos_;
        break;
      }
      ++pos_;
      significand = significand * 10 + d;
    }
  } else {
    return fail(text::kInvalidNumber);
  }
  if (peek() == '.') {
    ++pos_;
    if (!is_digit(peek())) return fail_peek(peek() < 0 ? text::kEofValue : text::kInvalidNumber);
    while (is_digit(peek())) ++pos_;
    is_float = true;
  }
  if (peek() == 'e' || peek() == 'E') {
    ++pos_;
    bool positive_exp = true;
    if (peek() == '+' || peek() == '-') positive_exp = text_[pos_++] == '+';
    if (pos_ >= text_.size()) return fail(text::kEofValue);
    if (!is_digit(static_cast<unsigned char>(text_[pos_++]))) return fail(text::kInvalidNumber);
    std::int64_t exp = text_[pos_ - 1] - '0';
    while (is_digit(peek())) {
      ++pos_;
      exp = exp * 10 + (text_[pos_ - 1] - '0');
      if (exp > std::numeric_limits<std::int32_t>::max()) {
        if (positive_exp && has_nonzero_digit(text_.substr(start, pos_ - start))) return fail(text::kNumberOutOfRange);
        while (is_digit(peek())) ++pos_;
        out.kind = Number::Kind::F64;
        out.f = positive ? 0.0 : -0.0;
        return true;
      }
    }
    is_float = true;
  }
  if (!is_float) {
    if (positive) {
      out.kind = Number::Kind::U64;
      out.u = significand;
      return true;
    }
    constexpr std::uint64_t kMinMagnitude = std::uint64_t{1} << 63;
    if (significand != 0 && significand <= kMinMagnitude) {
      out.kind = Number::Kind::I64;
      out.i = significand == kMinMagnitude ? std::numeric_limits<std::int64_t>::min()
                                           : -static_cast<std::int64_t>(significand);
      return true;
    }
    // -0 and integers below the signed range are floating point.
  }
  out.kind = Number::Kind::F64;
  const char* b = text_.data() + start;
  const char* e = text_.data() + pos_;
  const auto r = std::from_chars(b, e, out.f);
  if (r.ec == std::errc::result_out_of_range) {
    if (too_large(text_.substr(start, pos_ - start))) return fail(text::kNumberOutOfRange);
    out.f = positive ? 0.0 : -0.0;
  }
  return true;
}

bool Scanner::skip_number() {
  if (peek() == '-') ++pos_;
  const int first = peek();
  if (first >= 0) ++pos_;
  if (first == '0') {
    if (is_digit(peek())) return fail_peek(text::kInvalidNumber);
  } else if (first >= '1' && first <= '9') {
    while (is_digit(peek())) ++pos_;
  } else {
    return fail(text::kInvalidNumber);
  }
  if (peek() == '.') {
    ++pos_;
    if (!is_digit(peek())) return fail_peek(text::kInvalidNumber);
    while (is_digit(peek())) ++pos_;
  }
  if (peek() == 'e' || peek() == 'E') {
    ++pos_;
    if (peek() == '+' || peek() == '-') ++pos_;
    const int d = peek();
    if (d >= 0) ++pos_;
    if (!is_digit(d)) return fail(text::kInvalidNumber);
    while (is_digit(peek())) ++pos_;
  }
  return true;
}

bool Scanner::enter() {
  if (++depth_ > kMaxDepth) return fail_peek(text::kRecursionLimit);
  ++pos_;
  return true;
}

bool Scanner::next_element(bool& first, bool& has) {
  int c = peek_ws();
  has = false;
  if (c == ']') return true;
  if (c == ',' && !first) {
    ++pos_;
    c = peek_ws();
  } else if (c >= 0) {
    if (!first) return fail_peek(text::kExpectedListCommaOrEnd);
    first = false;
  } else {
    return fail_peek(text::kEofList);
  }
  if (c == ']') return fail_peek(text::kTrailingComma);
  if (c < 0) return fail_peek(text::kEofValue);
  has = true;
  return true;
}

bool Scanner::next_key(bool& first, bool& has, std::string& key) {
  int c = peek_ws();
  has = false;
  if (c == '}') return true;
  if (c == ',' && !first) {
    ++pos_;
    c = peek_ws();
  } else if (c >= 0) {
    if (!first) return fail_peek(text::kExpectedObjectCommaOrEnd);
    first = false;
  } else {
    return fail_peek(text::kEofObject);
  }
  if (c == '"') {
    has = true;
    return string(key);
  }
  if (c == '}') return fail_peek(text::kTrailingComma);
  if (c < 0) return fail_peek(text::kEofValue);
  return fail_peek(text::kKeyMustBeString);
}

bool Scanner::colon() {
  const int c = peek_ws();
  if (c == ':') {
    ++pos_;
    return true;
  }
  return fail_peek(c < 0 ? text::kEofObject : text::kExpectedColon);
}

bool Scanner::end_array(bool ok) {
  const int c = peek_ws();
  if (!ok) {
    // The content failed: the bracket or a comma is still consumed before the error is placed.
    if (c == ']' || c == ',') ++pos_;
    if (c == ',') peek_ws();
    place();
    return false;
  }
  if (c == ']') {
    ++pos_;
    return true;
  }
  if (c == ',') {
    ++pos_;
    return fail_peek(peek_ws() == ']' ? text::kTrailingComma : text::kTrailingCharacters);
  }
  return fail_peek(c < 0 ? text::kEofList : text::kTrailingCharacters);
}

bool Scanner::end_object(bool ok) {
  const int c = peek_ws();
  if (!ok) {
    if (c == '}') ++pos_;
    place();
    return false;
  }
  if (c == '}') {
    ++pos_;
    return true;
  }
  if (c == ',') return fail_peek(text::kTrailingComma);
  return fail_peek(c < 0 ? text::kEofObject : text::kTrailingCharacters);
}

bool Scanner::end() { return peek_ws() < 0 || fail_peek(text::kTrailingCharacters); }

bool Scanner::invalid_type(std::string_view expecting) {
  std::string found;
  switch (peek()) {
    case 'n':
      ++pos_;
      if (!ident("ull")) return false;
      found = "null";
      break;
    case 't':
    case 'f': {
      const bool b = peek() == 't';
      ++pos_;
      if (!ident(b ? "rue" : "alse")) return false;
      found = b ? "boolean `true`" : "boolean `false`";
      break;
    }
    case '"':
      if (!string(scratch_)) return false;
      found = text::unexpected_string(scratch_);
      break;
    case '[': found = "sequence"; break;
    case '{': found = "map"; break;
    default: {
      if (peek() != '-' && !is_digit(peek())) return fail_peek(text::kExpectedValue);
      Number n;
      if (!number(n)) return false;
      found = n.kind == Number::Kind::U64   ? text::unexpected_unsigned(n.u)
              : n.kind == Number::Kind::I64 ? text::unexpected_signed(n.i)
                                            : text::unexpected_float(n.f);
    }
  }
  return fail(text::invalid_type(found, expecting));
}

bool Scanner::value(Value& out) { return build(out, false); }

bool Scanner::buffered(Value& out) { return build(out, true); }

bool Scanner::build(Value& out, bool pack) {
  const int c = peek_ws();
  switch (c) {
    case -1: return fail_peek(text::kEofValue);
    case 'n':
      ++pos_;
      if (!ident("ull")) return false;
      out = Value();
      return true;
    case 't':
    case 'f':
      ++pos_;
      if (!ident(c == 't' ? "rue" : "alse")) return false;
      out = Value(c == 't');
      return true;
    case '"': {
      std::string s;
      if (!string(s)) return false;
      out = Value(std::move(s));
      return true;
    }
    case '[': return enter() && array(out, pack);
    case '{': {
      if (!enter()) return false;
      Object o;
      bool ok = true;
      for (bool first = true;;) {
        bool has = false;
        std::string key;
        if (!next_key(first, has, key)) {
          ok = false;
          break;
        }
        if (!has) break;
        o.push_back(Member{std::move(key), Value()});
        if (!colon() || !build(o.back().value, pack)) {
          ok = false;
          break;
        }
      }
      leave();
      if (!end_object(ok)) return false;
      out = Value(std::move(o));
      return true;
    }
    default: break;
  }
  if (c != '-' && !is_digit(c)) return fail_peek(text::kExpectedValue);
  Number n;
  if (!number(n)) return false;
  switch (n.kind) {
    case Number::Kind::U64: out = Value(n.u); break;
    case Number::Kind::I64: out = Value(n.i); break;
    case Number::Kind::F64: out = Value(n.f); break;
  }
  return true;
}

// After the opening bracket. Packing, unsigned integers go into bytes, widened to 64 bits when
// one exceeds 255; the first element of another kind turns the array into the general form.
bool Scanner::array(Value& out, bool pack) {
  enum class Form : std::uint8_t { Bytes, Wide, General };
  Form form = pack ? Form::Bytes : Form::General;
  std::vector<std::uint8_t> bytes;
  std::vector<std::uint64_t> wide;
  Array general;
  if (pack) {
    // At most one element per two bytes of text up to the first ']'.
    const char* begin = text_.data() + pos_;
    const auto* close = static_cast<const char*>(std::memchr(begin, ']', text_.size() - pos_));
    if (close != nullptr) bytes.reserve(static_cast<std::size_t>(close - begin + 1) / 2);
  } else {
    general.reserve(number_array_size());
  }
  const auto to_general = [&] {
    const std::size_t n = form == Form::Bytes ? bytes.size() : wide.size();
    general.reserve(n + 1);
    for (std::size_t i = 0; i < n; ++i) general.emplace_back(form == Form::Bytes ? bytes[i] : wide[i]);
    bytes = {};
    wide = {};
    form = Form::General;
  };
  bool ok = true;
  for (bool first = true;;) {
    bool has = false;
    if (!next_element(first, has)) {
      ok = false;
      break;
    }
    if (!has) break;
    if (form != Form::General && is_digit(peek())) {
      Number n;
      if (!plain_unsigned(n.u) && !number(n)) {
        ok = false;
        break;
      }
      if (n.kind == Number::Kind::U64) {
        if (form == Form::Bytes && n.u <= 255) {
          bytes.push_back(static_cast<std::uint8_t>(n.u));
          byte_run(bytes);
          continue;
        }
        if (form == Form::Bytes) {
          wide.reserve(bytes.size() + 1);
          wide.assign(bytes.begin(), bytes.end());
          bytes = {};
          form = Form::Wide;
        }
        wide.push_back(n.u);
        continue;
      }
      to_general();
      general.emplace_back(n.f);  // a fraction, an exponent or more than 64 bits
      continue;
    }
    if (form != Form::General) to_general();
    if (!element(general, pack)) {
      ok = false;
      break;
    }
  }
  leave();
  if (!end_array(ok)) return false;
  switch (form) {
    case Form::Bytes: out = Value::packed(std::move(bytes)); break;
    case Form::Wide: out = Value::packed(std::move(wide)); break;
    case Form::General: out = Value(std::move(general)); break;
  }
  return true;
}

namespace {

// Bytes that would continue a number: a further digit, a fraction or an exponent.
constexpr std::array<bool, 256> kContinuesNumber = [] {
  std::array<bool, 256> t{};
  for (int c = '0'; c <= '9'; ++c) t[static_cast<std::size_t>(c)] = true;
  t['.'] = t['e'] = t['E'] = true;
  return t;
}();

// One step of a byte run at t[p] == ',': ",d", ",dd" or ",ddd" followed by a byte that ends a
// number, with a value up to 255 and no leading zero.
bool byte_step(const unsigned char* t, std::size_t& p, std::uint8_t& out) noexcept {
  const unsigned d0 = t[p + 1] - unsigned{'0'};
  if (d0 > 9) return false;
  unsigned v = d0;
  std::size_t len = 1;
  const unsigned d1 = t[p + 2] - unsigned{'0'};
  if (d1 <= 9) {
    if (d0 == 0) return false;
    const unsigned d2 = t[p + 3] - unsigned{'0'};
    v = v * 10 + d1;
    len = 2;
    if (d2 <= 9) {
      v = v * 10 + d2;
      len = 3;
    }
  }
  if (v > 255 || kContinuesNumber[t[p + 1 + len]]) return false;
  out = static_cast<std::uint8_t>(v);
  p += 1 + len;
  return true;
}

}  // namespace

void Scanner::byte_run(std::vector<std::uint8_t>& out) {
  // A step looks at five bytes, so the run stops that far from the end and the general path
  // reads the rest. Bytes are gathered in a block on the stack and appended per block.
  const auto* t = reinterpret_cast<const unsigned char*>(text_.data());
  const std::size_t stop = text_.size() < 4 ? 0 : text_.size() - 4;
  std::size_t p = pos_;
  std::uint8_t block[512];
  for (;;) {
    std::size_t n = 0;
    while (n < sizeof block && p < stop && t[p] == ',' && byte_step(t, p, block[n])) ++n;
    out.insert(out.end(), block, block + n);
    if (n < sizeof block) break;
  }
  pos_ = p;
}

// One array element; numbers are built in place, the commonest case in large arrays.
bool Scanner::element(Array& out, bool pack) {
  const int c = peek_ws();
  if (c != '-' && !is_digit(c)) return build(out.emplace_back(), pack);
  std::uint64_t u = 0;
  if (c != '-' && plain_unsigned(u)) {
    out.emplace_back(u);
    return true;
  }
  Number n;
  if (!number(n)) return false;
  switch (n.kind) {
    case Number::Kind::U64: out.emplace_back(n.u); break;
    case Number::Kind::I64: out.emplace_back(n.i); break;
    case Number::Kind::F64: out.emplace_back(n.f); break;
  }
  return true;
}

std::size_t Scanner::number_array_size() const noexcept {
  // Only a hint for reserve(): commas up to the first ']', unless a container or a string opens
  // before it (their commas would inflate the count).
  const char* begin = text_.data() + pos_;
  const auto* close = static_cast<const char*>(std::memchr(begin, ']', text_.size() - pos_));
  if (close == nullptr || close == begin) return 0;
  std::size_t commas = 0;
  bool nested = false;
  for (const char* p = begin; p < close; ++p) {
    commas += *p == ',';
    nested |= (*p == '[') | (*p == '{') | (*p == '"');
  }
  return nested ? 0 : commas + 1;
}

// Skips one value without recursion, so that an unknown member of any depth costs no stack.
// The frames of the open containers are kept as bytes in a string.
bool Scanner::skip_value() {
  std::string frames;
  for (;;) {
    // A value.
    int c = peek_ws();
    switch (c) {
      case -1: return fail_peek(text::kEofValue);
      case 'n': ++pos_; if (!ident("ull")) return false; break;
      case 't': ++pos_; if (!ident("rue")) return false; break;
      case 'f': ++pos_; if (!ident("alse")) return false; break;
      case '"': if (!skip_string()) return false; break;
      case '[':
      case '{': {
        ++pos_;
        const int close = c == '[' ? ']' : '}';
        const int next = peek_ws();
        if (next == close) {
          ++pos_;
          break;
        }
        if (next < 0) return fail_peek(c == '[' ? text::kEofList : text::kEofObject);
        frames.push_back(static_cast<char>(c));
        if (c == '{') goto key;
        continue;
      }
      default:
        if (c != '-' && !is_digit(c)) return fail_peek(text::kExpectedValue);
        if (!skip_number()) return false;
    }
    // After a value: close finished containers, or move to the next element or member.
    for (;;) {
      if (frames.empty()) return true;
      const char frame = frames.back();
      c = peek_ws();
      if (c == ',') {
        ++pos_;
        break;
      }
      if ((frame == '[' && c == ']') || (frame == '{' && c == '}')) {
        ++pos_;
        frames.pop_back();
        continue;
      }
      if (c < 0) return fail_peek(frame == '[' ? text::kEofList : text::kEofObject);
      return fail_peek(frame == '[' ? text::kExpectedListCommaOrEnd : text::kExpectedObjectCommaOrEnd);
    }
    if (frames.back() == '[') continue;
  key:
    c = peek_ws();
    if (c < 0) return fail_peek(text::kEofObject);
    if (c != '"') return fail_peek(text::kKeyMustBeString);
    if (!skip_string()) return false;
    c = peek_ws();
    if (c < 0) return fail_peek(text::kEofObject);
    if (c != ':') return fail_peek(text::kExpectedColon);
    ++pos_;
  }
}

}  // namespace tessary::json
