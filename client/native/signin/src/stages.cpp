/*
 * Holds the steps for the screens that may follow a sign-in: the two-factor code, a password
 * change and the recovery questions. Each step reads one frame's intents, changes its form in
 * place and returns effects: an entry for the keyboard, tasks to start, or the next screen. The
 * verifying and saving flags set here keep a second press from starting a second request. The
 * order of the account setup's parts is decided here too.
 */
#include "tessary/signin/stages.hpp"

#include "tessary/broker_tasks/stages.hpp"
#include "tessary/secret.hpp"
#include "tessary/text.hpp"

#include <algorithm>

namespace tessary::signin {

namespace {

// Characters, not bytes, so that accented letters are not counted twice; bytes only when the text
// cannot be counted.
std::size_t chars(std::string_view s) { return text::count_scalars(s).value_or(s.size()); }

bool ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool ascii_alnum(char c) { return ascii_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

// Drops what cannot belong to the code and cuts the rest at its full length. A pasted "12 34-567"
// becomes "123456": the space and the dash are skipped, and the loop ends at the 7 because six
// digits are kept.
std::string filter_code(std::string_view typed, bool recovery_code) {
  const std::size_t limit = recovery_code ? kRecoveryCodeChars : kCodeDigits;
  // All the room at once: no outgrown buffer is left with part of the code in it.
  std::string out = text::copy_secret({});
  out.reserve(limit);
  for (const char c : typed) {
    if (out.size() == limit) break;
    if (recovery_code ? ascii_alnum(c) : ascii_digit(c)) out.push_back(c);
  }
  return out;
}

std::string two_factor_prompt(const session::TwoFactorForm& form) {
  return form.use_recovery_code ? "Enter one of the 16-character recovery codes for " + form.username + "."
                                : "Open your authenticator app and enter the 6-digit code for " + form.username + ".";
}

Effects two_factor_step(session::TwoFactorForm& form, const TwoFactorIntents& intents, const StepContext& context) {
  Effects out;
  // A reference to the entry in use, so the filter below writes straight into the form.
  std::string& entry = form.use_recovery_code ? form.recovery_code : form.code;
  if (intents.entry_edited) {
    std::string kept = filter_code(entry, form.use_recovery_code);
    if (kept != entry) {
      // The old text is wiped before the move, which could otherwise leave the unfiltered code
      // behind in a released buffer.
      text::wipe(entry);
      entry = std::move(kept);
    } else {
      text::wipe(kept);
    }
  }
  if (intents.verify && !form.verifying) {
    if (form.use_recovery_code && form.recovery_code.empty()) {
      form.error = std::string(kEnterRecoveryCode);
      out.keyboard = EntryName{Field::recovery_code};
    } else if (!form.use_recovery_code && form.code.size() != kCodeDigits) {
      // A recovery code is only checked for being empty, while an authenticator code must have all
      // its digits.
      form.error = std::string(kEnterSixDigits);
      out.keyboard = EntryName{Field::code};
    } else {
      form.verifying = true;
      form.error.reset();
      // The entry keeps its text while the request runs.
      out.tasks.emplace_back(SubmitTwoFactor{form.server, form.challenge, text::copy_secret(entry), form.use_recovery_code});
    }
  }
  if (intents.toggle_mode) {
    form.use_recovery_code = !form.use_recovery_code;
    form.error.reset();
    // Both entries are emptied, so neither kind of code is still there when the user switches
    // back.
    text::wipe(form.code);
    text::wipe(form.recovery_code);
  }
  if (intents.cancel) out.next = sign_in_form(context.default_broker_url);
  // Unlike the other two forms' way back, cancelling goes to the default broker and keeps no user
  // name.
  return out;
}

Effects change_password_step(session::ChangePasswordForm& form, const ChangePasswordIntents& intents) {
  Effects out;
  if (intents.save && !form.saving) {
    // Nothing is trimmed: spaces are part of a password.
    if (chars(form.new_password) < kMinNewPasswordChars) {
      form.error = std::string(kNewPasswordTooShort);
      out.keyboard = EntryName{Field::new_password};
    } else if (form.confirm_password != form.new_password) {
      form.error = std::string(kPasswordsDoNotMatch);
      out.keyboard = EntryName{Field::confirm_password};
    } else {
      form.saving = true;
      form.error.reset();
      out.tasks.emplace_back(
          SubmitPasswordChange{form.server, form.challenge, text::take_secret(form.new_password), form.username});
      // The task carries only the new password; the confirmation has done its work once the two
      // were found equal.
      text::wipe(form.confirm_password);
    }
  }
  if (intents.back_to_login) out.next = sign_in_form(form.server, form.username);
  return out;
}

// An empty catalogue means loading until a load has finished, and unavailable after that. A load
// under way shows as loading whatever the catalogue holds.
RecoveryView recovery_view(const session::RecoverySetupForm& form) {
  if (form.catalogue_loading) return RecoveryView::loading;
  if (form.catalogue.empty()) return form.catalogue_load_done ? RecoveryView::unavailable : RecoveryView::loading;
  return RecoveryView::ready;
}

Effects recovery_setup_step(session::RecoverySetupForm& form, const RecoverySetupIntents& intents,
                            const StepContext& context) {
  Effects out;
  // A failed or empty load is tried again, paced: not one per frame.
  if (const auto now = context.now(); broker_tasks::catalogue_load_needed(form, now)) {
    // Set in the same step that starts the task, so recovery_view reports loading from here on.
    form.catalogue_loading = true;
    form.catalogue_load_started = now;
    out.tasks.emplace_back(LoadRecoveryCatalogue{form.server});
  }
  // Both choices must index the catalogue, which is read below. With an empty catalogue this is
  // false, and a save does nothing.
  const bool valid = form.question_1 < form.catalogue.size() && form.question_2 < form.catalogue.size();
  if (intents.save && !form.saving && valid) {
    if (form.question_1 == form.question_2) {
      form.error = std::string(kChooseTwoQuestions);
    } else if (const bool first_short = chars(text::trim(form.answer_1)) < kMinAnswerChars;
               first_short || chars(text::trim(form.answer_2)) < kMinAnswerChars) {
      form.error = std::string(kAnswersTooShort);
      out.keyboard = EntryName{first_short ? Field::answer_1 : Field::answer_2};
    } else {
      form.saving = true;
      form.error.reset();
      // Trimming served the length check only: the answers go as typed.
      out.tasks.emplace_back(SubmitRecoverySetup{form.server, form.challenge, form.catalogue[form.question_1].id,
                                                 text::take_secret(form.answer_1), form.catalogue[form.question_2].id,
                                                 text::take_secret(form.answer_2), form.username});
    }
  }
  if (intents.back_to_login) out.next = sign_in_form(form.server, form.username);
  return out;
}

// A part is shown only when it is both asked for by name and has its challenge, without which its
// form could not be submitted. The password change comes first; if both are asked for but only the
// recovery challenge is there, the recovery questions are shown.
SetupStep setup_step(const session::AccountSetup& setup) {
  auto asks = [&](std::string_view name) {
    return std::find(setup.required_actions.begin(), setup.required_actions.end(), name) != setup.required_actions.end();
  };
  if (asks("password_change") && setup.password_change_challenge) return SetupStep::change_password;
  if (asks("recovery_questions") && setup.recovery_setup_challenge) return SetupStep::recovery_questions;
  return SetupStep::none;
}

}  // namespace tessary::signin
