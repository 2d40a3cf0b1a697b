/*
 * Draws the first waiting print prompt with ImGui and turns its clicks and edits into a decision
 * and a status line. print_dialog opens the window inside with_prompts, and show_print_window
 * paints the content and gathers the frame's input as intents. step_print_window then applies them
 * to the prompt, which the drawing helpers only read, so an edit normally shows in the next frame.
 * Decision and status wait in locals and reach finish_frame once with_prompts has returned. Each
 * push onto ImGui's font, colour, style and ID stacks needs its matching pop on the same path.
 */
#include "tessary/print/print_dialog.hpp"

#include "tessary/print/print_window.hpp"
#include "tessary/ui/fonts.hpp"
#include "tessary/ui/palette.hpp"
#include "tessary/ui/widgets.hpp"

#include <imgui.h>

#include <algorithm>
#include <string_view>

namespace tessary::print {

namespace {

using printer::Paper;
using ui::Colour;

void gap(float points) { ImGui::Dummy({0, points}); }

void text(std::string_view s, Colour colour, float size = ui::body_size, ui::Weight weight = ui::Weight::regular) {
  ImGui::PushFont(ui::font(size, weight));
  ImGui::PushStyleColor(ImGuiCol_Text, ui::vec4(colour));
  // Both ends are passed because a string_view need not end in a zero byte. TextUnformatted also
  // leaves a "%" in the text alone.
  ImGui::TextUnformatted(s.data(), s.data() + s.size());
  ImGui::PopStyleColor();
  ImGui::PopFont();
}

// Slanted wrapped text: the font has no italic face, so each glyph's quad leans right.
void italic_text(std::string_view s, Colour colour) {
  ImDrawList* draw = ImGui::GetWindowDrawList();
  // Vertices already in the list belong to earlier widgets, so only those from this index on are
  // slanted. An index stays right when drawing the text makes the buffer grow, where a pointer
  // would not.
  const int first = draw->VtxBuffer.Size;
  ImGui::PushStyleColor(ImGuiCol_Text, ui::vec4(colour));
  // A wrap position of 0 breaks lines at the right edge of the content region.
  ImGui::PushTextWrapPos(0);
  ImGui::TextUnformatted(s.data(), s.data() + s.size());
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
  constexpr float slant = 0.2f;
  // Glyphs are quads of four vertices, top pair first.
  for (int q = first; q + 3 < draw->VtxBuffer.Size; q += 4) {
    ImDrawVert* v = &draw->VtxBuffer[q];
    const float bottom = v[2].pos.y;
    // The shift grows with the height above the quad's bottom edge: on a glyph 10 high the top
    // pair moves right by 2 and the bottom pair stays. It comes after layout, so line breaks and
    // the cursor are those of upright text.
    for (int i = 0; i < 4; ++i) v[i].pos.x += (bottom - v[i].pos.y) * slant;
  }
}

bool filled_button(const char* label) {
  // The font is pushed before the button so that the label is measured as well as drawn in bold.
  ImGui::PushFont(ui::font(ui::body_size, ui::Weight::bold));
  ImGui::PushStyleColor(ImGuiCol_Text, ui::vec4(Colour::paper));
  ImGui::PushStyleColor(ImGuiCol_Button, ui::vec4(Colour::brand));
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ui::vec4(Colour::accent));
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, ui::vec4(Colour::brand));
  const bool clicked = ui::button(label);
  ImGui::PopStyleColor(4);
  ImGui::PopFont();
  return clicked;
}

bool plain_button(const char* label) {
  ImGui::PushStyleColor(ImGuiCol_Text, ui::vec4(Colour::brand));
  // Zero alpha leaves only the label visible until the pointer is over the button.
  ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0, 0, 0, 0));
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ui::vec4(Colour::mist));
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, ui::vec4(Colour::border));
  const bool clicked = ui::button(label);
  ImGui::PopStyleColor(4);
  return clicked;
}

