#pragma once
// What the client tells the server after the handshake: input items and their wire form.

#include <array>
#include <cstdint>
#include <string_view>
#include <variant>
#include <vector>

#include "tessary/rfb/error.hpp"

namespace tessary::rfb {

// One screen of a SetDesktopSize request.
struct ScreenLayout {
  std::uint32_t id = 0;
  std::uint16_t x = 0, y = 0, width = 0, height = 0;
  std::uint32_t flags = 0;
};

namespace input {
// Pointer position in framebuffer pixels and the RFB button mask.
struct Pointer {
  std::uint16_t x = 0, y = 0;
  std::uint8_t buttons = 0;
};
// An X keysym pressed or released.
struct Key {
  std::uint32_t keysym = 0;
  bool down = false;
};
// Ask for a new desktop size; no screens means one screen covering it.
struct SetDesktopSize {
  std::uint16_t width = 0, height = 0;
  std::vector<ScreenLayout> screens;
};
// Ask for a complete update of 0, 0, width, height (not counted by the scheduler).
struct Refresh {
  std::uint16_t width = 0, height = 0;
};
}  // namespace input

using RfbInput = std::variant<input::Pointer, input::Key, input::SetDesktopSize, input::Refresh>;

// Longest cut text sent or accepted, in bytes on the wire.
inline constexpr std::uint32_t kMaxCutText = 16 * 1024 * 1024;

std::array<std::uint8_t, 6> encode_pointer(const input::Pointer& p);
std::array<std::uint8_t, 8> encode_key(const input::Key& k);
std::array<std::uint8_t, 10> encode_update_request(bool incremental, std::uint16_t width, std::uint16_t height);
// ClientCutText: the text in ISO-8859-1, "?" for every character above U+00FF.
std::vector<std::uint8_t> encode_cut_text(std::string_view utf8);
// Fails with "invalid SetDesktopSize screen count: {}" for 0 or more than 255 screens.
Result<std::vector<std::uint8_t>> encode_set_desktop_size(std::uint16_t width, std::uint16_t height,
                                                          const std::vector<ScreenLayout>& screens);

}  // namespace tessary::rfb
