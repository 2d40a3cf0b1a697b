#include "tessary/window_input/window.hpp"

#include <SDL2/SDL_keyboard.h>
#include <SDL2/SDL_events.h>
#include <SDL2/SDL_mouse.h>
#include <SDL2/SDL_syswm.h>
#include <X11/Xcursor/Xcursor.h>
#include <wayland-client.h>
#include <wayland-egl.h>

#include "tessary/log.hpp"
#include "tessary/window_input/input_state.hpp"
#include "tessary/window_input/wayland_seat.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

namespace tessary::window_input {

namespace {

// Shapes that no SDL system cursor comes near; the cursor theme has them under their CSS names.
bool theme_only(CursorIcon icon) {
  switch (icon) {
    case CursorIcon::ContextMenu: case CursorIcon::Help: case CursorIcon::Alias: case CursorIcon::Copy:
    case CursorIcon::ZoomIn: case CursorIcon::ZoomOut:
      return true;
    default:
      return false;
  }
}

// The shape from the user's X cursor theme (Xcursor looks in the themes it inherits too), as an
// SDL colour cursor; null where the theme has none or the window is not on X11.
SDL_Cursor* load_theme_cursor(SDL_Window* window, CursorIcon icon) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return nullptr;
  Display* display = info.info.x11.display;
  const std::string name(css_cursor_name(icon));
  XcursorImage* image = XcursorLibraryLoadImage(name.c_str(), XcursorGetTheme(display), XcursorGetDefaultSize(display));
  if (image == nullptr) return nullptr;
  SDL_Cursor* cursor = nullptr;
  // Xcursor pixels are premultiplied ARGB, 32 bits each in host order.
  if (SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(image->pixels, static_cast<int>(image->width),
                                                                static_cast<int>(image->height), 32,
                                                                static_cast<int>(image->width * 4), SDL_PIXELFORMAT_ARGB8888)) {
    cursor = SDL_CreateColorCursor(surface, static_cast<int>(image->xhot), static_cast<int>(image->yhot));
    SDL_FreeSurface(surface);
  }
  XcursorImageDestroy(image);
  return cursor;
}

// SDL cursors belong to SDL, not to a window: loaded once, freed with the window.
std::array<SDL_Cursor*, kCursorIconCount> theme_cursors{};
std::array<bool, kCursorIconCount> theme_tried{};

void restart_text_input() {
  // SDL_StopTextInput also throws away the text events SDL has read and not handed on: the
  // characters of keys whose presses stay queued. The queue is taken out whole, in one call
  // (a system event's message lives until SDL's next take), and put back as it was, without
  // the compositions the switch ends.
  const int queued = SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT);
  std::vector<SDL_Event> held(static_cast<std::size_t>(std::max(queued, 0)));
  const int taken = held.empty() ? 0
                                 : SDL_PeepEvents(held.data(), static_cast<int>(held.size()), SDL_GETEVENT,
                                                  SDL_FIRSTEVENT, SDL_LASTEVENT);
  held.resize(static_cast<std::size_t>(std::max(taken, 0)));
  std::erase_if(held, [](const SDL_Event& e) {
    if (e.type == SDL_TEXTEDITING_EXT) SDL_free(e.editExt.text);
    return e.type == SDL_TEXTEDITING || e.type == SDL_TEXTEDITING_EXT;
  });
  SDL_StopTextInput();
  SDL_StartTextInput();
  if (!held.empty()) SDL_PeepEvents(held.data(), static_cast<int>(held.size()), SDL_ADDEVENT, 0, 0);
}

}  // namespace

float window_pixels_per_point(const UiContext& ui, const InputWindow& window) {
  const float ppp = ui.zoom_factor() * window.scale_factor();
  // A zero or broken factor would turn every position into infinity.
  return std::isfinite(ppp) && ppp > 0 ? ppp : 1.0f;
}

