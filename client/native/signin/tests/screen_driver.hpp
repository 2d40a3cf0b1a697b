#pragma once
// Draws the shared screen's current sign-in screen headless, the way the window's per-frame
// update does: inside a full-window panel with 48-px margins, the lock held, the next-state slot
// applied after the frame.

#include "tessary/signin/screens.hpp"
#include "tessary/testing/imgui_harness.hpp"
#include "tessary/ui/secret_edits.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <vector>

namespace tessary::signin::testing {

// Hosts the account setup the way the session frame does: centred, in front of a backdrop that
// takes every click and drag meant for the session below.
inline void account_setup_host(session::SessionRecord& record, PaintContext& context) {
  if (!record.account_setup) return;
  constexpr const char* title = "Tessary account setup";
  if (!ImGui::IsPopupOpen(title)) ImGui::OpenPopup(title);
  ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  constexpr ImGuiWindowFlags flags = ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoCollapse |
                                     ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings;
  if (ImGui::BeginPopupModal(title, nullptr, flags)) {
    account_setup_window(*record.account_setup, context);
    ImGui::EndPopup();
  }
}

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
  void run_input() {
    ui.run_input([&] { draw(); });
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

 private:
  void draw() {
    session::NextScreen next;
    std::optional<session::AppScreen> replaced;
    {
      std::lock_guard lock(shared->mutex());
      edits.before_frame(shared->generation());
      PaintContext context{next, session::ScreenTicket{shared, shared->generation()}, services, logo};
      const ImGuiViewport* viewport = ImGui::GetMainViewport();
      ImGui::SetNextWindowPos(viewport->WorkPos);
      ImGui::SetNextWindowSize(viewport->WorkSize);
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
            if constexpr (std::is_same_v<S, session::SessionScreen>) {
              // A stand-in for the remote view: one big button that counts the presses it gets.
              if (ImGui::InvisibleButton("##remote-view", ImGui::GetContentRegionAvail())) ++view_presses;
              if (ImGui::IsItemActive()) view_dragged = true;
              account_setup_host(s.record, context);
            }
          },
          shared->screen());
      ImGui::End();
      if (next) replaced.emplace(shared->replace(std::move(*next)));
    }
  }
};

}  // namespace tessary::signin::testing
