/*
 * Builds the client's outgoing messages as byte buffers, with the message type in byte 0 and
 * padding left at zero by the initialisers. Pointer, key and update request messages have a fixed
 * size; clipboard text and desktop size messages grow with their input, and only the latter can be
 * refused with an error.
 */
#include "tessary/rfb/messages.hpp"

#include <algorithm>
#include <string>

#include "tessary/rfb/wire.hpp"

namespace tessary::rfb {

std::array<std::uint8_t, 6> encode_pointer(const input::Pointer& p) {
  std::array<std::uint8_t, 6> m{5, p.buttons};
  wire::put_u16(&m[2], p.x);
  wire::put_u16(&m[4], p.y);
  return m;
}

std::array<std::uint8_t, 8> encode_key(const input::Key& k) {
  std::array<std::uint8_t, 8> m{4, static_cast<std::uint8_t>(k.down ? 1 : 0)};
  wire::put_u32(&m[4], k.keysym);
  return m;
}

std::array<std::uint8_t, 10> encode_update_request(bool incremental, std::uint16_t width, std::uint16_t height) {
  // Bytes 2 to 5, the x and y position, stay zero, so the requested area starts at the top left
  // corner.
  std::array<std::uint8_t, 10> m{3, static_cast<std::uint8_t>(incremental ? 1 : 0)};
  wire::put_u16(&m[6], width);
  wire::put_u16(&m[8], height);
  return m;
}

std::vector<std::uint8_t> encode_cut_text(std::string_view s) {
  std::vector<std::uint8_t> m(8, 0);
  m[0] = 6;
  m.reserve(8 + s.size());
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<std::uint8_t>(s[i]);
    // Sequence length by lead byte; a stray continuation byte (80 to BF) counts as one and becomes
    // '?'.
    const std::size_t len = c < 0x80 ? 1 : c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : c >= 0xc0 ? 2 : 1;
    // C3 A9 gives 3 << 6 | 0x29 = E9. A lead byte that ends the text falls through to '?'.
    if ((c == 0xc2 || c == 0xc3) && i + 1 < s.size()) {
      // U+0080 to U+00FF: the two-byte forms with lead byte C2 or C3.
      m.push_back(static_cast<std::uint8_t>((c & 0x1f) << 6 | (static_cast<std::uint8_t>(s[i + 1]) & 0x3f)));
    } else if (len == 1) {
      m.push_back(c < 0x80 ? c : '?');
    } else {
      m.push_back('?');
    }
    // A sequence cut off by the end of the text must not step past it.
    i += std::min(len, s.size() - i);
  }
  // Known only now, since several input bytes can shrink to one.
  wire::put_u32(&m[4], static_cast<std::uint32_t>(m.size() - 8));
  return m;
}

Result<std::vector<std::uint8_t>> encode_set_desktop_size(std::uint16_t width, std::uint16_t height,
                                                          const std::vector<ScreenLayout>& screens) {
  // The count travels in the single byte m[6], hence the limit of 255.
  if (screens.empty() || screens.size() > 255)
    return RfbError::protocol("invalid SetDesktopSize screen count: " + std::to_string(screens.size()));
  std::vector<std::uint8_t> m(8 + 16 * screens.size(), 0);
  m[0] = 251;
  wire::put_u16(&m[2], width);
  wire::put_u16(&m[4], height);
  m[6] = static_cast<std::uint8_t>(screens.size());
  for (std::size_t i = 0; i < screens.size(); ++i) {
    std::uint8_t* p = &m[8 + 16 * i];
    wire::put_u32(p, screens[i].id);
    wire::put_u16(p + 4, screens[i].x);
    wire::put_u16(p + 6, screens[i].y);
    wire::put_u16(p + 8, screens[i].width);
    wire::put_u16(p + 10, screens[i].height);
    wire::put_u32(p + 12, screens[i].flags);
  }
  return m;
}

}  // namespace tessary::rfb
