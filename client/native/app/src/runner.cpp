#include "tessary/app/runner.hpp"

#include "gl_present.hpp"
#include "window_loss.hpp"
#include "x11_window.hpp"
#include "tessary/app/present_plan.hpp"
#include "tessary/app/sdl_window.hpp"
#include "tessary/app/stop_signals.hpp"
#include "tessary/log.hpp"
#include "tessary/runtime/panic.hpp"
#include "tessary/secret.hpp"
#include "tessary/ui/fonts.hpp"
#include "tessary/ui/gl_texture.hpp"
#include "tessary/ui/image.hpp"
#include "tessary/ui/imgui_input.hpp"
#include "tessary/ui/palette.hpp"
#include "tessary/ui/secret_edits.hpp"
#include "tessary/view/remote_view.hpp"
#include "tessary/window_input/drag_hover.hpp"
#include "tessary/window_input/input_state.hpp"
#include "tessary/window_input/platform_output.hpp"
#include "tessary/window_input/url_opener.hpp"
#include "tessary/window_input/wayland_seat.hpp"

#include <SDL2/SDL.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>
#include <mutex>
#include <string_view>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace tessary::app {

namespace wi = window_input;
using Clock = std::chrono::steady_clock;

namespace {

constexpr float ui_zoom = 1.0f;

class ImGuiUiContext final : public wi::UiContext {
 public:
  float zoom_factor() const override { return ui_zoom; }
  bool wants_pointer_input() const override { return ImGui::GetIO().WantCaptureMouse; }
  bool is_using_pointer() const override { return ImGui::IsAnyItemActive() && ImGui::IsAnyMouseDown(); }
  bool wants_keyboard_input() const override { return ImGui::GetIO().WantTextInput; }
};

wi::CursorIcon cursor_icon(ImGuiMouseCursor cursor) {
  switch (cursor) {
    case ImGuiMouseCursor_None: return wi::CursorIcon::None;
    case ImGuiMouseCursor_TextInput: return wi::CursorIcon::Text;
    case ImGuiMouseCursor_ResizeAll: return wi::CursorIcon::Move;
    case ImGuiMouseCursor_ResizeNS: return wi::CursorIcon::ResizeVertical;
    case ImGuiMouseCursor_ResizeEW: return wi::CursorIcon::ResizeHorizontal;
    case ImGuiMouseCursor_ResizeNESW: return wi::CursorIcon::ResizeNeSw;
    case ImGuiMouseCursor_ResizeNWSE: return wi::CursorIcon::ResizeNwSe;
    case ImGuiMouseCursor_Hand: return wi::CursorIcon::PointingHand;
    case ImGuiMouseCursor_NotAllowed: return wi::CursorIcon::NotAllowed;
    default: return wi::CursorIcon::Default;
  }
}

// Where ImGui wants the input-method window, in points, while a text field has focus. ImGui
// tells it only when it moves: it holds for every frame until then.
std::optional<ImVec2> g_ime_pos;
void remember_ime_pos(int x, int y) { g_ime_pos = ImVec2(static_cast<float>(x), static_cast<float>(y)); }

// A fingerprint of what ImGui drew: the same fingerprint with unchanged textures draws the
// same picture, so the GPU work and the swap can be skipped.
std::uint64_t draw_fingerprint(const ImDrawData& data) {
  std::uint64_t h = 1469598103934665603ull;
  auto mix = [&h](const void* p, std::size_t n) {
    const auto* b = static_cast<const unsigned char*>(p);
    for (std::size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 1099511628211ull;
  };
  mix(&data.DisplaySize, sizeof data.DisplaySize);
  mix(&data.FramebufferScale, sizeof data.FramebufferScale);
  for (int i = 0; i < data.CmdListsCount; ++i) {
    const ImDrawList& list = *data.CmdLists[i];
    mix(list.VtxBuffer.Data, static_cast<std::size_t>(list.VtxBuffer.Size) * sizeof(ImDrawVert));
    mix(list.IdxBuffer.Data, static_cast<std::size_t>(list.IdxBuffer.Size) * sizeof(ImDrawIdx));
    for (const ImDrawCmd& cmd : list.CmdBuffer) {
      mix(&cmd.ClipRect, sizeof cmd.ClipRect);
      mix(&cmd.TextureId, sizeof cmd.TextureId);
      mix(&cmd.ElemCount, sizeof cmd.ElemCount);
      mix(&cmd.IdxOffset, sizeof cmd.IdxOffset);
      mix(&cmd.VtxOffset, sizeof cmd.VtxOffset);
      mix(&cmd.UserCallbackData, sizeof cmd.UserCallbackData);
    }
  }
  return h;
}

// The display's refresh period: the UI's own changes are never presented faster.
Clock::duration refresh_period(SDL_Window* window) {
  SDL_DisplayMode mode{};
  const int hz = SDL_GetWindowDisplayMode(window, &mode) == 0 && mode.refresh_rate > 0 ? mode.refresh_rate : 60;
  return std::chrono::microseconds(1'000'000 / std::clamp(hz, 24, 500));
}

// A wait of the window's own lets SDL read the X connection at least this often.
constexpr auto kPumpInterval = std::chrono::milliseconds(250);

// How often the window says how many frames it presented.
constexpr auto kPresentReport = std::chrono::seconds(10);

// A real display only: X11, else Wayland, unless SDL_VIDEODRIVER names one. SDL would otherwise
// fall back to its offscreen driver and run with no window anyone can see.
std::optional<std::string> start_video() {
  // The Wayland application id (SDL reads it when the video starts; X11's class is set apart).
  SDL_setenv("SDL_VIDEO_WAYLAND_WMCLASS", "tessary-client", 0);
  // SDL asks for server-side decorations and, where the compositor answers client side (cage),
  // destroys its toplevel unmapped before it loads libdecor: the window would never show.
  // Through libdecor from the start it shows everywhere, with its own title bar where the
  // compositor draws none.
  SDL_setenv("SDL_VIDEO_WAYLAND_PREFER_LIBDECOR", "1", 0);
  if (SDL_getenv("SDL_VIDEODRIVER") != nullptr) {
    if (SDL_Init(SDL_INIT_VIDEO) == 0) return std::nullopt;
    return std::string(SDL_GetError());
  }
  std::string errors;
  for (const char* driver : {"x11", "wayland"}) {
    // Without a compositor to name, the Wayland client library only complains.
    if (std::string_view(driver) == "wayland" && SDL_getenv("WAYLAND_DISPLAY") == nullptr) continue;
    SDL_SetHint(SDL_HINT_VIDEODRIVER, driver);
    if (SDL_Init(SDL_INIT_VIDEO) == 0) return std::nullopt;
    errors += std::string(errors.empty() ? "" : "; ") + driver + ": " + SDL_GetError();
    SDL_Quit();
  }
  return "no display to open a window on (" + errors + ")";
}

// The outputs as the compositor reports them through SDL: only the one the window is on, since
// a Wayland window cannot span outputs. Its pixels as the compositor describes the output; else
// SDL's size in points at the window's scale, as the window covering it has them (at a
// fractional scale that may be a pixel off).
std::vector<view::MonitorRect> wayland_monitors(const SdlNativeWindow& window) {
  const int current = SDL_GetWindowDisplayIndex(window.native());
  SDL_Rect bounds;
  SDL_DisplayMode mode;
  if (current < 0 || SDL_GetDisplayBounds(current, &bounds) != 0 || SDL_GetCurrentDisplayMode(current, &mode) != 0)
    return {};
  if (const auto pixels = window.output_pixels())
    return {{bounds.x, bounds.y, static_cast<int>(pixels->width), static_cast<int>(pixels->height)}};
  const float scale = window.scale_factor();
  return {{bounds.x, bounds.y, static_cast<int>(std::lround(static_cast<float>(mode.w) * scale)),
           static_cast<int>(std::lround(static_cast<float>(mode.h) * scale))}};
}

// The window's pixels in points, such that the renderer, which takes the points times the scale
// and drops the fraction, draws into every pixel: at a fractional scale 768 / 1.2503 x 1.2503
// comes to 767.99997 and the picture would be drawn a row low.
float display_points(std::uint32_t pixels, float ppp) {
  float points = static_cast<float>(pixels) / ppp;
  for (int i = 0; i < 4 && static_cast<std::uint32_t>(points * ppp) < pixels; ++i)
    points = std::nextafter(points, std::numeric_limits<float>::infinity());
  return points;
}

// The UI rounds a window's clip to whole points: on a display of no whole number of points
// (614.4 points, 768 pixels at 1.25) its last part of a point, a row of pixels, would be left
// out. A clip that ends at the display's rounded edge ends at the edge itself.
void reach_display_edges(ImDrawData& data) {
  const float right = data.DisplayPos.x + data.DisplaySize.x, bottom = data.DisplayPos.y + data.DisplaySize.y;
  const float rounded_right = std::floor(right + 0.5f), rounded_bottom = std::floor(bottom + 0.5f);
  if (rounded_right >= right && rounded_bottom >= bottom) return;
  for (int i = 0; i < data.CmdListsCount; ++i)
    for (ImDrawCmd& cmd : data.CmdLists[i]->CmdBuffer) {
      if (rounded_right < right && cmd.ClipRect.z == rounded_right) cmd.ClipRect.z = right;
      if (rounded_bottom < bottom && cmd.ClipRect.w == rounded_bottom) cmd.ClipRect.w = bottom;
    }
}

// A wake from another thread, at most one waiting at a time: a count on an eventfd where the
// window waits on its X connection itself, else one SDL event of our own type.
struct WakeSignal {
  // Set while the window opens; a stop signal's thread may already read them.
  std::atomic<Uint32> type{0};  // 0: SDL had no event type left; SDL-borne wakes do nothing
  std::atomic<int> fd{-1};      // the eventfd, when the window's own wait watches it
  std::atomic<bool> waiting{false};
  WakeSignal() = default;
  WakeSignal(const WakeSignal&) = delete;
  WakeSignal& operator=(const WakeSignal&) = delete;
  ~WakeSignal() {
    if (fd >= 0) ::close(fd);
  }
  void wake() {
    if (fd >= 0) {
      if (waiting.exchange(true)) return;
      const std::uint64_t one = 1;
      if (::write(fd, &one, sizeof one) != static_cast<ssize_t>(sizeof one)) waiting = false;
      return;
    }
    if (type == 0 || waiting.exchange(true)) return;
    SDL_Event event{};
    event.type = type;
    // Thread-safe, and it interrupts SDL_WaitEventTimeout.
    if (SDL_PushEvent(&event) != 1) waiting = false;
  }
  // The wake was seen: a later one signals again.
  void clear() {
    if (fd >= 0) {
      std::uint64_t count = 0;
      (void)!::read(fd, &count, sizeof count);
    }
    waiting = false;
  }
};

// The calling thread's CPU time so far; nullopt when the system cannot tell.
std::optional<double> thread_cpu_seconds() {
  timespec t{};
  if (::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t) != 0) return std::nullopt;
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

}  // namespace

// Members in the order they are built; torn down in reverse.
struct AppWindow::State {
  struct Video {
    bool started = false;
    ~Video() {
      if (started) SDL_Quit();
    }
  } video;
  std::shared_ptr<WakeSignal> wake = std::make_shared<WakeSignal>();
  // Gone before SDL is: its thread wakes the window's wait.
  std::unique_ptr<StopSignals> stop;
  std::unique_ptr<SdlNativeWindow> window;
  struct Imgui {
    ImGuiContext* context = nullptr;
    bool renderer = false;
    ~Imgui() {
      if (renderer) ImGui_ImplOpenGL3_Shutdown();
      if (context != nullptr) ImGui::DestroyContext(context);
    }
  } imgui;
  std::shared_ptr<ImGuiUiContext> ui_context = std::make_shared<ImGuiUiContext>();
  std::optional<wi::WindowInputState> input;
  ui::Fonts fonts;
  ui::ImGuiInputFeeder feeder;
  ui::GlTextureFactory textures;
  bool repaint_requested = false;
  windows::DesktopLinkOpener links{std::make_shared<rt::SystemProcessRunner>()};
  std::unique_ptr<shell::ClientApp> app;
  std::unique_ptr<FrameUpdate> update;

