#include "tessary/json/scanner.hpp"

#include <algorithm>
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
  const std::string_view before = text_.substr(0, std::min(index, text_.size()));
  Position p{1, before.size()};
  for (std::size_t i = before.find('\n'); i != std::string_view::npos; i = before.find('\n', i + 1)) {
    ++p.line;
    p.column = before.size() - i - 1;
  }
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

bool Scanner::fail_value(std::string_view message) {
  return held_ ? fail_unplaced(std::string(message)) : fail(message);
}

void Scanner::place() noexcept {
  if (failed_ && !held_ && !error_.position()) error_.set_position(position_of(pos_));
}

bool Scanner::charge(std::size_t bytes) {
  if (bytes <= budget_) {
    budget_ -= bytes;
    return true;
  }
  budget_ = 0;
  return fail(text::too_large_to_hold(budget_total_));
}

void Scanner::rewind(Mark m) noexcept {
  pos_ = m.pos;
  depth_ = m.depth;
  budget_ = m.budget;
  failed_ = false;
  error_ = Error();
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

// After the backslash. Form checks the escape's letters and hex digits only; the other modes
// also pair surrogates, and Keep appends the decoded character.
bool Scanner::escape(std::string* out, TextMode mode) {
  if (pos_ >= text_.size()) return fail(text::kEofString);
  char decoded = 0;
  const char letter = text_[pos_++];
  switch (letter) {
    case '"': decoded = '"'; break;
    case '\\': decoded = '\\'; break;
    case '/': decoded = '/'; break;
    case 'b': decoded = '\b'; break;
    case 'f': decoded = '\f'; break;
    case 'n': decoded = '\n'; break;
    case 'r': decoded = '\r'; break;
    case 't': decoded = '\t'; break;
    case 'u': break;
    default: return fail(text::kInvalidEscape);
  }
  if (letter != 'u') {
    if (out != nullptr) out->push_back(decoded);
    return true;
  }
  std::uint16_t n1 = 0;
  if (!hex4(n1)) return false;
  if (mode == TextMode::Form) return true;
  if (n1 >= 0xDC00 && n1 <= 0xDFFF) return fail(text::kLoneSurrogate);
  if (n1 < 0xD800 || n1 > 0xDBFF) {
    if (out != nullptr) push_utf8(*out, n1);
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
  if (out != nullptr) push_utf8(*out, ((static_cast<std::uint32_t>(n1 - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000);
  return true;
}

// The one string recogniser, at the opening quote. The raw runs between escapes are checked
// one by one: escapes always decode to whole characters, so the decoded text is UTF-8 exactly
// when every run is. A bad run is reported at the closing quote, after any other fault.
bool Scanner::text(std::string* out, TextMode mode) {
  ++pos_;
  if (out != nullptr) out->clear();
  bool bad = false;
  for (;;) {
    std::size_t run = pos_;
    while (run < text_.size() && !is_special(static_cast<unsigned char>(text_[run]))) ++run;
    const std::string_view raw = text_.substr(pos_, run - pos_);
    if (mode != TextMode::Form && !bad) bad = !valid_utf8(raw);
    if (out != nullptr) out->append(raw);
    pos_ = run;
    if (pos_ >= text_.size()) return fail(text::kEofString);
    const char c = text_[pos_];
    // A skipped text's control character is reported where it stands, a read one after it.
    if (c != '"' && c != '\\' && mode == TextMode::Form) return fail(text::kControlCharacter);
    ++pos_;
    if (c == '"') return !bad || fail(text::kInvalidCodePoint);
    if (c != '\\') return fail(text::kControlCharacter);
    if (!escape(out, mode)) return false;
  }
}

bool Scanner::string(std::string& out) { return text(&out, TextMode::Keep); }

bool Scanner::number(Number& out) { return number_token(&out, true); }

// The one number recogniser, at the peeked '-' or digit. Without `convert` only the token's
// form is checked: a loosely skipped number is scanned, so one beyond the range of a double
// is no fault there, while a kept or held one is.
bool Scanner::number_token(Number* out, bool convert) {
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
  Number ignored;
  Number& n = out != nullptr ? *out : ignored;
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
        if (convert && positive_exp && has_nonzero_digit(text_.substr(start, pos_ - start)))
          return fail(text::kNumberOutOfRange);
        while (is_digit(peek())) ++pos_;
        n.kind = Number::Kind::F64;
        n.f = positive ? 0.0 : -0.0;
        return true;
      }
    }
    is_float = true;
  }
  if (!is_float) {
    if (positive) {
      n.kind = Number::Kind::U64;
      n.u = significand;
      return true;
    }
    constexpr std::uint64_t kMinMagnitude = std::uint64_t{1} << 63;
    if (significand != 0 && significand <= kMinMagnitude) {
      n.kind = Number::Kind::I64;
      n.i = significand == kMinMagnitude ? std::numeric_limits<std::int64_t>::min()
                                         : -static_cast<std::int64_t>(significand);
      return true;
    }
    // -0 and integers below the signed range are floating point.
  }
  n.kind = Number::Kind::F64;
  if (!convert) return true;
  const char* b = text_.data() + start;
  const char* e = text_.data() + pos_;
  const auto r = std::from_chars(b, e, n.f);
  if (r.ec == std::errc::result_out_of_range) {
    if (too_large(text_.substr(start, pos_ - start))) return fail(text::kNumberOutOfRange);
    n.f = positive ? 0.0 : -0.0;
  }
  return true;
}

// A value that is not a container, at the peeked byte c; built into `out` unless it is null.
bool Scanner::scalar(int c, Value* out) {
  switch (c) {
    case -1: return fail_peek(text::kEofValue);
    case 'n':
      ++pos_;
      if (!ident("ull")) return false;
      if (out != nullptr) *out = Value();
      return true;
    case 't':
    case 'f':
      ++pos_;
      if (!ident(c == 't' ? "rue" : "alse")) return false;
      if (out != nullptr) *out = Value(c == 't');
      return true;
    case '"': {
      if (out == nullptr) return text(nullptr, skip_mode());
      std::string s;
      if (!string(s)) return false;
      *out = Value(std::move(s));
      return true;
    }
    default: break;
  }
  if (c != '-' && !is_digit(c)) return fail_peek(text::kExpectedValue);
  if (out == nullptr) return number_token(nullptr, skip_mode() != TextMode::Form);
  Number n;
  if (c != '-' && plain_unsigned(n.u)) {
    *out = Value(n.u);
    return true;
  }
  if (!number_token(&n, true)) return false;
  switch (n.kind) {
    case Number::Kind::U64: *out = Value(n.u); break;
    case Number::Kind::I64: *out = Value(n.i); break;
    case Number::Kind::F64: *out = Value(n.f); break;
  }
  return true;
}

bool Scanner::enter() {
  if (++depth_ > kMaxDepth) return fail_peek(text::kRecursionLimit);
  ++pos_;
  return true;
}

bool Scanner::next_element(bool& first, bool& has) { return next_element_token(first, has, false); }

// While skipping loosely, a comma before the closing bracket leaves a value missing there.
bool Scanner::next_element_token(bool& first, bool& has, bool loose) {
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
  if (c == ']') return fail_peek(loose ? text::kExpectedValue : text::kTrailingComma);
  if (c < 0) return fail_peek(text::kEofValue);
  has = true;
  return true;
}

bool Scanner::next_key(bool& first, bool& has, std::string& key) { return next_key_token(first, has, &key); }

// Without `key` the key is checked as a skipped string is; while skipping loosely, a comma
// before the closing brace leaves a key missing there.
bool Scanner::next_key_token(bool& first, bool& has, std::string* key) {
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
    return key != nullptr ? string(*key) : text(nullptr, skip_mode());
  }
  if (c == '}') return fail_peek(key == nullptr && skip_mode() == TextMode::Form ? text::kKeyMustBeString
                                                                                 : text::kTrailingComma);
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
  return fail_value(text::invalid_type(found, expecting));
}

bool Scanner::value(Value& out) { return build(out); }

bool Scanner::build(Value& out) {
  const int c = peek_ws();
  if (c == '[') return enter() && array(out);
  if (c != '{') return scalar(c, &out);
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
    if (!make_room(o)) {
      ok = false;
      break;
    }
    o.push_back(Member{std::move(key), Value()});
    if (!colon() || !build(o.back().value)) {
      ok = false;
      break;
    }
  }
  leave();
  if (!end_object(ok)) return false;
  out = Value(std::move(o));
  return true;
}

