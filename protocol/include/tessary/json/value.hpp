#pragma once
// A parsed JSON value held in memory: members keep their order and duplicates, numbers keep
// the kind they were read as (unsigned, negative, floating point). An array whose elements are
// all unsigned integers may be held packed, as bytes or as 64-bit numbers, to save memory:
// only the buffered members of tagged records are, and a json::Value handed to a record field
// is always in the general form.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "tessary/json/result.hpp"

namespace tessary::json {

class Value;
struct Member;
using Array = std::vector<Value>;
using Object = std::vector<Member>;

class Value {
 public:
  enum class Kind : std::uint8_t { Null, Bool, U64, I64, F64, String, Array, Object };

  Value() = default;
  explicit Value(bool b);
  explicit Value(std::uint64_t u);
  explicit Value(std::int64_t i);
  explicit Value(double f);
  explicit Value(std::string s);
  explicit Value(json::Array a);
  explicit Value(json::Object o);

  // A packed array: every element is an unsigned integer.
  static Value packed(std::vector<std::uint8_t> bytes);
  static Value packed(std::vector<std::uint64_t> numbers);

  // A packed array is of kind Array.
  Kind kind() const noexcept {
    const std::size_t i = data_.index();
    return i < kBytes ? static_cast<Kind>(i) : Kind::Array;
  }
  bool is_null() const noexcept { return kind() == Kind::Null; }

  // Packed arrays. packed_bytes() is null unless the array is packed as bytes.
  bool is_packed() const noexcept { return data_.index() >= kBytes; }
  const std::vector<std::uint8_t>* packed_bytes() const noexcept { return std::get_if<kBytes>(&data_); }
  std::uint64_t packed_at(std::size_t i) const {
    return data_.index() == kBytes ? std::get<kBytes>(data_)[i] : std::get<kWide>(data_)[i];
  }
  // The number of elements of an array in either form.
  std::size_t array_size() const;
  // Turns packed arrays, here and in everything nested, into the general form.
  void unpack();

  // Accessors; each requires the matching kind. The const as_array() also requires the general
  // form (see is_packed()); the other one unpacks this array first.
  bool as_bool() const { return std::get<1>(data_); }
  std::uint64_t as_u64() const { return std::get<2>(data_); }
  std::int64_t as_i64() const { return std::get<3>(data_); }
  double as_f64() const { return std::get<4>(data_); }
  const std::string& as_string() const { return std::get<5>(data_); }
  const json::Array& as_array() const { return std::get<6>(data_); }
  json::Array& as_array() {
    if (is_packed()) unpack();
    return std::get<6>(data_);
  }
  const json::Object& as_object() const { return std::get<7>(data_); }
  json::Object& as_object() { return std::get<7>(data_); }

  // Packed and general arrays with the same elements are equal.
  friend bool operator==(const Value& a, const Value& b);

 private:
  static constexpr std::size_t kBytes = 8;
  static constexpr std::size_t kWide = 9;

  std::variant<std::monostate, bool, std::uint64_t, std::int64_t, double, std::string, json::Array,
               json::Object, std::vector<std::uint8_t>, std::vector<std::uint64_t>>
      data_;
};

struct Member {
  std::string key;
  Value value;
  friend bool operator==(const Member&, const Member&) = default;
};

// Defined here, where Member is complete.
inline Value::Value(bool b) : data_(std::in_place_index<1>, b) {}
inline Value::Value(std::uint64_t u) : data_(std::in_place_index<2>, u) {}
inline Value::Value(std::int64_t i) : data_(std::in_place_index<3>, i) {}
inline Value::Value(double f) : data_(std::in_place_index<4>, f) {}
inline Value::Value(std::string s) : data_(std::in_place_index<5>, std::move(s)) {}
inline Value::Value(json::Array a) : data_(std::in_place_index<6>, std::move(a)) {}
inline Value::Value(json::Object o) : data_(std::in_place_index<7>, std::move(o)) {}
inline Value Value::packed(std::vector<std::uint8_t> bytes) {
  Value v;
  v.data_.emplace<kBytes>(std::move(bytes));
  return v;
}
inline Value Value::packed(std::vector<std::uint64_t> numbers) {
  Value v;
  v.data_.emplace<kWide>(std::move(numbers));
  return v;
}

// Parses one whole JSON text (whitespace around it allowed) into a value, 127 levels at most.
Result<Value> parse(std::string_view text);

}  // namespace tessary::json
