#include "tessary/json/value.hpp"

#include "tessary/json/scanner.hpp"

namespace tessary::json {

bool operator==(const Value& a, const Value& b) { return a.data_ == b.data_; }

Result<Value> parse(std::string_view text) {
  Scanner in(text);
  Value out;
  if (!in.value(out) || !in.end()) return in.take_error();
  return out;
}

}  // namespace tessary::json
