#pragma once
// The painter of the Session screen: the session frame, with the parts of a session that the
// other subsystems of this build provide (a part still missing draws nothing).

#include "tessary/app/frame_update.hpp"

#include <functional>

namespace tessary::app {

std::function<void(session::SessionScreen&, Frame&)> session_painter();

}  // namespace tessary::app
