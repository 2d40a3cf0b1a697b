#pragma once
// The texts a headless frame rendered in one window, title included, in drawing order (read back
// through ImGui's own text log, so only what was really drawn shows). ImGui ends the log with the
// first window that ends, so `draw` should open one window.

#include "tessary/testing/imgui_harness.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <functional>
#include <optional>
#include <string>

namespace tessary::windows::testing {

inline std::string drawn_text(tessary::testing::ImGuiHarness& ui, const std::function<void()>& draw) {
  ui.take_copied_text();
  ImGui::LogToClipboard();
  draw();
  if (GImGui->LogEnabled) ImGui::LogFinish();
  return ui.take_copied_text();
}

// The centre of a window's title-bar close control in the last frame (ImGui makes its id inside
// one object file, so the harness does not see it as an item).
inline std::optional<ImVec2> close_control(const char* window_name) {
  const ImGuiWindow* window = ImGui::FindWindowByName(window_name);
  if (window == nullptr || !window->Active) return std::nullopt;
  const ImGuiStyle& style = ImGui::GetStyle();
  const float size = ImGui::GetFontSize();
  return ImVec2(window->Pos.x + window->Size.x - style.FramePadding.x - size / 2,
                window->Pos.y + style.FramePadding.y + size / 2);
}

}  // namespace tessary::windows::testing
