#pragma once
// The window's OpenGL stack as the present path sees it: a region of the back buffer copied to
// the window (GLX_MESA_copy_sub_buffer, Mesa's software renderers among others), the back
// buffer's age after a swap (GLX_EXT_buffer_age), or neither (a whole swap).

#include "tessary/app/present_plan.hpp"

#include <SDL2/SDL_video.h>

#include <cstdint>
#include <optional>
#include <utility>

namespace tessary::app {

class GlPresenter {
 public:
  // Looks at the context current on this thread, which draws into `window`.
  explicit GlPresenter(SDL_Window* window);

  PresentWay way() const { return way_; }
  // The back buffer's age in presents (0: unknown); 0 unless the way is swap_with_age.
  int back_buffer_age() const;
  enum class Presented : std::uint8_t {
    kept,    // the back buffer still holds the picture
    lost,    // it may hold anything: the next present must be whole
    redraw,  // and the picture shown may be wrong: draw it whole again soon
  };
  // Shows what the plan drew, `framebuffer_width` × `framebuffer_height` pixels: its region, or
  // the whole window.
  Presented present(const PresentPlan& plan, int framebuffer_width, int framebuffer_height);

 private:
  SDL_Window* window_;
  PresentWay way_ = PresentWay::swap;
  void* display_ = nullptr;
  unsigned long drawable_ = 0;
  void* copy_sub_buffer_ = nullptr;  // glXCopySubBufferMESA
  // The size last presented. The GL stack learns a new window size only at a swap; until then
  // it keeps drawing into a back buffer of the old size.
  int width_ = 0, height_ = 0;
  // The back buffer was found to have the window's size since the last swap.
  bool fits_ = false;
  // EGL's size of the buffer being drawn into; nullopt without EGL.
  std::optional<std::pair<int, int>> egl_buffer_size() const;
  void* egl_query_surface_ = nullptr;
  void* egl_current_surface_ = nullptr;
  void* egl_current_display_ = nullptr;
  int mismatches_ = 0;  // pictures drawn for a size the buffer did not have, at this size
};

}  // namespace tessary::app
