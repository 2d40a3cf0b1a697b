#include "tessary/rfb/update.hpp"

#include <string>

namespace tessary::rfb {

void apply_update(Framebuffer& fb, const FramebufferUpdate& update) {
  for (const auto& change : update.changes) {
    if (const auto* rect = std::get_if<DecodedRect>(&change))
      fb.blit(*rect);
    else
      fb.resize(std::get<DesktopSize>(change).width, std::get<DesktopSize>(change).height);
  }
}

namespace detail {

Status check_inside(std::uint16_t x, std::uint16_t y, std::uint16_t w, std::uint16_t h, DesktopSize fb) {
  if (w == 0 || h == 0 || (std::uint32_t{x} + w <= fb.width && std::uint32_t{y} + h <= fb.height)) return Done{};
  return RfbError::protocol("rectangle " + std::to_string(w) + "x" + std::to_string(h) + " at " + std::to_string(x) +
                            "," + std::to_string(y) + " outside the " + std::to_string(fb.width) + "x" +
                            std::to_string(fb.height) + " framebuffer");
}

}  // namespace detail
}  // namespace tessary::rfb
