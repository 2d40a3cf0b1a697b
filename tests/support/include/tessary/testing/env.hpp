#pragma once
// Small helpers every test suite uses: loopback ports, temporary folders, environment overrides.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace tessary::testing {

// A TCP port on 127.0.0.1 that was free a moment ago (bound, read back, released).
std::uint16_t free_tcp_port();

// A loopback port bound but never listened on, held for the object's life: a connection to it is
// refused, and no other test can take the port meanwhile (a port that is merely free can be).
class RefusingPort {
 public:
  RefusingPort();
  ~RefusingPort();
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;
  std::uint16_t port() const { return port_; }
  // "127.0.0.1:PORT".
  std::string address() const;

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

// A fresh 0700 folder below the system temp folder, removed with its content on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Sets (or unsets, with nullopt) an environment variable for the scope, then restores it.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// The source tree's root, for test peers and fixtures.
std::filesystem::path source_dir();

// Every file of the folder, one after the other (a client's log folder, say); empty when there
// is none.
std::string read_folder(const std::filesystem::path& dir);

}  // namespace tessary::testing
