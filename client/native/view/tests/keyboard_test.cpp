// Keys, text and clipboard commands into RFB key events, from SDL events through the
// window-input layer as the application runs them.

#include <gtest/gtest.h>

#include "layouts.hpp"
#include "rfb_fixture.hpp"
#include "tessary/log.hpp"
#include "tessary/view/keyboard.hpp"
#include "tessary/window_input/input_state.hpp"
#include "tessary/window_input/keymap.hpp"

#include <set>

namespace v = tessary::view;
namespace wi = tessary::window_input;
namespace rfb = tessary::rfb;
using Strokes = std::vector<std::string>;

namespace {

// Stands in for the UI layer that the input state is created with. It reports a zoom of 1 and no
// interest in pointer or keyboard, so the tests run with a UI that lays no claim to the events
// they feed in.
struct Ui final : wi::UiContext {
  float zoom_factor() const override { return 1; }
  bool wants_pointer_input() const override { return false; }
  bool is_using_pointer() const override { return false; }
  bool wants_keyboard_input() const override { return false; }
};

// A window without a real window system behind it. What it says about the keyboard comes from
// layout and group when a layout is set, and from altgr alone when none is, so one object can play
// both a system that tells its keymap and one that does not. The setters do nothing because no
// test here looks at the cursor or the input method.
struct Window final : wi::InputWindow {
  std::uint32_t id() const override { return 0; }
  wi::DisplayKind display_kind() const override { return wi::DisplayKind::none; }
  float scale_factor() const override { return 1; }
  wi::PixelSize inner_size() const override { return {800, 600}; }
  // With a layout set, the altgr flag is ignored: the table decides for the current group. That is
  // how the same "us,de" table makes Right Alt plain Alt in group 0 and a level-3 shift in group
  // 1.
  bool right_alt_is_altgr() const override { return layout ? layout->right_alt_is_level3(group) : altgr; }
  // An empty answer means the keymap is unknown or has nothing for this key. The table rows with
  // layout none rely on it: Ctrl+Shift+t then goes out as 0x0074 (t) instead of 0x0054 (T).
  std::optional<std::uint32_t> shifted_keysym(SDL_Scancode sc) const override {
    return layout ? layout->shifted(sc, group) : std::nullopt;
  }
  // The second argument is left unnamed and plays no part: the answer depends on the scancode and
  // the group alone.
  std::optional<std::uint32_t> chord_keysym(SDL_Scancode sc, bool) const override {
    return layout ? layout->chord(sc, group) : std::nullopt;
  }
  void set_cursor_icon(wi::CursorIcon) override {}
  void set_cursor_visible(bool) override {}
  void set_ime_allowed(bool) override {}
  void set_ime_cursor_area(wi::Vec2, wi::Vec2) override {}
  bool altgr = false;  // without a layout: Right Alt is a level-3 shift, as on a German layout
  // Borrowed, not owned. The test that points it at a table has to keep that table alive for as
  // long as it feeds events.
  const wi::LayoutKeysyms* layout = nullptr;  // none: the window system tells no keymap
  int group = 0;                            // the layout group the keys are typed in
};

using tessary::view::testing::shift_levels;

// Builds a key event with the modifier state written out by hand. The tests follow SDL's
// convention: a modifier's own press already carries its bit and its release no longer does, so
// Ctrl down has KMOD_LCTRL and Ctrl up has 0. The repeat field is not set, so a held key is
// written as a second press with no release between.
SDL_Event key(bool down, SDL_Scancode sc, SDL_Keycode sym, Uint16 mod) {
  SDL_Event e{};
  e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
  e.key.keysym.scancode = sc;
  e.key.keysym.sym = sym;
  e.key.keysym.mod = mod;
  return e;
}
// Builds the text event that SDL sends after a key press that types something. The text is UTF-8
// and is cut to the event's fixed buffer, terminator included, so it has to stay short.
SDL_Event text(const char* t) {
  SDL_Event e{};
  e.type = SDL_TEXTINPUT;
  SDL_strlcpy(e.text.text, t, sizeof e.text.text);
  return e;
}

class Keyboard : public ::testing::Test {
 protected:
  // Each SDL event in a frame of its own, as a user types.
  Strokes frames(std::initializer_list<SDL_Event> events) {
    // Each event goes through the whole path before the next one is looked at: the window layer
    // records it, the frame's input is taken, and the keyboard code turns that into RFB key
    // events.
    for (const SDL_Event& e : events) {
      wi::handle_window_event(state, window, e);
      forward(wi::take_frame_input(state, window));
      // Gathered over the frames because forward overwrites result each time. With V down in one
      // frame and V up in the next, the request made by the press would otherwise be gone when the
      // test looks.
      paste_files = paste_files || result.paste_files_requested;
    }
    return sent();
  }
  // Every SDL event within one frame, as auto-type or a stalled frame delivers them.
  Strokes one_frame(const std::vector<SDL_Event>& events) {
    // All events are recorded before the one frame is taken, so the modifiers the frame reports
    // are those after the last event. A Ctrl pressed and let go within the sequence shows only in
    // the modifiers the key events themselves carry. Unlike frames, this does not touch
    // paste_files.
    for (const SDL_Event& e : events) wi::handle_window_event(state, window, e);
    forward(wi::take_frame_input(state, window));
    return sent();
  }
  // As the view runs it, with the client's hotkeys kept back.
  void forward(const wi::FrameInput& frame) {
    // The event list is passed by address and the frame outlives the call, so nothing here needs a
    // copy. An empty channel function means there is no clipboard channel, and pasted text then
    // goes by cut text.
    result = v::forward_keyboard(*rfb.handle, viewer,
                                 {focus, frame.modifiers, &frame.events, paste_allowed, v::client_hotkey, channel});
  }
  // Takes the key events queued since the last call and writes each as its keysym and a sign,
  // "0x0063+" for c down and "0x0063-" for c up. Reading empties the queue, so a test sees only
  // the strokes of its latest step. Inputs of other kinds are skipped, but they are taken off the
  // queue as well.
  Strokes sent() {
    Strokes out;
    for (const auto& item : rfb.inputs())
      if (const auto* k = std::get_if<rfb::input::Key>(&item)) out.push_back(v::keysym_text(k->keysym) + (k->down ? "+" : "-"));
    return out;
  }

