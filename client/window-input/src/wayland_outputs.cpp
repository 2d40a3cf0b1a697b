/*
 * Finds out how many pixels a Wayland output shows per point, fractional scales included, and lets
 * a surface be shown at a chosen size in points. WaylandOutputs listens on an event queue of its
 * own: handlers gather each output's figures in a pending record, and a done event publishes them
 * for outputs() to copy out. The free functions below work on those copies alone. They first
 * derive a ratio from pixels and points, then the exact scale behind it, and finally match SDL's
 * own ratio to an output.
 */
#include "tessary/window_input/wayland_outputs.hpp"

#include <wayland-client.h>

#include <algorithm>
#include <cmath>
#include <string_view>

namespace tessary::window_input {
namespace {

// xdg-output (unstable v1), written out here: the output's size in the compositor's space, where
// a fractional scale shows (wl_output.scale is a whole number).
const wl_interface* no_types[] = {nullptr, nullptr};
// In a signature each letter is one argument and a leading digit is the version that brought the
// message in. The type array needs an entry for each argument, null for plain values, which is why
// no_types holds two.
const wl_message xdg_output_requests[] = {{"destroy", "", no_types}};
const wl_message xdg_output_events[] = {{"logical_position", "ii", no_types},
                                        {"logical_size", "ii", no_types},
                                        {"done", "", no_types},
                                        {"name", "2s", no_types},
                                        {"description", "2s", no_types}};
// The counts must equal the lengths of the two arrays, here one request and five events.
const wl_interface xdg_output_interface = {"zxdg_output_v1", 2, 1, xdg_output_requests, 5, xdg_output_events};
const wl_interface* get_xdg_output_types[] = {&xdg_output_interface, &wl_output_interface};
const wl_message xdg_output_manager_requests[] = {{"destroy", "", no_types},
                                                  {"get_xdg_output", "no", get_xdg_output_types}};
const wl_interface xdg_output_manager_interface = {"zxdg_output_manager_v1", 2, 2, xdg_output_manager_requests, 0,
                                                   nullptr};
// libwayland picks the handler by the event's number, so the members must stay in the order of
// xdg_output_events.
struct XdgOutputListener {
  void (*logical_position)(void*, wl_proxy*, std::int32_t, std::int32_t);
  void (*logical_size)(void*, wl_proxy*, std::int32_t, std::int32_t);
  void (*done)(void*, wl_proxy*);
  void (*name)(void*, wl_proxy*, const char*);
  void (*description)(void*, wl_proxy*, const char*);
};
// Request numbers are positions in the request arrays above; destroy comes first in all four
// interfaces written out here, so one constant serves them.
constexpr std::uint32_t kDestroy = 0, kGetXdgOutput = 1;

// wp_viewporter (stable), written out the same way: a surface shown at a size in points of its
// own, whatever its buffer's size.
const wl_interface* no_types4[] = {nullptr, nullptr, nullptr, nullptr};
const wl_message viewport_requests[] = {
    {"destroy", "", no_types4}, {"set_source", "ffff", no_types4}, {"set_destination", "ii", no_types4}};
const wl_interface viewport_interface = {"wp_viewport", 1, 3, viewport_requests, 0, nullptr};
const wl_interface* get_viewport_types[] = {&viewport_interface, &wl_surface_interface};
const wl_message viewporter_requests[] = {{"destroy", "", no_types}, {"get_viewport", "no", get_viewport_types}};
const wl_interface viewporter_interface = {"wp_viewporter", 1, 2, viewporter_requests, 0, nullptr};
constexpr std::uint32_t kGetViewport = 1, kSetDestination = 2;

}  // namespace

// Owns the queue and every proxy made on it, but only borrows the display, which must outlive it.
struct WaylandOutputs::Impl {
  wl_display* display = nullptr;
  wl_event_queue* queue = nullptr;
  wl_registry* registry = nullptr;
  wl_proxy* xdg_manager = nullptr;
  wl_proxy* viewporter = nullptr;
  // Its address is the listener's data pointer, so each one is held by unique_ptr and stays put
  // when the vector grows.
  struct Bound {
    Impl* impl = nullptr;
    std::uint32_t name = 0;
    wl_output* output = nullptr;
    WaylandOutput said;     // as the last done event left it
    WaylandOutput pending;  // what has come since
    std::int32_t transform = 0;
    wl_proxy* xdg_output = nullptr;
  };
  std::vector<std::unique_ptr<Bound>> outputs;

