/*
 * Shows a table of client features with a checkbox for not showing it again, and saves that choice
 * when the window closes. v1_features_step is run per frame: it draws through v1_features_window,
 * then passes the results to v1_features_after_window, which applies a Close click and writes the
 * setting. open and suppress live with the caller; close_request lasts for one frame.
 */
#include "tessary/windows/v1_features.hpp"

#include "tessary/log.hpp"
#include "tessary/shell/settings.hpp"
#include "tessary/ui/theme.hpp"
#include "tessary/ui/widgets.hpp"

#include <imgui.h>

namespace tessary::windows {

// Fixed display text: the states aren't looked up from the session's abilities. The size is part
// of the type, so adding a row means raising 17; too few rows would leave blank ones at the end.
const std::array<V1Feature, 17> v1_features = {{
    {"Client version", "V1", "current V1 client line"},
    {"Secure workspace login", "Available", "broker URL, username, password, and two-factor flow"},
    {"Forgot password help", "Available", "visible from the login screen before connecting"},
    {"Remember this device", "Available", "protected broker session token storage"},
    {"Display selection", "Available", "this screen or all screens at connection start"},
    {"Diagnostics", "Available", "version, platform, build, and session metadata"},
    {"Clipboard", "Policy-controlled", "text and file clipboard when granted by workspace policy"},
    {"File upload", "Available", "file picker, folder picker, drag/drop, and paste upload"},
    {"File download", "Available", "download location, transfer progress, and open downloaded files"},
    {"Transfer history", "Available", "Ctrl+Alt+Shift+F opens the transfer drawer"},
    {"Printer bridge", "Policy-controlled", "local print handling when enabled by workspace policy"},
    {"Chat", "Policy-controlled", "broker-granted channel-9 messaging with metadata-only audit"},
    {"Audio", "Policy-controlled", "broker-granted workspace audio with TESSARY_AUDIO_DISABLE kill switch"},
    {"Recording", "Policy-controlled", "server-side encrypted recording controls, retention, and audit evidence"},
    {"Command panel / remote shell", "Policy-controlled",
     "broker-gated shell frames with redacted metadata audit and deny tests"},
    {"Collaboration", "Policy-controlled",
     "multi-operator session role, roster, controller, and revoke protocol support"},
    {"Manual updates", "Available", "signed release page and version guidance"},
}};

void v1_features_window(bool& open, bool& suppress, bool& close_request) {
  // Tall enough for the whole table; a window that wraps the contracts scrolls.
  ui::floating_window(600, 640);
  if (ImGui::Begin("V1 features", &open, ImGuiWindowFlags_NoCollapse)) {
    ui::text("V1", {18, ui::Weight::bold, ui::Colour::brand});
    ui::space(6);
    // Pushed before BeginTable, which reads the padding, and popped after EndTable even if the
    // table didn't open.
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(6, 3));  // 12 across, 6 down between cells
    if (ImGui::BeginTable("##v1", 3, ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingFixedFit)) {
      // The contract takes the rest of the width and wraps in a narrow window.
      ImGui::TableSetupColumn("Feature");
      ImGui::TableSetupColumn("State");
      ImGui::TableSetupColumn("V1 contract", ImGuiTableColumnFlags_WidthStretch);
      // The headings are an ordinary row, so they scroll with the rest and can use the bold font.
      ImGui::TableNextRow();
      for (const char* heading : {"Feature", "State", "V1 contract"}) {
        ImGui::TableNextColumn();
        ui::text(heading, {ui::body_size, ui::Weight::bold, ui::Colour::ink});
      }
      for (const auto& row : v1_features) {
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        ui::text(row.feature);
        ImGui::TableNextColumn();
        ui::text(row.state, {ui::body_size, ui::Weight::bold, ui::Colour::brand});
        ImGui::TableNextColumn();
        ui::text(row.contract, {12}, true);
      }
      ImGui::EndTable();
    }
    ImGui::PopStyleVar();
    ui::space(6);
    ui::text("Shortcuts: Ctrl+Alt+Shift+V shows this panel; Ctrl+Alt+Shift+D shows diagnostics.", {12}, true);
    ui::space(8);
    ImGui::Checkbox("Do not show this again", &suppress);
    ui::widget_border();
    ImGui::SameLine();
    // Only a request: open changes after the window is finished, in v1_features_after_window.
    if (ui::button("Close")) close_request = true;
  }
  ImGui::End();
}

// Two ways of closing meet here: the title bar's control has already cleared open, while the Close
// button arrives as close_request.
void v1_features_after_window(bool& open, bool close_request, bool suppress, const rt::Environment& env,
                              shell::SettingsFileOps& ops) {
  if (close_request) open = false;
  if (open) return;
  // The callback touches one field, leaving the other settings alone. A failed save is logged, and
  // the window stays closed.
  const auto error = shell::update_settings(
      [suppress](protocol::PersistedSettings& settings) { settings.suppress_v1_features_on_startup = suppress; }, env,
      ops);
  if (error) {
    log::warn("tessary", "failed to persist production feature panel preference", {{"error", *error}});
  }
}

void v1_features_step(bool& open, bool& suppress, const rt::Environment& env) {
  // Without this return, a closed window would be drawn with open false and the setting written
  // again in each frame.
  if (!open) return;
  bool close_request = false;
  v1_features_window(open, suppress, close_request);
  v1_features_after_window(open, close_request, suppress, env);
}

}  // namespace tessary::windows
