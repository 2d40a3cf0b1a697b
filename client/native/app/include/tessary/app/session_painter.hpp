#pragma once
// The painter of the Session screen: the session frame, with the parts of a session that the
// other subsystems of this build provide (a part still missing draws nothing).

#include "tessary/app/frame_update.hpp"
#include "tessary/view/texture.hpp"

#include <functional>

namespace tessary::app {

// The body of the account-setup window, drawn by the sign-in screens' subsystem (empty: none).
using AccountSetupBody = std::function<void(session::AccountSetup&, Frame&)>;

// Sets the Session screen's painter and its session_gone. `make_texture` makes the view's
// texture (unset: an OpenGL one).
void install_session_painter(ScreenPainters& painters, AccountSetupBody account_setup = {},
                             view::TextureFactory make_texture = {});

}  // namespace tessary::app