  // The manager may be announced before or after an output. This is therefore called from both
  // sides and does nothing until the manager is there, or once the output is already followed.
  void follow_points(Bound& b) {
    if (xdg_manager == nullptr || b.xdg_output != nullptr) return;
    b.xdg_output = wl_proxy_marshal_constructor(xdg_manager, kGetXdgOutput, &xdg_output_interface, nullptr, b.output);
    if (b.xdg_output == nullptr) return;
    auto* listener = const_cast<XdgOutputListener*>(&xdg_listener);
    wl_proxy_add_listener(b.xdg_output, reinterpret_cast<void (**)(void)>(listener), &b);
  }

  static void global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                     std::uint32_t version) {
    auto* self = static_cast<Impl*>(data);
    if (std::string_view(interface) == xdg_output_manager_interface.name && self->xdg_manager == nullptr) {
      self->xdg_manager = static_cast<wl_proxy*>(
          wl_registry_bind(registry, name, &xdg_output_manager_interface, std::min<std::uint32_t>(version, 2)));
      for (auto& b : self->outputs) self->follow_points(*b);
      return;
    }
    if (std::string_view(interface) == viewporter_interface.name && self->viewporter == nullptr) {
      self->viewporter = static_cast<wl_proxy*>(wl_registry_bind(registry, name, &viewporter_interface, 1));
      return;
    }
    // Version 1 has no done event, and without one an output would never become complete.
    if (std::string_view(interface) != wl_output_interface.name || version < 2) return;
    auto bound = std::make_unique<Bound>();
    bound->impl = self;
    bound->name = name;
    bound->output = static_cast<wl_output*>(wl_registry_bind(registry, name, &wl_output_interface, 2));
    // The pointer stays valid after the move into the vector, because only the unique_ptr moves.
    wl_output_add_listener(bound->output, &output_listener, bound.get());
    self->follow_points(*bound);
    self->outputs.push_back(std::move(bound));
  }
  static void global_remove(void* data, wl_registry*, std::uint32_t name) {
    auto* self = static_cast<Impl*>(data);
    auto gone = std::find_if(self->outputs.begin(), self->outputs.end(), [&](const auto& b) { return b->name == name; });
    if (gone == self->outputs.end()) return;
    // The proxies go before the Bound is erased, since their listeners point to it.
    destroy((*gone)->xdg_output);
    wl_output_destroy((*gone)->output);
    self->outputs.erase(gone);
  }
  static constexpr wl_registry_listener registry_listener{&global, &global_remove};

  // Sends the destroy request and frees the client's proxy in one call; null is accepted, so
  // callers need not know whether the object was ever made.
  static void destroy(wl_proxy* proxy) {
    if (proxy != nullptr) wl_proxy_marshal_flags(proxy, kDestroy, nullptr, 1, WL_MARSHAL_FLAG_DESTROY);
  }

  static void geometry(void* data, wl_output*, std::int32_t x, std::int32_t y, std::int32_t, std::int32_t,
                       std::int32_t, const char*, const char*, std::int32_t transform) {
    auto* b = static_cast<Bound*>(data);
    b->pending.x = x;
    b->pending.y = y;
    b->transform = transform;
  }
  static void mode(void* data, wl_output*, std::uint32_t flags, std::int32_t width, std::int32_t height, std::int32_t) {
    auto* b = static_cast<Bound*>(data);
    // An output may list several modes, and only the current one describes what is on screen.
    if ((flags & WL_OUTPUT_MODE_CURRENT) == 0) return;
    b->pending.width = width;
    b->pending.height = height;
  }
  // Publishing all figures together keeps outputs() from seeing a half-finished change. The swap
  // is made in the published copy only: with 1920x1080 and a quarter turn, pending stays
  // 1920x1080, so a further done event gives 1080x1920 again instead of turning it back.
  static void done(void* data, wl_output*) {
    auto* b = static_cast<Bound*>(data);
    b->said = b->pending;
    // A quarter turn stands the mode on its side.
    if ((b->transform & 1) != 0) std::swap(b->said.width, b->said.height);
    b->said.complete = true;
  }
  static void scale(void* data, wl_output*, std::int32_t factor) {
    static_cast<Bound*>(data)->pending.scale = std::max(factor, 1);
  }
  // Version 4's name and description: not bound, never sent.
  static void text(void*, wl_output*, const char*) {}
  static constexpr wl_output_listener output_listener{&geometry, &mode, &done, &scale, &text, &text};

