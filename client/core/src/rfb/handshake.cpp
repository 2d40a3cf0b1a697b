#include "tessary/rfb/handshake.hpp"

#include <algorithm>
#include <cstring>

namespace tessary::rfb {

Status check_framebuffer_size(std::uint32_t width, std::uint32_t height) {
  constexpr std::uint32_t kMaxSide = 16384;
  constexpr std::uint64_t kMaxPixels = std::uint64_t{1} << 26;
  if (width <= kMaxSide && height <= kMaxSide && std::uint64_t{width} * height <= kMaxPixels) return Done{};
  return RfbError::protocol("framebuffer size " + std::to_string(width) + "x" + std::to_string(height) +
                            " exceeds 16384 a side or 2^26 pixels");
}

namespace detail {

Status check_banner(std::span<const std::uint8_t, 12> banner) {
  if (std::memcmp(banner.data(), "RFB 003.", 8) == 0) return Done{};
  return RfbError::protocol("unexpected banner: " + wire::utf8_lossy(banner));
}

Status check_security_types(std::span<const std::uint8_t> types) {
  if (std::find(types.begin(), types.end(), 1) != types.end()) return Done{};
  return RfbError::protocol("server doesn't offer security type None \u2014 not supported in v0.1");
}

Status check_text_length(std::uint32_t length, const char* what) {
  if (length <= kMaxTextLength) return Done{};
  return RfbError::protocol(std::string(what) + " length " + std::to_string(length) + " exceeds 64 KiB cap");
}

std::array<std::uint8_t, 44> format_and_encodings() {
  std::array<std::uint8_t, 44> m{};
  m[0] = 0;  // SetPixelFormat, 3 bytes padding
  const auto pf = kClientPixelFormat.encode();
  std::copy(pf.begin(), pf.end(), m.begin() + 4);
  m[20] = 2;  // SetEncodings, 1 byte padding, 5 encodings
  wire::put_u16(&m[22], 5);
  // ZRLE, Raw, Cursor, DesktopSize, ExtendedDesktopSize: the last one is how a server says it
  // takes SetDesktopSize, which many close the connection on when it comes unannounced.
  const std::int32_t encodings[] = {16, 0, -239, -223, -308};
  for (int i = 0; i < 5; ++i) wire::put_u32(&m[24 + 4 * i], static_cast<std::uint32_t>(encodings[i]));
  return m;
}

}  // namespace detail
}  // namespace tessary::rfb
