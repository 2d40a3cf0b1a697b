/*
 * Picks the folder for downloads, makes a plain file name out of an offered one and writes the
 * bytes to a newly created file. save_download ties these together: it claims a free name first,
 * then writes, and removes its own file if writing fails. Existing files are not overwritten.
 * Failures come back as text in the result, since the filesystem calls use error codes.
 */
#include "tessary/files/downloads.hpp"

#include "tessary/text.hpp"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <system_error>
#include <unistd.h>

namespace tessary::files {

namespace fs = std::filesystem;

namespace {

std::string system_error_text(int err) { return std::system_category().message(err); }

// C0 controls, DEL, and C1 controls (U+0080..U+009F, encoded C2 80..C2 9F).
std::string without_controls(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == 0x7F) continue;
    if (c == 0xC2 && i + 1 < s.size()) {
      const auto next = static_cast<unsigned char>(s[i + 1]);
      if (next >= 0x80 && next <= 0x9F) {
        ++i;
        continue;
      }
    }
    out += static_cast<char>(c);
  }
  return out;
}

// An empty value or one that isn't UTF-8 counts as unset. The result is a copy, since a later
// change to the environment can invalidate getenv's pointer.
std::optional<std::string> env_text(const char* name) {
  const char* raw = std::getenv(name);
  if (raw == nullptr || *raw == '\0' || !text::valid_utf8(raw)) return std::nullopt;
  return std::string(raw);
}

// Continues after a short write and retries after a signal. A write that returns 0 is reported as
// EIO so the loop can't spin. err is set only on failure.
bool write_all(int fd, std::span<const std::vector<std::uint8_t>> pieces, int& err) {
  for (const auto& piece : pieces) {
    const std::uint8_t* p = piece.data();
    std::size_t left = piece.size();
    while (left > 0) {
      const ssize_t n = ::write(fd, p, left);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        err = n < 0 ? errno : EIO;
        return false;
      }
      p += n;
      left -= static_cast<std::size_t>(n);
    }
  }
  return true;
}

}  // namespace

// Keeps the last part that is neither empty nor ".": "../hello.txt" gives "hello.txt" and "a/b/./"
// gives "b". An offer ending in ".." becomes "download".
std::string safe_base_name(std::string_view offered) {
  std::string_view last;
  std::size_t start = 0;
  while (start <= offered.size()) {
    const std::size_t slash = offered.find('/', start);
    const std::size_t end = slash == std::string_view::npos ? offered.size() : slash;
    const std::string_view part = offered.substr(start, end - start);
    if (!part.empty() && part != ".") last = part;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  std::string base = without_controls(last);
  // Tested after the controls are removed, because that can leave nothing, or turn two dots with a
  // control between them into "..".
  if (base.empty() || base == "." || base == "..") return "download";
  return base;
}

// The number goes before the last extension: "a.tar.gz" with 2 gives "a.tar (2).gz". A name whose
// only dot comes first, such as ".profile", gets it at the end.
std::string numbered_name(std::string_view base, unsigned n) {
  if (n == 0) return std::string(base);
  const std::size_t dot = base.rfind('.');
  const std::string number = " (" + std::to_string(n) + ")";
  if (dot == std::string_view::npos || dot == 0) return std::string(base) + number;
  return std::string(base.substr(0, dot)) + number + std::string(base.substr(dot));
}

fs::path downloads_folder(const session::TransferState& state) {
  {
    // The path is copied under the lock, and the fallbacks below run without it.
    std::lock_guard lock(state.mutex);
    if (state.downloads_dir) return *state.downloads_dir;
  }
  // An empty or relative XDG value counts as unset.
  if (auto xdg = env_text("XDG_DOWNLOAD_DIR"); xdg && fs::path(*xdg).is_absolute()) return *xdg;
  if (auto home = env_text("HOME")) return fs::path(*home) / "Downloads";
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  if (!ec) return cwd;
  return ".";
}

std::variant<SavedDownload, std::string> save_download(const fs::path& folder, std::string_view offered_name,
                                                       std::span<const std::vector<std::uint8_t>> pieces,
                                                       std::uint64_t unix_micros) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return "mkdir destination failed: " + ec.message();

  const std::string base = safe_base_name(offered_name);
  // O_EXCL makes creating the file and claiming its name one step. A name already taken, even by a
  // symbolic link, fails with EEXIST.
  constexpr int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  fs::path path;
  int fd = -1;
  // Tries the plain name and then (1) to (1023). Only EEXIST moves on to the next; another error
  // would most likely repeat, so it ends the save.
  for (unsigned n = 0; n <= 1023 && fd < 0; ++n) {
    path = folder / numbered_name(base, n);
    fd = ::open(path.c_str(), flags, 0666);
    if (fd < 0 && errno != EEXIST) return "write destination failed: " + system_error_text(errno);
  }
  if (fd < 0) {
    path = folder / (base + "." + std::to_string(unix_micros));
    fd = ::open(path.c_str(), flags, 0666);
    if (fd < 0) return "write destination failed: " + system_error_text(errno);
  }

  int err = 0;
  const bool written = write_all(fd, pieces, err);
  // close can report a write error that came late, so it counts as a failed save. An earlier error
  // from write_all is kept.
  if (::close(fd) != 0 && written) err = errno;
  if (!written || err != 0) {
    // Only the file this call created is removed; nothing else carries its name.
    ::unlink(path.c_str());
    return "write destination failed: " + system_error_text(err);
  }
  SavedDownload saved{path, 0};
  for (const auto& piece : pieces) saved.bytes += piece.size();
  return saved;
}

}  // namespace tessary::files
