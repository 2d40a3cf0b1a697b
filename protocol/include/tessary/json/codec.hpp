#pragma once
// Codecs: how one C++ type is read straight from the text, read from a buffered value, and
// written. Every codec has the three members
//   bool read(Scanner& in, T& out) const;              // error (with position) left in `in`
//   bool read(const Value& v, T& out, Error& e) const;  // error without position in `e`
//   void write(Writer& w, const T& v) const;
// Codec<T> is the default codec of T; a type gets one by a `describe(json::Tag<T>)` function
// found by argument-dependent lookup (see record.hpp).

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "tessary/json/scanner.hpp"
#include "tessary/json/texts.hpp"
#include "tessary/json/value.hpp"
#include "tessary/json/writer.hpp"

namespace tessary::json {

template <class T>
struct Tag {};

template <class T>
concept Described = requires { describe(Tag<T>{}); };

template <class T>
struct Codec;

namespace detail {

inline bool is_digit(int c) noexcept { return c >= '0' && c <= '9'; }

// The number as a T, or the invalid-value / invalid-type message naming `name`.
template <class T>
bool integer_from(const Number& n, T& out, std::string_view name, std::string& message) {
  using L = std::numeric_limits<T>;
  switch (n.kind) {
    case Number::Kind::U64:
      if (n.u <= static_cast<std::uint64_t>(L::max())) {
        out = static_cast<T>(n.u);
        return true;
      }
      message = text::invalid_value(text::unexpected_unsigned(n.u), name);
      return false;
    case Number::Kind::I64:
      if constexpr (std::is_signed_v<T>) {
        if (n.i >= static_cast<std::int64_t>(L::min()) && n.i <= static_cast<std::int64_t>(L::max())) {
          out = static_cast<T>(n.i);
          return true;
        }
      }
      message = text::invalid_value(text::unexpected_signed(n.i), name);
      return false;
    case Number::Kind::F64:
      break;
  }
  message = text::invalid_type(text::unexpected_float(n.f), name);
  return false;
}

// A buffered number as a Number; false for any other kind.
bool number_of(const Value& v, Number& out) noexcept;

template <class T, class C>
inline constexpr bool kIsByteList = std::is_same_v<T, std::uint8_t> && std::is_same_v<C, Codec<std::uint8_t>>;

}  // namespace detail

// Integers, named by `name` in errors ("u8", "u32", "u64", "usize", "i32", ...).
template <class T>
struct IntCodec {
  std::string_view name;

  bool read(Scanner& in, T& out) const {
    const int c = in.peek_ws();
    if (c < 0) return in.fail_peek(text::kEofValue);
    if (c != '-' && !detail::is_digit(c)) return in.invalid_type(name);
    Number n;
    if (c == '-' || !in.plain_unsigned(n.u)) {
      if (!in.number(n)) return false;
    }
    std::string message;
    return detail::integer_from(n, out, name, message) || in.fail_value(message);
  }
  bool read(const Value& v, T& out, Error& e) const {
    Number n;
    std::string message;
    if (!detail::number_of(v, n)) message = text::invalid_type(text::unexpected(v), name);
    else if (detail::integer_from(n, out, name, message)) return true;
    e = Error(std::move(message));
    return false;
  }
  void write(Writer& w, const T& v) const {
    if constexpr (std::is_signed_v<T>) w.i64(v);
    else w.u64(v);
  }
};

// The unsigned machine-size integer: held as 64 bits, named "usize".
inline constexpr IntCodec<std::uint64_t> usize{"usize"};

// Floating point numbers; integers are accepted too.
template <class T>
struct FloatCodec {
  std::string_view name;

