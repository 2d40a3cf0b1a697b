/*
 * Loads and saves the client's settings as one JSON file in the user's configuration folder.
 * Loading does not fail: whatever goes wrong gives default settings. Saving is strict: it refuses
 * to replace a file it cannot read or decode, writes the new content to a temporary file beside
 * the old one, syncs it and renames it into place. Both ways to save take one process-wide mutex
 * and end in save_locked, which returns nullopt or the reason for the failure.
 */
#include "tessary/shell/settings.hpp"

#include "tessary/text.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <system_error>
#include <variant>

namespace tessary::shell {

namespace {

// Far above any settings file this client writes; a bigger one is not ours.
constexpr std::size_t max_settings_bytes = 1 << 20;

// A relative path is refused because its meaning would change with the working directory.
std::optional<std::filesystem::path> folder_variable(const rt::Environment& env, const char* name) {
  auto value = env.get(name);
  if (!value || value->empty() || !text::valid_utf8(*value) || value->front() != '/') return std::nullopt;
  return std::filesystem::path(*value);
}

std::string system_text(int error) { return std::strerror(error); }

// `missing` is kept apart from `failed` because a save may create a file that is not there but
// must not replace one it could not read.
enum class ReadEnd { ok, missing, failed, too_big };

// The whole file, up to the cap.
ReadEnd read_small_file(const std::filesystem::path& path, std::string& out, int& error) {
  // Non-blocking so that a FIFO under this name cannot hold the open; it is then refused as not
  // being a regular file.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    error = errno;
    return errno == ENOENT ? ReadEnd::missing : ReadEnd::failed;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    // A file of the wrong type sets no errno, so one is supplied for the message.
    error = EINVAL;
    ::close(fd);
    return ReadEnd::failed;
  }
  out.clear();
  char buf[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = errno;
      ::close(fd);
      return ReadEnd::failed;
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
    // Counted while reading, so a file that grows meanwhile is caught too. Exactly 1 MiB still
    // passes, and `out` exceeds that by at most one buffer.
    if (out.size() > max_settings_bytes) {
      ::close(fd);
      return ReadEnd::too_big;
    }
  }
  ::close(fd);
  return ReadEnd::ok;
}

// Why an existing file must not be replaced, if it must not.
std::optional<std::string> refuse_unreadable(const std::filesystem::path& path) {
  std::string bytes;
  int error = 0;
  switch (read_small_file(path, bytes, error)) {
    case ReadEnd::missing: return std::nullopt;
    case ReadEnd::failed:
      return "settings file " + path.string() + " cannot be read (" + system_text(error) + "); left untouched";
    case ReadEnd::too_big: return "settings file " + path.string() + " is too large to be ours; left untouched";
    case ReadEnd::ok: break;
  }
  // Only whether the file decodes matters here; the decoded settings are thrown away.
  auto decoded = protocol::decode_settings(bytes);
  if (!decoded) {
    return "settings file " + path.string() + " does not read as settings (" + decoded.error().display() +
           "); left untouched";
  }
  return std::nullopt;
}

}  // namespace

ssize_t SettingsFileOps::write(int fd, const void* data, std::size_t size) { return ::write(fd, data, size); }
int SettingsFileOps::fsync(int fd) { return ::fsync(fd); }
int SettingsFileOps::rename(const char* from, const char* to) { return ::rename(from, to); }

SettingsFileOps& SettingsFileOps::real() {
  static SettingsFileOps ops;
  return ops;
}

// Nullopt means there is no place for settings: loading then gives the defaults, and saving does
// nothing and reports no error.
std::optional<std::filesystem::path> settings_path(const rt::Environment& env) {
  if (auto config = folder_variable(env, "XDG_CONFIG_HOME")) return *config / "tessary" / "settings.json";
  if (auto home = folder_variable(env, "HOME")) return *home / ".config" / "tessary" / "settings.json";
  return std::nullopt;
}

// The caller cannot tell defaults from a failed read. Saving them back does no harm to a damaged
// file, since save_locked examines the file again and leaves it untouched.
protocol::PersistedSettings load_settings(const rt::Environment& env) {
  const auto path = settings_path(env);
  if (!path) return {};
  std::string bytes;
  int error = 0;
  if (read_small_file(*path, bytes, error) != ReadEnd::ok) return {};
  auto decoded = protocol::decode_settings(bytes);
  if (!decoded) return {};
  return std::move(*decoded);
}

