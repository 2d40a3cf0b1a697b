// Every test process runs with a home of its own: HOME and the XDG folders in a fresh folder
// below the system temp folder, removed at exit. Whatever a test or the peers and clients it
// starts write there (downloads, settings, logs, a window manager's or the GL driver's cache)
// leaves the home of whoever runs the tests as it was. A test that wants other values sets them
// itself (ScopedEnv).

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace {

class OwnHome {
 public:
  OwnHome() {
    std::error_code ec;
    std::string dir = (std::filesystem::temp_directory_path(ec) / "tessary-home-XXXXXX").string();
    if (ec || ::mkdtemp(dir.data()) == nullptr) {
      std::perror("tessary tests: no home of their own");
      std::abort();
    }
    dir_ = dir;
    const std::pair<const char*, const char*> folders[] = {
        {"XDG_CONFIG_HOME", ".config"}, {"XDG_DATA_HOME", ".local/share"}, {"XDG_CACHE_HOME", ".cache"},
        {"XDG_STATE_HOME", ".local/state"}, {"XDG_DOWNLOAD_DIR", "Downloads"}, {"XDG_RUNTIME_DIR", "runtime"}};
    ::setenv("HOME", dir.c_str(), 1);
    for (const auto& [name, below] : folders) {
      const std::filesystem::path path = dir_ / below;
      std::filesystem::create_directories(path, ec);
      ::setenv(name, path.c_str(), 1);
    }
    ::chmod((dir_ / "runtime").c_str(), 0700);
  }
  ~OwnHome() {
    // Not in a child that a test forked and that ends through exit.
    if (::getpid() != owner_) return;
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  OwnHome(const OwnHome&) = delete;
  OwnHome& operator=(const OwnHome&) = delete;

 private:
  std::filesystem::path dir_;
  pid_t owner_ = ::getpid();
};

const OwnHome own_home;

}  // namespace