  // The empty handlers are needed, as libwayland aborts on an event whose listener slot is null.
  static void logical_position(void*, wl_proxy*, std::int32_t, std::int32_t) {}
  static void logical_size(void* data, wl_proxy*, std::int32_t width, std::int32_t height) {
    auto* b = static_cast<Bound*>(data);
    // Zero stands for an unknown size and makes the ratio functions fall back to the whole-number
    // scale.
    b->pending.points_width = std::max(width, 0);
    b->pending.points_height = std::max(height, 0);
  }
  // Version 2 ends its own changes here; a later one leaves that to wl_output.done.
  static void points_done(void* data, wl_proxy*) {
    // Only the points are copied, since the other pending figures may still be waiting for their
    // own done event.
    auto* b = static_cast<Bound*>(data);
    b->said.points_width = b->pending.points_width;
    b->said.points_height = b->pending.points_height;
  }
  static void xdg_text(void*, wl_proxy*, const char*) {}
  static constexpr XdgOutputListener xdg_listener{&logical_position, &logical_size, &points_done, &xdg_text, &xdg_text};

  // Proxies must go before the queue they are attached to. The null checks let this also clean up
  // after an open that failed halfway.
  ~Impl() {
    for (auto& b : outputs) {
      destroy(b->xdg_output);
      wl_output_destroy(b->output);
    }
    destroy(xdg_manager);
    destroy(viewporter);
    if (registry != nullptr) wl_registry_destroy(registry);
    if (queue != nullptr) wl_event_queue_destroy(queue);
  }
};

WaylandOutputs::WaylandOutputs(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
WaylandOutputs::~WaylandOutputs() = default;

std::unique_ptr<WaylandOutputs> WaylandOutputs::open(wl_display* display) {
  if (display == nullptr) return nullptr;
  auto impl = std::make_unique<Impl>();
  impl->display = display;
  impl->queue = wl_display_create_queue(display);
  if (impl->queue == nullptr) return nullptr;
  // Through the wrapper the registry is born on the private queue, and what is bound from it
  // inherits that queue. Setting the queue on the display itself would affect its other users.
  auto* wrapper = static_cast<wl_display*>(wl_proxy_create_wrapper(display));
  if (wrapper == nullptr) return nullptr;
  wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(wrapper), impl->queue);
  impl->registry = wl_display_get_registry(wrapper);
  wl_proxy_wrapper_destroy(wrapper);
  if (impl->registry == nullptr) return nullptr;
  wl_registry_add_listener(impl->registry, &Impl::registry_listener, impl.get());
  // The globals, then what each output says of itself.
  for (int i = 0; i < 2; ++i)
    if (wl_display_roundtrip_queue(display, impl->queue) < 0) return nullptr;
  return std::unique_ptr<WaylandOutputs>(new WaylandOutputs(std::move(impl)));
}

// Runs the handlers on the calling thread, so the list may change here. Outputs still without a
// done event are left out.
std::vector<WaylandOutput> WaylandOutputs::outputs() {
  // Only what the UI thread's own reads (SDL's, the seat's) have queued: never waits.
  (void)wl_display_dispatch_queue_pending(impl_->display, impl_->queue);
  std::vector<WaylandOutput> out;
  for (const auto& b : impl_->outputs)
    if (b->said.complete) out.push_back(b->said);
  return out;
}

bool WaylandOutputs::has_viewporter() const { return impl_->viewporter != nullptr; }

// Gives null when the compositor has no viewporter; otherwise the returned object owns the
// viewport.
std::unique_ptr<WaylandViewport> WaylandOutputs::viewport(wl_surface* surface) {
  if (impl_->viewporter == nullptr || surface == nullptr) return nullptr;
  auto* proxy = wl_proxy_marshal_constructor(impl_->viewporter, kGetViewport, &viewport_interface, nullptr, surface);
  if (proxy == nullptr) return nullptr;
  return std::unique_ptr<WaylandViewport>(new WaylandViewport(proxy));
}

WaylandViewport::~WaylandViewport() { WaylandOutputs::Impl::destroy(proxy_); }

// Sizes that are not positive and repeats send nothing. A new size shows only with the surface's
// next commit, which is left to the caller.
void WaylandViewport::show_at(std::int32_t width, std::int32_t height) {
  if (width <= 0 || height <= 0 || (width == width_ && height == height_)) return;
  wl_proxy_marshal(proxy_, kSetDestination, width, height);
  width_ = width;
  height_ = height;
}

bool fractional_output_at_start() {
  // A connection of its own, before SDL's window exists; gone again at once.
  wl_display* display = wl_display_connect(nullptr);
  if (display == nullptr) return false;
  bool fractional = false;
  // The name is scoped to the if statement, so its proxies and queue are gone before the
  // connection is closed below.
  if (auto outputs = WaylandOutputs::open(display); outputs && outputs->has_viewporter())
    for (const WaylandOutput& o : outputs->outputs()) {
      const float f = output_pixels_per_point(o);
      fractional = fractional || std::fabs(f - std::round(f)) >= 0.01f;
    }
  wl_display_disconnect(display);
  return fractional;
}

