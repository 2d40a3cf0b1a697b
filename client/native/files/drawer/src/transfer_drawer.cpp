/*
 * Draws the transfer drawer with ImGui and collects its clicks. Once a frame, transfer_drawer
 * draws the title row, takes a view of the state, has drawer_body turn it into texts, draws those
 * and hands the clicks to step_drawer with the same view. The drawing helpers only fill in
 * DrawerIntents, so clicks take effect after the whole body is drawn. Each push on an ImGui stack
 * is matched by a pop, either by Scoped or by hand in the same function.
 */
#include "tessary/files/transfer_drawer.hpp"

#include "tessary/ui/fonts.hpp"
#include "tessary/ui/palette.hpp"
#include "tessary/ui/widgets.hpp"

#include <imgui.h>

#include <algorithm>
#include <string>

namespace tessary::files {

namespace {

using ui::Colour;
using ui::Weight;

struct Style {
  float size = 12;
  Weight weight = Weight::regular;
  Colour colour = Colour::paper;
};

// Holds a font and a text colour for as long as it lives. It cannot be copied, since a second
// destructor would pop entries that were pushed only once.
class Scoped {
 public:
  explicit Scoped(const Style& s) {
    ImGui::PushFont(ui::font(s.size, s.weight));
    ImGui::PushStyleColor(ImGuiCol_Text, ui::vec4(s.colour));
  }
  ~Scoped() {
    ImGui::PopStyleColor();
    ImGui::PopFont();
  }
  Scoped(const Scoped&) = delete;
  Scoped& operator=(const Scoped&) = delete;
};

void label(std::string_view s, const Style& style) {
  Scoped scoped(style);
  ImGui::TextUnformatted(s.data(), s.data() + s.size());
}

// Belongs to the item drawn last, so it has to be called right after that item. The text wraps at
// 32 times the font size.
void tooltip(std::string_view s) {
  if (!ImGui::IsItemHovered()) return;
  ImGui::BeginTooltip();
  ImGui::PushTextWrapPos(ImGui::GetFontSize() * 32);
  ImGui::TextUnformatted(s.data(), s.data() + s.size());
  ImGui::PopTextWrapPos();
  ImGui::EndTooltip();
}

// Items placed left to right, starting a new line when the next one would pass the drawer's
// widest width.
class WrapRow {
 public:
  // The right edge is fixed from the cursor's place at this moment, so the row must be built at
  // its left edge, before its first item.
  WrapRow() : right_(ImGui::GetCursorScreenPos().x + kDrawerMaxWidth) {}
  // Call it before each item with the width that item will have. If the last item ends at x 300
  // and the spacing is 8, a 120 wide item stays on the line only if 428 is within the edge;
  // otherwise ImGui's normal line break stands. The first item never joins what was drawn before
  // the row.
  void next(float width) {
    if (!first_ && ImGui::GetItemRectMax().x + ImGui::GetStyle().ItemSpacing.x + width <= right_) ImGui::SameLine();
    first_ = false;
  }

 private:
  float right_;
  bool first_ = true;
};

// CalcTextSize measures in the current font, so the style's font is pushed first. Pass the same
// style that draws the text, or WrapRow gets a wrong width.
float text_width(std::string_view s, const Style& style) {
  ImGui::PushFont(ui::font(style.size, style.weight));
  const float w = ImGui::CalcTextSize(s.data(), s.data() + s.size()).x;
  ImGui::PopFont();
  return w;
}

// Text plus padding on both sides, raised to `min`. Text 90 wide with padding 4 needs 98, so a
// minimum of 124 wins; a minimum of {0, 0} leaves the size to the text.
ImVec2 button_size(std::string_view s, const Style& style, ImVec2 min) {
  const ImGuiStyle& st = ImGui::GetStyle();
  ImGui::PushFont(ui::font(style.size, style.weight));
  const ImVec2 t = ImGui::CalcTextSize(s.data(), s.data() + s.size());
  ImGui::PopFont();
  return {std::max(min.x, t.x + st.FramePadding.x * 2), std::max(min.y, t.y + st.FramePadding.y * 2)};
}

// A button with its own fill; `fill` unset keeps the theme's.
bool button(std::string_view s, const Style& style, ImVec2 size, std::optional<Colour> fill = std::nullopt) {
  Scoped scoped(style);
  // Three colours are pushed here and three popped after the button, both under the same test, so
  // the stack stays balanced.
  if (fill) {
    ImGui::PushStyleColor(ImGuiCol_Button, ui::vec4(*fill));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ui::vec4(*fill, 0.88f));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, ui::vec4(*fill, 0.75f));
  }
  // A string_view need not end in a zero byte, which c_str() below guarantees.
  const std::string text(s);
  const bool clicked = ui::button(text.c_str(), size);
  if (fill) ImGui::PopStyleColor(3);
  return clicked;
}

