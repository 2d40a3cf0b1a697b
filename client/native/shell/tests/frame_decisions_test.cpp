// The session frame's decisions: hotkeys, dropped files, the palette's buttons and rows, disconnect.

#include "tessary/shell/frame_decisions.hpp"

#include <gtest/gtest.h>

namespace tessary::shell {
namespace {

namespace wi = window_input;
using wi::Key;

// ctrl sets command as well, so modifiers built here have both or neither. mac_cmd keeps its
// default; the one test that needs it sets it by hand.
wi::Modifiers mods(bool alt, bool ctrl, bool shift) {
  wi::Modifiers m;
  m.alt = alt;
  m.ctrl = m.command = ctrl;
  m.shift = shift;
  return m;
}
// Default for both press() and frame_of(), so a test that names no modifiers has all three on the
// press and in the frame.
const wi::Modifiers kAll = mods(true, true, true);

// The modifiers travel on the event itself, apart from those of the frame, so a test can make the
// two disagree.
wi::KeyEvent press(Key key, wi::Modifiers m = kAll) {
  wi::KeyEvent e;
  e.key = key;
  e.pressed = true;
  e.modifiers = m;
  return e;
}

// refs() ties SessionFlags to these members, so what the stages change shows up here; the Flags
// object must outlive the result. The list is positional: its order has to match the fields of
// SessionFlags, and since all are bool a swap would still compile.
struct Flags {
  bool drawer = false, display = false, palette = false, v1 = false, diagnostics = false, chat = false;
  SessionFlags refs() { return {drawer, display, palette, v1, diagnostics, chat}; }
};

// The tests vary only whether there is a handle and what file_upload says. Nothing is sent through
// it, so the receiving end of the queue is dropped on return.
session::FileTransferHandle upload_context(bool uploads) {
  auto [out, in] = rt::BoundedQueue<mux::Payload>::create(4);
  session::FileTransferHandle h{std::make_shared<session::TransferState>(), out, {}};
  h.abilities.file_upload = uploads;
  return h;
}

// These modifiers are the state as the frame ends; an event may carry its own, which can differ.
wi::FrameInput frame_of(std::vector<wi::InputEvent> events, wi::Modifiers m = kAll) {
  wi::FrameInput in;
  in.events = std::move(events);
  in.modifiers = m;
  return in;
}

// Runs one frame's stages in the frame's order.
HotkeyEffects run_frame(const wi::FrameInput& input, Flags& f, const session::FileTransferHandle* upload,
                        bool palette_disconnect = false) {
  // The keys are worked out once, before the first stage, so a flag changed by one stage cannot
  // alter which keys the later ones see. effects is likewise shared by all four and collects their
  // results.
  const HotkeySet pressed = pressed_hotkeys(input);
  SessionFlags flags = f.refs();
  HotkeyEffects effects;
  for (HotkeyStage stage : {HotkeyStage::display, HotkeyStage::transfers, HotkeyStage::windows, HotkeyStage::disconnect})
    apply_hotkeys(stage, pressed, flags, upload, palette_disconnect, effects);
  return effects;
}

TEST(SessionHotkeys, EachKeyNeedsCtrlAltAndShiftOnItsPress) {
  const std::vector<std::pair<Key, Hotkey>> keys{{Key::Z, Hotkey::display_mode}, {Key::F, Hotkey::transfer_drawer},
                                                 {Key::U, Hotkey::upload},       {Key::P, Hotkey::palette},
                                                 {Key::V, Hotkey::v1_features},  {Key::D, Hotkey::diagnostics},
                                                 {Key::C, Hotkey::chat},         {Key::Q, Hotkey::disconnect}};
  for (const auto& [key, hotkey] : keys) {
    EXPECT_EQ(hotkey_of(press(key), kAll), hotkey) << static_cast<int>(key);
    // Each of the three leaves out one modifier: Shift, then Alt, then Ctrl. The frame still holds
    // all of them, which shows that it cannot fill in for what a key press lacks.
    for (const wi::Modifiers partial : {mods(true, true, false), mods(false, true, true), mods(true, false, true)}) {
      EXPECT_EQ(hotkey_of(press(key, partial), kAll), std::nullopt) << "the press itself needs all three";
    }
    wi::KeyEvent release = press(key);
    release.pressed = false;
    EXPECT_EQ(hotkey_of(release, kAll), std::nullopt) << "a release fires nothing";
  }
  // A super or command key held as well changes nothing.
  wi::Modifiers with_cmd = kAll;
  with_cmd.mac_cmd = true;
  // The frame's modifiers are empty here, so the press alone is enough to fire the key.
  EXPECT_EQ(hotkey_of(press(Key::Q, with_cmd), {}), Hotkey::disconnect);
  EXPECT_EQ(hotkey_of(press(Key::X), kAll), std::nullopt);
  EXPECT_EQ(hotkey_of(press(Key::Escape), kAll), std::nullopt);
}

// Copy and Paste arrive as events of their own instead of presses of C and V, and are mapped to
// the same hotkeys. Built without modifiers, as here, they are judged by those of the frame.
TEST(SessionHotkeys, TheCopyAndPasteCommandsStandForCAndV) {
  EXPECT_EQ(hotkey_of(wi::Copy{}, kAll), Hotkey::chat);
  EXPECT_EQ(hotkey_of(wi::Paste{"text"}, kAll), Hotkey::v1_features);
  EXPECT_EQ(hotkey_of(press(Key::Paste), kAll), Hotkey::v1_features) << "Ctrl+V with nothing on the clipboard";
  EXPECT_EQ(hotkey_of(wi::Copy{}, mods(false, true, false)), std::nullopt) << "a plain Ctrl+C is the workspace's";
  EXPECT_EQ(hotkey_of(wi::Paste{"text"}, mods(false, true, true)), std::nullopt);
  // Cut stands for X, which has no hotkey, so it maps to nothing even with all three modifiers
  // held.
  EXPECT_EQ(hotkey_of(wi::Cut{}, kAll), std::nullopt);
}

// Pressed and let go within one frame, as scripted typing does: the command carries the three
// modifiers of its press, though none is held as the frame ends (and the other way round).
TEST(SessionHotkeys, TheCommandsCountWithTheModifiersOfTheirPress) {
  const wi::Modifiers none;
  Flags f;
  // The frame ends with nothing held, so the toggle from false to true can only come from the
  // modifiers stored in the command.
  run_frame(frame_of({wi::Copy{kAll}}, none), f, nullptr);
  EXPECT_TRUE(f.chat) << "Ctrl+Alt+Shift+C within one frame";
  run_frame(frame_of({wi::Paste{"text", kAll}}, none), f, nullptr);
  EXPECT_TRUE(f.v1);
  // Once a command has modifiers of its own, they decide alone: Ctrl by itself is not completed by
  // the Alt and Shift of the frame.
  EXPECT_EQ(hotkey_of(wi::Copy{mods(false, true, false)}, kAll), std::nullopt)
      << "Ctrl+C, then Alt and Shift pressed in the same frame";
  EXPECT_EQ(hotkey_of(wi::Paste{"text", mods(true, true, false)}, kAll), std::nullopt);
  EXPECT_EQ(hotkey_of(wi::Copy{}, kAll), Hotkey::chat) << "a command with no press of its own: the frame's";
}

TEST(SessionHotkeys, ZTogglesOnEveryPressRepeatsIncluded) {
  Flags f;
  // Held down: the window sends a press per repeat and no release in between.
  for (bool expected : {true, false, true, false}) {
    // f is kept from one frame to the next, so the four presses take display through true, false,
    // true and false.
    run_frame(frame_of({press(Key::Z)}), f, nullptr);
    EXPECT_EQ(f.display, expected);
  }
  // Two presses in one frame still toggle once: each key is tested once a frame.
  run_frame(frame_of({press(Key::Z), press(Key::Z)}), f, nullptr);
  // display was false after the loop. One toggle gives true, whereas counting both presses would
  // have brought it back to false.
  EXPECT_TRUE(f.display);
  // No press, no change, whatever is held.
  run_frame(frame_of({}), f, nullptr);
  EXPECT_TRUE(f.display);
}

// F needs only a handle, since the drawer is useful without uploads; U also needs file_upload to
// be set. Where the condition is not met the key does nothing at all, so the drawer stays as it
// was.
TEST(SessionHotkeys, TransferKeysNeedAnUploadContext) {
  const auto allowed = upload_context(true);
  const auto refused = upload_context(false);
  struct Case {
    const char* name;
    Key key;
    const session::FileTransferHandle* upload;
    bool drawer_before;
    bool drawer_after;
    bool picker;
  };
  // The columns after the handle are the drawer before, the drawer after and whether the file
  // picker starts. The row with U on an open drawer is what tells setting from toggling: a toggle
  // would close it.
  const Case cases[] = {
      {"F without a file channel", Key::F, nullptr, false, false, false},
      {"U without a file channel", Key::U, nullptr, false, false, false},
      {"F opens", Key::F, &allowed, false, true, false},
      {"F closes", Key::F, &allowed, true, false, false},
      {"F works when uploads are refused", Key::F, &refused, false, true, false},
      {"U opens and picks", Key::U, &allowed, false, true, true},
      {"U sets, never toggles", Key::U, &allowed, true, true, true},
      {"U with uploads refused", Key::U, &refused, false, false, false},
  };
  for (const Case& c : cases) {
    Flags f;
    f.drawer = c.drawer_before;
    const HotkeyEffects e = run_frame(frame_of({press(c.key)}), f, c.upload);
    EXPECT_EQ(f.drawer, c.drawer_after) << c.name;
    EXPECT_EQ(e.start_upload_picker, c.picker) << c.name;
  }
}

TEST(SessionHotkeys, WindowKeysToggleAndSeveralFireInOneFrame) {
  Flags f;
  // v1 starts open, so that V is seen to close a window in the same frame in which the other keys
  // open theirs.
  f.v1 = true;
  const auto allowed = upload_context(true);
  HotkeyEffects e = run_frame(frame_of({press(Key::P), press(Key::V), press(Key::D), press(Key::C), press(Key::F)}), f, &allowed);
  EXPECT_TRUE(f.palette);
  EXPECT_FALSE(f.v1);
  EXPECT_TRUE(f.diagnostics);
  EXPECT_TRUE(f.chat);
  EXPECT_TRUE(f.drawer);
  EXPECT_FALSE(f.display);
  EXPECT_FALSE(e.disconnect);
  run_frame(frame_of({press(Key::P), press(Key::C)}), f, &allowed);
  EXPECT_FALSE(f.palette);
  EXPECT_FALSE(f.chat);
  // D was not pressed in the second frame, so its window stays open while P and C close theirs.
  EXPECT_TRUE(f.diagnostics);
}

TEST(SessionHotkeys, EachGroupActsOnlyInItsStage) {
  Flags f;
  const auto allowed = upload_context(true);
  // One key for each of the four stages. The same set is passed to every call below, and the
  // checks between the calls show that a key waits for its own stage.
  const HotkeySet pressed = pressed_hotkeys(frame_of({press(Key::Z), press(Key::U), press(Key::D), press(Key::Q)}));
  SessionFlags flags = f.refs();
  HotkeyEffects e;
  apply_hotkeys(HotkeyStage::display, pressed, flags, &allowed, false, e);
  EXPECT_TRUE(f.display);
  EXPECT_FALSE(f.drawer);
  EXPECT_FALSE(f.diagnostics);
  apply_hotkeys(HotkeyStage::transfers, pressed, flags, &allowed, false, e);
  EXPECT_TRUE(f.drawer);
  EXPECT_TRUE(e.start_upload_picker);
  EXPECT_FALSE(f.diagnostics);
  EXPECT_FALSE(e.disconnect);
  apply_hotkeys(HotkeyStage::windows, pressed, flags, &allowed, false, e);
  EXPECT_TRUE(f.diagnostics);
  EXPECT_FALSE(e.disconnect);
  apply_hotkeys(HotkeyStage::disconnect, pressed, flags, &allowed, false, e);
  EXPECT_TRUE(e.disconnect);
}

// The palette's request already ends the session in this frame, so the flag makes the last stage
// skip Q and effects.disconnect stays false. The caller has to act on the palette's request
// itself.
TEST(SessionHotkeys, QIsNotTestedOnceThePaletteAskedToDisconnect) {
  Flags f;
  EXPECT_TRUE(run_frame(frame_of({press(Key::Q)}), f, nullptr).disconnect);
  EXPECT_FALSE(run_frame(frame_of({press(Key::Q)}), f, nullptr, /*palette_disconnect=*/true).disconnect);
  EXPECT_FALSE(run_frame(frame_of({press(Key::Q, mods(false, true, true))}), f, nullptr).disconnect);
}

// An empty path stands for a drop that has no local file behind it, such as an image dragged out
// of a browser.
wi::DroppedFile dropped(std::string path, std::string name = "") {
  wi::DroppedFile f;
  f.path = std::move(path);
  f.name = std::move(name);
  return f;
}

// Of the three drops, two have a path and are queued in their order, the folder included. The
// third adds one line to the activity, and the breadcrumb counts 2, the files queued, not 3.
TEST(SessionDrops, FilesWithoutALocalPathAreSkippedAndCounted) {
  const std::vector<wi::DroppedFile> three{dropped("/home/u/a.txt"), dropped("", "from-browser.png"),
                                           dropped("/home/u/folder")};
  const DropPlan plan = plan_drops(three, true);
  EXPECT_EQ(plan.uploads, (std::vector<std::filesystem::path>{"/home/u/a.txt", "/home/u/folder"}));
  EXPECT_EQ(plan.activity, std::vector<std::string>{std::string(kDropNoPath)});
  EXPECT_EQ(plan.breadcrumb, "ui-drop: queued 2 file(s)");
  EXPECT_TRUE(plan.open_drawer);

  const std::vector<wi::DroppedFile> pathless{dropped(""), dropped("")};
  const DropPlan none = plan_drops(pathless, true);
  EXPECT_TRUE(none.uploads.empty());
  // One line per skipped file, not one for the whole drop.
  EXPECT_EQ(none.activity.size(), 2u);
  EXPECT_EQ(none.breadcrumb, std::nullopt) << "no breadcrumb when nothing was queued";
  EXPECT_TRUE(none.open_drawer);
}

// The policy is looked at before the paths: three files, one of them without a path, give a single
// line saying uploads are disabled and none about the missing path.
TEST(SessionDrops, RefusedUploadsOpenTheDrawerAndLogOnce) {
  const std::vector<wi::DroppedFile> three{dropped("/a"), dropped("/b"), dropped("")};
  const DropPlan plan = plan_drops(three, false);
  EXPECT_TRUE(plan.uploads.empty());
  EXPECT_EQ(plan.activity, std::vector<std::string>{std::string(kDropDisabled)});
  EXPECT_EQ(plan.breadcrumb, std::nullopt);
  EXPECT_TRUE(plan.open_drawer);

  // An empty list is no drop, so even with uploads allowed the drawer stays closed.
  const DropPlan nothing = plan_drops({}, true);
  EXPECT_FALSE(nothing.open_drawer);
  EXPECT_TRUE(nothing.activity.empty());
}

TEST(SessionDrops, OverlayTextFollowsThePolicy) {
  EXPECT_EQ(drop_overlay_text(true).title, "Drop to upload");
  EXPECT_EQ(drop_overlay_text(true).subtitle, "Files will be sent to your Tessary workspace");
  EXPECT_EQ(drop_overlay_text(false).title, "Upload unavailable");
  EXPECT_EQ(drop_overlay_text(false).subtitle, "This session does not allow file uploads");
}

TEST(CommandPalette, ButtonsSetTheirFlagsNeverToggle) {
  const auto allowed = upload_context(true);
  const auto refused = upload_context(false);
  struct Case {
    PaletteAction action;
    const session::FileTransferHandle* upload;
    bool Flags::*flag;  // null: no flag changes
    bool picker;
    std::vector<std::string> activity;
    bool disconnect;
  };
  // Refused uploads leave a line in the activity, while a missing handle does nothing silently.
  // Transfer history opens the drawer without a handle, unlike the F hotkey, which needs one.
  const Case cases[] = {
      {PaletteAction::upload_files, &allowed, &Flags::drawer, true, {}, false},
      {PaletteAction::upload_files, &refused, nullptr, false, {"upload disabled by session policy"}, false},
      {PaletteAction::upload_files, nullptr, nullptr, false, {}, false},
      {PaletteAction::transfer_history, nullptr, &Flags::drawer, false, {}, false},
      {PaletteAction::zoom_display, nullptr, &Flags::display, false, {}, false},
      {PaletteAction::diagnostics, nullptr, &Flags::diagnostics, false, {}, false},
      {PaletteAction::chat, nullptr, &Flags::chat, false, {}, false},
      {PaletteAction::disconnect, nullptr, nullptr, false, {}, true},
  };
  for (const Case& c : cases) {
    const int n = static_cast<int>(c.action);
    // Starting from true is the telling half: a toggle would turn the flag off, while setting it
    // leaves it on.
    for (bool before : {false, true}) {
      Flags f;
      if (c.flag != nullptr) f.*c.flag = before;
      // Copied after the starting value is set and before the action runs, so the loop below can
      // compare the other flags with it. When c.flag is null, that loop covers all six.
      const Flags untouched = f;
      SessionFlags flags = f.refs();
      PaletteEffects e;
      apply_palette_action(c.action, flags, c.upload, e);
      if (c.flag != nullptr) {
        EXPECT_TRUE(f.*c.flag) << n;
      }
      for (bool Flags::*other : {&Flags::drawer, &Flags::display, &Flags::palette, &Flags::v1, &Flags::diagnostics,
                                 &Flags::chat}) {
        if (other != c.flag) {
          EXPECT_EQ(f.*other, untouched.*other) << n;
        }
      }
      EXPECT_EQ(e.start_upload_picker, c.picker) << n;
      EXPECT_EQ(e.activity, c.activity) << n;
      EXPECT_EQ(e.disconnect, c.disconnect) << n;
    }
  }
}

TEST(CommandPalette, FeatureRowsInDisplayOrder) {
  protocol::Abilities a;
  a.audio = true;
  a.remote_shell_elevated = true;
  a.chat = false;
  const auto rows = session_feature_rows(a);
  const std::vector<std::pair<std::string_view, bool>> expected{{"Chat", false},          {"Audio", true},
                                                                {"Recording", false},     {"Remote shell", false},
                                                                {"Elevated shell", true}, {"Collaboration", false}};
  // Has to stop the test on a mismatch, as the loop indexes expected by the position in rows.
  ASSERT_EQ(rows.size(), expected.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].label, expected[i].first);
    EXPECT_EQ(rows[i].granted, expected[i].second) << rows[i].label;
  }
  // Abilities outside the rows do not show up as granted ones.
  protocol::Abilities other;
  // None of these three has a row, so a granted row here would mean that a label reads the wrong
  // ability.
  other.print = other.file_upload = other.usb = true;
  for (const FeatureRow& row : session_feature_rows(other)) EXPECT_FALSE(row.granted) << row.label;
}

TEST(SessionDisconnect, SetsBothFlagsAndReplacesTheNextScreen) {
  session::SessionServices services{session::SessionGrant{}};
  // next is already taken, so the checks show that a disconnect overrides another request made in
  // the same frame instead of giving way to it.
  session::NextScreen next = session::SignInForm{};  // a window asked for something else
  disconnect_session(&services, next);
  EXPECT_TRUE(services.stop_requested);
  EXPECT_TRUE(services.session_stopped);
  EXPECT_TRUE(services.stopped());
  ASSERT_TRUE(next.has_value());
  const auto* ended = std::get_if<session::EndedScreen>(&*next);
  ASSERT_NE(ended, nullptr);
  EXPECT_EQ(ended->message, "user disconnect");

  // Without services there are no flags to set, but the ended screen is still asked for, this time
  // starting from an empty next.
  session::NextScreen alone;
  disconnect_session(nullptr, alone);
  EXPECT_TRUE(alone && std::holds_alternative<session::EndedScreen>(*alone));
}

}  // namespace
}  // namespace tessary::shell
