#pragma once
// Textures in the window's OpenGL context. A texture dropped on another thread is queued and
// deleted by collect() on the UI thread, where the context is current.

#include "tessary/ui/texture.hpp"

#include <memory>

namespace tessary::ui {

class GlTextureFactory final : public TextureFactory {
 public:
  GlTextureFactory();
  ~GlTextureFactory() override;

  std::shared_ptr<Texture> create(std::string_view name, std::uint32_t w, std::uint32_t h, const std::uint8_t* rgba,
                                  TextureOptions options = {}) override;
  // Deletes the textures dropped since the last call. UI thread, context current.
  void collect();
  void note_changed() override;
  // Whether a texture was made or changed since the last call.
  bool take_changed();

  struct Graveyard;

 private:
  std::shared_ptr<Graveyard> graveyard_;
};

}  // namespace tessary::ui