// Compares the outputs' top-left corners only, not whether the point lies inside one. Without a
// match the first output stands in.
std::optional<WaylandOutput> output_at(const std::vector<WaylandOutput>& outputs, std::int32_t x, std::int32_t y) {
  if (outputs.empty()) return std::nullopt;
  for (const WaylandOutput& o : outputs)
    if (o.x == x && o.y == y) return o;
  return outputs.front();
}

namespace {

bool whole(float v) { return std::fabs(v - std::round(v)) < 0.01f; }

}  // namespace

// Trusts the measured ratio only when it is fractional: 2880x1800 pixels over 1920x1200 points
// give 1.5. For a whole ratio or missing sizes the announced scale is used.
float output_pixels_per_point(const WaylandOutput& o) {
  if (o.points_width > 0 && o.points_height > 0 && o.width > 0 && o.height > 0) {
    const float f = std::min(static_cast<float>(o.width) / static_cast<float>(o.points_width),
                             static_cast<float>(o.height) / static_cast<float>(o.points_height));
    if (std::isfinite(f) && f > 0 && !whole(f)) return f;
  }
  return static_cast<float>(o.scale);
}

// Undoes the rounding of the point size. 1920x1080 at 1.75 is shown as 1097x617 points, a ratio
// near 1.7502; the bounds are about 1.7486 and 1.7518. Halves offer 4/2, which is too large, and
// quarters offer 7/4, which fits.
double output_scale(const WaylandOutput& o) {
  const float ratio = output_pixels_per_point(o);
  if (o.points_width <= 0 || o.points_height <= 0 || o.width <= 0 || o.height <= 0 || whole(ratio)) return ratio;
  // The points are the pixels over the scale, rounded down, to the nearest or up: the scale lies
  // between the pixels over one point more and over one point less, on both axes. Scales come in
  // simple fractions (quarters, eighths, ... hundred-and-twentieths): the simplest one there.
  const auto px = [](std::int32_t v) { return static_cast<double>(v); };
  const double low = std::max(px(o.width) / (px(o.points_width) + 1), px(o.height) / (px(o.points_height) + 1));
  // The floor of 0.5 avoids a division by zero when an axis is one point long.
  const double high = std::min(px(o.width) / std::max(px(o.points_width) - 1, 0.5),
                               px(o.height) / std::max(px(o.points_height) - 1, 0.5));
  for (const int d : {2, 4, 8, 10, 20, 40, 120}) {
    // The small addition keeps the lower bound itself out, as a scale exactly there would have
    // given one point more.
    const double k = std::ceil(low * d + 1e-9);
    if (k / d < high) return k / d;
  }
  return ratio;
}

// With the scale found above, 1097x617 points come back as 1919.75 and 1079.75, rounded to the
// full 1920x1080. No output means a scale of 1, and no side falls below one pixel.
ShownPixels shown_pixels(const std::optional<WaylandOutput>& output, std::int32_t width, std::int32_t height) {
  const double scale = output ? output_scale(*output) : 1.0;
  const auto pixels = [scale](std::int32_t points) {
    return static_cast<std::int32_t>(std::max(1L, std::lround(static_cast<double>(points) * scale)));
  };
  return {pixels(width), pixels(height)};
}

// The ratio is SDL's pixels per point for the window. A full-screen window is judged by the output
// at its position first; otherwise a ratio that fits some output is kept as it is.
WindowPixelScale window_pixel_scale(float ratio, const std::vector<WaylandOutput>& outputs, std::int32_t x,
                                    std::int32_t y, bool full_screen) {
  // SDL rounds a fractional buffer up a pixel where the points times the scale are no whole
  // number: a hundredth off still names the output.
  const auto is_scale = [&](const WaylandOutput& o) { return std::fabs(ratio - output_pixels_per_point(o)) < 0.01f; };
  const bool some_scale = std::any_of(outputs.begin(), outputs.end(), is_scale);
  if (full_screen)
    for (const WaylandOutput& o : outputs)
      if (o.x == x && o.y == y) {
        // At a fractional scale SDL's own ratio is what its buffer is drawn at.
        if (is_scale(o)) return {whole(ratio) ? static_cast<float>(o.scale) : ratio, false};
        // The flag is true only here, when the ratio is not this output's but does fit another one
        // in the list.
        return {static_cast<float>(o.scale), some_scale};
      }
  if (some_scale) return {ratio, false};
  // A size held by the compositor (a kiosk, a tiling compositor after a size request) at the
  // output's own figure, a fractional one too: SDL is given the held size with it.
  if (const auto o = output_at(outputs, x, y)) return {output_pixels_per_point(*o), false};
  // Reached only with an empty list, since output_at otherwise falls back to the first output.
  return {ratio, false};
}

}  // namespace tessary::window_input
