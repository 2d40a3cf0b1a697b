#pragma once
// The painter of the Session screen: the session frame, with the parts of a session that the
// other subsystems of this build provide (a part still missing draws nothing).

#include "tessary/app/frame_update.hpp"

#include <functional>

namespace tessary::app {

// The body of the account-setup window, drawn by the sign-in screens' subsystem (empty: none).
using AccountSetupBody = std::function<void(session::AccountSetup&, Frame&)>;

std::function<void(session::SessionScreen&, Frame&)> session_painter(AccountSetupBody account_setup = {});

}  // namespace tessary::app
