/*
 * Checks the logic behind the endpoint view without drawing it: header and status text, overlay
 * and picture geometry, and the messages that pointer and keyboard input turn into. The input
 * steps take the state the last call left, by reference, and send what differs from it, so the
 * order of calls matters. The last test passes SDL events through the window-input layer first and
 * hands the resulting frame to the same keyboard step.
 */
#include "tessary/native_keln/endpoint_view_model.hpp"

#include <gtest/gtest.h>

#include <string>

#include "tessary/window_input/input_state.hpp"

namespace tessary::native_keln {
namespace {

TEST(EndpointViewModel, HeaderAndStatusLine) {
  EXPECT_EQ(header_text("e", "s", "j"), "Tessary Keln  endpoint=e  session=s  join=j");
  // Long ids are cut each on its own; a NUL stays inside the text.
  const std::string cut = std::string(1024, 'x') + "…";
  // An id is cut at 1024 characters and gets an ellipsis, so 1025 is just over the limit; the
  // short session id between the two stays whole.
  EXPECT_EQ(header_text(std::string(50000, 'x'), "s", std::string(1025, 'x')),
            "Tessary Keln  endpoint=" + cut + "  session=s  join=" + cut);
  // The explicit lengths, 3 and 45, are needed: a string built from a bare literal would end at
  // the NUL.
  EXPECT_EQ(header_text(std::string("e\0f", 3), "s", "j"), std::string("Tessary Keln  endpoint=e\0f  session=s  join=j", 45));
  EXPECT_EQ(status_line("", std::nullopt), "Connecting");
  EXPECT_EQ(status_line("Connected to endpoint relay; waiting for video", std::nullopt),
            "Connected to endpoint relay; waiting for video");
  EXPECT_EQ(status_line("Receiving video", std::string("Frame decode failed: x")), "Frame decode failed: x");
}

TEST(EndpointViewModel, OverlayBoxKeepsItsMinimumAndMaximumWidth) {
  // Inset by 12 from the top left corner; the area is 1000 wide, but the box stops at its maximum
  // of 736, from 12 to 748.
  EXPECT_EQ(overlay_box({{0, 0}, {1000, 800}}), (wi::Rect{{12, 12}, {748, 68}}));
  // The area is only 100 wide, less than the minimum of 120, so the box runs from 22 to 142, past
  // the area's right edge at 110.
  EXPECT_EQ(overlay_box({{10, 20}, {110, 800}}), (wi::Rect{{22, 32}, {142, 88}}));
}

TEST(EndpointViewModel, PictureKeepsTheAspectAndTheRightEdgeIsTheLastPixel) {
  const auto picture = fit_picture({{0, 0}, {960, 1080}}, 1920, 1080);
  ASSERT_TRUE(picture);
  // The scale is min(960 / 1920, 1080 / 1080) = 0.5, so the picture is 960 x 540, with (1080 -
  // 540) / 2 = 270 left above and below.
  EXPECT_EQ(picture->rect, (wi::Rect{{0, 270}, {960, 810}}));
  // 960 / 0.5 = 1920 is one past the last column, so it is held at 1919; the bottom edge likewise
  // gives row 1079, not 1080.
  EXPECT_EQ(map_pointer(*picture, {960, 540}), (EndpointPoint{1919, 540}));
  EXPECT_EQ(map_pointer(*picture, {0, 270}), (EndpointPoint{0, 0}));
  EXPECT_EQ(map_pointer(*picture, {0, 810}), (EndpointPoint{0, 1079}));
  EXPECT_FALSE(map_pointer(*picture, {480, 269}));
  EXPECT_FALSE(map_pointer(*picture, {961, 540}));
  EXPECT_FALSE(fit_picture({{0, 0}, {10, 10}}, 0, 5));
  // A vanishing area still gives a picture of the minimum scale.
  const auto tiny = fit_picture({{0, 0}, {0, 0}}, 100, 100);
  ASSERT_TRUE(tiny);
  EXPECT_FLOAT_EQ(tiny->rect.width(), 1.0f);
}

TEST(EndpointViewModel, PointerMessagesComeFromChangesOfTheMask) {
  const auto picture = fit_picture({{0, 0}, {100, 100}}, 100, 100);
  // The steps share one `last`, so each row starts from the mask the row before left. Bit n of the
  // mask stands for button n: going from 5 to 1 clears bit 2, so button 2 goes up. Two buttons
  // pressed at once give a single message, here for button 0. Outside the picture `last` keeps its
  // value, so the release at x = 150 is still owed and goes at (40, 40) once the pointer is back.
  struct Step {
    const char* name;
    std::optional<wi::Vec2> pos;
    std::uint16_t mask;
    std::optional<PointerSend> sent;
    std::uint16_t last_after;
  };
  using K = keln::PointerKind;
  const Step steps[] = {
      {"motion alone", wi::Vec2{10, 10}, 0, std::nullopt, 0},
      {"primary down", wi::Vec2{10, 20}, 1, PointerSend{{10, 20}, 1, K::Down, 0}, 1},
      {"drag", wi::Vec2{30, 20}, 1, std::nullopt, 1},
      {"released outside", wi::Vec2{150, 20}, 0, std::nullopt, 1},
      {"back over the picture", wi::Vec2{40, 40}, 0, PointerSend{{40, 40}, 0, K::Up, 0}, 0},
      {"primary and secondary at once", wi::Vec2{5, 5}, 5, PointerSend{{5, 5}, 5, K::Down, 0}, 5},
      {"secondary up", wi::Vec2{5, 5}, 1, PointerSend{{5, 5}, 1, K::Up, 2}, 1},
      {"position unknown", std::nullopt, 0, std::nullopt, 1},
  };
  std::uint16_t last = 0;
  for (const auto& s : steps) {
    SCOPED_TRACE(s.name);
    EXPECT_EQ(pointer_step(picture, s.pos, s.mask, last), s.sent);
    EXPECT_EQ(last, s.last_after);
  }
  std::uint16_t none = 0;
  EXPECT_FALSE(pointer_step(std::nullopt, wi::Vec2{1, 1}, 1, none)) << "no picture yet";
  // The mask must stay unrecorded, or the press would count as sent although no message went.
  EXPECT_EQ(none, 0);
}

KeySend key(std::string_view code, bool pressed, std::optional<std::string_view> text, std::string_view name = {}) {
  return {code, pressed, text, name};
}

TEST(EndpointViewModel, KeyboardFollowsModifiersChordsAndTheKeyTable) {
  wi::Modifiers none;
  wi::Modifiers ctrl;
  ctrl.ctrl = ctrl.command = true;
  const wi::KeyEvent a_down{wi::Key::A, std::nullopt, true, false, ctrl};
  const wi::KeyEvent a_up{wi::Key::A, std::nullopt, false, false, none};

  // `before` holds the modifiers last sent and `now` those held in this frame; a difference sends
  // modifier keys ahead of the events, even when there are none. A letter without a chord goes as
  // text, so its press and release add nothing. Under Control it goes by code and its text is
  // dropped, while pasted text still goes, one message per code point: the three UTF-8 bytes of
  // "hé" give two.
  struct Case {
    const char* name;
    session::KelnModifiers before;
    wi::Modifiers now;
    std::vector<wi::InputEvent> events;
    std::vector<KeyboardSend> sent;
  };
  const std::string_view a_name = wi::key_name(wi::Key::A);
  const Case cases[] = {
      {"a typed", {}, none,
       {wi::KeyEvent{wi::Key::A, std::nullopt, true, false, none}, wi::Text{"a"},
        wi::KeyEvent{wi::Key::A, std::nullopt, false, false, none}},
       {TextChar{U'a'}}},
      {"Control+A", {}, ctrl, {a_down, wi::Text{"a"}},
       {key("ControlLeft", true, "Control"), key("KeyA", true, std::nullopt, a_name)}},
      {"Control already held at focus", {}, ctrl, {}, {key("ControlLeft", true, "Control")}},
      {"Control let go before A", {false, true, false, false, true}, none, {a_up}, {key("ControlLeft", false, "Control")}},
      {"paste while Control is held", {false, true, false, false, true}, ctrl, {wi::Paste{"hé"}, wi::Copy{}, wi::Cut{}},
       {TextChar{U'h'}, TextChar{U'\u00e9'}}},
      {"Enter without a chord", {}, none, {wi::KeyEvent{wi::Key::Enter, std::nullopt, true, false, none}},
       {key("Enter", true, "Enter", wi::key_name(wi::Key::Enter))}},
      {"a key outside the table", {}, none, {wi::KeyEvent{wi::Key::Pipe, std::nullopt, true, false, none}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto stored = c.before;
    EXPECT_EQ(keyboard_step(c.now, stored, c.events), c.sent);
    EXPECT_EQ(stored.ctrl, c.now.ctrl);
  }
}

// Control+B let go within one frame (as a key combination arrives): the letter was sent as
// pressed under the chord, so its release goes although no chord is held any more; a letter
// that was not sent as pressed still gets nothing.
TEST(EndpointViewModel, ReleaseOfAKeySentAsPressedGoesWithoutTheChord) {
  wi::Modifiers none;
  const wi::KeyEvent b_up{wi::Key::B, std::nullopt, false, false, none};
  const session::KelnModifiers ctrl_held{false, true, false, false, true};
  const std::vector<std::pair<std::string, std::optional<std::string>>> held_b{{"KeyB", std::nullopt}};

  auto stored = ctrl_held;
  EXPECT_EQ(keyboard_step(none, stored, {b_up}, held_b),
            (std::vector<KeyboardSend>{key("ControlLeft", false, "Control"),
                                       key("KeyB", false, std::nullopt, wi::key_name(wi::Key::B))}));
  stored = ctrl_held;
  // The held key is A, so the release of B matches nothing and only Control's goes.
  EXPECT_EQ(keyboard_step(none, stored, {b_up}, {{"KeyA", std::nullopt}}),
            (std::vector<KeyboardSend>{key("ControlLeft", false, "Control")}));
  stored = {};
  const wi::KeyEvent b_down{wi::Key::B, std::nullopt, true, false, none};
  EXPECT_EQ(keyboard_step(none, stored, {b_down}, held_b), std::vector<KeyboardSend>{}) << "only releases pass";
}

// AltGr through the window-input layer, as a German layout types "@": the character goes as
// text and no Alt reaches the endpoint; Left Alt is still a chord that holds the text back.
TEST(EndpointViewModel, AltGrTypesItsCharacterWithoutAlt) {
  struct Ui final : wi::UiContext {
    float zoom_factor() const override { return 1; }
    bool wants_pointer_input() const override { return false; }
    bool is_using_pointer() const override { return false; }
    bool wants_keyboard_input() const override { return false; }
  };
  struct AltGrWindow final : wi::InputWindow {
    std::uint32_t id() const override { return 0; }
    wi::DisplayKind display_kind() const override { return wi::DisplayKind::none; }
    float scale_factor() const override { return 1; }
    wi::PixelSize inner_size() const override { return {800, 600}; }
    bool right_alt_is_altgr() const override { return true; }
    void set_cursor_icon(wi::CursorIcon) override {}
    void set_cursor_visible(bool) override {}
    void set_ime_allowed(bool) override {}
    void set_ime_cursor_area(wi::Vec2, wi::Vec2) override {}
  } window;
  const auto key_event = [](SDL_Scancode sc, SDL_Keycode sym, Uint16 mod) {
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.keysym = {sc, sym, mod, 0};
    return e;
  };
  SDL_Event at{};
  at.type = SDL_TEXTINPUT;
  SDL_strlcpy(at.text.text, "@", sizeof at.text.text);

  // Each call has a new input state and empty stored modifiers, so the Right Alt run cannot affect
  // the Left Alt run. Nothing is released before the frame is taken, so Alt still counts as held
  // if the layer reports it at all.
  const auto typed = [&](Uint16 alt_mod, SDL_Scancode alt_key, SDL_Keycode alt_sym) {
    auto state = wi::create_input_state(std::make_shared<Ui>(), {});
    for (const SDL_Event& e : {key_event(alt_key, alt_sym, alt_mod), key_event(SDL_SCANCODE_Q, SDLK_q, alt_mod), at})
      wi::handle_window_event(state, window, e);
    const wi::FrameInput in = wi::take_frame_input(state, window);
    session::KelnModifiers stored;
    return keyboard_step(in.modifiers, stored, in.events);
  };
  EXPECT_EQ(typed(KMOD_RALT, SDL_SCANCODE_RALT, SDLK_RALT), std::vector<KeyboardSend>{TextChar{U'@'}});
  EXPECT_EQ(typed(KMOD_LALT, SDL_SCANCODE_LALT, SDLK_LALT),
            (std::vector<KeyboardSend>{key("AltLeft", true, "Alt"), key("KeyQ", true, std::nullopt, wi::key_name(wi::Key::Q))}));
}

}  // namespace
}  // namespace tessary::native_keln