SdlWindow::SdlWindow(SDL_Window* window) : window_(window) {
  // SDL delivers typed text only while text input is on; the UI and the remote view need it
  // whether or not a text field has focus.
  SDL_StartTextInput();
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  const bool known = SDL_GetWindowWMInfo(window_, &info) == SDL_TRUE;
  if (known && info.subsystem == SDL_SYSWM_X11) {
    x11_display_ = info.info.x11.display;
    // A layout added or a new keymap set while the client runs is read before the next key.
    x11_watched_ = watch_x11_keymap(x11_display_);
    if (!x11_watched_) log::warn(kLogTarget, "x11: the server tells of no keymap changes (no XKB)");
  }
  if (known && info.subsystem == SDL_SYSWM_WAYLAND) {
    std::string error;
    wayland_display_ = info.info.wl.display;
    wayland_surface_ = info.info.wl.surface;
    egl_window_ = info.info.wl.egl_window;
    seat_ = WaylandSeat::open(info.info.wl.display, error);
    if (seat_) {
      seat_->follow_pointer(info.info.wl.surface, SDL_GetWindowID(window_));
      set_window_wayland_selection(seat_);
    } else {
      log::warn(kLogTarget, "wayland: no seat of our own: AltGr counts as Alt, and the session has no clipboard",
                {{"error", error}});
    }
    outputs_ = WaylandOutputs::open(info.info.wl.display);
    // Made without SDL's high-DPI flag (fractional_output_at_start): SDL draws at one pixel a
    // point with no viewport, and the window's buffer is ours to size.
    if (outputs_ && (SDL_GetWindowFlags(window_) & SDL_WINDOW_ALLOW_HIGHDPI) == 0) {
      viewport_ = outputs_->viewport(wayland_surface_);
      if (!viewport_) log::warn(kLogTarget, "wayland: no viewport for the window: drawn at one pixel a point");
    }
  }
}

SdlWindow::~SdlWindow() {
  if (seat_) {
    set_window_wayland_selection(nullptr);
    seat_->close();
  }
  for (SDL_Cursor* c : cursors_)
    if (c != nullptr) SDL_FreeCursor(c);
  for (SDL_Cursor*& c : theme_cursors) {
    if (c != nullptr) SDL_FreeCursor(c);
    c = nullptr;
  }
  theme_tried = {};
}

std::uint32_t SdlWindow::id() const { return SDL_GetWindowID(window_); }

bool SdlWindow::connection_failed() const { return wayland_connection_failed(wayland_display_); }

DisplayKind SdlWindow::display_kind() const {
  const char* driver = SDL_GetCurrentVideoDriver();
  if (driver == nullptr) return DisplayKind::none;
  if (std::strcmp(driver, "x11") == 0) return DisplayKind::x11;
  if (std::strcmp(driver, "wayland") == 0) return DisplayKind::wayland;
  return DisplayKind::none;
}

float SdlWindow::scale_factor() const {
  // Through our own viewport: the compositor's scale, which maps its points to its pixels.
  if (const auto b = viewport_buffer()) return static_cast<float>(b->scale);
  int w = 0, h = 0, pw = 0, ph = 0;
  SDL_GetWindowSize(window_, &w, &h);
  SDL_GetWindowSizeInPixels(window_, &pw, &ph);
  const float ratio = w <= 0 || pw <= 0 ? 1.0f : static_cast<float>(pw) / static_cast<float>(w);
  if (!outputs_) return ratio;
  return pixel_scale(ratio).scale;
}

std::optional<SdlWindow::ViewportBuffer> SdlWindow::viewport_buffer() const {
  if (!viewport_) return std::nullopt;
  // SDL's drawable, in points without the high-DPI flag: it follows the size the compositor
  // configured even where SDL goes on reporting the size last asked for (follow_held_size).
  int w = 0, h = 0;
  SDL_GetWindowSizeInPixels(window_, &w, &h);
  if (w <= 0 || h <= 0) return std::nullopt;
  const bool full_screen = (SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN) != 0 && full_screen_origin_;
  const auto [x, y] = full_screen ? *full_screen_origin_ : display_origin();
  // A buffer of just the pixels the compositor shows the surface in is shown one to one.
  const auto output = output_at(described_outputs(), x, y);
  const ShownPixels shown = shown_pixels(output, w, h);
  return ViewportBuffer{w, h, {static_cast<std::uint32_t>(shown.width), static_cast<std::uint32_t>(shown.height)},
                        output ? output_scale(*output) : 1.0};
}

