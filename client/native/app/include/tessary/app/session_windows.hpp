#pragma once
// The windows a session shows over its screen: the chat window while the application's chat flag
// is set (Control+Alt+Shift+C toggles it, its close button clears it), then the print dialog
// while the print bridge's first prompt waits. The session frame calls draw once per frame,
// under the screen lock, after the session's own drawing.

#include "tessary/app/frame_update.hpp"
#include "tessary/chat/chat_dialog.hpp"
#include "tessary/runtime/clock.hpp"
#include "tessary/window_input/frame_input.hpp"

namespace tessary::app {

// A Control+Alt+Shift hotkey fires when all three are held now and this frame holds a press of
// its key; auto-repeats count. Control+C and Control+V come as copy and paste, so those stand for
// presses of C and V.
bool hotkey_fired(const window_input::FrameInput& input, window_input::Key key);

class SessionWindows {
 public:
  explicit SessionWindows(const rt::Clock& clock = rt::SystemClock::instance()) : chat_(clock) {}

  void draw(session::SessionScreen& screen, Frame& frame);

 private:
  chat::ChatWindow chat_;
};

}  // namespace tessary::app
