// Every test process runs with a home of its own: HOME and the XDG folders in a fresh folder
// below the temp folder, removed at exit. Whatever a test or the peers and clients it starts
// write there (downloads, settings, logs, a window manager's or the GL driver's cache) leaves the
// home of whoever runs the tests as it was. A test that wants other values sets them itself
// (ScopedEnv).

#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

int remove_entry(const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }

class OwnHome {
 public:
  OwnHome() {
    const char* tmp = std::getenv("TMPDIR");
    dir_ = std::string(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp") + "/tessary-home-XXXXXX";
    if (::mkdtemp(dir_.data()) == nullptr) {
      std::perror("tessary tests: no home of their own");
      std::abort();
    }
    ::setenv("HOME", dir_.c_str(), 1);
    for (const char* below : {"/.config", "/.local", "/.local/share", "/.local/state", "/.cache", "/Downloads"})
      ::mkdir((dir_ + below).c_str(), 0755);
    ::mkdir((dir_ + "/runtime").c_str(), 0700);
    const char* const folders[][2] = {{"XDG_CONFIG_HOME", "/.config"},   {"XDG_DATA_HOME", "/.local/share"},
                                      {"XDG_CACHE_HOME", "/.cache"},     {"XDG_STATE_HOME", "/.local/state"},
                                      {"XDG_DOWNLOAD_DIR", "/Downloads"}, {"XDG_RUNTIME_DIR", "/runtime"}};
    for (const auto& [name, below] : folders) ::setenv(name, (dir_ + below).c_str(), 1);
  }
  ~OwnHome() {
    // Not in a child that a test forked and that ends through exit.
    if (::getpid() == owner_) ::nftw(dir_.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
  }
  OwnHome(const OwnHome&) = delete;
  OwnHome& operator=(const OwnHome&) = delete;

 private:
  std::string dir_;
  pid_t owner_ = ::getpid();
};

const OwnHome own_home;

}  // namespace
