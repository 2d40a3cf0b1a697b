/*
 * Decides when a form takes the keyboard and which entry gets it. One function compares the
 * previous sight of a form with the present one; the overloads then pick an entry from the form's
 * contents alone, mostly the first one still empty. Nothing is remembered here between calls.
 */
#include "tessary/signin/keyboard.hpp"

#include "tessary/signin/password_reset.hpp"
#include "tessary/signin/stages.hpp"
#include "tessary/text.hpp"

#include <algorithm>

namespace tessary::signin {

// A form is new when it was never seen, its generation changed or it missed a frame: last seen in
// frame 10 and now in 12, 10 + 1 is not 12, so the keyboard is due.
bool keyboard_due(const std::optional<FormSight>& last, const FormSight& now) {
  if (!last || last->generation != now.generation || last->frame + 1 != now.frame) return true;
  // The end of a busy spell counts, its start does not.
  return last->view != now.view || (last->busy && !now.busy);
}

namespace {

// The first of the entries that is empty, else the first of them.
std::optional<EntryName> first_empty(std::initializer_list<std::pair<Field, const std::string*>> entries) {
  // An entry holding only blanks counts as empty.
  for (const auto& [field, value] : entries)
    if (text::trim(*value).empty()) return EntryName{field};
  if (entries.size() == 0) return std::nullopt;
  return EntryName{entries.begin()->first};
}

}  // namespace

std::optional<EntryName> entry_with_keyboard(const session::SignInForm& form) {
  // The server is filled in already on a fresh form.
  return EntryName{text::trim(form.username).empty() ? Field::username : Field::password};
}

std::optional<EntryName> entry_with_keyboard(const session::TwoFactorForm& form) {
  return EntryName{form.use_recovery_code ? Field::recovery_code : Field::code};
}

std::optional<EntryName> entry_with_keyboard(const session::ChangePasswordForm& form) {
  // Passwords are tested untrimmed, so blanks count as typed. With both filled the keyboard
  // returns to the first entry.
  if (form.new_password.empty()) return EntryName{Field::new_password};
  if (form.confirm_password.empty()) return EntryName{Field::confirm_password};
  return EntryName{Field::new_password};
}

std::optional<EntryName> entry_with_keyboard(const session::RecoverySetupForm& form) {
  // Until the questions are ready there is no answer entry to point at.
  if (recovery_view(form) != RecoveryView::ready) return std::nullopt;
  return first_empty({{Field::answer_1, &form.answer_1}, {Field::answer_2, &form.answer_2}});
}

std::optional<EntryName> entry_with_keyboard(const session::PasswordResetForm& form) {
  switch (reset_step(form)) {
    // The server is kept from the sign-in form: the user name is what is typed or mended.
    case ResetStep::account: return EntryName{text::trim(form.server).empty() ? Field::server : Field::username};
    case ResetStep::answers: {
      // Only answers that have a question are considered: 3 questions with 2 answers gives n = 2.
      const std::size_t n = std::min(form.questions.size(), form.answers.size());
      if (n == 0) return std::nullopt;
      const auto empty = std::find_if(form.answers.begin(), form.answers.begin() + static_cast<std::ptrdiff_t>(n),
                                      [](const std::string& a) { return text::trim(a).empty(); });
      // Answers "a", " " and "c" give index 1; when all are filled, index 0.
      const auto at = empty != form.answers.begin() + static_cast<std::ptrdiff_t>(n) ? empty : form.answers.begin();
      return EntryName{Field::answer, static_cast<std::size_t>(at - form.answers.begin())};
    }
    case ResetStep::new_password:
      if (form.new_password.empty()) return EntryName{Field::new_password};
      if (form.confirm_password.empty()) return EntryName{Field::confirm_password};
      return EntryName{Field::new_password};
  }
  return std::nullopt;
}

}  // namespace tessary::signin
