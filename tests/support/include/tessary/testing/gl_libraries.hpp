#pragma once
// Keeps the OpenGL libraries that SDL and Mesa load at run time in memory until the process
// ends. They unload them when the window closes, and the leak checker then cannot name the
// library of what they left allocated, so its suppressions cannot match.

#include <dlfcn.h>

namespace tessary::testing {

inline void keep_gl_libraries_loaded() {
  for (const char* lib : {"libGL.so.1", "libGLX.so.0", "libGLX_mesa.so.0", "libglapi.so.0",
                          "/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so"})
    dlopen(lib, RTLD_NOW | RTLD_NODELETE);  // a library that is not there is not ours to keep
}

}  // namespace tessary::testing
