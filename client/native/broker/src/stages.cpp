/*
 * Runs the broker requests behind the sign-in follow-up forms, each as a coroutine that builds an
 * HTTP client, awaits one call and writes the outcome back through a screen ticket or form slot. A
 * grant from the two-factor, password-change or recovery-setup stage leads to a connecting screen
 * that carries its bearer, while a password change can also lead on to one of the other two forms.
 * Password reset takes three calls in order: the first puts questions and a challenge in the form,
 * the second trades answers for a reset token, the third spends that token and ends at sign-in.
 * Reset replies must also match the request id the form holds.
 */
#include "tessary/broker_tasks/stages.hpp"

#include <algorithm>
#include <atomic>

#include "tessary/broker/replies.hpp"
#include "tessary/secret.hpp"

namespace tessary::broker_tasks {

namespace asio = boost::asio;
using broker::BrokerError;
using broker::BrokerResult;
using broker::LoginGrant;

namespace {

using text::wipe;

// A connect request that skips sign-in with the bearer a stage was granted.
session::ConnectingScreen connect_with(const std::string& server, const std::string& username, const LoginGrant& grant,
                                       bool remember_device = false, bool all_screens = false) {
  // Both flags stay false for the password-change and recovery-setup callers, which pass no
  // choices; the two-factor caller copies them from its form.
  session::ConnectRequest r;
  r.server = server;
  r.username = username;
  r.bearer = grant.bearer;
  r.remember_device = remember_device;
  r.all_screens = all_screens;
  return session::ConnectingScreen{std::move(r)};
}

// Leaves error and notice at the form's defaults; callers set whichever applies before they show
// it.
session::SignInForm sign_in(std::string server, std::string username) {
  session::SignInForm f;
  f.server = std::move(server);
  f.username = std::move(username);
  return f;
}

}  // namespace

// --- two-factor ---------------------------------------------------------------------------

asio::awaitable<void> submit_two_factor(rt::Runtime& runtime, std::string server, std::string challenge,
                                        std::string entry, session::ScreenTicket screen, bool recovery_mode,
                                        broker::HttpSettings http) {
  auto built = broker::broker_http_client(runtime, server, std::move(http));
  if (!built) {
    const std::string text = "broker init: " + built.error().text();
    screen.edit<session::TwoFactorForm>([&](session::TwoFactorForm& f) {
      // Failing to build the client is not a rejected code, so failed_attempts stays as it was and
      // the typed code is kept for another try.
      f.verifying = false;
      f.error = text;
    });
    co_return;
  }
  const broker::BrokerClient client = std::move(built).value();
  // Empty until one of the two branches fills it, and both do. After that, *reply is the broker
  // result itself, so testing it asks whether the call succeeded, not whether the optional is set.
  std::optional<BrokerResult<LoginGrant>> reply;
  if (recovery_mode) {
    auto op = client.submit_recovery_code(std::move(challenge), std::move(entry));
    reply.emplace(co_await std::move(op));
  } else {
    auto op = client.submit_totp(std::move(challenge), std::move(entry));
    reply.emplace(co_await std::move(op));
  }

  if (*reply) {
    const LoginGrant& grant = reply->value();
    // One hold: the user name and choices of the screen it replaces.
    replace_if_current(screen, [&](session::AppScreen& current) -> std::optional<session::AppScreen> {
      // The user may have left the form while the request ran; then the grant opens no screen. The
      // pointer refers into the screen about to be replaced, so connect_with copies what it needs
      // out of it.
      const auto* form = std::get_if<session::TwoFactorForm>(&current);
      if (form == nullptr) return std::nullopt;
      return connect_with(server, form->username, grant, form->remember_device, form->all_screens);
    });
    co_return;
  }
  const BrokerError& error = reply->error();
  // Only a rejection of the code counts towards the attempt limit. Other errors fall through to
  // the end, where the count and the typed code are left alone.
  if (error.is<BrokerError::InvalidCredentials>()) {
    bool too_many = false;
    const bool shown = screen.edit<session::TwoFactorForm>([&](session::TwoFactorForm& f) {
      f.verifying = false;
      // The count stops at 255, so it cannot wrap round and drop below the limit again.
      if (f.failed_attempts < 255) ++f.failed_attempts;
      wipe(f.code);
      wipe(f.recovery_code);
      // Tested after the increment, so the rejection that reaches the limit already ends the
      // stage. With a limit of 3, the first two rejections show the error text and the third sets
      // too_many.
      too_many = f.failed_attempts >= kTwoFactorAttempts;
      if (!too_many) f.error = std::string(recovery_mode ? kRecoveryCodeRejected : kCodeRejected);
    });
    // The screen is replaced after the edit has returned, using the flag it set. The sign-in form
    // opens without a user name.
    if (shown && too_many) {
      session::SignInForm form = sign_in(server, "");
      form.error = std::string(kTooManyTwoFactorAttempts);
      screen.show(std::move(form));
    }
    co_return;
  }
  const std::string text = "verify: " + error.text();
  screen.edit<session::TwoFactorForm>([&](session::TwoFactorForm& f) {
    f.verifying = false;
    f.error = text;
  });
}

// --- forced password change ---------------------------------------------------------------

asio::awaitable<void> submit_password_change(rt::Runtime& runtime, std::string server, std::string challenge,
                                             std::string new_password, std::string username,
                                             FormSlot<session::ChangePasswordForm> form, broker::HttpSettings http) {
  auto built = broker::broker_http_client(runtime, server, std::move(http));
  if (!built) {
    // On this path the password was never moved into a request, so this copy has to be wiped here.
    // The form keeps its own fields, and the user can submit again.
    wipe(new_password);
    const std::string text = "broker init: " + built.error().text();
    form.edit([&](session::ChangePasswordForm& f) {
      f.saving = false;
      f.error = text;
    });
    co_return;
  }
  const broker::BrokerClient client = std::move(built).value();
  auto op = client.change_password(std::move(challenge), std::move(new_password));
  BrokerResult<LoginGrant> reply = co_await std::move(op);

  if (reply) {
    form.show(connect_with(server, username, reply.value()));
    co_return;
  }
  // Moved into a local that is not const, so that the challenge and catalogue can be moved out of
  // the error below.
  BrokerError error = std::move(reply).error();
  // This kind and the next are further steps rather than failures. Each carries the challenge its
  // form has to send, so they are handled before the general error text.
  if (auto* t = std::get_if<BrokerError::TwoFactorRequired>(&error.kind())) {
    session::TwoFactorForm next;
    next.server = server;
    next.username = username;
    next.challenge = std::move(t->challenge);
    form.show(std::move(next));
    co_return;
  }
  if (auto* r = std::get_if<BrokerError::RecoveryQuestionsRequired>(&error.kind())) {
    session::RecoverySetupForm next;
    next.server = server;
    next.username = username;
    next.challenge = std::move(r->challenge);
    // If the broker sent questions along, catalogue_load_needed is false for the new form and no
    // separate load is made.
    next.catalogue = std::move(r->catalogue);
    form.show(std::move(next));
    co_return;
  }
  const std::string text = "change password: " + error.text();
  form.edit([&](session::ChangePasswordForm& f) {
    f.saving = false;
    // A failed request clears both typed passwords, so the user enters them again.
    wipe(f.new_password);
    wipe(f.confirm_password);
    f.error = text;
  });
}

// --- recovery questions --------------------------------------------------------------------

bool catalogue_load_needed(const session::RecoverySetupForm& form, std::chrono::steady_clock::time_point now) {
  // Questions already present, or a load still running, rule out another one.
  if (!form.catalogue.empty() || form.catalogue_loading) return false;
  // The first load may start at once. Later ones wait, counted from the start of the last load
  // rather than its end: with a pause of 5 s and a start at 100 s, the answer is false at 104 s
  // and true at 105 s. A load that returned an empty list is retried in the same way.
  return !form.catalogue_load_started || now - *form.catalogue_load_started >= kCatalogueRetryPause;
}

asio::awaitable<void> load_recovery_catalogue(rt::Runtime& runtime, std::string server,
                                              FormSlot<session::RecoverySetupForm> form, broker::HttpSettings http) {
  auto built = broker::broker_http_client(runtime, server, std::move(http));
  if (!built) {
    const std::string text = "broker init: " + built.error().text();
    form.edit([&](session::RecoverySetupForm& f) {
      // Must be cleared on failure as well as success, because catalogue_load_needed refuses a new
      // load while it is set.
      f.catalogue_loading = false;
      f.catalogue_load_done = true;
      f.error = text;
    });
    co_return;
  }
  const broker::BrokerClient client = std::move(built).value();
  auto op = client.recovery_catalogue();
  BrokerResult<std::vector<broker::RecoveryQuestion>> reply = co_await std::move(op);
  form.edit([&](session::RecoverySetupForm& f) {
    f.catalogue_loading = false;
    f.catalogue_load_done = true;
    if (!reply) {
      f.error = "load recovery questions: " + reply.error().text();
      return;
    }
    f.catalogue = std::move(reply).value();
    // Old selections may lie beyond the end of the new list, so both are reset. Three questions
    // give 0 and 1; one question, or none, gives 0 and 0.
    f.question_1 = 0;
    f.question_2 = f.catalogue.size() >= 2 ? 1 : 0;
  });
}

// Told by the exact texts, never by a part of one: a decode error may quote what the broker sent.
BrokerResult<LoginGrant> map_recovery_setup_result(BrokerResult<LoginGrant> result) {
  // A setup reply recognised as a grant without a bearer becomes an Other error whose whole
  // message is kRecoveryAccepted, which submit_recovery_setup compares for equality. Every other
  // result passes through unchanged.
  if (!result && broker::is_grant_without_bearer(result.error(), "recovery setup"))
    return BrokerError::other(std::string(kRecoveryAccepted));
  return result;
}

asio::awaitable<void> submit_recovery_setup(rt::Runtime& runtime, std::string server, std::string challenge,
                                            std::string first_question_id, std::string first_answer,
                                            std::string second_question_id, std::string second_answer,
                                            std::string username, FormSlot<session::RecoverySetupForm> form,
                                            broker::HttpSettings http) {
  auto built = broker::broker_http_client(runtime, server, std::move(http));
  if (!built) {
    // The answers have not been handed to a request yet, so an early return has to wipe them here.
    wipe(first_answer);
    wipe(second_answer);
    const std::string text = "broker init: " + built.error().text();
    form.edit([&](session::RecoverySetupForm& f) {
      f.saving = false;
      f.error = text;
    });
    co_return;
  }
  const broker::BrokerClient client = std::move(built).value();
  // Not from an initializer list, which would copy the answers.
  std::vector<broker::RecoveryAnswer> answers(2);
  answers[0] = {std::move(first_question_id), text::take_secret(first_answer)};
  answers[1] = {std::move(second_question_id), text::take_secret(second_answer)};
  auto op = client.recovery_setup(std::move(challenge), std::move(answers));
  BrokerResult<LoginGrant> sent = co_await std::move(op);
  BrokerResult<LoginGrant> reply = map_recovery_setup_result(std::move(sent));

  if (reply) {
    form.show(connect_with(server, username, reply.value()));
    co_return;
  }
  const BrokerError& error = reply.error();
  const auto* other = error.get<BrokerError::Other>();
  // The answers were accepted but there is no bearer to connect with, so the user goes to sign-in
  // with a notice instead of an error. This has to be tested before the general failure text
  // below.
  if (other != nullptr && other->message == kRecoveryAccepted) {
    session::SignInForm next = sign_in(server, username);
    next.notice = std::string(kRecoverySaved);
    form.show(std::move(next));
    co_return;
  }
  const std::string text = "save recovery questions: " + error.text();
  form.edit([&](session::RecoverySetupForm& f) {
    f.saving = false;
    // Only the answers are cleared; the chosen questions and the catalogue stay for the next try.
    wipe(f.answer_1);
    wipe(f.answer_2);
    f.error = text;
  });
}

// --- password reset ------------------------------------------------------------------------

std::uint64_t next_reset_request_id() {
  // Atomic, so callers on different threads get different ids. fetch_add returns the value before
  // the addition: the first call gives 1, the second 2.
  static std::atomic<std::uint64_t> next{1};
  return next.fetch_add(1);
}

namespace {

// Edits the reset form while it is shown and still waits for `request_id`; busy is cleared.
template <class Edit>
void reset_edit(const session::ScreenTicket& screen, std::uint64_t request_id, Edit&& edit) {
  screen.edit<session::PasswordResetForm>([&](session::PasswordResetForm& f) {
    // The same form can be waiting for a newer request. If it holds id 8 when the reply to 7
    // arrives, that reply is dropped and busy stays set for 8.
    if (f.request_id != request_id) return;
    f.busy = false;
    edit(f);
  });
}

void wipe_answers(session::PasswordResetForm& f) {
  // The number of entries does not change, so answers still line up with questions; callers that
  // want them gone clear or reassign the vector afterwards.
  for (std::string& a : f.answers) wipe(a);
}

}  // namespace

asio::awaitable<void> start_password_reset(rt::Runtime& runtime, std::string server, std::string username,
                                           session::ScreenTicket screen, std::uint64_t request_id,
                                           broker::HttpSettings http) {
  auto built = broker::broker_http_client(runtime, server, std::move(http));
  std::optional<BrokerResult<protocol::PasswordResetQuestionsResponseBody>> reply;
  if (!built) {
    // A client that could not be built is stored as a failed reply, so it goes through the same
    // reset_edit as a broker error and busy is cleared in one place.
    reply.emplace(std::move(built).error());
  } else {
    const broker::BrokerClient client = std::move(built).value();
    auto op = client.reset_questions(username);
    reply.emplace(co_await std::move(op));
  }
  // A success without questions would leave the user nothing to answer, so it is turned into an
  // error before the form is touched.
  if (*reply && reply->value().questions.empty())
    reply.emplace(BrokerError::other("password reset returned no security questions"));

  reset_edit(screen, request_id, [&](session::PasswordResetForm& f) {
    if (*reply) {
      protocol::PasswordResetQuestionsResponseBody& body = reply->value();
      f.server = server;
      f.username = username;
      wipe_answers(f);
      // One empty answer per question. This must come before the questions are moved out of the
      // body, since their count is read here.
      f.answers.assign(body.questions.size(), std::string());
      f.questions = std::move(body.questions);
      f.challenge = std::move(body.challenge);
      f.error.reset();
      f.notice.reset();
      return;
    }
    const BrokerError& e = reply->error();
    f.error = e.is<BrokerError::PasswordResetUnavailable>() ? std::string(kResetUnavailable)
                                                            : "Could not start password reset: " + e.text();
  });
}

asio::awaitable<void> verify_reset_answers(rt::Runtime& runtime, std::string server, std::string challenge,
                                           std::vector<std::pair<std::string, std::string>> answers,
                                           session::ScreenTicket screen, std::uint64_t request_id,
                                           broker::HttpSettings http) {
  auto built = broker::broker_http_client(runtime, server, std::move(http));
  std::optional<BrokerResult<protocol::PasswordResetVerifyResponseBody>> reply;
  if (!built) {
    reply.emplace(std::move(built).error());
  } else {
    const broker::BrokerClient client = std::move(built).value();
    std::vector<broker::ResetAnswer> sent;
    for (auto& [id, answer] : answers) sent.push_back({std::move(id), std::move(answer)});
    auto op = client.reset_verify(std::move(challenge), std::move(sent));
    reply.emplace(co_await std::move(op));
  }
  // If the client could not be built, the answers and challenge are still whole here. After a
  // request they are moved-from strings, whose content is unspecified.
  for (auto& [id, answer] : answers) wipe(answer);
  wipe(challenge);

  reset_edit(screen, request_id, [&](session::PasswordResetForm& f) {
    if (*reply) {
      f.reset_token = std::move(reply->value().reset_token);
      f.error.reset();
      f.notice = std::string(kAnswersVerified);
      wipe_answers(f);
      return;
    }
    const BrokerError& e = reply->error();
    // Wrong answers keep the questions and challenge, so the user can answer again in the same
    // form.
    if (e.is<BrokerError::InvalidCredentials>()) {
      wipe_answers(f);
      f.error = std::string(kAnswersRejected);
    } else if (e.is<BrokerError::PasswordResetUnavailable>()) {
      f.error = std::string(kResetUnavailable);
      // Without the challenge these questions are of no use, so both go. The answers are wiped
      // before clear, which would otherwise destroy the strings with their text still in them.
      f.challenge.reset();
      f.questions.clear();
      wipe_answers(f);
      f.answers.clear();
    } else {
      f.error = "Could not verify answers: " + e.text();
    }
  });
  // When the form no longer waits for this request, the edit above is skipped and the token was
  // not moved out, so this copy is wiped.
  if (*reply) wipe(reply->value().reset_token);
}

asio::awaitable<void> complete_password_reset(rt::Runtime& runtime, std::string server, std::string reset_token,
                                              std::string new_password, session::ScreenTicket screen,
                                              std::uint64_t request_id, broker::HttpSettings http) {
  auto built = broker::broker_http_client(runtime, server, std::move(http));
  std::optional<BrokerResult<broker::Done>> reply;
  if (!built) {
    reply.emplace(std::move(built).error());
  } else {
    const broker::BrokerClient client = std::move(built).value();
    auto op = client.reset_complete(std::move(reset_token), std::move(new_password));
    reply.emplace(co_await std::move(op));
  }
  wipe(reset_token);
  wipe(new_password);

  if (*reply) {
    replace_if_current(screen, [&](session::AppScreen& current) -> std::optional<session::AppScreen> {
      const auto* form = std::get_if<session::PasswordResetForm>(&current);
      // This path does not use reset_edit, because it replaces the screen rather than editing the
      // form, so it checks the request id itself.
      if (form == nullptr || form->request_id != request_id) return std::nullopt;
      session::SignInForm next = sign_in(server, form->username);
      next.notice = std::string(kPasswordReset);
      return next;
    });
    co_return;
  }
  reset_edit(screen, request_id, [&](session::PasswordResetForm& f) {
    // Both passwords are cleared on every failure, but the token is dropped only when the reset is
    // unavailable. After other errors, the user can type a new password and try again with the
    // same token.
    wipe(f.new_password);
    wipe(f.confirm_password);
    const BrokerError& e = reply->error();
    if (e.is<BrokerError::PasswordResetUnavailable>()) {
      if (f.reset_token) wipe(*f.reset_token);
      f.reset_token.reset();
      f.error = std::string(kResetUnavailable);
    } else {
      f.error = "Could not reset password: " + e.text();
    }
  });
}

}  // namespace tessary::broker_tasks
