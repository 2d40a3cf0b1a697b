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
    bool first = true;
    const bool ok = c == '{' ? read_object(in, out, first) : read_array(in, out, first);
    in.leave();
    return c == '{' ? in.end_object(ok) : in.end_array(ok);
  }

  // The members of an object that is already open, up to its closing brace (not consumed);
  // `first` is false when members were read before (a tagged record's tag). A member named
  // `tag_key` is skipped when `refuse_tag` is false, else it is refused as a duplicate.
  bool read_object(Scanner& in, R& out, bool first, std::string_view tag_key = {}, bool refuse_tag = false) const {
    std::array<bool, kFields> seen{};
    for (;;) {
      bool has = false;
      if (!in.next_key(first, has, in.scratch())) return false;
      if (!has) break;
      const bool is_tag = !tag_key.empty() && in.scratch() == tag_key;
      if (is_tag && refuse_tag) return in.fail_unplaced(text::duplicate_field(tag_key));
      const std::size_t i = is_tag ? kFields : find(in.scratch());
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

  // The elements of an array that is already open, up to its closing bracket (not consumed).
  // Surplus elements are left for the closing bracket to refuse, or counted in held content.
  bool read_array(Scanner& in, R& out, bool first) const {
    std::size_t given = 0;
    for (std::size_t i = 0; i < kFields; ++i) {
      bool has = false;
      if (!in.next_element(first, has)) return false;
      if (!has) {
        if (presence(i) == Presence::Defaulted) continue;
        return in.fail_unplaced(text::invalid_length(i, array_expecting()));
      }
      ++given;
      if (!read_field(i, in, out)) return false;
    }
    if (!in.held() || given < kFields) return true;
    if (!in.count_elements(first, given)) return false;
    return given == kFields || in.fail_unplaced(text::invalid_length(given, text::elements_in_sequence(kFields)));
  }

  bool read(const Value& v, R& out, Error& e) const {
    if (v.kind() == Value::Kind::Object) {
      reset(out);
      return read_members(v.as_object(), out, e);
    }
    if (v.kind() == Value::Kind::Array) {
      reset(out);
      return read_elements(v.as_array(), out, e);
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

  bool read_elements(const Array& elements, R& out, Error& e) const {
    const std::size_t n = elements.size();
    for (std::size_t i = 0; i < kFields; ++i) {
      if (i >= n) {
        if (presence(i) == Presence::Defaulted) continue;
        e = Error(text::invalid_length(i, array_expecting()));
        return false;
      }
      if (!read_field(i, elements[i], out, e)) return false;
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
    if (in.held()) return read_held(in, c, out);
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
    if (!found) return in.fail_value(unknown(s));
    out = *found;
    return true;
  }
  // Held content: an object must hold exactly one member, whose value is null or {}.
  bool read_held(Scanner& in, int c, E& out) const {
    if (c < 0) return in.fail_peek(text::kEofValue);
    if (c != '{') return in.invalid_type("string or map");
    const Scanner::Mark start = in.mark();
    if (!in.enter()) return false;
    std::size_t members = 0;
    for (bool first = true;; ++members) {
      bool has = false;
      if (!in.next_key(first, has, in.scratch())) return false;
      if (!has) break;
      if (!in.colon() || !in.skip_value()) return false;
    }
    if (members != 1) return in.fail_value(text::invalid_value("map", "map with a single key"));
    in.rewind(start);
    in.enter();
    bool first = true;
    bool has = false;
    if (!in.next_key(first, has, in.scratch())) return false;
    const std::optional<E> found = lookup(in.scratch());
    if (!found) return in.fail_value(unknown(in.scratch()));
    if (!in.colon()) return false;
    const int u = in.peek_ws();
    if (u == 'n') {
      in.bump();
      if (!in.ident("ull")) return false;
    } else if (u == '{') {
      in.enter();
      if (in.peek_ws() != '}') return in.fail_value(text::invalid_type("map", "unit"));
      in.bump();
      in.leave();
    } else {
      return in.invalid_type("unit");
    }
    in.peek_ws();
    in.bump();  // the closing brace: the object was counted above
    in.leave();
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

  // The same record whose tag may also be an unsigned index, read from a buffered value or from
  // held content (a tag read straight from the text is always a string). Without it, a number
  // there is refused like any other value that is not a string.
  constexpr TaggedDesc with_index_tags() const {
    TaggedDesc d = *this;
    d.index_tags_ = true;
    return d;
  }

  std::string expecting() const { return std::string("internally tagged enum ").append(name_); }
  std::string_view tag_key() const { return tag_key_; }
  // The index of the alternative a tag text names.
  std::optional<std::size_t> variant_id(std::string_view tag) const {
    for (std::size_t i = 0; i < kAlts; ++i)
      if (tags_[i] == tag) return i;
    return std::nullopt;
  }

  // Straight from the text. The members other than the tag are judged as held content: as if
  // they had been parsed first and read once the variant was known (see Scanner::Held), but
  // read in place, so members that no variant uses are skipped rather than built.
  bool read(Scanner& in, T& out) const {
    const int c = in.peek_ws();
    if (c < 0) return in.fail_peek(text::kEofValue);
    if (c != '{' && c != '[') return in.invalid_type(expecting());
    return in.held() ? read_nested(in, c, out) : read_outer(in, c, out);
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
      const Array& a = v.as_array();
      if (a.empty()) return (e = Error(text::missing_field(tag_key_)), false);
      if (!tag_from(a[0], tag, e)) return false;
      return read_alt(tag, Value(Array(a.begin() + 1, a.end())), out, e);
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

  // A tagged record in text that is not held: the tag and the text's faults are reported with
  // their places, the fields' faults without (the enclosing container places them, if any).
  bool read_outer(Scanner& in, int c, T& out) const {
    const Scanner::Mark start = in.mark();
    std::size_t tag = kAlts;
    bool tag_first = false;
    if (!in.enter()) return false;
    const auto give_up = [&] {
      in.leave();
      return close(in, c, false);
    };
    bool first = true;
    bool has = false;
    if (c == '[') {
      if (!in.next_element(first, has) || (!has && !in.fail_unplaced(text::missing_field(tag_key_))) ||
          !tag_straight(in, tag))
        return give_up();
      tag_first = true;
    } else {
      if (!in.next_key(first, has, in.scratch()) || (!has && !in.fail_unplaced(text::missing_field(tag_key_))))
        return give_up();
      tag_first = in.scratch() == tag_key_;
      if (tag_first && (!in.colon() || !tag_straight(in, tag))) return give_up();
    }
    if (tag_first) {
      // The common case: the fields follow the tag and are read at once.
      bool ok = false;
      {
        Scanner::Held held(in);
        ok = read_fields(in, c, tag, out, false, true);
        in.leave();
        ok = close(in, c, ok);
      }
      if (ok) return true;
      if (in.error().position()) return false;  // a fault of the text, the first one met
    }
    // A field failed, or the tag stands further on: the whole text is checked first, as it
    // would be by parsing it, so its own faults and the tag's come before the fields' faults.
    const bool failed = in.failed();
    Error field_error = in.take_error();
    in.rewind(start);
    tag = kAlts;
    if (!scan_tag(in, c, tag)) return false;
    if (failed) return in.fail_with(std::move(field_error));
    const Scanner::Mark end = in.mark();
    in.rewind(start);
    Scanner::Held held(in);
    in.enter();
    bool ok = read_fields(in, c, tag, out, true, false);
    in.leave();
    if (close(in, c, ok)) return true;
    field_error = in.take_error();
    in.rewind(end);
    return in.fail_with(std::move(field_error));
  }

  // A tagged record inside held content: the tag may also be an unsigned index (with_index_tags),
  // and every fault of the tag is a value failure. The tag is found first, wherever it stands.
  bool read_nested(Scanner& in, int c, T& out) const {
    const Scanner::Mark start = in.mark();
    if (!in.enter()) return false;
    std::size_t tag = kAlts;
    bool first = true;
    bool has = false;
    bool ok = false;
    if (c == '[') {
      ok = in.next_element(first, has) && (has || in.fail_unplaced(text::missing_field(tag_key_))) &&
           tag_held(in, tag) && read_fields(in, c, tag, out, false, false);
    } else if (find_tag_held(in, tag)) {
      in.rewind(start);
      in.enter();
      ok = read_fields(in, c, tag, out, true, false);
    }
    in.leave();
    return close(in, c, ok);
  }

  static bool close(Scanner& in, int c, bool ok) { return c == '{' ? in.end_object(ok) : in.end_array(ok); }

  // The variant's fields up to the closing bracket; in the object form the tag member is
  // refused as a duplicate or skipped.
  bool read_fields(Scanner& in, int c, std::size_t tag, T& out, bool first, bool refuse_tag) const {
    return read_fields_at(std::index_sequence_for<X...>{}, in, c, tag, out, first, refuse_tag);
  }
  template <std::size_t... I>
  bool read_fields_at(std::index_sequence<I...>, Scanner& in, int c, std::size_t tag, T& out, bool first,
                      bool refuse_tag) const {
    bool ok = false;
    static_cast<void>(((tag == I ? (ok = read_fields_of<I, X>(in, c, out, first, refuse_tag), true) : false) || ...));
    return ok;
  }
  template <std::size_t I, class Y>
  bool read_fields_of(Scanner& in, int c, T& out, bool first, bool refuse_tag) const {
    static_assert(std::is_same_v<std::variant_alternative_t<I, Var>, Y>,
                  "alternatives must be listed in the order of the variant");
    Y& y = var_of(out).template emplace<I>();
    constexpr auto& desc = Codec<Y>::desc;
    return c == '{' ? desc.read_object(in, y, first, tag_key_, refuse_tag) : desc.read_array(in, y, first);
  }

  // The text of the whole record as parsing checks it: every value well-formed within the depth
  // limit and with UTF-8 texts, one tag, a known tag value. Consumes the record.
  bool scan_tag(Scanner& in, int c, std::size_t& tag) const {
    Scanner::Unheld unheld(in);
    if (!in.enter()) return false;
    const bool ok = c == '[' ? scan_elements(in, tag) : scan_members(in, tag);
    in.leave();
    return close(in, c, ok);
  }
  bool scan_members(Scanner& in, std::size_t& tag) const {
    for (bool first = true;;) {
      bool has = false;
      if (!in.next_key(first, has, in.scratch())) return false;
      if (!has) break;
      if (in.scratch() == tag_key_) {
        if (tag != kAlts) return in.fail_unplaced(text::duplicate_field(tag_key_));
        if (!in.colon() || !tag_straight(in, tag)) return false;
      } else if (!in.colon() || !check_value(in)) {
        return false;
      }
    }
    return tag != kAlts || in.fail_unplaced(text::missing_field(tag_key_));
  }
  bool scan_elements(Scanner& in, std::size_t& tag) const {
    for (bool first = true;;) {
      bool has = false;
      if (!in.next_element(first, has)) return false;
      if (!has) break;
      if (!(tag == kAlts ? tag_straight(in, tag) : check_value(in))) return false;
    }
    return tag != kAlts || in.fail_unplaced(text::missing_field(tag_key_));
  }
  // A skipped member of a tagged record is checked like a held one.
  static bool check_value(Scanner& in) {
    Scanner::Held held(in);
    return in.skip_value();
  }

  // Held content: every member is looked at for the tag; the record is left open.
  bool find_tag_held(Scanner& in, std::size_t& tag) const {
    for (bool first = true;;) {
      bool has = false;
      if (!in.next_key(first, has, in.scratch())) return false;
      if (!has) break;
      if (in.scratch() == tag_key_) {
        if (tag != kAlts) return in.fail_unplaced(text::duplicate_field(tag_key_));
        if (!in.colon() || !tag_held(in, tag)) return false;
      } else if (!in.colon() || !in.skip_value()) {
        return false;
      }
    }
    return tag != kAlts || in.fail_unplaced(text::missing_field(tag_key_));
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
  // In held content an unsigned integer names the alternative by its index, where allowed.
  bool tag_held(Scanner& in, std::size_t& tag) const {
    const int c = in.peek_ws();
    if (c < 0) return in.fail_peek(text::kEofValue);
    if (c == '"') {
      std::string& s = in.scratch();
      if (!in.string(s)) return false;
      const std::optional<std::size_t> found = variant_id(s);
      if (!found) return in.fail_value(text::unknown_variant(s, tags_));
      tag = *found;
      return true;
    }
    if (!index_tags_ || !detail::is_digit(c)) return in.invalid_type("variant identifier");
    Number n;
    if (!in.plain_unsigned(n.u) && !in.number(n)) return false;
    if (n.kind != Number::Kind::U64)
      return in.fail_value(text::invalid_type(text::unexpected_float(n.f), "variant identifier"));
    if (n.u >= kAlts) return in.fail_value(index_error(n.u));
    tag = static_cast<std::size_t>(n.u);
    return true;
  }
  static std::string index_error(std::uint64_t i) {
    return text::invalid_value(text::unexpected_unsigned(i), "variant index 0 <= i < " + std::to_string(kAlts));
  }

  bool tag_from(const Value& v, std::size_t& tag, Error& e) const {
    if (v.kind() == Value::Kind::String) {
      const std::optional<std::size_t> found = variant_id(v.as_string());
      if (!found) return (e = Error(text::unknown_variant(v.as_string(), tags_))), false;
      tag = *found;
      return true;
    }
    if (index_tags_ && v.kind() == Value::Kind::U64) {
      if (v.as_u64() < kAlts) {
        tag = static_cast<std::size_t>(v.as_u64());
        return true;
      }
      e = Error(index_error(v.as_u64()));
      return false;
    }
    e = Error(text::invalid_type(text::unexpected(v), "variant identifier"));
    return false;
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
  bool index_tags_ = false;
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
  in.set_budget(in.default_budget());
  T out{};
  if (!codec.read(in, out) || !in.end()) return in.take_error();
  return out;
}
// The same with every skipped value checked as if it were kept: depth, UTF-8 and escapes.
template <class T, class C = Codec<T>>
Result<T> read_strict(std::string_view text, const C& codec = C{}) {
  Scanner in(text, Scanner::Skip::Strict);
  in.set_budget(in.default_budget());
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
  in.set_budget(in.default_budget());
  return codec.read(in, out) && in.end();
}
template <class T, class C = Codec<T>>
Result<T> read(const Value& v, const C& codec = C{}) {
  T out{};
  Error e;
  if (!codec.read(v, out, e)) return e;
  return out;
}
// Compact text, or the error of a text that is not UTF-8.
template <class T, class C = Codec<T>>
Result<std::string> write(const T& v, const C& codec = C{}) {
  Writer w;
  codec.write(w, v);
  return w.finish();
}

}  // namespace tessary::json