WindowPixelScale SdlWindow::pixel_scale(float ratio) const {
  const bool full_screen = (SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN) != 0 && full_screen_origin_;
  const auto [x, y] = full_screen ? *full_screen_origin_ : display_origin();
  return window_pixel_scale(ratio, described_outputs(), x, y, full_screen);
}

std::vector<WaylandOutput> SdlWindow::described_outputs() const {
  std::vector<WaylandOutput> outputs = outputs_->outputs();
  if (std::all_of(outputs.begin(), outputs.end(), [](const WaylandOutput& o) { return o.points_width > 0; }))
    return outputs;
  // Without xdg-output of our own, SDL's displays: their size in points as SDL read them first
  // (SDL 2.26 keeps that when the output changes).
  const int displays = SDL_GetNumVideoDisplays();
  for (int d = 0; d < displays; ++d) {
    SDL_Rect bounds{};
    if (SDL_GetDisplayBounds(d, &bounds) != 0) continue;
    for (WaylandOutput& o : outputs)
      if (o.points_width <= 0 && o.x == bounds.x && o.y == bounds.y) {
        o.points_width = bounds.w;
        o.points_height = bounds.h;
      }
  }
  return outputs;
}

std::optional<PixelSize> SdlWindow::output_pixels() const {
  if (!outputs_) return std::nullopt;
  const auto [x, y] = full_screen_origin_ ? *full_screen_origin_ : display_origin();
  for (const WaylandOutput& o : outputs_->outputs())
    if (o.x == x && o.y == y && o.width > 0 && o.height > 0)
      return PixelSize{static_cast<std::uint32_t>(o.width), static_cast<std::uint32_t>(o.height)};
  return std::nullopt;
}

void SdlWindow::going_full_screen(bool on) {
  // SDL asks the compositor for the output of the window's display as it is now.
  if (on) {
    full_screen_origin_ = display_origin();
  } else {
    full_screen_origin_.reset();
  }
}

void SdlWindow::follow_output_scale() {
  if (!outputs_ || wayland_surface_ == nullptr) return;
  if (egl_window_ == nullptr) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(window_, &info) && info.subsystem == SDL_SYSWM_WAYLAND) egl_window_ = info.info.wl.egl_window;
    if (egl_window_ == nullptr) return;
  }
  if (viewport_) {
    const auto b = viewport_buffer();
    if (!b) return;
    // SDL sets its own buffer size again at each configure: ours is set in every frame (the same
    // size again costs EGL nothing), as is the buffer scale the viewport leaves at 1.
    viewport_->show_at(b->width, b->height);
    wl_surface_set_buffer_scale(wayland_surface_, 1);
    wl_egl_window_resize(egl_window_, static_cast<int>(b->size.width), static_cast<int>(b->size.height), 0, 0);
    if (!own_buffer_ || own_buffer_->size != b->size)
      log::info(kLogTarget, "window: drawn through a viewport of its own",
                {{"width", b->width}, {"height", b->height}, {"pixel_width", b->size.width},
                 {"pixel_height", b->size.height}});
    own_buffer_ = OwnBuffer{1, b->size};
    return;
  }
  int w = 0, h = 0, pw = 0, ph = 0;
  SDL_GetWindowSize(window_, &w, &h);
  SDL_GetWindowSizeInPixels(window_, &pw, &ph);
  if (w <= 0 || h <= 0 || pw <= 0 || ph <= 0) return;
  const float ratio = static_cast<float>(pw) / static_cast<float>(w);
  const WindowPixelScale decided = pixel_scale(ratio);
  if (decided.scale != logged_scale_) {
    logged_scale_ = decided.scale;
    log::info(kLogTarget, "window: pixels per point",
              {{"scale", decided.scale}, {"sdl_scale", ratio}, {"width", w}, {"height", h}, {"pixel_width", pw},
               {"pixel_height", ph}});
  }
  if (!decided.own_buffer) {
    if (own_buffer_) {
      // SDL's own buffer again, as SDL last set it.
      wl_surface_set_buffer_scale(wayland_surface_, std::max(1, static_cast<int>(std::lround(ratio))));
      wl_egl_window_resize(egl_window_, pw, ph, 0, 0);
      own_buffer_.reset();
      log::info(kLogTarget, "window: SDL's pixel scale is the output's again", {{"scale", ratio}});
    }
    return;
  }
  const int scale = std::max(1, static_cast<int>(std::lround(decided.scale)));
  // Set in every frame: SDL sets its own again at each configure, not only when its sizes change
  // (the same size again costs EGL nothing).
  const PixelSize size{static_cast<std::uint32_t>(w * scale), static_cast<std::uint32_t>(h * scale)};
  wl_surface_set_buffer_scale(wayland_surface_, scale);
  wl_egl_window_resize(egl_window_, w * scale, h * scale, 0, 0);
  if (!own_buffer_ || own_buffer_->scale != scale)
    log::info(kLogTarget, "window: drawn at the scale of the output it is shown on, not SDL's",
              {{"scale", scale}, {"sdl_scale", ratio}, {"width", size.width}, {"height", size.height}});
  own_buffer_ = OwnBuffer{scale, size};
}

