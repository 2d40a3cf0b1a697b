#pragma once
// The frame's keyboard into RFB key events: modifiers kept in step with the workspace, named keys
// by their X keysyms, Ctrl and Alt chords by the unshifted key (with Shift held, by what the
// keyboard layout gives the key with Shift), typed text character by character, and the clipboard
// commands as c, x and v strokes (the pasted text sent ahead, on the clipboard channel when the
// session has one, else as cut text).

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "tessary/rfb/client.hpp"
#include "tessary/view/viewer_state.hpp"
#include "tessary/window_input/frame_input.hpp"

namespace tessary::view {

inline constexpr std::string_view kViewLogTarget = "tessary";

// Keysyms sent as a key is pressed and released.
inline constexpr std::uint32_t kControlL = 0xFFE3, kShiftL = 0xFFE1, kAltL = 0xFFE9, kMetaL = 0xFFE7;

// Navigation and editing keys, sent with or without a chord.
std::optional<std::uint32_t> named_keysym(window_input::Key key);
// The unshifted character of a key, used while Ctrl or Alt is held without Shift, and with Shift
// where the window system tells no Shift level for it.
std::optional<std::uint32_t> chord_keysym(window_input::Key key);
// Typed text: the code point itself up to U+00FF, else 0x01000000 + the code point.
std::uint32_t text_keysym(char32_t code_point);
// "0x" and at least four upper-case hexadecimal digits: 0x0063.
std::string keysym_text(std::uint32_t keysym);

// Whether a pasted text names copied files ("copy"/"cut" lines, or file:// URLs) rather than text.
bool is_file_list(std::string_view text);

// One press and release per character, each logged as "kbd: committed text" with `source`.
void type_committed_text(rfb::RfbHandle& rfb, std::string_view text, std::string_view source);

struct KeyboardFrame {
  bool has_focus = false;
  window_input::Modifiers modifiers;  // as the frame ends; key events carry their own
  const std::vector<window_input::InputEvent>* events = nullptr;
  bool paste_allowed = true;  // the session's clipboard_paste_in and the user's clipboard switch
  // The events the client keeps for itself (client_hotkey); none: every event is the workspace's.
  std::function<bool(const window_input::InputEvent&, const window_input::Modifiers&)> is_client_hotkey;
  // The clipboard channel, when the session has one for pasted text: a paste goes there, never
  // as RFB cut text (which carries Latin-1 alone); false when the text could not go.
  std::function<bool(std::string_view)> paste_by_channel;
};

struct KeyboardResult {
  bool paste_files_requested = false;
  bool repaint = false;  // the zoom was reset
};

// Step 8 of the view. Nothing is sent without keyboard focus. A key sent down as a chord key is
// not typed again as its text, and every key sent down is let go with its release, whatever
// modifiers are held by then; a chord key repeating after Shift changed is let go and pressed
// again as what it types now.
KeyboardResult forward_keyboard(rfb::RfbHandle& rfb, ViewerState& viewer, const KeyboardFrame& frame);

// The client's own hotkeys (Ctrl+Alt+Shift with Z, F, U, P, V, D, C or Q), which never reach the
// workspace. C and V arrive as the copy and paste commands (or the Paste key, when the clipboard
// holds no text); `frame_modifiers` stands for the modifiers of those that carry none.
bool client_hotkey(const window_input::InputEvent& event, const window_input::Modifiers& frame_modifiers);

// Releases every modifier and key sent as pressed and forgets them: the view lost focus, the
// window closed or the session ended. The next focused frame presses what is still held.
void release_held_keys(rfb::RfbHandle& rfb, ViewerState& viewer);

}  // namespace tessary::view
