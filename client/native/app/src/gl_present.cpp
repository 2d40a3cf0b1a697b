#include "gl_present.hpp"

#include "tessary/log.hpp"

#include <EGL/egl.h>
#include <GL/glx.h>
#include <GL/glxext.h>
#include <dlfcn.h>

#include <cstring>
#include <span>
#include <string_view>

namespace tessary::app {
namespace {

bool has_extension(const char* list, std::string_view name) {
  if (list == nullptr) return false;
  for (std::string_view rest(list); !rest.empty();) {
    const auto space = rest.find(' ');
    if (rest.substr(0, space) == name) return true;
    if (space == std::string_view::npos) break;
    rest.remove_prefix(space + 1);
  }
  return false;
}

const char* way_name(PresentWay way) {
  switch (way) {
    case PresentWay::copy_region: return "copy region";
    case PresentWay::swap_with_age: return "swap with buffer age";
    case PresentWay::swap: break;
  }
  return "swap";
}

}  // namespace

GlPresenter::GlPresenter(SDL_Window* window) : window_(window) {
  // Only a GLX context on X11 offers these; EGL (Wayland, or X11 on request) swaps whole.
  Display* display = glXGetCurrentContext() != nullptr ? glXGetCurrentDisplay() : nullptr;
  const GLXDrawable drawable = display != nullptr ? glXGetCurrentDrawable() : 0;
  if (display != nullptr && drawable != 0) {
    const char* extensions = glXQueryExtensionsString(display, DefaultScreen(display));
    if (has_extension(extensions, "GLX_MESA_copy_sub_buffer")) {
      const auto copy = reinterpret_cast<PFNGLXCOPYSUBBUFFERMESAPROC>(
          glXGetProcAddressARB(reinterpret_cast<const GLubyte*>("glXCopySubBufferMESA")));
      if (copy != nullptr) {
        copy_sub_buffer_ = reinterpret_cast<void*>(copy);
        way_ = PresentWay::copy_region;
      }
    }
    if (way_ == PresentWay::swap && has_extension(extensions, "GLX_EXT_buffer_age")) way_ = PresentWay::swap_with_age;
    display_ = display;
    drawable_ = drawable;
  } else if (void* egl = ::dlopen("libEGL.so.1", RTLD_LAZY | RTLD_NOLOAD)) {
    // SDL loaded EGL; the library stays loaded as long as SDL's video runs.
    egl_query_surface_ = ::dlsym(egl, "eglQuerySurface");
    egl_current_surface_ = ::dlsym(egl, "eglGetCurrentSurface");
    egl_current_display_ = ::dlsym(egl, "eglGetCurrentDisplay");
    ::dlclose(egl);
  }
  log::info("tessary", "window: presenting", {{"way", way_name(way_)}});
}

std::optional<std::pair<int, int>> GlPresenter::egl_buffer_size() const {
  if (egl_query_surface_ == nullptr || egl_current_surface_ == nullptr || egl_current_display_ == nullptr)
    return std::nullopt;
  const auto query = reinterpret_cast<EGLBoolean (*)(EGLDisplay, EGLSurface, EGLint, EGLint*)>(egl_query_surface_);
  const auto surface = reinterpret_cast<EGLSurface (*)(EGLint)>(egl_current_surface_)(EGL_DRAW);
  const auto display = reinterpret_cast<EGLDisplay (*)()>(egl_current_display_)();
  EGLint w = 0, h = 0;
  if (surface == EGL_NO_SURFACE || !query(display, surface, EGL_WIDTH, &w) || !query(display, surface, EGL_HEIGHT, &h))
    return std::nullopt;
  return std::pair<int, int>{w, h};
}

int GlPresenter::back_buffer_age() const {
  if (way_ != PresentWay::swap_with_age) return 0;
  unsigned int age = 0;
  glXQueryDrawable(static_cast<Display*>(display_), drawable_, GLX_BACK_BUFFER_AGE_EXT, &age);
  return age > 64 ? 0 : static_cast<int>(age);
}

GlPresenter::Presented GlPresenter::present(const PresentPlan& plan, int framebuffer_width, int framebuffer_height) {
  if (!plan.present_region || copy_sub_buffer_ == nullptr) {
    // EGL on Wayland sizes its buffer at the first drawing after a swap, so a window that took a
    // new size between that and this frame (a compositor making it full screen at once) got a
    // picture drawn for the new size in a buffer of the old one. Drawn again, and soon: nothing
    // else would draw a still screen again. A few times per new size, since some stacks never
    // agree.
    const auto buffer = egl_buffer_size();
    SDL_GL_SwapWindow(window_);
    fits_ = false;
    if (buffer && (buffer->first != framebuffer_width || buffer->second != framebuffer_height)) {
      if (framebuffer_width != width_ || framebuffer_height != height_) {
        width_ = framebuffer_width;
        height_ = framebuffer_height;
        mismatches_ = 0;
      }
      if (++mismatches_ <= 3) return Presented::redraw;
    }
    return way_ == PresentWay::copy_region ? Presented::lost : Presented::kept;
  }
  if (framebuffer_width != width_ || framebuffer_height != height_) {
    // A new size: this picture went into the old back buffer. The swap lets the GL stack take
    // the window's size, and the next picture, drawn whole, is copied from a buffer that fits.
    width_ = framebuffer_width;
    height_ = framebuffer_height;
    SDL_GL_SwapWindow(window_);
    fits_ = false;
    return Presented::redraw;
  }
  // The window may already have another size than the one drawn (a resize on its way) when the
  // GL stack took its size, at the first picture after a swap: the copy would then reach outside
  // the back buffer. Until the next swap the back buffer keeps the size found here, so the
  // question (a round trip to the window system) is asked once.
  if (!fits_) {
    Window root = 0;
    int x = 0, y = 0;
    unsigned int width = 0, height = 0, border = 0, depth = 0;
    if (XGetGeometry(static_cast<Display*>(display_), drawable_, &root, &x, &y, &width, &height, &border, &depth) == 0 ||
        width != static_cast<unsigned int>(framebuffer_width) || height != static_cast<unsigned int>(framebuffer_height)) {
      SDL_GL_SwapWindow(window_);
      return Presented::lost;
    }
    fits_ = true;
  }
  // Copies from the back buffer, which keeps its picture for the next region.
  const auto copy = reinterpret_cast<PFNGLXCOPYSUBBUFFERMESAPROC>(copy_sub_buffer_);
  const std::span<const PixelRect> regions =
      plan.presents.empty() ? std::span<const PixelRect>(&plan.region, 1) : std::span<const PixelRect>(plan.presents);
  for (const PixelRect& r : regions)
    copy(static_cast<Display*>(display_), drawable_, r.x, framebuffer_height - r.y - r.height, r.width, r.height);
  return Presented::kept;
}

}  // namespace tessary::app
