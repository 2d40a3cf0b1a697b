#pragma once
// The remote desktop as an ImGui widget: each frame it uploads what changed, keeps the desktop
// size in step with the view, draws the picture by the display mode, takes keyboard focus, and
// applies zoom and pan gestures. Also the display-mode panel and the session's central panel.

#include <imgui.h>

#include <functional>
#include <optional>

#include "tessary/protocol/abilities.hpp"
#include "tessary/rfb/client.hpp"
#include "tessary/runtime/clock.hpp"
#include "tessary/session/session_services.hpp"
#include "tessary/view/keyboard.hpp"
#include "tessary/view/monitor_layout.hpp"
#include "tessary/view/picture.hpp"
#include "tessary/view/texture.hpp"
#include "tessary/view/viewer_state.hpp"
#include "tessary/window_input/frame_input.hpp"
#include "tessary/window_input/platform_output.hpp"

namespace tessary::view {

// Colours and fonts from the application's theme.
struct ViewTheme {
  ImU32 paper = IM_COL32(0xFB, 0xFD, 0xFB, 0xFF);
  ImU32 ink = IM_COL32(0x13, 0x21, 0x1C, 0xFF);
  ImU32 amber = IM_COL32(0xB7, 0x83, 0x2F, 0xFF);
  // The font for a text size; null (or no function) keeps the current font.
  std::function<ImFont*(float size)> font;
  // Draws the hovered or pressed border of the last button, as every button of the client has.
  std::function<void()> item_feedback;
};

// The input-method commands of one frame, for the window to carry out in this order: on or off
// when the view takes or loses the keyboard (on with the normal purpose), then, every frame the
// view has the keyboard, its area in points, where a composition shows.
struct ImeCommands {
  std::optional<bool> allowed;
  std::optional<window_input::Rect> area;
  friend bool operator==(const ImeCommands&, const ImeCommands&) = default;
};

struct ViewContext {
  const window_input::FrameInput* input = nullptr;  // this frame's input, as handed to the UI
  float pixels_per_point = 1;
  // False while the window is on its way to the session's size (the sign-in window's size in the
  // first frames): no desktop size is asked for or remembered from it.
  bool window_settled = true;
  const rt::Clock* clock = &rt::SystemClock::instance();
  TextureFactory make_texture = GlTexture::make;
  std::function<std::optional<MonitorLayout>()> monitor_layout = monitor_layout_snapshot;
  // May pasted text go to the workspace (its clipboard_paste_in and the user's clipboard switch)?
  bool paste_allowed = false;
  // Where a pasted text goes when the session has a clipboard channel for it (else cut text).
  std::function<bool(std::string_view)> paste_by_channel;
  // Wakes the window for a new picture; called from the session's own threads, so it must be
  // safe there and return at once. Empty: the window looks for pictures on its own.
  std::function<void()> wake;
  // Events the client keeps for itself (its hotkeys); they never reach the workspace.
  std::function<bool(const window_input::InputEvent&, const window_input::Modifiers&)> is_client_hotkey = client_hotkey;

  // Set by a view with a text entry of its own: its input-method area. The remote view issues
  // input-method commands instead (below). And whether a new frame should follow at once.
  std::optional<window_input::ImeOutput> ime;
  ImeCommands ime_commands;
  bool repaint = false;
  // Added to by the view: where, in points, the pixels it wrote into its texture show.
  std::vector<window_input::Rect> damage;
};

struct ViewResult {
  bool paste_files_requested = false;
  bool has_focus = false;
};

// The draw callback that starts the opaque picture: blending goes off until the renderer's state
// is reset after it. The command's clip rectangle is the rectangle the picture covers with
// opaque pixels, so that a renderer redrawing a region inside it may leave out the commands
// before it.
void opaque_picture_begins(const ImDrawList* list, const ImDrawCmd* cmd);

// The pixels that the OpenGL 3 renderer lets a command with this clip rectangle reach: its
// scissor box, computed as it computes it (in floats, truncating). `offset` and `scale` are the
// draw data's DisplayPos and FramebufferScale.
PixelBox renderer_scissor(const ImVec4& clip, ImVec2 offset, ImVec2 scale, int framebuffer_height);

// The draw callback that carries out a PictureCopy (its user data) within the command's scissor
// box. The pixels are those that nearest sampling at one texel per pixel draws.
void copy_picture(const ImDrawList* list, const ImDrawCmd* cmd);

// Draws into the current ImGui window's remaining content region. The window that hosts the view
// should not come to the front when focused (ImGuiWindowFlags_NoBringToFrontOnFocus): hovering
// the view takes keyboard focus from other windows without reordering them.
ViewResult show_remote_view(ViewContext& ctx, rfb::RfbHandle& rfb, ViewerState& viewer);

// The display-mode panel's content, drawn into the floating area the session frame provides.
void display_mode_window(const ViewTheme& theme, bool& open, bool& changed, ViewerState& viewer);

// The session frame's central panel: the view, the gated file-paste request, the reconnect banner.
// Pasted text reaches the workspace only with the session's clipboard_paste_in and the user's
// clipboard switch.
ViewResult remote_view_panel(ViewContext& ctx, const ViewTheme& theme, rfb::RfbHandle& rfb, ViewerState& viewer,
                             session::SessionServices& services, const protocol::Abilities& abilities);

}  // namespace tessary::view