void header(const DrawerBody& body, DrawerIntents& intents) {
  WrapRow row;
  if (body.upload_buttons) {
    const Style files{15, Weight::bold, Colour::ink};
    const ImVec2 files_size = button_size("Upload files", files, {124, 32});
    row.next(files_size.x);
    if (button("Upload files", files, files_size, Colour::amber)) intents.upload_files = true;
    const Style folder{15, Weight::bold, Colour::paper};
    const ImVec2 folder_size = button_size("Upload folder", folder, {132, 32});
    row.next(folder_size.x);
    if (button("Upload folder", folder, folder_size, Colour::accent)) intents.upload_folder = true;
  } else {
    const Style disabled{14, Weight::regular, Colour::amber};
    row.next(text_width("Upload disabled by session policy", disabled));
    label("Upload disabled by session policy", disabled);
  }
  const Style audit{13, Weight::regular, Colour::ink};
  const ImVec2 audit_size = button_size(body.audit_button, audit, {0, 0});
  row.next(audit_size.x);
  if (button(body.audit_button, audit, audit_size)) intents.toggle_audit = true;
  tooltip("Show transfer history, destination paths, and diagnostic breadcrumbs");
  if (body.idle) {
    const Style idle{14, Weight::regular, Colour::paper};
    row.next(text_width("Idle - choose Upload files or Upload folder", idle));
    label("Idle - choose Upload files or Upload folder", idle);
  }
}

// The rows repeat the same button labels, so the index goes on the ID stack to keep their ImGui
// ids apart. The same index is written to the intents and picks the record in the view.
void transfer_row(const DrawerRow& r, std::size_t index, DrawerIntents& intents) {
  ImGui::PushID(static_cast<int>(index));
  WrapRow row;
  {
    Scoped scoped({12, Weight::regular, Colour::ink});
    // The same width as the progress bar below; the two must change together for the wrapping to
    // be right.
    row.next(410);
    ImGui::ProgressBar(r.progress, ImVec2(410, 0), r.bar_text.c_str());
  }
  tooltip(r.tooltip);
  const Style buttons{12, Weight::regular, Colour::ink};
  const auto row_button = [&](std::string_view s, std::string_view tip) {
    const ImVec2 size = button_size(s, buttons, {0, 0});
    row.next(size.x);
    const bool clicked = button(s, buttons, size);
    tooltip(tip);
    return clicked;
  };
  // The flag is tested first, so && draws a button only when the row offers it.
  if (r.controls.open && row_button("Open", "Open the downloaded file on this computer")) intents.open = index;
  if (r.controls.folder && row_button("Folder", "Open the local downloads folder on this computer")) {
    intents.folder = index;
  }
  if (r.controls.uploads_hint) {
    const Style hint{12, Weight::regular, Colour::amber};
    row.next(text_width("Open Tessary Uploads in the remote workspace", hint));
    label("Open Tessary Uploads in the remote workspace", hint);
    tooltip("In the remote desktop, open Tessary Uploads or Files > Home > Downloads > Uploads");
  }
  if (r.controls.retry && row_button("Retry", "Retry this local upload")) intents.retry = index;
  ImGui::PopID();
}

