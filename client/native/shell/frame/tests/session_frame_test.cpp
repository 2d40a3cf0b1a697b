// The session frame drawn headless: hotkeys kept from the workspace, the palette's buttons,
// dropped files through a recording upload part, the account-setup shield, the session's windows.

#include "tessary/shell/session_frame.hpp"

#include "fake_texture.hpp"
#include "rfb_fixture.hpp"
#include "tessary/testing/imgui_harness.hpp"
#include "tessary/view/keyboard.hpp"

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <algorithm>

namespace tessary::shell {
namespace {

namespace wi = window_input;
using tessary::testing::ImGuiHarness;
using wi::Key;

wi::Modifiers all_three() {
  wi::Modifiers m;
  m.alt = m.ctrl = m.shift = m.command = true;
  return m;
}

wi::KeyEvent key(Key k, bool pressed, wi::Modifiers m) {
  wi::KeyEvent e;
  e.key = k;
  e.pressed = pressed;
  e.modifiers = m;
  return e;
}

// What the session's other subsystems were asked to do.
struct Recorded {
  std::vector<std::filesystem::path> uploads;
  int pickers = 0;
  int drawers = 0;
  int chats = 0;
  int diagnostics = 0;
  int account_setups = 0;
  int print_dialogs = 0;
};

struct Session {
  ImGuiHarness ui{{1024, 768}};
  view::testing::TestRfb rfb{1024, 768};
  std::shared_ptr<session::SessionServices> services =
      std::make_shared<session::SessionServices>(session::SessionGrant{});
  session::SessionScreen screen;
  rt::Runtime runtime;
  bool drawer = false, display = false, palette = false, v1 = false, diagnostics = false, chat = false, audit = false;
  session::NextScreen next;
  wi::FrameInput input;
  Recorded seen;
  std::unique_ptr<SessionFrame> frame;

  Session() {
    screen.record.rfb = rfb.handle;
    screen.record.services = services;
    SessionParts parts;
    parts.transfers.upload_path = [this](const session::FileTransferHandle&, const std::filesystem::path& p) {
      seen.uploads.push_back(p);
    };
    parts.transfers.pick_upload_files = [this](const session::FileTransferHandle&) { ++seen.pickers; };
    parts.transfers.drawer = [this](bool&, const session::FileTransferHandle&, bool&) { ++seen.drawers; };
    parts.chat_window = [this](bool, const std::optional<session::ChatHandle>&) { ++seen.chats; };
    parts.diagnostics = [this](bool&, const session::SessionRecord&, view::DisplayMode) { ++seen.diagnostics; };
    parts.account_setup = [this](session::AccountSetup&, rt::Runtime&, session::NextScreen&) { ++seen.account_setups; };
    parts.print_dialog = [this](session::PrintBridge&) { ++seen.print_dialogs; };
    SessionViewOptions options;
    options.make_texture = view::testing::fake_factory();
    options.monitor_layout = [] { return std::optional<view::MonitorLayout>(); };
    frame = std::make_unique<SessionFrame>(std::move(parts), std::move(options));
    input.focused = true;
  }

  std::shared_ptr<session::TransferState> with_upload_context(bool uploads) {
    auto [out, in] = rt::BoundedQueue<mux::Payload>::create(4);
    files_in.emplace(std::move(in));
    auto state = std::make_shared<session::TransferState>();
    session::FileTransferHandle h{state, out, {}};
    h.abilities.file_upload = uploads;
    services->file_transfer_slot.store(h);
    return state;
  }