  std::shared_ptr<Ui> ui = std::make_shared<Ui>();
  Window window;
  // Initialised from ui, so it has to stay declared after it. Tables assign a fresh state per
  // case, which forgets the keys and modifiers that the previous case left held.
  wi::WindowInputState state = wi::create_input_state(ui, {});
  v::testing::TestRfb rfb;
  // What the keyboard code remembers between frames: the modifiers and keys it has sent down, and
  // the zoom and pan that a hotkey can reset. It has to be reset together with state, or a new
  // case starts with keys the old one still holds.
  v::ViewerState viewer;
  v::KeyboardResult result;
  bool focus = true, paste_allowed = true, paste_files = false;
  std::function<bool(std::string_view)> channel;  // the clipboard channel's way in, when there is one
};

// The press of C reaches the keyboard code as a copy command, not as a key, so it sends a whole
// stroke of its own, c down and c up. The later release of C is still an ordinary key event and
// adds the second 0x0063-.
TEST_F(Keyboard, CtrlCAsTheCopyCommand) {
  tessary::log::Capture capture;
  EXPECT_EQ(frames({key(true, SDL_SCANCODE_LCTRL, SDLK_LCTRL, KMOD_LCTRL), key(true, SDL_SCANCODE_C, SDLK_c, KMOD_LCTRL),
                    key(false, SDL_SCANCODE_C, SDLK_c, KMOD_LCTRL), key(false, SDL_SCANCODE_LCTRL, SDLK_LCTRL, 0)}),
            (Strokes{"0xFFE3+", "0x0063+", "0x0063-", "0x0063-", "0xFFE3-"}));
  // Only the release of C is logged as a chord, hence one record with pressed false. The press
  // appears under the copy message instead.
  const auto chord = capture.with_message("kbd: Chord");
  ASSERT_EQ(chord.size(), 1u);
  EXPECT_EQ(*chord[0].field("ks"), "0x0063");
  EXPECT_EQ(*chord[0].field("pressed"), "false");
  EXPECT_TRUE(capture.contains("kbd: Copy (synthesising Ctrl+C)"));
  // One record for Ctrl going down and one for it coming up, matching the two 0xFFE3 strokes
  // above.
  EXPECT_EQ(capture.with_message("kbd: Ctrl").size(), 2u);
}

// Paste works like copy in that the press of V becomes a command and sends a full stroke. It
// differs at the release: a forwarded one would show as a second 0x0076-, as it does for C. The
// clipboard holds plain text, so it goes out as cut text and no file paste is asked for.
TEST_F(Keyboard, CtrlVSendsTheTextAheadOfTheStroke) {
  state.clipboard.in_process = "hello";
  EXPECT_EQ(frames({key(true, SDL_SCANCODE_LCTRL, SDLK_LCTRL, KMOD_LCTRL), key(true, SDL_SCANCODE_V, SDLK_v, KMOD_LCTRL),
                    key(false, SDL_SCANCODE_V, SDLK_v, KMOD_LCTRL)}),
            (Strokes{"0xFFE3+", "0x0076+", "0x0076-"})) << "the release of V is not forwarded";
  EXPECT_EQ(rfb.cut_texts(), std::vector<std::string>{"hello"});
  EXPECT_FALSE(paste_files);
}

// With the clipboard channel the text goes there, ahead of the stroke, and none by cut text:
// whether the channel took it or not.
TEST_F(Keyboard, CtrlVSendsTheTextOnTheClipboardChannelWhenThereIsOne) {
  // Both answers of the channel must give the same result. A refusal must not make the text fall
  // back to cut text, which would send it by the other way after all.
  for (const bool taken : {true, false}) {
    SCOPED_TRACE(taken);
    std::vector<std::string> on_channel;
    Strokes before;
    channel = [&](std::string_view text) {
      on_channel.emplace_back(text);
      // Reads the queue at the moment the text is handed over. It finds Ctrl down and nothing of
      // V, which proves the order. As reading empties the queue, the strokes that frames returns
      // afterwards begin with 0x0076+.
      before = sent();
      return taken;
    };
    state.clipboard.in_process = "Ωmega paste ß €";
    // No Ctrl key event is fed in: the KMOD_LCTRL bit on V is enough to have Ctrl pressed first.
    // The Ctrl release at the end leaves no modifier held, so the second turn of the loop starts
    // out like the first.
    EXPECT_EQ(frames({key(true, SDL_SCANCODE_V, SDLK_v, KMOD_LCTRL), key(false, SDL_SCANCODE_V, SDLK_v, KMOD_LCTRL),
                      key(false, SDL_SCANCODE_LCTRL, SDLK_LCTRL, 0)}),
              (Strokes{"0x0076+", "0x0076-", "0xFFE3-"}));
    EXPECT_EQ(on_channel, std::vector<std::string>{"Ωmega paste ß €"});
    EXPECT_EQ(before, Strokes{"0xFFE3+"}) << "the text goes ahead of the stroke";
    EXPECT_TRUE(rfb.cut_texts().empty());
  }
  // Without the session's permission it goes nowhere.
  paste_allowed = false;
  // Stays false unless the channel is called; the function below sets it and reports the text as
  // taken in one expression.
  bool called = false;
  // Replaced before more events are fed in, because the function from the loop refers to variables
  // that no longer exist.
  channel = [&](std::string_view) { return called = true; };
  frames({key(true, SDL_SCANCODE_V, SDLK_v, KMOD_LCTRL)});
  EXPECT_FALSE(called);
}

// Permission governs the text, not the keys. Ctrl and the v stroke still go out, so the workspace
// can paste from its own clipboard, while the local text is sent nowhere.
TEST_F(Keyboard, PasteWithoutPermissionKeepsTheTextLocal) {
  paste_allowed = false;
  state.clipboard.in_process = "secret";
  EXPECT_EQ(frames({key(true, SDL_SCANCODE_V, SDLK_v, KMOD_LCTRL)}), (Strokes{"0xFFE3+", "0x0076+", "0x0076-"}));
  EXPECT_TRUE(rfb.cut_texts().empty());
}

TEST_F(Keyboard, PasteRequestsForFiles) {
  struct Case {
    const char* name;
    const char* clipboard;
    bool files;
  };
  const Case cases[] = {
      {"an empty clipboard gives the Paste key", "", true},
      {"copy and a file URL", "copy\nfile:///home/u/a.txt", true},
      {"CUT with spaces", "  CUT \r\n", true},
      {"text that only mentions files", "file list", false},
      {"a URL in upper case is text", "FILE:///x", false},
  };
  for (const Case& c : cases) {
    viewer = {};
    paste_files = false;
    state.clipboard.in_process = c.clipboard;
    rfb.inputs();
    // Emptied so that cut text left by the previous case cannot be counted against this one.
    rfb.cut_texts();
    frames({key(true, SDL_SCANCODE_V, SDLK_v, KMOD_LCTRL), key(false, SDL_SCANCODE_V, SDLK_v, KMOD_LCTRL),
            key(false, SDL_SCANCODE_LCTRL, SDLK_LCTRL, 0)});
    EXPECT_EQ(paste_files, c.files) << c.name;
    // The two text rows check only that no file paste was asked for.
    if (c.files) {
      EXPECT_TRUE(rfb.cut_texts().empty()) << c.name;
    }
  }
}

// Alt+V asks for files without regard to the clipboard, which this test never fills. The v text
// that SDL sends after the press must not undo the request. The strokes of this sequence are
// checked in the larger table further down.
TEST_F(Keyboard, AltVAsksForAFilePaste) {
  frames({key(true, SDL_SCANCODE_LALT, SDLK_LALT, KMOD_LALT), key(true, SDL_SCANCODE_V, SDLK_v, KMOD_LALT), text("v")});
  EXPECT_TRUE(paste_files);
}

TEST_F(Keyboard, KeyTable) {
  struct Case {
    const char* name;
    std::vector<SDL_Event> events;
    Strokes strokes;
  };
  // These rows run without a keymap. Text keysyms follow one rule: é is 0xE9 and stays as it is,
  // while the euro sign, 0x20AC, becomes 0x01000000 + 0x20AC = 0x10020AC. In the power and volume
  // row no Ctrl key event is given: the first key's modifier bits press Ctrl and the second key's
  // empty bits let it go, while the keys themselves send nothing.
  const Case cases[] = {
      {"Shift+A types the text A; the key itself is dropped",
       {key(true, SDL_SCANCODE_LSHIFT, SDLK_LSHIFT, KMOD_LSHIFT), key(true, SDL_SCANCODE_A, SDLK_a, KMOD_LSHIFT), text("A")},
       {"0xFFE1+", "0x0041+", "0x0041-"}},
      {"text: Latin-1 keeps its code point, the rest is offset", {text("\u00E9"), text("\u20AC")},
       {"0x00E9+", "0x00E9-", "0x10020AC+", "0x10020AC-"}},
      {"Alt+Tab", {key(true, SDL_SCANCODE_LALT, SDLK_LALT, KMOD_LALT), key(true, SDL_SCANCODE_TAB, SDLK_TAB, KMOD_LALT),
                   key(false, SDL_SCANCODE_TAB, SDLK_TAB, KMOD_LALT)},
       {"0xFFE9+", "0xFF09+", "0xFF09-"}},
      {"Return and arrows without a chord", {key(true, SDL_SCANCODE_RETURN, SDLK_RETURN, 0), key(true, SDL_SCANCODE_LEFT, SDLK_LEFT, 0)},
       {"0xFF0D+", "0xFF51+"}},
      {"F5 alone sends nothing", {key(true, SDL_SCANCODE_F5, SDLK_F5, 0), key(false, SDL_SCANCODE_F5, SDLK_F5, 0)}, {}},
      {"Ctrl+F5 is a chord without a keysym", {key(true, SDL_SCANCODE_F5, SDLK_F5, KMOD_LCTRL)}, {"0xFFE3+"}},
      {"power, volume: F33 to F35 never reach the workspace", {key(true, SDL_SCANCODE_POWER, SDLK_POWER, KMOD_LCTRL),
                                                                key(true, SDL_SCANCODE_VOLUMEUP, SDLK_VOLUMEUP, 0)},
       {"0xFFE3+", "0xFFE3-"}},
      {"a held key's repeats are presses", {key(true, SDL_SCANCODE_BACKSPACE, SDLK_BACKSPACE, 0),
                                            key(true, SDL_SCANCODE_BACKSPACE, SDLK_BACKSPACE, 0)},
       {"0xFF08+", "0xFF08+"}},
  };
  for (const Case& c : cases) {
    // Several rows end with Shift, Alt or Ctrl still held, so each case starts from an empty input
    // state and an empty viewer.
    state = wi::create_input_state(ui, {});
    viewer = {};
    Strokes got;
    for (const SDL_Event& e : c.events) {
      const Strokes s = frames({e});
      got.insert(got.end(), s.begin(), s.end());
    }
    EXPECT_EQ(got, c.strokes) << c.name;
  }
}

// What is typed may be a password, so the log may name special keys but must not give away text.
// The three events take three paths: Ctrl+F5 is a chord with no keysym, F5 alone is a plain key
// that is dropped, and the text goes out as committed text.
TEST_F(Keyboard, LogsNameTheKeysNotTheText) {
  tessary::log::Capture capture;
  frames({key(true, SDL_SCANCODE_F5, SDLK_F5, KMOD_LCTRL), key(true, SDL_SCANCODE_F5, SDLK_F5, 0), text("p\u00E9")});
  const auto dropped = capture.with_message("kbd: Chord-NoKeysym (DROPPED)");
  ASSERT_EQ(dropped.size(), 1u);
  EXPECT_EQ(*dropped[0].field("key"), "F5");
  EXPECT_EQ(*dropped[0].field("chord"), "true");
  const auto plain = capture.with_message("kbd: Plain-Key (no chord, no Text \xE2\x80\x94 dropped)");
  ASSERT_EQ(plain.size(), 1u);
  EXPECT_EQ(plain[0].level, tessary::log::Level::debug);
  const auto typed = capture.with_message("kbd: committed text");
  // The text is two characters in three bytes of UTF-8, so two records also show that it is split
  // by character and not by byte.
  ASSERT_EQ(typed.size(), 2u) << "one per character";
  for (const auto& e : typed) {
    EXPECT_EQ(*e.field("source"), "Text");
    // The count is the real guard: source being the only field, a character or keysym added to the
    // record later would fail here.
    EXPECT_EQ(e.fields.size(), 1u) << "no character, no keysym";
  }
}

// Ctrl+0 is acted on in the client. Ctrl itself has already been sent down, but 0x0030+ is missing
// because the press of 0 is kept back.
TEST_F(Keyboard, CtrlZeroResetsTheZoom) {
  viewer.zoom = 3;
  viewer.pan = {10, 20};
  EXPECT_EQ(frames({key(true, SDL_SCANCODE_0, SDLK_0, KMOD_LCTRL)}), Strokes{"0xFFE3+"});
  EXPECT_EQ(viewer.zoom, 1.0f);
  EXPECT_EQ(viewer.pan, (v::Vec2{0, 0}));
  // The viewer has changed without any new picture from the workspace, so the caller must be told
  // to draw again.
  EXPECT_TRUE(result.repaint);
  // Ctrl is still held and was sent before, so only the 0 shows up here. A release without a press
  // is accepted, and the larger table expects the same for Alt+0.
  EXPECT_EQ(frames({key(false, SDL_SCANCODE_0, SDLK_0, KMOD_LCTRL)}), Strokes{"0x0030-"}) << "the release goes on";
}

// Covers losing and regaining focus with keys down. Anything still held when focus goes would stay
// pressed in the workspace, since its real release may never reach this window.
TEST_F(Keyboard, NothingWithoutFocusAndHeldKeysAreLetGo) {
  // The strokes returned here are not checked, but taking them empties the queue, so the next read
  // sees only the releases.
  frames({key(true, SDL_SCANCODE_LSHIFT, SDLK_LSHIFT, KMOD_LSHIFT), key(true, SDL_SCANCODE_LEFT, SDLK_LEFT, KMOD_LSHIFT)});
  // The view loses focus with Shift and Left held.
  v::release_held_keys(*rfb.handle, viewer);
  // Ordinary keys go up before modifiers, so Left comes before Shift.
  EXPECT_EQ(sent(), (Strokes{"0xFF51-", "0xFFE1-"}));
  focus = false;
  // The window layer still sees Shift held, yet without focus neither the modifier, the key nor
  // its text is sent.
  EXPECT_EQ(frames({key(true, SDL_SCANCODE_A, SDLK_a, KMOD_LSHIFT), text("A")}), Strokes{});
  // Focus returns while Shift is still down: it is pressed again.
  focus = true;
  // The releases above also cleared what the viewer believes it has sent, so a Shift that is still
  // held counts as new and goes down again. B sends nothing: with Shift alone it is not a chord,
  // and the text that would type it does not follow.
  EXPECT_EQ(frames({key(true, SDL_SCANCODE_B, SDLK_b, KMOD_LSHIFT)}), Strokes{"0xFFE1+"});
}

TEST_F(Keyboard, ClientHotkeysStayInTheClient) {
  // Filled in by position, so a change in the order of the Modifiers fields changes what this test
  // means.
  const wi::Modifiers all{true, true, true, false, true};
  EXPECT_TRUE(v::client_hotkey(wi::KeyEvent{wi::Key::Z, wi::Key::Z, true, false, all}, all));
  // The current modifiers are empty and the key is on its way up, yet it is still a hotkey: a key
  // event is judged by the modifiers it carries.
  EXPECT_TRUE(v::client_hotkey(wi::KeyEvent{wi::Key::Q, wi::Key::Q, false, false, all}, {}));
  // A copy or paste command carries no modifiers of its own, so the second argument decides.
  EXPECT_TRUE(v::client_hotkey(wi::Copy{}, all)) << "Ctrl+Alt+Shift+C arrives as copy";
  EXPECT_TRUE(v::client_hotkey(wi::Paste{"x"}, all));
  // The form a paste takes when there is no text to give: the Paste key, with V as the physical
  // key.
  EXPECT_TRUE(v::client_hotkey(wi::KeyEvent{wi::Key::Paste, wi::Key::V, true, false, all}, all));
  EXPECT_FALSE(v::client_hotkey(wi::KeyEvent{wi::Key::X, wi::Key::X, true, false, all}, all));
  // One of the three modifiers is missing, so the same Z and the same copy command now belong to
  // the workspace.
  const wi::Modifiers two{true, true, false, false, true};
  EXPECT_FALSE(v::client_hotkey(wi::KeyEvent{wi::Key::Z, wi::Key::Z, true, false, two}, two));
  EXPECT_FALSE(v::client_hotkey(wi::Copy{}, two));
}

// What the workspace receives for key strokes as SDL delivers them: a key down followed by its
// text, then the key up. Each sequence is run once a frame per event, as a user types, and once
// within a single frame, as auto-type or a stalled frame delivers it: a chord key is pressed
// once, never also typed as its text; every key sent down comes back up, whichever is let go
// first; AltGr types its character with no Alt; a hotkey sends nothing but the modifiers.
TEST_F(Keyboard, WhatTheWorkspaceReceives) {
  const auto d = [](SDL_Scancode sc, SDL_Keycode sym, Uint16 mod) { return key(true, sc, sym, mod); };
  const auto u = [](SDL_Scancode sc, SDL_Keycode sym, Uint16 mod) { return key(false, sc, sym, mod); };
  constexpr Uint16 ctrl = KMOD_LCTRL, alt = KMOD_LALT, shift = KMOD_LSHIFT;
  const SDL_Event ctrl_down = d(SDL_SCANCODE_LCTRL, SDLK_LCTRL, ctrl), ctrl_up = u(SDL_SCANCODE_LCTRL, SDLK_LCTRL, 0);
  const SDL_Event alt_down = d(SDL_SCANCODE_LALT, SDLK_LALT, alt), alt_up = u(SDL_SCANCODE_LALT, SDLK_LALT, 0);
  const SDL_Event altgr_down = d(SDL_SCANCODE_RALT, SDLK_RALT, KMOD_RALT), altgr_up = u(SDL_SCANCODE_RALT, SDLK_RALT, 0);
  // E and Z take the modifiers as an argument because their rows press and release them under
  // differing ones. A release carries whatever is still held at that moment, which is how the rows
  // express who lets go first.
  const auto e_down = [&](Uint16 mod) { return d(SDL_SCANCODE_E, SDLK_e, mod); };
  const auto e_up = [&](Uint16 mod) { return u(SDL_SCANCODE_E, SDLK_e, mod); };
  const auto z_down = [&](Uint16 mod) { return d(SDL_SCANCODE_Z, SDLK_z, mod); };
  const auto z_up = [&](Uint16 mod) { return u(SDL_SCANCODE_Z, SDLK_z, mod); };
  // The second layout of two in effect, as a layout switcher locks it; SDL's keycodes (on X11) are
  // still the first layout's.
  enum Layout { none, us, de, us_de_on_de, us_fr_on_fr, us_ru_on_ru, us_de_on_us };
  // The window keeps only a pointer to one of these, so they have to live until the loops below
  // are done. A name with two layouts makes one table with two groups, and the window's group
  // picks between them.
  const wi::LayoutKeysyms us_levels = shift_levels("us"), de_levels = shift_levels("de"),
                          us_de_levels = shift_levels("us,de"), us_fr_levels = shift_levels("us,fr"),
                          us_ru_levels = shift_levels("us,ru");
  const auto ctrl_key = [](const char* ks) { return Strokes{"0xFFE3+", std::string(ks) + "+", std::string(ks) + "-", "0xFFE3-"}; };
  // For the key strokes where Ctrl encloses the key. The keycode is given apart from the scancode
  // because the two may disagree: the scancode is the place on the board, the keycode what SDL
  // believes is printed there.
  const auto ctrl_of = [&](SDL_Scancode sc, SDL_Keycode sym) {
    return std::vector<SDL_Event>{ctrl_down, d(sc, sym, ctrl), u(sc, sym, ctrl), ctrl_up};
  };
  // The argument is the set of other modifiers held. The press adds Shift to it and the release
  // leaves Shift out, in keeping with the convention of key().
  const auto shift_down = [&](Uint16 mod) { return d(SDL_SCANCODE_LSHIFT, SDLK_LSHIFT, mod | shift); };
  const auto shift_up = [&](Uint16 mod) { return u(SDL_SCANCODE_LSHIFT, SDLK_LSHIFT, mod); };
  // A key typed with Ctrl (no text follows) or Alt (SDL follows the press with the key's text).
  const auto chord = [&](const SDL_Event& mod_down, Uint16 mod, SDL_Scancode sc, SDL_Keycode sym, const char* typed) {
    // The modifier goes down first, then Shift, then the key; the releases run in the reverse
    // order. The closing release reuses the scancode and keycode of mod_down, so one helper serves
    // Ctrl and Alt.
    std::vector<SDL_Event> events{mod_down, shift_down(mod), d(sc, sym, mod | shift)};
    // SDL sends no text with Ctrl held, so Ctrl rows pass a null pointer; an empty string would
    // add an empty text event instead.
    if (typed != nullptr) events.push_back(text(typed));
    for (const SDL_Event& e : {u(sc, sym, mod | shift), shift_up(mod), u(mod_down.key.keysym.scancode, mod_down.key.keysym.sym, 0)})
      events.push_back(e);
    return events;
  };
  // Ctrl (Control_L) and Alt (Alt_L) chords typed with Shift, a frame per event and within one.
  const auto ctrl_shift = [](const char* ks) {
    return Strokes{"0xFFE3+", "0xFFE1+", std::string(ks) + "+", std::string(ks) + "-", "0xFFE1-", "0xFFE3-"};
  };
  // Within one frame both modifiers are let go together at its end, in the fixed order Ctrl,
  // Shift, Alt. So Ctrl goes up before Shift here, though the user let go of Shift first.
  const auto ctrl_shift_one_frame = [](const char* ks) {
    return Strokes{"0xFFE3+", "0xFFE1+", std::string(ks) + "+", std::string(ks) + "-", "0xFFE3-", "0xFFE1-"};
  };
  const auto alt_shift = [](const char* ks) {
    return Strokes{"0xFFE9+", "0xFFE1+", std::string(ks) + "+", std::string(ks) + "-", "0xFFE1-", "0xFFE9-"};
  };
  // The same fixed order puts Shift ahead of Alt on the way down as well as up, whereas a frame
  // per event keeps the order in which they were pressed.
  const auto alt_shift_one_frame = [](const char* ks) {
    return Strokes{"0xFFE1+", "0xFFE9+", std::string(ks) + "+", std::string(ks) + "-", "0xFFE1-", "0xFFE9-"};
  };
  // One key sequence with the strokes it must give in both ways of running it. If within_one_frame
  // is left out, expected holds for both; an empty Strokes there is different and demands that
  // nothing at all is sent, as for the hotkeys.
  struct Case {
    const char* name;
    Layout layout;
    std::vector<SDL_Event> events;
    Strokes expected;
    // Within one frame the modifiers a key carries are pressed together (Ctrl, Shift, Alt), and a
    // modifier pressed for a key kept back is never sent.
    std::optional<Strokes> within_one_frame{};
  };
  // Scancodes name the place on the board. In a de row the keycode is German, so the place of Y
  // carries SDLK_z; in a us,de row it is still the first layout's SDLK_y, and the z (0x007A) must
  // come from the window's table. Alt+Shift+1 shows why the text has to be swallowed: the chord
  // has already sent 0x0021, and typing "!" as well would send it twice. A key goes up under the
  // keysym it went down with, whatever Shift does meanwhile.
  const Case cases[] = {
      {"e alone is typed as its text", us, {e_down(0), text("e"), e_up(0)}, {"0x0065+", "0x0065-"}},
      {"Alt+e is one e", us, {alt_down, e_down(alt), text("e"), e_up(alt), alt_up},
       {"0xFFE9+", "0x0065+", "0x0065-", "0xFFE9-"}},
      {"Alt+e held: each repeat is one press", us,
       {alt_down, e_down(alt), text("e"), e_down(alt), text("e"), e_up(alt), alt_up},
       {"0xFFE9+", "0x0065+", "0x0065+", "0x0065-", "0xFFE9-"}},
      // With Shift a chord key goes out as what the layout types with Shift: sent its unshifted
      // keysym with Shift down, the workspace would let go of Shift or turn Caps Lock on.
      {"Ctrl+Shift+t is T", us, chord(ctrl_down, ctrl, SDL_SCANCODE_T, SDLK_t, nullptr), ctrl_shift("0x0054"),
       ctrl_shift_one_frame("0x0054")},
      {"Alt+Shift+1 is !, not also typed", us, chord(alt_down, alt, SDL_SCANCODE_1, SDLK_1, "!"), alt_shift("0x0021"),
       alt_shift_one_frame("0x0021")},
      {"Alt+Shift+period is >", us, chord(alt_down, alt, SDL_SCANCODE_PERIOD, SDLK_PERIOD, ">"), alt_shift("0x003E"),
       alt_shift_one_frame("0x003E")},
      {"Ctrl+Shift+1 is ! (SDL sends no text)", us, chord(ctrl_down, ctrl, SDL_SCANCODE_1, SDLK_1, nullptr),
       ctrl_shift("0x0021"), ctrl_shift_one_frame("0x0021")},
      {"German: Ctrl+Shift+t is T", de, chord(ctrl_down, ctrl, SDL_SCANCODE_T, SDLK_t, nullptr), ctrl_shift("0x0054"),
       ctrl_shift_one_frame("0x0054")},
      {"German: Alt+Shift+1 is !", de, chord(alt_down, alt, SDL_SCANCODE_1, SDLK_1, "!"), alt_shift("0x0021"),
       alt_shift_one_frame("0x0021")},
      {"German: Alt+Shift+period is :", de, chord(alt_down, alt, SDL_SCANCODE_PERIOD, SDLK_PERIOD, ":"),
       alt_shift("0x003A"), alt_shift_one_frame("0x003A")},
      {"German: Ctrl+Shift+1 is !", de, chord(ctrl_down, ctrl, SDL_SCANCODE_1, SDLK_1, nullptr), ctrl_shift("0x0021"),
       ctrl_shift_one_frame("0x0021")},
      {"German: Ctrl+Shift+z, the key at the place of Y, is Z", de,
       chord(ctrl_down, ctrl, SDL_SCANCODE_Y, SDLK_z, nullptr), ctrl_shift("0x005A"), ctrl_shift_one_frame("0x005A")},
      {"no keymap from the window system: Ctrl+Shift+t is t as before", none,
       chord(ctrl_down, ctrl, SDL_SCANCODE_T, SDLK_t, nullptr), ctrl_shift("0x0074"), ctrl_shift_one_frame("0x0074")},
      {"Ctrl+Shift+t let go Shift first: T goes up as T", us,
       {ctrl_down, shift_down(ctrl), d(SDL_SCANCODE_T, SDLK_t, ctrl | shift), shift_up(ctrl), u(SDL_SCANCODE_T, SDLK_t, ctrl),
        ctrl_up},
       {"0xFFE3+", "0xFFE1+", "0x0054+", "0xFFE1-", "0x0054-", "0xFFE3-"}},
      {"Alt+Shift+1 let go Shift first: ! goes up as !", us,
       {alt_down, shift_down(alt), d(SDL_SCANCODE_1, SDLK_1, alt | shift), text("!"), shift_up(alt),
        u(SDL_SCANCODE_1, SDLK_1, alt), alt_up},
       {"0xFFE9+", "0xFFE1+", "0x0021+", "0xFFE1-", "0x0021-", "0xFFE9-"},
       Strokes{"0xFFE1+", "0xFFE9+", "0x0021+", "0xFFE1-", "0x0021-", "0xFFE9-"}},
      {"Alt+1 with Shift pressed while 1 is held: 1 goes up as 1", us,
       {alt_down, d(SDL_SCANCODE_1, SDLK_1, alt), text("1"), shift_down(alt),
        u(SDL_SCANCODE_1, SDLK_1, alt | shift), shift_up(alt), alt_up},
       {"0xFFE9+", "0x0031+", "0xFFE1+", "0x0031-", "0xFFE1-", "0xFFE9-"},
       Strokes{"0xFFE9+", "0x0031+", "0xFFE1+", "0x0031-", "0xFFE1-", "0xFFE9-"}},
      {"Alt+Shift+t held: each repeat is one T", us,
       {alt_down, shift_down(alt), d(SDL_SCANCODE_T, SDLK_t, alt | shift), text("T"), d(SDL_SCANCODE_T, SDLK_t, alt | shift),
        text("T"), u(SDL_SCANCODE_T, SDLK_t, alt | shift), shift_up(alt), alt_up},
       {"0xFFE9+", "0xFFE1+", "0x0054+", "0x0054+", "0x0054-", "0xFFE1-", "0xFFE9-"},
       Strokes{"0xFFE1+", "0xFFE9+", "0x0054+", "0x0054+", "0x0054-", "0xFFE1-", "0xFFE9-"}},
      {"us,de switched to de: Ctrl+Shift+7 is slash", us_de_on_de,
       chord(ctrl_down, ctrl, SDL_SCANCODE_7, SDLK_7, nullptr), ctrl_shift("0x002F"), ctrl_shift_one_frame("0x002F")},
      {"us,de switched to de: Alt+Shift+period is colon", us_de_on_de,
       chord(alt_down, alt, SDL_SCANCODE_PERIOD, SDLK_PERIOD, ":"), alt_shift("0x003A"), alt_shift_one_frame("0x003A")},
      // A repeat follows Shift: held as Z with Shift let go, the workspace would make Z with its
      // Caps Lock and leave it on.
      {"Ctrl+Shift+z held, Shift let go first: the repeats are z", us,
       {ctrl_down, shift_down(ctrl), z_down(ctrl | shift), z_down(ctrl | shift), shift_up(ctrl), z_down(ctrl),
        z_down(ctrl), z_up(ctrl), ctrl_up},
       {"0xFFE3+", "0xFFE1+", "0x005A+", "0x005A+", "0xFFE1-", "0x005A-", "0x007A+", "0x007A+", "0x007A-", "0xFFE3-"}},
      {"Alt+a held, Shift pressed meanwhile: the repeats are A", us,
       {alt_down, d(SDL_SCANCODE_A, SDLK_a, alt), text("a"), d(SDL_SCANCODE_A, SDLK_a, alt), text("a"), shift_down(alt),
        d(SDL_SCANCODE_A, SDLK_a, alt | shift), text("A"), u(SDL_SCANCODE_A, SDLK_a, alt | shift), shift_up(alt), alt_up},
       {"0xFFE9+", "0x0061+", "0x0061+", "0xFFE1+", "0x0061-", "0x0041+", "0x0041-", "0xFFE1-", "0xFFE9-"}},
      {"German: Alt+Shift+period held, Shift let go: colon, then period", de,
       {alt_down, shift_down(alt), d(SDL_SCANCODE_PERIOD, SDLK_PERIOD, alt | shift), text(":"), shift_up(alt),
        d(SDL_SCANCODE_PERIOD, SDLK_PERIOD, alt), text("."), u(SDL_SCANCODE_PERIOD, SDLK_PERIOD, alt), alt_up},
       {"0xFFE9+", "0xFFE1+", "0x003A+", "0xFFE1-", "0x003A-", "0x002E+", "0x002E-", "0xFFE9-"},
       Strokes{"0xFFE1+", "0xFFE9+", "0x003A+", "0xFFE1-", "0x003A-", "0x002E+", "0x002E-", "0xFFE9-"}},
      {"no keymap from the window system: a repeat after Shift stays t", none,
       {ctrl_down, shift_down(ctrl), d(SDL_SCANCODE_T, SDLK_t, ctrl | shift), shift_up(ctrl),
        d(SDL_SCANCODE_T, SDLK_t, ctrl), u(SDL_SCANCODE_T, SDLK_t, ctrl), ctrl_up},
       {"0xFFE3+", "0xFFE1+", "0x0074+", "0xFFE1-", "0x0074+", "0x0074-", "0xFFE3-"}},
      {"Alt+V asks for a file paste and types no v", us,
       {alt_down, d(SDL_SCANCODE_V, SDLK_v, alt), text("v"), u(SDL_SCANCODE_V, SDLK_v, alt), alt_up},
       {"0xFFE9+", "0xFFE9-"}},
      {"Alt+Space is one space", us,
       {alt_down, d(SDL_SCANCODE_SPACE, SDLK_SPACE, alt), text(" "), u(SDL_SCANCODE_SPACE, SDLK_SPACE, alt), alt_up},
       {"0xFFE9+", "0x0020+", "0x0020-", "0xFFE9-"}},
      {"Alt+0 resets the zoom and types no 0", us,
       {alt_down, d(SDL_SCANCODE_0, SDLK_0, alt), text("0"), u(SDL_SCANCODE_0, SDLK_0, alt), alt_up},
       {"0xFFE9+", "0x0030-", "0xFFE9-"}},
      {"Ctrl+z let go key first", us, {ctrl_down, z_down(ctrl), z_up(ctrl), ctrl_up},
       {"0xFFE3+", "0x007A+", "0x007A-", "0xFFE3-"}},
      {"Ctrl+z let go Ctrl first: z still goes up", us, {ctrl_down, z_down(ctrl), ctrl_up, z_up(0)},
       {"0xFFE3+", "0x007A+", "0xFFE3-", "0x007A-"}},
      {"Alt+e let go Alt first", us, {alt_down, e_down(alt), text("e"), alt_up, e_up(0)},
       {"0xFFE9+", "0x0065+", "0xFFE9-", "0x0065-"}},
      {"Ctrl+Shift+Tab let go modifiers first", us,
       {ctrl_down, d(SDL_SCANCODE_LSHIFT, SDLK_LSHIFT, ctrl | shift), d(SDL_SCANCODE_TAB, SDLK_TAB, ctrl | shift),
        u(SDL_SCANCODE_LSHIFT, SDLK_LSHIFT, ctrl), ctrl_up, u(SDL_SCANCODE_TAB, SDLK_TAB, 0)},
       {"0xFFE3+", "0xFFE1+", "0xFF09+", "0xFFE1-", "0xFFE3-", "0xFF09-"},
       Strokes{"0xFFE3+", "0xFFE1+", "0xFF09+", "0xFFE3-", "0xFFE1-", "0xFF09-"}},
      {"Ctrl+C: the copy stroke under Control, then the release of C", us,
       {ctrl_down, d(SDL_SCANCODE_C, SDLK_c, ctrl), u(SDL_SCANCODE_C, SDLK_c, ctrl), ctrl_up},
       {"0xFFE3+", "0x0063+", "0x0063-", "0x0063-", "0xFFE3-"}},
      {"Alt+F, then a plain f", us,
       {alt_down, d(SDL_SCANCODE_F, SDLK_f, alt), text("f"), u(SDL_SCANCODE_F, SDLK_f, alt), alt_up,
        d(SDL_SCANCODE_F, SDLK_f, 0), text("f"), u(SDL_SCANCODE_F, SDLK_f, 0)},
       {"0xFFE9+", "0x0066+", "0x0066-", "0xFFE9-", "0x0066+", "0x0066-"}},
      {"AltGr+Q on a German layout types @ and no Alt", de,
       {altgr_down, d(SDL_SCANCODE_Q, SDLK_q, KMOD_RALT), text("@"), u(SDL_SCANCODE_Q, SDLK_q, KMOD_RALT), altgr_up},
       {"0x0040+", "0x0040-"}},
      {"AltGr+E types the euro sign", de,
       {altgr_down, e_down(KMOD_RALT), text("\u20AC"), e_up(KMOD_RALT), altgr_up}, {"0x10020AC+", "0x10020AC-"}},
      {"AltGr with Ctrl is a Ctrl chord of the key", de,
       {altgr_down, d(SDL_SCANCODE_LCTRL, SDLK_LCTRL, KMOD_RALT | ctrl), d(SDL_SCANCODE_Q, SDLK_q, KMOD_RALT | ctrl),
        u(SDL_SCANCODE_Q, SDLK_q, KMOD_RALT | ctrl), u(SDL_SCANCODE_LCTRL, SDLK_LCTRL, KMOD_RALT), altgr_up},
       {"0xFFE3+", "0x0071+", "0x0071-", "0xFFE3-"}},
      {"us,de on German: AltGr+Q types @ and no Alt", us_de_on_de,
       {altgr_down, d(SDL_SCANCODE_Q, SDLK_q, KMOD_RALT), text("@"), u(SDL_SCANCODE_Q, SDLK_q, KMOD_RALT), altgr_up},
       {"0x0040+", "0x0040-"}},
      {"us,de on German: AltGr+E types the euro sign", us_de_on_de,
       {altgr_down, e_down(KMOD_RALT), text("\u20AC"), e_up(KMOD_RALT), altgr_up}, {"0x10020AC+", "0x10020AC-"}},
      {"us,de on German: Ctrl with the key marked Z is Ctrl+z", us_de_on_de, ctrl_of(SDL_SCANCODE_Y, SDLK_y),
       ctrl_key("0x007A")},
      {"us,de on German: Ctrl with the key marked Y is Ctrl+y", us_de_on_de, ctrl_of(SDL_SCANCODE_Z, SDLK_z),
       ctrl_key("0x0079")},
      {"us,de on German: Alt with the key marked Z is one z", us_de_on_de,
       {alt_down, d(SDL_SCANCODE_Y, SDLK_y, alt), text("z"), u(SDL_SCANCODE_Y, SDLK_y, alt), alt_up},
       {"0xFFE9+", "0x007A+", "0x007A-", "0xFFE9-"}},
      // German has no chord key there (sharp s): the first layout's.
      {"us,de on German: Ctrl with the key marked sharp s is the US minus", us_de_on_de,
       ctrl_of(SDL_SCANCODE_MINUS, SDLK_MINUS), ctrl_key("0x002D")},
      {"us,fr on French: Ctrl with the key marked A (US Q) is Ctrl+a", us_fr_on_fr, ctrl_of(SDL_SCANCODE_Q, SDLK_q),
       ctrl_key("0x0061")},
      {"us,ru on Russian: Ctrl with the key marked C is still Ctrl+c", us_ru_on_ru,
       {ctrl_down, d(SDL_SCANCODE_C, SDLK_c, ctrl), u(SDL_SCANCODE_C, SDLK_c, ctrl), ctrl_up},
       {"0xFFE3+", "0x0063+", "0x0063-", "0x0063-", "0xFFE3-"}},
      {"us,de on US: Right Alt is Alt", us_de_on_us,
       {d(SDL_SCANCODE_RALT, SDLK_RALT, KMOD_RALT), d(SDL_SCANCODE_Q, SDLK_q, KMOD_RALT), text("q"),
        u(SDL_SCANCODE_Q, SDLK_q, KMOD_RALT), u(SDL_SCANCODE_RALT, SDLK_RALT, 0)},
       {"0xFFE9+", "0x0071+", "0x0071-", "0xFFE9-"}},
      {"Right Alt where the layout has no AltGr is Alt: one q", us,
       {d(SDL_SCANCODE_RALT, SDLK_RALT, KMOD_RALT), d(SDL_SCANCODE_Q, SDLK_q, KMOD_RALT), text("q"),
        u(SDL_SCANCODE_Q, SDLK_q, KMOD_RALT), u(SDL_SCANCODE_RALT, SDLK_RALT, 0)},
       {"0xFFE9+", "0x0071+", "0x0071-", "0xFFE9-"}},
      {"the chat hotkey sends nothing but the modifiers", us,
       {ctrl_down, d(SDL_SCANCODE_LALT, SDLK_LALT, ctrl | alt), d(SDL_SCANCODE_LSHIFT, SDLK_LSHIFT, ctrl | alt | shift),
        d(SDL_SCANCODE_C, SDLK_c, ctrl | alt | shift), u(SDL_SCANCODE_C, SDLK_c, ctrl | alt | shift),
        u(SDL_SCANCODE_LSHIFT, SDLK_LSHIFT, ctrl | alt), u(SDL_SCANCODE_LALT, SDLK_LALT, ctrl), ctrl_up},
       {"0xFFE3+", "0xFFE9+", "0xFFE1+", "0xFFE1-", "0xFFE9-", "0xFFE3-"}, Strokes{}},
      {"a hotkey whose key is let go after the modifiers", us,
       {ctrl_down, d(SDL_SCANCODE_LALT, SDLK_LALT, ctrl | alt), d(SDL_SCANCODE_LSHIFT, SDLK_LSHIFT, ctrl | alt | shift),
        z_down(ctrl | alt | shift), u(SDL_SCANCODE_LSHIFT, SDLK_LSHIFT, ctrl | alt),
        u(SDL_SCANCODE_LALT, SDLK_LALT, ctrl), ctrl_up, z_up(0)},
       {"0xFFE3+", "0xFFE9+", "0xFFE1+", "0xFFE1-", "0xFFE9-", "0xFFE3-"}, Strokes{}},
      {"a key held down goes up though the hotkey's modifiers are held at its release", us,
       {ctrl_down, d(SDL_SCANCODE_LALT, SDLK_LALT, ctrl | alt), z_down(ctrl | alt),
        d(SDL_SCANCODE_LSHIFT, SDLK_LSHIFT, ctrl | alt | shift), z_up(ctrl | alt | shift),
        u(SDL_SCANCODE_LSHIFT, SDLK_LSHIFT, ctrl | alt), u(SDL_SCANCODE_LALT, SDLK_LALT, ctrl), ctrl_up},
       {"0xFFE3+", "0xFFE9+", "0x007A+", "0xFFE1+", "0x007A-", "0xFFE1-", "0xFFE9-", "0xFFE3-"},
       Strokes{"0xFFE3+", "0xFFE9+", "0x007A+", "0xFFE1+", "0x007A-", "0xFFE3-", "0xFFE1-", "0xFFE9-"}},
  };
  // The whole table is run both ways, each case from a fresh state and viewer, so neither the
  // order of the cases nor that of the two passes matters.
  for (const bool single_frame : {true, false}) {
    for (const Case& c : cases) {
      state = wi::create_input_state(ui, {});
      viewer = {};
      // Indexed by the Layout enum, so the entries have to keep its order. The first is null for
      // none, and the "us,de" table stands twice because us_de_on_de and us_de_on_us differ only
      // in the group.
      const wi::LayoutKeysyms* layouts[] = {nullptr, &us_levels, &de_levels, &us_de_levels,
                                            &us_fr_levels, &us_ru_levels, &us_de_levels};
      window.layout = layouts[c.layout];
      // Group 1 is the second layout of the pair, as after a switch. Single layouts and
      // us_de_on_us stay in group 0.
      window.group = c.layout == us_de_on_de || c.layout == us_fr_on_fr || c.layout == us_ru_on_ru ? 1 : 0;
      const std::string how = single_frame ? ", within one frame" : ", a frame per event";
      Strokes got;
      if (single_frame) {
        got = one_frame(c.events);
      } else {
        for (const SDL_Event& e : c.events) {
          const Strokes s = frames({e});
          // Each call to frames empties the queue, so the strokes have to be joined here to
          // compare the full sequence.
          got.insert(got.end(), s.begin(), s.end());
        }
      }
      EXPECT_EQ(got, single_frame ? c.within_one_frame.value_or(c.expected) : c.expected) << c.name << how;
      // Every sequence ends with its modifiers let go, so the viewer must record none as sent. One
      // left behind would be taken as already down and not be pressed again the next time.
      EXPECT_EQ(viewer.sent_modifiers, wi::Modifiers{}) << c.name << how << ": no modifier is left held";
      EXPECT_TRUE(viewer.keys_down.empty()) << c.name << how << ": no key is left held";
      // As the workspace sees it: each keysym pressed goes up again.
      std::set<std::string> down;
      // Repeated presses count once and one release clears them: e down, e down, e up leaves
      // nothing. A release without a press, like the 0x0030- of Alt+0, removes nothing and is no
      // error.
      for (const std::string& s : got) {
        const std::string ks = s.substr(0, s.size() - 1);
        // The casts give both branches the same type, since insert and erase return different
        // ones.
        s.back() == '+' ? (void)down.insert(ks) : (void)down.erase(ks);
      }
      // The first element is read only when the check fails, and then the set has one; on an empty
      // set the message is never built.
      EXPECT_TRUE(down.empty()) << c.name << how << ": left down in the workspace: " << *down.begin();
    }
  }
}

// Modifiers are sent as a difference between what the frame reports and what was sent before. Ctrl
// goes down in the first frame and stays quiet over the next two, of which one has no events at
// all, until its release.
TEST_F(Keyboard, AModifierHeldAcrossFramesIsPressedOnce) {
  EXPECT_EQ(one_frame({key(true, SDL_SCANCODE_LCTRL, SDLK_LCTRL, KMOD_LCTRL), key(true, SDL_SCANCODE_Z, SDLK_z, KMOD_LCTRL)}),
            (Strokes{"0xFFE3+", "0x007A+"}));
  EXPECT_EQ(one_frame({key(false, SDL_SCANCODE_Z, SDLK_z, KMOD_LCTRL)}), Strokes{"0x007A-"});
  EXPECT_EQ(one_frame({}), Strokes{}) << "Ctrl still held: nothing new";
  EXPECT_EQ(one_frame({key(false, SDL_SCANCODE_LCTRL, SDLK_LCTRL, 0)}), Strokes{"0xFFE3-"});
}

// Uses a connection of its own with room for two inputs. Three characters make six key events, a
// press and a release each, so two are queued and 6 - 2 = 4 are counted as lost. Typing into a
// full queue neither waits nor fails.
TEST_F(Keyboard, AFullQueueCountsWhatIsLost) {
  v::testing::TestRfb small(100, 100, 2);
  v::type_committed_text(*small.handle, "abc", "Text");
  EXPECT_EQ(small.handle->perf->dropped_inputs.load(), 4u);
  EXPECT_EQ(small.inputs().size(), 2u);
}

TEST(KeyboardTables, Keysyms) {
  EXPECT_EQ(v::named_keysym(wi::Key::Delete), 0xFFFFu);
  EXPECT_EQ(v::named_keysym(wi::Key::PageUp), 0xFF55u);
  // Letters have no named keysym: they go out as text, or through the chord table when a modifier
  // is held.
  EXPECT_EQ(v::named_keysym(wi::Key::A), std::nullopt);
  EXPECT_EQ(v::chord_keysym(wi::Key::Backtick), 0x60u);
  EXPECT_EQ(v::chord_keysym(wi::Key::Num9), 0x39u);
  // A key without a chord keysym gives an empty value, not 0. For F35 this keeps the power and
  // volume keys away from the workspace.
  EXPECT_EQ(v::chord_keysym(wi::Key::Colon), std::nullopt);
  EXPECT_EQ(v::chord_keysym(wi::Key::F35), std::nullopt);
  EXPECT_EQ(v::text_keysym(U'A'), 0x41u);
  // The edge of the rule: 0xFF is the last code point kept as it is, and 0x100 the first that gets
  // 0x01000000 added.
  EXPECT_EQ(v::text_keysym(0xFF), 0xFFu);
  EXPECT_EQ(v::text_keysym(0x100), 0x01000100u);
  // Code points above 0xFFFF follow the same sum: 0x01000000 + 0x1F600 = 0x0101F600.
  EXPECT_EQ(v::text_keysym(0x1F600), 0x0101F600u);
  // Longer keysyms are written without leading zeros, while short ones are filled up to four
  // digits, as in the 0x0063 of the strokes above. The expected strings in this file depend on
  // that form.
  EXPECT_EQ(v::keysym_text(0x10020AC), "0x10020AC");
}

}  // namespace
