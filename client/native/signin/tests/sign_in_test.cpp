/*
 * Calls sign_in_step directly, with no window and no broker: a test fills a SignInForm, passes one
 * frame's events, then reads both the changed form and the returned Effects. A refused Connect
 * leaves its message in form.error and keeps the user on the form. An accepted one moves the
 * password into a ConnectRequest inside the ConnectingScreen in out.next. Forgot password leaves
 * through out.next too, with a PasswordResetForm, but does not touch the sign-in form.
 */
#include "tessary/signin/sign_in.hpp"

#include <gtest/gtest.h>

namespace tessary::signin {
namespace {

using session::ConnectingScreen;
using session::PasswordResetForm;
using session::SignInForm;

// Credentials are judged before the server, and a missing server before its scheme, so a form with
// everything empty reports kCredentialsRequired. Swapping the checks would change which message
// the user sees first.
TEST(SignInStep, ConnectChecksInOrder) {
  struct Case {
    const char* name;
    std::string server, username, password;
    std::optional<std::string_view> error;  // nullopt: the request goes out
  };
  const Case cases[] = {
      {"all empty: user name first", "", "", "", kCredentialsRequired},
      {"no password", "https://b.example", "bob", "", kCredentialsRequired},
      {"blank user name", "https://b.example", " \u00a0\t", "pw", kCredentialsRequired},
      {"blank server", " \u3000 ", "bob", "pw", kServerRequired},
      {"no server", "", "bob", "pw", kServerRequired},
      {"plain http elsewhere", "http://broker.example", "bob", "pw", kServerNotHttps},
      {"no scheme", "broker.example", "bob", "pw", kServerNotHttps},
      {"other scheme", "ftp://broker.example", "bob", "pw", kServerNotHttps},
      {"https without host", "https://", "bob", "pw", kServerNotHttps},
      {"https", "https://broker.example/base", "bob", "pw", std::nullopt},
      {"http to 127.0.0.1", "http://127.0.0.1:8443", "bob", "pw", std::nullopt},
      {"http to 127.8.9.10", "http://127.8.9.10", "bob", "pw", std::nullopt},
      {"http to localhost", "http://localhost:9000", "bob", "pw", std::nullopt},
      {"http to ::1", "http://[::1]:9000", "bob", "pw", std::nullopt},
      {"password of spaces", "https://b.example", "bob", "   ", std::nullopt},
  };
  for (const auto& c : cases) {
    SignInForm form{.server = c.server, .username = c.username, .password = c.password};
    form.notice = "old notice";
    Effects out = sign_in_step(form, {.connect = true});
    if (c.error) {
      EXPECT_EQ(form.error, std::string(*c.error)) << c.name;
      EXPECT_FALSE(out.next) << c.name;
      EXPECT_EQ(form.password, c.password) << c.name;  // kept for the next try
    } else {
      EXPECT_FALSE(form.error) << c.name;
      // The && stops before an empty optional is dereferenced, and the assert ends the test before
      // std::get below could throw on another screen type.
      ASSERT_TRUE(out.next && std::holds_alternative<ConnectingScreen>(*out.next)) << c.name;
      EXPECT_EQ(std::get<ConnectingScreen>(*out.next).request.password, c.password) << c.name;
    }
    // Connect starts no task on either path: the request travels inside the next screen.
    EXPECT_TRUE(out.tasks.empty()) << c.name;
  }
}

TEST(SignInStep, RequestCarriesTrimmedNamesAndTheUntrimmedPassword) {
  // Starts with an old error and an old notice, so the checks at the end can show that an accepted
  // Connect clears both.
  SignInForm form{.server = " \u2003https://broker.example \n",
                  .username = "\u00a0alice ",
                  .password = " s3cret ",
                  .error = std::string("Username and password required"),
                  .notice = std::string("Password reset. Sign in with your new password."),
                  .remember_device = true,
                  .all_screens = true};
  Effects out = sign_in_step(form, {.connect = true});
  ASSERT_TRUE(out.next);
  // A reference into out, so out has to outlive the comparison below.
  const auto& request = std::get<ConnectingScreen>(*out.next).request;
  EXPECT_EQ(request, (session::ConnectRequest{.server = "https://broker.example",
                                              .username = "alice",
                                              .password = " s3cret ",
                                              .remember_device = true,
                                              .all_screens = true}));
  // The form keeps no copy of the password; the entries still show what was typed.
  EXPECT_EQ(form.password, "");
  // Trimming works on the request's copy; writing the result back would change the text under the
  // user's eyes.
  EXPECT_EQ(form.server, " \u2003https://broker.example \n");
  EXPECT_EQ(form.username, "\u00a0alice ");
  EXPECT_FALSE(form.error);
  EXPECT_FALSE(form.notice);
}

TEST(SignInStep, TheSavedLoginFlagTravelsWithTheRequest) {
  // No form this client builds has one, so the request says false; a form that had one says so.
  for (bool saved : {false, true}) {
    SignInForm form{.server = "https://b.example", .username = "bob", .password = "pw", .saved_login = saved};
    Effects out = sign_in_step(form, {.connect = true});
    ASSERT_TRUE(out.next) << saved;
    EXPECT_EQ(std::get<ConnectingScreen>(*out.next).request.saved_login, saved);
    EXPECT_EQ(form.saved_login, saved);
  }
  EXPECT_FALSE(SignInForm{}.saved_login);
}

TEST(SignInStep, ErrorStaysUntilTheNextConnect) {
  SignInForm form{.server = "https://b.example", .username = "bob"};
  sign_in_step(form, {.connect = true});
  // An empty event set stands for a frame without input. It must not wipe the message, or the
  // error would be gone one frame after it appeared.
  sign_in_step(form, {});
  EXPECT_EQ(form.error, std::string(kCredentialsRequired));
  form.password = "pw";
  sign_in_step(form, {.connect = true});
  EXPECT_FALSE(form.error);
}

TEST(SignInStep, ForgotPasswordCopiesServerAndUserNameAsTyped) {
  SignInForm form{.server = "  https://b.example ", .username = " bob\t", .password = "pw", .remember_device = true};
  // A copy of the whole form, so that the comparison below also covers the password and the ticked
  // box: asking for a reset must lose nothing already entered.
  const SignInForm before = form;
  Effects out = sign_in_step(form, {.forgot_password = true});
  ASSERT_TRUE(out.next);
  EXPECT_EQ(std::get<PasswordResetForm>(*out.next),
            (PasswordResetForm{.server = "  https://b.example ", .username = " bob\t"}));
  EXPECT_EQ(form, before);
  // A fresh reset form accepts no result: no request carries id 0.
  EXPECT_EQ(std::get<PasswordResetForm>(*out.next).request_id, 0u);
}

}  // namespace
}  // namespace tessary::signin
