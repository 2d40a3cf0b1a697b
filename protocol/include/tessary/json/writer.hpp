#pragma once
// The compact JSON writer: no whitespace between tokens, only what JSON requires escaped.
// Texts that are not UTF-8 cannot be read back, so the writer refuses them: the first one makes
// finish() return an error naming the member it belongs to.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tessary/json/result.hpp"

namespace tessary::json {

class Writer {
 public:
  Writer() = default;
  explicit Writer(std::size_t reserve) { out_.reserve(reserve); }

  void begin_object() { open('{'); }
  void end_object() { close('}'); }
  void begin_array() { open('['); }
  void end_array() { close(']'); }
  // Starts a member of the open object: a comma unless it is the first, the key, a colon.
  void key(std::string_view k);
  // Starts an element of the open array: a comma unless it is the first.
  void element() {
    if (!first_.back()) out_.push_back(',');
    first_.back() = false;
  }

  void string(std::string_view s);
  void boolean(bool b) { out_.append(b ? "true" : "false"); }
  void null() { out_.append("null"); }
  void u64(std::uint64_t v);
  void i64(std::int64_t v);
  void f64(double v);  // non-finite numbers are written as null
  void u8_list(std::span<const std::uint8_t> bytes);  // an array of decimal numbers

  // Whether every text written so far was UTF-8.
  bool ok() const noexcept { return !error_; }
  const std::optional<Error>& error() const noexcept { return error_; }
  // The text written, or the error of the first text that was not UTF-8.
  Result<std::string> finish();

  const std::string& text() const noexcept { return out_; }
  std::string take() noexcept { return std::move(out_); }

 private:
  void open(char c) {
    out_.push_back(c);
    first_.push_back(true);
  }
  void close(char c) {
    out_.push_back(c);
    first_.pop_back();
  }

  void refuse(bool is_key);

  std::string out_;
  std::vector<bool> first_;
  std::string last_key_;  // the member being written, for the error text
  std::optional<Error> error_;
};

// Appends `s` as a JSON string: quotation mark and backslash escaped, \b \t \n \f \r, other
// bytes below 0x20 as \u00xx; everything else, '/', DEL and UTF-8 included, as it is.
void append_json_string(std::string& out, std::string_view s);

// The shared field writers: each appends one member to the open object.
void write_bool_field(Writer& w, std::string_view key, bool value);
void write_u64_field(Writer& w, std::string_view key, std::uint64_t value);
// Called only for a present text.
void write_opt_string_field(Writer& w, std::string_view key, std::string_view value);
void write_u8_list_field(Writer& w, std::string_view key, std::span<const std::uint8_t> bytes);
// Always the key "seq".
void write_seq_field(Writer& w, std::uint32_t seq);

}  // namespace tessary::json