// A list entry whose text is drawn as it is ("##" in a queue's name is not an ImGui label).
bool plain_selectable(const std::string& s, bool selected) {
  // Selectable moves the cursor, so the text position is taken first. Each entry has the same
  // "##entry" label, so the caller must push an ID of its own around each call.
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const bool clicked = ImGui::Selectable("##entry", selected, 0, {0, ImGui::GetTextLineHeight()});
  // Added after the Selectable so that the text lies on top of the hover and selection highlight.
  ImGui::GetWindowDrawList()->AddText(at, ImGui::GetColorU32(ImGuiCol_Text), s.data(),
                                      s.data() + s.size());
  return clicked;
}

// A combo box whose face shows `face` as it is. True while its list is open.
bool combo(const char* label, const std::string& face) {
  // Draw list and position are taken before BeginCombo: while the list is open, the popup is the
  // current window, and the face would be drawn into it. The caller calls EndCombo only when this
  // returns true.
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const ImGuiStyle& style = ImGui::GetStyle();
  const float width = ImGui::CalcItemWidth() - ImGui::GetFrameHeight();  // less the arrow
  const bool open = ImGui::BeginCombo(label, "");
  const ImVec2 pos{at.x + style.FramePadding.x, at.y + style.FramePadding.y};
  // A long name is cut off before the arrow. With an item width of 260, a frame height of 20 and
  // padding of 4, the clip ends 236 from the left edge.
  const ImVec4 clip{at.x, at.y, at.x + width - style.FramePadding.x, at.y + ImGui::GetFrameHeight()};
  // A null font and a size of 0 make ImGui use the current font and size.
  draw->AddText(nullptr, 0, pos, ui::u32(Colour::ink), face.data(), face.data() + face.size(), 0, &clip);
  return open;
}

void header(const ui::Texture* logo) {
  if (logo != nullptr) {
    ImGui::Image(logo->id(), {28, 28});
    ImGui::SameLine(0, 6);
    // The name sits in the middle of the logo's height.
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + (28 - ImGui::GetTextLineHeight()) / 2);
  }
  text("Tessary", Colour::brand, ui::body_size, ui::Weight::bold);
}

// Reports what the user did and leaves the prompt as it is; step_print_window checks the values
// and stores them.
PrintWindowIntents choices(printer::PrintPrompt& prompt) {
  PrintWindowIntents in;
  ImGui::PushStyleColor(ImGuiCol_Text, ui::vec4(Colour::ink));

  ImGui::SetNextItemWidth(260);
  if (combo("Printer", printer_face(prompt))) {
    for (std::size_t i = 0; i < prompt.printers.size(); ++i) {
      // The index as ID keeps two queues with the same display name apart.
      ImGui::PushID(static_cast<int>(i));
      if (plain_selectable(printer_entry_label(prompt.printers[i]), i == prompt.selected)) in.printer = i;
      ImGui::PopID();
    }
    ImGui::EndCombo();
  }
  gap(8);

  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted("Copies");
  ImGui::SameLine();
  // The count the workspace asked for is shown as it would print: between 1 and 99.
  int copies = static_cast<int>(clamp_copies(prompt.copies));
  ImGui::SetNextItemWidth(60);
  // The drag edits a local copy and reports it only on a change. A prompt asking for 150 therefore
  // shows 99 but still holds 150 until the field is edited; step_print_window limits the count
  // again when printing.
  if (ImGui::DragInt("##copies", &copies, 0.25f, static_cast<int>(kMinCopies), static_cast<int>(kMaxCopies), "%d",
                     ImGuiSliderFlags_AlwaysClamp))
    in.copies = copies;
  ImGui::SameLine(0, 16);
  // A printer chosen in this frame already decides whether the box can be ticked.
  printer::PrintPrompt after = prompt;
  if (in.printer) after.selected = *in.printer;
  const bool duplex = two_sided_available(after);
  // On a one-sided printer the box is drawn unticked even while the prompt still says two-sided;
  // step_print_window clears that value later in this frame.
  bool two_sided = duplex && prompt.two_sided;
  ImGui::BeginDisabled(!duplex);
  if (ImGui::Checkbox("Two-sided", &two_sided)) in.two_sided = two_sided;
  ImGui::EndDisabled();
  gap(6);

  const std::string paper(paper_label(prompt.paper));
  if (combo("Paper", paper)) {
    // Relies on the Paper values running without gaps from 0 to Legal. A value added after Legal
    // would not be listed, and step_print_window has the same upper bound.
    for (std::uint8_t i = 0; i <= static_cast<std::uint8_t>(Paper::Legal); ++i) {
      const auto choice = static_cast<Paper>(i);
      ImGui::PushID(i);
      if (plain_selectable(std::string(paper_label(choice)), choice == prompt.paper)) in.paper = choice;
      ImGui::PopID();
    }
    ImGui::EndCombo();
  }
  gap(14);
  ImGui::PopStyleColor();

  in.print = filled_button("Print");
  ImGui::SameLine(0, 8);
  in.cancel = plain_button("Cancel");
  return in;
}

}  // namespace

