#pragma once
// Declarative descriptions of records, name enumerations and tagged records. One description
// drives reading straight from the text, reading from a buffered value, and compact writing.
//
// A type T is described by a constexpr function found by argument-dependent lookup:
//   constexpr auto describe(json::Tag<T>) { return json::record<T>("Name", fields...); }
// See README-api.txt beside this header for a worked example.

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "tessary/json/codec.hpp"
#include "tessary/json/result.hpp"
#include "tessary/json/scanner.hpp"
#include "tessary/json/texts.hpp"
#include "tessary/json/value.hpp"
#include "tessary/json/writer.hpp"

namespace tessary::json {

// required: must be given. defaulted: may be left out (object form) or missing at the end of the
// array form, and keeps the value of a default-constructed record. optional: a std::optional
// member that may be left out of the object form; in the array form its element must be there.
enum class Presence : std::uint8_t { Required, Defaulted, Optional };

inline constexpr std::size_t kMaxKeyNames = 4;

template <class R, class M, class C, bool OmitDefault = false>
struct Field {
  std::array<std::string_view, kMaxKeyNames> names{};
  std::size_t name_count = 1;
  Presence presence = Presence::Required;
  M R::*member = nullptr;
  C codec{};

  // A further key name that fills the same field when reading; writers use only the first.
  constexpr Field alias(std::string_view other) const {
    Field f = *this;
    f.names[f.name_count++] = other;  // more than kMaxKeyNames names do not compile
    return f;
  }
  // Leave the member out of the written form while it equals its default-constructed value.
  constexpr Field<R, M, C, true> omit_if_default() const { return {names, name_count, presence, member, codec}; }
  // Read and write the member with another codec.
  template <class C2>
  constexpr Field<R, M, C2, OmitDefault> with(C2 other) const {
    return {names, name_count, presence, member, other};
  }
};

template <class R, class M, class C = Codec<M>>
constexpr Field<R, M, C> required(std::string_view name, M R::*member, C codec = C{}) {
  return {{name}, 1, Presence::Required, member, codec};
}
template <class R, class M, class C = Codec<M>>
constexpr Field<R, M, C> defaulted(std::string_view name, M R::*member, C codec = C{}) {
  return {{name}, 1, Presence::Defaulted, member, codec};
}
template <class R, class T, class C = Codec<std::optional<T>>>
constexpr Field<R, std::optional<T>, C> optional(std::string_view name, std::optional<T> R::*member,
                                                 C codec = C{}) {
  return {{name}, 1, Presence::Optional, member, codec};
}

enum class RecordKind : std::uint8_t { Struct, StructVariant };

template <class R, class... F>
class RecordDesc {
 public:
  static constexpr std::size_t kFields = sizeof...(F);

  constexpr RecordDesc(RecordKind kind, std::string_view name, F... fields)
      : kind_(kind), name_(name), fields_(fields...) {}

  // "struct {Name}" or "struct variant {Name}".
  std::string expecting() const {
    return std::string(kind_ == RecordKind::Struct ? "struct " : "struct variant ").append(name_);
  }
  // The same, with " with {n} elements" ("with 1 element").
  std::string array_expecting() const {
    return expecting() + " with " + std::to_string(kFields) + (kFields == 1 ? " element" : " elements");
  }
  // The field that `key` names, by any of its names.
  std::optional<std::size_t> field_id(std::string_view key) const {
    const std::size_t i = find(key);
    if (i == kFields) return std::nullopt;
    return i;
  }

  bool read(Scanner& in, R& out) const {
    const int c = in.peek_ws();
    if (c < 0) return in.fail_peek(text::kEofValue);
    if (c != '{' && c != '[') return in.invalid_type(expecting());
    if (!in.enter()) return false;
    reset(out);
    const bool ok = c == '{' ? read_object(in, out) : read_array(in, out);
    in.leave();
    return c == '{' ? in.end_object(ok) : in.end_array(ok);
  }

