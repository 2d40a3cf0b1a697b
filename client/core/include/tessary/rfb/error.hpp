#pragma once
// The error of every RFB operation, and a value-or-error result.

#include <cstdint>
#include <string>
#include <utility>
#include <variant>

namespace tessary::rfb {

struct RfbError {
  enum class Kind { Io, Protocol, ServerReason, UnsupportedEncoding };

  Kind kind;
  std::string text;           // I/O message, protocol text or the server's reason
  std::int32_t encoding = 0;  // UnsupportedEncoding only
  bool eof = false;           // Io only: the stream ended in the middle of a read

  static RfbError io(std::string message, bool eof = false) { return {Kind::Io, std::move(message), 0, eof}; }
  static RfbError protocol(std::string t) { return {Kind::Protocol, std::move(t)}; }
  static RfbError server_reason(std::string r) { return {Kind::ServerReason, std::move(r)}; }
  static RfbError unsupported_encoding(std::int32_t e) { return {Kind::UnsupportedEncoding, {}, e}; }

  // "I/O: …", "protocol: …", "server reason: …" or "unsupported encoding: …".
  std::string display() const;
};

// A value or an RfbError.
template <class T>
class Result {
 public:
  Result(T value) : v_(std::move(value)) {}
  Result(RfbError error) : v_(std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() { return std::get<0>(v_); }
  const T& value() const { return std::get<0>(v_); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() { return value(); }
  const T& operator*() const { return value(); }
  const RfbError& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, RfbError> v_;
};

// Success without a value.
struct Done {};
using Status = Result<Done>;

}  // namespace tessary::rfb
