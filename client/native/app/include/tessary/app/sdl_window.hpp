#pragma once
// The application window under SDL 2 with an OpenGL 3 context.

#include "tessary/app/viewport.hpp"
#include "tessary/window_input/window.hpp"

#include <SDL2/SDL.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace tessary::app {

class SdlNativeWindow final : public NativeWindow {
 public:
  // Takes ownership of the window and its GL context.
  SdlNativeWindow(SDL_Window* window, SDL_GLContext context);
  ~SdlNativeWindow() override;
  SdlNativeWindow(const SdlNativeWindow&) = delete;
  SdlNativeWindow& operator=(const SdlNativeWindow&) = delete;

  SDL_Window* native() const { return window_; }
  SDL_GLContext gl_context() const { return context_; }

  // InputWindow
  std::uint32_t id() const override { return input_.id(); }
  window_input::DisplayKind display_kind() const override { return input_.display_kind(); }
  float scale_factor() const override { return input_.scale_factor(); }
  window_input::PixelSize inner_size() const override { return input_.inner_size(); }
  bool right_alt_is_altgr() const override { return input_.right_alt_is_altgr(); }
  std::optional<std::uint32_t> shifted_keysym(SDL_Scancode scancode) const override {
    return input_.shifted_keysym(scancode);
  }
  std::optional<std::uint32_t> chord_keysym(SDL_Scancode scancode, bool pressed) const override {
    return input_.chord_keysym(scancode, pressed);
  }
  void key_translated() const override { input_.key_translated(); }
  void keymap_changed(const std::bitset<256>& keys) const override { input_.keymap_changed(keys); }
  void sdl_keymap_changed() const override { input_.sdl_keymap_changed(); }
  void key_group_seen(int group) const override { input_.key_group_seen(group); }
  std::optional<window_input::Vec2> pointer_position(int x, int y) const override {
    return input_.pointer_position(x, y);
  }
  void set_cursor_icon(window_input::CursorIcon icon) override { input_.set_cursor_icon(icon); }
  void set_cursor_visible(bool visible) override { input_.set_cursor_visible(visible); }
  void set_ime_allowed(bool allowed) override { input_.set_ime_allowed(allowed); }
  void set_ime_cursor_area(window_input::Vec2 pos, window_input::Vec2 size) override {
    input_.set_ime_cursor_area(pos, size);
  }
  bool connection_failed() const { return input_.connection_failed(); }
  void follow_held_size(std::chrono::steady_clock::time_point now) { input_.follow_held_size(now); }
  void follow_output_scale() { input_.follow_output_scale(); }
  std::optional<window_input::PixelSize> output_pixels() const { return input_.output_pixels(); }
  // Full screen where the compositor maximizes the window over its whole output as it shows it
  // (a kiosk): looked at in each frame from the window's first picture on, for a second.
  void follow_kiosk(std::chrono::steady_clock::time_point now);

  // NativeWindow
  std::string title() const override;
  void set_title(const std::string& title) override;
  bool fullscreen() const override;
  void set_fullscreen(bool on) override;
  bool maximized() const override;
  void set_maximized(bool on) override;
  std::optional<bool> minimized() const override;
  void set_minimized(bool on) override;
  bool decorated() const override;
  void set_decorated(bool on) override;
  bool resizable() const override;
  void set_resizable(bool on) override;
  bool visible() const override;
  void set_visible(bool on) override;
  bool focused() const override;
  void request_focus() override;
  bool always_on_top() const override;
  void set_always_on_top(bool on) override;
  std::optional<IntRect> inner_rect() const override;
  std::optional<IntRect> outer_rect() const override;
  std::optional<IntSize> request_inner_size(IntSize size) override;
  IntSize min_inner_size() const override;
  void set_min_inner_size(IntSize size) override;
  IntSize max_inner_size() const override;
  void set_max_inner_size(IntSize size) override;
  void set_outer_position(int x, int y) override;
  std::optional<IntSize> monitor_size() const override;
  std::optional<std::string> set_icon(const ui::RgbaImage* image) override;
  void request_attention(AttentionKind kind) override;
  std::optional<std::string> warp_pointer(int x, int y) override;
  std::optional<std::string> set_cursor_grab(CursorGrab mode) override;
  std::optional<std::string> start_move() override;
  std::optional<std::string> start_resize(ResizeDirection edge) override;
  std::optional<std::string> set_buttons(bool close, bool minimize, bool maximize) override;
  bool always_on_bottom() const override { return below_; }
  std::optional<std::string> set_always_on_bottom(bool on) override;
  std::optional<std::string> set_resize_increments(std::optional<IntSize> step) override;
  std::optional<std::string> set_mouse_passthrough(bool on) override;
  std::optional<std::string> set_theme(ThemeChoice theme) override;

  // Before the window is shown: the X11 class and window type (nothing elsewhere).
  std::optional<std::string> set_app_id(const std::string& app_id);
  std::optional<std::string> set_window_type(X11WindowType type);

 private:
  bool frame_extents(int& top, int& left, int& bottom, int& right) const;

  // SDL rewrites the Motif hints and the size hints on some of its calls; what was set here
  // beyond them is put back afterwards.
  void keep_hints();

  SDL_Window* window_;
  SDL_GLContext context_;
  window_input::SdlWindow input_;
  bool below_ = false;
  std::optional<IntSize> increments_;
  struct Buttons {
    bool close = true, minimize = true, maximize = true;
  };
  std::optional<Buttons> buttons_;
  bool asked_maximized_ = false;
  std::optional<std::chrono::steady_clock::time_point> shown_at_;
  bool kiosk_known_ = false;
  bool kiosk_ = false;
};

// Opens the window and its OpenGL 3 context from the settings (SDL's video subsystem must be
// running), or gives SDL's error text.
std::variant<std::unique_ptr<SdlNativeWindow>, std::string> create_native_window(const ViewportSettings& settings,
                                                                                 float zoom);

}  // namespace tessary::app
