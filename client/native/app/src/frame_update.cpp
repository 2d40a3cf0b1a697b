#include "tessary/app/frame_update.hpp"

#include "tessary/app/session_painter.hpp"
#include "tessary/shell/frame_decisions.hpp"

#include "tessary/ui/fonts.hpp"
#include "tessary/ui/image.hpp"
#include "tessary/ui/palette.hpp"
#include "tessary/ui/theme.hpp"
#include "tessary/ui/widgets.hpp"
#include "tessary/windows/diagnostics.hpp"
#include "tessary/windows/top_level.hpp"
#include "tessary/windows/v1_features.hpp"

#include <imgui.h>

#include <cmath>
#include <limits>

namespace tessary::app {

namespace vc = viewport_command;
using shell::WindowMode;

namespace {

void placeholder(std::string_view title, std::string_view line) {
  ImGui::PushFont(ui::font(28, ui::Weight::bold));
  ImGui::PushStyleColor(ImGuiCol_Text, ui::vec4(ui::Colour::brand));
  ImGui::TextUnformatted(title.data(), title.data() + title.size());
  ImGui::PopStyleColor();
  ImGui::PopFont();
  ImGui::Spacing();
  ImGui::PushFont(ui::font(13));
  ImGui::TextWrapped("%.*s", static_cast<int>(line.size()), line.data());
  ImGui::PopFont();
}

constexpr std::string_view not_built = "This screen is not built yet.";

}  // namespace

ScreenPainters placeholder_painters() {
  ScreenPainters p;
  p.sign_in = [](session::SignInForm& f, Frame&) { placeholder("Sign in", "Broker: " + f.server); };
  p.password_reset = [](session::PasswordResetForm&, Frame&) { placeholder("Reset password", not_built); };
  p.change_password = [](session::ChangePasswordForm&, Frame&) { placeholder("Change password", not_built); };
  p.recovery_setup = [](session::RecoverySetupForm&, Frame&) { placeholder("Set account recovery", not_built); };
  p.two_factor = [](session::TwoFactorForm&, Frame&) { placeholder("Two-factor verification", not_built); };
  p.admin_passkey = [](session::AdminPasskeyNotice&, Frame&) { placeholder("Admin passkey", not_built); };
  p.connecting = [](const session::ConnectRequest& r, Frame& f) { windows::connecting_screen(r, f.logo); };
  install_session_painter(p);
  p.keln_support = [](session::KelnSupportScreen& s, Frame&) {
    ImGui::PushStyleColor(ImGuiCol_Text, ui::vec4(ui::Colour::paper));
    placeholder("Support session", "Endpoint " + s.endpoint_id);
    ImGui::PopStyleColor();
  };
  p.ended = [](session::EndedScreen& e, Frame&) { placeholder("Session ended", e.message); };
  return p;
}

WindowMode wanted_window_mode(const session::AppScreen& screen) {
  if (const auto* s = std::get_if<session::SessionScreen>(&screen)) {
    return s->record.all_screens ? WindowMode::AllScreens : WindowMode::ThisScreen;
  }
  return WindowMode::Normal;
}

std::optional<MonitorBounds> monitor_bounds_of(const std::optional<view::MonitorLayout>& layout) {
  if (!layout) return std::nullopt;
  return MonitorBounds{static_cast<int>(std::lround(layout->min_x)), static_cast<int>(std::lround(layout->min_y)),
                       static_cast<int>(std::lround(layout->local_width)),
                       static_cast<int>(std::lround(layout->local_height))};
}

std::vector<ViewportCommand> placement_commands(WindowMode mode, const std::optional<MonitorBounds>& bounds) {
  const float unbounded = std::numeric_limits<float>::infinity();
  switch (mode) {
    case WindowMode::Normal:
      return {vc::Fullscreen{false}, vc::Maximized{false}, vc::Decorations{true}, vc::Resizable{true},
              vc::MinInnerSize{{480, 680}}, vc::MaxInnerSize{{unbounded, unbounded}}, vc::InnerSize{{520, 700}},
              vc::OuterPosition{{80, 80}}};
    case WindowMode::ThisScreen: return {vc::Decorations{true}, vc::Resizable{true}, vc::Fullscreen{true}};
    case WindowMode::AllScreens:
      if (!bounds) return {vc::Fullscreen{true}};
      // The layout's own units, passed as they are.
      return {vc::Fullscreen{false},
              vc::Maximized{false},
              vc::Decorations{false},
              vc::Resizable{false},
              vc::OuterPosition{{static_cast<float>(bounds->x), static_cast<float>(bounds->y)}},
              vc::InnerSize{{static_cast<float>(bounds->width), static_cast<float>(bounds->height)}}};
  }
  return {};
}

PanelStyle panel_style(const session::AppScreen& screen) {
  if (std::holds_alternative<session::KelnSupportScreen>(screen)) return {ImVec4(0, 0, 0, 1), 0};
  if (std::holds_alternative<session::SessionScreen>(screen)) return {ui::vec4(ui::Colour::paper), 0};
  return {ui::vec4(ui::Colour::paper), 48};
}

FrameUpdate::FrameUpdate(shell::ClientApp& app, FrameServices services) : app_(app), services_(std::move(services)) {}

std::chrono::milliseconds FrameUpdate::run(const window_input::FrameInput& input,
                                           std::vector<ViewportCommand>& commands,
                                           std::optional<window_input::OpenUrl>& open_url, const ViewportStatus* window) {
  // 1. Theme.
  ui::apply_theme(ImGui::GetStyle());

  // Windows opened while the window was larger would come back out of reach (their close box
  // too) once it shrinks, say from full screen to the sign-in window.
  {
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    const ImVec2 size = viewport->WorkSize;
    if (last_work_size_ && (size.x < last_work_size_->x || size.y < last_work_size_->y)) {
      ui::keep_windows_inside(viewport->WorkPos, size);
    }
    last_work_size_ = size;
  }

  // 2. Placement, only when the wanted mode changes.
  const auto& shared = app_.shared_screen();
  WindowMode wanted;
  {
    std::lock_guard lock(shared->mutex());
    wanted = wanted_window_mode(shared->screen());
  }
  const double now = input.time.value_or(ImGui::GetTime());
  bool settled = true;
  if (wanted != app_.applied_window_mode) {
    std::optional<MonitorBounds> bounds;
    if (wanted == WindowMode::AllScreens && services_.monitor_bounds) bounds = services_.monitor_bounds();
    for (auto& c : placement_commands(wanted, bounds)) commands.push_back(std::move(c));
    app_.applied_window_mode = wanted;
    // The status still shows the window before these commands.
    if (window != nullptr) placement_.start(wanted, bounds, now);
    settled = window == nullptr || placement_.settled();
  } else if (window != nullptr) {
    settled = placement_.step(*window, now, commands);
  }

  // 3. The logo, once.
  if (!logo_ && services_.textures != nullptr) {
    const ui::RgbaImage& image = ui::logo_image();
    logo_ = services_.textures->create("tessary.logo", image.width, image.height, image.pixels.data(),
                                       ui::TextureOptions{.linear = true});
  }

  // 4. Which kind of screen is up.
  bool in_session = false, in_support = false;
  {
    std::lock_guard lock(shared->mutex());
    in_session = std::holds_alternative<session::SessionScreen>(shared->screen());
    in_support = std::holds_alternative<session::KelnSupportScreen>(shared->screen());
  }
  // A session that ended, whichever way, takes its windows with it: the screen after it shows
  // in full, "Back to login" in view.
  if (!in_session && session_drawn_) {
    app_.close_session_windows();
    session_drawn_.reset();
  }
  // 5. The top bar, outside a session and the support screen.
  top_bar_height_ = 0;
  if (!in_session && !in_support) {
    top_bar_height_ = windows::top_bar({app_.about_open, app_.v1_features_open, app_.diagnostics_open});
  }
  // 6. About.
  if (app_.about_open) windows::about_window(app_.about_open, logo_.get());
  // 7. V1 features, and the choice saved when it closes.
  windows::v1_features_step(app_.v1_features_open, app_.suppress_v1_features_on_startup, *services_.env);
  // The support screen has no top bar and none of the session's hotkeys, so its diagnostics
  // hotkey is read here; the endpoint does not get the key.
  window_input::FrameInput support_input;
  const window_input::FrameInput* screen_input = &input;
  if (in_support) {
    support_input = input;
    const auto before = support_input.events.size();
    std::erase_if(support_input.events, [&](const window_input::InputEvent& e) {
      return shell::hotkey_of(e, input.modifiers) == shell::Hotkey::diagnostics;
    });
    if (support_input.events.size() != before) app_.diagnostics_open = !app_.diagnostics_open;
    screen_input = &support_input;
  }
  // 8. Diagnostics outside a session; a session draws its own.
  if (app_.diagnostics_open && !in_session) {
    std::vector<windows::DiagnosticsRow> rows;
    {
      std::lock_guard lock(shared->mutex());
      if (const auto* support = std::get_if<session::KelnSupportScreen>(&shared->screen())) {
        rows = windows::keln_rows(windows::keln_snapshot(*support));
      } else if (!std::holds_alternative<session::SessionScreen>(shared->screen())) {
        rows = windows::workspace_rows(std::nullopt);
      }
    }
    if (!rows.empty()) windows::show_diagnostics_window(app_.diagnostics_open, rows);
  }

  // 9.-11. The screen, under the lock, and the state it asked for.
  settled = draw_screen(*screen_input, commands, open_url, settled);

  // 12. A screen that is woken when its picture changes needs no timed frames, unless the window
  // is still moving into place or a window of the application's own is open over it.
  if (repaint_) return std::chrono::milliseconds(0);
  const bool timed = timed_ || !settled || app_.about_open || app_.v1_features_open || app_.diagnostics_open;
  return timed ? repaint_interval : quiet_interval;
}

void FrameUpdate::window_closed() {
  const auto& shared = app_.shared_screen();
  std::lock_guard lock(shared->mutex());
  auto* session = std::get_if<session::SessionScreen>(&shared->screen());
  if (session == nullptr || !services_.painters.session) return;
  const window_input::FrameInput none;
  session::NextScreen next;
  std::optional<window_input::OpenUrl> open_url;
  std::vector<ViewportCommand> commands;
  ui::HeadlessTextureFactory no_textures;
  Frame frame{app_,        app_.runtime(), none,     next,           session::ScreenTicket{shared, shared->generation()},
              no_textures, logo_.get(),    open_url, services_.links, commands};
  frame.window_closing = true;
  services_.painters.session(*session, frame);
}

bool FrameUpdate::draw_screen(const window_input::FrameInput& input, std::vector<ViewportCommand>& commands,
                              std::optional<window_input::OpenUrl>& open_url, bool window_settled) {
  const auto& shared = app_.shared_screen();
  session::NextScreen next;
  std::optional<session::AppScreen> replaced;  // dropped after unlocking
  ui::HeadlessTextureFactory no_textures;
  ui::TextureFactory& textures = services_.textures != nullptr ? *services_.textures : no_textures;
  {
    std::lock_guard lock(shared->mutex());
    session::AppScreen& screen = shared->screen();
    // A task may have put up another screen since the placement was chosen, a session in place
    // of Connecting: its window is not in place before the next frame has sent the placement.
    if (wanted_window_mode(screen) != app_.applied_window_mode) window_settled = false;
    edits_.before_frame(shared->generation());
    // A new session starts with the session's windows shut: one the last session left open would
    // come back over it and take the keyboard from the view.
    if (std::holds_alternative<session::SessionScreen>(screen)) {
      if (session_drawn_ != shared->generation()) app_.close_session_windows();
      session_drawn_ = shared->generation();
    }
    Frame frame{app_,     app_.runtime(), input,    next,           session::ScreenTicket{shared, shared->generation()},
                textures, logo_.get(),    open_url, services_.links, commands};
    frame.window_settled = window_settled;
    frame.last_frame_cpu_seconds = last_frame_cpu_;
    frame.wake = services_.wake;

    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    const PanelStyle style = panel_style(screen);
    ImGui::SetNextWindowPos(ImVec2(viewport->WorkPos.x, viewport->WorkPos.y + top_bar_height_));
    ImGui::SetNextWindowSize(ImVec2(viewport->WorkSize.x, std::max(0.0f, viewport->WorkSize.y - top_bar_height_)));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(style.margin, style.margin));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, style.fill);
    ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                             ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus |
                             ImGuiWindowFlags_NoNavFocus;
    // The wheel over a session belongs to the workspace; a zoomed picture moves only by its pan.
    if (std::holds_alternative<session::SessionScreen>(screen)) flags |= ImGuiWindowFlags_NoScrollWithMouse;
    ImGui::Begin("##screen", nullptr, flags);
    ImGui::PopStyleColor();
    ImGui::PopStyleVar(3);
    const ScreenPainters& p = services_.painters;
    std::visit(
        [&](auto& s) {
          using S = std::decay_t<decltype(s)>;
          auto call = [&](const auto& painter, auto& state) {
            if (painter) painter(state, frame);
          };
          if constexpr (std::is_same_v<S, session::SignInForm>) call(p.sign_in, s);
          if constexpr (std::is_same_v<S, session::PasswordResetForm>) call(p.password_reset, s);
          if constexpr (std::is_same_v<S, session::ChangePasswordForm>) call(p.change_password, s);
          if constexpr (std::is_same_v<S, session::RecoverySetupForm>) call(p.recovery_setup, s);
          if constexpr (std::is_same_v<S, session::TwoFactorForm>) call(p.two_factor, s);
          if constexpr (std::is_same_v<S, session::AdminPasskeyNotice>) call(p.admin_passkey, s);
          if constexpr (std::is_same_v<S, session::ConnectingScreen>) call(p.connecting, std::as_const(s.request));
          if constexpr (std::is_same_v<S, session::SessionScreen>) call(p.session, s);
          if constexpr (std::is_same_v<S, session::KelnSupportScreen>) call(p.keln_support, s);
          if constexpr (std::is_same_v<S, session::EndedScreen>) call(p.ended, s);
        },
        screen);
    if (!std::holds_alternative<session::SessionScreen>(screen) && p.session_gone) p.session_gone();
    ime_ = frame.ime;
    repaint_ = frame.repaint;
    timed_ = frame.timed_frames;
    damage_ = std::move(frame.damage);
    ImGui::End();
    // Applied before letting go, so no task's write can slip in between this frame and the
    // state it asked for.
    if (next) replaced.emplace(shared->replace(std::move(*next)));
  }
  return window_settled;
}

}  // namespace tessary::app
