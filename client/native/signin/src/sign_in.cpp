/*
 * Checks the sign-in form and turns it into the request that the connecting screen carries. The
 * checks run in a fixed order, credentials, then server, then the URL's form, and the first to
 * fail sets the error and the keyboard. The password leaves the form only when all of them have
 * passed.
 */
#include "tessary/signin/sign_in.hpp"

#include "tessary/broker/http.hpp"
#include "tessary/secret.hpp"
#include "tessary/text.hpp"

#include <boost/url/parse.hpp>

namespace tessary::signin {

// Gives the message to show for a refused URL, or nothullopt when the URL may be used.
std::optional<std::string_view> check_broker_url(std::string_view server) {
  const std::string url(text::trim(server));
  if (broker::check_transport(url)) return kServerNotHttps;
  // check_transport let it through, so it parses; a URL without a host names no broker.
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed || !parsed->has_authority() || parsed->encoded_host().empty()) return kServerNotHttps;
  return std::nullopt;
}

// Only the server and user name are carried over; a typed password stays behind.
session::PasswordResetForm password_reset_from(const session::SignInForm& form) {
  session::PasswordResetForm reset;
  reset.server = form.server;
  reset.username = form.username;
  return reset;
}

namespace {

Effects connect(session::SignInForm& form) {
  Effects out;
  // The password is not trimmed: one of spaces is a password.
  if (text::trim(form.username).empty() || form.password.empty()) {
    form.error = std::string(kCredentialsRequired);
    // A blank user name comes before a missing password when both are wanting.
    out.keyboard = EntryName{text::trim(form.username).empty() ? Field::username : Field::password};
    return out;
  }
  if (text::trim(form.server).empty()) {
    form.error = std::string(kServerRequired);
    out.keyboard = EntryName{Field::server};
    return out;
  }
  if (auto refused = check_broker_url(form.server)) {
    form.error = std::string(*refused);
    out.keyboard = EntryName{Field::server};
    return out;
  }
  session::ConnectRequest request;
  request.server = std::string(text::trim(form.server));
  request.username = std::string(text::trim(form.username));
  // Taken rather than copied, which is why every check that can return to this form stands above.
  request.password = text::take_secret(form.password);
  request.remember_device = form.remember_device;
  request.all_screens = form.all_screens;
  request.saved_login = form.saved_login;
  form.error.reset();
  form.notice.reset();
  out.next = session::ConnectingScreen{std::move(request)};
  return out;
}

}  // namespace

Effects sign_in_step(session::SignInForm& form, const SignInIntents& intents) {
  Effects out;
  if (intents.connect) out = connect(form);
  // Assigned last, so the reset screen replaces a connecting screen set in the same step.
  if (intents.forgot_password) out.next = password_reset_from(form);
  return out;
}

}  // namespace tessary::signin
