#include "tessary/view/keyboard.hpp"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "tessary/log.hpp"
#include "tessary/text.hpp"
#include "tessary/view/session_input.hpp"

namespace tessary::view {
namespace {

namespace wi = window_input;
using wi::Key;

bool in(Key k, Key first, Key last) { return k >= first && k <= last; }
std::uint32_t offset(Key k, Key first) { return static_cast<std::uint32_t>(k) - static_cast<std::uint32_t>(first); }

void send_key(rfb::RfbHandle& rfb, std::uint32_t keysym, bool down) { send_input(rfb, rfb::input::Key{keysym, down}); }

// The keysym a key went down as, while the workspace holds it.
std::optional<std::uint32_t> held_keysym(const ViewerState& viewer, Key key) {
  for (const ViewerState::HeldKey& h : viewer.keys_down)
    if (h.key == key) return h.keysym;
  return std::nullopt;
}

// A key stroke that may be held: remembered until its release so that a lost focus can let go.
void send_held_key(rfb::RfbHandle& rfb, ViewerState& viewer, Key key, std::uint32_t keysym, bool down) {
  send_key(rfb, keysym, down);
  auto& held = viewer.keys_down;
  const auto at = std::find_if(held.begin(), held.end(), [&](const ViewerState::HeldKey& h) { return h.key == key; });
  if (down && at == held.end()) held.push_back({key, keysym});
  if (!down && at != held.end()) held.erase(at);
}

void stroke(rfb::RfbHandle& rfb, std::uint32_t keysym) {
  send_key(rfb, keysym, true);
  send_key(rfb, keysym, false);
}

std::string name_of(Key k) { return std::string(wi::key_name(k)); }

// Decodes the next scalar value; false at the end or at malformed bytes.
bool next_scalar(std::string_view s, std::size_t& i, char32_t& cp) {
  if (i >= s.size()) return false;
  const auto b = static_cast<unsigned char>(s[i]);
  const std::size_t n = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
  if (n == 0 || i + n > s.size() || !text::valid_utf8(s.substr(i, n))) return false;
  cp = n == 1 ? b : n == 2 ? b & 0x1F : n == 3 ? b & 0x0F : b & 0x07;
  for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += n;
  return true;
}

}  // namespace

std::optional<std::uint32_t> named_keysym(Key k) {
  switch (k) {
    case Key::ArrowDown: return 0xFF54;
    case Key::ArrowLeft: return 0xFF51;
    case Key::ArrowRight: return 0xFF53;
    case Key::ArrowUp: return 0xFF52;
    case Key::Escape: return 0xFF1B;
    case Key::Tab: return 0xFF09;
    case Key::Backspace: return 0xFF08;
    case Key::Enter: return 0xFF0D;
    case Key::Insert: return 0xFF63;
    case Key::Delete: return 0xFFFF;
    case Key::Home: return 0xFF50;
    case Key::End: return 0xFF57;
    case Key::PageUp: return 0xFF55;
    case Key::PageDown: return 0xFF56;
    default: return std::nullopt;
  }
}

std::optional<std::uint32_t> chord_keysym(Key k) {
  if (in(k, Key::Num0, Key::Num9)) return 0x30 + offset(k, Key::Num0);
  if (in(k, Key::A, Key::Z)) return 0x61 + offset(k, Key::A);
  switch (k) {
    case Key::Space: return 0x20;
    case Key::Comma: return 0x2C;
    case Key::Backslash: return 0x5C;
    case Key::Slash: return 0x2F;
    case Key::OpenBracket: return 0x5B;
    case Key::CloseBracket: return 0x5D;
    case Key::Backtick: return 0x60;
    case Key::Minus: return 0x2D;
    case Key::Period: return 0x2E;
    case Key::Equals: return 0x3D;
    case Key::Semicolon: return 0x3B;
    case Key::Quote: return 0x27;
    default: return std::nullopt;  // Colon, Pipe, Questionmark, Plus, Copy, Cut and the function keys
  }
}

std::uint32_t text_keysym(char32_t cp) {
  return cp <= 0xFF ? static_cast<std::uint32_t>(cp) : 0x01000000u + static_cast<std::uint32_t>(cp);
}

std::string keysym_text(std::uint32_t keysym) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%04X", keysym);
  return buf;
}

bool is_file_list(std::string_view text) {
  while (true) {
    const std::size_t eol = text.find('\n');
    std::string_view line = text.substr(0, eol);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = text::valid_utf8(line) ? text::trim(line) : line;
    const std::string lower = text::ascii_lower(line);
    if (lower == "copy" || lower == "cut" || line.starts_with("file://")) return true;
    if (eol == std::string_view::npos) return false;
    text.remove_prefix(eol + 1);
  }
}

void type_committed_text(rfb::RfbHandle& rfb, std::string_view text, std::string_view source) {
  std::size_t i = 0;
  char32_t cp = 0;
  while (next_scalar(text, i, cp)) {
    // The character itself stays out of the log.
    log::info(kViewLogTarget, "kbd: committed text", {{"source", source}});
    stroke(rfb, text_keysym(cp));
  }
}

