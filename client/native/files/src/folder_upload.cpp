/*
 * Uploads a file or a folder by path, zipping a folder first. upload_path hands anything that is
 * not a directory straight to start_upload; a directory goes through package_folder, which looks
 * for zip on PATH, runs it from the folder's parent and leaves the archive in a new temporary
 * directory. Failures come back as text and end in the activity log of the shared transfer state.
 * Packaging blocks the calling thread until zip ends, so start_upload_path does the whole job on a
 * detached thread.
 */
#include "tessary/files/folder_upload.hpp"

#include "tessary/files/transfer_log.hpp"
#include "tessary/files/upload.hpp"
#include "tessary/text.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

namespace tessary::files {

namespace {

std::string errno_text(int err) { return std::system_category().message(err); }

// Words for a child that did not succeed. The exit code wins over the signal; signal 9, for
// example, gives "signal: 9 (SIGKILL)". sigabbrev_np returns null for a number it does not know,
// and then the number stands alone.
std::string status_words(const rt::ChildResult& result) {
  if (result.exit_code) return "exit status: " + std::to_string(*result.exit_code);
  if (result.term_signal) {
    const char* abbrev = ::sigabbrev_np(*result.term_signal);
    return "signal: " + std::to_string(*result.term_signal) + (abbrev ? std::string(" (SIG") + abbrev + ")" : "");
  }
  return "unknown status";
}

// Where the zip tool runs and the folder argument it gets there, always "./name" so that a name
// beginning with "-" is never read as an option.
struct ZipTarget {
  std::filesystem::path working_dir;
  std::string argument;
  std::string name;  // for the archive's name; "folder" when the path ends in no normal name
};

// Splits the path so that the archive holds the folder under its own name and not its full path:
// "/data/docs/" gives working directory "/data" and argument "./docs", while a bare "docs" runs in
// ".".
ZipTarget zip_target(const std::filesystem::path& path) {
  std::filesystem::path p = path.lexically_normal();
  if (p.filename().empty() && p.has_relative_path()) p = p.parent_path();  // "dir/" -> "dir"
  const std::string last = p.filename().string();
  if (!last.empty() && last != "." && last != "..") {
    return {p.has_parent_path() ? p.parent_path() : std::filesystem::path("."), "./" + last, text::lossy_utf8(last)};
  }
  // ".", ".." or "/": the folder's own name and parent, as the system resolves them.
  std::error_code ec;
  // Resolves the path as it was given, not p: lexical normalization folds "link/.." without
  // looking at the disk, which names another folder when link is a symbolic link.
  const std::filesystem::path real = std::filesystem::canonical(path, ec);
  if (ec || real.filename().empty()) return {"/", ".", "folder"};
  return {real.parent_path(), "./" + real.filename().string(), "folder"};
}

std::filesystem::path temp_root(const rt::Environment& env) {
  auto tmpdir = env.get("TMPDIR");
  std::filesystem::path root = tmpdir && !tmpdir->empty() ? std::filesystem::path(*tmpdir) : "/tmp";
  std::error_code ec;
  // The root has to be absolute because zip runs in another working directory, where a relative
  // archive path would point elsewhere.
  auto absolute = std::filesystem::absolute(root, ec);
  return ec ? root : absolute;
}

std::string trimmed_lossy(const std::string& bytes) { return std::string(text::trim(text::lossy_utf8(bytes))); }

}  // namespace

// Returns the first regular file of that name with any execute bit set, in PATH order. stat
// follows symbolic links, so a link to a program counts.
std::optional<std::filesystem::path> find_on_path(std::string_view name, const std::optional<std::string>& path_env) {
  if (!path_env) return std::nullopt;
  std::string_view rest = *path_env;
  for (;;) {
    const auto colon = rest.find(':');
    const std::string_view entry = rest.substr(0, colon);
    // An empty entry means the current directory, as in a shell: "/usr/bin::/bin" tries /usr/bin,
    // then ".", then /bin. The hit can therefore be a relative path.
    const std::filesystem::path candidate =
        entry.empty() ? std::filesystem::path(".") / name : std::filesystem::path(entry) / name;
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0) return candidate;
    if (colon == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(colon + 1);
  }
}

// Turns a folder name into plain ASCII for the archive's file name. "My Résumé!" maps to
// "My-R-sum--" and, with the outer dashes cut, becomes "My-R-sum". A name with nothing left, such
// as "!!!", becomes "folder".
std::string archive_base(std::string_view folder_name) {
  const std::string name = text::lossy_utf8(folder_name);
  if (text::is_blank(name)) return "folder";
  std::string mapped;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (c >= 0x80) {
      // One "-" per character: the lead byte stands for it, continuation bytes are skipped.
      if ((c & 0xC0) != 0x80) mapped += '-';
      continue;
    }
    const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '.' || c == '_';
    mapped += kept ? static_cast<char>(c) : '-';
  }
  const auto first = mapped.find_first_not_of('-');
  if (first == std::string::npos) return "folder";
  mapped = mapped.substr(first, mapped.find_last_not_of('-') - first + 1);
  // Only ASCII is left by now, so cutting at 80 bytes cannot split a character.
  if (mapped.size() > 80) mapped.resize(80);
  return mapped;
}

