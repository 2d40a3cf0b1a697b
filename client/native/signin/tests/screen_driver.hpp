#pragma once
// Draws the shared screen's current sign-in screen headless, the way the window's per-frame
// update does: inside a panel with 48-px margins below the top bar's room, the lock held, the
// next-state slot applied after the frame.

#include "tessary/runtime/runtime.hpp"
#include "tessary/shell/session_frame.hpp"
#include "tessary/signin/screens.hpp"
#include "tessary/testing/imgui_harness.hpp"
#include "tessary/ui/secret_edits.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tessary::signin::testing {

// A reset form at its answers step, and at its new-password step, for the keyboard's tables.
inline session::PasswordResetForm reset_answers(std::vector<std::string> answers) {
  session::PasswordResetForm f{.server = "https://b.example", .username = "bob", .challenge = "ch"};
  for (std::size_t i = 0; i < answers.size(); ++i) f.questions.push_back({"q" + std::to_string(i), "Question?"});
  f.answers = std::move(answers);
  return f;
}

inline session::PasswordResetForm reset_password(std::string new_password, std::string confirm) {
  session::PasswordResetForm f = reset_answers({""});
  f.reset_token = "tok";
  f.new_password = std::move(new_password);
  f.confirm_password = std::move(confirm);
  return f;
}

// A recovery setup form with its two questions loaded and chosen, for the keyboard's tables.
inline session::RecoverySetupForm recovery(std::string answer_1, std::string answer_2, std::size_t question_2 = 1) {
  session::RecoverySetupForm f{.server = "https://b.example", .username = "bob", .challenge = "ch"};
  f.catalogue_load_done = true;
  f.catalogue = {{"pet", "First pet?"}, {"street", "First street?"}};
  f.question_1 = 0;
  f.question_2 = question_2;
  f.answer_1 = std::move(answer_1);
  f.answer_2 = std::move(answer_2);
  return f;
}

// A session's picture is not looked at here: its texture keeps nothing.
struct NoTexture final : view::ViewTexture {
  NoTexture(std::uint32_t width, std::uint32_t height) : w(width), h(height) {}
  std::uint32_t width() const override { return w; }
  std::uint32_t height() const override { return h; }
  void* ui_handle() const override { return nullptr; }
  void replace(std::uint32_t width, std::uint32_t height, const std::uint8_t*) override { w = width, h = height; }
  void write(std::span<const rfb::DirtyRect>, const std::uint8_t*, std::uint32_t) override {}
  std::uint32_t w, h;
};

// Records the tasks the screens start instead of running them.
class RecordingTasks final : public StageTasks {
 public:
  struct Started {
    StageTask task;
    session::ScreenTicket origin;
    FormPlace place;
  };
  void start(StageTask task, session::ScreenTicket origin, FormPlace place) override {
    std::lock_guard lock(mutex);
    started.push_back({std::move(task), std::move(origin), place});
  }
  std::mutex mutex;
  std::vector<Started> started;
};

class ScreenDriver {
 public:
  explicit ScreenDriver(session::AppScreen first, ImVec2 display = {520, 700})
      : ScreenDriver(std::make_shared<session::ScreenState>(std::move(first)), display) {}
  // Over a shared screen that something else (a session runtime) writes too.
  explicit ScreenDriver(session::SharedScreen screen, ImVec2 display = {520, 700})
      : ui(display), display_width(display.x), shared(std::move(screen)), tasks(std::make_shared<RecordingTasks>()) {
    services.context.default_broker_url = "https://default.example";
    services.tasks = tasks;
  }

  void frame() {
    ui.frame([&] { draw(); });
  }
  void run_input(int max_frames = 20) {
    ui.run_input([&] { draw(); }, max_frames);
  }

  // The current screen (locks).
  template <class Screen>
  Screen current() {
    std::lock_guard lock(shared->mutex());
    const auto* s = std::get_if<Screen>(&shared->screen());
    EXPECT_NE(s, nullptr) << "the screen is " << session::screen_name(shared->screen());
    return s != nullptr ? *s : Screen{};
  }
  std::string_view screen_name() {
    std::lock_guard lock(shared->mutex());
    return session::screen_name(shared->screen());
  }
  template <class Edit>
  void edit(Edit&& edit) {
    std::lock_guard lock(shared->mutex());
    std::forward<Edit>(edit)(shared->screen());
  }