  ViewportStatus status;
  PendingWindowActions actions;
  std::vector<ViewportCommand> commands;
  std::optional<GlPresenter> presenter;
  std::optional<PresentPlanner> planner;
  std::vector<PixelRect> damage;
  std::vector<ImVec4> clips;  // the frame's clip rectangles while regions are drawn one by one
  std::uint64_t frames = 0;
  std::uint64_t presented = 0;
  std::uint64_t partial = 0;  // presents of a region only
  struct {
    Clock::time_point at = Clock::now();
    std::uint64_t frames = 0, presented = 0, partial = 0;
  } reported;
  std::uint64_t last_picture = 0;
  bool picture_shown = false;  // the window shows last_picture
  bool input_arrived = false;
  // The X connection the window waits on itself, with the wake's eventfd; else SDL's own wait.
  std::optional<x11::EventConnection> x_events;
  Clock::time_point last_pump{};
  // A new remote picture waits; it is taken in no sooner than the repaint interval allows.
  bool picture_arrived = false;
  std::optional<Clock::time_point> last_present;
  Clock::time_point last_frame = Clock::now();
  Clock::time_point next_frame = last_frame;

  ~State() {
    // The window goes from the screen at once, whatever the session's end still takes.
    if (window) SDL_HideWindow(window->native());
    // The application's tasks and textures go while the context still exists.
    update.reset();
    stop_at_window_loss(nullptr);
    app.reset();
    ui::set_current_fonts(nullptr);
  }
};

AppWindow::AppWindow(std::unique_ptr<State> state) : s_(std::move(state)) {}
AppWindow::~AppWindow() = default;

std::variant<std::unique_ptr<AppWindow>, std::string> AppWindow::open(RunOptions options) {
  auto s = std::make_unique<State>();
  SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
  watch_window_system();
  // Before SDL starts, which would otherwise take the signals itself and turn them into a quit
  // only when the UI thread next reads its events.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  s->stop = StopSignals::install([wake = s->wake] { wake->wake(); });
  if (auto error = start_video()) return *error;
  s->video.started = true;

  ViewportSettings settings;
  settings.title = "Tessary Client";
  settings.inner_size = Vec2{520, 700};
  settings.min_inner_size = Vec2{480, 680};
  settings.icon = std::shared_ptr<const ui::RgbaImage>(&ui::logo_image(), [](const ui::RgbaImage*) {});
  settings.app_id = "tessary-client";
  auto created = create_native_window(settings, ui_zoom);
  if (auto* error = std::get_if<std::string>(&created)) return *error;
  s->window = std::move(std::get<std::unique_ptr<SdlNativeWindow>>(created));
  wi::watch_drag_hover();
  SDL_GL_SetSwapInterval(1);
  s->presenter.emplace(s->window->native());
  s->planner.emplace(s->presenter->way(), refresh_period(s->window->native()), repaint_interval);
  if (const Uint32 type = SDL_RegisterEvents(1); type != static_cast<Uint32>(-1)) s->wake->type = type;
  if (auto x = x11::event_connection(s->window->native())) {
    if (const int fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC); fd >= 0) {
      s->wake->fd = fd;
      s->x_events = *x;
    }
  }

