#pragma once
// The "Tessary chat" window in ImGui: contacts on the left, the conversation on the right. All
// that the user changes lives in the session's ChatState; this object keeps only where the
// history's rows lie, so a long history costs a frame no more than its visible rows.

#include "tessary/chat/history_layout.hpp"
#include "tessary/runtime/clock.hpp"
#include "tessary/session/session_services.hpp"

#include <optional>

namespace tessary::chat {

inline constexpr const char* kChatWindowTitle = "Tessary chat";
inline constexpr float kContactsWidth = 180, kHistoryMaxHeight = 230;

class ChatWindow {
 public:
  explicit ChatWindow(const rt::Clock& clock = rt::SystemClock::instance()) : clock_(&clock) {}

  // The session frame's chat step: while `open`, the window (520 x 440 points at first); its
  // close button clears `open`. UI thread, between NewFrame and Render.
  void draw(bool& open, bool chat_granted, const std::optional<session::ChatHandle>& chat);
  // The window's content, inside the current window.
  void content(bool chat_granted, const std::optional<session::ChatHandle>& chat);

  const HistoryLayout& layout() const { return layout_; }

 private:
  void body(const session::ChatHandle& chat);
  void history(const std::shared_ptr<session::ChatState>& state);

  const rt::Clock* clock_;
  HistoryLayout layout_;
  // The frame the compose field was last drawn in: one drawn after a gap opens the chat.
  int compose_frame_ = -2;
};

}  // namespace tessary::chat
