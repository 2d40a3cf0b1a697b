#pragma once
// Big-endian integers and text decoding of the RFB wire.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tessary::rfb::wire {

inline std::uint16_t u16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }
inline std::uint32_t u32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}
inline std::int32_t s32(const std::uint8_t* p) { return static_cast<std::int32_t>(u32(p)); }
inline void put_u16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 8);
  p[1] = static_cast<std::uint8_t>(v);
}
inline void put_u32(std::uint8_t* p, std::uint32_t v) {
  put_u16(p, static_cast<std::uint16_t>(v >> 16));
  put_u16(p + 2, static_cast<std::uint16_t>(v));
}

// UTF-8 with every ill-formed sequence (maximal subpart) replaced by U+FFFD.
std::string utf8_lossy(std::span<const std::uint8_t> bytes);
// ISO-8859-1 bytes as UTF-8.
std::string latin1_to_utf8(std::span<const std::uint8_t> bytes);
// The same, appended to `out`.
void append_latin1_as_utf8(std::string& out, std::span<const std::uint8_t> bytes);

}  // namespace tessary::rfb::wire