  // As the per-frame update draws a session: inside a padding-free window over the display.
  void draw_inside_screen(SessionFrameContext& ctx) {
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(viewport->WorkPos);
    ImGui::SetNextWindowSize(viewport->WorkSize);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::Begin("##screen", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoNavFocus);
    ImGui::PopStyleVar();
    frame->draw(screen, ctx);
    ImGui::End();
  }
  // One frame with the frame input as it stands; its keys and files are used up.
  void draw() {
    SessionFrameContext ctx{{drawer, display, palette, v1, diagnostics, chat}, audit, input, next, runtime};
    ui.frame([&] { draw_inside_screen(ctx); });
    input.events.clear();
    input.dropped_files.clear();
  }
  // Frames until the harness's queued mouse input is used up; the frame input's keys and files
  // go into the first of them only.
  void run_input() {
    ui.run_input([&] {
      SessionFrameContext ctx{{drawer, display, palette, v1, diagnostics, chat}, audit, input, next, runtime};
      draw_inside_screen(ctx);
      input.events.clear();
      input.dropped_files.clear();
    });
  }
  // Hovers the view so that it takes the keyboard.
  void focus_view() {
    draw();
    ui.move_to({500, 400});
    run_input();
    ASSERT_TRUE(frame->viewer() != nullptr && frame->viewer()->had_focus);
    rfb.inputs();
  }
  std::vector<rfb::input::Key> keys_sent() {
    std::vector<rfb::input::Key> out;
    for (auto& item : rfb.inputs())
      if (auto* k = std::get_if<rfb::input::Key>(&item)) out.push_back(*k);
    return out;
  }
  std::vector<rfb::input::Pointer> pointers_sent() {
    std::vector<rfb::input::Pointer> out;
    for (auto& item : rfb.inputs())
      if (auto* p = std::get_if<rfb::input::Pointer>(&item)) out.push_back(*p);
    return out;
  }
  static bool shown(std::string_view name) {
    const ImGuiWindow* w = ImGui::FindWindowByName(std::string(name).c_str());
    return w != nullptr && w->Active;
  }
  bool ended_by_user() const {
    const auto* ended = next ? std::get_if<session::EndedScreen>(&*next) : nullptr;
    return ended != nullptr && ended->message == "user disconnect";
  }