namespace {

// The modifiers a key or clipboard event was typed with; none for text and the frame's own
// clipboard commands.
std::optional<wi::Modifiers> modifiers_of(const wi::InputEvent& e) {
  if (const auto* k = std::get_if<wi::KeyEvent>(&e)) return k->modifiers;
  if (const auto* c = std::get_if<wi::Copy>(&e)) return c->modifiers;
  if (const auto* c = std::get_if<wi::Cut>(&e)) return c->modifiers;
  if (const auto* p = std::get_if<wi::Paste>(&e)) return p->modifiers;
  return std::nullopt;
}

bool chord_of(const wi::Modifiers& m) { return m.ctrl || m.alt || m.command; }

// The release of a key the workspace holds down, which goes up whatever else the event is.
bool releases_held_key(const ViewerState& viewer, const wi::InputEvent& e) {
  const auto* k = std::get_if<wi::KeyEvent>(&e);
  return k != nullptr && !k->pressed && held_keysym(viewer, k->key);
}

// A chord key pressed with Shift goes down as what the layout types with Shift: sent its unshifted
// keysym with Shift down, an RFB server lets go of Shift or turns Caps Lock on to make it.
std::uint32_t chord_press_keysym(const wi::KeyEvent& k, std::uint32_t unshifted) {
  return k.modifiers.shift && k.shifted_keysym ? *k.shifted_keysym : unshifted;
}

// Presses and releases what differs from the modifiers last sent.
void sync_modifiers(rfb::RfbHandle& rfb, ViewerState& viewer, const wi::Modifiers& now) {
  wi::Modifiers& sent = viewer.sent_modifiers;
  const auto sync = [&](bool was, bool is, const char* message, std::uint32_t keysym) {
    if (was == is) return;
    log::info(kViewLogTarget, message, {{"down", is}});
    send_key(rfb, keysym, is);
  };
  sync(sent.ctrl, now.ctrl, "kbd: Ctrl", kControlL);
  sync(sent.shift, now.shift, "kbd: Shift", kShiftL);
  sync(sent.alt, now.alt, "kbd: Alt", kAltL);
  const bool meta = now.command || now.mac_cmd, old_meta = sent.command || sent.mac_cmd;
  if ((now.mac_cmd != sent.mac_cmd || now.command != sent.command) && meta != now.ctrl && meta != old_meta) {
    send_key(rfb, kMetaL, meta);
    viewer.meta_down = meta;
  }
  sent = now;
}

}  // namespace

