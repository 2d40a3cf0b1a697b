#include "tessary/json/value.hpp"

#include <optional>

#include "tessary/json/scanner.hpp"

namespace tessary::json {

std::size_t Value::array_size() const {
  switch (data_.index()) {
    case kBytes: return std::get<kBytes>(data_).size();
    case kWide: return std::get<kWide>(data_).size();
    default: return std::get<6>(data_).size();
  }
}

void Value::unpack() {
  if (is_packed()) {
    Array a;
    a.reserve(array_size());
    for (std::size_t i = 0; i < array_size(); ++i) a.emplace_back(packed_at(i));
    data_.emplace<6>(std::move(a));
    return;
  }
  if (auto* a = std::get_if<6>(&data_)) {
    for (Value& x : *a) x.unpack();
  } else if (auto* o = std::get_if<7>(&data_)) {
    for (Member& m : *o) m.value.unpack();
  }
}

bool operator==(const Value& a, const Value& b) {
  if (!a.is_packed() && !b.is_packed()) return a.data_ == b.data_;
  if (a.kind() != Value::Kind::Array || b.kind() != Value::Kind::Array || a.array_size() != b.array_size())
    return false;
  // Element i as an unsigned integer, when it is one.
  const auto number_at = [](const Value& v, std::size_t i) -> std::optional<std::uint64_t> {
    if (v.is_packed()) return v.packed_at(i);
    const Value& x = v.as_array()[i];
    if (x.kind() != Value::Kind::U64) return std::nullopt;
    return x.as_u64();
  };
  for (std::size_t i = 0; i < a.array_size(); ++i) {
    const std::optional<std::uint64_t> x = number_at(a, i);
    if (!x || x != number_at(b, i)) return false;
  }
  return true;
}

Result<Value> parse(std::string_view text) {
  Scanner in(text);
  Value out;
  if (!in.value(out) || !in.end()) return in.take_error();
  return out;
}

}  // namespace tessary::json