  bool read(const Value& v, R& out, Error& e) const {
    if (v.kind() == Value::Kind::Object) {
      reset(out);
      return read_members(v.as_object(), out, e);
    }
    if (v.kind() == Value::Kind::Array) {
      reset(out);
      return read_elements(v, out, e);
    }
    e = Error(text::invalid_type(text::unexpected(v), expecting()));
    return false;
  }

  void write(Writer& w, const R& v) const {
    w.begin_object();
    write_members(w, v);
    w.end_object();
  }
  // The members alone, into an object the caller has opened (a tagged record's tag comes first).
  void write_members(Writer& w, const R& v) const {
    std::apply([&](const auto&... f) { (write_field(w, v, f), ...); }, fields_);
  }

 private:
  template <std::size_t I>
  using FieldAt = std::tuple_element_t<I, std::tuple<F...>>;

  // out = R{}, except that list members whose default is empty keep their buffers: a record
  // read again and again into one object (an audio stream) then stops allocating.
  void reset(R& out) const {
    R fresh{};
    std::apply([&](const auto&... f) { (keep_buffer(fresh.*(f.member), out.*(f.member)), ...); }, fields_);
    out = std::move(fresh);
  }
  template <class M>
  static void keep_buffer(M&, M&) {}
  template <class T, class A>
  static void keep_buffer(std::vector<T, A>& fresh, std::vector<T, A>& old) {
    if (!fresh.empty()) return;
    old.clear();
    fresh.swap(old);
  }

  std::size_t find(std::string_view key) const {
    std::size_t found = kFields;
    std::size_t i = 0;
    std::apply(
        [&](const auto&... f) {
          ((found = (found == kFields && matches(f, key)) ? i : found, ++i), ...);
        },
        fields_);
    return found;
  }
  template <class X>
  static bool matches(const X& f, std::string_view key) {
    for (std::size_t n = 0; n < f.name_count; ++n)
      if (f.names[n] == key) return true;
    return false;
  }
  std::string_view first_name(std::size_t i) const {
    std::string_view out;
    std::size_t n = 0;
    std::apply([&](const auto&... f) { ((out = n++ == i ? f.names[0] : out), ...); }, fields_);
    return out;
  }
  Presence presence(std::size_t i) const {
    Presence out = Presence::Required;
    std::size_t n = 0;
    std::apply([&](const auto&... f) { ((out = n++ == i ? f.presence : out), ...); }, fields_);
    return out;
  }

  template <class Src, class... Extra>
  bool read_field(std::size_t i, Src& src, R& out, Extra&... extra) const {
    return read_field_at(std::index_sequence_for<F...>{}, i, src, out, extra...);
  }
  template <std::size_t... I, class Src, class... Extra>
  bool read_field_at(std::index_sequence<I...>, std::size_t i, Src& src, R& out, Extra&... extra) const {
    bool ok = false;
    static_cast<void>(
        ((i == I ? (ok = std::get<I>(fields_).codec.read(src, out.*(std::get<I>(fields_).member), extra...), true)
                 : false) ||
         ...));
    return ok;
  }

  std::string missing(const std::array<bool, kFields>& seen) const {
    for (std::size_t i = 0; i < kFields; ++i)
      if (!seen[i] && presence(i) == Presence::Required) return text::missing_field(first_name(i));
    return {};
  }

  bool read_object(Scanner& in, R& out) const {
    std::array<bool, kFields> seen{};
    for (bool first = true;;) {
      bool has = false;
      if (!in.next_key(first, has, in.scratch())) return false;
      if (!has) break;
      const std::size_t i = find(in.scratch());
      if (i == kFields) {
        if (!in.colon() || !in.skip_value()) return false;
        continue;
      }
      if (seen[i]) return in.fail_unplaced(text::duplicate_field(first_name(i)));
      seen[i] = true;
      if (!in.colon() || !read_field(i, in, out)) return false;
    }
    std::string m = missing(seen);
    return m.empty() || in.fail_unplaced(std::move(m));
  }

