// The chat window drawn headless: rows clicked, the compose field typed into and sent by the
// button or by Control+Enter, a long history drawn by its visible rows only.

#include "tessary/chat/chat_dialog.hpp"

#include "tessary/testing/imgui_harness.hpp"

#include <gtest/gtest.h>
#include <imgui_internal.h>

namespace tessary::chat {
namespace {

namespace wi = window_input;
using session::ChatContact;
using session::ChatEntry;
using session::ChatHandle;
using session::ChatRoute;
using session::ChatState;
using tessary::testing::ImGuiHarness;
using PayloadQueue = rt::BoundedQueue<mux::Payload>;

const std::vector<ChatContact> kContacts = {{"Tessary Support", "support@tessary.example", ChatRoute::Support},
                                            {"Ann", "ann@corp.example", ChatRoute::Internal},
                                            {"Ed", "ed@else.example", ChatRoute::External}};

std::string text_of(const mux::Payload& p) { return {p.begin(), p.end()}; }

class ChatDialog : public ::testing::Test {
 protected:
  ChatDialog() {
    auto [tx, rx] = PayloadQueue::create(32);
    chat = ChatHandle{tx, std::make_shared<ChatState>(kContacts)};
    out.emplace(std::move(rx));
    clock.set_wall(std::chrono::system_clock::time_point{} + std::chrono::milliseconds(1765000000042));
  }
  void draw() { window.draw(open, granted, chat); }
  void frame() {
    ui.frame([&] { draw(); });
  }
  void run() { ui.run_input([&] { draw(); }); }
  void click(std::string_view label) {
    ASSERT_TRUE(ui.click(label)) << label;
    run();
  }
  ChatState& state() { return *chat->state; }
  // The vertices the chat window and its children drew in the last frame.
  int vertices() {
    int n = 0;
    const ImDrawData* data = ui.draw_data();
    for (int l = 0; l < data->CmdListsCount; ++l) n += data->CmdLists[l]->VtxBuffer.Size;
    return n;
  }
  static ImGuiWindow* child(std::string_view name) {
    for (ImGuiWindow* w : GImGui->Windows)
      if (std::string_view(w->Name).find(name) != std::string_view::npos) return w;
    return nullptr;
  }

  ImGuiHarness ui{{800, 600}};
  rt::FakeClock clock;
  ChatWindow window{clock};
  bool open = true, granted = true;
  std::optional<ChatHandle> chat;
  std::optional<rt::Receiver<mux::Payload>> out;
};

TEST_F(ChatDialog, OnlyTheStatusLineBeforeTheChatRuns) {
  for (const auto& [g, c] : {std::pair{false, true}, std::pair{true, false}}) {
    granted = g;
    if (!c) chat.reset();
    frame();
    EXPECT_TRUE(ui.items("Send").empty());
    EXPECT_TRUE(ui.items("##compose").empty());
    EXPECT_TRUE(ui.items("##contact").empty());
  }
}

TEST_F(ChatDialog, RowsPickAContactAndTheCloseButtonHidesTheWindow) {
  frame();
  const auto rows = ui.items("##contact");
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_LT(rows[0].max.y, rows[1].min.y + 1) << "in list order, top to bottom";
  ASSERT_NE(child("##contacts"), nullptr);
  EXPECT_EQ(child("##contacts")->Size.x, kContactsWidth);
  ui.click_at(rows[2].centre());
  run();
  EXPECT_EQ(state().selected, 2u);

  // The close button at the right end of the title bar.
  const ImGuiWindow* w = ImGui::FindWindowByName(kChatWindowTitle);
  ASSERT_NE(w, nullptr);
  const ImRect bar = w->TitleBarRect();
  const ImGuiStyle& style = ImGui::GetStyle();
  ui.click_at({bar.Max.x - style.FramePadding.x - ImGui::GetFontSize() / 2, bar.Min.y + style.FramePadding.y + ImGui::GetFontSize() / 2});
  run();
  EXPECT_FALSE(open);
  frame();
  EXPECT_TRUE(ui.items("##contact").empty());
  EXPECT_EQ(state().selected, 2u) << "the state outlives the window";
}

TEST_F(ChatDialog, TypedTextGoesOutWithSendOrControlEnter) {
  frame();
  ui.click_at(ui.items("##contact")[1].centre());
  run();
  click("##compose");
  ui.type("hello Ann");
  run();
  EXPECT_EQ(state().compose, "hello Ann");
  click("Send");
  const auto sent = out->try_recv();
  ASSERT_TRUE(sent);
  EXPECT_EQ(text_of(*sent),
            R"({"type":"chat_message","client_message_id":"native-1765000000042","text":"hello Ann",)"
            R"("to":"ann@corp.example","to_display":"Ann","route":"internal","sender_role":"client",)"
            R"("audit_required":true})");
  EXPECT_EQ(state().compose, "");
  EXPECT_EQ(state().history.back(), (ChatEntry{"me", "Ann", "hello Ann", false}));

  click("##compose");
  ui.type("line one");
  ui.press_key(wi::Key::Enter);
  ui.type("line two");
  run();
  EXPECT_EQ(state().compose, "line one\nline two") << "Enter alone starts a new line";
  EXPECT_FALSE(out->try_recv());
  ui.press_key(wi::Key::Enter, wi::Modifiers{.ctrl = true});
  run();
  const auto second = out->try_recv();
  ASSERT_TRUE(second);
  EXPECT_NE(text_of(*second).find(R"("text":"line one\nline two")"), std::string::npos) << text_of(*second);
}

// After a send, by the button or by Control+Enter, what is typed next goes into the field
// without a click; a failed send gives it back the keyboard too.
TEST_F(ChatDialog, AfterASendTheComposeFieldHasTheKeyboardAgain) {
  frame();
  click("##compose");
  ui.type("one");
  run();
  click("Send");
  ui.type("two");
  run();
  EXPECT_EQ(state().compose, "two") << "after Send";
  // Typed straight after, in the frames the keys go up in.
  ui.press_key(wi::Key::Enter, wi::Modifiers{.ctrl = true});
  ui.type("three");
  run();
  EXPECT_EQ(state().compose, "three") << "after Control+Enter";
  ui.press_key(wi::Key::Enter, wi::Modifiers{.ctrl = true});
  run();
  std::vector<std::string> texts;
  while (const auto sent = out->try_recv()) texts.push_back(text_of(*sent));
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_NE(texts[2].find(R"("text":"three")"), std::string::npos) << texts[2];

  click("Send");  // nothing to send
  EXPECT_EQ(state().error, "message is empty");
  ui.type("four");
  run();
  EXPECT_EQ(state().compose, "four");
}

// Opened (or started while open), the window hands the compose field the keyboard from its
// first frame on, the cursor after what it kept and nothing selected; what is typed with the
// window on its way goes into the field.
TEST_F(ChatDialog, TheComposeFieldHasTheKeyboardWheneverTheChatOpens) {
  auto expect_keyboard = [&](std::size_t length) {
    const auto field = ui.item("##compose");
    ASSERT_TRUE(field);
    EXPECT_EQ(ImGui::GetActiveID(), field->id);
    const ImGuiInputTextState* text = ImGui::GetInputTextState(field->id);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->Stb.cursor, static_cast<int>(length));
    EXPECT_FALSE(text->HasSelection());
  };
  state().compose = "draft";
  frame();
  frame();
  expect_keyboard(5);