std::variant<PackagedFolder, std::string> package_folder(const std::filesystem::path& path,
                                                         const PackageOptions& options) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return errno_text(errno);
  if (!S_ISDIR(st.st_mode)) return std::string("not a folder");

  const ZipTarget target = zip_target(path);
  std::uint64_t millis = 0;
  if (options.unix_millis) {
    millis = *options.unix_millis;
  } else {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    // A clock set before 1970 gives a negative count, which would turn into a huge number as
    // unsigned; it is held at 0.
    millis = static_cast<std::uint64_t>(
        std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(since).count()));
  }

  const std::optional<std::string> path_env = options.env->get("PATH");
  auto zip = find_on_path("zip", path_env);
  if (!zip) return std::string("no folder archive tool available");
  std::error_code ec;
  // The child starts in target.working_dir, so a relative hit such as "./zip" would no longer name
  // the same file there.
  const std::filesystem::path program = std::filesystem::absolute(*zip, ec);
  if (ec) return ec.message();

  // A fresh folder of our own (0700), so nobody else can plant or read the archive.
  std::string pattern = (temp_root(*options.env) / "tessary-upload-XXXXXX").string();
  // mkdtemp replaces the X's inside pattern itself, so pattern must be writable and holds the real
  // folder name afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) return errno_text(errno);
  const std::filesystem::path temp_folder = pattern;
  // Once the temporary folder exists, each failure return must go through here, or the folder
  // stays on disk. An error while removing it is dropped so that the first reason is the one
  // reported.
  const auto give_up = [&](std::string reason) {
    std::error_code ignored;
    std::filesystem::remove_all(temp_folder, ignored);
    return std::variant<PackagedFolder, std::string>(std::move(reason));
  };
  const std::filesystem::path archive =
      temp_folder / ("tessary-upload-" + archive_base(target.name) + "-" + std::to_string(millis) + ".zip");

  rt::ChildCommand command;
  // -q keeps normal progress out of the output, -r descends into the folder, and -y stores
  // symbolic links as links instead of packing what they point to.
  command.argv = {"zip", "-qry", archive.string(), target.argument};
  command.program = program;
  command.working_dir = target.working_dir;
  command.timeout = options.timeout;
  command.output_cap = 64 * 1024;
  rt::SystemProcessRunner system;
  rt::ProcessRunner& runner = options.runner != nullptr ? *options.runner : system;
  const rt::ChildResult result = runner.run(command);
  if (result.spawn_error) return give_up(*result.spawn_error);
  // Tested before succeeded() so that a timeout is reported as one and not as some exit status or
  // signal.
  if (result.timed_out) {
    return give_up("archive tool timed out after " +
                   std::to_string(std::chrono::duration_cast<std::chrono::seconds>(options.timeout).count()) + " s");
  }
  if (!result.succeeded()) {
    // The tool's own words are preferred, stderr before stdout, with a fixed text last so that the
    // message never ends at the colon.
    std::string detail = trimmed_lossy(result.stderr_data);
    if (detail.empty()) detail = trimmed_lossy(result.stdout_data);
    if (detail.empty()) detail = "no detail from archive tool";
    return give_up("archive tool exited with " + status_words(result) + ": " + detail);
  }

  struct stat made {};
  // A successful exit is not enough: the archive must also exist and have content before it is
  // handed on.
  if (::stat(archive.c_str(), &made) != 0) return give_up(errno_text(errno));
  if (made.st_size == 0) return give_up("archive was empty");
  // On success the caller takes over temp_folder and has to see to its removal; the archive lies
  // inside it and goes with it.
  return PackagedFolder{archive, temp_folder};
}

void upload_path(const session::FileTransferHandle& handle, const std::filesystem::path& path,
                 const PackageOptions& options) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    push_activity(*handle.state, "upload ignored - could not read path: " + errno_text(errno));
    return;
  }
  if (!S_ISDIR(st.st_mode)) return start_upload(handle, path);
  auto packed = package_folder(path, options);
  if (auto* reason = std::get_if<std::string>(&packed)) {
    push_activity(*handle.state, "folder upload failed: " + *reason);
    return;
  }
  auto& folder = std::get<PackagedFolder>(packed);
  push_activity(*handle.state,
                "folder packaged; uploading ZIP to workspace -> " + text::lossy_utf8(folder.archive.filename().string()));
  // The archive and its folder go once the upload ends, or at once when it is refused.
  start_upload(handle, folder.archive, PackedUpload{folder.temp_folder, path});
}

void start_upload_path(const session::FileTransferHandle& handle, const std::filesystem::path& path) {
  try {
    // The lambda copies handle and path because the detached thread can outlive the caller's
    // references. std::thread throws system_error when no thread can be started.
    std::thread([handle, path] { upload_path(handle, path); }).detach();
  } catch (const std::system_error& e) {
    push_activity(*handle.state, std::string("upload ignored - could not start: ") + e.what());
  }
}

}  // namespace tessary::files
