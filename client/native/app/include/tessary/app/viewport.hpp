#pragma once
// The application window as the UI sees it: the settings it is opened with, the status read back
// every frame, and the commands the UI queues during a frame. Sizes and positions are in points;
// the window takes them in its own coordinates, which are points × the UI zoom factor.

#include "tessary/ui/image.hpp"
#include "tessary/window_input/frame_input.hpp"
#include "tessary/window_input/window.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tessary::app {

using window_input::Rect;
using window_input::Vec2;

enum class WindowLevel : std::uint8_t { normal, always_on_bottom, always_on_top };
enum class ResizeDirection : std::uint8_t { north, south, east, west, north_east, south_east, north_west, south_west };
enum class ImePurpose : std::uint8_t { normal, password, terminal };
enum class AttentionKind : std::uint8_t { reset, critical, informational };
enum class ThemeChoice : std::uint8_t { light, dark, system_default };
enum class CursorGrab : std::uint8_t { none, confined, locked };
enum class X11WindowType : std::uint8_t {
  normal, desktop, dock, toolbar, menu, utility, splash, dialog, dropdown_menu, popup_menu, tooltip,
  notification, combo, dnd,
};

struct ViewportSettings {
  std::optional<std::string> title;
  std::optional<Vec2> position, inner_size, min_inner_size, max_inner_size;
  std::optional<bool> fullscreen, maximized, resizable, transparent, decorations, visible, active;
  std::optional<bool> close_button, minimize_button, maximize_button;
  std::optional<WindowLevel> window_level;
  std::shared_ptr<const ui::RgbaImage> icon;
  std::optional<std::string> app_id;
  std::optional<bool> mouse_passthrough;
  std::optional<X11WindowType> x11_window_type;
};

enum class ViewportEvent : std::uint8_t { close };

struct ViewportStatus {
  std::string title;
  float native_pixels_per_point = 1;
  std::optional<Vec2> monitor_size;
  std::optional<Rect> inner_rect, outer_rect;
  std::optional<bool> minimized, maximized, fullscreen, focused;
  std::vector<ViewportEvent> events;
};

struct PendingWindowActions {
  bool screenshot = false, cut = false, copy = false, paste = false;
};

namespace viewport_command {
struct Close {};
struct CancelClose {};
struct Title { std::string text; };
struct Transparent { bool on = false; };
struct Visible { bool on = false; };
struct Resizable { bool on = false; };
struct Decorations { bool on = false; };
struct ContentProtected { bool on = false; };
struct StartDrag {};
struct OuterPosition { Vec2 pos; };
struct InnerSize { Vec2 size; };
struct MinInnerSize { Vec2 size; };
struct MaxInnerSize { Vec2 size; };
struct ResizeIncrements { std::optional<Vec2> size; };
struct BeginResize { ResizeDirection direction{}; };
struct EnableButtons { bool close = true, minimize = true, maximize = true; };
struct Minimized { bool on = false; };
struct Maximized { bool on = false; };
struct Fullscreen { bool on = false; };
struct Level { WindowLevel level{}; };
struct Icon { std::shared_ptr<const ui::RgbaImage> image; };
struct ImeRect { Rect rect; };
struct ImeAllowed { bool on = false; };
struct SetImePurpose { ImePurpose purpose{}; };
struct Focus {};
struct RequestUserAttention { AttentionKind kind{}; };
struct SetTheme { ThemeChoice theme{}; };
struct CursorPosition { Vec2 pos; };
struct SetCursorGrab { CursorGrab mode{}; };
struct CursorVisible { bool on = true; };
struct MousePassthrough { bool on = false; };
struct Screenshot {};
struct RequestCut {};
struct RequestCopy {};
struct RequestPaste {};
}  // namespace viewport_command

using ViewportCommand =
    std::variant<viewport_command::Close, viewport_command::CancelClose, viewport_command::Title,
                 viewport_command::Transparent, viewport_command::Visible, viewport_command::Resizable,
                 viewport_command::Decorations, viewport_command::ContentProtected, viewport_command::StartDrag,
                 viewport_command::OuterPosition, viewport_command::InnerSize, viewport_command::MinInnerSize,
                 viewport_command::MaxInnerSize, viewport_command::ResizeIncrements, viewport_command::BeginResize,
                 viewport_command::EnableButtons, viewport_command::Minimized, viewport_command::Maximized,
                 viewport_command::Fullscreen, viewport_command::Level, viewport_command::Icon,
                 viewport_command::ImeRect, viewport_command::ImeAllowed, viewport_command::SetImePurpose,
                 viewport_command::Focus, viewport_command::RequestUserAttention, viewport_command::SetTheme,
                 viewport_command::CursorPosition, viewport_command::SetCursorGrab, viewport_command::CursorVisible,
                 viewport_command::MousePassthrough, viewport_command::Screenshot, viewport_command::RequestCut,
                 viewport_command::RequestCopy, viewport_command::RequestPaste>;

