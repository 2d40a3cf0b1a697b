#pragma once
// The password reset in three steps (account, security answers, new password), each one broker
// request whose result the screen accepts only while it holds that request's id.

#include "tessary/signin/effects.hpp"

#include <cstdint>
#include <string_view>

namespace tessary::signin {

inline constexpr std::string_view kServerAndUsernameRequired = "Server and username are required";
inline constexpr std::string_view kAnswerEveryQuestion = "Answer every security question";
inline constexpr std::string_view kUseTwelveCharacters = "Use at least 12 characters";
inline constexpr std::string_view kResetPasswordsDiffer = "Passwords do not match";
inline constexpr std::size_t kResetMinPasswordChars = 12;

enum class ResetStep : std::uint8_t { account = 1, answers = 2, new_password = 3 };

// The step shown: the new password once a reset token is held, else the answers once a
// challenge is, else the account.
ResetStep reset_step(const session::PasswordResetForm& form);

// The step button's label, idle or busy.
std::string_view reset_button_label(const session::PasswordResetForm& form);

struct PasswordResetIntents {
  bool submit = false;  // the step's button
  bool back_to_login = false;
};

// The step button runs the step's checks and, when they pass, marks the form busy under a new
// request id and starts the step's task. "Back to login" leaves with the server and user name.
Effects password_reset_step(session::PasswordResetForm& form, const PasswordResetIntents& intents,
                            const StepContext& context);

}  // namespace tessary::signin