  IMGUI_CHECKVERSION();
  ui::install_wiping_allocator();
  s->imgui.context = ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
  io.BackendPlatformName = "tessary_window_input";
  io.BackendFlags |= ImGuiBackendFlags_HasMouseCursors;
  io.ImeSetInputScreenPosFn = &remember_ime_pos;
  if (!ImGui_ImplOpenGL3_Init("#version 150")) return std::string("the OpenGL 3 renderer could not start");
  s->imgui.renderer = true;
  log::info("tessary", "window: OpenGL context ready",
            {{"renderer", reinterpret_cast<const char*>(glGetString(GL_RENDERER))},
             {"version", reinterpret_cast<const char*>(glGetString(GL_VERSION))}});

  wi::InputStateOptions input_options;
  input_options.display = s->window->display_kind();
  input_options.native_pixels_per_point = s->window->scale_factor();
  input_options.url_opener = std::make_shared<wi::XdgUrlOpener>(std::make_shared<rt::SystemProcessRunner>());
  s->input.emplace(wi::create_input_state(s->ui_context, std::move(input_options)));
  s->feeder.install(io);

  State* raw = s.get();
  options.app.request_repaint = [raw] { raw->repaint_requested = true; };
  s->app = shell::create_app(std::move(options.app));
  stop_at_window_loss(s->app.get());
  FrameServices services;
  services.painters = std::move(options.painters);
  services.textures = &s->textures;
  services.links = &s->links;
  services.wake = [wake = s->wake] { wake->wake(); };
  services.monitor_bounds = std::move(options.monitor_bounds);
  const bool wayland = s->window->display_kind() == wi::DisplayKind::wayland;
  // On Wayland the compositor's outputs, also where xrandr answers for an XWayland beside it.
  if (wayland) view::set_window_system_monitors([window = s->window.get()] { return wayland_monitors(*window); });
  if (!services.monitor_bounds && wayland) {
    // A Wayland window can neither place itself nor span outputs: "All screens" is full screen
    // on the output the window is on.
    services.monitor_bounds = []() -> std::optional<MonitorBounds> {
      static std::once_flag once;
      std::call_once(once, [] {
        log::info("tessary", "window: on Wayland one window cannot span outputs; all screens is full screen on "
                             "the current output");
      });
      return std::nullopt;
    };
  }
  if (!services.monitor_bounds) services.monitor_bounds = [] { return monitor_bounds_of(view::monitor_layout_snapshot()); };
  s->update = std::make_unique<FrameUpdate>(*s->app, std::move(services));
  return std::unique_ptr<AppWindow>(new AppWindow(std::move(s)));
}

