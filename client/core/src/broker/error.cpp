/*
 * Turns the kind held in a broker error into one line of display text, picking the wording by the
 * variant's active alternative.
 */
#include "tessary/broker/error.hpp"

namespace tessary::broker {

namespace {
// std::visit must find an overload for every alternative of the variant, so a new kind without one
// here stops the build.
struct DisplayText {
  std::string operator()(const errors::InvalidCredentials&) const { return "invalid credentials"; }
  std::string operator()(const errors::PasswordChangeRequired&) const { return "password change required"; }
  std::string operator()(const errors::RecoveryQuestionsRequired&) const { return "recovery questions required"; }
  std::string operator()(const errors::TwoFactorRequired&) const { return "two-factor required"; }
  std::string operator()(const errors::AdminPasskeyRequired&) const { return "privileged admin passkey required"; }
  std::string operator()(const errors::PasswordResetUnavailable&) const { return "password reset is not available"; }
  // From here on the message is appended unchanged: "timed out" gives "broker unreachable: timed
  // out", and an empty one leaves the trailing colon and space.
  std::string operator()(const errors::Unreachable& e) const { return "broker unreachable: " + e.message; }
  std::string operator()(const errors::Rejected& e) const { return "broker rejected request: " + e.message; }
  std::string operator()(const errors::Other& e) const { return "broker error: " + e.message; }
};
}  // namespace

std::string BrokerError::text() const { return std::visit(DisplayText{}, kind_); }

}  // namespace tessary::broker
