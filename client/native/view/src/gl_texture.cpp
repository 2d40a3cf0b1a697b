#include <GL/gl.h>
#include <GL/glext.h>
#include <SDL2/SDL_video.h>

#include "tessary/view/texture.hpp"


namespace tessary::view {
namespace {

// Leaves the caller's texture binding as it was (the UI renderer keeps its own state).
class BoundTexture {
 public:
  explicit BoundTexture(GLuint name) {
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous_);
    glBindTexture(GL_TEXTURE_2D, name);
  }
  ~BoundTexture() { glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous_)); }
  BoundTexture(const BoundTexture&) = delete;
  BoundTexture& operator=(const BoundTexture&) = delete;

 private:
  GLint previous_ = 0;
};

// Stored as blue, green, red, alpha (the unsized format lets the driver keep the layout it is
// first given): a window's own layout, so that an unscaled copy to it is a plain copy. The
// RGBA picture is converted by the driver as it is written.
void store_image(std::uint32_t w, std::uint32_t h, const std::uint8_t* rgba) {
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, static_cast<GLsizei>(w), static_cast<GLsizei>(h), 0, GL_BGRA,
               GL_UNSIGNED_BYTE, nullptr);
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, static_cast<GLsizei>(w), static_cast<GLsizei>(h), GL_RGBA, GL_UNSIGNED_BYTE,
                  rgba);
}

// Framebuffer objects are OpenGL 3; reached through the context like the label.
struct FramebufferCalls {
  PFNGLGENFRAMEBUFFERSPROC gen = nullptr;
  PFNGLDELETEFRAMEBUFFERSPROC remove = nullptr;
  PFNGLBINDFRAMEBUFFERPROC bind = nullptr;
  PFNGLFRAMEBUFFERTEXTURE2DPROC attach = nullptr;
  PFNGLCHECKFRAMEBUFFERSTATUSPROC status = nullptr;
  bool usable() const { return gen && remove && bind && attach && status; }
};

const FramebufferCalls& framebuffer_calls() {
  static const FramebufferCalls calls = [] {
    FramebufferCalls c;
    if (SDL_GL_GetCurrentContext() == nullptr) return c;
    c.gen = reinterpret_cast<PFNGLGENFRAMEBUFFERSPROC>(SDL_GL_GetProcAddress("glGenFramebuffers"));
    c.remove = reinterpret_cast<PFNGLDELETEFRAMEBUFFERSPROC>(SDL_GL_GetProcAddress("glDeleteFramebuffers"));
    c.bind = reinterpret_cast<PFNGLBINDFRAMEBUFFERPROC>(SDL_GL_GetProcAddress("glBindFramebuffer"));
    c.attach = reinterpret_cast<PFNGLFRAMEBUFFERTEXTURE2DPROC>(SDL_GL_GetProcAddress("glFramebufferTexture2D"));
    c.status = reinterpret_cast<PFNGLCHECKFRAMEBUFFERSTATUSPROC>(SDL_GL_GetProcAddress("glCheckFramebufferStatus"));
    return c;
  }();
  return calls;
}

// Names the texture for GL debuggers, where the context offers it.
void label(GLuint name) {
  if (SDL_GL_GetCurrentContext() == nullptr || !SDL_GL_ExtensionSupported("GL_KHR_debug")) return;
  const auto object_label = reinterpret_cast<PFNGLOBJECTLABELPROC>(SDL_GL_GetProcAddress("glObjectLabel"));
  if (object_label != nullptr) object_label(GL_TEXTURE, name, -1, kViewerTextureName);
}

}  // namespace

GlTexture::GlTexture(std::uint32_t width, std::uint32_t height, const std::uint8_t* rgba)
    : width_(width), height_(height) {
  GLuint name = 0;
  glGenTextures(1, &name);
  name_ = name;
  BoundTexture bound(name);
  // One remote pixel stays one block of pixels at every scale: no smoothing, no mipmaps.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, 0);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
  store_image(width, height, rgba);
  label(name);
}

GlTexture::~GlTexture() {
  if (framebuffer_ != 0) {
    const GLuint fb = framebuffer_;
    framebuffer_calls().remove(1, &fb);
  }
  const GLuint name = name_;
  if (name != 0) glDeleteTextures(1, &name);
}

std::uint32_t GlTexture::read_framebuffer() const {
  if (framebuffer_tried_) return framebuffer_;
  framebuffer_tried_ = true;
  const FramebufferCalls& gl = framebuffer_calls();
  if (!gl.usable()) return 0;
  GLuint fb = 0;
  gl.gen(1, &fb);
  GLint previous = 0;
  glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &previous);
  gl.bind(GL_READ_FRAMEBUFFER, fb);
  gl.attach(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, name_, 0);
  const bool complete = gl.status(GL_READ_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
  gl.bind(GL_READ_FRAMEBUFFER, static_cast<GLuint>(previous));
  if (!complete) {
    gl.remove(1, &fb);
    fb = 0;
  }
  framebuffer_ = fb;
  return framebuffer_;
}

std::unique_ptr<ViewTexture> GlTexture::make(std::uint32_t width, std::uint32_t height, const std::uint8_t* rgba) {
  return std::make_unique<GlTexture>(width, height, rgba);
}

void* GlTexture::ui_handle() const { return reinterpret_cast<void*>(static_cast<std::uintptr_t>(name_)); }

void GlTexture::replace(std::uint32_t width, std::uint32_t height, const std::uint8_t* rgba) {
  BoundTexture bound(name_);
  store_image(width, height, rgba);
  width_ = width;
  height_ = height;
}

void GlTexture::write(std::span<const rfb::DirtyRect> rects, const std::uint8_t* origin, std::uint32_t row_pixels) {
  BoundTexture bound(name_);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(row_pixels));
  for (const rfb::DirtyRect& r : rects) {
    if (!rect_inside(r, width_, height_)) continue;
    const std::uint8_t* at = origin + (std::size_t{r.y} * row_pixels + r.x) * 4;
    glTexSubImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(r.x), static_cast<GLint>(r.y), static_cast<GLsizei>(r.width),
                    static_cast<GLsizei>(r.height), GL_RGBA, GL_UNSIGNED_BYTE, at);
  }
  // The UI renderer uploads its own textures with the default row length.
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
}

std::vector<std::uint8_t> GlTexture::read_back() const {
  std::vector<std::uint8_t> out(std::size_t{width_} * height_ * 4);
  BoundTexture bound(name_);
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glPixelStorei(GL_PACK_ROW_LENGTH, 0);
  glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
  return out;
}

}  // namespace tessary::view
