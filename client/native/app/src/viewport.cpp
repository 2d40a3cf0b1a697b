/*
 * Carries window requests given in UI points to a NativeWindow that counts in whole window units,
 * and reads the window's state back as points; zoom is the number of window units per point.
 * Settings are applied together, commands one at a time, and a refresh rebuilds the status from
 * the window. A command may call the window, change the status at once, or leave a flag in the
 * pending actions for the caller to carry out. Failures are logged and not returned, so the caller
 * learns the outcome from the status.
 */
#include "tessary/app/viewport.hpp"

#include "tessary/log.hpp"

#include <cmath>
#include <limits>
#include <type_traits>

namespace tessary::app {

namespace vc = viewport_command;

namespace {

void unsupported(std::string_view command) {
  log::debug("tessary", "viewport: command not supported by the window system",
             {{"command", std::string(command)}});
}

void warn_failed(std::string_view command, const std::string& error) {
  log::warn("tessary", "viewport: command failed", {{"command", std::string(command)}, {"error", error}});
}

// An empty optional means success; an error is logged as a warning and the work goes on.
void report(std::string_view command, const std::optional<std::string>& error) {
  if (error) warn_failed(command, *error);
}

IntSize to_window_size(Vec2 size, float zoom) { return {to_window(size.x, zoom), to_window(size.y, zoom)}; }

// Divides the two corners rather than the size, since Rect holds min and max. With zoom 2, x 100
// and width 300 give 50 to 200 points.
Rect to_points(const IntRect& r, float zoom) {
  return {{r.x / zoom, r.y / zoom}, {(r.x + r.w) / zoom, (r.y + r.h) / zoom}};
}

}  // namespace

// Rounds to the nearest unit, halves away from zero: 101 points at zoom 1.5 are 151.5, so 152, and
// -101 gives -152. Casting a double outside the int range is undefined, so such values are clamped
// first. The comparisons are negated so that NaN, which fails every comparison, ends in the first
// branch and returns the lowest int.
int to_window(float points, float zoom) {
  const double v = std::round(static_cast<double>(points) * zoom);
  if (!(v > std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
  if (!(v < std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
  return static_cast<int>(v);
}

std::string_view command_name(const ViewportCommand& command) {
  static constexpr std::string_view names[] = {
      "Close",        "CancelClose",      "Title",          "Transparent",   "Visible",       "Resizable",
      "Decorations",  "ContentProtected", "StartDrag",      "OuterPosition", "InnerSize",     "MinInnerSize",
      "MaxInnerSize", "ResizeIncrements", "BeginResize",    "EnableButtons", "Minimized",     "Maximized",
      "Fullscreen",   "WindowLevel",      "Icon",           "IMERect",       "IMEAllowed",    "IMEPurpose",
      "Focus",        "RequestUserAttention", "SetTheme",   "CursorPosition", "CursorGrab",   "CursorVisible",
      "MousePassthrough", "Screenshot",   "RequestCut",     "RequestCopy",   "RequestPaste",
  };
  // The names are looked up by variant index, so they must stand in the order of the alternatives.
  // This check catches a missing or extra name but not two that are swapped.
  static_assert(std::size(names) == std::variant_size_v<ViewportCommand>);
  return names[command.index()];
}

// A setting that is absent leaves that property of the window as it is.
void apply_viewport_size_and_position(NativeWindow& window, float zoom, const ViewportSettings& settings) {
  if (settings.mouse_passthrough) {
    if (auto error = window.set_mouse_passthrough(*settings.mouse_passthrough)) {
      log::warn("tessary", "viewport: mouse passthrough refused", {{"error", *error}});
    }
  }
  if (settings.inner_size) {
    if (window.request_inner_size(to_window_size(*settings.inner_size, zoom))) {
      log::debug("tessary", "Failed to set window size");
    }
  }
  if (settings.min_inner_size) window.set_min_inner_size(to_window_size(*settings.min_inner_size, zoom));
  if (settings.max_inner_size) window.set_max_inner_size(to_window_size(*settings.max_inner_size, zoom));
  if (settings.position) {
    window.set_outer_position(to_window(settings.position->x, zoom), to_window(settings.position->y, zoom));
  }
}

void refresh_viewport_status(ViewportStatus& status, const NativeWindow& window, float zoom) {
  const std::optional<bool> minimized = window.minimized();
  // An unknown minimized state counts as not minimized. A minimized window gets no rectangles, and
  // the resets below keep those of the last refresh from lingering.
  const bool has_position = !minimized.value_or(false);
  status.inner_rect.reset();
  status.outer_rect.reset();
  if (has_position) {
    if (auto r = window.inner_rect()) status.inner_rect = to_points(*r, zoom);
    if (auto r = window.outer_rect()) status.outer_rect = to_points(*r, zoom);
  }
  status.monitor_size.reset();
  // A 1920 by 1080 monitor at zoom 1.5 is reported as 1280 by 720 points.
  if (auto m = window.monitor_size()) status.monitor_size = Vec2{m->w / zoom, m->h / zoom};
  status.title = window.title();
  status.native_pixels_per_point = window.scale_factor();
  status.maximized = window.maximized();
  status.minimized = minimized.value_or(false);
  status.fullscreen = window.fullscreen();
  status.focused = window.focused();
}

void apply_viewport_command(NativeWindow& window, float zoom, const ViewportCommand& command,
                            ViewportStatus& status, PendingWindowActions& actions) {
  const std::string_view name = command_name(command);
  log::trace("tessary", "viewport command", {{"command", std::string(name)}});
  // The chain picks its branch by type at compile time. A command type without a branch still
  // compiles and falls to the last one, which merely logs it, so a new command needs its own
  // branch here.
  std::visit(
      [&](const auto& c) {
        using C = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<C, vc::Close>) {
          // The window stays open; the event tells whoever reads the status that a close was asked
          // for.
          status.events.push_back(ViewportEvent::close);
        } else if constexpr (std::is_same_v<C, vc::CancelClose>) {
          // The runner's business.
        } else if constexpr (std::is_same_v<C, vc::Title>) {
          // The setter is called only on a difference, here and in the similar branches below, so
          // a command repeated every frame does not send the same request again.
          if (window.title() != c.text) window.set_title(c.text);
        } else if constexpr (std::is_same_v<C, vc::Visible>) {
          if (window.visible() != c.on) window.set_visible(c.on);
        } else if constexpr (std::is_same_v<C, vc::Resizable>) {
          if (window.resizable() != c.on) window.set_resizable(c.on);
        } else if constexpr (std::is_same_v<C, vc::Decorations>) {
          if (window.decorated() != c.on) window.set_decorated(c.on);
        } else if constexpr (std::is_same_v<C, vc::OuterPosition>) {
          const int x = to_window(c.pos.x, zoom), y = to_window(c.pos.y, zoom);
          const auto outer = window.outer_rect();
          // When the window cannot tell its position there is nothing to compare with, so the move
          // is requested anyway.
          if (!outer || outer->x != x || outer->y != y) window.set_outer_position(x, y);
        } else if constexpr (std::is_same_v<C, vc::InnerSize>) {
          // The floor of one point is applied before scaling, so a zero or negative size is never
          // asked for as such.
          const IntSize want = to_window_size({std::max(c.size.x, 1.0f), std::max(c.size.y, 1.0f)}, zoom);
          const auto inner = window.inner_rect();
          // This leaves the visitor only; the status keeps the rectangles it had.
          if (inner && inner->w == want.w && inner->h == want.h) return;
          // On a true result the rectangles are read again now, so later readers of this status
          // see them before the next refresh.
          if (window.request_inner_size(want)) {
            if (auto r = window.inner_rect()) status.inner_rect = to_points(*r, zoom);
            if (auto r = window.outer_rect()) status.outer_rect = to_points(*r, zoom);
          }
        } else if constexpr (std::is_same_v<C, vc::MinInnerSize>) {
          // Zero on both axes means no minimum, while zero on one still limits the other: 0 by 300
          // bounds the height. A non-finite value on either axis drops the whole limit, and a
          // default IntSize is passed in its place.
          const bool limit = std::isfinite(c.size.x) && std::isfinite(c.size.y) && (c.size.x != 0 || c.size.y != 0);
          const IntSize want = limit ? to_window_size(c.size, zoom) : IntSize{};
          if (window.min_inner_size() != want) window.set_min_inner_size(want);
        } else if constexpr (std::is_same_v<C, vc::MaxInnerSize>) {
          // An infinite width drops the height limit too, since the limit is taken as a pair. Zero
          // has no special case here, unlike for the minimum.
          const bool limit = std::isfinite(c.size.x) && std::isfinite(c.size.y);
          const IntSize want = limit ? to_window_size(c.size, zoom) : IntSize{};
          if (window.max_inner_size() != want) window.set_max_inner_size(want);
        } else if constexpr (std::is_same_v<C, vc::Minimized>) {
          // An unknown state is an empty optional, which differs from both true and false, so the
          // request is then sent.
          if (window.minimized() != c.on) window.set_minimized(c.on);
          // The status takes the requested value without waiting for the window; the next refresh
          // replaces it with what the window reports.
          status.minimized = c.on;
        } else if constexpr (std::is_same_v<C, vc::Maximized>) {
          if (window.maximized() != c.on) window.set_maximized(c.on);
          status.maximized = c.on;
        } else if constexpr (std::is_same_v<C, vc::Fullscreen>) {
          // Unlike the two branches above, this leaves the status alone until the next refresh.
          if (window.fullscreen() != c.on) window.set_fullscreen(c.on);
        } else if constexpr (std::is_same_v<C, vc::Level>) {
          // Any other level makes both flags false, so whichever of the two is in force gets
          // cleared and none is set.
          const bool top = c.level == WindowLevel::always_on_top;
          const bool bottom = c.level == WindowLevel::always_on_bottom;
          // The old level goes first, so the window is never both.
          if (!top && window.always_on_top()) window.set_always_on_top(false);
          if (!bottom && window.always_on_bottom()) report(name, window.set_always_on_bottom(false));
          if (top && !window.always_on_top()) window.set_always_on_top(true);
          if (bottom && !window.always_on_bottom()) report(name, window.set_always_on_bottom(true));
        } else if constexpr (std::is_same_v<C, vc::Icon>) {
          // A missing image and one without pixels are both passed on as null.
          if (auto error = window.set_icon(c.image && !c.image->pixels.empty() ? c.image.get() : nullptr)) {
            log::warn("tessary", "viewport: window icon refused", {{"error", *error}});
          }
        } else if constexpr (std::is_same_v<C, vc::ImeRect>) {
          // The area is scaled but not rounded, unlike window positions and sizes.
          window.set_ime_cursor_area({c.rect.min.x * zoom, c.rect.min.y * zoom},
                                     {c.rect.width() * zoom, c.rect.height() * zoom});
        } else if constexpr (std::is_same_v<C, vc::ImeAllowed>) {
          window.set_ime_allowed(c.on);
        } else if constexpr (std::is_same_v<C, vc::Focus>) {
          if (!window.focused()) window.request_focus();
        } else if constexpr (std::is_same_v<C, vc::RequestUserAttention>) {
          window.request_attention(c.kind);
        } else if constexpr (std::is_same_v<C, vc::CursorPosition>) {
          if (auto error = window.warp_pointer(to_window(c.pos.x, zoom), to_window(c.pos.y, zoom))) {
            warn_failed(name, *error);
          }
        } else if constexpr (std::is_same_v<C, vc::SetCursorGrab>) {
          if (auto error = window.set_cursor_grab(c.mode)) warn_failed(name, *error);
        } else if constexpr (std::is_same_v<C, vc::CursorVisible>) {
          window.set_cursor_visible(c.on);
        } else if constexpr (std::is_same_v<C, vc::Screenshot>) {
          // Here and in the clipboard branches a flag is only raised, so several equal commands
          // before the caller handles the actions count as one.
          actions.screenshot = true;
        } else if constexpr (std::is_same_v<C, vc::RequestCut>) {
          actions.cut = true;
        } else if constexpr (std::is_same_v<C, vc::RequestCopy>) {
          actions.copy = true;
        } else if constexpr (std::is_same_v<C, vc::RequestPaste>) {
          actions.paste = true;
        } else if constexpr (std::is_same_v<C, vc::StartDrag>) {
          // Only a focused window may be dragged.
          if (window.focused()) report(name, window.start_move());
        } else if constexpr (std::is_same_v<C, vc::BeginResize>) {
          report(name, window.start_resize(c.direction));
        } else if constexpr (std::is_same_v<C, vc::EnableButtons>) {
          report(name, window.set_buttons(c.close, c.minimize, c.maximize));
        } else if constexpr (std::is_same_v<C, vc::ResizeIncrements>) {
          // A command without a size hands on an empty step instead of a zero one.
          std::optional<IntSize> step;
          if (c.size) step = to_window_size(*c.size, zoom);
          report(name, window.set_resize_increments(step));
        } else if constexpr (std::is_same_v<C, vc::MousePassthrough>) {
          report(name, window.set_mouse_passthrough(c.on));
        } else if constexpr (std::is_same_v<C, vc::SetTheme>) {
          report(name, window.set_theme(c.theme));
        } else {
          // Transparent: X11 gives a window its visual when it is made, so an open window cannot
          // become see-through. ContentProtected: X11 has no such thing. SetImePurpose: SDL 2
          // has no input-method purpose.
          unsupported(name);
        }
      },
      command);
}

}  // namespace tessary::app