  std::optional<rt::Receiver<mux::Payload>> files_in;
};

TEST(SessionFrameHotkeys, NeverReachTheWorkspace) {
  Session s;
  s.focus_view();
  const auto letters_sent = [&] {
    std::vector<std::uint32_t> keysyms;
    for (const auto& k : s.keys_sent())
      if (k.keysym < 0x100) keysyms.push_back(k.keysym);
    return keysyms;
  };
  // A key that is no hotkey goes through: the view is listening.
  s.input.events = {key(Key::A, true, {}), wi::Text{"a"}, key(Key::A, false, {})};
  s.draw();
  EXPECT_FALSE(letters_sent().empty());

  // Every hotkey, pressed and let go with the three modifiers held, a frame each. The ones that
  // open a window (P, C) come last, as that window then takes the keyboard.
  for (Key k : {Key::Z, Key::F, Key::U, Key::V, Key::D, Key::P, Key::C}) {
    s.input.modifiers = all_three();
    s.input.events = {key(k, true, all_three()), key(k, false, all_three())};
    s.draw();
    if (k == Key::D) {
      EXPECT_TRUE(s.frame->viewer()->had_focus) << "the view had the keyboard throughout";
    }
  }
  s.input.events = {wi::Copy{}, wi::Paste{"clip"}, key(Key::Paste, true, all_three())};
  s.draw();
  EXPECT_EQ(letters_sent(), std::vector<std::uint32_t>{});
  EXPECT_TRUE(s.display) << "Z was acted on";
  EXPECT_TRUE(s.palette) << "P was acted on";
  EXPECT_FALSE(s.chat) << "C and the copy command each toggled chat";
}

TEST(SessionFrameHotkeys, EveryHotkeyTheFrameActsOnIsOneTheViewKeepsBack) {
  std::vector<wi::InputEvent> events{wi::Copy{}, wi::Paste{"x"}};
  for (const HotkeyRow& row : kHotkeys) events.push_back(key(row.key, true, all_three()));
  events.push_back(key(Key::Paste, true, all_three()));
  for (const wi::InputEvent& e : events) {
    ASSERT_TRUE(hotkey_of(e, all_three()));
    EXPECT_TRUE(view::client_hotkey(e, all_three())) << e.index();
  }
}

// Ctrl+Alt+Shift+C pressed and let go within one frame: no modifier is held as the frame ends,
// yet the frame and the view both read the press's own.
TEST(SessionFrameHotkeys, AHotkeyWithinOneFrameActsAndStaysInTheClient) {
  Session s;
  s.focus_view();
  s.input.modifiers = {};
  s.input.events = {wi::Copy{all_three()}, key(Key::C, false, all_three())};
  s.draw();
  EXPECT_TRUE(s.chat);
  EXPECT_TRUE(s.keys_sent().empty()) << "the frame's modifiers ended as they began";
  s.input.events = {wi::Paste{"clip", all_three()}, key(Key::V, false, all_three())};
  s.draw();
  EXPECT_TRUE(s.v1);
  EXPECT_TRUE(s.keys_sent().empty());
  EXPECT_TRUE(s.rfb.cut_texts().empty()) << "the clipboard stays here";
}

TEST(SessionFrameHotkeys, ZTogglesThePanelOnEveryRepeatedPress) {
  Session s;
  s.draw();
  for (bool open : {true, false, true}) {
    s.input.modifiers = all_three();
    s.input.events = {key(Key::Z, true, all_three())};  // held: a press per repeat, no release
    s.draw();
    EXPECT_EQ(s.display, open);
    EXPECT_EQ(Session::shown("##tessary.display_mode"), open) << "drawn in the same frame";
  }
}

TEST(SessionFrameHotkeys, QReleasesHeldKeysThenStopsTheSession) {
  Session s;
  s.focus_view();
  // Shift and a letter are down in the workspace.
  s.input.modifiers = wi::Modifiers{};
  s.input.modifiers.shift = true;
  s.input.events = {key(Key::A, true, s.input.modifiers), wi::Text{"A"}};
  s.draw();
  ASSERT_FALSE(s.keys_sent().empty());
  s.input.modifiers = all_three();
  s.input.events = {key(Key::Q, true, all_three())};
  s.draw();
  EXPECT_TRUE(s.services->stop_requested);
  EXPECT_TRUE(s.services->session_stopped);
  EXPECT_TRUE(s.ended_by_user());
  bool shift_up = false;
  for (const auto& k : s.keys_sent()) {
    EXPECT_FALSE(k.down) << "nothing pressed in the frame that disconnects: " << k.keysym;
    EXPECT_NE(k.keysym, std::uint32_t{'q'});
    if (k.keysym == view::kShiftL) shift_up = true;
  }
  EXPECT_TRUE(shift_up);
  EXPECT_TRUE(s.frame->viewer()->sent_modifiers == wi::Modifiers{});
}

TEST(SessionFramePalette, DisconnectEndsTheSessionAsQDoes) {
  Session s;
  s.palette = true;
  s.draw();
  ASSERT_TRUE(Session::shown(kPaletteTitle));
  s.draw();
  ASSERT_TRUE(s.ui.click("Disconnect"));
  s.run_input();
  EXPECT_TRUE(s.services->stop_requested);
  EXPECT_TRUE(s.services->session_stopped);
  EXPECT_TRUE(s.ended_by_user());
}

TEST(SessionFramePalette, ButtonsInOrderAndTheirEffects) {
  Session s;
  const auto state = s.with_upload_context(true);
  s.palette = true;
  s.draw();
  s.draw();  // a new window takes its size in its second frame
  // One wrapping row in the fixed order.
  std::vector<ImVec2> at;
  for (const PaletteButton& b : kPaletteButtons) {
    const auto item = s.ui.item(b.label);
    ASSERT_TRUE(item) << b.label;
    at.push_back(item->min);
  }
  for (std::size_t i = 1; i < at.size(); ++i)
    EXPECT_TRUE(at[i].y > at[i - 1].y || (at[i].y == at[i - 1].y && at[i].x > at[i - 1].x)) << kPaletteButtons[i].label;

  // Diagnostics and chat are drawn after the palette: they show in the frame of the click.
  ASSERT_TRUE(s.ui.click("Diagnostics"));
  s.run_input();
  EXPECT_TRUE(s.diagnostics);
  EXPECT_GT(s.seen.diagnostics, 0);
  ASSERT_TRUE(s.ui.click("Upload files"));
  s.run_input();
  EXPECT_TRUE(s.drawer);
  EXPECT_EQ(s.seen.pickers, 1);
  ASSERT_TRUE(s.ui.click("Chat"));
  s.run_input();
  EXPECT_TRUE(s.chat);
  EXPECT_TRUE(Session::shown(kChatTitle));
  EXPECT_GT(s.seen.chats, 0);
  // Clicking again sets, it never toggles.
  ASSERT_TRUE(s.ui.click("Chat"));
  s.run_input();
  EXPECT_TRUE(s.chat);
  EXPECT_FALSE(s.next) << "nothing asked for another screen";
}

TEST(SessionFramePalette, UploadWithoutAFileChannelChangesAndLogsNothing) {
  Session s;
  s.palette = true;
  s.draw();
  s.draw();
  ASSERT_TRUE(s.ui.click("Upload files"));
  s.run_input();
  EXPECT_FALSE(s.drawer);
  EXPECT_EQ(s.seen.pickers, 0);

  // With a file channel that refuses uploads: one activity line, no picker.
  const auto state = s.with_upload_context(false);
  ASSERT_TRUE(s.ui.click("Upload files"));
  s.run_input();
  EXPECT_FALSE(s.drawer);
  EXPECT_EQ(s.seen.pickers, 0);
  std::lock_guard lock(state->mutex);
  EXPECT_EQ(std::vector<std::string>(state->activity.begin(), state->activity.end()),
            std::vector<std::string>{"upload disabled by session policy"});
}

wi::DroppedFile dropped(std::string path) {
  wi::DroppedFile f;
  f.path = std::move(path);
  f.name = "x";
  return f;
}

TEST(SessionFrameDrops, ThreeDroppedOneWithoutAPath) {
  Session s;
  const auto state = s.with_upload_context(true);
  s.input.dropped_files = {dropped("/tmp/a.txt"), dropped(""), dropped("/tmp/docs")};
  s.draw();
  EXPECT_EQ(s.seen.uploads, (std::vector<std::filesystem::path>{"/tmp/a.txt", "/tmp/docs"}));
  EXPECT_TRUE(s.drawer);
  {
    std::lock_guard lock(state->mutex);
    EXPECT_EQ(std::vector<std::string>(state->activity.begin(), state->activity.end()),
              std::vector<std::string>{"drop ignored - no local file path"});
    EXPECT_EQ(std::vector<std::string>(state->breadcrumbs.begin(), state->breadcrumbs.end()),
              std::vector<std::string>{"ui-drop: queued 2 file(s)"});
  }
  s.draw();
  EXPECT_GT(s.seen.drawers, 0) << "the drawer shows from the next frame";
}

TEST(SessionFrameDrops, PolicyAndMissingFileChannel) {
  Session s;
  // No file channel: dropped files, the overlay and F are all silent.
  s.input.dropped_files = {dropped("/tmp/a")};
  s.input.hovered_files = {wi::HoveredFile{"/tmp/a", ""}};
  s.input.modifiers = all_three();
  s.input.events = {key(Key::F, true, all_three())};
  s.draw();
  EXPECT_FALSE(s.drawer);
  EXPECT_TRUE(s.seen.uploads.empty());
  EXPECT_FALSE(Session::shown("##tessary.drop_overlay"));

  // Uploads refused: the overlay says so, a drop opens the drawer and logs once.
  const auto state = s.with_upload_context(false);
  s.input.dropped_files = {dropped("/tmp/a"), dropped("/tmp/b"), dropped("")};
  s.draw();
  EXPECT_TRUE(Session::shown("##tessary.drop_overlay"));
  EXPECT_TRUE(s.drawer);
  EXPECT_TRUE(s.seen.uploads.empty());
  std::lock_guard lock(state->mutex);
  EXPECT_EQ(std::vector<std::string>(state->activity.begin(), state->activity.end()),
            std::vector<std::string>{"drop ignored - upload disabled by session policy"});
  EXPECT_TRUE(state->breadcrumbs.empty());
}

TEST(SessionFrameAccountSetup, TheShieldSwallowsClicksMeantForTheView) {
  // Without the dialog a click on the view reaches the workspace ...
  {
    Session s;
    s.draw();
    s.ui.click_at({100, 650});
    s.run_input();
    const auto sent = s.pointers_sent();
    EXPECT_TRUE(std::any_of(sent.begin(), sent.end(), [](const auto& p) { return p.buttons & 1; }));
  }
  // ... with it, nothing does, and the dialog is drawn above everything.
  Session s;
  s.screen.record.account_setup = session::AccountSetup{};
  s.display = true;  // a floating panel of the session is covered too
  s.draw();
  EXPECT_TRUE(Session::shown(kAccountSetupTitle));
  EXPECT_GT(s.seen.account_setups, 0);
  // Away from the dialog, over the view.
  s.ui.click_at({100, 650});
  s.ui.move_to({120, 660});
  s.run_input();
  for (const auto& p : s.pointers_sent()) EXPECT_EQ(p.buttons, 0) << "a click went through to the workspace";
  EXPECT_FALSE(s.frame->viewer()->had_focus);
  const ImGuiWindow* top = GImGui->Windows.back();
  EXPECT_STREQ(top->Name, std::string(kAccountSetupTitle).c_str());
}

TEST(SessionFrameWindows, PrintDialogAndANewSessionsView) {
  Session s;
  s.draw();
  EXPECT_EQ(s.seen.print_dialogs, 0) << "no bridge, no print step";
  auto [bridge, decisions] = printer::new_print_bridge();
  s.services->print_bridge_slot.store(bridge);
  s.draw();
  EXPECT_EQ(s.seen.print_dialogs, 1);

  // The view state belongs to one session: the next starts fresh, with its own all-screens choice.
  view::ViewerState* first = s.frame->viewer();
  first->zoom = 3;
  s.draw();
  EXPECT_EQ(s.frame->viewer()->zoom, 3);
  view::testing::TestRfb other{800, 600};
  s.screen.record.rfb = other.handle;
  s.screen.record.all_screens = true;
  s.draw();
  EXPECT_EQ(s.frame->viewer()->zoom, 1);
  EXPECT_TRUE(s.frame->viewer()->all_screens);
  EXPECT_EQ(s.frame->viewer()->display_mode, view::DisplayMode::SharpText);
}

// A standing picture needs no frames: the session's framebuffer wakes the window when it
// changes. What the session's own windows show follows time and other threads: frames stay timed.
TEST(SessionFrameWake, ThePictureWakesTheWindowAndOnlyTheSessionsOwnWindowsKeepFramesTimed) {
  Session s;
  int wakes = 0;
  auto draw = [&] {
    SessionFrameContext ctx{{s.drawer, s.display, s.palette, s.v1, s.diagnostics, s.chat}, s.audit, s.input, s.next,
                            s.runtime};
    ctx.wake = [&wakes] { ++wakes; };
    s.ui.frame([&] { s.draw_inside_screen(ctx); });
    return ctx.timed_frames;
  };
  EXPECT_FALSE(draw());
  {
    std::lock_guard lock(s.rfb.handle->framebuffer->mutex);
    ASSERT_TRUE(s.rfb.handle->framebuffer->on_change);
    s.rfb.handle->framebuffer->on_change();
  }
  EXPECT_EQ(wakes, 1);

  s.with_upload_context(true);
  for (bool* open : {&s.drawer, &s.display, &s.palette, &s.diagnostics, &s.chat}) {
    *open = true;
    EXPECT_TRUE(draw());
    *open = false;
    EXPECT_FALSE(draw());
  }
  s.input.hovered_files = {{"/tmp/a.txt", "text/plain"}};
  EXPECT_TRUE(draw()) << "files dragged over the window";
  s.input.hovered_files.clear();
  s.screen.record.account_setup.emplace();
  EXPECT_TRUE(draw());
  s.screen.record.account_setup.reset();
  auto [bridge, decisions] = printer::new_print_bridge();
  s.services->print_bridge_slot.store(bridge);
  EXPECT_FALSE(draw());
  printer::PrintPrompt prompt;
  prompt.serial = 1;
  prompt.job_id = "7";
  bridge->add_prompt(std::move(prompt));
  EXPECT_TRUE(draw()) << "a print prompt waits";
  s.frame->viewer()->reconnect_attempt = 1;
  EXPECT_TRUE(draw());
}

// The window's close is a way out like focus loss: what the workspace holds down goes up, once.
TEST(SessionFrameClose, KeysHeldAsTheWindowClosesGoUp) {
  Session s;
  s.focus_view();
  wi::Modifiers shift;
  shift.shift = true;
  s.input.modifiers = shift;
  s.input.events = {key(Key::ArrowLeft, true, shift)};
  s.draw();
  const auto strokes = [&] {
    std::vector<std::pair<std::uint32_t, bool>> out;
    for (const auto& k : s.keys_sent()) out.emplace_back(k.keysym, k.down);
    return out;
  };
  using Strokes = std::vector<std::pair<std::uint32_t, bool>>;
  EXPECT_EQ(strokes(), (Strokes{{0xFFE1, true}, {0xFF51, true}}));
  s.frame->window_closing(s.screen.record);
  EXPECT_EQ(strokes(), (Strokes{{0xFF51, false}, {0xFFE1, false}}));
  s.frame->window_closing(s.screen.record);
  EXPECT_EQ(strokes(), Strokes{}) << "nothing is let go twice";
}

}  // namespace
}  // namespace tessary::shell

namespace tessary::shell {
namespace {

// Every button of the session's own panels answers the pointer the same way: hovered and
// pressed, it draws otherwise than idle (the theme fills all three states alike).
TEST(SessionFrameLooks, ButtonsOfThePaletteAndTheDisplayPanelShowHoverAndPress) {
  for (const char* label : {"Chat", "Disconnect", "Close", "Sharp Text", "Balanced", "+"}) {
    Session s;
    s.palette = true;
    s.display = true;
    const auto looks = s.ui.item_looks(label, [&] {
      SessionFrameContext ctx{{s.drawer, s.display, s.palette, s.v1, s.diagnostics, s.chat}, s.audit, s.input, s.next,
                              s.runtime};
      s.draw_inside_screen(ctx);
    });
    ASSERT_TRUE(looks) << label;
    EXPECT_NE(looks->hovered, looks->idle) << label;
    EXPECT_NE(looks->pressed, looks->idle) << label;
    EXPECT_NE(looks->pressed, looks->hovered) << label;
    EXPECT_FALSE(s.next) << label << ": a press let go elsewhere clicks nothing";
  }
}

}  // namespace
}  // namespace tessary::shell
