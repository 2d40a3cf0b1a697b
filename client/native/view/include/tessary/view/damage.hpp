#pragma once
// Where the texture's changed pixels show in the window, so that a frame whose only change is
// the remote picture redraws and presents just that.

#include <cstdint>
#include <span>
#include <vector>

#include "tessary/rfb/framebuffer.hpp"
#include "tessary/view/picture.hpp"

namespace tessary::view {

// The window rectangles, in points, that show the rectangles `rects` of an fb_w × fb_h texture
// drawn by `picture` with its view area's top-left corner at `origin`, cut to `clip`.
std::vector<Rect> picture_damage(const PictureLayout& picture, Vec2 origin, std::span<const rfb::DirtyRect> rects,
                                 std::uint32_t fb_w, std::uint32_t fb_h, const Rect& clip);

}  // namespace tessary::view
