/*
 * Carries one frame's UI output to the window, clipboard and URL opener. WindowInputState
 * remembers the cursor, IME permission and IME area last applied, so unchanged values are mostly
 * not sent again. Permission is settled before the area is placed.
 */
#include "tessary/window_input/platform_output.hpp"

#include "tessary/log.hpp"

namespace tessary::window_input {

void apply_platform_output(WindowInputState& s, InputWindow& window, const UiOutput& out) {
  if (s.current_cursor != out.cursor) {
    if (s.pointer_pos) {
      s.current_cursor = out.cursor;
      if (out.cursor == CursorIcon::None) {
        window.set_cursor_visible(false);
      } else {
        window.set_cursor_visible(true);
        window.set_cursor_icon(out.cursor);
      }
    } else {
      // Outside the window; set the shape again once the pointer is back.
      s.current_cursor.reset();
    }
  }

  if (out.open_url) {
    if (s.url_opener)
      s.url_opener->open(out.open_url->url);
    else
      log::warn(kLogTarget, "Failed to open url", {{"error", "no URL opener"}});
  }

  // Empty text means nothing was copied, so the clipboard keeps its content.
  if (!out.copied_text.empty()) write_text(s.clipboard, out.copied_text);

  const bool allow = out.ime.has_value();
  if (allow != s.allow_ime) {
    s.allow_ime = allow;
    window.set_ime_allowed(allow);
  }

  if (out.ime) {
    const float ppp = window_pixels_per_point(*s.ui, window);
    const Rect rect{{out.ime->rect.min.x * ppp, out.ime->rect.min.y * ppp},
                    {out.ime->rect.max.x * ppp, out.ime->rect.max.y * ppp}};
    // After a frame with events the area is sent even if unchanged. At 1.5 pixels per point, a
    // corner at (10, 20) becomes (15, 30).
    if (s.ime_rect != rect || s.last_frame_had_events) {
      s.ime_rect = rect;
      window.set_ime_cursor_area(rect.min, {rect.width(), rect.height()});
    }
  } else {
    s.ime_rect.reset();
  }
}

}  // namespace tessary::window_input
