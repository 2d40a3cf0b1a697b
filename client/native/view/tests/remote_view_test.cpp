// The remote view drawn by ImGui without a window: geometry on screen, focus, input-method area,
// desktop-size requests and gestures.

#include <gtest/gtest.h>

#include <cmath>

#include "fake_texture.hpp"
#include "headless_ui.hpp"
#include "tessary/ui/entries.hpp"
#include "rfb_fixture.hpp"
#include "tessary/view/remote_view.hpp"

namespace v = tessary::view;
namespace wi = tessary::window_input;
namespace rfb = tessary::rfb;
using v::testing::HeadlessUi;

namespace tessary::view {
void PrintTo(const ImeCommands& c, std::ostream* os) {
  *os << "{allowed ";
  if (c.allowed) *os << *c.allowed; else *os << "-";
  *os << ", area ";
  if (c.area) *os << c.area->min.x << "," << c.area->min.y << "-" << c.area->max.x << "," << c.area->max.y; else *os << "-";
  *os << "}";
}
}  // namespace tessary::view

namespace {

const ImTextureID kTexture = reinterpret_cast<ImTextureID>(std::uintptr_t{0x7e57});

class RemoteView : public ::testing::Test {
 protected:
  RemoteView() {
    ctx.make_texture = v::testing::fake_factory();
    ctx.monitor_layout = [this] { return layout; };
    ctx.input = &input;
    input.focused = true;
  }

  v::ViewResult frame() {
    v::ViewResult r;
    ctx.ime.reset();
    ctx.ime_commands = {};
    ui.frame([&] { r = v::show_remote_view(ctx, *rfb.handle, viewer); });
    input.events.clear();
    return r;
  }
  std::vector<HeadlessUi::Quad> quads() const { return HeadlessUi::quads_with(kTexture); }
  // The whole workspace on `monitors`, shown in a window of `display` points.
  void all_screens_on(v::MonitorLayout monitors, std::uint32_t fb_w, std::uint32_t fb_h, ImVec2 display) {
    viewer.all_screens = true;
    layout = std::move(monitors);
    {
      std::lock_guard lock(rfb.handle->framebuffer->mutex);
      rfb.handle->framebuffer->frame.resize(fb_w, fb_h);
    }
    ImGui::GetIO().DisplaySize = display;
  }
  void blit(const rfb::DirtyRect& r) {
    std::lock_guard lock(rfb.handle->framebuffer->mutex);
    rfb.handle->framebuffer->frame.blit(v::testing::solid(static_cast<std::uint16_t>(r.x), static_cast<std::uint16_t>(r.y),
                                                          static_cast<std::uint16_t>(r.width),
                                                          static_cast<std::uint16_t>(r.height), 9, 9, 9));
  }
  // Another window's text field over the view's lower right, drawn with every frame from now on.
  void text_field_elsewhere() {
    ui.also_draw([this] {
      ImGui::SetNextWindowPos({600, 400});
      ImGui::SetNextWindowSize({300, 100});
      ImGui::Begin("chat");
      static char buffer[64] = "";
      ImGui::InputText("##message", buffer, sizeof buffer);
      field = {(ImGui::GetItemRectMin().x + ImGui::GetItemRectMax().x) / 2,
               (ImGui::GetItemRectMin().y + ImGui::GetItemRectMax().y) / 2};
      ImGui::End();
    });
  }
  ImVec2 field{700, 450};  // the text field's centre, once drawn
  std::vector<rfb::input::SetDesktopSize> size_requests() {
    std::vector<rfb::input::SetDesktopSize> out;
    for (auto& item : rfb.inputs())
      if (auto* s = std::get_if<rfb::input::SetDesktopSize>(&item)) out.push_back(*s);
    return out;
  }

