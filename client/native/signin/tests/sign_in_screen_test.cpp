// The sign-in form drawn headless: typed into, clicked by its rectangles, laid out as specified.

#include "screen_driver.hpp"
#include "tessary/signin/sign_in.hpp"

#include <imgui_internal.h>

namespace tessary::signin {
namespace {

using session::ConnectingScreen;
using session::PasswordResetForm;
using session::SignInForm;
using testing::ScreenDriver;
namespace wi = window_input;

// Callers draw a frame first, so that the entry has a rectangle to click. A failed ASSERT returns
// from this helper only, and the calling test goes on.
void type_into(ScreenDriver& d, const char* field, std::string_view text) {
  ASSERT_TRUE(d.ui.click(field)) << field;
  d.ui.type(text);
  d.run_input();
}

TEST(SignInScreen, TypedFormConnectsWithTrimmedNamesFromTheButtonsRectangle) {
  ScreenDriver d(SignInForm{});
  d.frame();
  // Spaces are typed around all three entries: the names lose theirs in the request, while the
  // password keeps them, since they may be part of it.
  type_into(d, "##server", "  https://broker.example ");
  type_into(d, "##username", " alice ");
  type_into(d, "##password", " pass word ");
  // Read before Connect is pressed, while the sign-in form is still the current screen.
  EXPECT_EQ(d.current<SignInForm>().password, " pass word ");
  ASSERT_TRUE(d.ui.click("Connect"));
  d.run_input();
  const auto connecting = d.current<ConnectingScreen>();
  EXPECT_EQ(connecting.request, (session::ConnectRequest{.server = "https://broker.example",
                                                         .username = "alice",
                                                         .password = " pass word "}));
}

TEST(SignInScreen, EnterInAnyEntrySubmits) {
  // Each entry gets its own driver, because a successful Enter replaces the form with the
  // connecting screen.
  for (const char* field : {"##server", "##username", "##password"}) {
    ScreenDriver d(SignInForm{.server = "https://broker.example", .username = "alice", .password = "pw"});
    d.frame();
    ASSERT_TRUE(d.ui.click(field)) << field;
    d.run_input();
    d.ui.press_key(wi::Key::Enter);
    d.run_input();
    ASSERT_EQ(d.screen_name(), "Connecting") << "Enter in " << field;
    EXPECT_EQ(d.current<ConnectingScreen>().request.password, "pw");
  }
  // Enter runs the same check as the button.
  ScreenDriver d(SignInForm{.server = "https://broker.example"});
  // The password is left empty here, so Enter has to stop at the credentials check and stay on the
  // form.
  d.frame();
  type_into(d, "##username", "alice");
  d.ui.press_key(wi::Key::Enter);
  d.run_input();
  EXPECT_EQ(d.current<SignInForm>().error, std::string(kCredentialsRequired));
}

// A form put up (at start-up, or brought back by a stage: a refused password, an expired session)
// has the keyboard where the user types next; a form changed in place leaves it where it is.
TEST(SignInScreen, AFormBroughtBackHasTheKeyboardInItsFirstEmptyEntry) {
  struct Case {
    SignInForm form;
    std::string_view typed_into;  // empty: nowhere
  };
  // The server is filled in every case, so the first empty entry is the password when a user name
  // is given and the user name otherwise.
  const Case cases[] = {
      {{.server = "https://b.example", .username = "alice", .error = "Username or password is incorrect"}, "password"},
      {{.server = "https://b.example", .error = "session expired; please log in again"}, "username"},
      {{.server = "https://b.example", .username = "alice", .notice = "Recovery questions saved."}, "password"},
      {{.server = "https://b.example"}, "username"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed_into);
    ScreenDriver d(SignInForm{});
    d.frame();
    // Assigning through edit goes around ScreenState::show, so this counts as a change to the form
    // already up and must not move the keyboard.
    d.edit([&](session::AppScreen& s) { s = c.form; });  // in place: the form drawn stays
    // ImGui grants a keyboard focus request in a later frame than the one that makes it, hence two
    // frames before typing.
    d.frame();
    d.frame();
    d.ui.type("x");
    d.run_input();
    const SignInForm typed = d.current<SignInForm>();
    // For the first case this reads "alicex", although its empty entry is the password: the focus
    // has not moved.
    EXPECT_EQ(typed.username, c.form.username + "x") << "still in Username, where start-up put it";
    EXPECT_EQ(typed.password, "");

    {
      // The block ends the lock before the next frame, which takes the same mutex to draw.
      std::lock_guard lock(d.shared->mutex());
      d.shared->show(c.form);
    }
    d.frame();
    d.frame();
    d.ui.type("x");
    d.run_input();
    const SignInForm shown = d.current<SignInForm>();
    // show starts again from the case's form, without the x typed before. In the first case the
    // user name is back to "alice" and the new x is in the password.
    EXPECT_EQ(shown.username, c.form.username + (c.typed_into == "username" ? "x" : ""));
    EXPECT_EQ(shown.password, c.typed_into == "password" ? "x" : "");
  }
}

TEST(SignInScreen, CheckFailuresStayOnTheFormAndAnHttpBrokerIsRefusedThere) {
  ScreenDriver d(SignInForm{});
  d.frame();
  ASSERT_TRUE(d.ui.click("Connect"));
  d.run_input();
  EXPECT_EQ(d.current<SignInForm>().error, std::string(kCredentialsRequired));

  // Fills the form in place with everything the credentials check wants, so that the address is
  // the only thing left to refuse.
  d.edit([](session::AppScreen& s) {
    std::get<SignInForm>(s).server = "http://broker.example";
    std::get<SignInForm>(s).username = "alice";
    std::get<SignInForm>(s).password = "pw";
  });
  ASSERT_TRUE(d.ui.click("Connect"));
  d.run_input();
  // Reading the form back also proves that the screen did not move on to connecting, because
  // current fails the test on another type. The password is kept, so only the address needs
  // correcting.
  const auto form = d.current<SignInForm>();
  EXPECT_EQ(form.error, std::string(kServerNotHttps));
  EXPECT_EQ(form.password, "pw");
}

TEST(SignInScreen, ColumnIs360WideAndCentred) {
  struct Case {
    float display;
    float left;
  };
  // 48-px margins; the column is centred in what is left, or starts at the margin when narrower.
  const Case cases[] = {{520, 48 + 32}, {1000, 48 + (904 - 360) / 2.0f}, {400, 48}};
  // At 520 the margins leave 424, and half of the spare 64 puts the column at 80. At 1000 they
  // leave 904, which gives 48 + 272 = 320. At 400 only 304 is left, so the column starts at the
  // margin and keeps its full 360, running past the window's edge.
  for (const auto& c : cases) {
    ScreenDriver d(SignInForm{}, {c.display, 900});
    d.frame();
    for (const char* id : {"##server", "##username", "##password", "##screen", "Connect"}) {
      const auto item = d.ui.item(id);
      ASSERT_TRUE(item) << id;
      EXPECT_FLOAT_EQ(item->min.x, c.left) << id << " at " << c.display;
      EXPECT_FLOAT_EQ(item->width(), 360) << id;
    }
    EXPECT_FLOAT_EQ(d.ui.item("Connect")->height(), 42);
    // The button is enabled even on an empty form, since the entries are checked when it is
    // pressed.
    EXPECT_FALSE(d.ui.item("Connect")->disabled);
  }
}

TEST(SignInScreen, WidgetsComeInTheirOrder) {
  // Error and notice are both set, so the order is checked with their texts taking up room too.
  ScreenDriver d(SignInForm{.error = std::string("e"), .notice = std::string("n")});
  d.frame();
  float last = 0;
  for (const char* id : {"##server", "##username", "##password", "Remember this device", "##screen", "Connect",
                         "Forgot password?"}) {
    const auto item = d.ui.item(id);
    ASSERT_TRUE(item) << id;
    // Each top edge must lie below the previous bottom edge, which rules out overlap as well as a
    // wrong order.
    EXPECT_GT(item->min.y, last) << id;
    last = item->max.y;
  }
  // Entries have 6-px inner margins above and below the text.
  EXPECT_FLOAT_EQ(d.ui.item("##server")->height(), ImGui::GetFontSize() + 12);
}

TEST(SignInScreen, ScreenChoiceStartsOnThisScreenAndPicksAllScreens) {
  ScreenDriver d(SignInForm{});
  d.frame();
  EXPECT_FALSE(d.current<SignInForm>().all_screens);
  // The choice "All screens" can be clicked only once the opened list has been drawn, so input is
  // run between the two clicks.
  ASSERT_TRUE(d.ui.click("##screen"));
  d.run_input();
  ASSERT_TRUE(d.ui.click("All screens"));
  d.run_input();
  EXPECT_TRUE(d.current<SignInForm>().all_screens);
  ASSERT_TRUE(d.ui.click("Remember this device"));
  d.run_input();
  EXPECT_TRUE(d.current<SignInForm>().remember_device);
}

TEST(SignInScreen, LogoIsScaledIntoItsBoxOnlyWhenThereIsOne) {
  // Returns the size of the picture as drawn: the bounding box of the first non-empty draw command
  // that uses the logo's texture, or nothing when no command does.
  auto logo_quad = [](ScreenDriver& d) -> std::optional<ImVec2> {
    for (int l = 0; l < d.ui.draw_data()->CmdListsCount; ++l) {
      const ImDrawList* list = d.ui.draw_data()->CmdLists[l];
      for (const ImDrawCmd& cmd : list->CmdBuffer) {
        // The handle is just a marker to search for; no real texture stands behind it.
        if (cmd.TextureId != reinterpret_cast<ImTextureID>(0x1090) || cmd.ElemCount == 0) continue;
        // The box starts inside out, so the first vertex sets both corners.
        ImVec2 lo{1e9, 1e9}, hi{-1e9, -1e9};
        for (unsigned i = 0; i < cmd.ElemCount; ++i) {
          // IdxOffset is where the command's indices start, and VtxOffset is added to each index
          // to find its vertex in the list's shared buffer.
          const ImDrawVert& v = list->VtxBuffer[list->IdxBuffer[static_cast<int>(cmd.IdxOffset + i)] + cmd.VtxOffset];
          lo = {std::min(lo.x, v.pos.x), std::min(lo.y, v.pos.y)};
          hi = {std::max(hi.x, v.pos.x), std::max(hi.y, v.pos.y)};
        }
        return ImVec2(hi.x - lo.x, hi.y - lo.y);
      }
    }
    return std::nullopt;
  };
  ScreenDriver plain(SignInForm{});
  plain.frame();
  EXPECT_FALSE(logo_quad(plain));
  // The position without a logo is the baseline for measuring how far the picture pushes the form
  // down.
  const float server_without = plain.ui.item("##server")->min.y;

  ScreenDriver wide(SignInForm{});
  // 200 by 100 has to come out as 80 by 40, a factor of 0.4 on both sides, so the picture keeps
  // its shape.
  wide.logo = Logo{reinterpret_cast<ImTextureID>(0x1090), 200, 100};
  wide.frame();
  const auto quad = logo_quad(wide);
  ASSERT_TRUE(quad);
  EXPECT_FLOAT_EQ(quad->x, 80);
  EXPECT_FLOAT_EQ(quad->y, 40);
  // The header grows by the picture and the space of 8 after it.
  EXPECT_FLOAT_EQ(wide.ui.item("##server")->min.y - server_without, 40 + 8);
}

TEST(SignInScreen, ForgotPasswordOpensTheResetScreenAndLeavesNoSecretInImGui) {
  ScreenDriver d(SignInForm{.server = " https://b.example ", .username = " bob "});
  d.frame();
  // Typed rather than set in the form, so that the password really passes through ImGui's own edit
  // buffers.
  type_into(d, "##password", "hunter2hunter2");
  ASSERT_TRUE(d.ui.click("Forgot password?"));
  d.run_input();
  // The names go over untrimmed, just as they were typed.
  EXPECT_EQ(d.current<PasswordResetForm>(), (PasswordResetForm{.server = " https://b.example ", .username = " bob "}));
  const ImGuiInputTextState& state = ImGui::GetCurrentContext()->InputTextState;
  // Searches the whole allocation, not just the part in use, because shortening an ImGui buffer
  // leaves the old bytes behind its new end. A buffer that was never allocated holds nothing.
  auto holds = [](const auto& v, std::size_t bytes) {
    const auto* p = reinterpret_cast<const char*>(v.Data);
    return p != nullptr && std::string_view(p, bytes).find("hunter2") != std::string_view::npos;
  };
  EXPECT_FALSE(holds(state.TextA, static_cast<std::size_t>(state.TextA.Capacity)));
  EXPECT_FALSE(holds(state.InitialTextA, static_cast<std::size_t>(state.InitialTextA.Capacity)));
  // TextW holds 16-bit characters: look for the first two as they would lie in memory.
  const std::u16string wide = u"hu";
  // Two characters are enough to look for: neither the server nor the user name in this test
  // contains "hu", so a match could come only from the password.
  const auto* w = reinterpret_cast<const char16_t*>(state.TextW.Data);
  EXPECT_TRUE(w == nullptr ||
              std::u16string_view(w, static_cast<std::size_t>(state.TextW.Capacity)).find(wide) == std::u16string_view::npos);
}

}  // namespace
}  // namespace tessary::signin