  open = false;
  frame();
  frame();
  EXPECT_EQ(ImGui::GetActiveID(), 0u);
  open = true;
  ui.type("ed");
  run();
  EXPECT_EQ(state().compose, "drafted");
  ui.press_key(wi::Key::Enter, wi::Modifiers{.ctrl = true});
  run();
  std::optional<mux::Payload> sent = out->try_recv();
  ASSERT_TRUE(sent);
  EXPECT_NE(text_of(*sent).find(R"("text":"drafted")"), std::string::npos) << text_of(*sent);

  // The chat starts while its window is open.
  const auto started = chat;
  chat.reset();
  frame();
  frame();
  chat = started;
  frame();
  frame();
  expect_keyboard(0);
}

TEST_F(ChatDialog, AFailedSendKeepsTheTextAndShowsWhy) {
  frame();
  click("Send");
  EXPECT_EQ(state().error, "message is empty");
  EXPECT_FALSE(out->try_recv());

  out.reset();  // the channel's reader has gone
  click("##compose");
  ui.type("anyone?");
  run();
  click("Send");
  EXPECT_EQ(state().error, "chat send failed: channel closed");
  EXPECT_EQ(state().compose, "anyone?");
  EXPECT_TRUE(state().history.empty());
}

TEST_F(ChatDialog, ALongHistoryDrawsItsVisibleRowsAndFollowsNewOnes) {
  const auto fill = [&](int n) {
    std::lock_guard lock(state().mutex);
    for (int i = 0; i < n; ++i)
      state().history.append({"Ann", "me", "message number " + std::to_string(state().history.appended()), true});
  };
  fill(20);
  frame();
  frame();
  const int small = vertices();

  fill(9980);
  frame();
  frame();
  EXPECT_EQ(window.layout().size(), 10000u);
  EXPECT_EQ(window.layout().measured(), 10000u);
  EXPECT_LT(vertices(), small * 3 / 2) << "10,000 rows cost what 20 do";
  ImGuiWindow* history = child("##history");
  ASSERT_NE(history, nullptr);
  EXPECT_LE(history->Size.y, kHistoryMaxHeight);
  EXPECT_NEAR(history->Scroll.y, history->ScrollMax.y, 1) << "scrolled to the newest";

  fill(1);
  frame();
  frame();
  EXPECT_EQ(window.layout().measured(), 10001u) << "only the new row is measured";
  EXPECT_NEAR(history->Scroll.y, history->ScrollMax.y, 1) << "still at the end";

  // Scrolled up by the user, the view stays where it is as messages arrive.
  ImGui::SetScrollY(history, 100);
  frame();
  fill(1);
  frame();
  frame();
  EXPECT_EQ(history->Scroll.y, 100);
}

}  // namespace
TEST_F(ChatDialog, SendShowsHoverAndPressAsEveryButtonDoes) {
  frame();
  ui.click_at(ui.items("##contact")[1].centre());
  run();
  const auto looks = ui.item_looks("Send", [&] { draw(); });
  ASSERT_TRUE(looks);
  EXPECT_NE(looks->hovered, looks->idle);
  EXPECT_NE(looks->pressed, looks->idle);
  EXPECT_NE(looks->pressed, looks->hovered);
  EXPECT_FALSE(out->try_recv()) << "let go elsewhere, the press sends nothing";
}

}  // namespace tessary::chat