  bool read_array(Scanner& in, R& out) const {
    bool first = true;
    for (std::size_t i = 0; i < kFields; ++i) {
      bool has = false;
      if (!in.next_element(first, has)) return false;
      if (!has) {
        if (presence(i) == Presence::Defaulted) continue;
        return in.fail_unplaced(text::invalid_length(i, array_expecting()));
      }
      if (!read_field(i, in, out)) return false;
    }
    return true;
  }

  bool read_members(const Object& members, R& out, Error& e) const {
    std::array<bool, kFields> seen{};
    for (const Member& m : members) {
      const std::size_t i = find(m.key);
      if (i == kFields) continue;
      if (seen[i]) return (e = Error(text::duplicate_field(first_name(i))), false);
      seen[i] = true;
      if (!read_field(i, m.value, out, e)) return false;
    }
    std::string m = missing(seen);
    if (m.empty()) return true;
    e = Error(std::move(m));
    return false;
  }

  // `elements` is a buffered array, packed or not.
  bool read_elements(const Value& elements, R& out, Error& e) const {
    const std::size_t n = elements.array_size();
    for (std::size_t i = 0; i < kFields; ++i) {
      if (i >= n) {
        if (presence(i) == Presence::Defaulted) continue;
        e = Error(text::invalid_length(i, array_expecting()));
        return false;
      }
      if (!detail::with_element(elements, i, [&](const Value& x) { return read_field(i, x, out, e); }))
        return false;
    }
    if (n <= kFields) return true;
    e = Error(text::invalid_length(n, text::elements_in_sequence(kFields)));
    return false;
  }

  template <class M, class C, bool Omit>
  static void write_field(Writer& w, const R& v, const Field<R, M, C, Omit>& f) {
    if constexpr (Omit) {
      static const R defaults{};
      if (v.*f.member == defaults.*f.member) return;
    }
    w.key(f.names[0]);
    f.codec.write(w, v.*f.member);
  }

  RecordKind kind_;
  std::string_view name_;
  std::tuple<F...> fields_;
};

// A record whose errors call it "struct {name}".
template <class R, class... F>
constexpr RecordDesc<R, F...> record(std::string_view name, F... fields) {
  return {RecordKind::Struct, name, fields...};
}
// One variant of a tagged record: "struct variant {Tagged}::{Variant}".
template <class R, class... F>
constexpr RecordDesc<R, F...> variant_record(std::string_view name, F... fields) {
  return {RecordKind::StructVariant, name, fields...};
}

// A name enumeration: the enumerators of E are 0..N-1 in the order of the names.
template <class E, std::size_t N>
struct NamesDesc {
  std::array<std::string_view, N> names;

  std::optional<E> lookup(std::string_view s) const {
    for (std::size_t i = 0; i < N; ++i)
      if (names[i] == s) return static_cast<E>(i);
    return std::nullopt;
  }
  std::string unknown(std::string_view s) const { return text::unknown_variant(s, names); }

  bool read(Scanner& in, E& out) const {
    const int c = in.peek_ws();
    if (c == '"') return read_name(in, out);
    if (c < 0) return in.fail_peek(text::kEofValue);
    if (c != '{') return in.fail_peek(text::kExpectedValue);
    // A one-member object whose key is the name and whose value is null.
    if (!in.enter()) return false;
    const bool ok = read_unit_member(in, out);
    in.leave();
    if (!ok) return false;
    const int end = in.peek_ws();
    if (end == '}') {
      in.bump();
      return true;
    }
    return in.fail(end < 0 ? text::kEofObject : text::kExpectedValue);
  }