// After the opening bracket.
bool Scanner::array(Value& out) {
  Array elements;
  const std::size_t hint = integer_run_hint();
  if (!charge(hint * sizeof(Value))) return false;
  elements.reserve(hint);
  bool ok = true;
  for (bool first = true;;) {
    bool has = false;
    if (!next_element(first, has)) {
      ok = false;
      break;
    }
    if (!has) break;
    if (!make_room(elements) || !build(elements.emplace_back())) {
      ok = false;
      break;
    }
  }
  leave();
  if (!end_array(ok)) return false;
  out = Value(std::move(elements));
  return true;
}

std::size_t Scanner::integer_run_hint() const noexcept {
  // Well-formed integers separated by commas from here on, stopping at the first other token:
  // never more elements than reading will build, and one pass over the numbers at most.
  const char* p = text_.data() + pos_;
  const char* const end = text_.data() + text_.size();
  const auto skip_ws = [&] {
    while (p < end && (*p == ' ' || *p == '\n' || *p == '\t' || *p == '\r')) ++p;
  };
  std::size_t count = 0;
  for (;;) {
    skip_ws();
    if (p < end && *p == '-') ++p;
    if (p >= end || !is_digit(static_cast<unsigned char>(*p))) break;
    const bool zero = *p == '0';
    ++p;
    if (zero && p < end && is_digit(static_cast<unsigned char>(*p))) break;
    while (p < end && is_digit(static_cast<unsigned char>(*p))) ++p;
    if (p < end && (*p == '.' || *p == 'e' || *p == 'E')) break;
    ++count;
    skip_ws();
    if (p >= end || *p != ',') break;
    ++p;
  }
  return count;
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
  for (bool reserved = false;;) {
    std::size_t n = 0;
    while (n < sizeof block && p < stop && t[p] == ',' && byte_step(t, p, block[n])) ++n;
    if (n == sizeof block && !reserved) {
      // A long list: room for as many elements as the text up to the next ']' can hold, at
      // most half of it, once; shorter lists just grow.
      const void* close = std::memchr(t + p, ']', text_.size() - p);
      if (close != nullptr) out.reserve(out.size() + n + (static_cast<const unsigned char*>(close) - (t + p)) / 2);
      reserved = true;
    }
    out.insert(out.end(), block, block + n);
    if (n < sizeof block) break;
  }
  pos_ = p;
}

