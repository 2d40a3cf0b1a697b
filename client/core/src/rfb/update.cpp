/*
 * Checks the geometry and decoded size of an update against limits, and copies staged pixels into
 * the framebuffer. Each staged rectangle is read from the same position it has on the desktop, so
 * stage and framebuffer share one coordinate system. The checks add coordinates in 32 bits, where
 * two 16-bit values can't wrap, and name the offending values in their errors.
 */
#include "tessary/rfb/update.hpp"

#include <string>

namespace tessary::rfb {

void StagedPicture::reshape(DesktopSize size) {
  const std::size_t needed = std::size_t{size.width} * size.height * 4;
  // Reallocates to grow, or when less than a quarter of the buffer would be used. From 1000x1000
  // (4,000,000 bytes), 600x600 (1,440,000) keeps the memory with its old bytes, while 400x400
  // (640,000) replaces it.
  if (needed > pixels_.size() || needed < pixels_.size() / 4) {
    // Freed first: the old content is not kept, and two pictures are never held at once.
    PixelBytes().swap(pixels_);
    pixels_.resize(needed);
  }
  size_ = size;
}

std::uint64_t update_pixel_budget(DesktopSize largest) {
  constexpr std::uint64_t kMegapixel = 1u << 20;
  // Small desktops count as a full megapixel: 640x480 has 307,200 pixels but is budgeted as
  // 1,048,576.
  return kUpdatePictures * std::max<std::uint64_t>(std::uint64_t{largest.width} * largest.height, kMegapixel);
}

void apply_update(Framebuffer& fb, const FramebufferUpdate& update, const StagedPicture& stage) {
  // Must come before the blits: it blanks the picture and sets the bounds they clip to.
  if (update.resize) fb.resize(update.resize->width, update.resize->height);
  for (const StagedRect& r : update.rects) fb.blit(stage.at(r.x, r.y), stage.stride(), r.x, r.y, r.width, r.height);
}

std::string desktop_size_status_text(std::uint16_t status) {
  switch (status) {
    case 0: return "done";
    case 1: return "resize prohibited";
    case 2: return "out of resources";
    case 3: return "invalid screen layout";
    default: return "status " + std::to_string(status);
  }
}

namespace detail {

Status check_inside(std::uint16_t x, std::uint16_t y, std::uint16_t w, std::uint16_t h, DesktopSize fb) {
  // A rectangle without area passes at any position.
  if (w == 0 || h == 0 || (std::uint32_t{x} + w <= fb.width && std::uint32_t{y} + h <= fb.height)) return Done{};
  return RfbError::protocol("rectangle " + std::to_string(w) + "x" + std::to_string(h) + " at " + std::to_string(x) +
                            "," + std::to_string(y) + " outside the " + std::to_string(fb.width) + "x" +
                            std::to_string(fb.height) + " framebuffer");
}

Status check_budget(std::uint64_t decoded, std::uint64_t budget) {
  if (decoded <= budget) return Done{};
  return RfbError::protocol("FramebufferUpdate decodes more than " + std::to_string(budget) + " pixels");
}

Status check_screen(std::span<const std::uint8_t, 16> screen, std::size_t index, DesktopSize desktop) {
  const std::uint16_t x = wire::u16(&screen[4]), y = wire::u16(&screen[6]);
  const std::uint16_t w = wire::u16(&screen[8]), h = wire::u16(&screen[10]);
  // An empty screen gets no such exemption here; its position must still lie within the desktop.
  if (std::uint32_t{x} + w <= desktop.width && std::uint32_t{y} + h <= desktop.height) return Done{};
  return RfbError::protocol("ExtendedDesktopSize screen " + std::to_string(index) + " (" + std::to_string(w) + "x" +
                            std::to_string(h) + " at " + std::to_string(x) + "," + std::to_string(y) + ") outside the " +
                            std::to_string(desktop.width) + "x" + std::to_string(desktop.height) + " desktop");
}

}  // namespace detail
}  // namespace tessary::rfb