namespace {

// When a frame is due without input: at the paced time, or for a new picture once the repaint
// interval since the last present has passed.
Clock::time_point next_due(const AppWindow::State& s) {
  if (!s.picture_arrived) return s.next_frame;
  return std::min(s.next_frame, s.last_present ? *s.last_present + repaint_interval : Clock::time_point{});
}

}  // namespace

bool AppWindow::frame_due() const {
  return s_->input_arrived || s_->repaint_requested || s_->feeder.pending() || Clock::now() >= next_due(*s_);
}

namespace {

// One event for the next frame. False for a request to quit.
bool take_event(AppWindow::State& s, SDL_Event& event) {
  // A clipboard read that the Wayland seat leaves for this thread.
  if (wi::serve_window_wayland_event(event)) return true;
  if (s.wake->type != 0 && event.type == s.wake->type) {
    // Cleared before the frame takes the picture in: a later one wakes again.
    s.wake->clear();
    s.picture_arrived = true;
    return true;
  }
  if (event.type == SDL_WINDOWEVENT) {
    if (event.window.event == SDL_WINDOWEVENT_CLOSE) s.status.events.push_back(ViewportEvent::close);
    // The window system may have lost the picture: draw it again.
    if (event.window.event == SDL_WINDOWEVENT_EXPOSED || event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
      s.picture_shown = false;
    }
    // On Wayland the title bar that libdecor draws for a new state (shown, focused or not) shows
    // only with the window's next picture: the window draws one.
    const auto e = event.window.event;
    if ((e == SDL_WINDOWEVENT_SHOWN || e == SDL_WINDOWEVENT_FOCUS_GAINED || e == SDL_WINDOWEVENT_FOCUS_LOST) &&
        s.window->display_kind() == wi::DisplayKind::wayland) {
      s.picture_shown = false;
    }
  }
  s.input_arrived |= wi::handle_window_event(*s.input, *s.window, event).repaint;
  wi::free_event_payload(event);
  return event.type != SDL_QUIT;
}

// Everything SDL holds now, without reading the X connection: how many events there were.
int take_queued_events(AppWindow::State& s, bool& running) {
  std::array<SDL_Event, 32> events;
  int taken = 0;
  for (;;) {
    const int n = SDL_PeepEvents(events.data(), static_cast<int>(events.size()), SDL_GETEVENT, SDL_FIRSTEVENT,
                                 SDL_LASTEVENT);
    for (int i = 0; i < n; ++i) running &= take_event(s, events[static_cast<std::size_t>(i)]);
    taken += std::max(n, 0);
    if (n < static_cast<int>(events.size())) return taken;
  }
}

// Everything there is, after SDL has read the X connection.
int take_events(AppWindow::State& s, bool& running) {
  SDL_PumpEvents();
  s.last_pump = Clock::now();
  return take_queued_events(s, running);
}

// SDL reads what the server sent while a frame is made, to be taken at the next: a key's
// character is looked up as SDL reads it, and a tool that types characters the layout lacks by
// remapping a spare key for each has moved on to the next by the end of a slow frame.
// What a request's round trip (the present's) took into Xlib's queue counts too.
void read_sent_events(AppWindow::State& s) {
  if (!s.x_events || !(x11::flush_and_check_queued(*s.x_events) || x11::readable(*s.x_events))) return;
  SDL_PumpEvents();
  s.last_pump = Clock::now();
}

}  // namespace

