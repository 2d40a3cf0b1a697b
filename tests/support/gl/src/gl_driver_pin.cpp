// Keeps the GL driver's libraries loaded until the test process exits.
//
// Mesa loads its driver with dlopen when the first context is made and unloads it when the
// display goes. What the driver's one-time setup allocated then has no module left to name it,
// so LeakSanitizer reports it as "<unknown module>", which no suppression can match. Pinned, the
// block is attributed to the driver and the suppression file names it; leaks of our own in a GL
// test are still reported.
//
// Every test binary links with --wrap=SDL_GL_CreateContext, so contexts made by the application's
// own window code are covered as well as those made by the tests.

#include <dlfcn.h>
#include <link.h>

#include <array>
#include <string>
#include <string_view>
#include <vector>

extern "C" {
// Weak, so that a test binary without SDL links this object and never calls it.
__attribute__((weak)) void* __real_SDL_GL_CreateContext(void* window);
void* __wrap_SDL_GL_CreateContext(void* window);
}

namespace {

bool is_gl_library(std::string_view path) {
  const auto slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name.find("_dri.so") != std::string_view::npos) return true;
  static constexpr std::array<std::string_view, 8> prefixes = {
      "libGLX", "libGL.so", "libEGL", "libGLdispatch", "libglapi", "libLLVM", "libgallium", "libdrm"};
  for (const auto prefix : prefixes) {
    if (name.starts_with(prefix)) return true;
  }
  return false;
}

int collect(dl_phdr_info* info, size_t, void* out) {
  if (info->dlpi_name != nullptr && is_gl_library(info->dlpi_name)) {
    static_cast<std::vector<std::string>*>(out)->emplace_back(info->dlpi_name);
  }
  return 0;
}

void pin_loaded_gl_libraries() {
  // Names first, dlopen after: the loader's lock is held during the walk.
  std::vector<std::string> paths;
  dl_iterate_phdr(collect, &paths);
  for (const auto& path : paths) {
    // RTLD_NOLOAD takes a reference to what is already there; RTLD_NODELETE keeps it to exit.
    if (void* handle = dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE)) {
      (void)handle;  // deliberately never closed
    }
  }
}

}  // namespace

void* __wrap_SDL_GL_CreateContext(void* window) {
  if (__real_SDL_GL_CreateContext == nullptr) return nullptr;
  void* context = __real_SDL_GL_CreateContext(window);
  if (context != nullptr) pin_loaded_gl_libraries();
  return context;
}
