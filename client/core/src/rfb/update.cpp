#include "tessary/rfb/update.hpp"

#include <string>

namespace tessary::rfb {

void StagedPicture::reshape(DesktopSize size) {
  const std::size_t needed = std::size_t{size.width} * size.height * 4;
  if (needed > pixels_.size() || needed < pixels_.size() / 4) {
    // Freed first: the old content is not kept, and two pictures are never held at once.
    PixelBytes().swap(pixels_);
    pixels_.resize(needed);
  }
  size_ = size;
}

std::uint64_t update_pixel_budget(DesktopSize largest) {
  constexpr std::uint64_t kMegapixel = 1u << 20;
  return kUpdatePictures * std::max<std::uint64_t>(std::uint64_t{largest.width} * largest.height, kMegapixel);
}

void apply_update(Framebuffer& fb, const FramebufferUpdate& update, const StagedPicture& stage) {
  if (update.resize) fb.resize(update.resize->width, update.resize->height);
  for (const StagedRect& r : update.rects) fb.blit(stage.at(r.x, r.y), stage.stride(), r.x, r.y, r.width, r.height);
}

namespace detail {

Status check_inside(std::uint16_t x, std::uint16_t y, std::uint16_t w, std::uint16_t h, DesktopSize fb) {
  if (w == 0 || h == 0 || (std::uint32_t{x} + w <= fb.width && std::uint32_t{y} + h <= fb.height)) return Done{};
  return RfbError::protocol("rectangle " + std::to_string(w) + "x" + std::to_string(h) + " at " + std::to_string(x) +
                            "," + std::to_string(y) + " outside the " + std::to_string(fb.width) + "x" +
                            std::to_string(fb.height) + " framebuffer");
}

Status check_budget(std::uint64_t decoded, std::uint64_t budget) {
  if (decoded <= budget) return Done{};
  return RfbError::protocol("FramebufferUpdate decodes more than " + std::to_string(budget) + " pixels");
}

}  // namespace detail
}  // namespace tessary::rfb
