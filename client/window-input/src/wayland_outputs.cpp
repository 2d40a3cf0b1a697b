#include "tessary/window_input/wayland_outputs.hpp"

#include <wayland-client.h>

#include <algorithm>
#include <cmath>
#include <string_view>

namespace tessary::window_input {

struct WaylandOutputs::Impl {
  wl_display* display = nullptr;
  wl_event_queue* queue = nullptr;
  wl_registry* registry = nullptr;
  struct Bound {
    Impl* impl = nullptr;
    std::uint32_t name = 0;
    wl_output* output = nullptr;
    WaylandOutput said;     // as the last done event left it
    WaylandOutput pending;  // what has come since
    std::int32_t transform = 0;
  };
  std::vector<std::unique_ptr<Bound>> outputs;

  static void global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                     std::uint32_t version) {
    auto* self = static_cast<Impl*>(data);
    if (std::string_view(interface) != wl_output_interface.name || version < 2) return;
    auto bound = std::make_unique<Bound>();
    bound->impl = self;
    bound->name = name;
    bound->output = static_cast<wl_output*>(wl_registry_bind(registry, name, &wl_output_interface, 2));
    wl_output_add_listener(bound->output, &output_listener, bound.get());
    self->outputs.push_back(std::move(bound));
  }
  static void global_remove(void* data, wl_registry*, std::uint32_t name) {
    auto* self = static_cast<Impl*>(data);
    auto gone = std::find_if(self->outputs.begin(), self->outputs.end(), [&](const auto& b) { return b->name == name; });
    if (gone == self->outputs.end()) return;
    wl_output_destroy((*gone)->output);
    self->outputs.erase(gone);
  }
  static constexpr wl_registry_listener registry_listener{&global, &global_remove};

  static void geometry(void* data, wl_output*, std::int32_t x, std::int32_t y, std::int32_t, std::int32_t,
                       std::int32_t, const char*, const char*, std::int32_t transform) {
    auto* b = static_cast<Bound*>(data);
    b->pending.x = x;
    b->pending.y = y;
    b->transform = transform;
  }
  static void mode(void* data, wl_output*, std::uint32_t flags, std::int32_t width, std::int32_t height, std::int32_t) {
    auto* b = static_cast<Bound*>(data);
    if ((flags & WL_OUTPUT_MODE_CURRENT) == 0) return;
    b->pending.width = width;
    b->pending.height = height;
  }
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

  ~Impl() {
    for (auto& b : outputs) wl_output_destroy(b->output);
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

std::vector<WaylandOutput> WaylandOutputs::outputs() {
  // Only what the UI thread's own reads (SDL's, the seat's) have queued: never waits.
  (void)wl_display_dispatch_queue_pending(impl_->display, impl_->queue);
  std::vector<WaylandOutput> out;
  for (const auto& b : impl_->outputs)
    if (b->said.complete) out.push_back(b->said);
  return out;
}

std::optional<WaylandOutput> output_at(const std::vector<WaylandOutput>& outputs, std::int32_t x, std::int32_t y) {
  if (outputs.empty()) return std::nullopt;
  for (const WaylandOutput& o : outputs)
    if (o.x == x && o.y == y) return o;
  return outputs.front();
}

WindowPixelScale window_pixel_scale(float ratio, const std::vector<WaylandOutput>& outputs, std::int32_t x,
                                    std::int32_t y, bool full_screen) {
  const auto is_scale = [&](const WaylandOutput& o) { return std::fabs(ratio - static_cast<float>(o.scale)) < 0.01f; };
  const bool some_scale = std::any_of(outputs.begin(), outputs.end(), is_scale);
  if (full_screen)
    for (const WaylandOutput& o : outputs)
      if (o.x == x && o.y == y) return {static_cast<float>(o.scale), some_scale && !is_scale(o)};
  if (some_scale) return {ratio, false};
  if (const auto o = output_at(outputs, x, y)) return {static_cast<float>(o->scale), false};
  return {ratio, false};
}

}  // namespace tessary::window_input
