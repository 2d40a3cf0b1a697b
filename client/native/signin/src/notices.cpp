/*
 * Holds the wording and the decisions of the admin passkey notice and the ended screen, apart from
 * their drawing. The step functions turn button presses into Effects for the caller to carry out,
 * and a refused console address is written straight onto the notice.
 */
#include "tessary/signin/notices.hpp"

#include "tessary/window_input/url_opener.hpp"

namespace tessary::signin {

std::string_view admin_passkey_title(const session::AdminPasskeyNotice& notice) {
  return notice.registration_required ? "Admin passkey registration required" : "Admin passkey required";
}

std::string admin_passkey_explanation(const session::AdminPasskeyNotice& notice) {
  return notice.username +
         " is a privileged account. Complete the FIDO2/WebAuthn ceremony in the Tessary admin console, then "
         "return here and sign in again.";
}

// Serves both a refusal made here and the browser's later answer; the newest result replaces the
// status before it.
void record_console_result(session::AdminPasskeyNotice& notice, const std::optional<std::string>& error) {
  notice.status = error ? std::string(kCouldNotOpenBrowser) + *error : std::string(kConsoleOpened);
}

Effects admin_passkey_step(session::AdminPasskeyNotice& notice, const AdminPasskeyIntents& intents) {
  Effects out;
  if (intents.open_console) {
    // Only an https console is handed to the browser.
    if (auto refused = window_input::refuse_url(notice.console_url)) {
      record_console_result(notice, refused);
    } else {
      out.open_url = notice.console_url;
    }
  }
  if (intents.back_to_login) out.next = sign_in_form(notice.server, notice.username);
  return out;
}

// The match is exact: a message that differs from both texts in a single character is shown as a
// disconnection.
bool signed_out(std::string_view message) { return message == kSessionEndedText || message == session::user_disconnect_text; }

EndedNotice ended_notice(const session::EndedScreen& ended) {
  if (signed_out(ended.message)) return {kSignedOut, kSignedOutBody, true};
  return {kDisconnected, ended.message, false};
}

Effects session_ended_step(bool back_to_login, const StepContext& context) {
  Effects out;
  // The form starts on the default broker with an empty user name, as the ended screen passes on
  // neither.
  if (back_to_login) out.next = sign_in_form(context.default_broker_url);
  return out;
}

}  // namespace tessary::signin
