#include "tessary/ui/entries.hpp"

#include <imgui_internal.h>

#include <utility>

namespace tessary::ui {

namespace {

// The entry last given the keyboard, and in which frame.
struct Given {
  ImGuiContext* context = nullptr;
  ImGuiID id = 0;
  int frame = -1;
};
Given g_given;
bool g_typing_held = false;

}  // namespace

void give_keyboard(ImGuiID id) {
  ImGuiContext& g = *GImGui;
  // An item a click activated in this frame keeps the keyboard.
  if (g.ActiveId != 0 && g.ActiveId != id && g.ActiveIdIsJustActivated && g.ActiveIdSource == ImGuiInputSource_Mouse)
    return;
  // As a Tab does: ImGui activates the item as an entry in the next frame.
  g.NavNextActivateId = id;
  g.NavNextActivateFlags = ImGuiActivateFlags_PreferInput;
  g_given = {&g, id, g.FrameCount};
}

void entry_drawn(ImGuiID id) {
  ImGuiContext& g = *GImGui;
  if (g_given.context != &g || g_given.id != id || g.ActiveId != id || !g.ActiveIdIsJustActivated) return;
  // A request older than the frame before is not what activated it.
  if (g.FrameCount - g_given.frame <= 2 && g.InputTextState.ID == id) {
    // ImGui selects the whole text of an entry activated this way.
    ImGuiInputTextState& state = g.InputTextState;
    state.Stb.cursor = state.CurLenW;
    state.ClearSelection();
  }
  g_given = {};
}

void click_moves_keyboard() {
  ImGuiContext* g = GImGui;
  if (g == nullptr || g_given.context != g) return;
  // Left pending, the request would take the keyboard from the entry the click activates in the
  // same frame, and the text typed after the click would land in the entry the code chose.
  // A click on no item leaves the request alone; what the pointer hovered in the last frame is
  // what the press lands on.
  if (g->HoveredId == 0 || g->HoveredId == g_given.id) return;
  if (g->NavNextActivateId == g_given.id) {
    g->NavNextActivateId = 0;
    g->NavNextActivateFlags = ImGuiActivateFlags_None;
  }
  g_given = {};
}

bool entry_takes_keyboard() {
  const ImGuiContext* g = GImGui;
  if (g == nullptr) return false;
  if (g->ActiveId != 0 && g->InputTextState.ID == g->ActiveId) return true;
  return g->NavNextActivateId != 0 || g->NavActivateInputId != 0;
}

void hold_typing() { g_typing_held = true; }

bool take_typing_held() { return std::exchange(g_typing_held, false); }

}  // namespace tessary::ui
