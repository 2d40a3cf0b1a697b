#include "tessary/native_keln/endpoint_view.hpp"

#include "tessary/keln/input_messages.hpp"
#include "tessary/log.hpp"
#include "tessary/testing/imgui_harness.hpp"

#include <gtest/gtest.h>

#include <mutex>

namespace tessary::native_keln {
namespace {

namespace wi = window_input;

// A support screen over a relay state with a live outbound queue, drawn full-window.
struct Fixture {
  testing::ImGuiHarness ui{ImVec2(960, 1080)};
  session::KelnSupportScreen screen;
  rt::Receiver<keln::RelayInput> sent;
  wi::FrameInput input;
  ui::TextureFactory* factory = nullptr;  // the harness's own when not set

  Fixture() : sent(make()) { input.focused = true; }

  rt::Receiver<keln::RelayInput> make() {
    screen.endpoint_id = "e";
    screen.session_id = "s";
    screen.join_id = "j";
    screen.relay = std::make_shared<keln::KelnRelayState>();
    auto [tx, rx] = rt::UnboundedQueue<keln::RelayInput>::create();
    std::lock_guard lock(screen.relay->mutex);
    screen.relay->outbound = keln::RelayOutbound{tx};
    screen.relay->route = std::make_shared<const keln::RelayRoute>(keln::RelayRoute{"e", "s", "j", "op"});
    return std::move(rx);
  }

  void store_frame(std::uint64_t id, std::size_t w, std::size_t h, std::uint8_t fill) {
    auto frame = std::make_shared<keln::EndpointFrame>();
    frame->rgba.assign(w * h * 4, fill);
    frame->frame_id = id;
    frame->width = w;
    frame->height = h;
    std::lock_guard lock(screen.relay->mutex);
    screen.relay->frame = std::move(frame);
    ++screen.relay->frame_generation;
  }

  void draw() {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    // A border would clip the picture's last column out of reach.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::Begin("support", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove);
    endpoint_view(screen, input, factory != nullptr ? *factory : ui.textures());
    ImGui::End();
    ImGui::PopStyleVar(2);
  }
  void frame() {
    ui.frame([&] { draw(); });
  }
  void run() {
    ui.run_input([&] { draw(); });
  }

  std::vector<std::string> messages() {
    std::vector<std::string> out;
    while (auto m = sent.try_recv()) out.push_back(keln::relay_input_text(*m));
    return out;
  }
};

TEST(EndpointView, WaitsForVideoAndSendsNothingBeforeTheFirstFrame) {
  Fixture f;
  f.frame();
  ASSERT_TRUE(f.ui.item("##tessary.keln.endpoint"));
  EXPECT_EQ(f.ui.item("##tessary.keln.endpoint")->width(), 960);
  f.ui.click_at(ImVec2(480, 540));
  f.run();
  EXPECT_TRUE(f.ui.textures().made().empty());
  EXPECT_TRUE(f.messages().empty());
}

TEST(EndpointView, UploadsByGenerationSoAFirstFrameIdZeroAndARepeatedIdShow) {
  Fixture f;
  f.store_frame(0, 4, 2, 1);
  f.frame();
  ASSERT_EQ(f.ui.textures().made().size(), 1u);
  EXPECT_EQ(f.ui.textures().made()[0].name, "tessary-keln-endpoint-frame");
  EXPECT_TRUE(f.ui.textures().made()[0].linear);
  const auto after_first = f.ui.textures().uploaded_bytes();
  f.frame();
  EXPECT_EQ(f.ui.textures().uploaded_bytes(), after_first) << "a repaint reuses the texture";
  f.store_frame(0, 4, 2, 2);
  f.frame();
  EXPECT_EQ(f.ui.textures().made().size(), 1u);
  EXPECT_EQ(f.ui.textures().uploaded_bytes(), after_first + 4 * 2 * 4);
}

// A driver that refuses textures beyond a size, as GL does past its largest texture.
class RefusingFactory final : public ui::TextureFactory {
 public:
  explicit RefusingFactory(ui::TextureFactory& inner) : inner_(inner) {}
  std::shared_ptr<ui::Texture> create(std::string_view name, std::uint32_t w, std::uint32_t h,
                                      const std::uint8_t* rgba, ui::TextureOptions options) override {
    ++calls;
    if (w > 8 || h > 8) return nullptr;
    return inner_.create(name, w, h, rgba, options);
  }
  int calls = 0;