// An amber line that takes a click; it starts at the body's left edge, so it wraps where the
// body's texts do.
bool clickable_line(const std::string& s) {
  const Style style{13, Weight::regular, Colour::amber};
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::PushFont(ui::font(style.size, style.weight));
  // Measured with the wrap width, so the click area covers every line of a long notice.
  const ImVec2 size = ImGui::CalcTextSize(s.c_str(), nullptr, false, kDrawerMaxWidth);
  ImGui::PopFont();
  // ImGui does not accept an invisible button of zero size, so an empty notice still gets one by
  // one.
  const bool clicked =
      ImGui::InvisibleButton("##tessary.drawer_notice", ImVec2(std::max(size.x, 1.0f), std::max(size.y, 1.0f)));
  if (ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  // Goes back to where the button began, so that the text lands on top of it.
  ImGui::SetCursorScreenPos(at);
  label(s, style);
  return clicked;
}

}  // namespace

DrawerIntents draw_drawer_body(const DrawerBody& body) {
  DrawerIntents intents;
  // Texts wrap at the drawer's widest width.
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + kDrawerMaxWidth);
  // Every text until the matching pop wraps at the same edge.
  header(body, intents);
  if (body.upload_note) {
    label("Uploads are placed inside the remote workspace at Home > Downloads > Uploads. The workspace also has a "
          "Tessary Uploads shortcut.",
          {});
  }
  for (std::size_t i = 0; i < body.rows.size(); ++i) transfer_row(body.rows[i], i, intents);
  if (body.hidden_line) label(*body.hidden_line, {});
  if (body.notice && clickable_line(*body.notice)) intents.dismiss_notice = true;
  if (body.audit) {
    ImGui::Separator();
    label("Transfer audit", {13, Weight::bold, Colour::paper});
    if (body.no_history) label("No transfer history yet", {});
    for (const std::string& line : body.audit_lines) label(line, {});
    for (const std::string& line : body.breadcrumb_lines) label(line, {11, Weight::regular, Colour::amber});
  }
  if (body.downloads_button) {
    const Style style{12, Weight::regular, Colour::paper};
    const ImVec2 size = button_size(*body.downloads_button, style, {260, 28});
    // ImGui does not show what follows "##" and uses it for the id; the size above was therefore
    // measured without it.
    if (button(*body.downloads_button + "##tessary.downloads_dir", style, size, Colour::accent)) {
      intents.choose_downloads_dir = true;
    }
    tooltip("Click to choose where remote-to-local downloads are saved on this PC");
  }
  ImGui::PopTextWrapPos();
  return intents;
}

void transfer_drawer(bool& open, const session::FileTransferHandle& handle, bool& audit_open,
                     const DrawerContext& context) {
  // The title row, at least the drawer's narrowest width.
  const float left = ImGui::GetCursorPosX();
  label("File transfers", {17, Weight::bold, Colour::paper});
  DrawerIntents intents;
  {
    ImGui::PushFont(ui::font(13));
    const float hide_w = ImGui::CalcTextSize("Hide").x + ImGui::GetStyle().FramePadding.x * 2;
    const float width = std::clamp(ImGui::GetContentRegionAvail().x, kDrawerMinWidth, kDrawerMaxWidth);
    // Puts the button's right edge at the clamped width: with `left` 8, a width of 500 and a
    // button of 40, it starts at 468.
    ImGui::SameLine(left + width - hide_w);
    if (ui::button("Hide")) intents.hide = true;
    ImGui::PopFont();
  }
  // Without a state there is no body, but the title and Hide still work; step_drawer sets the flag
  // and touches no transfer.
  if (!handle.state) {
    step_drawer({}, intents, {open, audit_open}, handle, context);
    return;
  }
  const TransferDrawerView view = take_drawer_view(*handle.state);
  const DrawerBody body = drawer_body(view, handle.abilities, audit_open, *context.env, context.clock->now());
  const DrawerIntents clicks = draw_drawer_body(body);
  // Copied one by one because `hide` was already set by the title row and assigning the whole
  // struct would lose it. A new intent from the body needs a line here, or its click goes nowhere.
  intents.upload_files = clicks.upload_files;
  intents.upload_folder = clicks.upload_folder;
  intents.toggle_audit = clicks.toggle_audit;
  intents.choose_downloads_dir = clicks.choose_downloads_dir;
  intents.dismiss_notice = clicks.dismiss_notice;
  intents.open = clicks.open;
  intents.folder = clicks.folder;
  intents.retry = clicks.retry;
  step_drawer(view, intents, {open, audit_open}, handle, context);
}

}  // namespace tessary::files
