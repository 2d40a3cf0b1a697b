#pragma once
// The strict JSON scanner that every straight-from-text reader runs on. It tracks the bytes
// consumed so that errors can name their line and column, counts nesting depth, and holds the
// first error met.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tessary/json/result.hpp"
#include "tessary/json/texts.hpp"
#include "tessary/json/value.hpp"

namespace tessary::json {

struct Number {
  enum class Kind : std::uint8_t { U64, I64, F64 };
  Kind kind = Kind::U64;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;
};

class Scanner {
 public:
  // Arrays and objects nest at most this deep, the outermost included.
  static constexpr int kMaxDepth = 127;

  explicit Scanner(std::string_view text) noexcept : text_(text) {}
  // Starts over on another text; the scratch buffer keeps its capacity.
  void reset(std::string_view text) noexcept {
    text_ = text;
    pos_ = 0;
    depth_ = 0;
    failed_ = false;
    error_ = Error();
  }

  // Skips JSON whitespace; the next byte, or -1 at the end of the text.
  int peek_ws() noexcept {
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return static_cast<unsigned char>(c);
      ++pos_;
    }
    return -1;
  }
  int peek() const noexcept { return pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_]) : -1; }
  void bump() noexcept { ++pos_; }

  // Failing. Each records the error (the first one wins) and returns false.
  bool fail(std::string_view message);       // at the bytes consumed so far
  bool fail_peek(std::string_view message);  // the next byte counted as consumed
  bool fail_unplaced(std::string message);   // placed by the enclosing container when it ends
  bool fail_with(Error e);                   // an error from a buffered read, placed later
  void place() noexcept;                     // an unplaced error takes the current position
  const Error& error() const noexcept { return error_; }
  Error take_error() noexcept { return std::move(error_); }

  // Tokens. string() and number() start at the peeked '"', '-' or digit.
  bool string(std::string& out);  // decoded and checked to be UTF-8
  bool number(Number& out);
  // The common case of number(): at a digit, a plain integer of at most 19 digits. Consumes it
  // and returns true; returns false, consuming nothing, for anything else.
  bool plain_unsigned(std::uint64_t& out) noexcept {
    std::size_t i = pos_;
    std::uint64_t v = 0;
    while (i < text_.size() && i - pos_ < 19) {
      const unsigned d = static_cast<unsigned char>(text_[i]) - unsigned{'0'};
      if (d > 9) break;
      v = v * 10 + d;
      ++i;
    }
    if (i == pos_ || (text_[pos_] == '0' && i - pos_ > 1)) return false;
    if (i < text_.size()) {
      const char next = text_[i];
      if ((next >= '0' && next <= '9') || next == '.' || next == 'e' || next == 'E') return false;
    }
    pos_ = i;
    out = v;
    return true;
  }
  bool ident(std::string_view rest);  // the rest of true, false or null
  bool skip_value();                  // any well-formed value, without recursion
  bool value(Value& out);             // any value, built, within the depth limit
  // The same, with every array of unsigned integers packed (see Value::is_packed()): the
  // buffered members of tagged records.
  bool buffered(Value& out);
  // Just after an element of a byte list: consumes the further elements that are plain integers
  // up to 255 written with no whitespace, appending them; stops before anything else, which the
  // general element path then reads.
  void byte_run(std::vector<std::uint8_t>& out);

  // Containers. enter() starts at the peeked bracket and consumes it.
  bool enter();
  void leave() noexcept { --depth_; }
  // Moves to the next element; has is false at the closing bracket (left for end_array).
  bool next_element(bool& first, bool& has);
  // Moves to the next key and reads it; has is false at the closing brace.
  bool next_key(bool& first, bool& has, std::string& key);
  bool colon();
  // Close a container after its content was read with result ok; an error met inside that
  // has no position yet takes the place where the container ended.
  bool end_array(bool ok);
  bool end_object(bool ok);
  // After the top value: only whitespace may follow.
  bool end();

  // The invalid-type error for the value at the peeked byte, naming what was found.
  bool invalid_type(std::string_view expecting);

  // Just after an opening bracket: about the number of elements when the array holds no
  // container, else 0. Buffered arrays reserve with it, which saves moving large element vectors.
  std::size_t number_array_size() const noexcept;

  // A scratch buffer for keys and texts that are looked at and dropped.
  std::string& scratch() noexcept { return scratch_; }

 private:
  Position position_of(std::size_t index) const noexcept;
  bool escape(std::string& out);
  bool hex4(std::uint16_t& out);
  bool skip_string();
  bool skip_number();
  bool build(Value& out, bool pack);
  bool array(Value& out, bool pack);
  bool element(Array& out, bool pack);

  std::string_view text_;
  std::size_t pos_ = 0;
  int depth_ = 0;
  bool failed_ = false;
  Error error_;
  std::string scratch_;
};

}  // namespace tessary::json
