#pragma once
// The stage screens of a sign-in the broker has not finished: two-factor, the forced password
// change and the recovery-question setup, and the account setup that shows the last two over a
// running session.

#include "tessary/signin/effects.hpp"

#include <cstddef>
#include <string_view>

namespace tessary::signin {

// Two-factor.

inline constexpr std::string_view kEnterSixDigits = "Enter all 6 digits";
inline constexpr std::string_view kEnterRecoveryCode = "Enter your recovery code";
inline constexpr std::size_t kCodeDigits = 6;
inline constexpr std::size_t kRecoveryCodeChars = 16;

// Keeps what the entry may hold, in order: ASCII digits (at most 6) for a code, ASCII letters
// and digits (at most 16) for a recovery code.
std::string filter_code(std::string_view typed, bool recovery_code);

struct TwoFactorIntents {
  bool entry_edited = false;  // the entry of the current mode changed this frame
  bool verify = false;
  bool toggle_mode = false;
  bool cancel = false;
};

// The entry filter, the verify check and its task, the mode switch (which empties both
// entries and the error) and Cancel (a fresh sign-in form on the default broker).
Effects two_factor_step(session::TwoFactorForm& form, const TwoFactorIntents& intents, const StepContext& context);

std::string two_factor_prompt(const session::TwoFactorForm& form);

// Change password.

inline constexpr std::string_view kNewPasswordTooShort = "New password must be at least 8 characters.";
inline constexpr std::string_view kPasswordsDoNotMatch = "The two passwords do not match.";
inline constexpr std::size_t kMinNewPasswordChars = 8;

struct ChangePasswordIntents {
  bool save = false;
  bool back_to_login = false;
};

// Save: at least 8 characters, the confirmation the same byte for byte; then both entries are
// emptied and the new password goes to the task. "Back to login" keeps server and user name.
Effects change_password_step(session::ChangePasswordForm& form, const ChangePasswordIntents& intents);

// Recovery-question setup.

inline constexpr std::string_view kChooseTwoQuestions = "Choose two different questions.";
inline constexpr std::string_view kAnswersTooShort = "Both answers must be at least two characters.";
inline constexpr std::string_view kQuestionsUnavailable = "Recovery questions are not available.";
inline constexpr std::size_t kMinAnswerChars = 2;

// What the recovery form shows.
enum class RecoveryView : std::uint8_t {
  loading,      // a catalogue load runs
  unavailable,  // a load ended without questions
  ready,
};
RecoveryView recovery_view(const session::RecoverySetupForm& form);

struct RecoverySetupIntents {
  bool save = false;
  bool back_to_login = false;
};

// Runs every frame before drawing: starts a catalogue load when the form has no questions and
// none runs, a failed or empty one again a second after it started. Then Save (two different
// questions, answers of two characters once trimmed, sent as typed and moved out of the form)
// and "Back to login".
Effects recovery_setup_step(session::RecoverySetupForm& form, const RecoverySetupIntents& intents,
                            const StepContext& context = {});

// Account setup over a running session.

inline constexpr std::string_view kSetupChallengeMissing =
    "Account setup is required, but the broker did not provide the setup challenge. Log out and sign in again.";

enum class SetupStep : std::uint8_t { change_password, recovery_questions, none };

// The change of password while it is asked for with its challenge, else the recovery questions
// likewise, else nothing the window can do.
SetupStep setup_step(const session::AccountSetup& setup);

}  // namespace tessary::signin