  static T from(const Number& n) noexcept {
    switch (n.kind) {
      case Number::Kind::U64: return static_cast<T>(n.u);
      case Number::Kind::I64: return static_cast<T>(n.i);
      case Number::Kind::F64: break;
    }
    return static_cast<T>(n.f);
  }
  bool read(Scanner& in, T& out) const {
    const int c = in.peek_ws();
    if (c < 0) return in.fail_peek(text::kEofValue);
    if (c != '-' && !detail::is_digit(c)) return in.invalid_type(name);
    Number n;
    if (!in.number(n)) return false;
    out = from(n);
    return true;
  }
  bool read(const Value& v, T& out, Error& e) const {
    Number n;
    if (!detail::number_of(v, n)) {
      e = Error(text::invalid_type(text::unexpected(v), name));
      return false;
    }
    out = from(n);
    return true;
  }
  void write(Writer& w, const T& v) const { w.f64(static_cast<double>(v)); }
};

struct BoolCodec {
  bool read(Scanner& in, bool& out) const;
  bool read(const Value& v, bool& out, Error& e) const;
  void write(Writer& w, const bool& v) const { w.boolean(v); }
};

// A JSON string held as UTF-8 bytes; `expecting` names it in errors.
struct TextCodec {
  std::string_view expecting = "a string";
  bool read(Scanner& in, std::string& out) const;
  bool read(const Value& v, std::string& out, Error& e) const;
  void write(Writer& w, const std::string& v) const { w.string(v); }
};

// Any JSON value, kept as parsed (members in order, duplicates kept).
struct ValueCodec {
  bool read(Scanner& in, Value& out) const { return in.value(out); }
  bool read(const Value& v, Value& out, Error&) const {
    out = v;
    return true;
  }
  void write(Writer& w, const Value& v) const;
};

// Any JSON value held as a document: the members of every object sorted by key (bytewise), a
// key given twice holding its last value.
void to_document(Value& v);
struct DocumentCodec {
  bool read(Scanner& in, Value& out) const {
    if (!in.value(out)) return false;
    to_document(out);
    return true;
  }
  bool read(const Value& v, Value& out, Error&) const {
    out = v;
    to_document(out);
    return true;
  }
  void write(Writer& w, const Value& v) const { ValueCodec{}.write(w, v); }
};

// Null reads as absent; an absent value is written as null.
template <class T, class C = Codec<T>>
struct OptionalCodec {
  C inner{};
  bool read(Scanner& in, std::optional<T>& out) const {
    if (in.peek_ws() == 'n') {
      in.bump();
      if (!in.ident("ull")) return false;
      out.reset();
      return true;
    }
    return inner.read(in, out.emplace());
  }
  bool read(const Value& v, std::optional<T>& out, Error& e) const {
    if (v.is_null()) {
      out.reset();
      return true;
    }
    return inner.read(v, out.emplace(), e);
  }
  void write(Writer& w, const std::optional<T>& v) const {
    if (v) inner.write(w, *v);
    else w.null();
  }
};

// A JSON array of elements, "a sequence" in errors.
template <class T, class C = Codec<T>>
struct ListCodec {
  C elem{};
  bool read(Scanner& in, std::vector<T>& out) const {
    const int c = in.peek_ws();
    if (c < 0) return in.fail_peek(text::kEofValue);
    if (c != '[') return in.invalid_type("a sequence");
    if (!in.enter()) return false;
    out.clear();
    bool ok = true;
    for (bool first = true;;) {
      bool has = false;
      if (!in.next_element(first, has)) {
        ok = false;
        break;
      }
      if (!has) break;
      // Byte lists cannot outgrow the text; other lists are charged as they grow.
      if constexpr (!detail::kIsByteList<T, C>) {
        if (!in.make_room(out)) {
          ok = false;
          break;
        }
      }
      if (!elem.read(in, out.emplace_back())) {
        ok = false;
        break;
      }
      if constexpr (detail::kIsByteList<T, C>) in.byte_run(out);
    }
    in.leave();
    return in.end_array(ok);
  }
  bool read(const Value& v, std::vector<T>& out, Error& e) const {
    if (v.kind() != Value::Kind::Array) {
      e = Error(text::invalid_type(text::unexpected(v), "a sequence"));
      return false;
    }
    const Array& a = v.as_array();
    out.clear();
    out.reserve(a.size());
    for (const Value& x : a)
      if (!elem.read(x, out.emplace_back(), e)) return false;
    return true;
  }
  void write(Writer& w, const std::vector<T>& v) const {
    if constexpr (detail::kIsByteList<T, C>) {
      w.u8_list(v);
      return;
    }
    w.begin_array();
    for (const T& x : v) {
      w.element();
      elem.write(w, x);
    }
    w.end_array();
  }
};

// A two-element array, "a tuple of size 2" in errors.
template <class A, class B, class CA = Codec<A>, class CB = Codec<B>>
struct PairCodec {
  CA first_codec{};
  CB second_codec{};
  static constexpr std::string_view kExpecting = "a tuple of size 2";

