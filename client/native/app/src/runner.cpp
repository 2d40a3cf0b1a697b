#include "tessary/app/runner.hpp"

#include "tessary/app/sdl_window.hpp"
#include "tessary/log.hpp"
#include "tessary/ui/fonts.hpp"
#include "tessary/ui/gl_texture.hpp"
#include "tessary/ui/image.hpp"
#include "tessary/ui/imgui_input.hpp"
#include "tessary/ui/palette.hpp"
#include "tessary/window_input/input_state.hpp"
#include "tessary/window_input/platform_output.hpp"
#include "tessary/window_input/url_opener.hpp"

#include <SDL2/SDL.h>
#include <imgui.h>
#include <backends/imgui_impl_opengl3.h>

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>

#include <chrono>
#include <cstdio>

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

// Where ImGui wants the input-method window, in points, while a text field has focus.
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
    }
  }
  return h;
}

void report(const std::string& error) {
  std::fprintf(stderr, "Error: %s\n", error.c_str());
  log::error("tessary", "window: could not start", {{"error", error}});
}

// Everything that lives as long as the window, torn down in the right order.
struct Window {
  std::unique_ptr<SdlNativeWindow> native;
  ImGuiContext* imgui = nullptr;
  bool renderer = false;
  ~Window() {
    if (renderer) ImGui_ImplOpenGL3_Shutdown();
    if (imgui != nullptr) ImGui::DestroyContext(imgui);
    native.reset();
    SDL_Quit();
  }
};

}  // namespace

