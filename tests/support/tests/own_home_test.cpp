// The home every test process gets (tests/support/home): its own folder, with the XDG folders in it.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

TEST(OwnHome, EveryTestProcessHasAHomeOfItsOwnWithTheXdgFoldersInIt) {
  const char* home = std::getenv("HOME");
  ASSERT_NE(home, nullptr);
  EXPECT_EQ(fs::path(home).parent_path(), fs::temp_directory_path());
  EXPECT_TRUE(fs::path(home).filename().string().starts_with("tessary-home-")) << home;
  for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_DOWNLOAD_DIR",
                           "XDG_RUNTIME_DIR"}) {
    const char* value = std::getenv(name);
    // Stops the test on an unset variable, since building a std::string from a null pointer below
    // is undefined.
    ASSERT_NE(value, nullptr) << name;
    // The added slash keeps a sibling from passing: with home /tmp/tessary-home-1, the folder
    // /tmp/tessary-home-12/x is refused.
    EXPECT_TRUE(std::string(value).starts_with(std::string(home) + "/")) << name << "=" << value;
    EXPECT_TRUE(fs::is_directory(value)) << name;
  }
  struct stat runtime {};
  ASSERT_EQ(::stat(std::getenv("XDG_RUNTIME_DIR"), &runtime), 0);
  // The mask drops the file type bits, so a directory's 040700 compares as 0700: owner only.
  EXPECT_EQ(runtime.st_mode & 0777, 0700u);
}

}  // namespace