  bool read(const Value& v, E& out, Error& e) const {
    if (v.kind() == Value::Kind::String) return from_name(v.as_string(), out, e);
    if (v.kind() != Value::Kind::Object) {
      e = Error(text::invalid_type(text::unexpected(v), "string or map"));
      return false;
    }
    const Object& o = v.as_object();
    if (o.size() != 1) {
      e = Error(text::invalid_value("map", "map with a single key"));
      return false;
    }
    if (!from_name(o[0].key, out, e)) return false;
    const Value& unit = o[0].value;
    if (unit.is_null() || (unit.kind() == Value::Kind::Object && unit.as_object().empty())) return true;
    e = Error(text::invalid_type(text::unexpected(unit), "unit"));
    return false;
  }

  void write(Writer& w, const E& v) const { w.string(names[static_cast<std::size_t>(v)]); }

 private:
  bool read_name(Scanner& in, E& out) const {
    std::string& s = in.scratch();
    if (!in.string(s)) return false;
    const std::optional<E> found = lookup(s);
    if (!found) return in.fail(unknown(s));
    out = *found;
    return true;
  }
  bool read_unit_member(Scanner& in, E& out) const {
    const int k = in.peek_ws();
    if (k < 0) return in.fail_peek(text::kEofValue);
    if (k == '}') return in.fail_peek(text::kExpectedValue);
    if (k != '"') return in.fail_peek(text::kKeyMustBeString);
    if (!read_name(in, out) || !in.colon()) return false;
    const int u = in.peek_ws();
    if (u < 0) return in.fail_peek(text::kEofValue);
    if (u != 'n') return in.invalid_type("unit");
    in.bump();
    return in.ident("ull");
  }
  bool from_name(std::string_view s, E& out, Error& e) const {
    const std::optional<E> found = lookup(s);
    if (!found) {
      e = Error(unknown(s));
      return false;
    }
    out = *found;
    return true;
  }
};

template <class E, class... S>
constexpr NamesDesc<E, sizeof...(S)> names(S... s) {
  return {{std::string_view(s)...}};
}

// One alternative of a tagged record: its tag value; X must be described by a record.
template <class X>
struct Alt {
  std::string_view tag;
};
template <class X>
constexpr Alt<X> alt(std::string_view tag) {
  return {tag};
}

// A tagged record over a std::variant, the tag member and the variant's fields in one object.
// Var is reached through `access`: a member pointer, or nullptr when T is the variant itself.
template <class T, class Var, class... X>
class TaggedDesc {
 public:
  static constexpr std::size_t kAlts = sizeof...(X);
  using Access = std::conditional_t<std::is_same_v<T, Var>, std::nullptr_t, Var T::*>;

  constexpr TaggedDesc(std::string_view name, std::string_view tag_key, Access access, Alt<X>... alts)
      : name_(name), tag_key_(tag_key), access_(access), tags_{alts.tag...} {}

  std::string expecting() const { return std::string("internally tagged enum ").append(name_); }
  std::string_view tag_key() const { return tag_key_; }
  // The index of the alternative a tag text names.
  std::optional<std::size_t> variant_id(std::string_view tag) const {
    for (std::size_t i = 0; i < kAlts; ++i)
      if (tags_[i] == tag) return i;
    return std::nullopt;
  }

  bool read(Scanner& in, T& out) const {
    const int c = in.peek_ws();
    if (c < 0) return in.fail_peek(text::kEofValue);
    if (c != '{' && c != '[') return in.invalid_type(expecting());
    if (!in.enter()) return false;
    std::size_t tag = kAlts;
    Value body;
    const bool ok = c == '{' ? collect_object(in, tag, body) : collect_array(in, tag, body);
    in.leave();
    if (!(c == '{' ? in.end_object(ok) : in.end_array(ok))) return false;
    Error e;
    return read_alt(tag, body, out, e) || in.fail_with(std::move(e));
  }

