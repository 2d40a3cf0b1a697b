// Typing held back for an entry still to come: while a screen on its way to one says so (a
// sign-in waiting for the broker), and in the window's first frame, what is typed waits, and goes
// into the entry once it has the keyboard, its Enter included.

#include "tessary/testing/imgui_harness.hpp"
#include "tessary/ui/entries.hpp"

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <string>
#include <vector>

namespace tessary::ui {
namespace {

using tessary::testing::ImGuiHarness;

// `waiting` frames of a screen without an entry that holds typing, then one whose entry takes the
// keyboard in its first frame.
struct TwoScreens {
  ImGuiHarness ui;
  int waiting = 0;
  bool holds = true;
  bool entry_drawn_before = false;
  char code[32] = "";
  std::vector<std::string> entered;

  void draw() {
    ImGui::SetNextWindowPos({0, 0});
    ImGui::SetNextWindowSize({400, 300});
    ImGui::Begin("screen", nullptr, ImGuiWindowFlags_NoDecoration);
    if (waiting > 0) {
      --waiting;
      ImGui::TextUnformatted("Connecting");
      if (holds) hold_typing();
    } else {
      const ImGuiID id = ImGui::GetID("##code");
      if (ImGui::InputText("##code", code, sizeof code, ImGuiInputTextFlags_EnterReturnsTrue)) entered.push_back(code);
      entry_drawn(id);
      if (!std::exchange(entry_drawn_before, true)) give_keyboard(id);
    }
    ImGui::End();
  }
  void frame() {
    ui.frame([this] { draw(); });
  }
  void run() {
    ui.run_input([this] { draw(); }, 200);
  }
};

TEST(TypingHeld, WhatIsTypedOnTheWayToAnEntryGoesIntoIt) {
  for (const int frames : {1, 2, 10, 60}) {
    SCOPED_TRACE(frames);
    TwoScreens s;
    s.waiting = frames + 1;
    s.frame();
    s.ui.type_keys("123456\n");
    s.run();
    EXPECT_EQ(s.entered, std::vector<std::string>{"123456"});
  }
}

TEST(TypingHeld, WithoutAScreenThatHoldsItTypingWithNoEntryGoesNowhere) {
  TwoScreens s;
  s.holds = false;
  s.waiting = 30;  // longer than the keys take to go in
  s.frame();
  s.ui.type_keys("123456\n");
  s.run();
  s.frame();
  EXPECT_TRUE(s.entered.empty());
}

TEST(TypingHeld, WhatIsTypedBeforeTheFirstFrameWaitsForTheEntryItGivesTheKeyboard) {
  TwoScreens s;
  s.ui.type_keys("654321\n");
  s.run();
  EXPECT_EQ(s.entered, std::vector<std::string>{"654321"});
}

}  // namespace
}  // namespace tessary::ui
