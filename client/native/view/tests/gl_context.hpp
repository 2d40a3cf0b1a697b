/*
 * Setup runs in one chain: X server, environment variables, SDL video, a 3.3 core context on a
 * hidden window. The first step that fails ends it and leaves context_ null, so callers check ok()
 * before any GL call and print error() when it is false.
 */
#pragma once
// An OpenGL 3 context on a private Xvfb (Mesa llvmpipe), current on the calling thread.

#include <SDL2/SDL.h>

#include <memory>
#include <string>

#include "tessary/testing/env.hpp"
#include "tessary/testing/xvfb.hpp"

namespace tessary::view::testing {

class GlContext {
 public:
  GlContext() {
    if (!xvfb_.running()) return;
    display_ = std::make_unique<tessary::testing::ScopedEnv>("DISPLAY", xvfb_.display());
    driver_ = std::make_unique<tessary::testing::ScopedEnv>("SDL_VIDEODRIVER", "x11");
    if (SDL_Init(SDL_INIT_VIDEO) != 0) return;
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    window_ = SDL_CreateWindow("gl", 0, 0, 64, 64, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    if (window_ == nullptr) return;
    context_ = SDL_GL_CreateContext(window_);
    if (context_ != nullptr) SDL_GL_MakeCurrent(window_, context_);
  }
  ~GlContext() {
    // The context goes before its window, and SDL_Quit closes the display last. This body runs
    // before the members are destroyed, so the X server is still up for it.
    if (context_ != nullptr) SDL_GL_DeleteContext(context_);
    if (window_ != nullptr) SDL_DestroyWindow(window_);
    SDL_Quit();
  }
  GlContext(const GlContext&) = delete;
  GlContext& operator=(const GlContext&) = delete;

  bool ok() const { return context_ != nullptr; }
  std::string error() const { return xvfb_.running() ? SDL_GetError() : "Xvfb did not start"; }
  SDL_Window* window() const { return window_; }

 private:
  tessary::testing::Xvfb xvfb_;
  std::unique_ptr<tessary::testing::ScopedEnv> display_, driver_;
  SDL_Window* window_ = nullptr;
  SDL_GLContext context_ = nullptr;
};

}  // namespace tessary::view::testing
