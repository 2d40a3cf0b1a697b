// The session's windows over its screen: the chat hotkey, the chat window from the session's chat
// slot, and the print dialog for the bridge's first prompt, drawn by the per-frame update.

#include "tessary/app/session_windows.hpp"

#include "tessary/print/print_dialog.hpp"
#include "tessary/testing/imgui_harness.hpp"

#include <gtest/gtest.h>
#include <imgui_internal.h>

namespace tessary::app {
namespace {

namespace wi = window_input;
using tessary::testing::ImGuiHarness;

// Each row pairs the modifiers held in the frame with the events of that frame, because the two
// can disagree. In "Shift let go before the frame" the key event still carries all the modifiers
// but the frame's lack Shift, and the expected result is false: the frame's state decides. A Copy
// event stands for a press of C and for no other key, so the same event with D must not fire.
TEST(SessionWindows, TheHotkeyNeedsAllThreeModifiersAndAPress) {
  const wi::Modifiers all{.alt = true, .ctrl = true, .shift = true, .command = true};
  const wi::Modifiers no_shift{.alt = true, .ctrl = true, .command = true};
  const struct {
    const char* name;
    wi::Modifiers held;
    std::vector<wi::InputEvent> events;
    wi::Key key;
    bool fires;
  } cases[] = {
      {"C comes as copy", all, {wi::Copy{}}, wi::Key::C, true},
      {"a press of the key", all, {wi::KeyEvent{wi::Key::D, wi::Key::D, true, false, all}}, wi::Key::D, true},
      {"repeated presses", all,
       {wi::KeyEvent{wi::Key::D, wi::Key::D, true, false, all}, wi::KeyEvent{wi::Key::D, wi::Key::D, true, false, all}},
       wi::Key::D, true},
      {"a release only", all, {wi::KeyEvent{wi::Key::C, wi::Key::C, false, false, all}}, wi::Key::C, false},
      {"Shift not held", no_shift, {wi::Copy{}}, wi::Key::C, false},
      {"Shift let go before the frame", no_shift, {wi::KeyEvent{wi::Key::D, wi::Key::D, true, false, all}}, wi::Key::D,
       false},
      {"another key", all, {wi::KeyEvent{wi::Key::X, wi::Key::X, true, false, all}}, wi::Key::C, false},
      {"copy is not another key", all, {wi::Copy{}}, wi::Key::D, false},
      {"nothing pressed", all, {}, wi::Key::C, false},
  };
  for (const auto& c : cases) {
    wi::FrameInput input;
    input.modifiers = c.held;
    input.events = c.events;
    EXPECT_EQ(hotkey_fired(input, c.key), c.fires) << c.name;
  }
}

// A session on screen, driven frame by frame without a real window. The fixture keeps its own
// reference to the services after the session has moved into the screen, so a test can fill the
// chat or print slot while the session is already showing.
struct Fixture {
  ImGuiHarness ui{{1024, 768}};
  session::SharedScreen screen = std::make_shared<session::ScreenState>();
  shell::ClientApp app{std::make_unique<rt::Runtime>(), screen};
  std::unique_ptr<FrameUpdate> update;
  std::shared_ptr<session::SessionServices> services =
      std::make_shared<session::SessionServices>(session::SessionGrant{});

  explicit Fixture(bool chat_granted) {
    FrameServices s;
    s.textures = &ui.textures();
    update = std::make_unique<FrameUpdate>(app, std::move(s));
    session::SessionScreen session;
    session.record.services = services;
    session.record.abilities.chat = chat_granted;
    // Held only while the session is put on the screen; the constructor's end releases it before a
    // test runs its first frame.
    std::lock_guard lock(screen->mutex());
    screen->show(std::move(session));
  }
  void frame(wi::FrameInput input = {}) {
    std::vector<ViewportCommand> commands;
    std::optional<wi::OpenUrl> url;
    ui.frame([&] { update->run(input, commands, url); });
  }
  void hotkey() {
    wi::FrameInput input;
    input.modifiers = {.alt = true, .ctrl = true, .shift = true, .command = true};
    input.events.emplace_back(wi::Copy{});
    frame(std::move(input));
  }
  // ImGui keeps a window's record after the window stops being drawn, so finding it by name is not
  // enough to call it shown.
  static bool shown(const char* title) {
    const ImGuiWindow* w = ImGui::FindWindowByName(title);
    return w != nullptr && w->Active;  // drawn in the last frame
  }
};

TEST(SessionWindows, TheChatHotkeyTogglesTheWindowOverTheSession) {
  Fixture f(true);
  f.frame();
  EXPECT_FALSE(Fixture::shown(chat::kChatWindowTitle));
  f.hotkey();
  EXPECT_TRUE(f.app.chat_open);
  f.frame();
  EXPECT_TRUE(Fixture::shown(chat::kChatWindowTitle));
  EXPECT_TRUE(f.ui.items("Send").empty()) << "no chat link yet: the connecting line";

  auto [tx, rx] = rt::BoundedQueue<mux::Payload>::create(32);
  // The slot is filled while the window is already open, so the next frame has to pick the chat up
  // without the window being reopened.
  f.services->chat_slot.store(session::ChatHandle{
      tx, std::make_shared<session::ChatState>(std::vector<session::ChatContact>{{"Tessary Support", "s@x.example"}})});
  f.frame();
  EXPECT_EQ(f.ui.items("Send").size(), 1u) << "the conversation once the chat has started";

  f.hotkey();
  EXPECT_FALSE(f.app.chat_open);
  // One more frame, begun with the flag already off, so that the check sees a frame in which the
  // window was not drawn.
  f.frame();
  EXPECT_FALSE(Fixture::shown(chat::kChatWindowTitle));
}

// Chat is not granted here, so the dialog has to appear without that ability. A bridge with no
// prompt in it draws nothing; the prompt added later brings the window up in the next frame.
TEST(SessionWindows, ThePrintDialogShowsForAWaitingPrompt) {
  Fixture f(false);
  auto [bridge, decisions] = printer::new_print_bridge();
  f.services->print_bridge_slot.store(bridge);
  f.frame();
  EXPECT_FALSE(Fixture::shown(print::kPrintWindowTitle));

  printer::PrintPrompt prompt;
  // The number ties the answer to its prompt: cancelling must send back a decision with serial 4.
  prompt.serial = 4;
  prompt.job_id = "j4";
  prompt.printers = {printer::LocalPrinter{"office", "Office Laser", "HP", true, false, true}};
  bridge->add_prompt(prompt);
  f.frame();
  EXPECT_TRUE(Fixture::shown(print::kPrintWindowTitle));
  ASSERT_TRUE(f.ui.click("Cancel"));
  // The update is called directly because run_input runs the frames itself, while the fixture's
  // frame would start another inside them.
  f.ui.run_input([&] {
    std::vector<ViewportCommand> commands;
    std::optional<wi::OpenUrl> url;
    f.update->run({}, commands, url);
  });
  const auto decision = decisions.try_recv();
  ASSERT_TRUE(decision);
  EXPECT_EQ(decision->serial(), 4u);
  EXPECT_EQ(bridge->statuses(), std::vector<std::string>{"Print cancelled"});
}

}  // namespace
}  // namespace tessary::app
