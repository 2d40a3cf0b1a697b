#pragma once
// The transfer drawer without drawing: the bounded view taken from the session's TransferState
// once a frame, every text and control the drawer shows, and what its clicks do (the pickers,
// a retried upload, the dismissed notice, opening a download or its folder with xdg-open).

#include "tessary/files/pickers.hpp"
#include "tessary/protocol/abilities.hpp"
#include "tessary/runtime/child_process.hpp"
#include "tessary/runtime/clock.hpp"
#include "tessary/runtime/environment.hpp"
#include "tessary/session/session_services.hpp"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tessary::files {

inline constexpr std::size_t kDrawerRows = 8;
inline constexpr std::size_t kDrawerBreadcrumbs = 12;
// The activity log is cut to this many lines whenever the drawer draws.
inline constexpr std::size_t kDrawerActivityLines = 32;

// What the drawer copies out of the state under one short lock.
struct TransferDrawerView {
  std::optional<std::string> notice = {};                   // the newest activity line
  std::optional<std::filesystem::path> downloads_dir = {};  // the user's choice
  std::vector<session::TransferRecord> transfers = {};      // the newest kDrawerRows, newest first
  std::size_t hidden = 0;                                   // records not copied
  std::vector<std::string> breadcrumbs = {};                // the newest kDrawerBreadcrumbs, newest first
};

// Cuts the activity log to its newest kDrawerActivityLines, then copies the view.
TransferDrawerView take_drawer_view(session::TransferState& state);

// "59s", "1m 1s", "1h 2m"; a negative time counts as 0 s.
std::string elapsed_text(std::chrono::steady_clock::duration elapsed);
// Fewer than 16 characters whole, otherwise the first 16 and "...".
std::string short_sha256(std::string_view sha256);
// bytes_done / size capped at 1; with size 0, 1 once Done and 0 before.
float transfer_progress(const session::TransferRecord& record);
std::string_view transfer_arrow(session::TransferDirection direction);
std::string row_status_text(const session::TransferRecord& record, rt::Clock::time_point now);
// Name, id, sizes, short hash and path, one a line.
std::string row_tooltip(const session::TransferRecord& record);
std::string audit_line(const session::TransferRecord& record);
// A path as the user reads it: UTF-8, invalid bytes replaced.
std::string display_path(const std::filesystem::path& path);

// The folder the downloads button shows: the user's choice, XDG_DOWNLOAD_DIR, $HOME/Downloads,
// the current folder, "."; a variable unset or not UTF-8 counts as absent.
std::filesystem::path downloads_button_folder(const std::optional<std::filesystem::path>& chosen,
                                              const rt::Environment& env);

// What a row offers after its bar.
struct RowControls {
  bool open = false;          // a saved download that is done
  bool folder = false;        // any saved download
  bool retry = false;         // a failed upload with its path
  bool uploads_hint = false;  // a finished upload
  friend bool operator==(const RowControls&, const RowControls&) = default;
};
RowControls row_controls(const session::TransferRecord& record);

struct DrawerRow {
  std::string bar_text;  // "{arrow} {name} ({status})"
  std::string tooltip;
  float progress = 0;
  RowControls controls;
};

// Everything the body shows, top to bottom.
struct DrawerBody {
  bool upload_buttons = false;  // otherwise the "Upload disabled by session policy" label
  std::string_view audit_button;
  bool idle = false;
  bool upload_note = false;
  std::vector<DrawerRow> rows;
  std::optional<std::string> hidden_line;
  std::optional<std::string> notice;
  bool audit = false;
  bool no_history = false;
  std::vector<std::string> audit_lines;
  std::vector<std::string> breadcrumb_lines;    // oldest first, "diag: {}"
  std::optional<std::string> downloads_button;  // sessions that download but do not upload
};

DrawerBody drawer_body(const TransferDrawerView& view, const protocol::Abilities& abilities, bool audit_open,
                       const rt::Environment& env, rt::Clock::time_point now);

// This frame's clicks; rows by their index in the view.
struct DrawerIntents {
  bool hide = false;
  bool upload_files = false;
  bool upload_folder = false;
  bool toggle_audit = false;
  bool choose_downloads_dir = false;
  bool dismiss_notice = false;
  std::optional<std::size_t> open = {};
  std::optional<std::size_t> folder = {};
  std::optional<std::size_t> retry = {};
};

// What the drawer's actions reach outside.
struct DrawerContext {
  const rt::Clock* clock = &rt::SystemClock::instance();
  const rt::Environment* env = &rt::Environment::process();
  rt::ProcessRunner* runner = nullptr;  // xdg-open; nullptr: the system's
  // Runs work off the UI thread; unset: a detached thread.
  std::function<void(std::function<void()>)> in_background;
  std::function<void(PickerUse, const session::FileTransferHandle&)> start_picker;
  // A retried upload (a file, or a folder to pack again); unset: start_upload_path.
  std::function<void(const session::FileTransferHandle&, const std::filesystem::path&)> start_upload;
};

// The drawer's window flags, kept by the application.
struct DrawerFlags {
  bool& open;
  bool& audit_open;
};

// Applies the clicks: flags, pickers, the retry, Open and Folder (whose failures become
// activity lines), then the dismissed notice.
void step_drawer(const TransferDrawerView& view, const DrawerIntents& intents, DrawerFlags flags,
                 const session::FileTransferHandle& handle, const DrawerContext& context);

// The argument vector for opening `target`: the path as one argument, made unable to pass for
// an option.
std::vector<std::string> xdg_open_argv(const std::filesystem::path& target);
// Runs xdg-open for the path and waits for it to end (however long the application it starts
// keeps it). The error is "{path}: {system error}" when it cannot start, "{path}: xdg-open exited
// with status N" or "{path}: xdg-open ended by signal N" when it fails.
std::optional<std::string> open_with_xdg(const std::filesystem::path& target, rt::ProcessRunner& runner);
// The folder the Folder button opens: the path itself when it is a folder, else its parent.
std::variant<std::filesystem::path, std::string> containing_folder(const std::filesystem::path& local_path);

}  // namespace tessary::files
