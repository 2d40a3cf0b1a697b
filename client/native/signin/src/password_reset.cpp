/*
 * Runs the password reset as a step over its form, in three stages: the account, the answers to
 * its questions, the new password. The stage is not stored but worked out from which tokens the
 * form holds, and that one result picks the button's label, the checks and the task. A press
 * either leaves an error and names the entry to get the keyboard, or marks the form busy and
 * returns one task with the request's id.
 */
#include "tessary/signin/password_reset.hpp"

#include "tessary/secret.hpp"
#include "tessary/text.hpp"

#include <algorithm>

namespace tessary::signin {

namespace {

// Counts characters rather than bytes, so a two-byte letter such as é counts once towards the
// minimum. Text that count_scalars cannot count falls back to its length in bytes.
std::size_t chars(std::string_view s) { return text::count_scalars(s).value_or(s.size()); }

// Called once the checks have passed and before the task is built, since the task copies the
// request_id stored here.
void start(session::PasswordResetForm& form, const StepContext& context) {
  form.busy = true;
  form.request_id = context.request_id();
  form.error.reset();
}

Effects submit(session::PasswordResetForm& form, const StepContext& context) {
  Effects out;
  switch (reset_step(form)) {
    case ResetStep::account: {
      const std::string_view server = text::trim(form.server);
      const std::string_view username = text::trim(form.username);
      if (server.empty() || username.empty()) {
        form.error = std::string(kServerAndUsernameRequired);
        // With both blank the server gets the keyboard, being the first of the two.
        out.keyboard = EntryName{server.empty() ? Field::server : Field::username};
        break;
      }
      start(form, context);
      form.notice.reset();
      out.tasks.emplace_back(StartPasswordReset{form.request_id, std::string(server), std::string(username)});
      break;
    }
    case ResetStep::answers: {
      // An answer of spaces alone counts as empty. Answers {"a", " ", "c"} put the keyboard in
      // answer 1, counted from 0.
      const auto empty = std::find_if(form.answers.begin(), form.answers.end(),
                                      [](const std::string& a) { return text::trim(a).empty(); });
      if (empty != form.answers.end()) {
        form.error = std::string(kAnswerEveryQuestion);
        out.keyboard = EntryName{Field::answer, static_cast<std::size_t>(empty - form.answers.begin())};
        break;
      }
      start(form, context);
      VerifyResetAnswers verify{form.request_id, form.server, form.challenge.value_or(std::string()), {}};
      // The shorter list sets the count, so neither is read past its end if their lengths differ.
      const std::size_t n = std::min(form.questions.size(), form.answers.size());
      for (std::size_t i = 0; i < n; ++i) {
        verify.answers.emplace_back(form.questions[i].id, std::string(text::trim(form.answers[i])));
      }
      out.tasks.emplace_back(std::move(verify));
      break;
    }
    case ResetStep::new_password: {
      // Nothing is trimmed here: spaces are part of a password.
      if (chars(form.new_password) < kResetMinPasswordChars) {
        form.error = std::string(kUseTwelveCharacters);
        out.keyboard = EntryName{Field::new_password};
        break;
      }
      if (form.new_password != form.confirm_password) {
        form.error = std::string(kResetPasswordsDiffer);
        out.keyboard = EntryName{Field::confirm_password};
        break;
      }
      start(form, context);
      // The password is taken out of the form only here, after both checks, so a press refused
      // above leaves what was typed in place.
      out.tasks.emplace_back(CompletePasswordReset{form.request_id, form.server, form.reset_token.value_or(std::string()),
                                                   text::take_secret(form.new_password)});
      break;
    }
  }
  return out;
}

}  // namespace

// The token of the latest stage is looked at first: a form that holds both a challenge and a reset
// token is at the new password, and one with neither is at the account.
ResetStep reset_step(const session::PasswordResetForm& form) {
  if (form.reset_token) return ResetStep::new_password;
  if (form.challenge) return ResetStep::answers;
  return ResetStep::account;
}

std::string_view reset_button_label(const session::PasswordResetForm& form) {
  switch (reset_step(form)) {
    case ResetStep::account: return form.busy ? "Finding questions..." : "Continue";
    case ResetStep::answers: return form.busy ? "Checking answers..." : "Verify answers";
    case ResetStep::new_password: return form.busy ? "Resetting..." : "Reset password";
  }
  // Reached only by a value outside the enumerators, since each of them returns above.
  return {};
}

Effects password_reset_step(session::PasswordResetForm& form, const PasswordResetIntents& intents,
                            const StepContext& context) {
  Effects out;
  // The button is disabled while a step runs; a press that slips through starts nothing.
  if (intents.submit && !form.busy) out = submit(form, context);
  // Not held back by busy: the user can leave while a request is in flight, and the server and
  // user name go along.
  if (intents.back_to_login) out.next = sign_in_form(form.server, form.username);
  return out;
}

}  // namespace tessary::signin