KeyboardResult forward_keyboard(rfb::RfbHandle& rfb, ViewerState& viewer, const KeyboardFrame& frame) {
  KeyboardResult result;
  if (!frame.has_focus) return result;
  static const std::vector<wi::InputEvent> none;
  const auto& events = frame.events != nullptr ? *frame.events : none;
  // The client's own hotkeys never reach the workspace, but a key it holds down always goes up.
  const auto hotkey = [&](const wi::InputEvent& e) {
    return frame.is_client_hotkey && frame.is_client_hotkey(e, frame.modifiers);
  };

  // A fast chord (scripted input, auto-type, a stalled frame) can be pressed and released within
  // one frame, so each key event is sent under the modifiers it was typed with; the frame's own
  // state follows after the last event. When nothing changed within the frame this is the same
  // as sending the frame's modifiers first.
  std::optional<wi::Modifiers> first;
  for (const wi::InputEvent& e : events)
    if (!hotkey(e) && (first = modifiers_of(e))) break;
  sync_modifiers(rfb, viewer, first.value_or(frame.modifiers));

  for (const wi::InputEvent& e : events)
    if (const auto* k = std::get_if<wi::KeyEvent>(&e);
        k && k->key == Key::V && k->pressed && k->modifiers.command && !hotkey(e))
      result.paste_files_requested = true;

  for (const wi::InputEvent& e : events) {
    if (hotkey(e) && !releases_held_key(viewer, e)) continue;
    const std::optional<wi::Modifiers> typed_with = modifiers_of(e);
    if (!typed_with && !std::holds_alternative<wi::Text>(e)) continue;  // pointer, wheel, touch, focus
    // SDL follows a key's press with the text it types: after a chord key that text is the same
    // stroke again (Alt+e would be e twice, Alt+Shift+1 a 1 and a "!").
    const bool chord_key_text = std::exchange(viewer.chord_key_text_due, false);
    if (typed_with) sync_modifiers(rfb, viewer, *typed_with);
    if (std::holds_alternative<wi::Copy>(e)) {
      log::info(kViewLogTarget, "kbd: Copy (synthesising Ctrl+C)");
      stroke(rfb, 0x63);
    } else if (std::holds_alternative<wi::Cut>(e)) {
      log::info(kViewLogTarget, "kbd: Cut (synthesising Ctrl+X)");
      stroke(rfb, 0x78);
    } else if (const auto* p = std::get_if<wi::Paste>(&e)) {
      if (is_file_list(p->text)) {
        result.paste_files_requested = true;
        continue;
      }
      log::info(kViewLogTarget, "kbd: Paste (synthesising Ctrl+V)", {{"len", p->text.size()}});
      // Without the session's permission the text stays local; the stroke pastes the
      // workspace's own clipboard. With the clipboard channel the text goes there whole, ahead
      // of the stroke, and nothing by cut text: its Latin-1 copy, which the RFB server takes
      // after the channel's, would be what the workspace pastes.
      if (!p->text.empty() && frame.paste_allowed) {
        if (frame.paste_by_channel)
          (void)frame.paste_by_channel(p->text);
        else
          queue_cut_text(rfb, p->text);
      }
      stroke(rfb, 0x76);
    } else if (const auto* t = std::get_if<wi::Text>(&e)) {
      if (!chord_key_text) type_committed_text(rfb, t->text, "Text");
    } else if (const auto* k = std::get_if<wi::KeyEvent>(&e)) {
      const Key key = k->key;
      const bool pressed = k->pressed;
      const bool chord = chord_of(k->modifiers);
      if (key == Key::Paste || (key == Key::V && chord)) {
        result.paste_files_requested = result.paste_files_requested || pressed;
        viewer.chord_key_text_due = pressed;  // a command of the client's: Alt+V types no v either
      } else if (key == Key::Num0 && pressed && chord) {
        viewer.zoom = 1;
        viewer.pan = {};
        result.repaint = true;
        viewer.chord_key_text_due = true;  // the client's key: its 0 is not typed either
      } else if (const auto named = named_keysym(key)) {
        log::info(kViewLogTarget, "kbd: Named", {{"key", name_of(key)}, {"pressed", pressed}});
        send_held_key(rfb, viewer, key, *named, pressed);
      } else if (chord) {
        if (const auto unshifted = chord_keysym(key)) {
          const std::optional<std::uint32_t> held = held_keysym(viewer, key);
          // A release lets go of what went down, whatever Shift does by then. A repeat follows
          // Shift: the workspace holding T while Shift is let go would make it with Caps Lock.
          const std::uint32_t ks = pressed ? chord_press_keysym(*k, *unshifted) : held.value_or(*unshifted);
          if (pressed && held && *held != ks) {
            log::info(kViewLogTarget, "kbd: Chord", {{"key", name_of(key)}, {"pressed", false}, {"ks", keysym_text(*held)}});
            send_held_key(rfb, viewer, key, *held, false);
          }
          log::info(kViewLogTarget, "kbd: Chord", {{"key", name_of(key)}, {"pressed", pressed}, {"ks", keysym_text(ks)}});
          send_held_key(rfb, viewer, key, ks, pressed);
          viewer.chord_key_text_due = pressed;
        } else {
          log::info(kViewLogTarget, "kbd: Chord-NoKeysym (DROPPED)",
                    {{"key", name_of(key)}, {"pressed", pressed}, {"chord", chord}});
        }
      } else if (const auto ks = held_keysym(viewer, key); ks && !pressed) {
        // A chord key let go after its modifier: the workspace still holds it down.
        log::info(kViewLogTarget, "kbd: Chord", {{"key", name_of(key)}, {"pressed", false}, {"ks", keysym_text(*ks)}});
        send_held_key(rfb, viewer, key, *ks, false);
      } else {
        log::debug(kViewLogTarget, "kbd: Plain-Key (no chord, no Text \xE2\x80\x94 dropped)",
                   {{"key", name_of(key)}, {"pressed", pressed}});
      }
    }
  }
  sync_modifiers(rfb, viewer, frame.modifiers);
  return result;
}

bool client_hotkey(const wi::InputEvent& event, const wi::Modifiers& frame_modifiers) {
  const auto all_three = [](const wi::Modifiers& m) { return m.ctrl && m.alt && m.shift; };
  if (std::holds_alternative<wi::Copy>(event) || std::holds_alternative<wi::Paste>(event))
    return all_three(modifiers_of(event).value_or(frame_modifiers));
  const auto* k = std::get_if<wi::KeyEvent>(&event);
  if (k == nullptr || !all_three(k->modifiers)) return false;
  switch (k->key) {
    case Key::Z: case Key::F: case Key::U: case Key::P: case Key::V: case Key::D: case Key::C: case Key::Q:
    case Key::Paste:
      return true;
    default:
      return false;
  }
}

void release_held_keys(rfb::RfbHandle& rfb, ViewerState& viewer) {
  for (const ViewerState::HeldKey& h : viewer.keys_down) send_key(rfb, h.keysym, false);
  viewer.keys_down.clear();
  viewer.chord_key_text_due = false;
  wi::Modifiers& sent = viewer.sent_modifiers;
  if (sent.ctrl) {
    log::info(kViewLogTarget, "kbd: Ctrl", {{"down", false}});
    send_key(rfb, kControlL, false);
  }
  if (sent.shift) {
    log::info(kViewLogTarget, "kbd: Shift", {{"down", false}});
    send_key(rfb, kShiftL, false);
  }
  if (sent.alt) {
    log::info(kViewLogTarget, "kbd: Alt", {{"down", false}});
    send_key(rfb, kAltL, false);
  }
  if (viewer.meta_down) send_key(rfb, kMetaL, false);
  viewer.meta_down = false;
  sent = {};
}

}  // namespace tessary::view
