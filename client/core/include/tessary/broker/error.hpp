#pragma once
// The error of every broker call, and the result type the calls return.

#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "tessary/protocol/broker_replies.hpp"

namespace tessary::broker {

using protocol::RecoveryQuestion;

// The variants live outside BrokerError: std::variant needs them complete and default-constructible.
namespace errors {
struct InvalidCredentials {
  friend bool operator==(const InvalidCredentials&, const InvalidCredentials&) = default;
};
// The four stage variants carry what the next screen needs; none of it is part of the text.
struct PasswordChangeRequired {
  std::string challenge;  // secret
  bool totp_enabled = false;
  friend bool operator==(const PasswordChangeRequired&, const PasswordChangeRequired&) = default;
};
struct RecoveryQuestionsRequired {
  std::string challenge;  // secret
  std::vector<RecoveryQuestion> catalogue;
  friend bool operator==(const RecoveryQuestionsRequired&, const RecoveryQuestionsRequired&) = default;
};
struct TwoFactorRequired {
  std::string challenge;  // secret
  friend bool operator==(const TwoFactorRequired&, const TwoFactorRequired&) = default;
};
struct AdminPasskeyRequired {
  std::string console_url;
  bool passkey_registered = false;
  friend bool operator==(const AdminPasskeyRequired&, const AdminPasskeyRequired&) = default;
};
struct PasswordResetUnavailable {
  friend bool operator==(const PasswordResetUnavailable&, const PasswordResetUnavailable&) = default;
};
struct Unreachable {
  std::string message;
  friend bool operator==(const Unreachable&, const Unreachable&) = default;
};
struct Rejected {
  std::string message;
  friend bool operator==(const Rejected&, const Rejected&) = default;
};
struct Other {
  std::string message;
  friend bool operator==(const Other&, const Other&) = default;
};
}  // namespace errors

class BrokerError {
 public:
  using InvalidCredentials = errors::InvalidCredentials;
  using PasswordChangeRequired = errors::PasswordChangeRequired;
  using RecoveryQuestionsRequired = errors::RecoveryQuestionsRequired;
  using TwoFactorRequired = errors::TwoFactorRequired;
  using AdminPasskeyRequired = errors::AdminPasskeyRequired;
  using PasswordResetUnavailable = errors::PasswordResetUnavailable;
  using Unreachable = errors::Unreachable;
  using Rejected = errors::Rejected;
  using Other = errors::Other;
  using Kind = std::variant<InvalidCredentials, PasswordChangeRequired, RecoveryQuestionsRequired, TwoFactorRequired,
                            AdminPasskeyRequired, PasswordResetUnavailable, Unreachable, Rejected, Other>;

  template <class K>
    requires std::is_constructible_v<Kind, K&&>
  BrokerError(K&& kind) : kind_(std::forward<K>(kind)) {}  // NOLINT: implicit by design

  static BrokerError unreachable(std::string m) { return Unreachable{std::move(m)}; }
  static BrokerError rejected(std::string m) { return Rejected{std::move(m)}; }
  static BrokerError other(std::string m) { return Other{std::move(m)}; }

  const Kind& kind() const noexcept { return kind_; }
  Kind& kind() noexcept { return kind_; }
  template <class K>
  bool is() const noexcept {
    return std::holds_alternative<K>(kind_);
  }
  template <class K>
  const K* get() const noexcept {
    return std::get_if<K>(&kind_);
  }

  // The display text: "invalid credentials", "broker unreachable: {}", ...
  std::string text() const;

  friend bool operator==(const BrokerError&, const BrokerError&) = default;

 private:
  Kind kind_;
};

// A request that needs no reply value.
struct Done {
  friend bool operator==(const Done&, const Done&) = default;
};

// The value of a broker call, or its error.
template <class T>
class [[nodiscard]] BrokerResult {
 public:
  BrokerResult(T value) : v_(std::in_place_index<0>, std::move(value)) {}            // NOLINT
  BrokerResult(BrokerError error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  bool ok() const noexcept { return v_.index() == 0; }
  explicit operator bool() const noexcept { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const BrokerError& error() const& { return std::get<1>(v_); }
  BrokerError&& error() && { return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, BrokerError> v_;
};

}  // namespace tessary::broker