  HeadlessUi ui{{960, 540}};
  v::testing::TestRfb rfb{1920, 1080};
  v::ViewerState viewer;
  wi::FrameInput input;
  std::optional<v::MonitorLayout> layout;
  v::ViewContext ctx;
};

TEST_F(RemoteView, FirstFrameMakesTheTextureAndFitsThePicture) {
  viewer.display_mode = v::DisplayMode::FitToWindow;
  ui.mouse({-10, -10});
  const v::ViewResult r = frame();
  ASSERT_TRUE(viewer.texture);
  EXPECT_EQ(viewer.texture->width(), 1920u);
  const auto q = quads();
  ASSERT_EQ(q.size(), 1u);
  EXPECT_EQ(q[0].min.x, 0);
  EXPECT_EQ(q[0].min.y, 0);
  EXPECT_EQ(q[0].max.x, 960);
  EXPECT_EQ(q[0].max.y, 540);
  EXPECT_EQ(q[0].uv_max.x, 1);
  EXPECT_FALSE(r.has_focus) << "the pointer is elsewhere";
  EXPECT_FALSE(ctx.ime);
}

TEST_F(RemoteView, OnePixelZoomShowsTheMiddleClippedToTheView) {
  viewer.display_mode = v::DisplayMode::OnePixel;
  viewer.zoom = 2;
  frame();
  const auto q = quads();
  ASSERT_EQ(q.size(), 1u);
  EXPECT_EQ(q[0].min.x, -480);
  EXPECT_EQ(q[0].min.y, -270);
  EXPECT_EQ(q[0].max.x, 1440);
  EXPECT_EQ(q[0].clip.z, 960) << "clipped to the view";
  EXPECT_EQ(q[0].clip.w, 540);
}

TEST_F(RemoteView, AllScreensPaintEachMonitorsPart) {
  all_screens_on(v::MonitorLayout{{{0, 0, 0, 0, 1920, 1080}, {1920, 0, 1920, 0, 2560, 1440}}, 0, 0, 4480, 1440, 4480, 1440},
                 4480, 1440, {1000, 800});
  frame();
  const auto q = quads();
  ASSERT_EQ(q.size(), 2u);
  EXPECT_NEAR(q[1].uv_min.x, 1920.0f / 4480.0f, 1e-6);
  EXPECT_NEAR(q[1].min.x, 1920.0f * 1000.0f / 4480.0f, 1e-3);
  EXPECT_NEAR(q[0].max.y, 1080.0f * 800.0f / 1440.0f, 1e-3);
  // The layout's row is asked for once, whatever the view's size.
  const auto sizes = size_requests();
  ASSERT_EQ(sizes.size(), 1u);
  EXPECT_EQ(sizes[0].width, 4480);
  EXPECT_EQ(sizes[0].screens.size(), 2u);
}

TEST_F(RemoteView, NothingIsDrawnWithoutAPicture) {
  {
    std::lock_guard lock(rfb.handle->framebuffer->mutex);
    rfb.handle->framebuffer->frame.resize(0, 0);
  }
  ui.mouse({100, 100});
  const v::ViewResult r = frame();
  EXPECT_FALSE(r.has_focus);
  EXPECT_FALSE(r.paste_files_requested);
  EXPECT_TRUE(quads().empty());
  EXPECT_FALSE(ctx.ime);
  // The desktop-size decision still ran: 960 × 540 is asked for.
  const auto sizes = size_requests();
  ASSERT_EQ(sizes.size(), 1u);
  EXPECT_EQ(sizes[0].width, 960);
  EXPECT_EQ(sizes[0].height, 540);
}

TEST_F(RemoteView, DesktopSizeFollowsTheViewInPixels) {
  ctx.pixels_per_point = 1.5;
  frame();
  auto sizes = size_requests();
  ASSERT_EQ(sizes.size(), 1u);
  EXPECT_EQ(sizes[0].width, 1440);
  EXPECT_EQ(sizes[0].height, 810 & ~1);
  EXPECT_TRUE(sizes[0].screens.empty());
  frame();
  EXPECT_TRUE(size_requests().empty()) << "the same target is asked for once";
}

TEST_F(RemoteView, ADesktopSizeIsAskedOfAServerOnlyOnceItHasOfferedIt) {
  rfb.handle->features->extended_desktop_size = false;
  viewer.display_mode = v::DisplayMode::FitToWindow;
  frame();
  frame();
  EXPECT_TRUE(size_requests().empty());
  // The desktop keeps its size and is scaled into the view: 1920 × 1080 in 960 × 540.
  const auto q = quads();
  ASSERT_EQ(q.size(), 1u);
  EXPECT_NEAR(q[0].max.x - q[0].min.x, 960.0f, 1.0f);
  // Nothing was recorded meanwhile: the offer, when it comes, is taken up at once.
  rfb.handle->features->extended_desktop_size = true;
  frame();
  const auto sizes = size_requests();
  ASSERT_EQ(sizes.size(), 1u);
  EXPECT_EQ(sizes[0].width, 960);
}

TEST_F(RemoteView, NoDesktopSizeIsTakenFromAWindowStillOnItsWayToTheSessionsSize) {
  // The workspace already has the screen's size; the first frames still see the sign-in window.
  ImGui::GetIO().DisplaySize = {520, 700};
  ctx.window_settled = false;
  frame();
  frame();
  EXPECT_TRUE(size_requests().empty());
  EXPECT_FALSE(viewer.last_size_request.valid) << "nothing remembered from the passing size";
  ImGui::GetIO().DisplaySize = {1920, 1080};
  ctx.window_settled = true;
  frame();
  EXPECT_TRUE(size_requests().empty()) << "the workspace has the window's size already";
  EXPECT_EQ(viewer.last_size_request, (v::DesktopSizeRequest{true, 1920, 1080}));
  // A later change of the window's size is followed.
  ImGui::GetIO().DisplaySize = {1600, 900};
  frame();
  const auto sizes = size_requests();
  ASSERT_EQ(sizes.size(), 1u);
  EXPECT_EQ(sizes[0].width, 1600);
  EXPECT_EQ(sizes[0].height, 900);
}

TEST_F(RemoteView, FocusFollowsThePointerAndLeavesForOtherWidgets) {
  frame();  // ImGui knows where its windows are from the second frame on
  ui.mouse({300, 200});
  v::ViewResult r = frame();
  EXPECT_TRUE(r.has_focus) << "hovering takes focus";
  ui.mouse({-10, -10});
  EXPECT_TRUE(frame().has_focus) << "and keeps it when the pointer leaves";

  // A text field of another window takes the keyboard.
  text_field_elsewhere();
  frame();
  ui.click(field, [&] { v::show_remote_view(ctx, *rfb.handle, viewer); });
  EXPECT_FALSE(frame().has_focus);
  EXPECT_TRUE(ImGui::GetIO().WantTextInput);
  EXPECT_FALSE(ctx.ime);
  // Over the view the text field keeps the keyboard; a click on the view takes it back.
  ui.mouse({100, 100});
  EXPECT_FALSE(frame().has_focus) << "hovering takes nothing from an entry";
  EXPECT_FALSE(frame().has_focus);
  ui.click({100, 100}, [&] { v::show_remote_view(ctx, *rfb.handle, viewer); });
  EXPECT_TRUE(frame().has_focus);
  frame();
  EXPECT_FALSE(ImGui::GetIO().WantTextInput);

  // The application window losing focus takes it from the view too.
  input.focused = false;
  EXPECT_FALSE(frame().has_focus);
}

// A window drawn before the view in the frame (the chat, just opened by its hotkey) hands its
// entry the keyboard: the keys of that frame and the next are the entry's, none reach the
// workspace, though the pointer rests on the view. Once the window is gone the view has the keys
// again.
TEST_F(RemoteView, KeysForAnEntryJustGivenTheKeyboardNeverReachTheWorkspace) {
  frame();
  ui.mouse({300, 200});
  ASSERT_TRUE(frame().has_focus);
  rfb.inputs();
  bool chat_open = false, opening = false;
  auto draw = [&] {
    if (chat_open) {
      ImGui::Begin("chat");
      const ImGuiID id = ImGui::GetID("##compose");
      static char buffer[64] = "";
      ImGui::InputText("##compose", buffer, sizeof buffer);
      ImGui::End();
      if (std::exchange(opening, false)) tessary::ui::give_keyboard(id);
    }
    return v::show_remote_view(ctx, *rfb.handle, viewer);
  };
  auto keys_sent = [&] {
    int n = 0;
    for (auto& item : rfb.inputs()) n += std::holds_alternative<rfb::input::Key>(item);
    return n;
  };
  auto typed = [&](char c) {
    const auto k = static_cast<wi::Key>(static_cast<int>(wi::Key::A) + (c - 'a'));
    input.events.push_back(wi::KeyEvent{k, k, true});
    input.events.push_back(wi::Text{std::string(1, c)});
    input.events.push_back(wi::KeyEvent{k, k, false});
  };
  v::ViewResult r;
  chat_open = opening = true;
  for (char c : std::string_view("hel")) typed(c);
  ui.frame([&] { r = draw(); });
  input.events.clear();
  EXPECT_FALSE(r.has_focus) << "the frame the entry is given the keyboard in";
  for (char c : std::string_view("lo")) typed(c);
  ui.frame([&] { r = draw(); });
  input.events.clear();
  EXPECT_FALSE(r.has_focus);
  EXPECT_NE(ImGui::GetActiveID(), 0u);
  EXPECT_EQ(keys_sent(), 0);

  chat_open = false;
  ui.frame([&] { r = draw(); });
  ui.mouse({-10, -10});
  ui.frame([&] { r = draw(); });
  EXPECT_TRUE(r.has_focus) << "the window closed: the keys are the view's again, the pointer elsewhere";
  typed('x');
  ui.frame([&] { r = draw(); });
  input.events.clear();
  EXPECT_GT(keys_sent(), 0);
}

// The input method is on while the view has the keyboard and composes at the view's area, which
// is given every frame; it goes off once when the keyboard goes elsewhere or the picture does.
TEST_F(RemoteView, TheInputMethodComposesAtTheViewWhileItHasTheKeyboard) {
  const wi::Rect area{{0, 0}, {960, 540}};
  ui.mouse({-10, -10});
  frame();
  EXPECT_EQ(ctx.ime_commands, v::ImeCommands{}) << "no focus, nothing to say";
  ui.mouse({300, 200});
  frame();
  EXPECT_EQ(ctx.ime_commands, (v::ImeCommands{true, area}));
  frame();
  EXPECT_EQ(ctx.ime_commands, (v::ImeCommands{std::nullopt, area})) << "on once, the area every frame";
  EXPECT_FALSE(ctx.ime) << "no text entry of the view's own";

  // A text field elsewhere takes the keyboard.
  text_field_elsewhere();
  ctx.ime_commands = {};
  ui.click({700, 450}, [&] { v::show_remote_view(ctx, *rfb.handle, viewer); });
  EXPECT_EQ(ctx.ime_commands.allowed, false);
  ui.mouse({700, 450});
  frame();
  EXPECT_EQ(ctx.ime_commands, v::ImeCommands{}) << "off once";
  ui.mouse({100, 100});
  frame();
  EXPECT_EQ(ctx.ime_commands, (v::ImeCommands{true, area}));

  // The picture goes (a desktop of no size) while the view has the keyboard.
  {
    std::lock_guard lock(rfb.handle->framebuffer->mutex);
    rfb.handle->framebuffer->frame.resize(0, 0);
  }
  frame();
  EXPECT_EQ(ctx.ime_commands, (v::ImeCommands{false, std::nullopt}));
  frame();
  EXPECT_EQ(ctx.ime_commands, v::ImeCommands{});
}

TEST_F(RemoteView, ZoomAndPanGesturesOverTheView) {
  viewer.display_mode = v::DisplayMode::OnePixel;
  ui.mouse({-10, -10});
  input.events = {wi::Zoom{2}};
  frame();
  EXPECT_EQ(viewer.zoom, 1.0f) << "only while the pointer hovers the view";
  ui.mouse({400, 300});
  input.events = {wi::Zoom{2}, wi::Zoom{1.5f}};
  frame();
  EXPECT_EQ(viewer.zoom, 3.0f);
  EXPECT_TRUE(ctx.repaint);
  input.events = {wi::Zoom{2}};
  frame();
  EXPECT_EQ(viewer.zoom, 4.0f);
  // Two fingers moving together pan the picture, held within the overflow.
  input.events = {wi::Touch{1, 1, wi::TouchPhase::start, {100, 100}, {}}, wi::Touch{1, 2, wi::TouchPhase::start, {200, 100}, {}}};
  frame();
  input.events = {wi::Touch{1, 1, wi::TouchPhase::move, {130, 90}, {}}, wi::Touch{1, 2, wi::TouchPhase::move, {230, 90}, {}}};
  frame();
  EXPECT_EQ(viewer.pan, (v::Vec2{30, -10}));
}

TEST_F(RemoteView, PanelGatesTheFilePasteAndShowsTheReconnectBanner) {
  tessary::session::SessionServices services(tessary::session::SessionGrant{"s", "c", "127.0.0.1:1", false});
  v::ViewTheme theme;
  viewer.reconnect_attempt = 2;
  ui.frame([&] { v::remote_view_panel(ctx, theme, *rfb.handle, viewer, services, {}); });
  bool banner = false;
  const ImDrawData* data = ImGui::GetDrawData();
  for (int l = 0; l < data->CmdListsCount; ++l)
    for (const ImDrawVert& vert : data->CmdLists[l]->VtxBuffer) banner = banner || vert.col == theme.paper;
  EXPECT_TRUE(banner) << "text in the paper colour over the picture";
  EXPECT_FALSE(services.paste_files_requested);
}

}  // namespace

