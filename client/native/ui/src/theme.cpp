/*
 * Fills an ImGui style from the palette, and draws the outline that shows a widget's hovered or
 * pressed state. The fills of entries and buttons stay the same in those states, so widget_border
 * carries the difference: it lays a coloured rectangle over the item just submitted, while the
 * style's frame border serves the idle state.
 */
#include "tessary/ui/theme.hpp"

#include "tessary/ui/palette.hpp"

namespace tessary::ui {

void apply_theme(ImGuiStyle& style) {
  // Only colours are taken from this temporary style; sizes and spacing already in the caller's
  // style survive, apart from the border widths set at the end.
  ImGuiStyle light;
  ImGui::StyleColorsLight(&light);
  // ImGui's light set goes in first, so that an index not assigned below still has a light-theme
  // colour.
  for (int i = 0; i < ImGuiCol_COUNT; ++i) style.Colors[i] = light.Colors[i];

  ImVec4* c = style.Colors;
  c[ImGuiCol_Text] = vec4(Colour::ink);
  c[ImGuiCol_WindowBg] = vec4(Colour::paper);
  c[ImGuiCol_ChildBg] = vec4(Colour::paper);
  c[ImGuiCol_PopupBg] = vec4(Colour::paper);
  c[ImGuiCol_MenuBarBg] = vec4(Colour::mist);
  c[ImGuiCol_Border] = vec4(Colour::border);
  c[ImGuiCol_BorderShadow] = ImVec4(0, 0, 0, 0);
  // Text entries are the "extreme" background: paper.
  c[ImGuiCol_FrameBg] = vec4(Colour::paper);
  c[ImGuiCol_FrameBgHovered] = vec4(Colour::paper);
  c[ImGuiCol_FrameBgActive] = vec4(Colour::paper);
  // Buttons use the weak fill.
  c[ImGuiCol_Button] = vec4(Colour::mist);
  c[ImGuiCol_ButtonHovered] = vec4(Colour::mist);
  c[ImGuiCol_ButtonActive] = vec4(Colour::mist);
  c[ImGuiCol_Header] = vec4(Colour::mist);
  c[ImGuiCol_HeaderHovered] = vec4(Colour::mist);
  c[ImGuiCol_HeaderActive] = vec4(Colour::mist);
  c[ImGuiCol_TitleBg] = vec4(Colour::mist);
  c[ImGuiCol_TitleBgActive] = vec4(Colour::mist);
  c[ImGuiCol_TitleBgCollapsed] = vec4(Colour::mist);
  c[ImGuiCol_CheckMark] = vec4(Colour::brand);
  c[ImGuiCol_SliderGrab] = vec4(Colour::accent);
  c[ImGuiCol_SliderGrabActive] = vec4(Colour::brand);
  c[ImGuiCol_Separator] = vec4(Colour::border);
  c[ImGuiCol_SeparatorHovered] = vec4(Colour::accent);
  c[ImGuiCol_SeparatorActive] = vec4(Colour::brand);
  c[ImGuiCol_ResizeGrip] = vec4(Colour::border);
  c[ImGuiCol_ResizeGripHovered] = vec4(Colour::accent);
  c[ImGuiCol_ResizeGripActive] = vec4(Colour::brand);
  c[ImGuiCol_Tab] = vec4(Colour::mist);
  c[ImGuiCol_TabHovered] = vec4(Colour::paper);
  c[ImGuiCol_TabActive] = vec4(Colour::paper);
  c[ImGuiCol_TableRowBgAlt] = vec4(Colour::mist);
  c[ImGuiCol_TableBorderLight] = vec4(Colour::border);
  c[ImGuiCol_TableBorderStrong] = vec4(Colour::border);
  // The selection: RGBA (4, 27, 17, 64) premultiplied, i.e. (16, 108, 68) at alpha 64.
  c[ImGuiCol_TextSelectedBg] = ImVec4(16 / 255.0f, 108 / 255.0f, 68 / 255.0f, 64 / 255.0f);
  c[ImGuiCol_NavHighlight] = vec4(Colour::brand);
  c[ImGuiCol_DragDropTarget] = vec4(Colour::accent);

  style.FrameBorderSize = border_inactive;
  style.WindowBorderSize = border_static;
  style.ChildBorderSize = border_static;
  style.PopupBorderSize = border_static;
}

// Must come straight after the widget, since ImGui's item queries refer to the last item
// submitted.
void widget_border() {
  const bool active = ImGui::IsItemActive();
  const bool hovered = ImGui::IsItemHovered();
  if (!active && !hovered) return;  // the style's own border is the idle one
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImGuiStyle& style = ImGui::GetStyle();
  // Active wins over hovered: an item held under the pointer is both, and gets brand at
  // border_active. Added after the item's own shapes, the outline lands on top of them.
  draw->AddRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax(), u32(active ? Colour::brand : Colour::accent),
                style.FrameRounding, 0, active ? border_active : border_hovered);
}

}  // namespace tessary::ui
