#pragma once
// The parts of a running session that other subsystems draw or carry out. The session frame
// calls them in its order, with the locks it is allowed to hold; a part left empty draws
// nothing and does nothing, so a session without it still runs.

#include "tessary/runtime/runtime.hpp"
#include "tessary/session/app_screen.hpp"
#include "tessary/session/session_services.hpp"
#include "tessary/view/display_mode.hpp"

#include <filesystem>
#include <functional>
#include <optional>

namespace tessary::shell {

struct TransferParts {
  // The floating drawer's body; it may clear `open`, and flips `audit_visible` with its toggle.
  std::function<void(bool& open, const session::FileTransferHandle& upload, bool& audit_visible)> drawer;
  // Starts the file chooser on a thread of its own and returns at once.
  std::function<void(const session::FileTransferHandle& upload)> pick_upload_files;
  // A file is uploaded, a folder packed first; refusals and failures go to the activity log.
  std::function<void(const session::FileTransferHandle& upload, const std::filesystem::path& path)> upload_path;
};

struct SessionParts {
  TransferParts transfers;
  // The body of the "Tessary chat" window: the session's chat ability and its chat link (none
  // while chat is off or connecting).
  std::function<void(bool chat_allowed, const std::optional<session::ChatHandle>& link)> chat_window;
  // The body of the "Tessary account setup" window. A change of screen goes into `next`: the
  // screen lock is held.
  std::function<void(session::AccountSetup& setup, rt::Runtime& runtime, session::NextScreen& next)> account_setup;
  // The print step: the dialog for the bridge's first waiting prompt, its decision and status.
  std::function<void(session::PrintBridge& bridge)> print_dialog;
  // The update-hint strip's body.
  std::function<void(session::ManualUpdateHint& hint)> update_hint;
  // The diagnostics window of a running session; its close control clears `open`.
  std::function<void(bool& open, const session::SessionRecord& record, view::DisplayMode mode)> diagnostics;
  // The perf-metrics step, every frame, with the UI's input time in seconds.
  std::function<void(const session::SessionRecord& record, double input_time)> perf_metrics;
};

}  // namespace tessary::shell
