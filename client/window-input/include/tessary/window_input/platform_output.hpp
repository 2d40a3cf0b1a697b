#pragma once
// The output half of the window-input layer: after each frame, the UI's cursor, link to open,
// copied text and input-method area are carried out on the window.

#include <optional>
#include <string>

#include "tessary/window_input/cursor.hpp"
#include "tessary/window_input/frame_input.hpp"
#include "tessary/window_input/input_state.hpp"

namespace tessary::window_input {

struct OpenUrl {
  std::string url;
  bool new_tab = false;  // a browser decides that itself
};

// Present while a text field that takes input-method text has focus; points.
struct ImeOutput {
  Rect rect;
  Rect cursor_rect;
};

struct UiOutput {
  CursorIcon cursor = CursorIcon::Default;
  std::optional<OpenUrl> open_url;
  std::string copied_text;  // empty when nothing was copied
  std::optional<ImeOutput> ime;
};

void apply_platform_output(WindowInputState& state, InputWindow& window, const UiOutput& output);

}  // namespace tessary::window_input
