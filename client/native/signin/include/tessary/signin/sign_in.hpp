#pragma once
// The sign-in form: its Connect check, the request it hands to the connect worker, and the way
// to the password reset.

#include "tessary/signin/effects.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tessary::signin {

inline constexpr std::string_view kCredentialsRequired = "Username and password required";
inline constexpr std::string_view kServerRequired = "Server is required";
inline constexpr std::string_view kServerNotHttps =
    "Server must be an https:// address (http:// only for this computer: localhost, 127.0.0.1, ::1)";

struct SignInIntents {
  bool connect = false;  // the Connect button, or Enter in any entry
  bool forgot_password = false;
};

// nullopt when the trimmed server text may be signed in to: an https URL with a host, or http
// to a loopback host. Else the form's error line.
std::optional<std::string_view> check_broker_url(std::string_view server);

// Connect: the checks in order (user name and password, server, its transport), then Connecting
// with the trimmed server and user name and the password moved out of the form untrimmed. A
// refusal hands the keyboard to the first empty entry the failed check requires, or to Server
// when its address is refused.
// "Forgot password?": the reset screen with the server and user name as typed.
Effects sign_in_step(session::SignInForm& form, const SignInIntents& intents);

// The reset form "Forgot password?" opens.
session::PasswordResetForm password_reset_from(const session::SignInForm& form);

}  // namespace tessary::signin