 private:
  ui::TextureFactory& inner_;
};

TEST(EndpointView, ARefusedUploadShowsAsAFailureUntilAFrameUploads) {
  Fixture f;
  RefusingFactory refusing(f.ui.textures());
  f.factory = &refusing;
  f.store_frame(0, 16, 1, 1);
  f.frame();
  EXPECT_FALSE(f.screen.texture);
  EXPECT_EQ(f.screen.upload_error, "Frame upload failed: 16x1 picture");
  f.frame();
  EXPECT_EQ(refusing.calls, 1) << "the same frame is not tried again on every repaint";

  f.store_frame(1, 4, 2, 1);
  f.frame();
  EXPECT_TRUE(f.screen.texture);
  EXPECT_FALSE(f.screen.upload_error);
}

// The screen's ids came from the broker's grant: the pointer's log event carries them cut.
TEST(EndpointView, ThePointerEventCarriesTheGrantsIdsCut) {
  Fixture f;
  const std::string id(5000, 'z');
  f.screen.endpoint_id = f.screen.session_id = f.screen.join_id = id;
  f.store_frame(1, 1920, 1080, 0);
  f.frame();
  log::Capture capture;
  f.ui.click_at(ImVec2(480, 540));
  f.run();
  const auto events = capture.with_message("keln-support: sending native pointer");
  ASSERT_FALSE(events.empty());
  for (const auto& e : events)
    for (const char* key : {"endpoint_id", "session_id", "join_id"}) {
      ASSERT_NE(e.field(key), nullptr) << key;
      EXPECT_EQ(*e.field(key), std::string(1024, 'z') + "\u2026") << key;
    }
}

// A 1920 x 1080 picture shown at 960 x 540, centred (rows 270 to 810), and a click into it that
// gives the view the keyboard: the messages it sent.
std::vector<std::string> click_into_the_picture(Fixture& f) {
  f.store_frame(1, 1920, 1080, 0);
  f.frame();
  f.ui.click_at(ImVec2(959, 300));
  f.run();
  return f.messages();
}

// Control+A pressed and held in the view.
void hold_ctrl_a(Fixture& f) {
  wi::Modifiers ctrl;
  ctrl.ctrl = ctrl.command = true;
  f.input.modifiers = ctrl;
  f.input.events = {wi::KeyEvent{wi::Key::A, std::nullopt, true, false, ctrl}};
  f.frame();
}

TEST(EndpointView, AClickMapsThroughThePictureAndTheFocusTakesKeys) {
  Fixture f;
  // The harness clicks whole points; the model's tests take the edge itself to the last pixel.
  const auto clicks = click_into_the_picture(f);
  ASSERT_EQ(clicks.size(), 2u);
  EXPECT_NE(clicks[0].find(R"("button":0,"buttons":1,"kind":"down","type":"pointer","x":1918,"y":60})"),
            std::string::npos)
      << clicks[0];
  EXPECT_NE(clicks[1].find(R"("kind":"up")"), std::string::npos) << clicks[1];

  // Control+A while focused: Control, then the key; focus loss lets both go.
  hold_ctrl_a(f);
  auto keys = f.messages();
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_NE(keys[0].find(R"("code":"ControlLeft")"), std::string::npos) << keys[0];
  EXPECT_NE(keys[1].find(R"("code":"KeyA")"), std::string::npos) << keys[1];
  EXPECT_NE(keys[1].find(R"("pressed":true)"), std::string::npos) << keys[1];

  f.input.events.clear();
  f.input.focused = false;
  f.frame();
  keys = f.messages();
  ASSERT_EQ(keys.size(), 2u);
  for (const auto& k : keys) EXPECT_NE(k.find(R"("pressed":false)"), std::string::npos) << k;
  EXPECT_TRUE(f.screen.held_keys.empty());
}

TEST(EndpointView, AFocusLostAndBackWithinOneFrameLetsHeldKeysGo) {
  Fixture f;
  (void)click_into_the_picture(f);
  hold_ctrl_a(f);
  ASSERT_EQ(f.messages().size(), 2u);
  // The window lost the keyboard and had it back before this frame was drawn.
  f.input.events = {wi::WindowFocused{false}, wi::WindowFocused{true}};
  f.frame();
  const auto keys = f.messages();
  ASSERT_EQ(keys.size(), 2u);
  for (const auto& k : keys) EXPECT_NE(k.find(R"("pressed":false)"), std::string::npos) << k;
  EXPECT_TRUE(f.screen.held_keys.empty());
  // Control, still held, goes down again with the next frame.
  f.input.events.clear();
  f.frame();
  const auto again = f.messages();
  ASSERT_EQ(again.size(), 1u);
  EXPECT_NE(again[0].find(R"("code":"ControlLeft")"), std::string::npos) << again[0];
  EXPECT_TRUE(f.screen.focused) << "the view keeps the keyboard";
}

}  // namespace
}  // namespace tessary::native_keln
