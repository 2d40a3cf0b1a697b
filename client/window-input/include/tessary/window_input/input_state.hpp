#pragma once
// The window-input layer's record of the application window, and its input half: every window
// event becomes UI input events in the pending frame-input record, which the runner takes once
// per frame.
//
// SDL events are first turned into WindowEvent (the window events the layer knows), and those
// are applied. The runner calls handle_window_event for every SDL event; tests and other event
// sources may apply WindowEvents directly (SDL has no pixel wheel unit, no file hover and no
// theme events, for example).

#include <SDL2/SDL_events.h>

#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "tessary/runtime/clock.hpp"
#include "tessary/window_input/clipboard.hpp"
#include "tessary/window_input/cursor.hpp"
#include "tessary/window_input/frame_input.hpp"
#include "tessary/window_input/url_opener.hpp"
#include "tessary/window_input/window.hpp"

namespace tessary::window_input {

inline constexpr std::string_view kLogTarget = "tessary_window_input";

struct WindowInputState {
  std::shared_ptr<const UiContext> ui;
  ViewportId viewport_id = kRootViewport;
  const rt::Clock* clock = nullptr;
  rt::Clock::time_point start_time{};
  FrameInput pending;
  std::optional<Vec2> pointer_pos;  // points; none while the pointer is outside the window
  std::optional<CursorIcon> current_cursor;
  WindowClipboard clipboard;
  std::optional<std::uint64_t> pointer_touch_id;
  bool allow_ime = false;
  std::optional<Rect> ime_rect;  // pixels
  std::shared_ptr<UrlOpener> url_opener;
  // Whether the frame last handed over carried any input event.
  bool last_frame_had_events = false;
};

struct InputStateOptions {
  ViewportId viewport_id = kRootViewport;
  DisplayKind display = DisplayKind::none;  // which clipboard backends to open
  std::optional<float> native_pixels_per_point{};
  std::optional<Theme> theme{};
  std::optional<std::size_t> max_texture_side{};
  std::shared_ptr<UrlOpener> url_opener{};
  const rt::Clock* clock = nullptr;  // the system clock when null
};

WindowInputState create_input_state(std::shared_ptr<const UiContext> ui, InputStateOptions options);

// A key as the window reports it. SDL delivers typed text apart from its key, so a text event
// arrives as a RawKey with no scancode and no keycode.
struct RawKey {
  SDL_Scancode scancode = SDL_SCANCODE_UNKNOWN;
  SDL_Keycode keycode = SDLK_UNKNOWN;
  bool num_lock = false;
  std::optional<std::string> text;
  bool pressed = false;
  bool repeat = false;
  // A press's keysym with Shift, as the keyboard layout has it (KeyEvent::shifted_keysym).
  std::optional<std::uint32_t> shifted_keysym;
};

// Window events, one type per row of the layer's event table.
namespace window_event {
enum class MouseButtonKind : std::uint8_t { left, right, middle, back, forward, other };
struct ScaleFactorChanged { float scale = 1; };
struct MouseButton { MouseButtonKind button{}; bool pressed = false; };
struct MouseWheel { WheelUnit unit{}; float dx = 0, dy = 0; };  // pixels for WheelUnit::point
struct CursorMoved { float x = 0, y = 0; };                       // pixels
struct CursorLeft {};
struct TouchInput {
  std::int64_t device = 0;
  std::uint64_t id = 0;
  TouchPhase phase{};
  float x = 0, y = 0;  // pixels
  std::optional<float> force;  // already normalised to 0..1
};
struct Ime {};  // enabled, pre-edit, disabled
struct KeyboardInput { RawKey key; bool synthetic = false; };
struct FocusChanged { bool focused = false; };
struct FileHovered { std::string path; };
struct FileHoverCancelled {};
struct FileDropped { std::string path; };
struct ModifiersChanged { bool alt = false, ctrl = false, shift = false; };
struct ThemeChanged { Theme theme{}; };
struct PinchGesture { float delta = 0; };
struct Passive {};    // resized, moved, close requested, exposed, entered, ...: a repaint only
struct Unhandled {};  // nothing, not even a repaint
}  // namespace window_event

using WindowEvent =
    std::variant<window_event::ScaleFactorChanged, window_event::MouseButton, window_event::MouseWheel,
                 window_event::CursorMoved, window_event::CursorLeft, window_event::TouchInput,
                 window_event::Ime, window_event::KeyboardInput, window_event::FocusChanged,
                 window_event::FileHovered, window_event::FileHoverCancelled, window_event::FileDropped,
                 window_event::ModifiersChanged, window_event::ThemeChanged, window_event::PinchGesture,
                 window_event::Passive, window_event::Unhandled>;

struct EventOutcome {
  bool repaint = false;
  bool consumed = false;  // the UI took the event; nothing else should act on it
  friend bool operator==(const EventOutcome&, const EventOutcome&) = default;
};

// The window events an SDL event stands for (a key event also carries the modifier state).
// Mouse events that SDL makes up from touches are dropped: touches drive the pointer here.
std::vector<WindowEvent> translate_sdl_event(const SDL_Event& event, const InputWindow& window);

// Alt as the chord rules see it, from an SDL modifier state: Left Alt, or Right Alt where it is
// not AltGr. AltGr (a level-3 shift) only picks the character the key types.
bool alt_held(std::uint16_t sdl_mod, const InputWindow& window);

EventOutcome apply_window_event(WindowInputState& state, const InputWindow& window, const WindowEvent& event);

// translate_sdl_event, then apply_window_event for each; outcomes are or-ed. The event is not
// freed: call free_event_payload afterwards for events SDL hands out with owned text.
EventOutcome handle_window_event(WindowInputState& state, const InputWindow& window, const SDL_Event& event);

// Frees the file path of SDL_DROPFILE/SDL_DROPTEXT/SDL_DROPBEGIN/SDL_DROPCOMPLETE and the text
// of SDL_TEXTEDITING_EXT, which SDL leaves to the application.
void free_event_payload(SDL_Event& event);

// Appends the key's UI events: clipboard commands, the key itself, its text.
void handle_key_event(WindowInputState& state, const RawKey& key);

// Hands over this frame's input: events and dropped files move out; modifiers, focus, theme,
// time and hovered files stay for the next frame too.
FrameInput take_frame_input(WindowInputState& state, const InputWindow& window);

}  // namespace tessary::window_input