int run_window(RunOptions options) {
  SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    report(SDL_GetError());
    return 1;
  }
  Window w;

  ViewportSettings settings;
  settings.title = "Tessary Client";
  settings.inner_size = Vec2{520, 700};
  settings.min_inner_size = Vec2{480, 680};
  settings.icon = std::shared_ptr<const ui::RgbaImage>(&ui::logo_image(), [](const ui::RgbaImage*) {});
  settings.app_id = "tessary-client";
  auto created = create_native_window(settings, ui_zoom);
  if (auto* error = std::get_if<std::string>(&created)) {
    report(*error);
    return 1;
  }
  w.native = std::move(std::get<std::unique_ptr<SdlNativeWindow>>(created));
  SdlNativeWindow& window = *w.native;
  SDL_GL_SetSwapInterval(1);

  IMGUI_CHECKVERSION();
  w.imgui = ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
  io.BackendPlatformName = "tessary_window_input";
  io.BackendFlags |= ImGuiBackendFlags_HasMouseCursors;
  io.ImeSetInputScreenPosFn = &remember_ime_pos;
  if (!ImGui_ImplOpenGL3_Init("#version 150")) {
    report("the OpenGL 3 renderer could not start");
    return 1;
  }
  w.renderer = true;
  log::info("tessary", "window: OpenGL context ready",
            {{"renderer", reinterpret_cast<const char*>(glGetString(GL_RENDERER))},
             {"version", reinterpret_cast<const char*>(glGetString(GL_VERSION))}});

  auto ui_context = std::make_shared<ImGuiUiContext>();
  wi::InputStateOptions input_options;
  input_options.display = window.display_kind();
  input_options.native_pixels_per_point = window.scale_factor();
  input_options.url_opener = std::make_shared<wi::XdgUrlOpener>(std::make_shared<rt::SystemProcessRunner>());
  wi::WindowInputState input_state = wi::create_input_state(ui_context, std::move(input_options));

  ui::Fonts fonts;
  ui::ImGuiInputFeeder feeder;
  feeder.install(io);
  ui::GlTextureFactory textures;

  bool repaint_requested = false;
  options.app.request_repaint = [&repaint_requested] { repaint_requested = true; };
  std::unique_ptr<shell::ClientApp> app = shell::create_app(std::move(options.app));
  FrameServices services;
  services.painters = std::move(options.painters);
  services.textures = &textures;
  services.monitor_bounds = std::move(options.monitor_bounds);
  auto update = std::make_unique<FrameUpdate>(*app, std::move(services));

  ViewportStatus status;
  PendingWindowActions actions;
  std::vector<ViewportCommand> commands;
  std::uint64_t frames = 0;
  std::uint64_t presented = 0;
  std::uint64_t last_picture = 0;
  bool picture_shown = false;  // the window shows last_picture
  auto last_frame = Clock::now();
  auto next_frame = last_frame;
  bool running = true;

  while (running) {
    // Wait for input or the next paced frame, never spin.
    const auto now = Clock::now();
    int wait_ms = 0;
    if (!repaint_requested && !feeder.pending() && next_frame > now) {
      wait_ms = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(next_frame - now).count());
    }
    SDL_Event event;
    bool input_arrived = false;
    if (SDL_WaitEventTimeout(&event, wait_ms) != 0) {
      do {
        if (event.type == SDL_QUIT) running = false;
        if (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_CLOSE) {
          status.events.push_back(ViewportEvent::close);
        }
        // The window system may have lost the picture: draw it again.
        if (event.type == SDL_WINDOWEVENT && (event.window.event == SDL_WINDOWEVENT_EXPOSED ||
                                              event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED)) {
          picture_shown = false;
        }
        const wi::EventOutcome outcome = wi::handle_window_event(input_state, window, event);
        input_arrived |= outcome.repaint;
        wi::free_event_payload(event);
      } while (SDL_PollEvent(&event) != 0);
    }
    if (!running) break;
    if (!input_arrived && !repaint_requested && !feeder.pending() && Clock::now() < next_frame) continue;
    repaint_requested = false;

    const auto frame_start = Clock::now();
    refresh_viewport_status(status, window, ui_zoom);
    const float ppp = wi::window_pixels_per_point(*ui_context, window);
    if (ppp != fonts.pixels_per_point()) {
      fonts.build(*io.Fonts, ppp);
      ui::set_current_fonts(&fonts);
      io.FontGlobalScale = 1.0f / ppp;
      ImGui_ImplOpenGL3_DestroyFontsTexture();
      ImGui_ImplOpenGL3_CreateFontsTexture();
    }
    wi::FrameInput input = wi::take_frame_input(input_state, window);
    const wi::PixelSize pixels = window.inner_size();
    io.DisplaySize = ImVec2(pixels.width / ppp, pixels.height / ppp);
    io.DisplayFramebufferScale = ImVec2(ppp, ppp);
    io.DeltaTime = std::max(1e-4f, std::chrono::duration<float>(frame_start - last_frame).count());
    last_frame = frame_start;
    feeder.push(input);
    feeder.apply(io);

    ImGui_ImplOpenGL3_NewFrame();
    ImGui::NewFrame();
    commands.clear();
    std::optional<wi::OpenUrl> open_url;
    g_ime_pos.reset();
    const auto delay = update->run(input, commands, open_url);
    ImGui::Render();

    const std::uint64_t picture = draw_fingerprint(*ImGui::GetDrawData());
    if (textures.take_changed() || !picture_shown || last_picture != picture) {
      glViewport(0, 0, static_cast<GLsizei>(pixels.width), static_cast<GLsizei>(pixels.height));
      const ImVec4 paper = ui::vec4(ui::Colour::paper);
      glClearColor(paper.x, paper.y, paper.z, 1.0f);
      glClear(GL_COLOR_BUFFER_BIT);
      ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
      SDL_GL_SwapWindow(window.native());
      last_picture = picture;
      picture_shown = true;
      ++presented;
    }
    textures.collect();

    bool cancel_close = false;
    for (const auto& command : commands) {
      cancel_close |= std::holds_alternative<viewport_command::CancelClose>(command);
      apply_viewport_command(window, ui_zoom, command, status, actions);
    }
    if (actions.copy) input_state.pending.events.push_back(wi::Copy{});
    if (actions.cut) input_state.pending.events.push_back(wi::Cut{});
    if (actions.paste) {
      if (auto text = wi::paste_text(input_state.clipboard)) input_state.pending.events.push_back(wi::Paste{*text});
    }
    actions = {};

    wi::UiOutput output;
    output.cursor = cursor_icon(ImGui::GetMouseCursor());
    output.open_url = std::move(open_url);
    output.copied_text = feeder.take_copied_text();
    if (io.WantTextInput && g_ime_pos) {
      const float line = ImGui::GetFontSize();
      output.ime = wi::ImeOutput{{{g_ime_pos->x, g_ime_pos->y}, {g_ime_pos->x + 1, g_ime_pos->y + line}},
                                 {{g_ime_pos->x, g_ime_pos->y}, {g_ime_pos->x + 1, g_ime_pos->y + line}}};
    }
    wi::apply_platform_output(input_state, window, output);

    if (++frames == 1) log::info("tessary", "window: first frame presented");
    next_frame = frame_start + delay;
    if (!status.events.empty()) {
      if (!cancel_close) running = false;
      status.events.clear();
    }
  }
  log::info("tessary", "window: closed", {{"frames", frames}, {"presented", presented}});
  update.reset();
  app.reset();
  ui::set_current_fonts(nullptr);
  return 0;
}

}  // namespace tessary::app
