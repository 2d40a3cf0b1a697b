#pragma once
// Feeds the window-input layer's frame-input record to ImGui 1.86, whose input is state-based:
// a button or key that changes twice in one frame (a quick click) would be lost, so the second
// change and every event after it wait for the next frame. A button change after a pointer move
// waits a frame too, so that ImGui knows what the pointer hovers when the press comes.

#include "tessary/window_input/frame_input.hpp"

#include <imgui.h>

#include <bitset>
#include <deque>
#include <string>

namespace tessary::ui {

class ImGuiInputFeeder {
 public:
  // Maps ImGui's named keys onto the window-input key set and routes ImGui's clipboard through
  // the feeder (a paste reads the pasted text; a copy lands in copied_text()).
  void install(ImGuiIO& io);

  // Queues a frame's events behind those still waiting.
  void push(window_input::FrameInput input);
  // Applies what may go into this frame; call before ImGui::NewFrame.
  void apply(ImGuiIO& io);
  // Events wait for the next frame, which should come soon.
  bool pending() const { return !queue_.empty(); }

  // Text ImGui copied or cut during the last frames; taking it empties it.
  std::string take_copied_text();

 private:
  static const char* get_clipboard(void* self);
  static void set_clipboard(void* self, const char* text);

  std::deque<window_input::InputEvent> queue_;
  window_input::Modifiers latest_modifiers_;
  std::string paste_text_;
  std::string copied_text_;
  // Keys held down for a copy, cut or paste command, released with the next frame.
  std::bitset<window_input::kKeyCount> command_keys_;
};

}  // namespace tessary::ui
