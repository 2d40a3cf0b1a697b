#pragma once
// The windows a session shows over its screen: the print dialog while the print bridge's first
// prompt waits. The session frame calls draw once per frame, under the screen lock, after the
// session's own drawing.

#include "tessary/app/frame_update.hpp"

namespace tessary::app {

class SessionWindows {
 public:
  void draw(session::SessionScreen& screen, Frame& frame);
};

}  // namespace tessary::app
