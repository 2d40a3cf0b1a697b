/*
 * Turns the shared transfer state into what the transfer drawer shows, and carries out what its
 * clicks ask for. take_drawer_view copies a bounded part of the state under its mutex, drawer_body
 * turns that copy into strings and switches, and step_drawer applies the clicks to the same copy,
 * so a row index still means the row that was on screen. Openers run through run_in_background and
 * report failures as activity lines, the newest of which becomes the notice of the next view.
 */
#include "tessary/files/drawer_model.hpp"

#include "tessary/files/file_channel.hpp"
#include "tessary/files/folder_upload.hpp"
#include "tessary/files/transfer_log.hpp"
#include "tessary/files/upload.hpp"
#include "tessary/log.hpp"
#include "tessary/text.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <system_error>
#include <thread>

namespace tessary::files {

namespace fs = std::filesystem;
using session::TransferDirection;
using session::TransferRecord;
using Kind = session::TransferStatus::Kind;

namespace {

// Peer texts (offered names, server reasons) are cut before they are shown.
std::string shown(std::string_view bytes) { return text::cut_for_display(text::utf8_lossy(bytes)); }

// A value that is set but not valid UTF-8 reads like an unset one, so downloads_button_folder
// moves on to its next source.
std::optional<std::string> utf8_var(const rt::Environment& env, std::string_view name) {
  auto value = env.get(name);
  if (value && !text::valid_utf8(*value)) return std::nullopt;
  return value;
}

std::string_view status_word(const session::TransferStatus& status) {
  switch (status.kind) {
    case Kind::Queued: return "queued";
    case Kind::Active: return "streaming";
    case Kind::Done: return "done";
    case Kind::Failed: return "failed";
  }
  return "";
}

// Built on first use and kept until the program exits, which open_later needs because its work
// holds only a raw pointer to the runner.
rt::ProcessRunner& system_runner() {
  static rt::SystemProcessRunner runner;
  return runner;
}

// Uses the context's hook if there is one, otherwise a detached thread. Nobody joins that thread,
// so `work` must own what it uses or use only what outlives it. A thread that cannot be started
// throws std::system_error, which becomes an activity line instead of leaving the UI call.
void run_in_background(const DrawerContext& context, const std::shared_ptr<session::TransferState>& state,
                       std::string_view failure_prefix, std::function<void()> work) {
  if (context.in_background) return context.in_background(std::move(work));
  try {
    std::thread(std::move(work)).detach();
  } catch (const std::system_error& e) {
    push_activity(*state, std::string(failure_prefix) + "could not start: " + e.what());
  }
}

// Why xdg-open did not open `target`: the text for the notice, and how it ended for the log.
struct OpenFailure {
  std::string text;
  // Kept apart from `text`, which contains the path, so that the log can tell how the opener ended
  // without it.
  log::Field how;
};

// Blocks until the runner returns. A spawn error is looked at first, then a non-zero exit status,
// then a signal; nullopt means that none of them applied.
std::optional<OpenFailure> xdg_open_failure(const fs::path& target, rt::ProcessRunner& runner) {
  rt::ChildCommand command;
  command.argv = xdg_open_argv(target);
  // It may stay until the application it starts ends; its output goes unread.
  command.timeout = std::nullopt;
  command.discard_output = true;
  const rt::ChildResult result = runner.run(command);
  const std::string path = display_path(target);
  if (result.spawn_error) return OpenFailure{path + ": " + *result.spawn_error, {"error", *result.spawn_error}};
  if (result.exit_code && *result.exit_code != 0) {
    return OpenFailure{path + ": xdg-open exited with status " + std::to_string(*result.exit_code),
                       {"exit_status", *result.exit_code}};
  }
  if (!result.exit_code && result.term_signal) {
    return OpenFailure{path + ": xdg-open ended by signal " + std::to_string(*result.term_signal),
                       {"signal", *result.term_signal}};
  }
  return std::nullopt;
}

enum class Opened : std::uint8_t { file, folder };

// Opens `target` off the UI thread, which never waits for the opener. A failure comes back as an
// activity line and a WARN that says what was opened and how the opener ended; the path, which
// names the user's files, stays out of the log.
void open_later(const DrawerContext& context, const std::shared_ptr<session::TransferState>& state,
                const fs::path& target, Opened what) {
  const std::string_view prefix = what == Opened::file ? "Open failed: " : "Open folder failed: ";
  // Chosen before the work is queued, so the work never touches `context`, a reference that may be
  // gone by then. A runner supplied by the caller must outlive the work.
  rt::ProcessRunner* runner = context.runner != nullptr ? context.runner : &system_runner();
  // Everything is captured by value: the shared_ptr keeps the state alive until the opener ends,
  // and the path is copied because `target` refers to the caller's object.
  run_in_background(context, state, prefix, [state, target, runner, what, prefix = std::string(prefix)] {
    const auto failure = xdg_open_failure(target, *runner);
    if (!failure) return;
    log::warn(log_target, "file: xdg-open could not open a download",
              {{"kind", what == Opened::file ? "file" : "folder"}, failure->how});
    push_activity(*state, prefix + failure->text);
  });
}

// Null for no click and for an index past the end, such as 7 with four rows. The pointer leads
// into `view` and is good only as long as that is.
const TransferRecord* row(const TransferDrawerView& view, const std::optional<std::size_t>& index) {
  if (!index || *index >= view.transfers.size()) return nullptr;
  return &view.transfers[*index];
}

}  // namespace

// Holds the mutex for the whole copy, so that drawing can go on without it. It also changes the
// state: the oldest activity lines beyond the limit are dropped here.
TransferDrawerView take_drawer_view(session::TransferState& state) {
  TransferDrawerView view;
  std::lock_guard lock(state.mutex);
  while (state.activity.size() > kDrawerActivityLines) state.activity.pop_front();
  if (!state.activity.empty()) view.notice = state.activity.back();
  view.downloads_dir = state.downloads_dir;
  // Records are kept newest first, so the front is copied. Ten records with a limit of eight give
  // indexes 0 to 7 and `hidden` 2.
  const std::size_t shown_rows = std::min(state.transfers.size(), kDrawerRows);
  view.transfers.assign(state.transfers.begin(), state.transfers.begin() + static_cast<std::ptrdiff_t>(shown_rows));
  view.hidden = state.transfers.size() - shown_rows;
  // Breadcrumbs are appended at the back, so reading in reverse puts the newest first and leaves
  // out the oldest.
  const std::size_t crumbs = std::min(state.breadcrumbs.size(), kDrawerBreadcrumbs);
  view.breadcrumbs.assign(state.breadcrumbs.rbegin(), state.breadcrumbs.rbegin() + static_cast<std::ptrdiff_t>(crumbs));
  return view;
}

// Cuts to whole seconds and treats a negative time as 0. Seconds are dropped from one hour on, and
// hours do not roll over into days: 3720 s gives "1h 2m", 90000 s gives "25h 0m".
std::string elapsed_text(std::chrono::steady_clock::duration elapsed) {
  const long long s = std::max<long long>(0, std::chrono::duration_cast<std::chrono::seconds>(elapsed).count());
  if (s < 60) return std::to_string(s) + "s";
  if (s < 3600) return std::to_string(s / 60) + "m " + std::to_string(s % 60) + "s";
  return std::to_string(s / 3600) + "h " + std::to_string((s / 60) % 60) + "m";
}

// Counts characters after bad bytes are replaced, so the cut never falls inside one. Fifteen
// characters come back whole; sixteen already get the dots.
std::string short_sha256(std::string_view sha256) {
  const std::string whole = text::utf8_lossy(sha256);
  if (text::count_scalars(whole).value_or(0) < 16) return whole;
  return std::string(text::first_chars(whole, 16)) + "...";
}

namespace {
// An empty file has no bytes to divide by, so it jumps from 0 to 1 when done. The cap holds the
// bar at full if more bytes than `size` are counted: 50 of 10 gives 1. The result stays a double
// so that row_status_text rounds the percentage before any narrowing to float.
double progress_of(const TransferRecord& record) {
  if (record.size == 0) return record.status.kind == Kind::Done ? 1.0 : 0.0;
  return std::min(1.0, static_cast<double>(record.bytes_done) / static_cast<double>(record.size));
}
}  // namespace

float transfer_progress(const TransferRecord& record) { return static_cast<float>(progress_of(record)); }

std::string_view transfer_arrow(TransferDirection direction) {
  return direction == TransferDirection::Download ? "\u2193" : "\u2191";
}

// The percentage is rounded to the nearest whole number, so an active transfer can read 100%
// before it is done: 996 of 1000 bytes is 99.6.
std::string row_status_text(const TransferRecord& record, rt::Clock::time_point now) {
  switch (record.status.kind) {
    case Kind::Queued: return "queued";
    case Kind::Active:
      return std::to_string(std::lround(progress_of(record) * 100.0)) + "% \u2022 " +
             elapsed_text(now - record.started_at);
    case Kind::Done: return record.direction == TransferDirection::Download ? "downloaded" : "sent to workspace";
    case Kind::Failed: return "failed: " + shown(record.status.failure);
  }
  return "";
}

// For reading only: bad bytes are replaced and long paths cut, so the result must not be used to
// open anything.
std::string display_path(const fs::path& path) { return shown(path.string()); }

std::string row_tooltip(const TransferRecord& record) {
  return shown(record.display_name) + "\nid: " + shown(record.transfer_id) + "\n" + format_size(record.bytes_done) +
         " / " + format_size(record.size) + "\nsha256: " + short_sha256(record.sha256) + "\npath: " +
         (record.local_path ? display_path(*record.local_path) : std::string("remote workspace path pending"));
}

std::string audit_line(const TransferRecord& record) {
  std::string status(status_word(record.status));
  if (record.status.kind == Kind::Failed) status += ": " + shown(record.status.failure);
  return std::string(record.direction == TransferDirection::Download ? "download" : "upload") + " | " + status +
         " | " + shown(record.display_name) + " | " +
         (record.local_path ? display_path(*record.local_path)
                            : std::string("remote workspace: Home > Downloads > Uploads"));
}

fs::path downloads_button_folder(const std::optional<fs::path>& chosen, const rt::Environment& env) {
  if (chosen) return *chosen;
  // Where a download would land: an empty or relative XDG value counts as unset.
  if (auto xdg = utf8_var(env, "XDG_DOWNLOAD_DIR"); xdg && fs::path(*xdg).is_absolute()) return *xdg;
  if (auto home = utf8_var(env, "HOME")) return fs::path(*home) / "Downloads";
  // The error_code overload keeps an unreadable current directory from throwing; "." is then the
  // last resort.
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  if (!ec) return cwd;
  return ".";
}

// Decides which buttons a row gets, and is asked again by step_drawer before a click is obeyed.
// `open`, `folder` and `retry` are set only when local_path has a value; step_drawer dereferences
// it on that promise.
RowControls row_controls(const TransferRecord& record) {
  RowControls c;
  if (record.direction == TransferDirection::Download) {
    if (!record.local_path) return c;
    c.open = record.status.kind == Kind::Done;
    // Offered in any status once there is a path, since a running or failed download still has a
    // folder to look at.
    c.folder = true;
    return c;
  }
  c.uploads_hint = record.status.kind == Kind::Done;
  c.retry = record.status.kind == Kind::Failed && record.local_path.has_value();
  return c;
}

DrawerBody drawer_body(const TransferDrawerView& view, const protocol::Abilities& abilities, bool audit_open,
                       const rt::Environment& env, rt::Clock::time_point now) {
  DrawerBody b;
  b.upload_buttons = abilities.file_upload;
  b.audit_button = audit_open ? "Hide audit" : "Show audit";
  b.idle = view.transfers.empty();
  b.upload_note = abilities.file_upload;
  // One row for each record, in the same order. The row's position is the index that comes back in
  // the intents, so skipping or sorting here would send clicks to the wrong transfer.
  for (const TransferRecord& r : view.transfers) {
    DrawerRow row;
    row.progress = transfer_progress(r);
    row.tooltip = row_tooltip(r);
    row.bar_text = std::string(transfer_arrow(r.direction)) + " " + shown(r.display_name) + " (" +
                   row_status_text(r, now) + ")";
    row.controls = row_controls(r);
    b.rows.push_back(std::move(row));
  }
  if (view.hidden > 0) b.hidden_line = std::to_string(view.hidden) + " older transfer(s) hidden";
  if (view.notice) b.notice = shown(*view.notice);
  b.audit = audit_open;
  if (audit_open) {
    b.no_history = view.transfers.empty() && view.breadcrumbs.empty();
    for (const TransferRecord& r : view.transfers) b.audit_lines.push_back(audit_line(r));
    // The view has the newest crumb first; walking it backwards lists them in the order they
    // happened.
    for (auto it = view.breadcrumbs.rbegin(); it != view.breadcrumbs.rend(); ++it)
      b.breadcrumb_lines.push_back("diag: " + shown(*it));
  }
  // step_drawer checks the same pair of abilities before it starts the picker, so the two
  // conditions must change together.
  if (abilities.file_download && !abilities.file_upload) {
    b.downloads_button =
        "Save remote downloads to this PC: " + display_path(downloads_button_folder(view.downloads_dir, env));
  }
  return b;
}

// A leading dash would be read as an option, so "-x" becomes "./-x", while "/tmp/-x" stays as it
// is. The path is a single argument and needs no quoting.
std::vector<std::string> xdg_open_argv(const fs::path& target) {
  std::string arg = target.string();
  if (!arg.empty() && arg.front() == '-') arg = "./" + arg;
  return {"xdg-open", std::move(arg)};
}

std::optional<std::string> open_with_xdg(const fs::path& target, rt::ProcessRunner& runner) {
  auto failure = xdg_open_failure(target, runner);
  if (!failure) return std::nullopt;
  return std::move(failure->text);
}

// A directory is its own folder. Anything else, a deleted file included, gives its parent, and a
// bare name such as "-x" has none, which yields the error text.
std::variant<fs::path, std::string> containing_folder(const fs::path& local_path) {
  std::error_code ec;
  if (fs::is_directory(local_path, ec)) return local_path;
  fs::path parent = local_path.parent_path();
  if (parent.empty()) return "no containing folder for " + display_path(local_path);
  return parent;
}

// `view` must be the one the intents were drawn from. Writes to `flags` reach the caller's
// variables.
void step_drawer(const TransferDrawerView& view, const DrawerIntents& intents, DrawerFlags flags,
                 const session::FileTransferHandle& handle, const DrawerContext& context) {
  if (intents.hide) flags.open = false;
  if (intents.toggle_audit) flags.audit_open = !flags.audit_open;
  const auto picker = [&](PickerUse use) {
    if (context.start_picker) {
      context.start_picker(use, handle);
    } else {
      start_picker(use, handle);
    }
  };
  if (intents.upload_files && handle.abilities.file_upload) picker(PickerUse::UploadFiles);
  if (intents.upload_folder && handle.abilities.file_upload) picker(PickerUse::UploadFolder);
  if (intents.choose_downloads_dir && handle.abilities.file_download && !handle.abilities.file_upload)
    picker(PickerUse::DownloadsDir);
  // The flags and the pickers work without a state; everything below needs one.
  if (!handle.state) return;
  session::TransferState& state = *handle.state;

  if (const TransferRecord* r = row(view, intents.open); r != nullptr && row_controls(*r).open) {
    std::error_code ec;
    // A path that cannot be examined counts as missing, because this overload returns false on
    // error instead of throwing.
    if (!fs::exists(*r->local_path, ec)) {
      push_activity(state, "Open failed: path does not exist: " + display_path(*r->local_path));
    } else {
      open_later(context, handle.state, *r->local_path, Opened::file);
    }
  }
  if (const TransferRecord* r = row(view, intents.folder); r != nullptr && row_controls(*r).folder) {
    auto folder = containing_folder(*r->local_path);
    std::error_code ec;
    if (auto* error = std::get_if<std::string>(&folder)) {
      push_activity(state, "Open folder failed: " + *error);
    } else if (const fs::path& f = std::get<fs::path>(folder); !fs::exists(f, ec)) {
      push_activity(state, "Open folder failed: folder does not exist: " + display_path(f));
    } else {
      open_later(context, handle.state, f, Opened::folder);
    }
  }
  // After the body: the retry, then the dismissed notice.
  if (const TransferRecord* r = row(view, intents.retry); r != nullptr && row_controls(*r).retry) {
    const fs::path path = *r->local_path;
    if (context.start_upload) {
      context.start_upload(handle, path);
    } else {
      start_upload_path(handle, path);  // a folder's row names the folder: it is packed again
    }
  }
  if (intents.dismiss_notice) {
    // Background work appends to the same list, hence the lock. With the newest line gone, the one
    // before it becomes the notice.
    std::lock_guard lock(state.mutex);
    if (!state.activity.empty()) state.activity.pop_back();
  }
}

}  // namespace tessary::files
