/*
 * Turns the state of a session into label and value rows and draws them in an ImGui window. Data
 * moves one way: session_snapshot or keln_snapshot copies atomics, slot contents and lock-guarded
 * relay state into a plain struct, workspace_rows or keln_rows formats that struct as text, and
 * show_diagnostics_window draws the finished rows without touching the session. Both row builders
 * begin with the same build rows. A row's separator_before flag decides where the window ends one
 * table and starts the next.
 */
#include "tessary/windows/diagnostics.hpp"

#include "tessary/session/watchers.hpp"
#include "tessary/shell/build_info.hpp"
#include "tessary/text.hpp"
#include "tessary/ui/widgets.hpp"

#include <imgui.h>

#include <cstdio>

namespace tessary::windows {

namespace {

std::string one_decimal(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f", v);
  return buf;
}

std::string yes_no(bool v) { return v ? "yes" : "no"; }

constexpr std::string_view build_kind() {
#ifdef NDEBUG
  return "release";
#else
  return "debug";
#endif
}

std::vector<DiagnosticsRow> build_rows() {
  return {{"App", "Tessary Client"},
          {"Version", std::string(shell::client_version())},
          {"Platform", std::string(shell::target_os())},
          {"Build", std::string(build_kind())}};
}

}  // namespace

// The unit is chosen from the integer, before rounding, so 1048575 stays in KiB. GiB is the last
// unit, and larger counts just grow the number: 5 TiB reads 5120.0 GiB.
std::string format_bytes(std::uint64_t n) {
  const double v = static_cast<double>(n);
  if (n < 1024) return std::to_string(n) + " B";
  if (n < 1048576) return one_decimal(v / 1024) + " KiB";
  if (n < 1073741824) return one_decimal(v / 1048576) + " MiB";
  return one_decimal(v / 1073741824) + " GiB";
}

std::string abilities_summary(const protocol::Abilities& a) {
  std::vector<std::string_view> names;
  if (a.print) names.push_back("print");
  // Both directions collapse into one word; a single direction is named for itself, so a one-way
  // grant isn't mistaken for the full clipboard.
  if (a.clipboard_copy_out && a.clipboard_paste_in) {
    names.push_back("clipboard");
  } else if (a.clipboard_copy_out) {
    names.push_back("copy-out");
  } else if (a.clipboard_paste_in) {
    names.push_back("paste-in");
  }
  const std::pair<bool, std::string_view> rest[] = {
      {a.file_download, "download"}, {a.file_upload, "upload"},        {a.usb, "usb"},
      {a.scanner, "scanner"},        {a.audio, "audio"},               {a.chat, "chat"},
      {a.recording, "recording"},    {a.remote_shell, "remote shell"}, {a.remote_shell_elevated, "elevated shell"},
      {a.collaboration, "collaboration"},
  };
  for (const auto& [granted, name] : rest) {
    if (granted) names.push_back(name);
  }
  if (names.empty()) return "view-only session";
  std::string out = "allowed: ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i != 0) out += ", ";
    out += names[i];
  }
  return out;
}

