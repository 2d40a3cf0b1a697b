// Texts from the broker drawn on the sign-in screens: cut, and never pushing a screen's buttons
// out of the window.

#include "screen_driver.hpp"

#include <imgui_internal.h>

#include <string>

namespace tessary::signin {
namespace {

using session::AppScreen;
using testing::ScreenDriver;

constexpr float kWindowHeight = 700;

std::string long_text(std::size_t bytes) {
  std::string out = "decode login: invalid type: string \"";
  while (out.size() < bytes) out += "W\u00e9\u4e2d ";
  return out;
}

// Every one of these is in the window, whole.
void expect_in_view(ScreenDriver& d, std::initializer_list<const char*> labels, const std::string& screen) {
  for (const char* label : labels) {
    const auto item = d.ui.item(label);
    ASSERT_TRUE(item) << screen << ": " << label;
    EXPECT_GE(item->min.y, 0) << screen << ": " << label;
    EXPECT_LE(item->max.y, kWindowHeight) << screen << ": " << label << " ends at " << item->max.y;
  }
}

TEST(LongBrokerTexts, TheEndedScreenOfA3MBReplyKeepsBackToLoginInView) {
  ScreenDriver d(session::EndedScreen{"login: " + long_text(3 << 20)});
  d.frame();
  expect_in_view(d, {"Back to login"}, "ended");
  ASSERT_TRUE(d.ui.click("Back to login"));
  d.run_input();
  EXPECT_EQ(d.screen_name(), session::screen_name(AppScreen(session::SignInForm{})));
}

TEST(LongBrokerTexts, EveryScreenWithAnErrorKeepsItsButtonsInView) {
  const std::string error = long_text(200 * 1024);
  session::RecoverySetupForm unavailable{.server = "https://b.example", .username = "ann", .challenge = "c"};
  unavailable.catalogue_load_done = true;
  const auto now = std::chrono::steady_clock::now();
  unavailable.catalogue_load_started = now;  // no new load while the screen is looked at
  unavailable.error = "load recovery questions: " + error;
  session::RecoverySetupForm ready{.server = "https://b.example", .username = "ann", .challenge = "c"};
  ready.catalogue = {{"q1", error}, {"q2", "Second?"}};
  ready.question_2 = 1;
  ready.error = error;
  session::PasswordResetForm reset{.server = "https://b.example", .username = "ann"};
  reset.challenge = "c";
  reset.questions = {{"q1", error}, {"q2", error}};
  reset.answers = {"", ""};
  reset.error = error;
  const struct {
    const char* name;
    AppScreen screen;
    std::initializer_list<const char*> buttons;
  } cases[] = {
      {"sign-in", session::SignInForm{.server = "https://b.example", .error = error}, {"Connect", "Forgot password?"}},
      {"two-factor", session::TwoFactorForm{.server = "https://b.example", .challenge = "c", .error = error},
       {"Verify and connect##verify", "Use a recovery code instead", "Cancel"}},
      {"change password", session::ChangePasswordForm{.server = "https://b.example", .challenge = "c", .error = error},
       {"Save and continue##save_password", "Back to login"}},
      {"recovery catalogue not available", unavailable, {"Back to login"}},
      {"recovery setup", ready, {"##question_1", "##question_2", "Save recovery and connect##save_recovery", "Back to login"}},
      {"password reset questions", reset, {"##answer0", "##answer1", "Verify answers##reset-step", "Back to login"}},
  };
  for (const auto& c : cases) {
    ScreenDriver d(c.screen);
    d.services.context.clock = [now] { return now; };
    d.frame();
    d.frame();
    expect_in_view(d, c.buttons, c.name);
  }

  // Two prompts alike are two boxes, one above each answer.
  ScreenDriver d(reset);
  d.frame();
  const auto first = d.ui.item("##answer0"), second = d.ui.item("##answer1");
  ASSERT_TRUE(first && second);
  EXPECT_GT(second->min.y - first->max.y, 8 * 13);
}

// The password-reset questions' own scrolling area, in the harness's context.
const ImGuiWindow* questions_area() {
  for (const ImGuiWindow* w : GImGui->Windows)
    if (std::string_view(w->Name).find("##questions") != std::string_view::npos) return w;
  return nullptr;
}

// However many questions the broker sends, and however long, the step's button and "Back to
// login" stay in the window (the real one: 520 × 700, its 36-px top bar, the logo), the
// questions scroll in their own area, and the way back works.
TEST(LongBrokerTexts, TheResetQuestionsNeverPushTheButtonsOutOfTheWindow) {
  const auto form_with = [](std::vector<protocol::PasswordResetQuestion> questions) {
    session::PasswordResetForm f{.server = "https://b.example", .username = "ann"};
    f.challenge = "c";
    f.answers.assign(questions.size(), "");
    f.questions = std::move(questions);
    return f;
  };
  const auto numbered = [](std::size_t n, std::size_t prompt_bytes) {
    std::vector<protocol::PasswordResetQuestion> out;
    for (std::size_t i = 0; i < n; ++i) {
      std::string prompt = "Question " + std::to_string(i) + ":";
      while (prompt.size() < prompt_bytes) prompt += " word";
      out.push_back({"q" + std::to_string(i), prompt});
    }
    return out;
  };
  const struct {
    const char* name;
    session::PasswordResetForm form;
    const char* last;  // the last entry one can scroll to
  } cases[] = {
      {"2 questions", form_with(numbered(2, 20)), "##answer1"},
      {"20 questions", form_with(numbered(20, 40)), "##answer19"},
      {"20,000 questions", form_with(numbered(20000, 50)), "##answer99"},
      {"three 1 MB prompts", form_with(numbered(3, 1 << 20)), "##answer2"},
  };
  constexpr float kTopBar = 36;
  for (const auto& c : cases) {
    ScreenDriver d(c.form);
    d.top_bar = kTopBar;
    d.logo = Logo{reinterpret_cast<ImTextureID>(0x1090), 256, 256};  // the window's own is drawn too
    const auto inside = [&](const char* label, float top, float bottom) {
      const auto items = d.ui.items(label);
      return items.size() == 1 && items[0].min.y >= top && items[0].max.y <= bottom;
    };
    d.frame();
    d.frame();
    EXPECT_TRUE(inside("Verify answers##reset-step", kTopBar, kWindowHeight)) << c.name;
    EXPECT_TRUE(inside("Back to login", kTopBar, kWindowHeight)) << c.name;
    const ImGuiWindow* area = questions_area();
    if (area == nullptr) {
      ADD_FAILURE() << c.name << ": the questions have no area of their own";
      continue;
    }
    const float top = area->Pos.y, bottom = area->Pos.y + area->Size.y;
    EXPECT_GE(top, kTopBar) << c.name;
    const auto in_area = [&](const char* label) { return inside(label, top, bottom); };
    EXPECT_TRUE(in_area("##answer0")) << c.name;
    // The wheel over the questions (at their scroll bar) reaches the last one; the buttons stay
    // where they were.
    const auto button = d.ui.item("Verify answers##reset-step");
    for (int i = 0; i < 300 && !in_area(c.last); ++i) {
      d.ui.move_to({area->Pos.x + area->Size.x - 3, (top + bottom) / 2});
      d.ui.queue(window_input::MouseWheel{window_input::WheelUnit::line, {0, -3}, {}});
      d.run_input();
    }
    EXPECT_TRUE(in_area(c.last)) << c.name;
    EXPECT_EQ(d.ui.item("Verify answers##reset-step")->min.y, button->min.y) << c.name;
    EXPECT_TRUE(inside("Back to login", kTopBar, kWindowHeight)) << c.name;
    // A broker's thousands are not all drawn, each frame.
    EXPECT_EQ(d.ui.items("##answer100").size(), 0u) << c.name;
    ASSERT_TRUE(d.ui.click("Back to login")) << c.name;
    d.run_input();
    EXPECT_EQ(d.screen_name(), session::screen_name(AppScreen(session::SignInForm{}))) << c.name;
  }
}

TEST(LongBrokerTexts, RecoveryPromptsAreCutInTheDropDown) {
  const std::string prompt = std::string(5000, 'p') + "\nsecond line";
  session::RecoverySetupForm form{.server = "https://b.example", .username = "ann", .challenge = "c"};
  form.catalogue = {{"q1", prompt}, {"q2", "Second?"}};
  form.question_2 = 1;
  ScreenDriver d(form);
  d.frame();
  ASSERT_TRUE(d.ui.click("##question_1"));
  d.run_input();
  const std::string cut = std::string(1024, 'p') + "\u2026";
  EXPECT_EQ(d.ui.items(cut).size(), 1u);  // the open list's entry
  for (const auto& item : d.ui.all_items()) EXPECT_LE(item.label.size(), cut.size()) << item.label.substr(0, 40);
}

}  // namespace
}  // namespace tessary::signin
