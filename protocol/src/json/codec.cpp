/*
 * Reads booleans and strings either straight from the text through a Scanner or from an already
 * built Value, and writes a Value back out. Failures from the text are recorded in the scanner,
 * while those from a Value go to the caller's Error without a position. A separate pass sorts a
 * Value's objects and drops repeated keys.
 */
#include "tessary/json/codec.hpp"

#include <algorithm>

namespace tessary::json {

// Keeps the kind the value was parsed as, without converting, and leaves out untouched for a
// non-number.
bool detail::number_of(const Value& v, Number& out) noexcept {
  switch (v.kind()) {
    case Value::Kind::U64: out.kind = Number::Kind::U64; out.u = v.as_u64(); return true;
    case Value::Kind::I64: out.kind = Number::Kind::I64; out.i = v.as_i64(); return true;
    case Value::Kind::F64: out.kind = Number::Kind::F64; out.f = v.as_f64(); return true;
    default: return false;
  }
}

bool BoolCodec::read(Scanner& in, bool& out) const {
  const int c = in.peek_ws();
  if (c < 0) return in.fail_peek(text::kEofValue);
  if (c != 't' && c != 'f') return in.invalid_type("a boolean");
  // The first letter is consumed only after the check, because invalid_type needs it unread to
  // name what it found.
  in.bump();
  out = c == 't';
  return in.ident(out ? "rue" : "alse");
}

bool BoolCodec::read(const Value& v, bool& out, Error& e) const {
  if (v.kind() != Value::Kind::Bool) {
    e = Error(text::invalid_type(text::unexpected(v), "a boolean"));
    return false;
  }
  out = v.as_bool();
  return true;
}

bool TextCodec::read(Scanner& in, std::string& out) const {
  const int c = in.peek_ws();
  if (c < 0) return in.fail_peek(text::kEofValue);
  if (c != '"') return in.invalid_type(expecting);
  return in.string(out);
}

bool TextCodec::read(const Value& v, std::string& out, Error& e) const {
  if (v.kind() != Value::Kind::String) {
    e = Error(text::invalid_type(text::unexpected(v), expecting));
    return false;
  }
  out = v.as_string();
  return true;
}

// Recurses once per nesting level, so stack use grows with the value's depth.
void ValueCodec::write(Writer& w, const Value& v) const {
  switch (v.kind()) {
    case Value::Kind::Null: w.null(); return;
    case Value::Kind::Bool: w.boolean(v.as_bool()); return;
    case Value::Kind::U64: w.u64(v.as_u64()); return;
    case Value::Kind::I64: w.i64(v.as_i64()); return;
    case Value::Kind::F64: w.f64(v.as_f64()); return;
    case Value::Kind::String: w.string(v.as_string()); return;
    case Value::Kind::Array:
      w.begin_array();
      for (const Value& x : v.as_array()) {
        w.element();
        write(w, x);
      }
      w.end_array();
      return;
    case Value::Kind::Object:
      w.begin_object();
      for (const Member& m : v.as_object()) {
        w.key(m.key);
        write(w, m.value);
      }
      w.end_object();
      return;
  }
}

void to_document(Value& v) {
  if (v.kind() == Value::Kind::Array) {
    for (Value& x : v.as_array()) to_document(x);
    return;
  }
  if (v.kind() != Value::Kind::Object) return;
  Object& o = v.as_object();
  // The sort must be stable: equal keys keep their input order, so b:1, a:2, b:3 becomes a:2, b:1,
  // b:3 and then a:2, b:3.
  std::stable_sort(o.begin(), o.end(), [](const Member& a, const Member& b) { return a.key < b.key; });
  // Of a run of equal keys the last one stays.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < o.size(); ++i) {
    if (i + 1 < o.size() && o[i + 1].key == o[i].key) continue;
    if (kept != i) o[kept] = std::move(o[i]);
    // Runs after the duplicates are passed over, so dropped values are not walked.
    to_document(o[kept].value);
    ++kept;
  }
  o.erase(o.begin() + static_cast<std::ptrdiff_t>(kept), o.end());
}

}  // namespace tessary::json
