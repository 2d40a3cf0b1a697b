// The test binaries keep the GL driver loaded once a context was made: what the driver allocates
// once is then named by the leak checker, and the suppression file can match it.

#include <gtest/gtest.h>
#include <link.h>

#include <string>

#include "gl_context.hpp"

namespace {

int find_driver(dl_phdr_info* info, size_t, void* found) {
  const std::string name = info->dlpi_name != nullptr ? info->dlpi_name : "";
  if (name.find("_dri.so") != std::string::npos) *static_cast<std::string*>(found) = name;
  return 0;
}

std::string loaded_driver() {
  std::string found;
  dl_iterate_phdr(find_driver, &found);
  return found;
}

TEST(GlDriver, StaysLoadedAfterTheLastContextAndSdlAreGone) {
  {
    tessary::view::testing::GlContext gl;
    ASSERT_TRUE(gl.ok()) << gl.error();
    ASSERT_FALSE(loaded_driver().empty()) << "no *_dri.so loaded with a context";
  }  // context deleted, SDL_Quit closes the display: Mesa unloads its driver here
  EXPECT_FALSE(loaded_driver().empty()) << "the GL driver was unloaded before exit";
}

}  // namespace