std::pair<int, int> SdlWindow::display_origin() const {
  SDL_Rect bounds{};
  const int display = SDL_GetWindowDisplayIndex(window_);
  if (display < 0 || SDL_GetDisplayBounds(display, &bounds) != 0) return {0, 0};
  return {bounds.x, bounds.y};
}

void SdlWindow::follow_held_size(std::chrono::steady_clock::time_point now) {
  if (!outputs_ || (SDL_GetWindowFlags(window_) & (SDL_WINDOW_FULLSCREEN | SDL_WINDOW_MINIMIZED)) != 0) {
    held_since_.reset();
    return;
  }
  int w = 0, h = 0;
  SDL_GetWindowSize(window_, &w, &h);
  const PixelSize pixels = inner_size();
  const float scale = scale_factor();
  const int held_w = static_cast<int>(std::lround(static_cast<float>(pixels.width) / scale));
  const int held_h = static_cast<int>(std::lround(static_cast<float>(pixels.height) / scale));
  // A compositor that takes the request answers it within a round trip.
  if ((held_w == w && held_h == h) || held_w <= 0 || held_h <= 0) {
    held_since_.reset();
    return;
  }
  if (!held_since_) held_since_ = now;
  if (now - *held_since_ < std::chrono::seconds(1)) return;
  held_since_.reset();
  log::debug(kLogTarget, "window: the compositor holds the window at its own size",
             {{"width", held_w}, {"height", held_h}, {"asked_width", w}, {"asked_height", h}});
  SDL_SetWindowSize(window_, held_w, held_h);
}

PixelSize SdlWindow::inner_size() const {
  if ((SDL_GetWindowFlags(window_) & SDL_WINDOW_MINIMIZED) != 0) return {};
  if (const auto b = viewport_buffer()) return b->size;
  if (own_buffer_) return own_buffer_->size;
  int pw = 0, ph = 0;
  SDL_GetWindowSizeInPixels(window_, &pw, &ph);
  return {static_cast<std::uint32_t>(pw > 0 ? pw : 0), static_cast<std::uint32_t>(ph > 0 ? ph : 0)};
}

const LayoutKeysyms* SdlWindow::x11_layouts() const {
  if (x11_display_ == nullptr) return nullptr;
  if (!x11_levels_read_) {
    x11_levels_read_ = true;
    x11_keycodes_.reset();
    x11_levels_ = read_x11_layout_keysyms(x11_display_, &x11_keycodes_);
  }
  return x11_levels_ ? &*x11_levels_ : nullptr;
}

int SdlWindow::x11_press_group() const {
  // The group switches (a layout switcher, grp:caps_toggle) without a keymap change, and SDL
  // tells of none: the key's own event says which group it was typed in, else the server now.
  if (key_group_) return *key_group_;
  return x11_keyboard_group(x11_display_).value_or(0);
}

