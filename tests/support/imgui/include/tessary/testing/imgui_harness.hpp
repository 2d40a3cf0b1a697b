#pragma once
// Headless ImGui for screen tests: a context with the application's fonts and theme, frames run
// with NewFrame/Render and no renderer, the rectangle of every item recorded by its label, and
// input fed through the application's own input path (so a press and a release queued together
// take two frames, as they do in the window).
//
//   tessary::testing::ImGuiHarness ui;
//   ui.frame([&] { draw_my_screen(model, intents); });   // lays out, records items
//   ui.click("Connect");                                 // queued for the next frames
//   ui.type("hello");
//   ui.run_input([&] { draw_my_screen(model, intents); });
//
// Link tessary_test_imgui: it records items by wrapping two ImGui functions at link time.

#include "tessary/ui/fonts.hpp"
#include "tessary/ui/imgui_input.hpp"
#include "tessary/ui/texture.hpp"
#include "tessary/window_input/frame_input.hpp"

#include <imgui.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessary::testing {

struct ImGuiItem {
  std::string label;   // as given to the widget, "##" suffix included
  std::string window;  // the window it was drawn in
  ImVec2 min, max;
  bool disabled = false;
  unsigned id = 0;
  ImVec2 centre() const { return {(min.x + max.x) / 2, (min.y + max.y) / 2}; }
  float width() const { return max.x - min.x; }
  float height() const { return max.y - min.y; }
};

// Records the items of the frames drawn while it lives, in any context: a real window's frames,
// for a test that clicks what they drew. Its lookups give the items of the newest frame; no
// harness frame may run meanwhile.
class ItemRecording {
 public:
  ItemRecording();
  ~ItemRecording();
  ItemRecording(const ItemRecording&) = delete;
  ItemRecording& operator=(const ItemRecording&) = delete;

  // As ImGuiHarness::items and item, over the newest frame drawn.
  std::vector<ImGuiItem> items(std::string_view label) const;
  std::optional<ImGuiItem> item(std::string_view label) const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

class ImGuiHarness {
 public:
  // A context of its own, the size of the application's window by default.
  explicit ImGuiHarness(ImVec2 display_size = {520, 700}, float pixels_per_point = 1.0f);
  ~ImGuiHarness();
  ImGuiHarness(const ImGuiHarness&) = delete;
  ImGuiHarness& operator=(const ImGuiHarness&) = delete;

  // One frame: the input that may go in, NewFrame, draw(), Render. The items drawn replace
  // the last frame's.
  void frame(const std::function<void()>& draw);
  // Frames until the queued input is used up, then one more so that results show.
  void run_input(const std::function<void()>& draw, int max_frames = 20);

  // Items of the last frame whose label equals `label`, either whole or the part before "##".
  std::vector<ImGuiItem> items(std::string_view label) const;
  // The one such item; fails the test (and gives nullopt) when there is none or more than one.
  std::optional<ImGuiItem> item(std::string_view label) const;
  const std::vector<ImGuiItem>& all_items() const { return items_; }

  // Input, queued for the next frames in order.
  void queue(window_input::InputEvent event);
  void move_to(ImVec2 pos);
  void click_at(ImVec2 pos, window_input::Button button = window_input::Button::primary);
  // Clicks the centre of the item's rectangle in the last frame; false when there is no such item.
  bool click(std::string_view label);
  void type(std::string_view utf8);
  // As a keyboard types: each character as its key's press, its text and its release ("\t" and
  // "\n" as Tab and Enter, without text), all for the next frame.
  void type_keys(std::string_view ascii);
  void press_key(window_input::Key key, window_input::Modifiers modifiers = {});
  void paste(std::string text);

  // What the last frame drew, as one number: the same number, the same picture.
  std::uint64_t picture() const;
  // The pictures with the item idle (the pointer elsewhere), hovered, and held pressed. The press
  // is let go away from the item, so it clicks nothing. nullopt when there is no such item.
  struct ItemLooks {
    std::uint64_t idle = 0, hovered = 0, pressed = 0;
  };
  std::optional<ItemLooks> item_looks(std::string_view label, const std::function<void()>& draw);

  ImGuiIO& io();
  ImDrawData* draw_data();
  ui::HeadlessTextureFactory& textures() { return textures_; }
  // What ImGui copied to the clipboard since the last call.
  std::string take_copied_text() { return feeder_.take_copied_text(); }
  int frame_count() const { return frames_; }

 private:
  ImGuiContext* context_ = nullptr;
  ImGuiContext* previous_ = nullptr;
  const ui::Fonts* fonts_ = nullptr;
  ui::ImGuiInputFeeder feeder_;
  ui::HeadlessTextureFactory textures_;
  std::vector<ImGuiItem> items_;
  std::vector<window_input::InputEvent> queued_;
  window_input::Modifiers modifiers_;
  int frames_ = 0;
};

}  // namespace tessary::testing