bool AppWindow::wait_for_frame() {
  State& s = *s_;
  const auto now = Clock::now();
  const auto due = next_due(s);
  int wait_ms = 0;
  if (!s.repaint_requested && !s.feeder.pending() && due > now) {
    wait_ms = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(due - now).count());
  }
  // A stop signal ends the loop before anything else is read or drawn.
  if (StopSignals::requested()) return false;
  bool running = true;
  if (s.x_events) {
    // What SDL made of the frame's own calls and read during it; the connection is read when the
    // frame left events in Xlib's queue, when the server has sent some, when there is no wait, or
    // when the wait says it has some; and at least every kPumpInterval, for what SDL does only as
    // it reads.
    bool woken = false;
    int taken = take_queued_events(s, running);
    if (x11::flush_and_check_queued(*s.x_events) || x11::readable(*s.x_events) ||
        Clock::now() - s.last_pump >= kPumpInterval || (taken == 0 && wait_ms == 0))
      taken += take_events(s, running);
    if (taken == 0 && wait_ms > 0 && !s.wake->waiting) {
      std::array<pollfd, 2> fds{pollfd{s.x_events->descriptor, POLLIN, 0}, pollfd{s.wake->fd, POLLIN, 0}};
      const int ready = ::poll(fds.data(), fds.size(), wait_ms);
      woken = ready > 0 && fds[1].revents != 0;
      if (!woken || fds[0].revents != 0) take_events(s, running);
    }
    // Cleared before the frame takes the picture in: a later one wakes again.
    if (woken || s.wake->waiting) {
      s.wake->clear();
      s.picture_arrived = true;
    }
    return running && !StopSignals::requested();
  }
  // A compositor that went away leaves a connection on which SDL's wait (libdecor's, through
  // it) loops without end and no signal is seen: the window ends instead.
  if (window_system_lost()) return false;
  SDL_Event event;
  // Waits without spinning; every event that is already there is taken in.
  if (SDL_WaitEventTimeout(&event, wait_ms) != 0) {
    do {
      running &= take_event(s, event);
    } while (SDL_PollEvent(&event) != 0);
  }
  return running && !StopSignals::requested();
}

