// The session's windows over its screen, drawn by the per-frame update: the print dialog for the
// bridge's first prompt.

#include "tessary/app/session_windows.hpp"

#include "tessary/print/print_dialog.hpp"
#include "tessary/testing/imgui_harness.hpp"

#include <gtest/gtest.h>
#include <imgui_internal.h>

namespace tessary::app {
namespace {

namespace wi = window_input;
using tessary::testing::ImGuiHarness;

struct Fixture {
  ImGuiHarness ui{{1024, 768}};
  session::SharedScreen screen = std::make_shared<session::ScreenState>();
  shell::ClientApp app{std::make_unique<rt::Runtime>(), screen};
  std::unique_ptr<FrameUpdate> update;
  std::shared_ptr<session::SessionServices> services =
      std::make_shared<session::SessionServices>(session::SessionGrant{});

  Fixture() {
    FrameServices s;
    s.textures = &ui.textures();
    update = std::make_unique<FrameUpdate>(app, std::move(s));
    session::SessionScreen session;
    session.record.services = services;
    std::lock_guard lock(screen->mutex());
    screen->show(std::move(session));
  }
  void draw(wi::FrameInput input = {}) {
    std::vector<ViewportCommand> commands;
    std::optional<wi::OpenUrl> url;
    update->run(input, commands, url);
  }
  void frame(wi::FrameInput input = {}) {
    ui.frame([&] { draw(input); });
  }
  static bool shown(const char* title) {
    const ImGuiWindow* w = ImGui::FindWindowByName(title);
    return w != nullptr && w->Active;  // drawn in the last frame
  }
};

TEST(SessionWindows, ThePrintDialogShowsForAWaitingPrompt) {
  Fixture f;
  auto [bridge, decisions] = printer::new_print_bridge();
  f.services->print_bridge_slot.store(bridge);
  f.frame();
  EXPECT_FALSE(Fixture::shown(print::kPrintWindowTitle));

  printer::PrintPrompt prompt;
  prompt.serial = 4;
  prompt.job_id = "j4";
  prompt.printers = {printer::LocalPrinter{"office", "Office Laser", "HP", true, false, true}};
  bridge->add_prompt(prompt);
  f.frame();
  EXPECT_TRUE(Fixture::shown(print::kPrintWindowTitle));
  ASSERT_TRUE(f.ui.click("Cancel"));
  f.ui.run_input([&] { f.draw(); });
  const auto decision = decisions.try_recv();
  ASSERT_TRUE(decision);
  EXPECT_EQ(decision->serial(), 4u);
  EXPECT_EQ(bridge->statuses(), std::vector<std::string>{"Print cancelled"});
  EXPECT_FALSE(Fixture::shown(print::kPrintWindowTitle)) << "decided: gone from the next frame";
}

}  // namespace
}  // namespace tessary::app
