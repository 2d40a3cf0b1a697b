/*
 * Collects window events into the input the UI takes for its next frame. handle_window_event has
 * an SDL event translated and applies each resulting window event to s.pending; take_frame_input
 * hands the batch over and empties what happened once, such as events and dropped files.
 * Modifiers, focus, theme and hovered files stay in pending from one frame to the next. Buttons,
 * wheel and keys are stamped with the modifiers pending at that moment, so a ModifiersChanged has
 * to be applied ahead of the key it belongs to.
 */
#include "tessary/window_input/input_state.hpp"

#include <SDL2/SDL_keyboard.h>

#include <cmath>
#include <cstring>
#include <utility>

#include "tessary/log.hpp"

namespace tessary::window_input {
namespace {

namespace we = window_event;

// Joins the lambdas given to std::visit into one callable; a window event type that none of them
// takes then fails to compile.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// At 2 pixels per point, pixel 300 is point 150. `ppp` must not be zero.
Vec2 to_points(float x, float y, float ppp) { return {x / ppp, y / ppp}; }

// Stable within a run, which is all the UI asks of a device id.
std::uint64_t device_hash(std::int64_t device) {
  // FNV-1a over the eight bytes of the id, lowest first, so the result does not depend on the
  // machine's byte order.
  std::uint64_t h = 0xcbf29ce484222325ull;
  auto v = static_cast<std::uint64_t>(device);
  for (int i = 0; i < 8; ++i) {
    h ^= (v >> (8 * i)) & 0xFF;
    h *= 0x100000001b3ull;
  }
  return h;
}

void pointer_moved(WindowInputState& s, Vec2 pos) {
  s.pointer_pos = pos;
  s.pending.events.emplace_back(PointerMoved{pos});
}

void pointer_button(WindowInputState& s, Button button, bool pressed) {
  if (!s.pointer_pos) return;  // a press before any motion has nowhere to land
  s.pending.events.emplace_back(PointerButton{*s.pointer_pos, button, pressed, s.pending.modifiers});
}

// With the position gone, pointer_button drops presses and releases until the next motion sets
// one.
void pointer_gone(WindowInputState& s) {
  s.pointer_pos.reset();
  s.pending.events.emplace_back(PointerGone{});
}

std::optional<Button> button_of(we::MouseButtonKind kind) {
  switch (kind) {
    case we::MouseButtonKind::left: return Button::primary;
    case we::MouseButtonKind::right: return Button::secondary;
    case we::MouseButtonKind::middle: return Button::middle;
    case we::MouseButtonKind::back: return Button::extra1;
    case we::MouseButtonKind::forward: return Button::extra2;
    case we::MouseButtonKind::other: break;
  }
  return std::nullopt;
}

// Each touch is passed on as a Touch, and one at a time also plays the mouse. If finger 7 goes
// down and then finger 8, only 7 moves the pointer and presses the primary button; 8 yields Touch
// events alone while 7 is down.
void touch(WindowInputState& s, const we::TouchInput& t, float ppp) {
  const Vec2 pos = to_points(t.x, t.y, ppp);
  s.pending.events.emplace_back(Touch{device_hash(t.device), t.id, t.phase, pos, t.force});
  if (s.pointer_touch_id && *s.pointer_touch_id != t.id) return;  // another touch drives the pointer
  switch (t.phase) {
    case TouchPhase::start:
      s.pointer_touch_id = t.id;
      pointer_moved(s, pos);
      pointer_button(s, Button::primary, true);
      break;
    case TouchPhase::move:
      pointer_moved(s, pos);
      break;
    case TouchPhase::end:
      s.pointer_touch_id.reset();
      // The release has to come before pointer_gone, which clears the position that pointer_button
      // needs.
      pointer_button(s, Button::primary, false);
      pointer_gone(s);
      break;
    case TouchPhase::cancel:
      // No release is sent for a cancelled touch, only the pointer's leaving, so that it does not
      // end as a click.
      s.pointer_touch_id.reset();
      pointer_gone(s);
      break;
  }
}

// Decodes UTF-8; false for malformed text and for characters the UI must not type: controls
// and the private-use planes.
bool printable(std::string_view text) {
  // One bad character rejects the whole text; an empty text passes.
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    char32_t cp;
    std::size_t n;
    if (b < 0x80) {
      cp = b, n = 1;
    } else if ((b & 0xE0) == 0xC0) {
      cp = b & 0x1F, n = 2;
    } else if ((b & 0xF0) == 0xE0) {
      cp = b & 0x0F, n = 3;
    } else if ((b & 0xF8) == 0xF0) {
      cp = b & 0x07, n = 4;
    } else {
      return false;
    }
    // A sequence cut short by the end of the text is malformed, and the check keeps the loop below
    // inside it.
    if (i + n > text.size()) return false;
    for (std::size_t k = 1; k < n; ++k) {
      const auto c = static_cast<unsigned char>(text[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (c & 0x3F);
    }
    // The smallest code point that needs n bytes, indexed by n. It rejects overlong forms: C0 AF
    // decodes to 0x2F with n = 2, which is below 0x80.
    static constexpr char32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    if (cp < 0x20 || cp == 0x7F) return false;
    if ((cp >= 0xE000 && cp <= 0xF8FF) || (cp >= 0xF0000 && cp <= 0xFFFFD) || (cp >= 0x100000 && cp <= 0x10FFFD))
      return false;
    i += n;
  }
  return true;
}

}  // namespace

WindowInputState create_input_state(std::shared_ptr<const UiContext> ui, InputStateOptions options) {
  WindowInputState s;
  s.ui = std::move(ui);
  s.viewport_id = options.viewport_id;
  s.clock = options.clock != nullptr ? options.clock : &rt::SystemClock::instance();
  // Taken from the same clock that take_frame_input reads, as frame times are counted from here.
  s.start_time = s.clock->now();
  s.pending.viewport_id = options.viewport_id;
  s.pending.focused = false;  // the window reports focus later
  s.pending.viewports[kRootViewport].native_pixels_per_point = options.native_pixels_per_point;
  s.pending.system_theme = options.theme;
  s.pending.max_texture_side = options.max_texture_side;
  s.clipboard = open_window_clipboard(options.display);
  s.url_opener = std::move(options.url_opener);
  return s;
}

// Adds a key's events to the batch: a clipboard event alone, or a KeyEvent that a Text may follow.
// The modifiers are those already pending, not read from the key.
void handle_key_event(WindowInputState& s, const RawKey& key) {
  const bool pressed = key.pressed;
  const std::optional<Key> physical = physical_key(key.scancode);
  const LogicalKey logical = logical_key(key.keycode, key.num_lock);
  if (logical.unknown_named) log::trace(kLogTarget, "Unknown key", {{"key", SDL_GetKeyName(key.keycode)}});
  // The key the layout gives wins; the position on the keyboard serves only where the layout gives
  // none that the UI knows.
  const std::optional<Key> active = logical.key ? logical.key : physical;
  const Modifiers mods = s.pending.modifiers;
  auto& events = s.pending.events;

  if (active) {
    if (pressed) {
      const bool command = mods.command;
      // Clipboard keys return early on a press, so neither a KeyEvent nor a Text comes with them.
      // Their release does reach the UI as a plain KeyEvent.
      if (*active == Key::Cut || (command && *active == Key::X)) {
        events.emplace_back(Cut{mods});
        return;
      }
      if (*active == Key::Copy || (command && *active == Key::C)) {
        events.emplace_back(Copy{mods});
        return;
      }
      if (*active == Key::Paste || (command && *active == Key::V)) {
        if (auto text = paste_text(s.clipboard)) {
          events.emplace_back(Paste{std::move(*text), mods});
          return;
        }
        // Nothing to paste as text: the viewer reads this as a request to paste files.
        events.emplace_back(KeyEvent{Key::Paste, physical, true, false, mods});
        return;
      }
    }
    events.emplace_back(KeyEvent{*active, physical, pressed, false, mods, key.shifted_keysym});
  }

  // Typed text goes in besides the KeyEvent, and for presses only. With Ctrl held the key is a
  // shortcut, and its letter must not land in a text field. Alt alone does not hold text back.
  if (key.text && !key.text->empty() && pressed && !mods.ctrl && !mods.command && !mods.mac_cmd &&
      printable(*key.text))
    events.emplace_back(Text{*key.text});
}

// Applies one window event to the pending input. The outcome says whether to repaint and whether
// the UI consumed the event, which is asked of the UI as it stands now, before it has seen this
// input.
EventOutcome apply_window_event(WindowInputState& s, const InputWindow& window, const WindowEvent& event) {
  const UiContext& ui = *s.ui;
  return std::visit(
      Overloaded{
          [&](const we::ScaleFactorChanged& e) {
            s.pending.viewports[s.viewport_id].native_pixels_per_point = e.scale;
            return EventOutcome{true, false};
          },
          [&](const we::MouseButton& e) {
            if (auto b = button_of(e.button)) pointer_button(s, *b, e.pressed);
            return EventOutcome{true, ui.wants_pointer_input()};
          },
          [&](const we::MouseWheel& e) {
            Vec2 delta{e.dx, e.dy};
            // Only point deltas arrive in pixels and are scaled; other units, such as lines, pass
            // through unchanged.
            if (e.unit == WheelUnit::point) delta = to_points(e.dx, e.dy, window_pixels_per_point(ui, window));
            s.pending.events.emplace_back(MouseWheel{e.unit, delta, s.pending.modifiers});
            return EventOutcome{true, ui.wants_pointer_input()};
          },
          [&](const we::CursorMoved& e) {
            pointer_moved(s, to_points(e.x, e.y, window_pixels_per_point(ui, window)));
            // A motion is the UI's only while it owns a drag or press; merely passing over one of
            // its windows does not consume it, unlike a button or the wheel.
            return EventOutcome{true, ui.is_using_pointer()};
          },
          [&](const we::CursorLeft&) {
            pointer_gone(s);
            return EventOutcome{true, false};
          },
          [&](const we::TouchInput& e) {
            touch(s, e, window_pixels_per_point(ui, window));
            return EventOutcome{true, e.phase == TouchPhase::move ? ui.is_using_pointer() : ui.wants_pointer_input()};
          },
          [&](const we::Ime&) { return EventOutcome{true, ui.wants_keyboard_input()}; },
          [&](const we::KeyboardInput& e) {
            // Synthetic presses are dropped, as nobody typed them; synthetic releases go on, so
            // that no key stays held in the UI.
            if (e.synthetic && e.key.pressed) return EventOutcome{true, false};
            handle_key_event(s, e.key);
            // Tab counts as consumed even when the UI does not want the keyboard.
            const bool tab = logical_key(e.key.keycode, e.key.num_lock).key == Key::Tab;
            return EventOutcome{true, ui.wants_keyboard_input() || tab};
          },
          [&](const we::FocusChanged& e) {
            s.pending.focused = e.focused;
            s.pending.events.emplace_back(WindowFocused{e.focused});
            return EventOutcome{true, false};
          },
          [&](const we::FileHovered& e) {
            s.pending.hovered_files.push_back({e.path, {}});
            return EventOutcome{true, false};
          },
          [&](const we::FileHoverCancelled&) {
            s.pending.hovered_files.clear();
            return EventOutcome{true, false};
          },
          [&](const we::FileDropped& e) {
            s.pending.hovered_files.clear();
            s.pending.dropped_files.push_back({e.path, {}, {}, std::nullopt, std::nullopt});
            return EventOutcome{true, false};
          },
          [&](const we::ModifiersChanged& e) {
            // Ctrl also sets `command`, which is what makes Ctrl+X, C and V clipboard keys in
            // handle_key_event; the Mac command key is never reported.
            s.pending.modifiers = Modifiers{e.alt, e.ctrl, e.shift, false, e.ctrl};
            return EventOutcome{true, false};
          },
          [&](const we::ThemeChanged& e) {
            s.pending.system_theme = e.theme;
            return EventOutcome{true, false};
          },
          [&](const we::PinchGesture& e) {
            // The exponential turns a signed delta into a factor: 0 gives 1, 0.1 about 1.105 and
            // -0.1 about 0.905, so opposite pinches cancel out.
            s.pending.events.emplace_back(Zoom{std::exp(e.delta)});
            return EventOutcome{true, ui.wants_pointer_input()};
          },
          [&](const we::Passive&) { return EventOutcome{true, false}; },
          [&](const we::Unhandled&) { return EventOutcome{false, false}; },
      },
      event);
}

// One SDL event may become several window events. All are applied, even after one was consumed,
// and the result is true where any of theirs is.
EventOutcome handle_window_event(WindowInputState& s, const InputWindow& window, const SDL_Event& event) {
  EventOutcome out;
  for (const WindowEvent& e : translate_sdl_event(event, window)) {
    const EventOutcome o = apply_window_event(s, window, e);
    out.repaint = out.repaint || o.repaint;
    out.consumed = out.consumed || o.consumed;
  }
  return out;
}

FrameInput take_frame_input(WindowInputState& s, const InputWindow& window) {
  const auto now = s.clock->now();
  // A clock that reads earlier than the start gives 0 rather than a negative time.
  s.pending.time = now > s.start_time ? std::chrono::duration<double>(now - s.start_time).count() : 0.0;

  const float ppp = window_pixels_per_point(*s.ui, window);
  const PixelSize size = window.inner_size();
  // 1920 pixels at 1.5 pixels per point make a width of 1280 points.
  const float w = static_cast<float>(size.width) / ppp, h = static_cast<float>(size.height) / ppp;
  // A minimised window reports zero.
  s.pending.screen_rect = w > 0 && h > 0 ? std::optional<Rect>(Rect{{0, 0}, {w, h}}) : std::nullopt;
  s.pending.viewport_id = s.viewport_id;
  s.pending.viewports[s.viewport_id].native_pixels_per_point = window.scale_factor();

  FrameInput out;
  out.viewport_id = s.pending.viewport_id;
  out.viewports = s.pending.viewports;
  // What is exchanged goes out once and is reset; what is copied holds until an event changes it.
  // So max_texture_side reaches only the first frame taken after it was set.
  out.screen_rect = std::exchange(s.pending.screen_rect, std::nullopt);
  out.max_texture_side = std::exchange(s.pending.max_texture_side, std::nullopt);
  out.time = s.pending.time;
  out.modifiers = s.pending.modifiers;
  out.events = std::exchange(s.pending.events, {});
  // Copied, since a drag may stay over the window for many frames; a drop or a cancelled hover
  // clears it.
  out.hovered_files = s.pending.hovered_files;
  out.dropped_files = std::exchange(s.pending.dropped_files, {});
  out.focused = s.pending.focused;
  out.system_theme = s.pending.system_theme;
  // Asks `out`, as the pending events were emptied above.
  s.last_frame_had_events = !out.events.empty();
  return out;
}

}  // namespace tessary::window_input
