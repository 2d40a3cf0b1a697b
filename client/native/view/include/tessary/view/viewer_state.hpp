#pragma once
// The remote view's state for one session: made when the session starts, dropped (with its
// texture) when it ends.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "tessary/view/desktop_size.hpp"
#include "tessary/view/display_mode.hpp"
#include "tessary/view/gestures.hpp"
#include "tessary/view/picture.hpp"
#include "tessary/view/texture.hpp"
#include "tessary/window_input/frame_input.hpp"

namespace tessary::view {

struct ViewerState {
  std::unique_ptr<ViewTexture> texture;
  FrameUploader uploader;
  Vec2 pan;                     // points; the 100% Pixel picture's offset
  float wheel_accumulator = 0;  // points of wheel motion not sent yet
  float zoom = 1;               // 100% Pixel, 1 to 4
  DesktopSizeRequest last_size_request;
  std::optional<std::uint8_t> reconnect_attempt;
  window_input::Modifiers sent_modifiers;
  bool had_focus = false;
  // Set for a new session: the view takes the keyboard the first time it is drawn, unless a
  // window of the session has taken it by then.
  bool claim_focus = false;
  // An entry of a session window took the keyboard from the view: it comes back when no entry
  // has it any more (the window closed, the entry left).
  bool yielded_to_entry = false;
  bool all_screens = false;
  DisplayMode display_mode = DisplayMode::SharpText;
  std::uint8_t sent_buttons = 0;
  std::optional<Vec2> fine_pointer;  // the window's newest pointer position, finer than ImGui's
  TouchPan touch_pan;
  // Non-modifier keys sent down and not yet up, with the keysym each went down as (which its
  // release repeats), released when focus goes.
  struct HeldKey {
    window_input::Key key{};
    std::uint32_t keysym = 0;
  };
  std::vector<HeldKey> keys_down;
  bool meta_down = false;
  // A key was just pressed as a chord key: the text SDL sends after it is not typed.
  bool chord_key_text_due = false;
  // The session's framebuffer wakes the window when it changes.
  bool wakes_window = false;
  // This frame's unscaled parts of the picture, copied rather than drawn (the draw callbacks'
  // data, kept until the frame is rendered).
  std::vector<PictureCopy> copies;
};

}  // namespace tessary::view
