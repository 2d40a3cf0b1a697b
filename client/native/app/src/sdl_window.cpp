#include "tessary/app/sdl_window.hpp"

#include "tessary/log.hpp"

#include "x11_window.hpp"

#include <algorithm>
#include <mutex>
#include <string_view>

namespace tessary::app {

namespace {

std::string sdl_error() { return SDL_GetError(); }

// A Wayland compositor that maximizes the window over the whole width of its output, the window
// having asked for no such thing, holds it as a kiosk does.
bool held_as_kiosk(Uint32 flags, bool asked_maximized, int window_width, int output_width) {
  return (flags & SDL_WINDOW_MAXIMIZED) != 0 && (flags & SDL_WINDOW_FULLSCREEN) == 0 && !asked_maximized &&
         output_width > 0 && window_width == output_width;
}

// The window system's coordinates of a settings size, held within the window system's range.
int window_length(std::optional<Vec2> size, bool width, float zoom, int fallback) {
  if (!size) return fallback;
  return std::clamp(to_window(width ? size->x : size->y, zoom), 0, 16384 * 4);
}

}  // namespace

SdlNativeWindow::SdlNativeWindow(SDL_Window* window, SDL_GLContext context)
    : window_(window), context_(context), input_(window),
      asked_maximized_((SDL_GetWindowFlags(window) & SDL_WINDOW_MAXIMIZED) != 0) {}

SdlNativeWindow::~SdlNativeWindow() {
  if (context_ != nullptr) SDL_GL_DeleteContext(context_);
  SDL_DestroyWindow(window_);
}

std::string SdlNativeWindow::title() const { return SDL_GetWindowTitle(window_); }
void SdlNativeWindow::set_title(const std::string& title) { SDL_SetWindowTitle(window_, title.c_str()); }

bool SdlNativeWindow::fullscreen() const { return (SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN) != 0; }
void SdlNativeWindow::set_fullscreen(bool on) {
  // Out of full screen a kiosk shows the window a title bar's height short.
  if (!on && kiosk_) return;
  input_.going_full_screen(on);
  if (SDL_SetWindowFullscreen(window_, on ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0) != 0) {
    log::warn("tessary", "viewport: fullscreen refused", {{"error", sdl_error()}});
  }
}

bool SdlNativeWindow::maximized() const { return (SDL_GetWindowFlags(window_) & SDL_WINDOW_MAXIMIZED) != 0; }
void SdlNativeWindow::set_maximized(bool on) {
  if (kiosk_) return;
  asked_maximized_ |= on;
  on ? SDL_MaximizeWindow(window_) : SDL_RestoreWindow(window_);
}

// cage maximizes its one window over the output and shows the surface from its own corner,
// not from the frame's: the title bar libdecor keeps on a maximized frame lies above the
// output, and the window's picture, a title bar's height short of the output, leaves a strip
// below. Full screen the frame has no title bar and the picture the output's size. Nobody can
// have maximized the window a moment after it first showed, so a maximize then is the
// compositor's own.
void SdlNativeWindow::follow_kiosk(std::chrono::steady_clock::time_point now) {
  if (kiosk_known_) return;
  if (display_kind() != window_input::DisplayKind::wayland) {
    kiosk_known_ = true;
    return;
  }
  if (!shown_at_) shown_at_ = now;
  int w = 0, h = 0;
  SDL_GetWindowSize(window_, &w, &h);
  const std::optional<IntSize> output = monitor_size();
  if (held_as_kiosk(SDL_GetWindowFlags(window_), asked_maximized_, w, output ? output->w : 0)) {
    kiosk_known_ = true;
    log::info("tessary", "window: the compositor holds the window maximized over its output: full screen",
              {{"width", w}, {"height", h}, {"output_width", output->w}, {"output_height", output->h}});
    set_fullscreen(true);
    kiosk_ = fullscreen();
    return;
  }
  kiosk_known_ = now - *shown_at_ >= std::chrono::seconds(1);
}

std::optional<bool> SdlNativeWindow::minimized() const {
  return (SDL_GetWindowFlags(window_) & SDL_WINDOW_MINIMIZED) != 0;
}
void SdlNativeWindow::set_minimized(bool on) { on ? SDL_MinimizeWindow(window_) : SDL_RestoreWindow(window_); }

bool SdlNativeWindow::decorated() const { return (SDL_GetWindowFlags(window_) & SDL_WINDOW_BORDERLESS) == 0; }
void SdlNativeWindow::set_decorated(bool on) {
  SDL_SetWindowBordered(window_, on ? SDL_TRUE : SDL_FALSE);
  keep_hints();
}

bool SdlNativeWindow::resizable() const { return (SDL_GetWindowFlags(window_) & SDL_WINDOW_RESIZABLE) != 0; }
void SdlNativeWindow::set_resizable(bool on) {
  SDL_SetWindowResizable(window_, on ? SDL_TRUE : SDL_FALSE);
  keep_hints();
}

bool SdlNativeWindow::visible() const { return (SDL_GetWindowFlags(window_) & SDL_WINDOW_SHOWN) != 0; }
void SdlNativeWindow::set_visible(bool on) { on ? SDL_ShowWindow(window_) : SDL_HideWindow(window_); }

bool SdlNativeWindow::focused() const { return (SDL_GetWindowFlags(window_) & SDL_WINDOW_INPUT_FOCUS) != 0; }
void SdlNativeWindow::request_focus() { SDL_RaiseWindow(window_); }

bool SdlNativeWindow::always_on_top() const { return (SDL_GetWindowFlags(window_) & SDL_WINDOW_ALWAYS_ON_TOP) != 0; }
void SdlNativeWindow::set_always_on_top(bool on) { SDL_SetWindowAlwaysOnTop(window_, on ? SDL_TRUE : SDL_FALSE); }

std::optional<IntRect> SdlNativeWindow::inner_rect() const {
  IntRect r;
  SDL_GetWindowPosition(window_, &r.x, &r.y);
  SDL_GetWindowSize(window_, &r.w, &r.h);
  return r;
}

// The frame's sizes as the window manager last told them; none for an undecorated window, whose
// old frame SDL may still report for a while after the decorations went.
bool SdlNativeWindow::frame_extents(int& top, int& left, int& bottom, int& right) const {
  top = left = bottom = right = 0;
  if (!decorated()) return false;
  if (SDL_GetWindowBordersSize(window_, &top, &left, &bottom, &right) != 0) {
    top = left = bottom = right = 0;
    return false;
  }
  return true;
}

std::optional<IntRect> SdlNativeWindow::outer_rect() const {
  auto r = inner_rect();
  int top = 0, left = 0, bottom = 0, right = 0;
  if (r && frame_extents(top, left, bottom, right)) {
    r->x -= left;
    r->y -= top;
    r->w += left + right;
    r->h += top + bottom;
  }
  return r;
}

std::optional<IntSize> SdlNativeWindow::request_inner_size(IntSize size) {
  SDL_SetWindowSize(window_, size.w, size.h);
  keep_hints();
  // The size arrives later with a resize event.
  return std::nullopt;
}

IntSize SdlNativeWindow::min_inner_size() const {
  IntSize s;
  SDL_GetWindowMinimumSize(window_, &s.w, &s.h);
  return s;
}
void SdlNativeWindow::set_min_inner_size(IntSize size) {
  SDL_SetWindowMinimumSize(window_, size.w, size.h);
  keep_hints();
}

IntSize SdlNativeWindow::max_inner_size() const {
  IntSize s;
  SDL_GetWindowMaximumSize(window_, &s.w, &s.h);
  return s;
}
void SdlNativeWindow::set_max_inner_size(IntSize size) {
  // SDL refuses 0 × 0; its own "no maximum" is what a fresh window has, and a size far beyond any
  // monitor comes closest.
  if (size.w <= 0 || size.h <= 0) size = {16384 * 4, 16384 * 4};
  SDL_SetWindowMaximumSize(window_, size.w, size.h);
  keep_hints();
}

void SdlNativeWindow::set_outer_position(int x, int y) {
  if (display_kind() == window_input::DisplayKind::wayland) {
    // The compositor places every window; SDL would only remember the wish.
    static std::once_flag once;
    std::call_once(once, [] {
      log::info("tessary", "window: on Wayland a window cannot place itself; the compositor places it");
    });
    return;
  }
  // SDL takes the inside's position and moves the window by the frame it last knew of, so that
  // frame is added back: the window manager is asked for the outer corner as given.
  int top = 0, left = 0, bottom = 0, right = 0;
  if (SDL_GetWindowBordersSize(window_, &top, &left, &bottom, &right) != 0) top = left = 0;
  SDL_SetWindowPosition(window_, x + left, y + top);
}

std::optional<IntSize> SdlNativeWindow::monitor_size() const {
  const int display = SDL_GetWindowDisplayIndex(window_);
  SDL_Rect bounds;
  if (display < 0 || SDL_GetDisplayBounds(display, &bounds) != 0) return std::nullopt;
  return IntSize{bounds.w, bounds.h};
}

std::optional<std::string> SdlNativeWindow::set_icon(const ui::RgbaImage* image) {
  if (image == nullptr) return x11::clear_icon(window_);
  SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(
      const_cast<std::uint8_t*>(image->pixels.data()), static_cast<int>(image->width), static_cast<int>(image->height),
      32, static_cast<int>(image->width * 4), SDL_PIXELFORMAT_RGBA32);
  if (surface == nullptr) return sdl_error();
  SDL_SetWindowIcon(window_, surface);
  SDL_FreeSurface(surface);
  return std::nullopt;
}

void SdlNativeWindow::request_attention(AttentionKind kind) {
  const SDL_FlashOperation op = kind == AttentionKind::reset      ? SDL_FLASH_CANCEL
                                : kind == AttentionKind::critical ? SDL_FLASH_UNTIL_FOCUSED
                                                                  : SDL_FLASH_BRIEFLY;
  SDL_FlashWindow(window_, op);
}

std::optional<std::string> SdlNativeWindow::warp_pointer(int x, int y) {
  SDL_WarpMouseInWindow(window_, x, y);
  return std::nullopt;
}

std::optional<std::string> SdlNativeWindow::set_cursor_grab(CursorGrab mode) {
  SDL_SetWindowMouseGrab(window_, mode == CursorGrab::confined ? SDL_TRUE : SDL_FALSE);
  if (SDL_SetRelativeMouseMode(mode == CursorGrab::locked ? SDL_TRUE : SDL_FALSE) != 0) return sdl_error();
  return std::nullopt;
}

std::optional<std::string> SdlNativeWindow::start_move() { return x11::start_move_resize(window_, std::nullopt); }

std::optional<std::string> SdlNativeWindow::start_resize(ResizeDirection edge) {
  return x11::start_move_resize(window_, edge);
}

std::optional<std::string> SdlNativeWindow::set_buttons(bool close, bool minimize, bool maximize) {
  auto error = x11::set_buttons(window_, close, minimize, maximize);
  if (!error) buttons_ = Buttons{close, minimize, maximize};
  return error;
}

std::optional<std::string> SdlNativeWindow::set_always_on_bottom(bool on) {
  auto error = x11::set_wm_state(window_, "_NET_WM_STATE_BELOW", on);
  if (!error) below_ = on;
  return error;
}

std::optional<std::string> SdlNativeWindow::set_resize_increments(std::optional<IntSize> step) {
  auto error = x11::set_resize_increments(window_, step);
  if (!error) increments_ = step;
  return error;
}

std::optional<std::string> SdlNativeWindow::set_mouse_passthrough(bool on) { return x11::set_input_passthrough(window_, on); }

std::optional<std::string> SdlNativeWindow::set_theme(ThemeChoice theme) { return x11::set_theme_variant(window_, theme); }

std::optional<std::string> SdlNativeWindow::set_app_id(const std::string& app_id) { return x11::set_class(window_, app_id); }

std::optional<std::string> SdlNativeWindow::set_window_type(X11WindowType type) {
  return x11::set_window_type(window_, type);
}

void SdlNativeWindow::keep_hints() {
  if (buttons_) x11::set_buttons(window_, buttons_->close, buttons_->minimize, buttons_->maximize);
  if (increments_) x11::set_resize_increments(window_, increments_);
}

std::variant<std::unique_ptr<SdlNativeWindow>, std::string> create_native_window(const ViewportSettings& settings,
                                                                                 float zoom) {
  if (SDL_GetNumVideoDisplays() < 1) {
    log::debug("tessary", "Failed to find a monitor - assuming native_pixels_per_point of 1.0");
  }
  Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_ALLOW_HIGHDPI;
  // At a fractional scale SDL's own viewport shows a buffer a pixel off wherever the window's
  // points times the scale are no whole number: the window layer sizes the buffer itself.
  const char* driver = SDL_GetCurrentVideoDriver();
  if (driver != nullptr && std::string_view(driver) == "wayland" && window_input::fractional_output_at_start()) {
    flags &= ~static_cast<Uint32>(SDL_WINDOW_ALLOW_HIGHDPI);
    log::info("tessary", "viewport: an output at a fractional scale: the window is drawn through a viewport of its own");
  }
  if (settings.resizable.value_or(true)) flags |= SDL_WINDOW_RESIZABLE;
  if (!settings.decorations.value_or(true)) flags |= SDL_WINDOW_BORDERLESS;
  // Shown once the properties the window manager reads when it takes the window on are set.
  flags |= SDL_WINDOW_HIDDEN;
  if (settings.maximized.value_or(false)) flags |= SDL_WINDOW_MAXIMIZED;
  if (settings.fullscreen.value_or(false)) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
  if (settings.window_level == WindowLevel::always_on_top) flags |= SDL_WINDOW_ALWAYS_ON_TOP;
  if (settings.transparent.value_or(false)) log::debug("tessary", "viewport: transparent windows are not supported");

  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 2);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
  SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);

  const int x = settings.position ? to_window(settings.position->x, zoom) : SDL_WINDOWPOS_UNDEFINED;
  const int y = settings.position ? to_window(settings.position->y, zoom) : SDL_WINDOWPOS_UNDEFINED;
  SDL_Window* window =
      SDL_CreateWindow(settings.title.value_or("").c_str(), x, y, window_length(settings.inner_size, true, zoom, 800),
                       window_length(settings.inner_size, false, zoom, 600), flags);
  if (window == nullptr) return sdl_error();
  SDL_GLContext context = SDL_GL_CreateContext(window);
  if (context == nullptr) {
    std::string error = sdl_error();
    SDL_DestroyWindow(window);
    return error;
  }
  SDL_GL_MakeCurrent(window, context);
  auto native = std::make_unique<SdlNativeWindow>(window, context);
  if (settings.icon && !settings.icon->pixels.empty()) {
    if (auto error = native->set_icon(settings.icon.get())) {
      log::warn("tessary", "viewport: window icon refused", {{"error", *error}});
    }
  }
  const bool x11 = x11::is_x11(window);
  auto refused = [](std::string_view what, const std::optional<std::string>& error) {
    if (error) log::warn("tessary", "viewport: window setting refused", {{"setting", std::string(what)}, {"error", *error}});
  };
  if (settings.app_id && x11) refused("app id", native->set_app_id(*settings.app_id));
  if (settings.x11_window_type && x11) refused("X11 window type", native->set_window_type(*settings.x11_window_type));
  if (!settings.close_button.value_or(true) || !settings.minimize_button.value_or(true) ||
      !settings.maximize_button.value_or(true)) {
    refused("title-bar buttons", native->set_buttons(settings.close_button.value_or(true),
                                                     settings.minimize_button.value_or(true),
                                                     settings.maximize_button.value_or(true)));
  }
  if (settings.window_level == WindowLevel::always_on_bottom) {
    refused("window level", native->set_always_on_bottom(true));
  }
  if (settings.visible.value_or(true)) SDL_ShowWindow(window);
  apply_viewport_size_and_position(*native, zoom, settings);
  return native;
}

}  // namespace tessary::app