bool SdlWindow::right_alt_is_altgr() const {
  // On Wayland the compositor's keymap decides, by the same rule.
  if (seat_) return seat_->right_alt_is_altgr();
  const LayoutKeysyms* layouts = x11_layouts();
  return layouts != nullptr && layouts->right_alt_is_level3(x11_press_group());
}

std::optional<std::uint32_t> SdlWindow::shifted_keysym(SDL_Scancode scancode) const {
  if (seat_) return seat_->shifted_keysym(scancode);
  if (!xkb_key_name(scancode)) return std::nullopt;
  const LayoutKeysyms* layouts = x11_layouts();
  if (layouts == nullptr) return std::nullopt;
  return layouts->shifted(scancode, x11_press_group());
}

std::optional<std::uint32_t> SdlWindow::chord_keysym(SDL_Scancode scancode, bool pressed) const {
  if (scancode < 0 || scancode >= SDL_NUM_SCANCODES) return std::nullopt;
  std::uint32_t& down = chord_down_[static_cast<std::size_t>(scancode)];
  if (!pressed) {
    const std::uint32_t was = std::exchange(down, 0);
    if (was != 0) return was;
  }
  std::optional<std::uint32_t> ks;
  if (seat_) {
    ks = seat_->chord_keysym(scancode);
  } else if (!xkb_key_name(scancode)) {
    // A key no chord is typed with: no keymap read.
  } else if (const LayoutKeysyms* layouts = x11_layouts()) {
    ks = layouts->chord(scancode, x11_press_group());
  }
  if (pressed) down = ks.value_or(0);
  return ks;
}

void SdlWindow::key_translated() const { key_group_.reset(); }

void SdlWindow::sdl_keymap_changed() const {
  // Where the server tells which keys changed, SDL's word (given for any key of the first
  // group, a spare key remapped for a character included) adds nothing.
  if (!x11_watched_) keymap_changed(std::bitset<256>().set());
}

void SdlWindow::keymap_changed(const std::bitset<256>& keys) const {
  // The compositor sends a Wayland seat its new keymap itself. A spare key remapped for each
  // character a tool types costs no new read.
  if (x11_levels_read_ && x11_levels_ && (keys & x11_keycodes_).none()) return;
  x11_levels_read_ = false;
  x11_levels_.reset();
}

void SdlWindow::key_group_seen(int group) const { key_group_ = group; }

std::optional<Vec2> SdlWindow::pointer_position(int x, int y) const {
  return seat_ ? seat_->pointer_position(x, y) : std::nullopt;
}

void SdlWindow::set_cursor_icon(CursorIcon icon) {
  if (theme_only(icon)) {
    const auto i = static_cast<std::size_t>(icon);
    if (!theme_tried[i]) {
      theme_tried[i] = true;
      theme_cursors[i] = load_theme_cursor(window_, icon);
    }
    if (theme_cursors[i] != nullptr) {
      SDL_SetCursor(theme_cursors[i]);
      return;
    }
  }
  const SDL_SystemCursor id = sdl_system_cursor(icon);
  SDL_Cursor*& c = cursors_[static_cast<std::size_t>(id)];
  if (c == nullptr) c = SDL_CreateSystemCursor(id);
  if (c != nullptr) SDL_SetCursor(c);
}

void SdlWindow::set_cursor_visible(bool visible) { SDL_ShowCursor(visible ? SDL_ENABLE : SDL_DISABLE); }

void SdlWindow::set_ime_allowed(bool allowed) {
  // SDL 2 can switch the input method off only together with all text events (SDL_StopTextInput),
  // which would silence typing into the workspace; text input therefore stays on. Switching off
  // ends what the input method was composing in a text entry or the remote view, so none of it
  // lands elsewhere.
  if (!allowed && SDL_IsTextInputActive()) restart_text_input();
}

void SdlWindow::set_ime_cursor_area(Vec2 pos, Vec2 size) {
  // SDL takes window coordinates.
  const float s = scale_factor();
  SDL_Rect r{static_cast<int>(std::lround(pos.x / s)), static_cast<int>(std::lround(pos.y / s)),
             static_cast<int>(std::lround(size.x / s)), static_cast<int>(std::lround(size.y / s))};
  SDL_SetTextInputRect(&r);
}

}  // namespace tessary::window_input
