#pragma once
// When a sign-in screen hands the keyboard to one of its entries by itself, and to which: in the
// first frame its form is drawn, when it shows other entries (the next step, the other kind of
// code, the questions once loaded), and when a request it sent comes back without leaving the
// screen (the broker refused it). The entry is the first empty one the form needs, or its first.

#include "tessary/session/app_screen.hpp"
#include "tessary/signin/effects.hpp"

#include <cstdint>
#include <optional>

namespace tessary::signin {

// What one frame shows of a form.
struct FormSight {
  std::uint64_t generation = 0;  // of the screen drawn
  int frame = 0;                 // the frame's number
  int view = 0;                  // which of the form's sets of entries is drawn
  bool busy = false;             // a request of the form is in flight
  friend bool operator==(const FormSight&, const FormSight&) = default;
};

// `last` is what the frame that last drew the form saw of it (none: it never was).
bool keyboard_due(const std::optional<FormSight>& last, const FormSight& now);

std::optional<EntryName> entry_with_keyboard(const session::SignInForm& form);
std::optional<EntryName> entry_with_keyboard(const session::TwoFactorForm& form);
std::optional<EntryName> entry_with_keyboard(const session::ChangePasswordForm& form);
std::optional<EntryName> entry_with_keyboard(const session::RecoverySetupForm& form);
std::optional<EntryName> entry_with_keyboard(const session::PasswordResetForm& form);

}  // namespace tessary::signin
