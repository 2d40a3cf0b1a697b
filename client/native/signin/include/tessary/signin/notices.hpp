#pragma once
// The two screens that only inform: the admin-passkey notice (with the admin console link) and
// the session-ended screen.

#include "tessary/signin/effects.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace tessary::signin {

// Admin passkey.

inline constexpr std::string_view kConsoleOpened = "Admin console opened in your browser.";
inline constexpr std::string_view kCouldNotOpenBrowser = "Could not open browser: ";

std::string_view admin_passkey_title(const session::AdminPasskeyNotice& notice);
std::string admin_passkey_explanation(const session::AdminPasskeyNotice& notice);

struct AdminPasskeyIntents {
  bool open_console = false;
  bool back_to_login = false;
};

// "Open admin console": an https console URL is handed on to be opened (its result comes back
// through record_console_result); any other URL is refused at once in the status line.
// "Back to login": the sign-in form with this notice's server and user name.
Effects admin_passkey_step(session::AdminPasskeyNotice& notice, const AdminPasskeyIntents& intents);

// The status line for how opening the console went.
void record_console_result(session::AdminPasskeyNotice& notice, const std::optional<std::string>& error);

// Session ended.

inline constexpr std::string_view kSessionEndedText = "Your workspace session has ended.";
inline constexpr std::string_view kSignedOut = "Signed out";
inline constexpr std::string_view kSignedOutBody = "Your workspace session has ended. Sign in again to reconnect.";
inline constexpr std::string_view kDisconnected = "Disconnected";

// True only for the two orderly ends, byte for byte.
bool signed_out(std::string_view message);

struct EndedNotice {
  std::string_view title;
  std::string_view body;  // the fixed explanation, or the message itself
  bool orderly = false;   // the title in the title colour, else in the error colour
};
// Views into `ended`, which must outlive it.
EndedNotice ended_notice(const session::EndedScreen& ended);

// "Back to login": a fresh sign-in form with the default broker.
Effects session_ended_step(bool back_to_login, const StepContext& context);

}  // namespace tessary::signin
