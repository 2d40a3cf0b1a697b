#pragma once
// A picked or dropped path: a file is uploaded as it is, a folder is first packed into one ZIP
// archive by the local zip tool and the archive uploaded. The archive lives in a fresh private
// temporary folder that goes when the upload ends.

#include "tessary/runtime/child_process.hpp"
#include "tessary/runtime/environment.hpp"
#include "tessary/session/session_services.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace tessary::files {

// The executable regular file `name` in the first folder of `path_env` (split at ':', an empty
// entry meaning the current folder) that holds one; nullopt without PATH or without a match.
std::optional<std::filesystem::path> find_on_path(std::string_view name, const std::optional<std::string>& path_env);

// The folder name made safe for the archive's name: ASCII letters, digits, "-", "." and "_"
// kept, anything else one "-", "-" trimmed from both ends, at most 80 characters; "folder" when
// nothing is left.
std::string archive_base(std::string_view folder_name);

struct PackagedFolder {
  std::filesystem::path archive;      // {temp_folder}/tessary-upload-{base}-{millis}.zip
  std::filesystem::path temp_folder;  // ours, mode 0700; the caller removes it
};

struct PackageOptions {
  const rt::Environment* env = &rt::Environment::process();
  rt::ProcessRunner* runner = nullptr;  // nullptr: the system's
  std::chrono::milliseconds timeout = std::chrono::minutes(10);
  // Unix milliseconds for the archive's name; nullopt reads the clock.
  std::optional<std::uint64_t> unix_millis;
};

// Packs the folder with `zip -qry` run in its parent. On failure, the reason for
// "folder upload failed: {reason}"; nothing is left behind.
std::variant<PackagedFolder, std::string> package_folder(const std::filesystem::path& path,
                                                         const PackageOptions& options = {});

// A file goes to start_upload; a folder is packed, announced and its archive uploaded. Blocks
// while zip runs: call it off the UI thread (start_upload_path does).
void upload_path(const session::FileTransferHandle& handle, const std::filesystem::path& path,
                 const PackageOptions& options = {});

// upload_path on a detached thread, for callers on the UI thread (dropped files).
void start_upload_path(const session::FileTransferHandle& handle, const std::filesystem::path& path);

}  // namespace tessary::files
