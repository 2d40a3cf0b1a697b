// Typing into entries while the keyboard moves between them: by Tab, by a click, by code, and
// Enter, each in the same window frame as the characters around it, at every pace of frames.

#include "tessary/testing/imgui_harness.hpp"
#include "tessary/ui/entries.hpp"

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace tessary::ui {
namespace {

namespace wi = window_input;
using tessary::testing::ImGuiHarness;

// A form of two entries, as the sign-in screens have them; Enter in either is recorded with what
// each held at that moment.
struct Form {
  ImGuiHarness ui;
  char a[64] = "";
  char b[64] = "";
  std::vector<std::string> entered;  // "a|b" at each Enter
  bool give_b = false;               // hand B the keyboard from code in the next frame drawn

  void draw() {
    ImGui::SetNextWindowPos({0, 0});
    ImGui::SetNextWindowSize({400, 300});
    ImGui::Begin("form", nullptr, ImGuiWindowFlags_NoDecoration);
    const ImGuiID first = ImGui::GetID("##a");
    bool enter = ImGui::InputText("##a", a, sizeof a, ImGuiInputTextFlags_EnterReturnsTrue);
    entry_drawn(first);
    const ImGuiID second = ImGui::GetID("##b");
    enter |= ImGui::InputText("##b", b, sizeof b, ImGuiInputTextFlags_EnterReturnsTrue);
    entry_drawn(second);
    ImGui::End();
    if (enter) entered.push_back(std::string(a) + "|" + b);
    if (give_b) give_keyboard(second);
    give_b = false;
  }
  void frame() {
    ui.frame([this] { draw(); });
  }
  void run() {
    ui.run_input([this] { draw(); });
  }
  ImGuiID active() const { return ImGui::GetActiveID(); }
  ImGuiID id_of(const char* label) const { return ui.item(label)->id; }
};

// What the window sends for typing: each character's key press, its text and its release; Tab,
// Enter and Backspace as presses and releases; `!` clicks entry B; "[word]" is text without keys,
// as an input method commits it. With `rollover` each key goes up only after the next went down,
// as a quick typist's keys do.
std::vector<wi::InputEvent> keys(std::string_view typed, const Form& form, bool rollover = false) {
  std::vector<wi::InputEvent> out;
  std::optional<wi::InputEvent> up;  // the last key's release, while it waits for the next press
  auto release = [&] {
    if (up) out.push_back(*up);
    up.reset();
  };
  auto key = [&](wi::Key k, std::optional<char> text) {
    // A key goes up before it goes down again.
    if (up && std::get<wi::KeyEvent>(*up).key == k) release();
    out.push_back(wi::KeyEvent{k, k, true});
    if (rollover) release();
    if (text) out.push_back(wi::Text{std::string(1, *text)});
    up = wi::KeyEvent{k, k, false};
    if (!rollover) release();
  };
  for (std::size_t i = 0; i < typed.size(); ++i) {
    const char c = typed[i];
    if (c == '[') {
      release();
      const std::size_t end = typed.find(']', i);
      out.push_back(wi::Text{std::string(typed.substr(i + 1, end - i - 1))});
      i = end;
    } else if (c == '\t' || c == '\n' || c == '\b') {
      key(c == '\t' ? wi::Key::Tab : c == '\n' ? wi::Key::Enter : wi::Key::Backspace, std::nullopt);
    } else if (c == '!') {
      release();
      const ImVec2 at = form.ui.item("##b")->centre();
      out.push_back(wi::PointerMoved{{at.x, at.y}});
      out.push_back(wi::PointerButton{{at.x, at.y}, wi::Button::primary, true, {}});
      out.push_back(wi::PointerButton{{at.x, at.y}, wi::Button::primary, false, {}});
    } else {
      key(*wi::key_from_name(std::string(1, c)), c);
    }
  }
  release();
  return out;
}

// `per_frame` events reach each window frame (0: all in one), as typing faster or slower than
// the frames come.
void feed(Form& form, const std::vector<wi::InputEvent>& events, std::size_t per_frame) {
  if (per_frame == 0) per_frame = events.size();
  for (std::size_t i = 0; i < events.size(); i += per_frame) {
    for (std::size_t j = i; j < std::min(events.size(), i + per_frame); ++j) form.ui.queue(events[j]);
    form.frame();
  }
  form.run();
}

TEST(EntryTyping, TabClickBackspaceAndEnterKeepTheirPlaceAmongTheCharactersAtEveryPace) {
  struct Case {
    const char* typed;  // into A, which has the keyboard
    const char* a;
    const char* b;
    std::vector<std::string> entered;
  };
  const Case cases[] = {
      {"alice\tsecret1\n", "alice", "secret1", {"alice|secret1"}},
      {"ab\ncd", "ab", "", {"ab|"}},
      {"x\t\tq", "q", "", {}},  // round the form and back: a Tab into an entry selects its text
      {"ab!cd\n", "ab", "cd", {"ab|cd"}},
      {"ab\bc\tz\bq", "ac", "q", {}},
      {"\bab", "ab", "", {}},  // Backspace first deletes nothing typed after it
      {"[alice]\t[secret1]\n", "alice", "secret1", {"alice|secret1"}},
      {"[ab]\n[cd]", "ab", "", {"ab|"}},
      {"[ab]![cd]\n", "ab", "cd", {"ab|cd"}},
      {"[ab]\b[c]", "ac", "", {}},
  };
  for (const Case& c : cases) {
    for (const bool rollover : {false, true}) {
      for (const std::size_t per_frame : {0u, 1u, 2u, 3u, 5u, 8u}) {
        SCOPED_TRACE(::testing::Message() << "typed " << ::testing::PrintToString(std::string(c.typed))
                                          << (rollover ? " with rollover" : "") << ", events per frame " << per_frame);
        Form form;
        form.frame();
        ASSERT_TRUE(form.ui.click("##a"));
        form.run();
        ASSERT_EQ(form.active(), form.id_of("##a"));
        feed(form, keys(c.typed, form, rollover), per_frame);
        EXPECT_STREQ(form.a, c.a);
        EXPECT_STREQ(form.b, c.b);
        EXPECT_EQ(form.entered, c.entered);
      }
    }
  }
}

TEST(EntryTyping, KeysTypedInTheFrameCodeHandsTheKeyboardOverGoIntoTheEntryAtItsEnd) {
  for (const std::size_t per_frame : {0u, 1u, 3u}) {
    SCOPED_TRACE(::testing::Message() << "events per frame " << per_frame);
    Form form;
    std::strcpy(form.b, "12345");
    form.frame();
    // Nothing has the keyboard; the code's request and the typing come in one frame.
    const auto typed = keys("6\n", form);
    for (const auto& e : typed) form.ui.queue(e);
    form.give_b = true;
    form.frame();
    form.run();
    EXPECT_STREQ(form.b, "123456") << "added at the end, not over the selected text";
    EXPECT_EQ(form.entered, std::vector<std::string>{"|123456"});

    // A request while B is being typed in, followed at once by more typing.
    form.ui.click("##b");
    form.run();
    form.give_b = true;
    feed(form, keys("78", form), per_frame);
    EXPECT_STREQ(form.b, "12345678");
  }
}

// A form that hands B the keyboard as it opens, clicked in A at once: the click wins whether it
// comes in the frame of the request or in the next, and what is typed after it goes into A.
TEST(EntryTyping, AClickRightAfterTheCodeGaveTheKeyboardPutsItWhereTheClickIs) {
  for (const bool same_frame : {false, true}) {
    SCOPED_TRACE(same_frame ? "click in the frame of the request" : "click in the frame after it");
    Form form;
    form.frame();
    const ImVec2 at = form.ui.item("##a")->centre();
    form.ui.queue(wi::PointerMoved{{at.x, at.y}});
    form.frame();
    form.give_b = true;
    if (!same_frame) form.frame();
    form.ui.queue(wi::PointerButton{{at.x, at.y}, wi::Button::primary, true, {}});
    form.ui.queue(wi::PointerButton{{at.x, at.y}, wi::Button::primary, false, {}});
    for (const auto& e : keys("ab", form)) form.ui.queue(e);
    form.run();
    EXPECT_EQ(form.active(), form.id_of("##a"));
    EXPECT_STREQ(form.a, "ab");
    EXPECT_STREQ(form.b, "");
  }
}

TEST(EntryTyping, TextTypedWhereNoEntryHasTheKeyboardGoesNowhere) {
  Form form;
  form.frame();
  // Typed, then a Tab that takes the keyboard into the first entry: what came before it is not
  // carried in.
  for (const auto& e : keys("zz\tok", form)) form.ui.queue(e);
  form.run();
  EXPECT_STREQ(form.a, "ok");
  EXPECT_STREQ(form.b, "");
  // Typing into nothing for many frames costs no frame more than it takes.
  for (const auto& e : keys("lost", form)) form.ui.queue(wi::InputEvent(e));
  form.ui.frame([] {});
  form.ui.run_input([] {});
  EXPECT_LT(form.ui.frame_count(), 30);
}

TEST(EntryTyping, AFocusRequestThatNeverArrivesHoldsTypingBackOnlyAFewFrames) {
  ImGuiHarness ui;
  char a[16] = "";
  int frames = 0;
  auto draw = [&] {
    ImGui::Begin("w");
    ImGui::InputText("##a", a, sizeof a);
    // An item that is never drawn is asked for the keyboard every frame.
    give_keyboard(ImGui::GetID("##gone"));
    ImGui::End();
    ++frames;
  };
  ui.frame(draw);
  ui.click("##a");
  ui.run_input(draw);
  ui.type("abc");
  ui.run_input(draw);
  EXPECT_STREQ(a, "abc");
  EXPECT_LT(frames, 16);
}

}  // namespace
}  // namespace tessary::ui
