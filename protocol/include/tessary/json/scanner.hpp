#pragma once
// The strict JSON scanner that every reader runs on. It tracks the bytes consumed so that errors
// can name their line and column, counts nesting depth, and holds the first error met.
//
// There is one recogniser per token kind (string, number, literal) and one container walk;
// building a value, skipping one and reading a record all go through them, so a bad token gives
// the same text and position whichever path meets it.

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

  // How skipped values are checked. Loose: well-formed JSON only, as a record read straight from
  // the text needs. Strict: also the depth limit and the UTF-8 and escape rules of kept texts,
  // as if the value were built.
  enum class Skip : std::uint8_t { Loose, Strict };

  explicit Scanner(std::string_view text, Skip skip = Skip::Loose) noexcept : text_(text), strict_(skip == Skip::Strict) {}

  // Memory for the containers a read builds (lists of records, generic values), beyond the
  // texts and byte lists, which cannot outgrow the text. Records read with a budget refuse a
  // message that would need more, so no shape of text makes memory grow far beyond its size.
  static constexpr std::size_t kBudgetPerByte = 3;
  static constexpr std::size_t kBudgetBase = std::size_t{1} << 20;
  std::size_t default_budget() const noexcept { return kBudgetPerByte * text_.size() + kBudgetBase; }
  void set_budget(std::size_t bytes) noexcept { budget_ = budget_total_ = bytes; }
  // Takes `bytes` from the budget, or fails.
  bool charge(std::size_t bytes);
  // Starts over on another text; the scratch buffer keeps its capacity.
  void reset(std::string_view text) noexcept {
    text_ = text;
    pos_ = 0;
    depth_ = 0;
    held_ = false;
    failed_ = false;
    error_ = Error();
    budget_ = budget_total_ = static_cast<std::size_t>(-1);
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
  // A value of the wrong type or range: placed like fail(), or unplaced while reading held
  // content (see Held).
  bool fail_value(std::string_view message);
  void place() noexcept;                     // an unplaced error takes the current position
  bool failed() const noexcept { return failed_; }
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
  // Any well-formed value, without recursion; checked as the scanner's Skip says, and always
  // strictly while reading held content.
  bool skip_value();
  bool value(Value& out);  // any value, built, within the depth limit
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

  // The invalid-type error for the value at the peeked byte, naming what was found (a value
  // failure, see fail_value()).
  bool invalid_type(std::string_view expecting);

  // Held content: the fields of a tagged record, which are judged as if the members had been
  // parsed first and read afterwards. While it is held, value failures carry no position (the
  // tagged reader places them after checking the rest of the text), skipped values are checked
  // strictly, and records read from arrays count surplus elements instead of stopping at them.
  class Held {
   public:
    explicit Held(Scanner& in) noexcept : in_(in), was_(in.held_) { in.held_ = true; }
    ~Held() { in_.held_ = was_; }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;

   private:
    Scanner& in_;
    bool was_;
  };
  // Reading held content without the held rules (the tagged reader's own checks of the text).
  class Unheld {
   public:
    explicit Unheld(Scanner& in) noexcept : in_(in), was_(in.held_) { in.held_ = false; }
    ~Unheld() { in_.held_ = was_; }
    Unheld(const Unheld&) = delete;
    Unheld& operator=(const Unheld&) = delete;

   private:
    Scanner& in_;
    bool was_;
  };
  bool held() const noexcept { return held_; }

  // A place in the text to come back to; rewind() also forgets the error met since and gives
  // back the budget taken since.
  struct Mark {
    std::size_t pos = 0;
    int depth = 0;
    std::size_t budget = 0;
  };
  Mark mark() const noexcept { return {pos_, depth_, budget_}; }
  void rewind(Mark m) noexcept;

  // Before adding an element to `v`: when it is full, grows it to twice its room, charging the
  // budget for all the new room (while it is filled, the old room is still held).
  template <class V>
  bool make_room(V& v) {
    if (v.size() < v.capacity()) return true;
    const std::size_t room = v.capacity() == 0 ? 4 : 2 * v.capacity();
    if (!charge(room * sizeof(typename V::value_type))) return false;
    v.reserve(room);
    return true;
  }

  // Skips the elements left in an array up to its closing bracket (not consumed), counting them.
  bool count_elements(bool first, std::size_t& count);

  // A scratch buffer for keys and texts that are looked at and dropped.
  std::string& scratch() noexcept { return scratch_; }

 private:
  enum class TextMode : std::uint8_t { Keep, Check, Form };

  Position position_of(std::size_t index) const noexcept;
  bool text(std::string* out, TextMode mode);
  bool escape(std::string* out, TextMode mode);
  bool hex4(std::uint16_t& out);
  bool number_token(Number* out, bool convert);
  bool scalar(int c, Value* out);
  bool next_key_token(bool& first, bool& has, std::string* key);
  bool next_element_token(bool& first, bool& has, bool loose);
  TextMode skip_mode() const noexcept { return strict_ || held_ ? TextMode::Check : TextMode::Form; }
  void skip_integer_run() noexcept;
  bool build(Value& out);
  bool array(Value& out);
  std::size_t integer_run_hint() const noexcept;

  std::string_view text_;
  std::size_t pos_ = 0;
  int depth_ = 0;
  bool strict_ = false;
  bool held_ = false;
  std::size_t budget_ = static_cast<std::size_t>(-1);
  std::size_t budget_total_ = static_cast<std::size_t>(-1);
  bool failed_ = false;
  Error error_;
  std::string scratch_;
};

}  // namespace tessary::json