  bool read(const Value& v, T& out, Error& e) const {
    std::size_t tag = kAlts;
    if (v.kind() == Value::Kind::Object) {
      Object rest;
      for (const Member& m : v.as_object()) {
        if (m.key != tag_key_) {
          rest.push_back(m);
          continue;
        }
        if (tag != kAlts) return (e = Error(text::duplicate_field(tag_key_)), false);
        if (!tag_from(m.value, tag, e)) return false;
      }
      if (tag == kAlts) return (e = Error(text::missing_field(tag_key_)), false);
      return read_alt(tag, Value(std::move(rest)), out, e);
    }
    if (v.kind() == Value::Kind::Array) {
      if (v.array_size() == 0) return (e = Error(text::missing_field(tag_key_)), false);
      if (!detail::with_element(v, 0, [&](const Value& x) { return tag_from(x, tag, e); })) return false;
      return read_alt(tag, rest_of(v), out, e);
    }
    e = Error(text::invalid_type(text::unexpected(v), expecting()));
    return false;
  }

  void write(Writer& w, const T& v) const {
    const Var& var = var_of(v);
    write_alt(w, var, std::index_sequence_for<X...>{});
  }

 private:
  const Var& var_of(const T& t) const {
    if constexpr (std::is_same_v<T, Var>) return t;
    else return t.*access_;
  }
  Var& var_of(T& t) const {
    if constexpr (std::is_same_v<T, Var>) return t;
    else return t.*access_;
  }

  // The elements after the tag, in the form they were held in.
  static Value rest_of(const Value& array) {
    if (const std::vector<std::uint8_t>* bytes = array.packed_bytes())
      return Value::packed(std::vector<std::uint8_t>(bytes->begin() + 1, bytes->end()));
    if (array.is_packed()) {
      std::vector<std::uint64_t> wide(array.array_size() - 1);
      for (std::size_t i = 0; i < wide.size(); ++i) wide[i] = array.packed_at(i + 1);
      return Value::packed(std::move(wide));
    }
    const Array& a = array.as_array();
    return Value(Array(a.begin() + 1, a.end()));
  }

  bool tag_straight(Scanner& in, std::size_t& tag) const {
    const int c = in.peek_ws();
    if (c < 0) return in.fail_peek(text::kEofValue);
    if (c != '"') return in.invalid_type("variant identifier");
    std::string& s = in.scratch();
    if (!in.string(s)) return false;
    const std::optional<std::size_t> found = variant_id(s);
    if (!found) return in.fail(text::unknown_variant(s, tags_));
    tag = *found;
    return true;
  }
  // In a buffered value an unsigned integer names the alternative by its index.
  bool tag_from(const Value& v, std::size_t& tag, Error& e) const {
    if (v.kind() == Value::Kind::String) {
      const std::optional<std::size_t> found = variant_id(v.as_string());
      if (!found) return (e = Error(text::unknown_variant(v.as_string(), tags_))), false;
      tag = *found;
      return true;
    }
    if (v.kind() == Value::Kind::U64) {
      if (v.as_u64() < kAlts) {
        tag = static_cast<std::size_t>(v.as_u64());
        return true;
      }
      e = Error(text::invalid_value(text::unexpected_unsigned(v.as_u64()),
                                    "variant index 0 <= i < " + std::to_string(kAlts)));
      return false;
    }
    e = Error(text::invalid_type(text::unexpected(v), "variant identifier"));
    return false;
  }

  bool collect_object(Scanner& in, std::size_t& tag, Value& body) const {
    Object rest;
    for (bool first = true;;) {
      bool has = false;
      if (!in.next_key(first, has, in.scratch())) return false;
      if (!has) break;
      if (in.scratch() == tag_key_) {
        if (tag != kAlts) return in.fail_unplaced(text::duplicate_field(tag_key_));
        if (!in.colon() || !tag_straight(in, tag)) return false;
        continue;
      }
      rest.push_back(Member{in.scratch(), Value{}});
      if (!in.colon() || !in.buffered(rest.back().value)) return false;
    }
    if (tag == kAlts) return in.fail_unplaced(text::missing_field(tag_key_));
    body = Value(std::move(rest));
    return true;
  }

