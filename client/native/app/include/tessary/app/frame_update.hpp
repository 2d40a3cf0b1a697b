#pragma once
// The per-frame update: theme, window placement, the logo, the top-level windows and the screen
// of the current state, drawn while the shared screen is locked, then the state a screen asked
// for. Runs between ImGui::NewFrame and ImGui::Render on the UI thread.

#include "tessary/app/placement.hpp"
#include "tessary/app/viewport.hpp"
#include "tessary/session/app_screen.hpp"
#include "tessary/shell/client_app.hpp"
#include "tessary/ui/secret_edits.hpp"
#include "tessary/ui/texture.hpp"
#include "tessary/view/monitor_layout.hpp"
#include "tessary/window_input/frame_input.hpp"
#include "tessary/window_input/platform_output.hpp"
#include "tessary/windows/link_opener.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tessary::app {

// What a frame hands the screens it draws.
struct Frame {
  shell::ClientApp& app;
  rt::Runtime& runtime;
  const window_input::FrameInput& input;
  // The next-state slot: a screen that wants another screen puts it here, never locks.
  session::NextScreen& next;
  // The screen being drawn, for the tasks a screen starts: they write only while it is current.
  session::ScreenTicket screen;
  ui::TextureFactory& textures;
  const ui::Texture* logo;  // null until made
  // A link to open after the frame (https only; the window-input layer checks).
  std::optional<window_input::OpenUrl>& open_url;
  // Opens links off the UI thread and reports failures (may be null).
  windows::LinkOpener* links;
  // Commands for the window after the frame.
  std::vector<ViewportCommand>& commands;
  // Where an input method's pop-up goes when a screen's own area has the keyboard (the remote
  // view); ImGui's text fields give theirs themselves.
  std::optional<window_input::ImeOutput> ime = std::nullopt;
  // Set by a screen whose picture changed this frame: the next frame follows at once.
  bool repaint = false;
  // The window is closing: nothing is drawn; a session lets go of the keys it holds down.
  bool window_closing = false;
  // Where a screen's texture changed while its draw commands stayed the same, in points.
  std::vector<window_input::Rect> damage = {};
  // Whether the window has taken the placement of this screen (or stopped short of it): until
  // then its size is a passing one, such as the sign-in window's in a session's first frames.
  bool window_settled = true;
  // The UI thread's CPU time of the previous frame, when measured.
  std::optional<float> last_frame_cpu_seconds = std::nullopt;
  // Wakes the window from any thread, for a screen whose picture is told when it changes (may
  // be empty).
  std::function<void()> wake = {};
  // Whether the screen may change without input or a wake: frames then follow at the repaint
  // interval; else at the quiet interval. A screen that waits for wakes sets it false.
  bool timed_frames = true;
};

// One painter per screen. Each draws inside the screen's central panel and edits its state in
// place; the lock is held meanwhile.
struct ScreenPainters {
  std::function<void(session::SignInForm&, Frame&)> sign_in;
  std::function<void(session::PasswordResetForm&, Frame&)> password_reset;
  std::function<void(session::ChangePasswordForm&, Frame&)> change_password;
  std::function<void(session::RecoverySetupForm&, Frame&)> recovery_setup;
  std::function<void(session::TwoFactorForm&, Frame&)> two_factor;
  std::function<void(session::AdminPasskeyNotice&, Frame&)> admin_passkey;
  std::function<void(const session::ConnectRequest&, Frame&)> connecting;
  std::function<void(session::SessionScreen&, Frame&)> session;
  std::function<void(session::KelnSupportScreen&, Frame&)> keln_support;
  std::function<void(session::EndedScreen&, Frame&)> ended;
  // Runs in every frame that draws no session: the session's painter lets go of what it kept of
  // the last one (the view's texture and its picture in memory).
  std::function<void()> session_gone;
};

// The connecting screen, and a titled placeholder for every screen built elsewhere, which
// replaces its entry.
ScreenPainters placeholder_painters();

// The bounding box of a monitor layout; nullopt without one.
std::optional<MonitorBounds> monitor_bounds_of(const std::optional<view::MonitorLayout>& layout);

struct FrameServices {
  ScreenPainters painters = placeholder_painters();
  ui::TextureFactory* textures = nullptr;
  windows::LinkOpener* links = nullptr;
  // Where the settings file is found.
  const rt::Environment* env = &rt::Environment::process();
  // nullopt when the monitor layout is unknown; unset: the layout's, read once per process.
  std::function<std::optional<MonitorBounds>()> monitor_bounds;
  // Wakes the window from any thread (may be empty).
  std::function<void()> wake;
};

// The placement a state wants: a session fills this screen or all of them, by its choice;
// every other state, the support screen included, is a normal window.
shell::WindowMode wanted_window_mode(const session::AppScreen& screen);

// The commands that take the window to `mode`, in order.
std::vector<ViewportCommand> placement_commands(shell::WindowMode mode, const std::optional<MonitorBounds>& bounds);

// The panel a screen is drawn in: its fill and inner margin.
struct PanelStyle {
  ImVec4 fill;
  float margin;
};
PanelStyle panel_style(const session::AppScreen& screen);

class FrameUpdate {
 public:
  FrameUpdate(shell::ClientApp& app, FrameServices services);

  // One frame. Appends the window commands of the frame and says when the next frame is due
  // without input. `window`, the window's status at the frame's start, lets the update follow a
  // placement; without it every placement counts as reached at once.
  std::chrono::milliseconds run(const window_input::FrameInput& input, std::vector<ViewportCommand>& commands,
                                std::optional<window_input::OpenUrl>& open_url, const ViewportStatus* window = nullptr);

  // The window closed: the screen shown is told once more, with Frame::window_closing, so that
  // keys held in a workspace go up before the session ends with the process.
  void window_closed();

  // The UI thread's CPU time of the frame before, handed to the screens of the next one.
  void set_last_frame_cpu(std::optional<float> seconds) { last_frame_cpu_ = seconds; }

  const ui::Texture* logo() const { return logo_.get(); }
  // The input-method area a screen asked for in the last frame.
  const std::optional<window_input::ImeOutput>& ime() const { return ime_; }
  // Where the last frame's screen changed only its texture's pixels.
  const std::vector<window_input::Rect>& damage() const { return damage_; }

 private:
  // Whether the window is settled for the screen that was drawn.
  bool draw_screen(const window_input::FrameInput& input, std::vector<ViewportCommand>& commands,
                   std::optional<window_input::OpenUrl>& open_url, bool window_settled);

  shell::ClientApp& app_;
  FrameServices services_;
  ui::EditWiper edits_;
  std::shared_ptr<ui::Texture> logo_;
  std::optional<window_input::ImeOutput> ime_;
  std::vector<window_input::Rect> damage_;
  bool repaint_ = false;
  bool timed_ = true;
  float top_bar_height_ = 0;
  std::optional<ImVec2> last_work_size_;
  PlacementWatch placement_;
  std::optional<float> last_frame_cpu_;
  // The screen generation of the session drawn last, while it is the screen shown.
  std::optional<std::uint64_t> session_drawn_;
};

inline constexpr std::chrono::milliseconds repaint_interval{33};
// The pace of a screen that is woken when it changes: a safety net for what does not wake it.
inline constexpr std::chrono::milliseconds quiet_interval{500};

}  // namespace tessary::app