  bool read(Scanner& in, std::pair<A, B>& out) const {
    const int c = in.peek_ws();
    if (c < 0) return in.fail_peek(text::kEofValue);
    if (c != '[') return in.invalid_type(kExpecting);
    if (!in.enter()) return false;
    const bool ok = read_elements(in, out);
    in.leave();
    return in.end_array(ok);
  }
  bool read(const Value& v, std::pair<A, B>& out, Error& e) const {
    if (v.kind() != Value::Kind::Array) {
      e = Error(text::invalid_type(text::unexpected(v), kExpecting));
      return false;
    }
    const Array& a = v.as_array();
    if (a.empty()) return (e = Error(text::invalid_length(0, kExpecting)), false);
    if (!first_codec.read(a[0], out.first, e)) return false;
    if (a.size() < 2) return (e = Error(text::invalid_length(1, kExpecting)), false);
    if (!second_codec.read(a[1], out.second, e)) return false;
    if (a.size() > 2) return (e = Error(text::invalid_length(a.size(), text::elements_in_sequence(2))), false);
    return true;
  }
  void write(Writer& w, const std::pair<A, B>& v) const {
    w.begin_array();
    w.element();
    first_codec.write(w, v.first);
    w.element();
    second_codec.write(w, v.second);
    w.end_array();
  }

 private:
  bool read_elements(Scanner& in, std::pair<A, B>& out) const {
    bool first = true;
    bool has = false;
    if (!in.next_element(first, has)) return false;
    if (!has) return in.fail_unplaced(text::invalid_length(0, kExpecting));
    if (!first_codec.read(in, out.first)) return false;
    if (!in.next_element(first, has)) return false;
    if (!has) return in.fail_unplaced(text::invalid_length(1, kExpecting));
    if (!second_codec.read(in, out.second)) return false;
    if (!in.held()) return true;
    std::size_t n = 2;
    if (!in.count_elements(false, n)) return false;
    return n == 2 || in.fail_unplaced(text::invalid_length(n, text::elements_in_sequence(2)));
  }
};

template <>
struct Codec<bool> : BoolCodec {};
template <>
struct Codec<std::string> : TextCodec {};
template <>
struct Codec<Value> : ValueCodec {};
template <>
struct Codec<std::uint8_t> : IntCodec<std::uint8_t> {
  constexpr Codec() : IntCodec{"u8"} {}
};
template <>
struct Codec<std::uint16_t> : IntCodec<std::uint16_t> {
  constexpr Codec() : IntCodec{"u16"} {}
};
template <>
struct Codec<std::uint32_t> : IntCodec<std::uint32_t> {
  constexpr Codec() : IntCodec{"u32"} {}
};
template <>
struct Codec<std::uint64_t> : IntCodec<std::uint64_t> {
  constexpr Codec() : IntCodec{"u64"} {}
};
template <>
struct Codec<std::int32_t> : IntCodec<std::int32_t> {
  constexpr Codec() : IntCodec{"i32"} {}
};
template <>
struct Codec<std::int64_t> : IntCodec<std::int64_t> {
  constexpr Codec() : IntCodec{"i64"} {}
};
template <>
struct Codec<float> : FloatCodec<float> {
  constexpr Codec() : FloatCodec{"f32"} {}
};
template <>
struct Codec<double> : FloatCodec<double> {
  constexpr Codec() : FloatCodec{"f64"} {}
};
template <class T>
struct Codec<std::optional<T>> : OptionalCodec<T> {};
template <class T>
struct Codec<std::vector<T>> : ListCodec<T> {};
template <class A, class B>
struct Codec<std::pair<A, B>> : PairCodec<A, B> {};

// Records, name enumerations and tagged records: the value that describe() returns is the codec.
template <Described T>
struct Codec<T> {
  static constexpr auto desc = describe(Tag<T>{});
  bool read(Scanner& in, T& out) const { return desc.read(in, out); }
  bool read(const Value& v, T& out, Error& e) const { return desc.read(v, out, e); }
  void write(Writer& w, const T& v) const { desc.write(w, v); }
};

}  // namespace tessary::json
