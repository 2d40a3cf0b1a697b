#pragma once
// A parsed JSON value held in memory: members keep their order and duplicates, numbers keep
// the kind they were read as (unsigned, negative, floating point).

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

  Kind kind() const noexcept { return static_cast<Kind>(data_.index()); }
  bool is_null() const noexcept { return kind() == Kind::Null; }

  // Accessors; each requires the matching kind.
  bool as_bool() const { return std::get<1>(data_); }
  std::uint64_t as_u64() const { return std::get<2>(data_); }
  std::int64_t as_i64() const { return std::get<3>(data_); }
  double as_f64() const { return std::get<4>(data_); }
  const std::string& as_string() const { return std::get<5>(data_); }
  std::string& as_string() { return std::get<5>(data_); }
  const json::Array& as_array() const { return std::get<6>(data_); }
  json::Array& as_array() { return std::get<6>(data_); }
  const json::Object& as_object() const { return std::get<7>(data_); }
  json::Object& as_object() { return std::get<7>(data_); }

  friend bool operator==(const Value& a, const Value& b);

 private:
  std::variant<std::monostate, bool, std::uint64_t, std::int64_t, double, std::string, json::Array, json::Object>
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

// Parses one whole JSON text (whitespace around it allowed) into a value, 127 levels at most.
Result<Value> parse(std::string_view text);
// The same, refusing a text whose arrays and objects would take more than `budget` bytes.
Result<Value> parse(std::string_view text, std::size_t budget);

}  // namespace tessary::json
