/*
 * Opens a desktop file chooser by running an outside program and acts on the paths it prints.
 * run_picker takes the first tool of kTools found on PATH, lets its builder make the command line
 * and splits the output into paths. The upload pickers pass those to upload_path, while
 * choose_downloads_dir checks the folder, puts it in the shared transfer state and then saves it.
 * A dialog blocks until it is closed, so start_picker runs each use on a detached thread.
 */
#include "tessary/files/pickers.hpp"

#include "tessary/files/folder_upload.hpp"
#include "tessary/files/transfer_log.hpp"
#include "tessary/shell/settings.hpp"
#include "tessary/text.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>
#include <thread>

namespace tessary::files {

namespace {

std::string errno_text(int err) { return std::system_category().message(err); }

// Scans left to right and does not look again at text it has put in. from must not be empty: an
// empty one would match at every position without moving i, and the loop would not end.
std::string replace_all(std::string_view in, std::string_view from, std::string_view to) {
  std::string out;
  for (std::size_t i = 0; i < in.size();) {
    if (in.substr(i, from.size()) == from) {
      out += to;
      i += from.size();
    } else {
      out += in[i++];
    }
  }
  return out;
}

// Escapes a title for an AppleScript string. Backslashes must be doubled first: a"b then becomes
// a\"b. In the other order the backslash added before the quote would be doubled too, and the
// quote would end the string.
std::string osascript_quoted(std::string_view title) {
  return replace_all(replace_all(title, "\\", "\\\\"), "\"", "\\\"");
}

// For a single-quoted PowerShell string, where $ and backticks have no special meaning and a
// doubled quote stands for one: it's becomes it''s.
std::string powershell_quoted(std::string_view title) { return replace_all(title, "'", "''"); }

// The tools in the order they are looked for, each with its command builder.
struct Tool {
  std::string_view name;
  PickerCommand (*build)(bool directory, std::string_view title, const rt::Environment& env);
};

// Order is preference, since run_picker uses the first tool it finds. The lambdas give the
// builders one common signature; only kdialog needs the environment, for its start folder.
constexpr Tool kTools[] = {
    {"zenity", [](bool d, std::string_view t, const rt::Environment&) { return zenity_args(d, t); }},
    {"kdialog", [](bool d, std::string_view t, const rt::Environment& env) {
       return kdialog_args(d, t, default_downloads_dir(env));
     }},
    {"osascript", [](bool d, std::string_view t, const rt::Environment&) { return osascript_args(d, t); }},
    {"powershell", [](bool d, std::string_view t, const rt::Environment&) { return powershell_args(d, t); }},
};

std::optional<std::string> save_to_settings_file(const std::filesystem::path& folder) {
  return shell::update_settings([&](protocol::PersistedSettings& settings) { settings.downloads_dir = folder.string(); });
}

}  // namespace

PickerCommand zenity_args(bool directory, std::string_view title) {
  if (directory) return {"zenity", "--file-selection", "--directory", "--title", std::string(title)};
  // The separator is a real newline, in place of zenity's usual "|", because read_picker_lines
  // splits on line ends.
  return {"zenity", "--file-selection", "--multiple", "--separator=\n", "--title", std::string(title)};
}

PickerCommand kdialog_args(bool directory, std::string_view title, std::string_view start) {
  if (directory) return {"kdialog", "--getexistingdirectory", std::string(start), "--title", std::string(title)};
  // One path a line, so paths with blanks come back whole.
  return {"kdialog", "--getopenfilename", std::string(start), "*|All files", "--multiple", "--separate-output",
          "--title", std::string(title)};
}

// The title becomes part of the script's source, so it has to be quoted first.
PickerCommand osascript_args(bool directory, std::string_view title) {
  const std::string t = osascript_quoted(title);
  if (directory) return {"osascript", "-e", "POSIX path of (choose folder with prompt \"" + t + "\")"};
  // With multiple selection the result is a list, so the loop turns each item into a POSIX path on
  // its own line. The final "out" makes that text the script's result, which osascript prints.
  return {"osascript", "-e",
          "set chosenFiles to choose file with prompt \"" + t +
              "\" with multiple selections allowed\n"
              "set out to \"\"\n"
              "repeat with f in chosenFiles\n"
              "  set out to out & POSIX path of f & linefeed\n"
              "end repeat\n"
              "out"};
}

// Both scripts print only after OK. A cancelled dialog leaves the output empty, which later reads
// as no paths.
PickerCommand powershell_args(bool directory, std::string_view title) {
  const std::string t = powershell_quoted(title);
  std::string script;
  if (directory) {
    script = "Add-Type -AssemblyName System.Windows.Forms; $f = New-Object System.Windows.Forms.FolderBrowserDialog; "
             "$f.Description = '" + t + "'; if ($f.ShowDialog() -eq 'OK') { Write-Output $f.SelectedPath }";
  } else {
    script = "Add-Type -AssemblyName System.Windows.Forms; $f = New-Object System.Windows.Forms.OpenFileDialog; "
             "$f.Title = '" + t + "'; $f.Multiselect = $true; if ($f.ShowDialog() -eq 'OK') { "
             "foreach ($p in $f.FileNames) { Write-Output $p } }";
  }
  return {"powershell", "-NoProfile", "-NonInteractive", "-Command", script};
}

// Takes one path from each line that is not blank, with or without a line end after the last one:
// "/a/x\r\n\n/a/y" gives /a/x and /a/y.
std::vector<std::filesystem::path> read_picker_lines(std::string_view output) {
  const std::string textual = text::lossy_utf8(output);
  std::vector<std::filesystem::path> paths;
  // rest and line are views into textual, so textual must live as long as the loop.
  std::string_view rest = textual;
  while (!rest.empty()) {
    const auto lf = rest.find('\n');
    const std::string_view line = text::trim(rest.substr(0, lf));  // a CR before the LF is white space
    if (!line.empty()) paths.emplace_back(std::string(line));
    if (lf == std::string_view::npos) break;
    rest.remove_prefix(lf + 1);
  }
  return paths;
}

// Prefers an existing Downloads folder under HOME, then HOME itself. Without a HOME in valid UTF-8
// it gives ".".
std::string default_downloads_dir(const rt::Environment& env) {
  auto home = env.get("HOME");
  if (!home || !text::valid_utf8(*home)) return ".";
  const std::filesystem::path downloads = std::filesystem::path(*home) / "Downloads";
  struct stat st {};
  if (::stat(downloads.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return downloads.string();
  return *home;
}

// Runs one dialog and returns the chosen paths. An empty result covers a cancelled dialog, a
// failed tool and no tool at all; callers treat them alike.
std::vector<std::filesystem::path> run_picker(bool directory, std::string_view title, const PickerContext& context) {
  const std::optional<std::string> path_env = context.env->get("PATH");
  for (const Tool& tool : kTools) {
    auto found = find_on_path(tool.name, path_env);
    if (!found) continue;
    rt::ChildCommand command;
    command.argv = tool.build(directory, title, *context.env);
    command.program = *found;
    command.timeout = std::nullopt;  // a person is choosing
    rt::SystemProcessRunner system;
    rt::ProcessRunner& runner = context.runner != nullptr ? *context.runner : system;
    const rt::ChildResult result = runner.run(command);
    // Stops here instead of trying the next tool: zenity and kdialog also exit with a failure
    // status on cancel, and going on would show a second dialog to someone who just closed the
    // first.
    if (!result.succeeded()) return {};
    return read_picker_lines(result.stdout_data);
  }
  return {};
}

void pick_upload_files(const session::FileTransferHandle& handle, const PickerContext& context) {
  const auto paths = run_picker(false, kUploadFilesTitle, context);
  // The paths are handled one after another on this thread, so a chosen folder is zipped before
  // the next path is looked at.
  for (const auto& path : paths) upload_path(handle, path);
  if (!paths.empty()) push_breadcrumb(*handle.state, "ui-picker: queued " + std::to_string(paths.size()) + " selected file(s)");
}

void pick_upload_folder(const session::FileTransferHandle& handle, const PickerContext& context) {
  const auto paths = run_picker(true, kUploadFolderTitle, context);
  if (!paths.empty()) upload_path(handle, paths.front());
}

void choose_downloads_dir(const session::FileTransferHandle& handle, const PickerContext& context) {
  const auto paths = run_picker(true, kDownloadsDirTitle, context);
  if (paths.empty()) return;
  const std::filesystem::path& folder = paths.front();
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) {
    push_activity(*handle.state, "could not set downloads dir: " + errno_text(errno));
    return;
  }
  if (!S_ISDIR(st.st_mode)) {
    push_activity_str(*handle.state, "not a directory; downloads dir unchanged");
    return;
  }
  {
    // The lock ends with this block because push_activity below takes the same mutex.
    std::lock_guard lock(handle.state->mutex);
    handle.state->downloads_dir = folder;
  }
  push_activity(*handle.state, "downloads \u2192 " + text::lossy_utf8(folder.string()));
  // The new folder is already in use at this point, so a failed save costs only its being
  // remembered. A hook in the context replaces the settings file; either way a returned text means
  // failure.
  const auto failed = context.save_downloads_dir ? context.save_downloads_dir(folder) : save_to_settings_file(folder);
  if (failed) push_activity(*handle.state, "downloads dir set but not saved across launches: " + *failed);
}

void start_picker(PickerUse use, const session::FileTransferHandle& handle) {
  try {
    // use and handle are copied because the thread may outlive the caller.
    std::thread([use, handle] {
      switch (use) {
        case PickerUse::UploadFiles: return pick_upload_files(handle);
        case PickerUse::UploadFolder: return pick_upload_folder(handle);
        case PickerUse::DownloadsDir: return choose_downloads_dir(handle);
      }
    }).detach();
  } catch (const std::system_error& e) {
    push_activity(*handle.state, std::string("could not open the file chooser: ") + e.what());
  }
}

}  // namespace tessary::files
