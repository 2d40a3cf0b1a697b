#pragma once
// What the window-input layer needs of the UI toolkit's context and of the window, as two small
// interfaces: the window runner implements UiContext over the UI toolkit, SdlWindow is the real
// window, and tests hand in fakes.

#include <SDL2/SDL_scancode.h>
#include <SDL2/SDL_video.h>

#include <array>
#include <bitset>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "tessary/window_input/cursor.hpp"
#include "tessary/window_input/frame_input.hpp"
#include "tessary/window_input/keymap.hpp"
#include "tessary/window_input/wayland_outputs.hpp"

struct wl_display;
struct wl_surface;
struct wl_egl_window;
struct _XDisplay;

namespace tessary::window_input {

class WaylandSeat;

class UiContext {
 public:
  virtual ~UiContext() = default;
  // The UI's own zoom, on top of the window's scale factor.
  virtual float zoom_factor() const = 0;
  // Does the UI want pointer input (the pointer is over one of its windows)?
  virtual bool wants_pointer_input() const = 0;
  // Is the UI using the pointer right now (a drag or press that it owns)?
  virtual bool is_using_pointer() const = 0;
  // Does the UI want keyboard input (a text field has focus)?
  virtual bool wants_keyboard_input() const = 0;
};

enum class DisplayKind : std::uint8_t { none, x11, wayland };

struct PixelSize {
  std::uint32_t width = 0, height = 0;
  friend bool operator==(const PixelSize&, const PixelSize&) = default;
};

// The mouse id of the motion events a window's Wayland seat makes (SDL's own are 0, its touches
// SDL_TOUCH_MOUSEID): they count only while the seat confirms their position.
inline constexpr std::uint32_t kSeatPointerId = 0xfffffffeu;

class InputWindow {
 public:
  virtual ~InputWindow() = default;
  // SDL's window id; events of other windows are left alone. 0 takes every event.
  virtual std::uint32_t id() const = 0;
  virtual DisplayKind display_kind() const = 0;
  // Pixels per window coordinate (SDL reports positions in window coordinates).
  virtual float scale_factor() const = 0;
  // Inner size in pixels; zero while the window is minimised.
  virtual PixelSize inner_size() const = 0;
  // The next three answer for the key event being translated, in the layout group in effect at
  // it (SDL knows only the first group's keys on X11).
  // Whether the keyboard's Right Alt key is AltGr (a level-3 shift) rather than a second Alt.
  // SDL reports both as Right Alt.
  virtual bool right_alt_is_altgr() const { return false; }
  // The keysym the keyboard layout gives the key at `scancode` with Shift (its level 2), from
  // the window system's keymap; nullopt where the key has none or the keymap is not known.
  virtual std::optional<std::uint32_t> shifted_keysym(SDL_Scancode /*scancode*/) const { return std::nullopt; }
  // The keysym a Ctrl or Alt chord of the key sends (LayoutKeysyms::chord); for a release, what
  // its press gave. nullopt where no group gives one or the keymap is not known.
  virtual std::optional<std::uint32_t> chord_keysym(SDL_Scancode /*scancode*/, bool /*pressed*/) const {
    return std::nullopt;
  }
  // The key event has been translated: a group its window-system event told is used up.
  virtual void key_translated() const {}
  // The keymap changed (of the X keycodes `keys`, or of them all): what was read of it is read
  // again when next asked.
  virtual void keymap_changed(const std::bitset<256>& /*keys*/) const {}
  // SDL says the keymap changed (SDL_KEYMAPCHANGED): all of it, for all the window knows.
  virtual void sdl_keymap_changed() const { keymap_changed(std::bitset<256>().set()); }
  // The keyboard group (layout) a key was typed in, as the window system's own event of the key
  // tells it just ahead of SDL's: SDL's event of the key is read in that group.
  virtual void key_group_seen(int /*group*/) const {}
  // The pointer finer than SDL's whole points, when the window system tells it and it lies
  // within the point (x, y) of an SDL motion event; nullopt where only SDL's points are known.
  virtual std::optional<Vec2> pointer_position(int /*x*/, int /*y*/) const { return std::nullopt; }

  virtual void set_cursor_icon(CursorIcon icon) = 0;
  virtual void set_cursor_visible(bool visible) = 0;
  virtual void set_ime_allowed(bool allowed) = 0;
  // Pixels, relative to the window's inner area.
  virtual void set_ime_cursor_area(Vec2 pos, Vec2 size) = 0;
};

// pixels per point = UI zoom factor × window scale factor, both read now.
float window_pixels_per_point(const UiContext& ui, const InputWindow& window);

// The application window under SDL. Does not own the SDL_Window.
class SdlWindow final : public InputWindow {
 public:
  explicit SdlWindow(SDL_Window* window);
  ~SdlWindow() override;
  SdlWindow(const SdlWindow&) = delete;
  SdlWindow& operator=(const SdlWindow&) = delete;