void show_print_window(const ui::Texture* logo, printer::PrintPrompt& prompt,
                       std::optional<printer::PrintDecision>& decision, std::optional<std::string>& status) {
  header(logo);
  gap(8);
  text("A document was sent from your workspace:", Colour::ink);
  italic_text(quoted_title(prompt.title), Colour::ink);
  gap(10);

  PrintWindowIntents in;
  if (prompt.printers.empty()) {
    text("No local printers are set up on this computer.", Colour::alert, 13);
    gap(12);
    in.close = filled_button("Close");
  } else {
    in = choices(prompt);
  }
  // Runs even when nothing was clicked, since it also clears two-sided on a printer that cannot do
  // it.
  PrintWindowResult result = step_print_window(prompt, in);
  // A slot that is already filled keeps its first value.
  if (result.decision && !decision) decision = std::move(result.decision);
  if (result.status && !status) status = std::move(result.status);
}

void print_dialog(printer::PrintBridge& bridge, const ui::Texture* logo) {
  std::optional<printer::PrintDecision> decision;
  std::optional<std::string> status;
  const bool shown = bridge.with_prompts([&](auto& prompts) {
    if (prompts.empty() || prompts.front().decided) return false;
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    // The pivot of one half puts the window's middle on the viewport's centre. The position is set
    // in each frame, so the window follows a resized viewport and cannot be dragged away.
    ImGui::SetNextWindowPos(viewport->GetCenter(), ImGuiCond_Always, {0.5f, 0.5f});
    ImGui::SetNextWindowSize({400, 420}, ImGuiCond_FirstUseEver);
    // The title bar takes the font and colours current at Begin; the frame is paper with amber.
    ImGui::PushFont(ui::font(ui::body_size, ui::Weight::bold));
    ImGui::PushStyleColor(ImGuiCol_Text, ui::vec4(Colour::brand));
    ImGui::PushStyleColor(ImGuiCol_WindowBg, ui::vec4(Colour::paper));
    ImGui::PushStyleColor(ImGuiCol_Border, ui::vec4(Colour::amber));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1.0f);
    ImGui::Begin(kPrintWindowTitle, nullptr, ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoResize |
                                                 ImGuiWindowFlags_NoSavedSettings);
    // The title bar is drawn by now, so the content gets its own font, text and border colours.
    // They are popped before End, and the outer ones after it.
    ImGui::PushFont(ui::font(ui::body_size));
    ImGui::PushStyleColor(ImGuiCol_Text, ui::vec4(Colour::ink));
    ImGui::PushStyleColor(ImGuiCol_Border, ui::vec4(Colour::border));
    show_print_window(logo, prompts.front(), decision, status);
    ImGui::PopStyleColor(2);
    ImGui::PopFont();
    ImGui::End();
    ImGui::PopStyleVar();
    ImGui::PopStyleColor(3);
    ImGui::PopFont();
    return true;
  });
  // Called in each frame that showed the window, with both slots empty when the user has not
  // answered.
  if (shown) bridge.finish_frame(std::move(decision), std::move(status));
}

}  // namespace tessary::print
