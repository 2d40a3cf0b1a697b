#pragma once
// What the frame of a running session decides, without drawing: the client's hotkeys, dropped
// files, the command palette's buttons and feature rows, and the user's disconnect.

#include "tessary/protocol/abilities.hpp"
#include "tessary/session/app_screen.hpp"
#include "tessary/session/session_services.hpp"
#include "tessary/window_input/frame_input.hpp"

#include <array>
#include <bitset>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tessary::shell {

class ClientApp;

// The window flags a session changes. They live in ClientApp, so a drawer or palette left open
// is open again in the next session.
struct SessionFlags {
  bool& transfer_drawer_open;
  bool& display_mode_window_open;
  bool& command_palette_open;
  bool& v1_features_open;
  bool& diagnostics_open;
  bool& chat_open;
};
SessionFlags session_flags(ClientApp& app);

// Whether the session's upload context lets files go up.
bool uploads_allowed(const session::FileTransferHandle& upload);

// ---- Hotkeys: Ctrl+Alt+Shift with a key.

enum class Hotkey : std::uint8_t { display_mode, transfer_drawer, upload, palette, v1_features, diagnostics, chat, disconnect };

// Each group is read just before the frame draws what it opens, so a window opened by a key
// shows in the same frame.
enum class HotkeyStage : std::uint8_t { display, transfers, windows, disconnect };

struct HotkeyRow {
  Hotkey hotkey;
  window_input::Key key;
  HotkeyStage stage;
};

// In the order they are tested.
inline constexpr std::array<HotkeyRow, 8> kHotkeys{{
    {Hotkey::display_mode, window_input::Key::Z, HotkeyStage::display},
    {Hotkey::transfer_drawer, window_input::Key::F, HotkeyStage::transfers},
    {Hotkey::upload, window_input::Key::U, HotkeyStage::transfers},
    {Hotkey::palette, window_input::Key::P, HotkeyStage::windows},
    {Hotkey::v1_features, window_input::Key::V, HotkeyStage::windows},
    {Hotkey::diagnostics, window_input::Key::D, HotkeyStage::windows},
    {Hotkey::chat, window_input::Key::C, HotkeyStage::windows},
    {Hotkey::disconnect, window_input::Key::Q, HotkeyStage::disconnect},
}};

using HotkeySet = std::bitset<kHotkeys.size()>;

// The hotkey an event presses, if any. A key press counts with Ctrl, Alt and Shift held (its
// repeats too); the copy and paste commands, which stand in for the presses of C and V, count
// with the three held as they were pressed (those with no modifiers of their own, as the frame
// ends). The same events are kept back from the workspace.
std::optional<Hotkey> hotkey_of(const window_input::InputEvent& event, const window_input::Modifiers& frame_modifiers);

// Every hotkey pressed at least once in the frame.
HotkeySet pressed_hotkeys(const window_input::FrameInput& input);

struct HotkeyEffects {
  bool start_upload_picker = false;
  bool disconnect = false;
};

// Applies the pressed hotkeys of one stage in table order. `upload` is the session's upload
// context, null without a file channel (F and U then do nothing); Q is not tested once the
// palette has asked to disconnect.
void apply_hotkeys(HotkeyStage stage, const HotkeySet& pressed, SessionFlags& flags,
                   const session::FileTransferHandle* upload, bool palette_disconnect, HotkeyEffects& effects);

// ---- Dropped files.

inline constexpr std::string_view kDropNoPath = "drop ignored - no local file path";
inline constexpr std::string_view kDropDisabled = "drop ignored - upload disabled by session policy";

struct DropPlan {
  std::vector<std::filesystem::path> uploads;  // in drop order; folders are packed by the upload
  std::vector<std::string> activity;           // lines for the transfer activity log
  std::optional<std::string> breadcrumb;       // "ui-drop: queued N file(s)" when N > 0
  bool open_drawer = false;
};

DropPlan plan_drops(std::span<const window_input::DroppedFile> dropped, bool allowed);

struct DropOverlayText {
  std::string_view title;
  std::string_view subtitle;
};
DropOverlayText drop_overlay_text(bool allowed);

// ---- The command palette.

enum class PaletteAction : std::uint8_t { upload_files, transfer_history, zoom_display, diagnostics, chat, disconnect };

struct PaletteButton {
  PaletteAction action;
  std::string_view label;
};

inline constexpr std::array<PaletteButton, 6> kPaletteButtons{{
    {PaletteAction::upload_files, "Upload files"},
    {PaletteAction::transfer_history, "Transfer history"},
    {PaletteAction::zoom_display, "Zoom/display"},
    {PaletteAction::diagnostics, "Diagnostics"},
    {PaletteAction::chat, "Chat"},
    {PaletteAction::disconnect, "Disconnect"},
}};

inline constexpr std::string_view kUploadDisabled = "upload disabled by session policy";

struct PaletteEffects {
  bool start_upload_picker = false;
  std::vector<std::string> activity;  // for the transfer activity log
  bool disconnect = false;
};

// A click sets its flag (never clears it). "Upload files" needs an upload context.
void apply_palette_action(PaletteAction action, SessionFlags& flags, const session::FileTransferHandle* upload,
                          PaletteEffects& effects);

struct FeatureRow {
  std::string_view label;
  bool granted = false;
};
// The session-feature rows, in display order.
std::array<FeatureRow, 6> session_feature_rows(const protocol::Abilities& abilities);

// The palette's own key (P) and the V1 features key (V) are not listed.
inline constexpr std::array<std::string_view, 6> kShortcutLines{
    "Upload files: Ctrl+Alt+Shift+U", "Transfer history: Ctrl+Alt+Shift+F", "Zoom/display: Ctrl+Alt+Shift+Z",
    "Diagnostics: Ctrl+Alt+Shift+D",  "Chat: Ctrl+Alt+Shift+C",             "Disconnect: Ctrl+Alt+Shift+Q",
};

// ---- Disconnect.

// Stops every task of the session (both flags) and asks for the Ended screen "user disconnect",
// in place of anything a window asked for in this frame.
void disconnect_session(session::SessionServices* services, session::NextScreen& next);

}  // namespace tessary::shell