bool AppWindow::frame(bool force_present) {
  State& s = *s_;
  SdlNativeWindow& window = *s.window;
  ImGuiIO& io = ImGui::GetIO();
  s.input_arrived = false;
  s.repaint_requested = false;
  s.picture_arrived = false;  // this frame takes in whatever picture there is

  const auto frame_start = Clock::now();
  const std::optional<double> cpu_start = thread_cpu_seconds();
  window.follow_held_size(frame_start);
  if (s.presented > 0) window.follow_kiosk(frame_start);
  window.follow_output_scale();
  refresh_viewport_status(s.status, window, ui_zoom);
  const float ppp = wi::window_pixels_per_point(*s.ui_context, window);
  if (ppp != s.fonts.pixels_per_point()) {
    s.fonts.build(*io.Fonts, ppp);
    ui::set_current_fonts(&s.fonts);
    io.FontGlobalScale = 1.0f / ppp;
    ImGui_ImplOpenGL3_DestroyFontsTexture();
    ImGui_ImplOpenGL3_CreateFontsTexture();
    s.picture_shown = false;
  }
  wi::FrameInput input = wi::take_frame_input(*s.input, window);
  // A paste may be a password: this copy of its text, which the feeder and the screens have
  // read, goes with the frame.
  struct WipePastes {
    wi::FrameInput& input;
    ~WipePastes() {
      for (wi::InputEvent& e : input.events)
        if (auto* pasted = std::get_if<wi::Paste>(&e)) text::wipe(pasted->text);
    }
  } wipe_pastes{input};
  const wi::PixelSize pixels = window.inner_size();
  io.DisplaySize = ImVec2(display_points(pixels.width, ppp), display_points(pixels.height, ppp));
  io.DisplayFramebufferScale = ImVec2(ppp, ppp);
  io.DeltaTime = std::max(1e-4f, std::chrono::duration<float>(frame_start - s.last_frame).count());
  s.last_frame = frame_start;
  s.feeder.push(input);
  s.feeder.apply(io);

  ImGui_ImplOpenGL3_NewFrame();
  ImGui::NewFrame();
  s.commands.clear();
  std::optional<wi::OpenUrl> open_url;
  const auto delay = s.update->run(input, s.commands, open_url, &s.status);
  s.feeder.end_frame(io);
  ImGui::Render();
  read_sent_events(s);

  ImDrawData& draw_data = *ImGui::GetDrawData();
  reach_display_edges(draw_data);
  const std::uint64_t picture = draw_fingerprint(draw_data);
  // The UI's picture changed, or a texture other than the remote view's: everything is drawn.
  // Where only the remote picture changed, the view says where.
  const bool whole = s.textures.take_changed() || !s.picture_shown || s.last_picture != picture;
  // The renderer's own framebuffer size, which its scissor boxes are measured in.
  const int fb_w = static_cast<int>(draw_data.DisplaySize.x * draw_data.FramebufferScale.x);
  const int fb_h = static_cast<int>(draw_data.DisplaySize.y * draw_data.FramebufferScale.y);
  s.damage.clear();
  for (const wi::Rect& r : s.update->damage()) s.damage.push_back(to_pixels(r, ppp, fb_w, fb_h));
  const PresentPlan plan = s.planner->plan(whole, s.damage, fb_w, fb_h, frame_start, s.presenter->back_buffer_age(),
                                           force_present);
  if (plan.draw) {
    glViewport(0, 0, fb_w, fb_h);
    const ImVec4 paper = ui::vec4(ui::Colour::paper);
    glClearColor(paper.x, paper.y, paper.z, 1.0f);
    if (plan.whole) {
      // Where the opaque picture covers the window, nothing beneath it is drawn, nor is the
      // window cleared first.
      if (!leave_out_beneath(draw_data, plan.region, &view::opaque_picture_begins)) glClear(GL_COLOR_BUFFER_BIT);
      ImGui_ImplOpenGL3_RenderDrawData(&draw_data);
    } else {
      // Each region is drawn alone, from the frame's own clip rectangles.
      s.clips.clear();
      for (int i = 0; i < draw_data.CmdListsCount; ++i)
        for (const ImDrawCmd& cmd : draw_data.CmdLists[i]->CmdBuffer) s.clips.push_back(cmd.ClipRect);
      for (std::size_t n = 0; n < plan.regions.size(); ++n) {
        if (n > 0) {
          std::size_t k = 0;
          for (int i = 0; i < draw_data.CmdListsCount; ++i)
            for (ImDrawCmd& cmd : draw_data.CmdLists[i]->CmdBuffer) cmd.ClipRect = s.clips[k++];
        }
        const PixelRect& r = plan.regions[n];
        // The opaque picture's extent is read before its clip is narrowed too.
        if (!leave_out_beneath(draw_data, r, &view::opaque_picture_begins)) {
          glEnable(GL_SCISSOR_TEST);
          glScissor(r.x, fb_h - r.y - r.height, r.width, r.height);
          glClear(GL_COLOR_BUFFER_BIT);
          glDisable(GL_SCISSOR_TEST);
        }
        clip_draw_data(draw_data, r);
        ImGui_ImplOpenGL3_RenderDrawData(&draw_data);
      }
    }
    const auto presented = s.presenter->present(plan, fb_w, fb_h);
    if (presented != GlPresenter::Presented::kept) s.planner->back_buffer_lost();
    s.last_picture = picture;
    s.picture_shown = presented != GlPresenter::Presented::redraw;
    s.last_present = frame_start;
    ++s.presented;
    if (!plan.whole) ++s.partial;
    read_sent_events(s);
  }
  s.textures.collect();

  bool cancel_close = false;
  for (const auto& command : s.commands) {
    cancel_close |= std::holds_alternative<viewport_command::CancelClose>(command);
    apply_viewport_command(window, ui_zoom, command, s.status, s.actions);
  }
  // The window's own copy, cut and paste requests come back as input next frame.
  if (s.actions.copy) s.input->pending.events.push_back(wi::Copy{});
  if (s.actions.cut) s.input->pending.events.push_back(wi::Cut{});
  if (s.actions.paste) {
    if (auto pasted = wi::paste_text(s.input->clipboard))
      s.input->pending.events.push_back(wi::Paste{text::take_secret(*pasted)});
  }
  s.actions = {};

  wi::UiOutput output;
  output.cursor = cursor_icon(ImGui::GetMouseCursor());
  output.open_url = std::move(open_url);
  output.copied_text = s.feeder.take_copied_text();
  if (s.update->ime()) {
    output.ime = s.update->ime();
  } else if (io.WantTextInput && g_ime_pos) {
    const float line = ImGui::GetFontSize();
    const wi::Rect at{{g_ime_pos->x, g_ime_pos->y}, {g_ime_pos->x + 1, g_ime_pos->y + line}};
    output.ime = wi::ImeOutput{at, at};
  }
  wi::apply_platform_output(*s.input, window, output);

  if (++s.frames == 1) log::info("tessary", "window: first frame presented");
  s.next_frame = frame_start + delay;
  // A picture held back by the pace is shown as soon as the pace allows.
  if (plan.due) s.next_frame = std::min(s.next_frame, *plan.due);
  if (frame_start - s.reported.at >= kPresentReport) {
    const double seconds = std::chrono::duration<double>(frame_start - s.reported.at).count();
    log::info("tessary", "window: presents",
              {{"frames", s.frames - s.reported.frames}, {"presents", s.presented - s.reported.presented},
               {"partial", s.partial - s.reported.partial}, {"seconds", seconds}, {"width", pixels.width},
               {"height", pixels.height}});
    s.reported = {frame_start, s.frames, s.presented, s.partial};
  }
  // The next frame's metrics carry this frame's CPU time.
  const std::optional<double> cpu_end = thread_cpu_seconds();
  s.update->set_last_frame_cpu(cpu_start && cpu_end ? std::optional<float>(static_cast<float>(*cpu_end - *cpu_start))
                                                    : std::nullopt);
  const bool closed = !s.status.events.empty() && !cancel_close;
  s.status.events.clear();
  return !closed;
}