namespace {

// One save at a time in this process, and a load-change-save as one step.
std::mutex& settings_mutex() {
  static std::mutex mutex;
  return mutex;
}

// A temporary file of its own beside the settings file, so that no two saves (of this process or
// another) ever write into the same one. Created new, never through a symbolic link.
int create_temporary(const std::filesystem::path& path, std::filesystem::path& tmp) {
  static std::atomic<std::uint64_t> serial{0};
  // Only a name already taken leads to another try, up to 101 in all; any other error ends the
  // loop at once with errno set for the caller.
  for (int attempt = 0;; ++attempt) {
    tmp = path;
    // The process id separates processes and the serial number separates saves within one, as in
    // settings.json.4711.0.tmp. Being in the same folder keeps the later rename within one file
    // system.
    tmp += "." + std::to_string(::getpid()) + "." + std::to_string(serial.fetch_add(1)) + ".tmp";
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    // A name left by a process that ended early with this id: take the next one.
    if (fd >= 0 || errno != EEXIST || attempt == 100) return fd;
  }
}

// The caller must hold settings_mutex(). Until the rename the old settings file stays whole, so a
// failure before it loses only the new values.
std::optional<std::string> save_locked(const protocol::PersistedSettings& settings, const rt::Environment& env,
                                       SettingsFileOps& ops) {
  const auto path = settings_path(env);
  if (!path) return std::nullopt;
  std::error_code ec;
  std::filesystem::create_directories(path->parent_path(), ec);
  if (ec) return "create settings folder " + path->parent_path().string() + ": " + ec.message();

  // Encoding and the look at the existing file come before the temporary file is made, so a
  // refusal leaves none behind.
  auto encoded = protocol::encode_settings(settings);
  if (!encoded) return encoded.error().display();
  if (auto refusal = refuse_unreadable(*path)) return refusal;

  std::filesystem::path tmp;
  const int fd = create_temporary(*path, tmp);
  if (fd < 0) return "write settings " + tmp.string() + ": " + system_text(errno);
  // The error number is passed in because close and unlink may overwrite errno before the text is
  // made.
  auto fail = [&](const std::string& what, int error) {
    ::close(fd);
    ::unlink(tmp.c_str());
    return what + " " + tmp.string() + ": " + system_text(error);
  };
  std::string_view rest = *encoded;
  while (!rest.empty()) {
    const ssize_t n = ops.write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    // A write that returns 0 sets no errno, so EIO stands for it; repeating it could loop for
    // ever.
    if (n <= 0) return fail("write settings", n < 0 ? errno : EIO);
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  // The content must reach the disk before the rename, or a crash could leave the settings name on
  // an empty or partial file.
  if (ops.fsync(fd) != 0) return fail("sync settings", errno);
  ::close(fd);
  if (ops.rename(tmp.c_str(), path->c_str()) != 0) {
    // Saved first, since unlink may change errno.
    const int error = errno;
    ::unlink(tmp.c_str());
    return "replace settings " + path->string() + ": " + system_text(error);
  }
  // The rename itself survives a crash only once the folder is synced.
  const int dir = ::open(path->parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A folder that cannot be opened or synced is not reported: the new settings are already in
  // place.
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> save_settings(const protocol::PersistedSettings& settings, const rt::Environment& env,
                                         SettingsFileOps& ops) {
  std::lock_guard lock(settings_mutex());
  return save_locked(settings, env, ops);
}

// Loading happens under the same lock as saving, so no other save in this process can fall between
// them and be lost. `change` runs with the lock held and must not call save_settings or
// update_settings, because the mutex is not recursive.
std::optional<std::string> update_settings(const std::function<void(protocol::PersistedSettings&)>& change,
                                           const rt::Environment& env, SettingsFileOps& ops) {
  std::lock_guard lock(settings_mutex());
  protocol::PersistedSettings settings = load_settings(env);
  change(settings);
  return save_locked(settings, env, ops);
}

}  // namespace tessary::shell