// Counters are loaded one by one, so values from a running session can be a few updates apart.
// Parts of the record that are absent leave their fields at the struct's defaults.
DiagnosticsSnapshot session_snapshot(const session::SessionRecord& record, view::DisplayMode display_mode,
                                     rt::Clock::time_point now) {
  DiagnosticsSnapshot s;
  if (record.rfb && record.rfb->perf) {
    const rfb::PerfCounters& p = *record.rfb->perf;
    s.frames = p.frames.load();
    // last_frame_us counts from started_at, so the age is the difference of two offsets: 2,500,000
    // since the start less 2,000,000 gives 500,000. Without a frame the age stays unset.
    if (s.frames != 0) {
      const std::uint64_t since_start = rfb::micros_between(p.started_at, now);
      const std::uint64_t last = p.last_frame_us.load();
      // A frame stamped after now would wrap the unsigned subtraction to a huge age; it counts as
      // 0 instead.
      s.frame_age_us = since_start > last ? since_start - last : 0;
    }
    s.fps_valid = s.frames >= 2;
    s.interval_us = p.interval_us.load();
    s.dropped_inputs = p.dropped_inputs.load();
    s.apply_us = p.apply_us.load();
    s.writer_wait_us = p.writer_wait_us.load();
    s.texture_upload_us = p.texture_upload_us.load();
    s.rfb_inflight_cap = static_cast<std::uint32_t>(p.rfb_inflight_cap.load());
    s.rfb_in_flight = static_cast<std::uint32_t>(p.rfb_in_flight.load());
  }
  s.server = text::cut_for_display(record.server);
  s.abilities_summary = abilities_summary(record.abilities);
  s.width = record.geometry.first;
  s.height = record.geometry.second;
  if (record.stats) {
    const session::MuxStats& m = *record.stats;
    // Positions matter: workspace_rows reads 0, 2, 7 and 9 by index, so a reordering here would
    // put numbers under the wrong labels without a compile error.
    s.mux = {m.rfb_out_bytes.load(),  m.rfb_out_frames.load(), m.rfb_in_bytes.load(),  m.rfb_in_frames.load(),
             m.audio_in_bytes.load(), m.audio_in_frames.load(), m.audio_dropped.load(), m.file_out_bytes.load(),
             m.file_out_frames.load(), m.file_in_bytes.load(),  m.file_in_frames.load()};
  }
  // A global count, not part of the record, so it's filled in even when the record has no stats.
  s.session_drops = session::session_drops.load();
  if (record.services) {
    s.clipboard_enabled = record.services->clipboard_sync_enabled.load();
    // One hold of the slot's lock gives both permissions.
    if (const auto uploads = record.services->file_transfer_slot.get()) {
      // Taken from the transfer handle's own abilities, not record.abilities, so these rows can
      // differ from the Abilities summary.
      s.upload_allowed = uploads->abilities.file_upload;
      s.download_allowed = uploads->abilities.file_download;
    }
    // An empty slot and a slot holding a null pointer both count as no bridge.
    s.print_bridge_present = record.services->print_bridge_slot.get().value_or(nullptr) != nullptr;
  }
  s.display_mode = display_mode;
  return s;
}

KelnDiagnosticsSnapshot keln_snapshot(const session::KelnSupportScreen& screen) {
  KelnDiagnosticsSnapshot s;
  s.endpoint_id = text::cut_for_display(screen.endpoint_id);
  s.session_id = text::cut_for_display(screen.session_id);
  s.join_id = text::cut_for_display(screen.join_id);
  if (screen.relay) {
    // Held over status, frame and error, so that the three are read together. Callers must not
    // already hold this mutex, or the call would lock it twice.
    std::lock_guard lock(screen.relay->mutex);
    s.relay_status = text::cut_for_display(screen.relay->status);
    if (const auto& frame = screen.relay->frame) {
      s.latest_frame = KelnDiagnosticsSnapshot::Frame{frame->frame_id, static_cast<std::uint32_t>(frame->width),
                                                      static_cast<std::uint32_t>(frame->height)};
    }
    if (screen.relay->error) s.last_error = text::cut_for_display(*screen.relay->error);
  }
  return s;
}

