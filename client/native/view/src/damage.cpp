/*
 * Maps changed framebuffer rectangles to the window areas that show them. Each rectangle is
 * normalised to texture coordinates, cut to what each part of the picture samples, scaled into
 * that part and clipped. One change seen through two parts gives two results, and overlapping
 * results are not merged.
 */
#include "tessary/view/damage.hpp"

#include <algorithm>

namespace tessary::view {

std::vector<Rect> picture_damage(const PictureLayout& picture, Vec2 origin, std::span<const rfb::DirtyRect> rects,
                                 std::uint32_t fb_w, std::uint32_t fb_h, const Rect& clip) {
  std::vector<Rect> out;
  if (fb_w == 0 || fb_h == 0) return out;
  const float tw = static_cast<float>(fb_w), th = static_cast<float>(fb_h);
  for (const TexturePart& part : picture.parts) {
    const float uw = part.uv.max.x - part.uv.min.x, uh = part.uv.max.y - part.uv.min.y;
    // The negated test also skips NaN, and keeps zero out of the divisions below.
    if (!(uw > 0) || !(uh > 0)) continue;
    const float sx = part.rect.width() / uw, sy = part.rect.height() / uh;
    for (const rfb::DirtyRect& r : rects) {
      // The rectangle in texture coordinates, then the part of it this quad samples.
      const float u0 = std::max(static_cast<float>(r.x) / tw, part.uv.min.x);
      const float v0 = std::max(static_cast<float>(r.y) / th, part.uv.min.y);
      // Summed in 64 bits so that x plus width cannot wrap.
      const float u1 = std::min(static_cast<float>(std::uint64_t{r.x} + r.width) / tw, part.uv.max.x);
      const float v1 = std::min(static_cast<float>(std::uint64_t{r.y} + r.height) / th, part.uv.max.y);
      if (!(u1 > u0) || !(v1 > v0)) continue;
      // With 100 framebuffer pixels drawn 200 wide from origin 10, a change at x 25, 10 wide,
      // covers 60 to 80.
      Rect on{{origin.x + part.rect.min.x + (u0 - part.uv.min.x) * sx, origin.y + part.rect.min.y + (v0 - part.uv.min.y) * sy},
              {origin.x + part.rect.min.x + (u1 - part.uv.min.x) * sx, origin.y + part.rect.min.y + (v1 - part.uv.min.y) * sy}};
      on.min.x = std::max(on.min.x, clip.min.x);
      on.min.y = std::max(on.min.y, clip.min.y);
      on.max.x = std::min(on.max.x, clip.max.x);
      on.max.y = std::min(on.max.y, clip.max.y);
      if (on.max.x > on.min.x && on.max.y > on.min.y) out.push_back(on);
    }
  }
  return out;
}

}  // namespace tessary::view
