/*
 * Keeps either outcome in one variant whose index, 0 for a value and 1 for an error, drives ok(),
 * to be tested before either side is read.
 */
#pragma once
// A value or an error, for the printing code's results.

#include <utility>
#include <variant>

namespace tessary::printer {

template <class T, class E>
class [[nodiscard]] Expected {
 public:
  // T and E must be different types, or these two constructors would have the same signature.
  Expected(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  Expected(E error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  bool ok() const noexcept { return v_.index() == 0; }
  explicit operator bool() const noexcept { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  // Throws std::bad_variant_access when a value is held, as value(), * and -> do when an error is.
  const E& error() const& { return std::get<1>(v_); }
  E&& error() && { return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, E> v_;
};

}  // namespace tessary::printer