  bool collect_array(Scanner& in, std::size_t& tag, Value& body) const {
    bool first = true;
    bool has = false;
    if (!in.next_element(first, has)) return false;
    if (!has) return in.fail_unplaced(text::missing_field(tag_key_));
    if (!tag_straight(in, tag)) return false;
    Array rest;
    for (;;) {
      if (!in.next_element(first, has)) return false;
      if (!has) break;
      if (!in.buffered(rest.emplace_back())) return false;
    }
    body = Value(std::move(rest));
    return true;
  }

  bool read_alt(std::size_t tag, const Value& body, T& out, Error& e) const {
    return read_alt_at(std::index_sequence_for<X...>{}, tag, body, out, e);
  }
  template <std::size_t... I>
  bool read_alt_at(std::index_sequence<I...>, std::size_t tag, const Value& body, T& out, Error& e) const {
    bool ok = false;
    static_cast<void>(((tag == I ? (ok = read_one<I, X>(body, out, e), true) : false) || ...));
    return ok;
  }
  template <std::size_t I, class Y>
  bool read_one(const Value& body, T& out, Error& e) const {
    static_assert(std::is_same_v<std::variant_alternative_t<I, Var>, Y>,
                  "alternatives must be listed in the order of the variant");
    Y y{};
    if (!Codec<Y>{}.read(body, y, e)) return false;
    var_of(out).template emplace<I>(std::move(y));
    return true;
  }

  template <std::size_t... I>
  void write_alt(Writer& w, const Var& var, std::index_sequence<I...>) const {
    static_cast<void>(((var.index() == I ? (write_one<I, X>(w, std::get<I>(var)), true) : false) || ...));
  }
  template <std::size_t I, class Y>
  void write_one(Writer& w, const Y& y) const {
    w.begin_object();
    w.key(tag_key_);
    w.string(tags_[I]);
    Codec<Y>::desc.write_members(w, y);
    w.end_object();
  }

  std::string_view name_;
  std::string_view tag_key_;
  Access access_;
  std::array<std::string_view, kAlts> tags_;
};

// A tagged record whose variant is the member `access` of T.
template <class T, class Var, class... X>
constexpr TaggedDesc<T, Var, X...> tagged(std::string_view name, std::string_view tag_key, Var T::*access,
                                          Alt<X>... alts) {
  return {name, tag_key, access, alts...};
}
// A tagged record that is itself a std::variant.
template <class T, class... X>
constexpr TaggedDesc<T, T, X...> tagged(std::string_view name, std::string_view tag_key, Alt<X>... alts) {
  return {name, tag_key, nullptr, alts...};
}

// Whole-text and buffered entry points for any type with a codec.
template <class T, class C = Codec<T>>
Result<T> read(std::string_view text, const C& codec = C{}) {
  Scanner in(text);
  T out{};
  if (!codec.read(in, out) || !in.end()) return in.take_error();
  return out;
}
// read() for hot loops: resets `in` to the text and reads into `out`, so `in`'s scratch and the
// buffers of `out`'s list members carry over from one call to the next. False with in.error()
// telling why; `out` then holds a partial record.
template <class T, class C = Codec<T>>
bool read_into(Scanner& in, std::string_view text, T& out, const C& codec = C{}) {
  in.reset(text);
  return codec.read(in, out) && in.end();
}
template <class T, class C = Codec<T>>
Result<T> read(const Value& v, const C& codec = C{}) {
  T out{};
  Error e;
  if (!codec.read(v, out, e)) return e;
  return out;
}
template <class T, class C = Codec<T>>
std::string write(const T& v, const C& codec = C{}) {
  Writer w;
  codec.write(w, v);
  return w.take();
}

}  // namespace tessary::json