// "InnerSize", "Fullscreen", …: for log lines.
std::string_view command_name(const ViewportCommand& command);

// A rectangle in the window system's coordinates.
struct IntRect {
  int x = 0, y = 0, w = 0, h = 0;
  friend bool operator==(const IntRect&, const IntRect&) = default;
};
struct IntSize {
  int w = 0, h = 0;  // 0 × 0: no limit
  friend bool operator==(const IntSize&, const IntSize&) = default;
};

// What the viewport code asks of the window beyond what the input layer asks. Coordinates are
// the window system's (points × zoom). An optional error text means the call failed.
class NativeWindow : public window_input::InputWindow {
 public:
  virtual std::string title() const = 0;
  virtual void set_title(const std::string& title) = 0;
  virtual bool fullscreen() const = 0;
  virtual void set_fullscreen(bool on) = 0;  // borderless, on the current monitor
  virtual bool maximized() const = 0;
  virtual void set_maximized(bool on) = 0;  // off: restored
  virtual std::optional<bool> minimized() const = 0;
  virtual void set_minimized(bool on) = 0;
  virtual bool decorated() const = 0;
  virtual void set_decorated(bool on) = 0;
  virtual bool resizable() const = 0;
  virtual void set_resizable(bool on) = 0;
  virtual bool visible() const = 0;
  virtual void set_visible(bool on) = 0;
  virtual bool focused() const = 0;
  virtual void request_focus() = 0;
  virtual bool always_on_top() const = 0;
  virtual void set_always_on_top(bool on) = 0;
  virtual std::optional<IntRect> inner_rect() const = 0;
  virtual std::optional<IntRect> outer_rect() const = 0;
  // The size the window has right away, if the window system answers at once.
  virtual std::optional<IntSize> request_inner_size(IntSize size) = 0;
  virtual IntSize min_inner_size() const = 0;
  virtual void set_min_inner_size(IntSize size) = 0;
  virtual IntSize max_inner_size() const = 0;
  virtual void set_max_inner_size(IntSize size) = 0;
  virtual void set_outer_position(int x, int y) = 0;
  virtual std::optional<IntSize> monitor_size() const = 0;
  virtual std::optional<std::string> set_icon(const ui::RgbaImage* image) = 0;
  virtual void request_attention(AttentionKind kind) = 0;
  virtual std::optional<std::string> warp_pointer(int x, int y) = 0;
  virtual std::optional<std::string> set_cursor_grab(CursorGrab mode) = 0;
  // Hands the pointer to the window manager to move the window, or to resize it from an edge.
  virtual std::optional<std::string> start_move() = 0;
  virtual std::optional<std::string> start_resize(ResizeDirection edge) = 0;
  // The title-bar buttons the window offers.
  virtual std::optional<std::string> set_buttons(bool close, bool minimize, bool maximize) = 0;
  virtual bool always_on_bottom() const = 0;
  virtual std::optional<std::string> set_always_on_bottom(bool on) = 0;
  // The steps the window's size moves in while the user resizes it; nullopt: any size.
  virtual std::optional<std::string> set_resize_increments(std::optional<IntSize> step) = 0;
  // Passthrough: pointer input goes to whatever lies below the window.
  virtual std::optional<std::string> set_mouse_passthrough(bool on) = 0;
  virtual std::optional<std::string> set_theme(ThemeChoice theme) = 0;
};

// Points to the window's coordinates: × zoom, rounded half away from zero.
int to_window(float points, float zoom);

// The sizes, position and passthrough of the settings, once the window exists.
void apply_viewport_size_and_position(NativeWindow& window, float zoom, const ViewportSettings& settings);

// Reads the window back into the status (every field but the event list).
void refresh_viewport_status(ViewportStatus& status, const NativeWindow& window, float zoom);

// Carries out one command. A command that would not change the window makes no window call;
// one the window system cannot do is logged at DEBUG and does nothing.
void apply_viewport_command(NativeWindow& window, float zoom, const ViewportCommand& command,
                            ViewportStatus& status, PendingWindowActions& actions);

}  // namespace tessary::app
