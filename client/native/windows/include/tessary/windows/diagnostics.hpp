#pragma once
// The diagnostics window: a read-only support snapshot of the build, the running session and
// its traffic. The values are copied into a snapshot under the locks the caller holds; the
// window draws from the snapshot alone. Nothing secret is in it: no capability, no bearer.

#include "tessary/runtime/clock.hpp"
#include "tessary/session/app_screen.hpp"
#include "tessary/view/display_mode.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tessary::windows {

// "1023 B", "1.0 KiB", "1.5 MiB", "2.0 GiB".
std::string format_bytes(std::uint64_t n);

// "allowed: print, clipboard, …" for the granted abilities in their fixed order, or
// "view-only session" when none of them is granted.
std::string abilities_summary(const protocol::Abilities& abilities);

struct DiagnosticsSnapshot {
  std::optional<std::uint64_t> frame_age_us;
  bool fps_valid = false;
  std::uint64_t interval_us = 0;
  std::uint64_t frames = 0;
  std::uint64_t dropped_inputs = 0;
  std::uint64_t apply_us = 0;
  std::uint64_t writer_wait_us = 0;
  std::uint64_t texture_upload_us = 0;
  std::uint32_t rfb_inflight_cap = 0;
  std::uint32_t rfb_in_flight = 0;
  std::string server;
  std::string abilities_summary;
  std::uint32_t width = 0, height = 0;
  std::array<std::uint64_t, 11> mux{};  // MuxStats, in its order
  std::uint64_t session_drops = 0;
  bool clipboard_enabled = false;
  bool upload_allowed = false;
  bool download_allowed = false;
  bool print_bridge_present = false;
  view::DisplayMode display_mode = view::DisplayMode::SharpText;
};

struct KelnDiagnosticsSnapshot {
  std::string endpoint_id, session_id, join_id;
  std::string relay_status;
  struct Frame {
    std::uint64_t id = 0;
    std::uint32_t width = 0, height = 0;
  };
  std::optional<Frame> latest_frame;
  std::optional<std::string> last_error;
};

// Copies the values out of a running session (the caller holds the shared screen; the upload
// context's lock is taken once, for both permissions).
DiagnosticsSnapshot session_snapshot(const session::SessionRecord& record, view::DisplayMode display_mode,
                                     rt::Clock::time_point now);
// Copies the values out of a support screen, under the relay state's lock.
KelnDiagnosticsSnapshot keln_snapshot(const session::KelnSupportScreen& screen);

struct DiagnosticsRow {
  std::string label;
  std::string value;
  bool separator_before = false;
};

// The workspace body: the build rows, then "Session" "not live" without a snapshot, else the
// session's 23 rows.
std::vector<DiagnosticsRow> workspace_rows(const std::optional<DiagnosticsSnapshot>& snapshot);
std::vector<DiagnosticsRow> keln_rows(const KelnDiagnosticsSnapshot& snapshot);

// The window "Tessary diagnostics" with these rows; its close control clears `open`.
void show_diagnostics_window(bool& open, const std::vector<DiagnosticsRow>& rows);

}  // namespace tessary::windows