  SDL_Window* native() const { return window_; }

  std::uint32_t id() const override;
  DisplayKind display_kind() const override;
  float scale_factor() const override;
  PixelSize inner_size() const override;
  bool right_alt_is_altgr() const override;
  std::optional<std::uint32_t> shifted_keysym(SDL_Scancode scancode) const override;
  std::optional<std::uint32_t> chord_keysym(SDL_Scancode scancode, bool pressed) const override;
  void key_translated() const override;
  void keymap_changed(const std::bitset<256>& keys) const override;
  void sdl_keymap_changed() const override;
  void key_group_seen(int group) const override;
  std::optional<Vec2> pointer_position(int x, int y) const override;
  void set_cursor_icon(CursorIcon icon) override;
  void set_cursor_visible(bool visible) override;
  void set_ime_allowed(bool allowed) override;
  void set_ime_cursor_area(Vec2 pos, Vec2 size) override;
  // Whether the window system's connection failed for good (on Wayland: the compositor went).
  bool connection_failed() const;
  // A compositor that holds the window at a size of its own (a kiosk) never answers SDL's last
  // size request; SDL goes on reporting that size and clamps pointer positions to it. Once the
  // window's pixels have disagreed with SDL's size for a second, SDL is given the held size.
  void follow_held_size(std::chrono::steady_clock::time_point now);
  // Called just before the window goes full screen (or leaves it): the output it is then shown
  // on is the one of its display now.
  void going_full_screen(bool on);
  // Once a frame, before it is drawn: on Wayland, where SDL's buffer is at another output's scale
  // than the window's output (window_pixel_scale), the window's surface takes that output's
  // scale and a buffer to match; inner_size() is then that buffer's. A window made without
  // SDL's high-DPI flag is shown through a viewport of its own at its size in points, from a
  // buffer of the pixels the compositor shows it in at the output's scale, fractional or not.
  void follow_output_scale();
  // On Wayland, the pixels of the output the window is on (where it was made full screen),
  // as the compositor describes it.
  std::optional<PixelSize> output_pixels() const;

 private:
  // SDL's own position of the window's display, to find its output.
  std::pair<int, int> display_origin() const;
  // The scale of the output the window is shown on, against SDL's ratio; outputs_ is set.
  WindowPixelScale pixel_scale(float ratio) const;
  // On X11: the server's keymap, read when first asked after a change; null without XKB.
  const LayoutKeysyms* x11_layouts() const;
  // On X11: the group of the key event being translated.
  int x11_press_group() const;
  // The compositor's outputs, with their size in points where SDL has a display for them.
  std::vector<WaylandOutput> described_outputs() const;
  // With a viewport of our own: the window's size in points, its buffer's pixels at the scale
  // of the output it is shown on, and that scale; nullopt without one.
  struct ViewportBuffer {
    int width = 0, height = 0;
    PixelSize size;
    double scale = 1;
  };
  std::optional<ViewportBuffer> viewport_buffer() const;

  SDL_Window* window_;
  wl_display* wayland_display_ = nullptr;
  std::unique_ptr<WaylandOutputs> outputs_;
  wl_surface* wayland_surface_ = nullptr;
  wl_egl_window* egl_window_ = nullptr;
  std::optional<std::pair<int, int>> full_screen_origin_;
  float logged_scale_ = 0;  // the pixels per point last logged
  // The buffer scale and size given to the surface over SDL's.
  struct OwnBuffer {
    int scale = 1;
    PixelSize size;
  };
  std::optional<OwnBuffer> own_buffer_;
  std::unique_ptr<WaylandViewport> viewport_;
  std::optional<std::chrono::steady_clock::time_point> held_since_;
  std::array<SDL_Cursor*, SDL_NUM_SYSTEM_CURSORS> cursors_{};
  // On Wayland: the keymap and the selection, on the window's own connection.
  std::shared_ptr<WaylandSeat> seat_;
  // On X11: the server's keymap as last read, a cache until the server tells of a new one, and
  // the group of the key event the server sent last, until SDL's event of it is translated.
  _XDisplay* x11_display_ = nullptr;
  bool x11_watched_ = false;  // the server tells of keymap changes itself
  mutable std::optional<LayoutKeysyms> x11_levels_;
  mutable bool x11_levels_read_ = false;
  mutable std::bitset<256> x11_keycodes_;  // those the keymap was read from
  mutable std::optional<int> key_group_;
  // The chord keysym each key held went down as (0: none), so that its release is the same key.
  mutable std::array<std::uint32_t, SDL_NUM_SCANCODES> chord_down_{};
};

}  // namespace tessary::window_input
