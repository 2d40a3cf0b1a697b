#pragma once
// The frame of a running session, drawn inside the screen's window while the shared screen is
// locked: the update-hint strip, the display-mode panel and transfer drawer, the drop overlay,
// the command palette, diagnostics and chat, the account-setup dialog, the remote view and the
// print dialog, with the client's hotkeys read between them and the user's disconnect.

#include "tessary/shell/frame_decisions.hpp"
#include "tessary/shell/session_parts.hpp"
#include "tessary/view/monitor_layout.hpp"
#include "tessary/view/remote_view.hpp"
#include "tessary/view/viewer_state.hpp"
#include "tessary/window_input/frame_input.hpp"
#include "tessary/window_input/platform_output.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string_view>

namespace tessary::shell {

inline constexpr std::string_view kPaletteTitle = "Tessary command palette";
inline constexpr std::string_view kChatTitle = "Tessary chat";
inline constexpr std::string_view kAccountSetupTitle = "Tessary account setup";

// What one frame hands the session frame, and what it hands back.
struct SessionFrameContext {
  SessionFrameContext(SessionFlags f, bool& audit_visible, const window_input::FrameInput& in, session::NextScreen& n,
                      rt::Runtime& rt)
      : flags(f), transfer_audit_visible(audit_visible), input(in), next(n), runtime(rt) {}

  SessionFlags flags;
  bool& transfer_audit_visible;
  const window_input::FrameInput& input;
  session::NextScreen& next;  // the next-state slot
  rt::Runtime& runtime;
  float pixels_per_point = 1;
  // False while the window is still on its way to the session's placement.
  bool window_settled = true;
  // Wakes the window from any thread when the remote picture changed (may be empty).
  std::function<void()> wake;

  // Set by the frame: where an input method should show while the view has the keyboard, and
  // whether a new frame should follow at once.
  std::optional<window_input::ImeOutput> ime;
  // The remote view's input-method commands of this frame.
  view::ImeCommands ime_commands;
  bool repaint = false;
  // Where only the remote picture changed, in points.
  std::vector<window_input::Rect> damage;
  // Whether something shown may change without waking the window (a window of the session is
  // open, files hover over it, a print prompt waits): frames then follow at the repaint
  // interval. Without it a standing picture needs no frames.
  bool timed_frames = false;
};

// How the remote view is made; the defaults are the real window's.
struct SessionViewOptions {
  const rt::Clock* clock = &rt::SystemClock::instance();
  view::TextureFactory make_texture = view::GlTexture::make;
  std::function<std::optional<view::MonitorLayout>()> monitor_layout = view::monitor_layout_snapshot;
};

class SessionFrame {
 public:
  explicit SessionFrame(SessionParts parts = {}, SessionViewOptions view = {});

  void draw(session::SessionScreen& screen, SessionFrameContext& ctx);

  // The remote view's state of the session drawn last; null before a session is drawn.
  view::ViewerState* viewer() { return viewer_.get(); }
  // Drops the view state (and its texture) of a session no longer shown; on the UI thread.
  void forget_session();
  // The window closes with the process: every key and modifier sent as pressed goes up.
  void window_closing(const session::SessionRecord& record);

 private:
  view::ViewerState& viewer_for(const session::SessionRecord& record);

  SessionParts parts_;
  SessionViewOptions view_;
  std::weak_ptr<rfb::RfbHandle> viewer_session_;
  std::unique_ptr<view::ViewerState> viewer_;
};

// The command palette's body. Clicks set flags and the disconnect request; an upload it starts
// and the lines it logs come back in `effects`.
void command_palette(const session::FileTransferHandle* upload, SessionFlags& flags, bool& disconnect,
                     const protocol::Abilities& abilities, PaletteEffects& effects);

// The striped grid of the session-feature rows.
void session_features(const protocol::Abilities& abilities);

}  // namespace tessary::shell
