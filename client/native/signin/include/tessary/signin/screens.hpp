#pragma once
// The painters of the sign-in screens: each draws one frame of its screen with ImGui inside the
// central panel, turns what the widgets report into the step's intents, runs the step and applies
// its effects. The shared screen is locked meanwhile; painters never lock it.

#include "tessary/session/app_screen.hpp"
#include "tessary/signin/effects.hpp"

#include <imgui.h>

#include <optional>

namespace tessary::signin {

// The brand logo as a texture, when one was loaded.
struct Logo {
  ImTextureID id{};
  float width = 0;
  float height = 0;
};

// What a painter gets besides its form.
struct PaintContext {
  session::NextScreen& next;              // the frame's next-state slot
  session::ScreenTicket screen;           // the screen drawn, for the tasks it starts
  const ScreenServices& services;
  std::optional<Logo> logo = std::nullopt;
};

void sign_in_screen(session::SignInForm& form, PaintContext& context);
void admin_passkey_screen(session::AdminPasskeyNotice& notice, PaintContext& context);
void session_ended_screen(const session::EndedScreen& ended, PaintContext& context);
void password_reset_screen(session::PasswordResetForm& form, PaintContext& context);

void two_factor_screen(session::TwoFactorForm& form, PaintContext& context);
void change_password_screen(session::ChangePasswordForm& form, PaintContext& context);
void recovery_setup_screen(session::RecoverySetupForm& form, PaintContext& context);

// The forms as the account setup shows them too: results of their tasks land at `place`.
void change_password_column(session::ChangePasswordForm& form, PaintContext& context, FormPlace place);
void recovery_setup_host(session::RecoverySetupForm& form, PaintContext& context, FormPlace place);

// The body of the "Tessary account setup" window the session frame shows over a session: the
// user, then the one step it can show. The screen it leaves for stops the session.
void account_setup_window(session::AccountSetup& setup, PaintContext& context);

}  // namespace tessary::signin
