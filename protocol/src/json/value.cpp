/*
 * Parses a text into one Value through a Scanner, returning it only when both the value and the
 * end check succeed.
 */
#include "tessary/json/value.hpp"

#include "tessary/json/scanner.hpp"

namespace tessary::json {

bool operator==(const Value& a, const Value& b) { return a.data_ == b.data_; }

// The cast yields the largest size_t as the budget.
Result<Value> parse(std::string_view text) { return parse(text, static_cast<std::size_t>(-1)); }

Result<Value> parse(std::string_view text, std::size_t budget) {
  Scanner in(text);
  in.set_budget(budget);
  Value out;
  if (!in.value(out) || !in.end()) return in.take_error();
  return out;
}

}  // namespace tessary::json
