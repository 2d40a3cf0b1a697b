/*
 * Checks the look and the input path of the client's ImGui layer. The theme, font and image tests
 * call the library directly and compare the style, atlas or pixels it produces. The input tests go
 * through ImGuiHarness: a draw lambda declares the widgets, a first frame lays them out so that
 * they can be found by label, events are queued, and further frames feed them in. Results come
 * back through locals that the lambda captures by reference, so those must outlive the frames that
 * run it. The button test leaves the frames to the harness and compares how one button is drawn in
 * three states.
 */
#include "tessary/testing/imgui_harness.hpp"
#include "tessary/ui/fonts.hpp"
#include "tessary/ui/image.hpp"
#include "tessary/ui/palette.hpp"
#include "tessary/ui/theme.hpp"
#include "tessary/ui/widgets.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>

namespace tessary::ui {
namespace {

namespace wi = window_input;
using tessary::testing::ImGuiHarness;

// The padding and the magenta plot lines are set beforehand as markers: the odd padding must
// survive apply_theme, while a colour that the palette does not cover must fall back to ImGui's
// light style.
TEST(Theme, PaletteColoursOverTheStockLightStyleWithSizesKept) {
  ImGuiStyle style;
  style.WindowPadding = ImVec2(13, 17);
  style.Colors[ImGuiCol_PlotLines] = ImVec4(1, 0, 1, 1);
  apply_theme(style);
  ImGuiStyle light;
  ImGui::StyleColorsLight(&light);
  EXPECT_EQ(style.WindowPadding.x, 13);
  auto same = [](ImVec4 a, ImVec4 b) { return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w; };
  EXPECT_TRUE(same(style.Colors[ImGuiCol_PlotLines], light.Colors[ImGuiCol_PlotLines])) << "stock visuals back";
  EXPECT_TRUE(same(style.Colors[ImGuiCol_Text], vec4(Colour::ink)));
  EXPECT_TRUE(same(style.Colors[ImGuiCol_WindowBg], vec4(Colour::paper)));
  EXPECT_TRUE(same(style.Colors[ImGuiCol_FrameBg], vec4(Colour::paper)));
  EXPECT_TRUE(same(style.Colors[ImGuiCol_Button], vec4(Colour::mist)));
  EXPECT_TRUE(same(style.Colors[ImGuiCol_Border], vec4(Colour::border)));
  EXPECT_EQ(style.FrameBorderSize, 1.5f);
  // The selection fill is (4, 27, 17, 64) premultiplied.
  const ImVec4 sel = style.Colors[ImGuiCol_TextSelectedBg];
  // ImGui keeps colours with straight alpha, so each channel is multiplied by alpha before
  // comparing. Green, for instance, is stored as about 27/64 = 0.42, and 0.42 × (64/255) × 255
  // gives 27 again. Half a step of tolerance absorbs float rounding.
  EXPECT_NEAR(sel.x * sel.w * 255, 4, 0.5);
  EXPECT_NEAR(sel.y * sel.w * 255, 27, 0.5);
  EXPECT_NEAR(sel.z * sel.w * 255, 17, 0.5);
  EXPECT_NEAR(sel.w * 255, 64, 0.5);
}

TEST(Fonts, EveryWeightAndSizeHasThePunctuationTheScreensShow) {
  ImFontAtlas atlas;
  Fonts fonts;
  ASSERT_TRUE(fonts.build(atlas, 1.0f));
  const char32_t wanted[] = {U'—', U'…', U'−', U'≥', U'€', U'↑', U'↓', U'→', U'•', U'“', U'”', U'é', U'ł', U'✓'};
  for (const float size : font_sizes) {
    for (const Weight weight : {Weight::regular, Weight::bold}) {
      ImFont* f = fonts.get(size, weight);
      ASSERT_NE(f, nullptr);
      EXPECT_EQ(f->FontSize, size);
      for (const char32_t c : wanted) {
        // The lookup without fallback returns null for a missing glyph. FindGlyph would hand back
        // the replacement glyph, and the check would pass for characters the font lacks.
        EXPECT_NE(f->FindGlyphNoFallback(static_cast<ImWchar>(c)), nullptr) << "U+" << std::hex << unsigned(c);
      }
    }
  }
  EXPECT_NE(fonts.get(13, Weight::bold), fonts.get(13, Weight::regular));
  // A size that was not baked resolves to a baked one: 12.6 gets the very font that 13 gets.
  EXPECT_EQ(fonts.get(12.6f), fonts.get(13));
  // ImGui takes the atlas's first font when no default is set, so the order of baking matters.
  EXPECT_EQ(atlas.Fonts[0], fonts.get(body_size)) << "the body font is the default";

  // Baked again at twice the density, the same sizes carry twice the pixels.
  ASSERT_TRUE(fonts.build(atlas, 2.0f));
  // Lookup stays in points while FontSize is in pixels: 13 × 2 = 26.
  EXPECT_EQ(fonts.get(13)->FontSize, 26);
  EXPECT_EQ(fonts.pixels_per_point(), 2.0f);
}

TEST(Images, TheLogoDecodesAndOversizedOrBrokenPicturesAreRefused) {
  const RgbaImage& logo = logo_image();
  EXPECT_EQ(logo.width, 512u);
  EXPECT_EQ(logo.height, 512u);
  EXPECT_EQ(logo.pixels.size(), 512u * 512u * 4u);
  EXPECT_EQ(logo.pixels[3], 0) << "a transparent corner";
  // Row 256, column 256, four bytes a pixel, and +3 for the alpha byte.
  EXPECT_EQ(logo.pixels[(256 * 512 + 256) * 4 + 3], 255) << "an opaque middle";

  // A header that declares 65,000 × 65,000 pixels: refused from the header alone.
  std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  // PNG numbers are big-endian: 0xFD × 256 + 0xE8 = 65,000, once for the width and once for the
  // height.
  const std::uint8_t ihdr[] = {0, 0, 0xFD, 0xE8, 0, 0, 0xFD, 0xE8, 8, 6, 0, 0, 0};
  png.insert(png.end(), std::begin(ihdr), std::end(ihdr));
  // A chunk's CRC covers its type and data but not its length, so it starts at byte 12, after the
  // 8-byte signature and the 4-byte length. It must be right, or the picture could be refused for
  // a bad checksum instead of its size.
  const uLong crc = crc32(crc32(0, png.data() + 12, 4), ihdr, sizeof ihdr);
  for (int shift : {24, 16, 8, 0}) png.push_back(static_cast<std::uint8_t>(crc >> shift));
  // An empty IDAT: the header is all there is to read.
  const std::uint8_t idat[] = {0, 0, 0, 0, 'I', 'D', 'A', 'T'};
  png.insert(png.end(), std::begin(idat), std::end(idat));
  const uLong idat_crc = crc32(0, idat + 4, 4);
  for (int shift : {24, 16, 8, 0}) png.push_back(static_cast<std::uint8_t>(idat_crc >> shift));
  auto decoded = decode_png(png);
  ASSERT_TRUE(std::holds_alternative<std::string>(decoded));
  EXPECT_EQ(std::get<std::string>(decoded), "png decode: image too large");

  const std::uint8_t junk[] = {1, 2, 3, 4, 5};
  decoded = decode_png(junk);
  ASSERT_TRUE(std::holds_alternative<std::string>(decoded));
  // rfind from position 0 can match only at the start, which makes this a prefix test; the rest of
  // the message is left open.
  EXPECT_EQ(std::get<std::string>(decoded).rfind("png decode: ", 0), 0u);
}

TEST(InputFeed, APressAndReleaseInOneFrameStillClickOnce) {
  ImGuiHarness ui;
  int clicks = 0;
  auto draw = [&] {
    ImGui::Begin("w");
    if (ImGui::Button("Go")) ++clicks;
    ImGui::End();
  };
  ui.frame(draw);
  const auto go = ui.item("Go");
  ASSERT_TRUE(go);
  EXPECT_GT(go->width(), 10);
  EXPECT_EQ(go->window, "w");
  // Move, press and release all arrive in one window frame: each waits for a frame of its own.
  ui.click_at(go->centre());
  // The first of these frames takes the move and the second the press. ImGui's button reports a
  // click on release, so the count stays 0 until the third.
  ui.frame(draw);
  ui.frame(draw);
  EXPECT_EQ(clicks, 0) << "the release waits for the next frame";
  EXPECT_TRUE(ui.io().MouseDown[0]);
  ui.frame(draw);
  EXPECT_EQ(clicks, 1);
  // One more frame with nothing queued shows that the click is not reported again.
  ui.frame(draw);
  EXPECT_EQ(clicks, 1);
}

TEST(InputFeed, TypedTextKeysAndClipboardCommandsReachATextField) {
  ImGuiHarness ui;
  char buf[64] = "";
  bool entered = false;
  auto draw = [&] {
    ImGui::Begin("w");
    // InputText returns true only in the frame that handles Enter, and run_input may draw more
    // frames after it, so the result is accumulated.
    entered |= ImGui::InputText("Name", buf, sizeof buf, ImGuiInputTextFlags_EnterReturnsTrue);
    ImGui::BeginDisabled();
    ImGui::Button("Later");
    ImGui::EndDisabled();
    ImGui::End();
  };
  ui.frame(draw);
  EXPECT_TRUE(ui.item("Later")->disabled);
  EXPECT_FALSE(ui.item("Name")->disabled);
  ASSERT_TRUE(ui.click("Name"));
  ui.type("ab");
  ui.press_key(wi::Key::Backspace);
  ui.type("c");
  ui.run_input(draw);
  EXPECT_STREQ(buf, "ac");

  // Paste comes in with Ctrl held, where typed characters are ignored: it goes through the
  // clipboard path instead.
  ui.queue(wi::KeyEvent{wi::Key::A, wi::Key::A, true, false, {.ctrl = true, .command = true}});
  // Ctrl+A has selected the whole "ac", so the paste replaces it; at a bare caret it would be
  // inserted beside the old text.
  ui.queue(wi::KeyEvent{wi::Key::A, wi::Key::A, false, false, {.ctrl = true, .command = true}});
  ui.paste("x y");
  ui.run_input(draw);
  EXPECT_STREQ(buf, "x y");

  ui.queue(wi::KeyEvent{wi::Key::A, wi::Key::A, true, false, {.ctrl = true, .command = true}});
  ui.queue(wi::KeyEvent{wi::Key::A, wi::Key::A, false, false, {.ctrl = true, .command = true}});
  ui.queue(wi::Copy{});
  ui.run_input(draw);
  EXPECT_EQ(ui.take_copied_text(), "x y");

  ui.press_key(wi::Key::Enter);
  ui.run_input(draw);
  EXPECT_TRUE(entered);
}

// A pasted password is in its entry alone once the frame that pasted it is over: the feeder,
// which hands the toolkit the clipboard, keeps nothing of it (a second, shorter paste shows no
// remains of the first either).
TEST(InputFeed, APastedTextIsKeptByNothingButTheEntryAfterItsFrame) {
  ImGuiHarness ui;
  char buf[64] = "";
  auto draw = [&] {
    ImGui::Begin("w");
    ImGui::InputText("Password", buf, sizeof buf, ImGuiInputTextFlags_Password);
    ImGui::End();
  };
  ui.frame(draw);
  ASSERT_TRUE(ui.click("Password"));
  ui.paste("pasted-secret-PW-0123456789");
  ui.run_input(draw);
  EXPECT_STREQ(buf, "pasted-secret-PW-0123456789");
  EXPECT_STREQ(ImGui::GetClipboardText(), "");
  ui.paste("ab");
  ui.run_input(draw);
  // The second paste lands at the caret, after the first, so the entry holds both while the
  // clipboard must read empty again.
  EXPECT_STREQ(buf, "pasted-secret-PW-0123456789ab");
  EXPECT_STREQ(ImGui::GetClipboardText(), "");
}

}  // namespace
}  // namespace tessary::ui

namespace {

// The theme fills a button alike in every state, so the border is what answers the pointer.
TEST(Buttons, AHoveredAndAPressedButtonDrawDifferentlyFromAnIdleOne) {
  tessary::testing::ImGuiHarness ui;
  const auto draw = [] {
    ImGui::Begin("buttons");
    tessary::ui::button("Save");
    ImGui::End();
  };
  const auto looks = ui.item_looks("Save", draw);
  ASSERT_TRUE(looks);
  EXPECT_NE(looks->hovered, looks->idle);
  EXPECT_NE(looks->pressed, looks->idle);
  // Needed besides the two checks above: both states could differ from idle and still look the
  // same as each other.
  EXPECT_NE(looks->pressed, looks->hovered);
}

}  // namespace