void Scanner::skip_integer_run() noexcept {
  // ",d..." steps of at most 19 digits with no leading zero, each followed by a byte that ends
  // a number; anything else is left to the general path.
  const auto* t = reinterpret_cast<const unsigned char*>(text_.data());
  const std::size_t n = text_.size();
  std::size_t p = pos_;
  while (p + 1 < n && t[p] == ',') {
    std::size_t q = p + 1;
    while (q < n && q - p <= 19 && t[q] - unsigned{'0'} <= 9) ++q;
    if (q == p + 1 || q == n || kContinuesNumber[t[q]] || (t[p + 1] == '0' && q > p + 2)) break;
    p = q;
  }
  pos_ = p;
}

// Skips one value without recursion, so that an unknown member of any depth costs no stack.
// It walks containers with the same steps as build(), so every fault gives the same text and
// place; each open container is one byte of `open` (a/o before its first element, A/O after).
bool Scanner::skip_value() {
  const bool strict = strict_ || held_;
  const int depth = depth_;
  std::string open;
  const auto fail_out = [&] {
    depth_ = depth;
    return false;
  };
  for (;;) {
    const int c = peek_ws();
    if (c == '[' || c == '{') {
      if (strict) {
        if (!enter()) return fail_out();
      } else {
        ++pos_;
      }
      open.push_back(c == '[' ? 'a' : 'o');
    } else if (!scalar(c, nullptr)) {
      return fail_out();
    }
    // Move to the next value, closing the containers that end here.
    for (;;) {
      if (open.empty()) return true;
      char& frame = open.back();
      bool first = frame == 'a' || frame == 'o';
      bool has = false;
      const bool is_array = frame == 'a' || frame == 'A';
      if (is_array ? !next_element_token(first, has, !strict) : !next_key_token(first, has, nullptr))
        return fail_out();
      frame = is_array ? 'A' : 'O';
      if (has) {
        if (!is_array && !colon()) return fail_out();
        if (is_array && is_digit(peek())) {
          // Arrays of numbers are the bulk of large messages.
          if (!scalar(peek(), nullptr)) return fail_out();
          skip_integer_run();
          continue;
        }
        break;
      }
      ++pos_;  // the closing bracket
      if (strict) leave();
      open.pop_back();
    }
  }
}

bool Scanner::count_elements(bool first, std::size_t& count) {
  for (;;) {
    bool has = false;
    if (!next_element(first, has)) return false;
    if (!has) return true;
    if (!skip_value()) return false;
    ++count;
  }
}

}  // namespace tessary::json
