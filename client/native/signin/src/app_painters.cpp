/*
 * Binds the sign-in screen functions to the application's screen dispatch. On each frame a painter
 * builds a PaintContext from the frame's next-screen slot and screen, the shared services and the
 * logo, then runs its screen function on the state. The painters share one constant
 * ScreenServices. The account setup is drawn through a callback given to the session painter
 * instead.
 */
#include "tessary/signin/app_painters.hpp"

#include "tessary/app/session_painter.hpp"
#include "tessary/signin/screens.hpp"

#include <memory>

namespace tessary::signin {

namespace {

// A null texture means no logo, and the screen gets nullopt rather than a Logo to draw.
std::optional<Logo> logo_of(const ui::Texture* texture) {
  if (texture == nullptr) return std::nullopt;
  return Logo{texture->id(), static_cast<float>(texture->width()), static_cast<float>(texture->height())};
}

// Wraps a screen function as the dispatch's painter of its variant.
template <class State, class Screen>
auto painter(std::shared_ptr<const ScreenServices> services, Screen screen) {
  // The painter keeps its own share of the services, since it runs long after install_painters has
  // returned.
  return [services = std::move(services), screen](State& state, app::Frame& frame) {
    PaintContext context{frame.next, frame.screen, *services, logo_of(frame.logo)};
    screen(state, context);
  };
}

}  // namespace

void install_painters(app::ScreenPainters& painters, ScreenServices services) {
  auto shared = std::make_shared<const ScreenServices>(std::move(services));
  painters.sign_in = painter<session::SignInForm>(shared, sign_in_screen);
  painters.admin_passkey = painter<session::AdminPasskeyNotice>(shared, admin_passkey_screen);
  painters.password_reset = painter<session::PasswordResetForm>(shared, password_reset_screen);
  painters.ended = painter<session::EndedScreen>(shared, session_ended_screen);
  painters.two_factor = painter<session::TwoFactorForm>(shared, two_factor_screen);
  painters.change_password = painter<session::ChangePasswordForm>(shared, change_password_screen);
  painters.recovery_setup = painter<session::RecoverySetupForm>(shared, recovery_setup_screen);
  // The session frame shows the account setup over the session; its body is drawn here.
  app::install_session_painter(painters, [shared](session::AccountSetup& setup, app::Frame& frame) {
    PaintContext context{frame.next, frame.screen, *shared, std::nullopt};
    account_setup_window(setup, context);
  });
}

}  // namespace tessary::signin
