#pragma once
// File and folder choosers: the desktop's own dialog tool run as a child process (zenity, then
// kdialog, osascript, powershell; the first one on PATH is the only one tried), its chosen paths
// read from its output, and the three uses: upload files, upload a folder, choose where
// downloads go.

#include "tessary/runtime/child_process.hpp"
#include "tessary/runtime/environment.hpp"
#include "tessary/session/session_services.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessary::files {

inline constexpr std::string_view kUploadFilesTitle = "Choose files to upload to your Tessary session";
inline constexpr std::string_view kUploadFolderTitle = "Choose a folder to upload to your Tessary session";
inline constexpr std::string_view kDownloadsDirTitle = "Choose where Tessary should save downloads";

// Program name first, then its arguments.
using PickerCommand = std::vector<std::string>;

PickerCommand zenity_args(bool directory, std::string_view title);
// `start` is the folder the dialog opens in (default_downloads_dir).
PickerCommand kdialog_args(bool directory, std::string_view title, std::string_view start);
PickerCommand osascript_args(bool directory, std::string_view title);
PickerCommand powershell_args(bool directory, std::string_view title);

// One path a line: lines trimmed of white space, blank ones dropped.
std::vector<std::filesystem::path> read_picker_lines(std::string_view output);

// $HOME/Downloads when that is a folder, else $HOME; "." without a usable HOME.
std::string default_downloads_dir(const rt::Environment& env);

// What a picker runs with; tests hand in their own environment.
struct PickerContext {
  const rt::Environment* env = &rt::Environment::process();
  rt::ProcessRunner* runner = nullptr;  // nullptr: the system's
  // Stores the chosen downloads folder for the next launch; the error's text when it cannot.
  // Unset: the settings file.
  std::function<std::optional<std::string>(const std::filesystem::path&)> save_downloads_dir;
};

// Runs the first tool found and waits for it, without a time limit (the user is choosing). Empty
// when none is found, when it cannot start, or when it exits with a non-zero status (cancelled);
// no other tool is tried then.
std::vector<std::filesystem::path> run_picker(bool directory, std::string_view title, const PickerContext& context = {});

// The three uses; each blocks its thread for as long as the dialog is open.
void pick_upload_files(const session::FileTransferHandle& handle, const PickerContext& context = {});
void pick_upload_folder(const session::FileTransferHandle& handle, const PickerContext& context = {});
void choose_downloads_dir(const session::FileTransferHandle& handle, const PickerContext& context = {});

enum class PickerUse { UploadFiles, UploadFolder, DownloadsDir };
// One of the uses on a detached thread of its own, for the UI.
void start_picker(PickerUse use, const session::FileTransferHandle& handle);

}  // namespace tessary::files
