/*
 * Holds the arithmetic and the decisions of the endpoint view, with no window and no sending.
 * fit_picture places the texture, and map_pointer reverses that placement to find the endpoint
 * pixel that pointer_step puts in its message. keyboard_step turns a frame's modifiers and events
 * into an ordered list of keys and characters. State between frames belongs to the caller and
 * comes in by reference: the last button mask and the stored modifiers are compared with the new
 * ones and then updated here.
 */
#include "tessary/native_keln/endpoint_view_model.hpp"

#include "tessary/text.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

namespace tessary::native_keln {

std::string header_text(std::string_view endpoint_id, std::string_view session_id, std::string_view join_id) {
  // The ids come from the broker: each is cut like any peer text.
  std::string out = "Tessary Keln  endpoint=";
  out.append(text::cut_for_display(endpoint_id)).append("  session=").append(text::cut_for_display(session_id));
  out.append("  join=").append(text::cut_for_display(join_id));
  return out;
}

std::string status_line(const std::string& status, const std::optional<std::string>& error) {
  // An error that is set but empty still wins and gives a blank line; only an empty status falls
  // back to "Connecting".
  if (error) return *error;
  return status.empty() ? "Connecting" : status;
}

wi::Rect overlay_box(const wi::Rect& area) {
  // An area 1000 wide gives 736, one 300 wide gives 276. At 100 wide the floor of 120 applies, and
  // the box reaches past the area's right edge.
  const float width = std::max(std::min(area.width(), 760.0f) - 24.0f, 120.0f);
  const wi::Vec2 min{area.min.x + 12, area.min.y + 12};
  return {min, {min.x + width, min.y + 56}};
}

std::optional<Picture> fit_picture(const wi::Rect& area, std::uint32_t width, std::uint32_t height) {
  if (width == 0 || height == 0) return std::nullopt;
  // The smaller ratio makes both sides fit. A 1600x900 texture in an 800x600 area has ratios 0.5
  // and 0.67, so it is drawn 800x450 with 75 left free above and below.
  float scale = std::min(area.width() / static_cast<float>(width), area.height() / static_cast<float>(height));
  // The floor keeps the picture from vanishing in a tiny area, at the price of letting it stick
  // out.
  if (!(scale >= 0.01f)) scale = 0.01f;  // NaN too
  const float w = static_cast<float>(width) * scale;
  const float h = static_cast<float>(height) * scale;
  const wi::Vec2 centre{(area.min.x + area.max.x) / 2, (area.min.y + area.max.y) / 2};
  return Picture{{{centre.x - w / 2, centre.y - h / 2}, {centre.x + w / 2, centre.y + h / 2}}, width, height};
}

namespace {

// Needs at least one pixel, since `pixels - 1` would wrap at zero, and an extent above zero.
std::uint32_t axis(float pos, float lo, float extent, std::uint32_t pixels) {
  double v = (static_cast<double>(pos) - lo) / extent * pixels;
  // With 1600 pixels across 0 to 800, position 400 gives 800, while the right edge gives 1600 and
  // is clamped to 1599.
  v = std::clamp(v, 0.0, static_cast<double>(pixels - 1));
  return static_cast<std::uint32_t>(v);
}

}  // namespace

std::optional<EndpointPoint> map_pointer(const Picture& picture, wi::Vec2 pos) {
  const auto& r = picture.rect;
  // Written as a negated "inside" test so that a NaN coordinate, which fails each comparison,
  // counts as outside.
  if (!(pos.x >= r.min.x && pos.x <= r.max.x && pos.y >= r.min.y && pos.y <= r.max.y)) return std::nullopt;
  const float w = std::max(r.width(), 1e-6f);
  const float h = std::max(r.height(), 1e-6f);
  return EndpointPoint{axis(pos.x, r.min.x, w, picture.width), axis(pos.y, r.min.y, h, picture.height)};
}

std::uint16_t button_mask(bool primary, bool middle, bool secondary) {
  // The position of each bit is also the button number that pointer_step reports: 0 primary, 1
  // middle, 2 secondary.
  return static_cast<std::uint16_t>((primary ? 1 : 0) | (middle ? 2 : 0) | (secondary ? 4 : 0));
}

std::optional<PointerSend> pointer_step(const std::optional<Picture>& picture, std::optional<wi::Vec2> pos,
                                        std::uint16_t mask, std::uint16_t& last_buttons) {
  if (!pos || !picture) return std::nullopt;
  const auto at = map_pointer(*picture, *pos);
  // Both early returns leave `last_buttons` alone, so a change made outside the picture still
  // counts as a change at the next step inside it.
  if (!at || mask == last_buttons) return std::nullopt;
  const auto changed = static_cast<std::uint16_t>(mask ^ last_buttons);
  PointerSend send;
  send.at = *at;
  send.buttons = mask;
  // The mask is known to differ here, so at least one bit is set. Going from 1 to 5 changes bit 2:
  // button 2, down, with 5 as the buttons. Going back to 1 gives button 2, up.
  send.button = static_cast<std::uint8_t>(std::countr_zero(changed));
  send.kind = (mask & changed) != 0 ? keln::PointerKind::Down : keln::PointerKind::Up;
  last_buttons = mask;
  return send;
}

std::optional<keln::RelayKey> relay_key_for(wi::Key key) {
  using K = wi::Key;
  using N = keln::NamedKey;
  const auto k = static_cast<int>(key);
  // The offset arithmetic relies on A to Z, and Num0 to Num9 below, being consecutive in wi::Key.
  if (k >= static_cast<int>(K::A) && k <= static_cast<int>(K::Z))
    return keln::relay_key_for_letter_or_digit(static_cast<char>('A' + (k - static_cast<int>(K::A))));
  if (k >= static_cast<int>(K::Num0) && k <= static_cast<int>(K::Num9))
    return keln::relay_key_for_letter_or_digit(static_cast<char>('0' + (k - static_cast<int>(K::Num0))));
  switch (key) {
    case K::ArrowDown: return keln::relay_key(N::ArrowDown);
    case K::ArrowLeft: return keln::relay_key(N::ArrowLeft);
    case K::ArrowRight: return keln::relay_key(N::ArrowRight);
    case K::ArrowUp: return keln::relay_key(N::ArrowUp);
    case K::Escape: return keln::relay_key(N::Escape);
    case K::Tab: return keln::relay_key(N::Tab);
    case K::Backspace: return keln::relay_key(N::Backspace);
    case K::Enter: return keln::relay_key(N::Enter);
    case K::Insert: return keln::relay_key(N::Insert);
    case K::Delete: return keln::relay_key(N::Delete);
    case K::Home: return keln::relay_key(N::Home);
    case K::End: return keln::relay_key(N::End);
    case K::PageUp: return keln::relay_key(N::PageUp);
    case K::PageDown: return keln::relay_key(N::PageDown);
    case K::Space: return keln::relay_key(N::Space);
    case K::Comma: return keln::relay_key(N::Comma);
    case K::Backslash: return keln::relay_key(N::Backslash);
    case K::Slash: return keln::relay_key(N::Slash);
    case K::OpenBracket: return keln::relay_key(N::BracketLeft);
    case K::CloseBracket: return keln::relay_key(N::BracketRight);
    case K::Backtick: return keln::relay_key(N::Backquote);
    case K::Minus: return keln::relay_key(N::Minus);
    case K::Period: return keln::relay_key(N::Period);
    case K::Equals: return keln::relay_key(N::Equal);
    case K::Semicolon: return keln::relay_key(N::Semicolon);
    case K::Quote: return keln::relay_key(N::Quote);
    // keyboard_step drops keys that end up here.
    default: return std::nullopt;
  }
}

namespace {

void push_modifier(std::vector<KeyboardSend>& out, keln::Modifier m, bool pressed) {
  const auto key = keln::relay_modifier_key(m);
  out.push_back(KeySend{key.code, pressed, key.key_text, {}});
}

void push_text(std::vector<KeyboardSend>& out, std::string_view utf8) {
  // Decodes UTF-8; the window-input layer hands over valid text only, but a bad byte is skipped.
  for (std::size_t i = 0; i < utf8.size();) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    // The length comes from the lead byte; 0 marks a byte that cannot start a character, such as a
    // stray continuation byte.
    const int len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    // Also catches a sequence cut off by the end of the text. Only one byte is skipped, so
    // decoding resumes at the next lead byte.
    if (len == 0 || i + len > utf8.size()) {
      ++i;
      continue;
    }
    // The shift leaves just the lead byte's payload bits: 0x1F, 0x0F or 0x07 for two, three or
    // four bytes. For C3 A9 that is 3, then 3 << 6 | 0x29 gives E9.
    char32_t ch = len == 1 ? b : b & (0x7F >> len);
    for (int k = 1; k < len; ++k) ch = (ch << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    out.push_back(TextChar{ch});
    i += static_cast<std::size_t>(len);
  }
}

}  // namespace

std::vector<KeyboardSend> keyboard_step(const wi::Modifiers& now, session::KelnModifiers& stored,
                                        const std::vector<wi::InputEvent>& events,
                                        const std::vector<std::pair<std::string, std::optional<std::string>>>& held) {
  std::vector<KeyboardSend> out;
  // Modifiers are queued before the events, so Ctrl+C pressed within one frame goes out as
  // Control, then C.
  if (now.ctrl != stored.ctrl) push_modifier(out, keln::Modifier::Control, now.ctrl);
  if (now.shift != stored.shift) push_modifier(out, keln::Modifier::Shift, now.shift);
  if (now.alt != stored.alt) push_modifier(out, keln::Modifier::Alt, now.alt);
  const bool meta_now = now.mac_cmd || now.command;
  const bool meta_before = stored.mac_cmd || stored.command;
  const bool meta_flags_changed = now.mac_cmd != stored.mac_cmd || now.command != stored.command;
  // Where the command flag mirrors Control, Meta is never sent.
  if (meta_flags_changed && meta_now != meta_before && meta_now != now.ctrl)
    push_modifier(out, keln::Modifier::Meta, meta_now);
  // Filled by position, and in another order than the comparisons above: alt comes before ctrl.
  stored = {now.alt, now.ctrl, now.shift, now.mac_cmd, now.command};

  // Shift alone is no chord, so shifted characters still travel as text. The state at hand covers
  // all events of the frame.
  const bool chord = now.ctrl || now.alt || now.command;
  for (const auto& event : events) {
    if (const auto* text = std::get_if<wi::Text>(&event)) {
      // Under a chord the key itself is sent, and its text would come on top of that.
      if (!chord) push_text(out, text->text);
    } else if (const auto* paste = std::get_if<wi::Paste>(&event)) {
      // Not held back by a chord, because the paste shortcut itself usually has one held.
      push_text(out, paste->text);
    } else if (const auto* key = std::get_if<wi::KeyEvent>(&event)) {
      const auto relay = relay_key_for(key->key);
      if (!relay) continue;
      const bool releases_held = !key->pressed && std::any_of(held.begin(), held.end(), [&](const auto& h) {
        return h.first == relay->code;
      });
      // Without a chord, keys of this group are left to the text path. If Ctrl and C go up
      // together, `chord` is already false, but C is in `held`, so its release follows Control's.
      if (relay->group == keln::KeyGroup::Chord && !chord && !releases_held) continue;
      out.push_back(KeySend{relay->code, key->pressed, relay->key_text, wi::key_name(key->key)});
    }
  }
  return out;
}

}  // namespace tessary::native_keln
