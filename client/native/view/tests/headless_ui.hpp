#pragma once
// ImGui without a window or renderer: frames are built and their draw lists read back.

#include <imgui.h>

#include <functional>
#include <algorithm>
#include <optional>
#include <vector>

namespace tessary::view::testing {

class HeadlessUi {
 public:
  explicit HeadlessUi(ImVec2 display = {1000, 800}) {
    context_ = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = display;
    io.DeltaTime = 1.0f / 30;
    io.IniFilename = nullptr;
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(1));
  }
  ~HeadlessUi() { ImGui::DestroyContext(context_); }
  HeadlessUi(const HeadlessUi&) = delete;
  HeadlessUi& operator=(const HeadlessUi&) = delete;

  // One frame: `draw` runs inside a borderless, padding-free window covering `rect` (the whole
  // display by default), as the session frame's central panel is.
  void frame(const std::function<void()>& draw, std::optional<ImVec4> rect = std::nullopt) {
    ImGui::NewFrame();
    const ImVec2 size = ImGui::GetIO().DisplaySize;
    const ImVec4 r = rect.value_or(ImVec4{0, 0, size.x, size.y});
    ImGui::SetNextWindowPos({r.x, r.y});
    ImGui::SetNextWindowSize({r.z, r.w});
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {0, 0});
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
    ImGui::Begin("central", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoBringToFrontOnFocus |
                     ImGuiWindowFlags_NoScrollWithMouse);
    ImGui::PopStyleVar(2);
    draw();
    ImGui::End();
    if (extra_) extra_();
    ImGui::Render();
  }
  // Drawn after the central window every frame (another window of the client).
  void also_draw(std::function<void()> extra) { extra_ = std::move(extra); }

  void mouse(ImVec2 pos, bool down = false) {
    ImGui::GetIO().MousePos = pos;
    ImGui::GetIO().MouseDown[0] = down;
  }
  // Press and release at `pos`, each in a frame of its own.
  void click(ImVec2 pos, const std::function<void()>& draw) {
    mouse(pos);
    frame(draw);
    mouse(pos, true);
    frame(draw);
    mouse(pos, false);
    frame(draw);
  }

  // The quads drawn with `texture` (each AddImage is one), with the clip rectangle of their command.
  struct Quad {
    ImVec2 min{1e9f, 1e9f}, max{-1e9f, -1e9f};
    ImVec2 uv_min{1e9f, 1e9f}, uv_max{-1e9f, -1e9f};
    ImVec4 clip{};
  };
  static std::vector<Quad> quads_with(ImTextureID texture) {
    std::vector<Quad> out;
    const ImDrawData* data = ImGui::GetDrawData();
    for (int l = 0; l < data->CmdListsCount; ++l) {
      const ImDrawList* list = data->CmdLists[l];
      for (const ImDrawCmd& cmd : list->CmdBuffer) {
        if (cmd.TextureId != texture || cmd.UserCallback != nullptr) continue;
        for (unsigned q = 0; q + 6 <= cmd.ElemCount; q += 6) {
          Quad d;
          d.clip = cmd.ClipRect;
          for (unsigned i = q; i < q + 6; ++i) {
            const ImDrawVert& v = list->VtxBuffer[list->IdxBuffer[static_cast<int>(cmd.IdxOffset + i)] + cmd.VtxOffset];
            d.min = {std::min(d.min.x, v.pos.x), std::min(d.min.y, v.pos.y)};
            d.max = {std::max(d.max.x, v.pos.x), std::max(d.max.y, v.pos.y)};
            d.uv_min = {std::min(d.uv_min.x, v.uv.x), std::min(d.uv_min.y, v.uv.y)};
            d.uv_max = {std::max(d.uv_max.x, v.uv.x), std::max(d.uv_max.y, v.uv.y)};
          }
          out.push_back(d);
        }
      }
    }
    return out;
  }

 private:
  ImGuiContext* context_ = nullptr;
  std::function<void()> extra_;
};

}  // namespace tessary::view::testing