  // The panel's content, as the window lays it out: from x = 48, this wide.
  float content_width() const { return display_width - 96; }

  tessary::testing::ImGuiHarness ui;
  float display_width;
  session::SharedScreen shared;
  std::shared_ptr<RecordingTasks> tasks;
  ScreenServices services;
  std::optional<Logo> logo;
  ui::EditWiper edits;
  int view_presses = 0;
  bool view_dragged = false;
  // The height the window's top bar takes above the panel (none by default).
  float top_bar = 0;

 private:
  void draw() {
    session::NextScreen next;
    std::optional<session::AppScreen> replaced;
    {
      std::lock_guard lock(shared->mutex());
      edits.before_frame(shared->generation());
      PaintContext context{next, session::ScreenTicket{shared, shared->generation()}, services, logo};
      const ImGuiViewport* viewport = ImGui::GetMainViewport();
      ImGui::SetNextWindowPos(ImVec2(viewport->WorkPos.x, viewport->WorkPos.y + top_bar));
      ImGui::SetNextWindowSize(ImVec2(viewport->WorkSize.x, viewport->WorkSize.y - top_bar));
      ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(48, 48));
      ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
      ImGui::Begin("##screen", nullptr,
                   ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                       ImGuiWindowFlags_NoBringToFrontOnFocus);
      ImGui::PopStyleVar(2);
      std::visit(
          [&](auto& s) {
            using S = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<S, session::SignInForm>) sign_in_screen(s, context);
            if constexpr (std::is_same_v<S, session::PasswordResetForm>) password_reset_screen(s, context);
            if constexpr (std::is_same_v<S, session::AdminPasskeyNotice>) admin_passkey_screen(s, context);
            if constexpr (std::is_same_v<S, session::EndedScreen>) session_ended_screen(s, context);
            if constexpr (std::is_same_v<S, session::TwoFactorForm>) two_factor_screen(s, context);
            if constexpr (std::is_same_v<S, session::ChangePasswordForm>) change_password_screen(s, context);
            if constexpr (std::is_same_v<S, session::RecoverySetupForm>) recovery_setup_screen(s, context);
            if constexpr (std::is_same_v<S, session::SessionScreen>) draw_session(s, context);
          },
          shared->screen());
      ImGui::End();
      if (next) replaced.emplace(shared->replace(std::move(*next)));
    }
  }

  // The application's session frame, with the account setup's body the application gives it.
  // Without a picture a stand-in takes the view's place: one big button that counts the presses
  // it gets.
  void draw_session(session::SessionScreen& s, PaintContext& context) {
    if (!session_frame) {
      runtime = std::make_unique<rt::Runtime>();
      shell::SessionParts parts;
      parts.account_setup = [this](session::AccountSetup& setup, rt::Runtime&, session::NextScreen&) {
        if (painting != nullptr) account_setup_window(setup, *painting);
      };
      shell::SessionViewOptions view;
      view.make_texture = [](std::uint32_t w, std::uint32_t h, const std::uint8_t*) {
        return std::unique_ptr<view::ViewTexture>(std::make_unique<NoTexture>(w, h));
      };
      view.monitor_layout = [] { return std::optional<view::MonitorLayout>(); };
      session_frame = std::make_unique<shell::SessionFrame>(std::move(parts), std::move(view));
    }
    if (!s.record.rfb) {
      const ImVec2 at = ImGui::GetCursorScreenPos();
      if (ImGui::InvisibleButton("##remote-view", ImGui::GetContentRegionAvail())) ++view_presses;
      if (ImGui::IsItemActive()) view_dragged = true;
      ImGui::SetCursorScreenPos(at);
    }
    bool drawer = false, display = false, palette = false, v1 = false, diagnostics = false, chat = false, audit = false;
    window_input::FrameInput input;
    input.focused = true;
    shell::SessionFrameContext ctx{{drawer, display, palette, v1, diagnostics, chat}, audit, input, context.next,
                                   *runtime};
    painting = &context;
    session_frame->draw(s, ctx);
    painting = nullptr;
  }

  std::unique_ptr<rt::Runtime> runtime;
  std::unique_ptr<shell::SessionFrame> session_frame;
  PaintContext* painting = nullptr;
};

}  // namespace tessary::signin::testing
