/*
 * Feeds SDL events and already translated window events into an input state and checks what comes
 * out for the UI. Each event returns an outcome at once and may add to the pending frame; taking
 * the frame hands over the gathered events, which are compared as lines of text. Focus, modifiers,
 * pointer position and hovered files outlive a frame, so steps within a test build on each other
 * unless the state is created anew. The fakes can be changed between events, since the state asks
 * them again as it goes.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "describe.hpp"
#include "fakes.hpp"
#include "tessary/log.hpp"
#include "tessary/window_input/input_state.hpp"

namespace wi = tessary::window_input;
namespace we = wi::window_event;
namespace rt = tessary::rt;
using wi::testing::describe;
using wi::testing::FakeUi;
using wi::testing::FakeWindow;
using Lines = std::vector<std::string>;

namespace {

// Fails every read and write, like a clipboard whose owner never answers.
struct BrokenClipboard final : wi::ClipboardBackend {
  std::optional<std::string> text;  // what a read gives when set
  // Failure is an empty result with the reason in the out parameter; that reason is what the log
  // test below looks for.
  std::optional<std::string> get_text(std::string& error) override {
    if (text) return text;
    error = "selection timeout";
    return std::nullopt;
  }
  std::optional<std::string> set_text(std::string_view) override { return "no owner"; }
};

// The members are declared in the order they are needed: the state is built from the UI and the
// clock's address. Being last, it is also destroyed first, so that address stays valid for as long
// as the state lives.
class WindowInput : public ::testing::Test {
 protected:
  // Shared with the state, so a flag or zoom set here later takes effect on the next event.
  std::shared_ptr<FakeUi> ui = std::make_shared<FakeUi>();
  FakeWindow window;
  rt::FakeClock clock;
  wi::WindowInputState state = wi::create_input_state(ui, {.clock = &clock});

  wi::EventOutcome handle(const SDL_Event& e) { return wi::handle_window_event(state, window, e); }
  wi::EventOutcome apply(const wi::WindowEvent& e) { return wi::apply_window_event(state, window, e); }
  // Handles the events in order and ends the frame, so the result holds the events of this call
  // alone. The outcomes are dropped; tests that check them call handle or apply.
  Lines feed(std::initializer_list<SDL_Event> events) {
    for (const SDL_Event& e : events) handle(e);
    return describe(wi::take_frame_input(state, window).events);
  }
};

// The modifiers are those SDL reports with this event, so a chord can be tested by one press
// without pressing the modifier key first.
SDL_Event down(SDL_Scancode sc, SDL_Keycode sym, Uint16 mod = KMOD_NONE) { return wi::testing::key_event(true, sc, sym, mod); }
SDL_Event up(SDL_Scancode sc, SDL_Keycode sym, Uint16 mod = KMOD_NONE) { return wi::testing::key_event(false, sc, sym, mod); }
SDL_Event text(const char* t) { return wi::testing::text_event(t); }

TEST_F(WindowInput, KeySequences) {
  struct Case {
    const char* name;
    std::vector<SDL_Event> events;
    Lines expected;
  };
  // Each case is one frame. In Ctrl+A, the Ctrl press and release give no lines of their own but
  // show as [ctrl command] on the A events, and the text "a" is dropped because Ctrl is held.
  // Under Shift or Alt the text goes through. Copy and cut replace the press of their key, while
  // the release stays a key event.
  const Case cases[] = {
      {"power and volume keys become F33 to F35; mute gives nothing",
       {down(SDL_SCANCODE_POWER, SDLK_POWER), down(SDL_SCANCODE_VOLUMEUP, SDLK_VOLUMEUP),
        down(SDL_SCANCODE_VOLUMEDOWN, SDLK_VOLUMEDOWN), down(SDL_SCANCODE_MUTE, SDLK_MUTE),
        up(SDL_SCANCODE_MUTE, SDLK_MUTE)},
       {"key F33 down phys=F33", "key F34 down phys=F34", "key F35 down phys=F35"}},
      {"power known only physically still gives F33",
       {down(SDL_SCANCODE_POWER, SDLK_UNKNOWN)}, {"key F33 down phys=F33"}},
      {"an unknown logical key falls back to its physical key",
       {down(SDL_SCANCODE_Q, 0x439), up(SDL_SCANCODE_Q, 0x439)}, {"key Q down phys=Q", "key Q up phys=Q"}},
      {"a named key unknown to the UI on physical Q is Q too",
       {down(SDL_SCANCODE_Q, SDLK_AUDIOPLAY)}, {"key Q down phys=Q"}},
      {"Ctrl+A gives key A and no text",
       {down(SDL_SCANCODE_LCTRL, SDLK_LCTRL, KMOD_LCTRL), down(SDL_SCANCODE_A, SDLK_a, KMOD_LCTRL), text("a"),
        up(SDL_SCANCODE_A, SDLK_a, KMOD_LCTRL), up(SDL_SCANCODE_LCTRL, SDLK_LCTRL)},
       {"key A down phys=A [ctrl command]", "key A up phys=A [ctrl command]"}},
      {"Shift+A gives key A and the text A",
       {down(SDL_SCANCODE_LSHIFT, SDLK_LSHIFT, KMOD_LSHIFT), down(SDL_SCANCODE_A, SDLK_a, KMOD_LSHIFT), text("A")},
       {"key A down phys=A [shift]", "text A"}},
      {"Right Alt on a layout without AltGr is Alt, and Alt still lets text through",
       {down(SDL_SCANCODE_E, SDLK_e, KMOD_RALT), text("e")}, {"key E down phys=E [alt]", "text e"}},
      {"Ctrl+C is copy, its release the key C",
       {down(SDL_SCANCODE_C, SDLK_c, KMOD_LCTRL), up(SDL_SCANCODE_C, SDLK_c, KMOD_LCTRL)},
       {"copy", "key C up phys=C [ctrl command]"}},
      {"Ctrl+X is cut", {down(SDL_SCANCODE_X, SDLK_x, KMOD_RCTRL)}, {"cut"}},
      {"the Copy and Cut keys need no modifier",
       {down(SDL_SCANCODE_COPY, SDLK_COPY), down(SDL_SCANCODE_CUT, SDLK_CUT)}, {"copy", "cut"}},
      {"C without ctrl is a key and its text",
       {down(SDL_SCANCODE_C, SDLK_c), text("c")}, {"key C down phys=C", "text c"}},
      {"a held key's repeats are plain presses",
       {wi::testing::key_event(true, SDL_SCANCODE_LEFT, SDLK_LEFT, KMOD_NONE, true)}, {"key ArrowLeft down phys=ArrowLeft"}},
      {"the layout decides the logical key: Z on the physical Y key",
       {down(SDL_SCANCODE_Y, SDLK_z), text("z")}, {"key Z down phys=Y", "text z"}},
      {"text alone", {text("\u00E9\u20AC")}, {"text \u00E9\u20AC"}},
      {"text with a control or private-use character is dropped",
       {text("a\x01"), text("\xEE\x80\x80"), text("\xF3\xB0\x80\x80"), text("\x7F")}, {}},
      {"malformed UTF-8 text is dropped", {text("\xC3"), text("\xE2\x82"), text("\xC0\xAF")}, {}},
      {"keypad without NumLock navigates", {down(SDL_SCANCODE_KP_8, SDLK_KP_8)}, {"key ArrowUp down phys=Num8"}},
      {"keypad with NumLock types", {down(SDL_SCANCODE_KP_8, SDLK_KP_8, KMOD_NUM), text("8")},
       {"key Num8 down phys=Num8", "text 8"}},
  };
  for (const Case& c : cases) {
    // Several cases end with a modifier still held, so a kept state would carry it into the next
    // one.
    state = wi::create_input_state(ui, {.clock = &clock});
    for (const SDL_Event& e : c.events) handle(e);
    EXPECT_EQ(describe(wi::take_frame_input(state, window).events), c.expected) << c.name;
  }
}

// On a layout where Right Alt is AltGr (a level-3 shift), it picks the character and is not Alt.
TEST_F(WindowInput, AltGrIsNotAlt) {
  struct Case {
    const char* name;
    bool altgr_layout;
    std::vector<SDL_Event> events;
    Lines expected;
    bool alt_after;  // the frame's alt once the keys above are down
  };
  // Right Alt here is the level-3 shift, so what is left of the pair is plain Ctrl.
  const Uint16 ralt_ctrl = KMOD_RALT | KMOD_LCTRL;
  // Whether Right Alt counts as Alt comes from two sources: the window's answer about the layout,
  // or SDL's mode bit, which is enough even when the window says no. Just the right key is
  // discounted, so Left Alt held beside it still gives [alt].
  const Case cases[] = {
      {"AltGr+Q types @ with no alt", true,
       {down(SDL_SCANCODE_RALT, SDLK_RALT, KMOD_RALT), down(SDL_SCANCODE_Q, SDLK_q, KMOD_RALT), text("@")},
       {"key Q down phys=Q", "text @"}, false},
      {"AltGr+E types the euro sign", true, {down(SDL_SCANCODE_E, SDLK_e, KMOD_RALT), text("\u20AC")},
       {"key E down phys=E", "text \u20AC"}, false},
      {"a level-3 shift that SDL reports as mode is not alt either", false,
       {down(SDL_SCANCODE_Q, SDLK_q, KMOD_RALT | KMOD_MODE), text("@")}, {"key Q down phys=Q", "text @"}, false},
      {"Left Alt stays alt with AltGr held", true, {down(SDL_SCANCODE_Q, SDLK_q, KMOD_RALT | KMOD_LALT)},
       {"key Q down phys=Q [alt]"}, true},
      {"AltGr with Ctrl is a Ctrl chord", true, {down(SDL_SCANCODE_Q, SDLK_q, ralt_ctrl)},
       {"key Q down phys=Q [ctrl command]"}, false},
      {"Right Alt without a level-3 layout is alt", false, {down(SDL_SCANCODE_Q, SDLK_q, KMOD_RALT)},
       {"key Q down phys=Q [alt]"}, true},
  };
  for (const Case& c : cases) {
    // Set before the events are handled, since the window is asked about its layout while
    // modifiers are worked out.
    window.altgr_layout = c.altgr_layout;
    state = wi::create_input_state(ui, {.clock = &clock});
    for (const SDL_Event& e : c.events) handle(e);
    const wi::FrameInput in = wi::take_frame_input(state, window);
    EXPECT_EQ(describe(in.events), c.expected) << c.name;
    // The cases feed no releases, so the frame's own modifiers must agree with those on its last
    // key event.
    EXPECT_EQ(in.modifiers.alt, c.alt_after) << c.name;
  }
}

TEST_F(WindowInput, PasteCommand) {
  struct Case {
    const char* name;
    std::string clipboard;
    Lines expected;
  };
  // Emptiness is judged apart from folding: two CR LF pairs would fold to two line feeds, yet they
  // count as no text, while a single LF is pasted. Without text, the press becomes a Paste key
  // that keeps V as its physical key, so the UI still learns of the command.
  const Case cases[] = {
      {"empty clipboard: exactly one Paste key", "", {"key Paste down phys=V [ctrl command]"}},
      {"only CR LF pairs count as empty", "\r\n\r\n", {"key Paste down phys=V [ctrl command]"}},
      {"CR LF becomes LF", "a\r\nb", {"paste a\\nb"}},
      {"a lone CR stays", "a\rb\r", {"paste a\\rb\\r"}},
      {"line breaks around text stay", "\r\nx\r\n", {"paste \\nx\\n"}},
      {"a lone LF is text", "\n", {"paste \\n"}},
  };
  for (const Case& c : cases) {
    state = wi::create_input_state(ui, {.clock = &clock});
    // Filled after the state is created, since a new state brings its own clipboard.
    state.clipboard.in_process = c.clipboard;
    // Ctrl+V and its release: the release of V is a key event of its own.
    EXPECT_EQ(feed({down(SDL_SCANCODE_V, SDLK_v, KMOD_LCTRL), text("v")}), c.expected) << c.name;
    // A separate frame shows that the release comes through alike whether or not there was text to
    // paste.
    EXPECT_EQ(feed({up(SDL_SCANCODE_V, SDLK_v, KMOD_LCTRL)}), Lines{"key V up phys=V [ctrl command]"}) << c.name;
  }
  // Shift+Insert is no paste command here (the remote view decides about it).
  state.clipboard.in_process = "x";
  EXPECT_EQ(feed({down(SDL_SCANCODE_INSERT, SDLK_INSERT, KMOD_LSHIFT)}), Lines{"key Insert down phys=Insert [shift]"});
  // The Paste key reads the clipboard too.
  EXPECT_EQ(feed({down(SDL_SCANCODE_PASTE, SDLK_PASTE)}), Lines{"paste x"});
}

TEST_F(WindowInput, PasteWhenTheClipboardFails) {
  // Has to exist before the paste, as it gathers what is logged during its lifetime.
  tessary::log::Capture capture;
  auto broken = std::make_unique<BrokenClipboard>();
  // The state takes ownership of the backend, and its failure is the answer even though the state
  // has an in-process text too.
  state.clipboard.general = std::move(broken);
  // A failed read ends like an empty clipboard: the UI gets the Paste key and the keystroke isn't
  // lost.
  EXPECT_EQ(feed({down(SDL_SCANCODE_V, SDLK_v, KMOD_LCTRL)}), Lines{"key Paste down phys=V [ctrl command]"});
  // Asserted, not just expected, because the next line reads the first match.
  ASSERT_TRUE(capture.contains("clipboard read failed"));
  EXPECT_EQ(*capture.with_message("clipboard read failed")[0].field("error"), "selection timeout");
}

TEST_F(WindowInput, UnknownNamedKeysAreTraced) {
  tessary::log::Capture capture;
  // Both keys lack a UI key, yet just the named one should be logged. The frame itself is not
  // looked at.
  feed({down(SDL_SCANCODE_MUTE, SDLK_MUTE), down(SDL_SCANCODE_UNKNOWN, 0xE9)});
  const auto traced = capture.with_message("Unknown key");
  ASSERT_EQ(traced.size(), 1u);  // é is a character, not a named key
  EXPECT_EQ(traced[0].level, tessary::log::Level::trace);
  EXPECT_EQ(*traced[0].field("key"), "Mute");
}

// In these outcomes the second value says whether the UI consumed the event. For keys and text it
// follows wants_keyboard, with Tab as the exception.
TEST_F(WindowInput, KeyboardOutcomes) {
  ui->wants_keyboard = false;
  EXPECT_EQ(handle(down(SDL_SCANCODE_A, SDLK_a)), (wi::EventOutcome{true, false}));
  EXPECT_EQ(handle(text("a")), (wi::EventOutcome{true, false}));
  // Tab is always the UI's (focus moves between its widgets).
  EXPECT_EQ(handle(down(SDL_SCANCODE_TAB, SDLK_TAB)), (wi::EventOutcome{true, true}));
  EXPECT_EQ(handle(up(SDL_SCANCODE_TAB, SDLK_TAB)), (wi::EventOutcome{true, true}));
  ui->wants_keyboard = true;
  EXPECT_EQ(handle(down(SDL_SCANCODE_A, SDLK_a)), (wi::EventOutcome{true, true}));
  // Empties the frame, so that the check below sees just what the made-up key events add.
  wi::take_frame_input(state, window);

  // A press the window makes up for a key held when focus came: nothing. Its release counts.
  we::KeyboardInput synthetic{{SDL_SCANCODE_B, SDLK_b, false, std::nullopt, true, false, std::nullopt}, true};
  // Not consumed although the UI wants the keyboard: the user didn't press the key for it.
  EXPECT_EQ(apply(synthetic), (wi::EventOutcome{true, false}));
  // Still marked as made up, but a release must reach the UI, or a key it thinks held would stay
  // down.
  synthetic.key.pressed = false;
  EXPECT_EQ(apply(synthetic), (wi::EventOutcome{true, true}));
  EXPECT_EQ(describe(wi::take_frame_input(state, window).events), Lines{"key B up phys=B"});

  // Input-method pre-edit: nothing, consumed as the UI wants the keyboard.
  SDL_Event editing{};
  editing.type = SDL_TEXTEDITING;
  EXPECT_EQ(handle(editing), (wi::EventOutcome{true, true}));
  ui->wants_keyboard = false;
  EXPECT_EQ(handle(editing), (wi::EventOutcome{true, false}));
  // Neither pre-edit event may leave anything in the frame, whatever its outcome was.
  EXPECT_TRUE(wi::take_frame_input(state, window).events.empty());
}

TEST_F(WindowInput, APointerFinerThanSdlsPointsLandsOnItsOwnPixel) {
  window.scale = 2;  // SDL's points hold 2 × 2 pixels
  ui->zoom = 0.5;    // and the UI's points are pixels, to read them here
  EXPECT_EQ(feed({wi::testing::motion_event(350, 250)}), Lines{"move 700,500"}) << "SDL's point alone";
  // At two pixels per point, 350.5 is pixel 701, and 250.75 is 501.5, which lies in pixel 501. The
  // results are whole pixels.
  window.fine_pointer = wi::Vec2{350.5f, 250.75f};
  EXPECT_EQ(feed({wi::testing::motion_event(350, 250)}), Lines{"move 701,501"});
  // 350.25 × 2 is 700.5, still in pixel 700, so the finer position changes nothing.
  window.fine_pointer = wi::Vec2{350.25f, 250.0f};
  EXPECT_EQ(feed({wi::testing::motion_event(350, 250)}), Lines{"move 700,500"}) << "within the same pixel";
  // A position the seat has moved on from SDL's (they read the same connection apart) is not mixed in.
  window.fine_pointer = wi::Vec2{351.5f, 250.5f};
  EXPECT_EQ(feed({wi::testing::motion_event(350, 250)}), Lines{"move 700,500"});
  // The seat's own motion events count only with its position: one that trails it (or the
  // pointer's leaving) moves nothing.
  EXPECT_EQ(feed({wi::testing::motion_event(350, 250, wi::kSeatPointerId)}), Lines{});
  // The window now has no finer position at all. A seat motion has nothing to stand on then, and
  // SDL's own 351, 251 must not bring back the pointer that just left.
  window.fine_pointer.reset();
  EXPECT_EQ(feed({wi::testing::window_event(SDL_WINDOWEVENT_LEAVE),
                  wi::testing::motion_event(351, 251, wi::kSeatPointerId)}),
            Lines{"gone"});
  EXPECT_FALSE(state.pointer_pos);
  // With a matching position the same seat event counts: 351.5 × 2 is 703 and 251.5 × 2 is 503.
  window.fine_pointer = wi::Vec2{351.5f, 251.5f};
  EXPECT_EQ(feed({wi::testing::motion_event(351, 251, wi::kSeatPointerId)}), Lines{"move 703,503"});
}

TEST_F(WindowInput, AtAFractionalScaleTheSeatsRoundingKeepsThePixel) {
  // wlroots at 1.5: pixel 701 of the output is point 467.333…, sent as 119637/256, a hair below.
  window.scale = 1.5f;
  // Cancels the scale, so the expected moves read as pixels.
  ui->zoom = 1 / 1.5f;
  struct Case {
    float fine;
    const char* want;
  };
  // 119637/256 × 1.5 is about 700.998, which plain rounding down would put in pixel 700, so a
  // small shortfall has to be forgiven. The tolerance must stay small: 467 × 1.5 is 700.5 and
  // belongs to pixel 700. In the last case 119552/256 is exactly 467, and 467.66 × 1.5 is about
  // 701.5, in pixel 701.
  const Case cases[] = {
      {119637.0f / 256, "move 701,701"},
      {119638.0f / 256, "move 701,701"},  // rounded up instead
      {467.0f, "move 700,700"},           // 700.5: within pixel 700
      {119552.0f / 256 + 0.66f, "move 701,701"},
  };
  for (const Case& c : cases) {
    // The same value serves both axes, and its whole part is 467 in each case, so it matches the
    // SDL motion sent below.
    window.fine_pointer = wi::Vec2{c.fine, c.fine};
    EXPECT_EQ(feed({wi::testing::motion_event(467, 467)}), Lines{c.want}) << c.fine;
  }
}

TEST_F(WindowInput, PointerAndButtons) {
  window.scale = 2;  // SDL positions are window coordinates: pixels = 2 × coordinate
  // The motion to 30, 60 below is therefore 60, 120 in pixels and 20, 40 in points.
  ui->zoom = 1.5;    // points = pixels ÷ (1.5 × 2)
  // A button event carries the pointer's position, and none is known yet, so the press gives no
  // event.
  EXPECT_EQ(feed({wi::testing::button_event(SDL_BUTTON_LEFT, true)}), Lines{}) << "press before any motion";
  EXPECT_EQ(feed({wi::testing::motion_event(30, 60), wi::testing::button_event(SDL_BUTTON_LEFT, true),
                  wi::testing::button_event(SDL_BUTTON_RIGHT, true), wi::testing::button_event(SDL_BUTTON_MIDDLE, false),
                  wi::testing::button_event(SDL_BUTTON_X1, true), wi::testing::button_event(SDL_BUTTON_X2, true),
                  wi::testing::button_event(6, true)}),
            (Lines{"move 20,40", "press primary 20,40", "press secondary 20,40", "release middle 20,40",
                   "press extra1 20,40", "press extra2 20,40"}));
  // Buttons carry the modifiers held.
  EXPECT_EQ(feed({down(SDL_SCANCODE_LSHIFT, SDLK_LSHIFT, KMOD_LSHIFT), wi::testing::button_event(SDL_BUTTON_LEFT, false)}),
            Lines{"release primary 20,40 [shift]"});
  // Leaving forgets the position; a press then lands nowhere.
  EXPECT_EQ(feed({wi::testing::window_event(SDL_WINDOWEVENT_LEAVE), wi::testing::button_event(SDL_BUTTON_LEFT, true)}),
            Lines{"gone"});
  // The position is forgotten in the state itself and not just reported as gone.
  EXPECT_FALSE(state.pointer_pos);
  // Mouse events SDL makes up from touches are dropped; touches drive the pointer themselves.
  EXPECT_EQ(handle(wi::testing::motion_event(1, 1, SDL_TOUCH_MOUSEID)), (wi::EventOutcome{false, false}));
  // Passing these on would double each touch, as a finger already yields its own move and press.
  EXPECT_EQ(handle(wi::testing::button_event(SDL_BUTTON_LEFT, true, SDL_TOUCH_MOUSEID)), (wi::EventOutcome{false, false}));
  EXPECT_TRUE(wi::take_frame_input(state, window).events.empty());
}

// Motion is consumed by wants or using in different ways: a move goes by is_using_pointer, a drag
// in progress, while buttons and the wheel go by wants_pointer_input. The two halves set the flags
// opposite to each other to tell them apart.
TEST_F(WindowInput, PointerOutcomes) {
  ui->wants_pointer = true;
  ui->using_pointer = false;
  EXPECT_EQ(handle(wi::testing::motion_event(1, 1)), (wi::EventOutcome{true, false}));
  EXPECT_EQ(handle(wi::testing::button_event(SDL_BUTTON_LEFT, true)), (wi::EventOutcome{true, true}));
  EXPECT_EQ(handle(wi::testing::wheel_event(0, 1)), (wi::EventOutcome{true, true}));
  ui->using_pointer = true;
  ui->wants_pointer = false;
  EXPECT_EQ(handle(wi::testing::motion_event(2, 2)), (wi::EventOutcome{true, true}));
  // A release isn't consumed even while the pointer is in use, because wants_pointer is false.
  EXPECT_EQ(handle(wi::testing::button_event(SDL_BUTTON_LEFT, false)), (wi::EventOutcome{true, false}));
  // Leaving isn't consumed although the UI is using the pointer.
  EXPECT_EQ(handle(wi::testing::window_event(SDL_WINDOWEVENT_LEAVE)), (wi::EventOutcome{true, false}));
}

TEST_F(WindowInput, Wheel) {
  window.scale = 2;
  // SDL reports clicks: line units, signs as given, flipped devices turned back.
  EXPECT_EQ(feed({wi::testing::wheel_event(0, -1), wi::testing::wheel_event(0.5f, 2), wi::testing::wheel_event(0, 1, true)}),
            (Lines{"wheel line 0,-1", "wheel line 0.5,2", "wheel line -0,-1"}));
  // A pixel delta becomes points; SDL has none, other sources may.
  apply(we::MouseWheel{wi::WheelUnit::point, 0, 120});
  // Changed between two events of one frame, which shows that a delta is converted when it
  // arrives: 120 ÷ 2 is 60 before, and -30 ÷ (2 × 1.5) is -10 after.
  ui->zoom = 1.5;
  apply(we::MouseWheel{wi::WheelUnit::point, -30, 0});
  EXPECT_EQ(describe(wi::take_frame_input(state, window).events), (Lines{"wheel point 0,60", "wheel point -10,0"}));
}

TEST_F(WindowInput, TouchDrivesThePointer) {
  // Unequal sides show that each axis is scaled by its own: 0.1 × 1000 and 0.2 × 500 both give
  // 100.
  window.size = {1000, 500};
  using wi::testing::finger_event;
  // The first finger down takes over the pointer. The move comes before the press, so that the UI
  // knows the place before the button goes down there.
  EXPECT_EQ(feed({finger_event(SDL_FINGERDOWN, 5, 1, 0.1f, 0.2f, 0.5f)}),
            (Lines{"touch start #1 100,100 force 0.5", "move 100,100", "press primary 100,100"}));
  // A second finger while the first drives: its touch event and nothing else.
  EXPECT_EQ(feed({finger_event(SDL_FINGERDOWN, 5, 2, 0.5f, 0.5f), finger_event(SDL_FINGERMOTION, 5, 2, 0.6f, 0.5f),
                  finger_event(SDL_FINGERUP, 5, 2, 0.6f, 0.5f)}),
            (Lines{"touch start #2 500,250 force 1", "touch move #2 600,250 force 1", "touch end #2 600,250 force 1"}));
  // The finger lifts at 300, 100, but the release stays at 200, 100, where the pointer was last
  // moved. The pointer is then gone, since no finger rests on the glass.
  EXPECT_EQ(feed({finger_event(SDL_FINGERMOTION, 5, 1, 0.2f, 0.2f), finger_event(SDL_FINGERUP, 5, 1, 0.3f, 0.2f)}),
            (Lines{"touch move #1 200,100 force 1", "move 200,100", "touch end #1 300,100 force 1",
                   "release primary 200,100", "gone"}));
  // Cleared so that the next finger can drive the pointer.
  EXPECT_FALSE(state.pointer_touch_id);
  EXPECT_FALSE(state.pointer_pos);
  // A cancelled touch lets go of the pointer without a release.
  apply(we::TouchInput{5, 3, wi::TouchPhase::start, 10, 10, std::nullopt});
  // Without a release the UI doesn't take a cancelled touch for a click. These touches carry no
  // force, so their lines show none.
  apply(we::TouchInput{5, 3, wi::TouchPhase::cancel, 10, 10, std::nullopt});
  EXPECT_EQ(describe(wi::take_frame_input(state, window).events),
            (Lines{"touch start #3 10,10", "move 10,10", "press primary 10,10", "touch cancel #3 10,10", "gone"}));
  EXPECT_FALSE(state.pointer_touch_id);
}

TEST_F(WindowInput, TouchDeviceIdsAndOutcomes) {
  using wi::testing::finger_event;
  ui->wants_pointer = true;
  EXPECT_EQ(handle(finger_event(SDL_FINGERDOWN, 5, 1, 0, 0)), (wi::EventOutcome{true, true}));
  EXPECT_EQ(handle(finger_event(SDL_FINGERMOTION, 5, 1, 0, 0)), (wi::EventOutcome{true, false}));  // using pointer
  // The same finger number on another touch device, which must not be mixed up with the first.
  handle(finger_event(SDL_FINGERDOWN, 6, 1, 0, 0));
  handle(finger_event(SDL_FINGERDOWN, 5, 2, 0, 0));
  std::vector<std::uint64_t> devices;
  // Picks out the touch events and skips the pointer events that the driving finger adds, leaving
  // one entry per finger event in the order sent: devices 5, 5, 6, 5.
  for (const auto& e : wi::take_frame_input(state, window).events)
    if (auto* t = std::get_if<wi::Touch>(&e)) devices.push_back(t->device_id);
  ASSERT_EQ(devices.size(), 4u);
  // Compares the ids just with each other, so how the layer derives them from SDL's stays free:
  // one device keeps its id, and two devices differ.
  EXPECT_EQ(devices[0], devices[1]);
  EXPECT_EQ(devices[0], devices[3]);
  EXPECT_NE(devices[0], devices[2]);
}

TEST_F(WindowInput, WindowEventsTable) {
  struct Case {
    const char* name;
    SDL_Event event;
    wi::EventOutcome outcome;
    Lines events;
  };
  SDL_Event quit{};
  quit.type = SDL_QUIT;
  SDL_Event joystick{};
  joystick.type = SDL_JOYAXISMOTION;
  SDL_Event keymap{};
  keymap.type = SDL_KEYMAPCHANGED;
  SDL_Event pinch{};
  pinch.type = SDL_MULTIGESTURE;
  // SDL gives the change in finger distance; the UI gets a zoom factor, e to that power, here
  // about 1.65. No change gives exactly 1.
  pinch.mgesture.dDist = 0.5f;
  SDL_Event rotate{};
  rotate.type = SDL_MULTIGESTURE;
  // The distance change stays zero, so there is no zoom to report and the event counts as
  // unhandled.
  rotate.mgesture.dTheta = 0.3f;
  SDL_Event droptext{};
  droptext.type = SDL_DROPTEXT;
  char dragged[] = "some text";
  // SDL's field is a plain char pointer, and here it points at a local array, so handling the
  // event must not free it.
  droptext.drop.file = dragged;
  const Case cases[] = {
      {"focus gained", wi::testing::window_event(SDL_WINDOWEVENT_FOCUS_GAINED), {true, false}, {"focus on"}},
      {"focus lost", wi::testing::window_event(SDL_WINDOWEVENT_FOCUS_LOST), {true, false}, {"focus off"}},
      {"resized", wi::testing::window_event(SDL_WINDOWEVENT_SIZE_CHANGED), {true, false}, {}},
      {"moved", wi::testing::window_event(SDL_WINDOWEVENT_MOVED), {true, false}, {}},
      {"exposed", wi::testing::window_event(SDL_WINDOWEVENT_EXPOSED), {true, false}, {}},
      {"cursor entered", wi::testing::window_event(SDL_WINDOWEVENT_ENTER), {true, false}, {}},
      {"close requested", wi::testing::window_event(SDL_WINDOWEVENT_CLOSE), {true, false}, {}},
      {"quit", quit, {true, false}, {}},
      {"pinch", pinch, {true, false}, {"zoom " + wi::testing::num(std::exp(0.5f))}},
      {"rotation only", rotate, {false, false}, {}},
      {"dragged text carries no file", droptext, {true, false}, {}},
      {"another window's focus", wi::testing::window_event(SDL_WINDOWEVENT_FOCUS_GAINED, 99), {false, false}, {}},
      {"joystick", joystick, {false, false}, {}},
      {"keymap changed", keymap, {false, false}, {}},
  };
  // All cases share one state. Taking the frame after each keeps one case's events out of the
  // next.
  for (const Case& c : cases) {
    EXPECT_EQ(handle(c.event), c.outcome) << c.name;
    EXPECT_EQ(describe(wi::take_frame_input(state, window).events), c.events) << c.name;
  }
  // A pinch counts as pointer input, so it is consumed once the UI wants the pointer.
  ui->wants_pointer = true;
  EXPECT_EQ(handle(pinch), (wi::EventOutcome{true, true}));
}

TEST_F(WindowInput, FocusScaleAndTheme) {
  EXPECT_FALSE(wi::take_frame_input(state, window).focused) << "unfocused until the window says";
  handle(wi::testing::window_event(SDL_WINDOWEVENT_FOCUS_GAINED));
  EXPECT_TRUE(wi::take_frame_input(state, window).focused);
  EXPECT_TRUE(wi::take_frame_input(state, window).focused) << "focus stays between frames";

  window.scale = 2;
  handle(wi::testing::window_event(SDL_WINDOWEVENT_DISPLAY_CHANGED));
  // Read from the pending frame on purpose: taking a frame asks the window for its scale anyway,
  // which would hide whether the display change alone updated it.
  EXPECT_EQ(state.pending.viewports[wi::kRootViewport].native_pixels_per_point, 2.0f);

  EXPECT_EQ(apply(we::ThemeChanged{wi::Theme::dark}), (wi::EventOutcome{true, false}));
  EXPECT_EQ(wi::take_frame_input(state, window).system_theme, wi::Theme::dark);
}

TEST_F(WindowInput, FilesHoveredAndDropped) {
  apply(we::FileHovered{"/tmp/a.txt"});
  // The frame gets a copy of the hovered files, and the state keeps them until a cancel or a drop.
  EXPECT_EQ(wi::take_frame_input(state, window).hovered_files.size(), 1u);
  EXPECT_EQ(wi::take_frame_input(state, window).hovered_files.size(), 1u) << "shown every frame until it ends";
  apply(we::FileHoverCancelled{});
  EXPECT_TRUE(wi::take_frame_input(state, window).hovered_files.empty());

  // Hovering again first lets the drop below show that it ends the hover without a separate
  // cancel.
  apply(we::FileHovered{"/tmp/a.txt"});
  SDL_Event drop{};
  drop.type = SDL_DROPFILE;
  drop.drop.windowID = 7;
  char path[] = "/tmp/a.txt";
  // A local array again, which the handler must copy from and leave alone.
  drop.drop.file = path;
  EXPECT_EQ(handle(drop), (wi::EventOutcome{true, false}));
  const wi::FrameInput frame = wi::take_frame_input(state, window);
  EXPECT_TRUE(frame.hovered_files.empty());
  ASSERT_EQ(frame.dropped_files.size(), 1u);
  // SDL gives just a path, so the remaining fields stay empty.
  EXPECT_EQ(frame.dropped_files[0], (wi::DroppedFile{"/tmp/a.txt", "", "", std::nullopt, std::nullopt}));
  EXPECT_TRUE(wi::take_frame_input(state, window).dropped_files.empty()) << "a drop is handed over once";
}

TEST_F(WindowInput, TakeFrameInput) {
  // The scale given here differs from the window's below, to show which one the frame ends up
  // with.
  state = wi::create_input_state(ui, {.viewport_id = 42, .native_pixels_per_point = 1.25f,
                                      .theme = wi::Theme::light, .max_texture_side = 8192, .clock = &clock});
  // Until a frame is taken the scale is kept under the root id; the first frame then has it under
  // the viewport's own id, 42.
  EXPECT_EQ(state.pending.viewports[wi::kRootViewport].native_pixels_per_point, 1.25f);
  window.scale = 2;
  window.size = {1000, 700};
  ui->zoom = 1.25;
  clock.advance(std::chrono::milliseconds(1500));
  handle(wi::testing::motion_event(10, 10));
  wi::FrameInput first = wi::take_frame_input(state, window);
  EXPECT_EQ(first.viewport_id, 42u);
  // The window's current scale has replaced the 1.25 from creation, with no event announcing the
  // change.
  EXPECT_EQ(first.viewports[42].native_pixels_per_point, 2.0f);
  ASSERT_TRUE(first.time);
  // The frame's time is in seconds on the given clock: 1500 ms is 1.5.
  EXPECT_DOUBLE_EQ(*first.time, 1.5);
  ASSERT_TRUE(first.screen_rect);
  // The window's size in points: pixels ÷ (scale × zoom), so 1000 ÷ 2.5 is 400 and 700 ÷ 2.5 is
  // 280.
  EXPECT_EQ(*first.screen_rect, (wi::Rect{{0, 0}, {400, 280}}));
  EXPECT_EQ(first.max_texture_side, 8192u);
  EXPECT_EQ(first.system_theme, wi::Theme::light);
  EXPECT_EQ(first.events.size(), 1u);
  EXPECT_TRUE(state.last_frame_had_events);

  wi::FrameInput second = wi::take_frame_input(state, window);
  EXPECT_TRUE(second.events.empty());
  EXPECT_FALSE(second.max_texture_side) << "handed over with the first frame only";
  EXPECT_TRUE(second.screen_rect);
  // Tells of the frame just taken, so an empty one turns it off again.
  EXPECT_FALSE(state.last_frame_had_events);

  window.size = {0, 0};  // minimised
  EXPECT_FALSE(wi::take_frame_input(state, window).screen_rect);
  // One side of zero is enough to leave the rectangle out; the UI is not given an area it can't
  // lay out in.
  window.size = {1000, 0};
  EXPECT_FALSE(wi::take_frame_input(state, window).screen_rect);
}

TEST_F(WindowInput, EventsOfOtherWindowsAreLeftAlone) {
  SDL_Event key = down(SDL_SCANCODE_A, SDLK_a);
  // The fake window answers to 7, so this key belongs to a window that some other part of the
  // program handles.
  key.key.windowID = 99;
  SDL_Event motion = wi::testing::motion_event(5, 5);
  motion.motion.windowID = 99;
  EXPECT_EQ(handle(key), (wi::EventOutcome{false, false}));
  EXPECT_EQ(handle(motion), (wi::EventOutcome{false, false}));
  // Nothing was queued either, so the refusal isn't limited to the returned outcome.
  EXPECT_TRUE(wi::take_frame_input(state, window).events.empty());
}

}  // namespace