namespace {

// Within a thousandth of a point: the mapping goes through texture coordinates in floats.
::testing::AssertionResult same_rects(const std::vector<wi::Rect>& got, const std::vector<wi::Rect>& want) {
  auto near = [](float a, float b) { return std::abs(a - b) < 1e-3f; };
  bool same = got.size() == want.size();
  for (std::size_t i = 0; same && i < got.size(); ++i)
    same = near(got[i].min.x, want[i].min.x) && near(got[i].min.y, want[i].min.y) && near(got[i].max.x, want[i].max.x) &&
           near(got[i].max.y, want[i].max.y);
  if (same) return ::testing::AssertionSuccess();
  ::testing::AssertionResult failure = ::testing::AssertionFailure() << "got";
  for (const wi::Rect& r : got) failure << " (" << r.min.x << "," << r.min.y << ")-(" << r.max.x << "," << r.max.y << ")";
  return failure;
}

struct DamageCase {
  const char* name;
  v::DisplayMode mode;
  float zoom;
  std::vector<rfb::DirtyRect> changed;  // blitted after the first frame
  std::vector<wi::Rect> want;           // where the window shows them, in points
};

// Only the rectangles written into the texture are reported, where the picture shows them: a
// rectangle reported too small leaves stale pixels in the window, one outside the view costs a
// redraw for nothing.
TEST_F(RemoteView, ChangedPixelsAreReportedWhereTheWindowShowsThem) {
  const std::vector<DamageCase> cases{
      {"fitted at half size", v::DisplayMode::FitToWindow, 1, {{100, 200, 50, 20}}, {{{50, 100}, {75, 110}}}},
      {"two rectangles", v::DisplayMode::SharpText, 1, {{0, 0, 2, 2}, {1918, 1078, 2, 2}},
       {{{0, 0}, {1, 1}}, {{959, 539}, {960, 540}}}},
      {"100% Pixel at zoom 2 shows the middle", v::DisplayMode::OnePixel, 2, {{960, 540, 10, 10}},
       {{{480, 270}, {490, 280}}}},
      {"100% Pixel: a change outside the view", v::DisplayMode::OnePixel, 2, {{0, 0, 100, 100}}, {}},
      {"100% Pixel: cut at the view's edge", v::DisplayMode::OnePixel, 2, {{1400, 780, 100, 100}},
       {{{920, 510}, {960, 540}}}},
  };
  for (const DamageCase& c : cases) {
    SCOPED_TRACE(c.name);
    viewer = v::ViewerState{};
    viewer.display_mode = c.mode;
    viewer.zoom = c.zoom;
    ctx.damage.clear();
    frame();
    // The first picture is new everywhere the view shows it.
    EXPECT_TRUE(same_rects(ctx.damage, {{{0, 0}, {960, 540}}}));

    ctx.damage.clear();
    for (const rfb::DirtyRect& r : c.changed) blit(r);
    frame();
    EXPECT_TRUE(same_rects(ctx.damage, c.want));

    // Nothing new: nothing to redraw.
    ctx.damage.clear();
    frame();
    EXPECT_TRUE(ctx.damage.empty());
  }
}

TEST_F(RemoteView, AChangeOnOneRemoteScreenIsReportedOnItsMonitorOnly) {
  all_screens_on(v::MonitorLayout{{{0, 0, 0, 0, 1920, 1080}, {1920, 0, 1920, 0, 1920, 1080}}, 0, 0, 3840, 1080, 3840, 1080},
                 3840, 1080, {1920, 540});
  frame();
  ctx.damage.clear();
  blit({1920, 0, 40, 20});
  frame();
  EXPECT_TRUE(same_rects(ctx.damage, {{{960, 0}, {980, 10}}}));
}

}  // namespace
