/*
 * Creates RGBA textures in the current OpenGL context and defers their deletion to the UI thread.
 * The factory and its textures share one Graveyard: a dying texture queues its GL name there, and
 * collect() deletes the queued names. Uploads set a flag in it that take_changed() reads and
 * clears.
 */
#include "tessary/ui/gl_texture.hpp"

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>

#include <utility>
#include <vector>

namespace tessary::ui {

// Held by shared_ptr from each texture too, so it outlives the factory when textures do. The mutex
// guards names and context_gone.
struct GlTextureFactory::Graveyard {
  std::mutex mutex;
  std::vector<GLuint> names;
  bool context_gone = false;
  bool changed = false;  // UI thread only
};

namespace {

class GlTexture final : public Texture {
 public:
  GlTexture(std::shared_ptr<GlTextureFactory::Graveyard> graveyard, GLuint name, std::uint32_t w, std::uint32_t h)
      : graveyard_(std::move(graveyard)), name_(name), w_(w), h_(h) {}
  // Makes no GL call, since the last reference may go on a thread without the context.
  ~GlTexture() override {
    std::lock_guard lock(graveyard_->mutex);
    if (!graveyard_->context_gone) graveyard_->names.push_back(name_);
  }
  ImTextureID id() const override { return reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(name_)); }
  std::uint32_t width() const override { return w_; }
  std::uint32_t height() const override { return h_; }
  void update(std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h, const std::uint8_t* rgba,
              std::size_t stride) override {
    glBindTexture(GL_TEXTURE_2D, name_);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    // GL counts the row length in pixels, so the stride in bytes is divided by 4: 400 bytes are
    // 100 pixels, even when w is smaller.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(stride / 4));
    glTexSubImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(x), static_cast<GLint>(y), static_cast<GLsizei>(w),
                    static_cast<GLsizei>(h), GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    // The row length is context state; left set, it would skew later uploads that expect tightly
    // packed rows.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    graveyard_->changed = true;
  }

 private:
  std::shared_ptr<GlTextureFactory::Graveyard> graveyard_;
  GLuint name_;
  std::uint32_t w_, h_;
};

}  // namespace

GlTextureFactory::GlTextureFactory() : graveyard_(std::make_shared<Graveyard>()) {}

GlTextureFactory::~GlTextureFactory() {
  // Makes GL calls, so the factory must be destroyed while its context is still current.
  collect();
  // Textures still held elsewhere die with the context; they must not queue names any more.
  std::lock_guard lock(graveyard_->mutex);
  graveyard_->context_gone = true;
}

std::shared_ptr<Texture> GlTextureFactory::create(std::string_view, std::uint32_t w, std::uint32_t h,
                                                  const std::uint8_t* rgba, TextureOptions options) {
  while (glGetError() != GL_NO_ERROR) {
  }  // earlier faults are not this upload's
  GLuint name = 0;
  glGenTextures(1, &name);
  glBindTexture(GL_TEXTURE_2D, name);
  const GLint filter = options.linear ? GL_LINEAR : GL_NEAREST;
  // GL's default minifying filter expects mipmaps; with only level 0 uploaded, the texture would
  // be incomplete without this.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, static_cast<GLsizei>(w), static_cast<GLsizei>(h), 0, GL_RGBA,
               GL_UNSIGNED_BYTE, rgba);
  // The error queue was drained above, so an error here belongs to this texture, whose name is
  // released before returning null.
  if (glGetError() != GL_NO_ERROR) {
    glDeleteTextures(1, &name);
    return nullptr;
  }
  graveyard_->changed = true;
  return std::make_shared<GlTexture>(graveyard_, name, w, h);
}

void GlTextureFactory::note_changed() { graveyard_->changed = true; }

bool GlTextureFactory::take_changed() { return std::exchange(graveyard_->changed, false); }

void GlTextureFactory::collect() {
  std::vector<GLuint> names;
  {
    // Swapping under the lock keeps the GL call outside it, so threads dropping textures wait only
    // briefly.
    std::lock_guard lock(graveyard_->mutex);
    names.swap(graveyard_->names);
  }
  if (!names.empty()) glDeleteTextures(static_cast<GLsizei>(names.size()), names.data());
}

}  // namespace tessary::ui
