/*
 * Draws the client's top bar, About window, connecting screen and update strip. The drawing
 * functions keep nothing of their own between frames; they're called again for each frame, and
 * clicks show up as changes to the flags or hint passed in. Links go out through LinkOpener, with
 * a failure callback that just logs.
 */
#include "tessary/windows/top_level.hpp"

#include "tessary/log.hpp"
#include "tessary/shell/build_info.hpp"
#include "tessary/text.hpp"
#include "tessary/ui/entries.hpp"
#include "tessary/ui/palette.hpp"
#include "tessary/ui/theme.hpp"
#include "tessary/ui/widgets.hpp"

#include <imgui.h>

namespace tessary::windows {

namespace {

constexpr ImGuiWindowFlags panel_flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                         ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus;

bool ink_button(const char* label) {
  ImGui::PushStyleColor(ImGuiCol_Text, ui::vec4(ui::Colour::ink));
  const bool clicked = ui::button(label);
  ImGui::PopStyleColor();
  return clicked;
}

}  // namespace

// Returns the bar's height, frame height plus 16, so the caller can place content below it.
float top_bar(TopBarFlags flags) {
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  const float margin = 8;
  const float height = ImGui::GetFrameHeight() + 2 * margin;
  ImGui::SetNextWindowPos(viewport->Pos);
  ImGui::SetNextWindowSize(ImVec2(viewport->Size.x, height));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(margin, margin));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
  ImGui::PushStyleColor(ImGuiCol_WindowBg, ui::vec4(ui::Colour::brand));
  ImGui::Begin("##top_bar", nullptr, panel_flags);
  // Begin has already read these styles; popping them now keeps them from windows begun later. The
  // count of 3 matches the pushes above.
  ImGui::PopStyleColor();
  ImGui::PopStyleVar(3);

  ImGui::AlignTextToFramePadding();
  ui::text("Tessary Client", {ui::body_size, ui::Weight::bold, ui::Colour::paper});
  // Right to left: the first button stands rightmost.
  const ImGuiStyle& style = ImGui::GetStyle();
  // Must match the width ImGui gives a button, its text plus the padding on both sides, or the
  // computed positions would overlap or leave gaps.
  auto width_of = [&](const char* label) { return ImGui::CalcTextSize(label).x + 2 * style.FramePadding.x; };
  const char* labels[] = {"About", "V1", "Diagnostics"};
  float x = ImGui::GetWindowContentRegionMax().x;
  float positions[3];
  // With a right edge of 800, spacing 8 and widths 50 and 30, About starts at 750 and V1 at 712.
  for (int i = 0; i < 3; ++i) {
    x -= width_of(labels[i]);
    positions[i] = x;
    x -= style.ItemSpacing.x;
  }
  // Drawn in reverse index order, which is left to right on screen, so keyboard navigation follows
  // what's seen.
  for (int i = 2; i >= 0; --i) {
    ImGui::SameLine(positions[i]);
    if (!ink_button(labels[i])) continue;
    if (i == 0) flags.about_open = true;
    // This one toggles, while the other two just open their windows.
    if (i == 1) flags.v1_features_open = !flags.v1_features_open;
    if (i == 2) flags.diagnostics_open = true;
  }
  ImGui::End();
  return height;
}

void about_window(bool& open, const ui::Texture* logo) {
  ui::floating_window(360, 420);
  if (ImGui::Begin("About Tessary Client", &open, ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoResize)) {
    if (logo != nullptr) {
      ui::centred_image(*logo, 64, 64);
      ui::space(8);
    }
    ui::centred_text("Tessary Client", {28, ui::Weight::bold, ui::Colour::brand});
    ui::centred_text("Private remote-workspace client");
    ui::space(10);
    ui::centred_text("Version " + std::string(shell::client_version()));
    ui::centred_text(rights_holder);
    ui::centred_text("Bundle ID: " + std::string(bundle_id), {12});
  }
  ImGui::End();
}

// Draws into the window the caller has begun.
void connecting_screen(const session::ConnectRequest& request, const ui::Texture* logo) {
  // What is typed now is for the next screen's entry (the two-factor code).
  ui::hold_typing();
  ui::space(64);
  if (logo != nullptr) {
    ui::centred_image(*logo, 72, 72);
    ui::space(8);
  }
  ui::centred_text("Tessary Client", {36, ui::Weight::bold, ui::Colour::brand});
  ui::space(40);
  ui::centred_text("Connecting to " + text::cut_for_display(request.server) + "…", {16});
  ui::space(16);
  const float size = 18;
  const float avail = ImGui::GetContentRegionAvail().x;
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (avail - size) / 2);
  ui::spinner(size);
}

void open_download_page(const session::ManualUpdateHint& hint, LinkOpener& links) {
  // The full address is opened, and a shortened copy is logged. The callback owns that copy
  // because it may run after this call returns, when hint may be gone.
  links.open(hint.download_url, [url = text::cut_for_display(hint.download_url)](std::string error) {
    log::warn("tessary", "manual update link open failed", {{"error", error}, {"url", url}});
  });
}

void update_hint_strip(session::ManualUpdateHint& hint, LinkOpener& links) {
  ImGui::PushTextWrapPos(0.0f);
  ui::text("Tessary " + text::cut_for_display(hint.recommended_version) + " is available. This client is " +
               hint.current_version + ".",
           {ui::body_size, ui::Weight::bold, ui::Colour::ink}, true);
  ui::text("Download the signed release manually and verify it before installing.", {}, true);
  if (hint.metadata_url) {
    ui::text("\nMetadata: " + text::cut_for_display(*hint.metadata_url),
             {ui::body_size, ui::Weight::regular, ui::Colour::accent}, true);
  }
  ImGui::PopTextWrapPos();
  // A paper label needs a dark fill to be read on the mist strip.
  ImGui::PushStyleColor(ImGuiCol_Text, ui::vec4(ui::Colour::paper));
  ImGui::PushStyleColor(ImGuiCol_Button, ui::vec4(ui::Colour::brand));
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ui::vec4(ui::Colour::accent));
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, ui::vec4(ui::Colour::brand));
  const bool open = ui::button("Open downloads");
  // Four pushes, four pops, done before Dismiss so that it keeps the normal button fill.
  ImGui::PopStyleColor(4);
  ImGui::SameLine();
  const bool dismiss = ink_button("Dismiss");
  // Acted on after both buttons are drawn. Opening the page leaves the strip up; Dismiss sets a
  // flag that the caller has to honour, as nothing here tests it.
  if (open) open_download_page(hint, links);
  if (dismiss) hint.dismissed = true;
}

}  // namespace tessary::windows
