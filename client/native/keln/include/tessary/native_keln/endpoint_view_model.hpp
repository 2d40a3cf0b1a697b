#pragma once
// The endpoint view without a window: where the picture goes, what the overlay says, and which
// pointer and key messages a frame's input makes. The painter draws and sends what this decides.

#include "tessary/keln/input_messages.hpp"
#include "tessary/session/app_screen.hpp"
#include "tessary/window_input/frame_input.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tessary::native_keln {

namespace wi = window_input;

inline constexpr std::string_view kWaitingText = "Waiting for endpoint video";
inline constexpr std::string_view kTextureName = "tessary-keln-endpoint-frame";

std::string header_text(std::string_view endpoint_id, std::string_view session_id, std::string_view join_id);
// The error when there is one, else the status, else "Connecting".
std::string status_line(const std::string& status, const std::optional<std::string>& error);

// The overlay box at the area's top-left corner.
wi::Rect overlay_box(const wi::Rect& area);

// The picture rectangle of a W x H texture in the area (centred, aspect kept), with the texture
// size each side at least 1; nullopt for a texture with a zero side.
struct Picture {
  wi::Rect rect;
  std::uint32_t width = 1;
  std::uint32_t height = 1;
};
std::optional<Picture> fit_picture(const wi::Rect& area, std::uint32_t width, std::uint32_t height);

// The endpoint pixel under a point of the picture (edges included), clamped to the last pixel;
// nullopt outside it.
struct EndpointPoint {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  friend bool operator==(const EndpointPoint&, const EndpointPoint&) = default;
};
std::optional<EndpointPoint> map_pointer(const Picture& picture, wi::Vec2 pos);

// Buttons down as the relay counts them: 1 primary, 2 middle, 4 secondary.
std::uint16_t button_mask(bool primary, bool middle, bool secondary);

struct PointerSend {
  EndpointPoint at;
  std::uint16_t buttons = 0;
  keln::PointerKind kind = keln::PointerKind::Down;
  std::uint8_t button = 0;
  friend bool operator==(const PointerSend&, const PointerSend&) = default;
};
// One message for a change of the mask (the lowest changed button; "down" if any went down),
// nothing for motion alone or with no picture or outside it. `last_buttons` moves only when a
// message is made.
std::optional<PointerSend> pointer_step(const std::optional<Picture>& picture, std::optional<wi::Vec2> pos,
                                        std::uint16_t mask, std::uint16_t& last_buttons);

struct KeySend {
  std::string_view code;
  bool pressed = false;
  std::optional<std::string_view> key_text;
  std::string_view key_name;  // the logical key, for the log; empty for modifiers
  friend bool operator==(const KeySend&, const KeySend&) = default;
};
// A character to send through the text path.
struct TextChar {
  char32_t ch = 0;
  friend bool operator==(const TextChar&, const TextChar&) = default;
};
using KeyboardSend = std::variant<KeySend, TextChar>;

// Modifier changes against `stored` (Control, Shift, Alt, then Meta where it differs from
// Control), then the frame's events in order: text unless a chord is held, pastes always, keys
// of the table by their group. `stored` takes the frame's modifiers. The release of a key in
// `held` (sent as pressed) always goes, so a chord let go in one frame leaves no key down.
std::vector<KeyboardSend> keyboard_step(const wi::Modifiers& now, session::KelnModifiers& stored,
                                        const std::vector<wi::InputEvent>& events,
                                        const std::vector<std::pair<std::string, std::optional<std::string>>>& held = {});

// The relay key of a window key, or nullopt when the table has none.
std::optional<keln::RelayKey> relay_key_for(wi::Key key);

}  // namespace tessary::native_keln
