/*
 * Small drawing helpers over ImGui's immediate mode, plus placement for floating windows. The
 * helpers work from the current cursor and move it on, so the order of calls is the layout; fonts
 * and colours they push are popped before returning. floating_window prepares the next window to
 * begin, while keep_windows_inside corrects existing ones against a given rectangle.
 */
#include "tessary/ui/widgets.hpp"

#include <imgui_internal.h>
#include "tessary/ui/theme.hpp"

#include <algorithm>
#include <cmath>

namespace tessary::ui {

void text(std::string_view line, TextStyle style, bool wrap) {
  ImGui::PushFont(font(style.size, style.weight));
  ImGui::PushStyleColor(ImGuiCol_Text, vec4(style.colour));
  if (wrap) ImGui::PushTextWrapPos(0.0f);
  ImGui::TextUnformatted(line.data(), line.data() + line.size());
  if (wrap) ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
  ImGui::PopFont();
}

void centred_text(std::string_view line, TextStyle style) {
  // The font must be in place before measuring, as CalcTextSize uses the current one.
  ImGui::PushFont(font(style.size, style.weight));
  const float width = ImGui::CalcTextSize(line.data(), line.data() + line.size()).x;
  const float avail = ImGui::GetContentRegionAvail().x;
  if (width < avail) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (avail - width) / 2);
  ImGui::PushStyleColor(ImGuiCol_Text, vec4(style.colour));
  ImGui::TextUnformatted(line.data(), line.data() + line.size());
  ImGui::PopStyleColor();
  ImGui::PopFont();
}

// The smaller ratio keeps the proportions and fits both sides: 200 x 100 into 100 x 100 gives 100
// x 50. Small images are scaled up too.
ImVec2 fit_size(float w, float h, float max_w, float max_h) {
  if (w <= 0 || h <= 0) return {0, 0};
  const float scale = std::min(max_w / w, max_h / h);
  return {w * scale, h * scale};
}

void centred_image(const Texture& texture, float max_w, float max_h) {
  const ImVec2 size =
      fit_size(static_cast<float>(texture.width()), static_cast<float>(texture.height()), max_w, max_h);
  const float avail = ImGui::GetContentRegionAvail().x;
  if (size.x < avail) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (avail - size.x) / 2);
  ImGui::Image(texture.id(), size);
}

void spinner(float size, Colour colour) {
  // Read before Dummy, which reserves the square and moves the cursor on.
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(size, size));
  const float radius = size / 2 - 2;
  const ImVec2 centre(origin.x + size / 2, origin.y + size / 2);
  // Six radians a second is about one turn a second; the arc covers 4.2 radians, roughly two
  // thirds of a circle.
  const float start = static_cast<float>(ImGui::GetTime()) * 6.0f;
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->PathArcTo(centre, radius, start, start + 4.2f, 24);
  draw->PathStroke(u32(colour), 0, std::max(2.0f, size / 9));
}

void floating_window(float width, float height) {
  // Below the top bar, whose height is a frame plus its margins.
  constexpr float top = 48;
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  const ImVec2 room(viewport->WorkSize.x, std::max(0.0f, viewport->WorkSize.y - top));
  const float w = std::min(width, room.x);
  // Position and size apply on first use only, so a window the user moved stays put; the size
  // constraints below are set on every call.
  ImGui::SetNextWindowPos(ImVec2(viewport->WorkPos.x + (room.x - w) / 2, viewport->WorkPos.y + top),
                          ImGuiCond_FirstUseEver);
  ImGui::SetNextWindowSize(ImVec2(w, std::min(height, room.y)), ImGuiCond_FirstUseEver);
  ImGui::SetNextWindowSizeConstraints(ImVec2(0, 0), room);
}

void keep_windows_inside(ImVec2 min, ImVec2 size) {
  if (ImGui::GetCurrentContext() == nullptr || !(size.x > 0) || !(size.y > 0)) return;
  constexpr ImGuiWindowFlags inner = ImGuiWindowFlags_ChildWindow | ImGuiWindowFlags_Tooltip | ImGuiWindowFlags_Popup;
  for (ImGuiWindow* w : GImGui->Windows) {
    if ((w->Flags & inner) != 0) continue;
    const ImVec2 fit(std::min(w->SizeFull.x, size.x), std::min(w->SizeFull.y, size.y));
    if (fit.x != w->SizeFull.x || fit.y != w->SizeFull.y) ImGui::SetWindowSize(w, fit);
    // Uses fit, capped at size, because clamp needs a lower bound no greater than its upper. With
    // min 0, size 800 and a 300 wide window at 700, x becomes 500.
    const ImVec2 pos(std::clamp(w->Pos.x, min.x, min.x + size.x - fit.x), std::clamp(w->Pos.y, min.y, min.y + size.y - fit.y));
    if (pos.x != w->Pos.x || pos.y != w->Pos.y) ImGui::SetWindowPos(w, pos);
  }
}

bool button(const char* label, ImVec2 size) {
  const bool clicked = ImGui::Button(label, size);
  widget_border();
  return clicked;
}

void space(float points) {
  // The item spacing after the last item is part of the gap.
  const float extra = points - ImGui::GetStyle().ItemSpacing.y;
  // With a spacing of 8, 20 points move the cursor by 12 and 5 points by 0: the gap cannot shrink
  // below the spacing.
  ImGui::SetCursorPosY(ImGui::GetCursorPosY() + std::max(0.0f, extra));
}

}  // namespace tessary::ui
