#pragma once
// Where a download lands: the folder, a safe name that never replaces anything, and the write.

#include "tessary/session/transfer_state.hpp"

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tessary::files {

// The offered name's last "/"-separated component (empty and "." components skipped) without
// control characters; "download" when that leaves nothing, "." or "..".
std::string safe_base_name(std::string_view offered);

// The n-th name tried for a base name: the name itself for 0, else "stem (n).ext", or
// "stem (n)" without an extension. A leading "." does not start an extension.
std::string numbered_name(std::string_view base, unsigned n);

// The user's choice, else XDG_DOWNLOAD_DIR (absolute), else $HOME/Downloads, else the current
// folder, else ".". Takes the state's lock for the choice.
std::filesystem::path downloads_folder(const session::TransferState& state);

struct SavedDownload {
  std::filesystem::path path;
  std::uint64_t bytes = 0;
};

// Creates the folder with its parents, then the first free name of base, "stem (1).ext" … up to
// 1,023, then "base.{unix_micros}", each with O_EXCL|O_NOFOLLOW so nothing existing (a symlink
// included) is written through. A file that cannot be written whole is removed. Blocks. The
// error is the reason for record_transfer_failure: "mkdir destination failed: …" or
// "write destination failed: …".
std::variant<SavedDownload, std::string> save_download(const std::filesystem::path& folder, std::string_view offered_name,
                                                       std::span<const std::vector<std::uint8_t>> pieces,
                                                       std::uint64_t unix_micros);

}  // namespace tessary::files