std::vector<DiagnosticsRow> workspace_rows(const std::optional<DiagnosticsSnapshot>& snapshot) {
  std::vector<DiagnosticsRow> rows = build_rows();
  if (!snapshot) {
    rows.push_back({"Session", "not live"});
    return rows;
  }
  const DiagnosticsSnapshot& s = *snapshot;
  // Frames per second from the interval between frames: 16,000 us gives 62.5. The zero test keeps
  // the division defined.
  const double fps = s.fps_valid && s.interval_us != 0 ? 1'000'000.0 / static_cast<double>(s.interval_us) : 0.0;
  auto us = [](std::uint64_t v) { return std::to_string(v) + " us"; };
  // A third value of true sets separator_before, here on the first row of the session, RFB and mux
  // groups.
  std::vector<DiagnosticsRow> more = {
      {"Session", "live", true},
      {"Server", s.server},
      {"Geometry", std::to_string(s.width) + "x" + std::to_string(s.height)},
      {"Abilities", s.abilities_summary},
      {"Clipboard", s.clipboard_enabled ? "enabled" : "disabled"},
      {"File upload", yes_no(s.upload_allowed)},
      {"File download", yes_no(s.download_allowed)},
      {"Print picker", yes_no(s.print_bridge_present)},
      {"Display mode", std::string(view::display_mode_label(s.display_mode))},
      {"Display strategy", std::string(view::display_mode_description(s.display_mode))},
      {"Session drops", std::to_string(s.session_drops)},
      {"RFB frames", std::to_string(s.frames), true},
      {"RFB fps", one_decimal(fps)},
      {"Frame age", us(s.frame_age_us.value_or(0))},
      {"Texture upload", us(s.texture_upload_us)},
      {"Apply", us(s.apply_us)},
      {"Dropped inputs", std::to_string(s.dropped_inputs)},
      {"RFB cap", std::to_string(s.rfb_inflight_cap)},
      {"RFB in-flight", std::to_string(s.rfb_in_flight)},
      {"Mux local->remote", format_bytes(s.mux[0]), true},
      {"Mux remote->local", format_bytes(s.mux[2])},
      {"File upload bytes", format_bytes(s.mux[7])},
      {"File download bytes", format_bytes(s.mux[9])},
  };
  rows.insert(rows.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
  return rows;
}

std::vector<DiagnosticsRow> keln_rows(const KelnDiagnosticsSnapshot& s) {
  std::vector<DiagnosticsRow> rows = build_rows();
  std::string frame = "waiting";
  if (s.latest_frame) {
    frame = std::to_string(s.latest_frame->id) + " (" + std::to_string(s.latest_frame->width) + "x" +
            std::to_string(s.latest_frame->height) + ")";
  }
  std::vector<DiagnosticsRow> more = {
      {"Session", "live", true},          {"Mode", "Keln support endpoint"}, {"Endpoint", s.endpoint_id},
      {"Session ID", s.session_id},       {"Join ID", s.join_id},            {"Relay", s.relay_status},
      {"Latest frame", std::move(frame)},
  };
  rows.insert(rows.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
  if (s.last_error) rows.push_back({"Last error", *s.last_error});
  return rows;
}

void show_diagnostics_window(bool& open, const std::vector<DiagnosticsRow>& rows) {
  ui::floating_window(520);
  if (ImGui::Begin("Tessary diagnostics", &open, ImGuiWindowFlags_NoCollapse)) {
    ui::text("Metadata-only support snapshot", {18, ui::Weight::regular, ui::Colour::brand});
    ui::space(6);
    const float row_width = 480;
    const float avail = ImGui::GetContentRegionAvail().x;
    // Centres the fixed-width table: 520 available leaves 20 on the left. A narrower window gets
    // no indent rather than a negative one.
    const float indent = avail > row_width ? (avail - row_width) / 2 : 0;
    bool table_open = false;
    int section = 0;
    // A table per group between the rules, each with an id of its own.
    auto begin_table = [&] {
      // Needed for each table, since ImGui puts the cursor back at the left edge after the
      // previous one.
      if (indent > 0) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + indent);
      const std::string id = "##rows" + std::to_string(section++);
      // BeginTable returns false when the table is out of view; EndTable must then be skipped,
      // which is why the result is kept.
      table_open = ImGui::BeginTable(id.c_str(), 2, ImGuiTableFlags_SizingFixedFit, ImVec2(row_width, 0));
      if (table_open) {
        ImGui::TableSetupColumn("label", ImGuiTableColumnFlags_WidthFixed, 170);
        ImGui::TableSetupColumn("value", ImGuiTableColumnFlags_WidthStretch);
      }
    };
    begin_table();
    for (const auto& row : rows) {
      if (row.separator_before) {
        if (table_open) ImGui::EndTable();
        ui::space(6);
        ImGui::Separator();
        ui::space(6);
        begin_table();
      }
      // Rows of a table that didn't open are passed over until the next separator tries a new one.
      if (!table_open) continue;
      ImGui::TableNextRow();
      ImGui::TableSetColumnIndex(0);
      ui::text(row.label);
      ImGui::TableSetColumnIndex(1);
      ui::text(row.value, {}, true);
    }
    if (table_open) ImGui::EndTable();
  }
  // End must follow Begin even when Begin returned false.
  ImGui::End();
}

}  // namespace tessary::windows
