// The display-mode panel drawn headless and clicked where its buttons are.

#include <gtest/gtest.h>

#include "headless_ui.hpp"
#include "tessary/view/remote_view.hpp"

namespace v = tessary::view;
using v::testing::HeadlessUi;

namespace {

class DisplayModeWindow : public ::testing::Test {
 protected:
  void draw() { v::display_mode_window(theme, open, changed, viewer); }
  // The centre of the n-th button of the row (0 is "Close"), laid out as the panel lays it out
  // in a window wide enough for one line.
  ImVec2 button(int n) {
    ImVec2 centre;
    ui.frame([&] {
      const ImGuiStyle& style = ImGui::GetStyle();
      const std::string zoom = std::to_string(v::zoom_percent(viewer.zoom)) + "%";
      const std::vector<std::string> labels = {"Close", "Sharp Text", "Balanced", "Low Bandwidth", "Fit to Window",
                                               "100% Pixel", "-", zoom, "+"};
      float x = 0;
      for (int i = 0; i <= n; ++i) {
        const float w = ImGui::CalcTextSize(labels[static_cast<std::size_t>(i)].c_str()).x + style.FramePadding.x * 2;
        if (i == n) centre = {x + w / 2, ImGui::GetFrameHeight() / 2};
        x += w + style.ItemSpacing.x;
      }
      draw();
    });
    return centre;
  }
  void click(int n) {
    const ImVec2 at = button(n);
    ui.click(at, [&] { draw(); });
  }

  HeadlessUi ui{{1200, 200}};
  v::ViewTheme theme;
  v::ViewerState viewer;
  bool open = true, changed = false;
};

TEST_F(DisplayModeWindow, ButtonsChooseModesAndStepTheZoom) {
  ui.frame([&] { draw(); });
  click(8);  // "+"
  EXPECT_TRUE(changed);
  EXPECT_EQ(viewer.zoom, 1.25f);
  for (int i = 0; i < 7; ++i) click(8);
  EXPECT_EQ(v::zoom_percent(viewer.zoom), 400u);
  click(6);  // "-"
  EXPECT_EQ(v::zoom_percent(viewer.zoom), 320u);
  viewer.pan = {10, 10};
  click(5);  // "100% Pixel"
  EXPECT_EQ(viewer.display_mode, v::DisplayMode::OnePixel);
  EXPECT_EQ(viewer.zoom, 1.0f);
  EXPECT_EQ(viewer.pan, (v::Vec2{0, 0}));
  click(8);
  click(7);  // the percentage resets
  EXPECT_EQ(viewer.zoom, 1.0f);
  changed = false;
  click(0);  // "Close"
  EXPECT_FALSE(open);
  EXPECT_TRUE(changed);
  EXPECT_EQ(viewer.display_mode, v::DisplayMode::OnePixel) << "the mode stays for the next time";
}

TEST_F(DisplayModeWindow, TheCurrentModeIsAmberAndNamedBelow) {
  viewer.display_mode = v::DisplayMode::LowBandwidth;
  ui.frame([&] { draw(); });
  int amber = 0, paper_text = 0;
  const ImDrawData* data = ImGui::GetDrawData();
  for (int l = 0; l < data->CmdListsCount; ++l)
    for (const ImDrawVert& vert : data->CmdLists[l]->VtxBuffer) {
      amber += vert.col == theme.amber;
      paper_text += vert.col == theme.paper;
    }
  EXPECT_EQ(amber, 4) << "one button background";
  EXPECT_GT(paper_text, 0);
}

// Hovered and pressed, the current mode keeps its amber background, so its paper label stays
// readable on it.
TEST_F(DisplayModeWindow, TheCurrentModeKeepsItsBackgroundWhileHoveredAndPressed) {
  viewer.display_mode = v::DisplayMode::Balanced;
  const ImVec2 at = button(2);
  auto amber_vertices = [&] {
    int amber = 0;
    const ImDrawData* data = ImGui::GetDrawData();
    for (int l = 0; l < data->CmdListsCount; ++l)
      for (const ImDrawVert& vert : data->CmdLists[l]->VtxBuffer) amber += vert.col == theme.amber;
    return amber;
  };
  ui.mouse(at);
  ui.frame([&] { draw(); });
  ui.frame([&] { draw(); });
  EXPECT_EQ(amber_vertices(), 4) << "hovered";
  ui.mouse(at, true);
  ui.frame([&] { draw(); });
  EXPECT_EQ(amber_vertices(), 4) << "pressed";
}

// In a panel that fits its content, as the session frame shows it, the width is the same in
// every mode: the description line wraps instead of widening it.
TEST_F(DisplayModeWindow, ThePanelKeepsItsWidthWhateverTheMode) {
  std::vector<float> widths;
  for (v::DisplayMode mode : {v::DisplayMode::SharpText, v::DisplayMode::Balanced, v::DisplayMode::LowBandwidth,
                              v::DisplayMode::FitToWindow, v::DisplayMode::OnePixel}) {
    viewer.display_mode = mode;
    float width = 0;
    ui.also_draw([&] {
      ImGui::SetNextWindowPos({1190, 10}, ImGuiCond_Always, {1, 0});
      ImGui::Begin("panel", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_AlwaysAutoResize);
      draw();
      width = ImGui::GetWindowWidth();
      ImGui::End();
    });
    for (int i = 0; i < 4; ++i) ui.frame([] {});
    widths.push_back(width);
  }
  for (float w : widths) EXPECT_FLOAT_EQ(w, widths.front());
}

}  // namespace
