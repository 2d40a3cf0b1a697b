#pragma once
// Feeds the window-input layer's frame-input record to ImGui 1.86, whose input is state-based:
// a button or key that changes twice in one frame (a quick click) would be lost, so the second
// change and every event after it wait for the next frame. A button change after a pointer move
// waits a frame too, so that ImGui knows what the pointer hovers when the press comes.
//
// Typing keeps its order across a move of the keyboard from one entry to another. ImGui hands a
// frame's typed characters to the entry active when it draws, takes them in before that frame's
// keys, moves the keyboard on a Tab or a focus request one frame later, and gives an entry none
// of the characters of the frame it takes the keyboard in. So: what follows a key that edits or
// leaves an entry (Tab, Enter, the arrows, Backspace, a shortcut), or a click, waits for the next
// frame; while the keyboard is on its way to an entry, keys and text wait until it has arrived;
// and characters an entry did not take because it took the keyboard in that very frame go in
// again, ahead of the rest. The first frame, and a screen that leads to an entry (ui::hold_typing),
// hold typing back until the entry has the keyboard.

#include "tessary/window_input/frame_input.hpp"

#include <imgui.h>

#include <bitset>
#include <deque>
#include <string>

namespace tessary::ui {

class ImGuiInputFeeder {
 public:
  ImGuiInputFeeder() = default;
  ImGuiInputFeeder(const ImGuiInputFeeder&) = delete;
  ImGuiInputFeeder& operator=(const ImGuiInputFeeder&) = delete;
  ~ImGuiInputFeeder();

  // Maps ImGui's named keys onto the window-input key set and routes ImGui's clipboard through
  // the feeder (a paste reads the pasted text; a copy lands in copied_text()).
  void install(ImGuiIO& io);

  // Queues a frame's events behind those still waiting.
  void push(window_input::FrameInput input);
  // Applies what may go into this frame; call before ImGui::NewFrame.
  void apply(ImGuiIO& io);
  // Call after the frame's widgets and before ImGui::Render: typed characters that no entry
  // took, because the keyboard was moving to one, wait for the next frame; the text a paste in
  // this frame handed the entry is wiped.
  void end_frame(ImGuiIO& io);
  // Events wait for the next frame, or the keyboard moves to an entry in it: it should come soon.
  bool pending() const;

  // Text ImGui copied or cut during the last frames; taking it empties it.
  std::string take_copied_text();

 private:
  static const char* get_clipboard(void* self);
  static void set_clipboard(void* self, const char* text);

  std::deque<window_input::InputEvent> queue_;
  window_input::Modifiers latest_modifiers_;
  // The modifiers of the last event handed to ImGui: those in effect where the feed has got to.
  window_input::Modifiers fed_modifiers_;
  std::string paste_text_;
  std::string copied_text_;
  // Keys held down for a copy, cut or paste command, released with the next frame.
  std::bitset<window_input::kKeyCount> command_keys_;
  // Frames in a row that kept the keyboard's input back for a move of the keyboard; a move that
  // never arrives holds it no longer than a couple of frames.
  int held_frames_ = 0;
  bool held_too_long_ = false;
  // How long a screen on its way to an entry has held typing back.
  float held_seconds_ = 0;
  bool first_frame_ = true;
  bool tabbed_ = false;  // a Tab went in this frame
};

}  // namespace tessary::ui