void AppWindow::closing() { s_->update->window_closed(); }

bool AppWindow::window_system_lost() const { return s_->window->connection_failed(); }

shell::ClientApp& AppWindow::app() { return *s_->app; }
ui::TextureFactory& AppWindow::textures() { return s_->textures; }
std::uint64_t AppWindow::frames() const { return s_->frames; }
std::uint64_t AppWindow::presented() const { return s_->presented; }
std::uint64_t AppWindow::partial_presents() const { return s_->partial; }

int run_window(RunOptions options) {
  auto opened = AppWindow::open(std::move(options));
  if (auto* error = std::get_if<std::string>(&opened)) {
    std::fprintf(stderr, "Error: %s\n", error->c_str());
    log::error("tessary", "window: could not start", {{"error", *error}});
    return 1;
  }
  auto& window = *std::get<std::unique_ptr<AppWindow>>(opened);
  // The UI thread's work: a failure nothing catches is reported here.
  const rt::FailureSite ui_thread;
  while (window.wait_for_frame()) {
    if (window.frame_due() && !window.frame()) break;
  }
  // On Wayland SDL reads a compositor that went away as a request to quit, as it reads a close.
  if (window.window_system_lost()) end_on_lost_window_system();
  window.closing();
  const std::uint64_t frames = window.frames(), presented = window.presented();
  // The runtime's threads end with the window: nothing of the session logs after the window's
  // last line.
  std::get<std::unique_ptr<AppWindow>>(opened).reset();
  log::last_milestone(log::Level::info, "tessary", "window: closed", {{"frames", frames}, {"presented", presented}});
  return 0;
}

}  // namespace tessary::app
