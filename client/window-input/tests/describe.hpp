/*
 * Turns input events into text that a test can compare as plain strings. The vector overload calls
 * the single-event one for each element, which visits the variant and builds the line from its
 * fields, with num and mods formatting the numbers and modifier flags. Nothing is kept between
 * calls, so equal events give equal lines.
 */
#pragma once
// UI events as short lines, so tables of expected events read like the behaviour they check.

#include <cstdio>
#include <string>
#include <vector>

#include "tessary/window_input/frame_input.hpp"

namespace tessary::window_input::testing {

inline std::string num(float v) {
  char buf[32];
  // %g drops trailing zeros and keeps six significant digits: 12.0f gives "12", 0.5f gives "0.5",
  // and 1234567.0f gives "1.23457e+06".
  std::snprintf(buf, sizeof buf, "%g", static_cast<double>(v));
  return buf;
}

inline std::string mods(const Modifiers& m) {
  std::string s;
  if (m.alt) s += " alt";
  if (m.ctrl) s += " ctrl";
  if (m.shift) s += " shift";
  if (m.mac_cmd) s += " mac_cmd";
  if (m.command) s += " command";
  // Each name was added with a leading space, and substr(1) drops the first: ctrl and shift give "
  // [ctrl shift]". No modifiers give an empty string, so callers append the result
  // unconditionally.
  return s.empty() ? s : " [" + s.substr(1) + "]";
}

inline std::string describe(const InputEvent& e) {
  struct V {
    std::string operator()(const PointerMoved& m) { return "move " + num(m.pos.x) + "," + num(m.pos.y); }
    std::string operator()(const PointerButton& b) {
      // Indexed by the enumerator's value, so the names must stay in the enum's order.
      static const char* names[] = {"primary", "secondary", "middle", "extra1", "extra2"};
      return std::string(b.pressed ? "press " : "release ") + names[static_cast<int>(b.button)] + " " +
             num(b.pos.x) + "," + num(b.pos.y) + mods(b.modifiers);
    }
    std::string operator()(const PointerGone&) { return "gone"; }
    std::string operator()(const MouseWheel& w) {
      return std::string("wheel ") + (w.unit == WheelUnit::line ? "line " : "point ") + num(w.delta.x) + "," +
             num(w.delta.y) + mods(w.modifiers);
    }
    std::string operator()(const Touch& t) {
      static const char* phases[] = {"start", "move", "end", "cancel"};
      return std::string("touch ") + phases[static_cast<int>(t.phase)] + " #" + std::to_string(t.id) + " " +
             num(t.pos.x) + "," + num(t.pos.y) + (t.force ? " force " + num(*t.force) : "");
    }
    std::string operator()(const Zoom& z) { return "zoom " + num(z.factor); }
    std::string operator()(const KeyEvent& k) {
      return "key " + std::string(key_name(k.key)) + (k.pressed ? " down" : " up") + " phys=" +
             (k.physical_key ? std::string(key_name(*k.physical_key)) : "none") + (k.repeat ? " repeat" : "") +
             mods(k.modifiers);
    }
    std::string operator()(const Text& t) { return "text " + t.text; }
    std::string operator()(const Copy&) { return "copy"; }
    std::string operator()(const Cut&) { return "cut"; }
    std::string operator()(const Paste& p) {
      std::string shown;
      // Line breaks are spelled out so that a multi-line paste stays on one line.
      for (char c : p.text) shown += c == '\n' ? std::string("\\n") : c == '\r' ? std::string("\\r") : std::string(1, c);
      return "paste " + shown;
    }
    std::string operator()(const WindowFocused& f) { return f.focused ? "focus on" : "focus off"; }
  };
  // An event type that no overload accepts fails to compile here.
  return std::visit(V{}, e);
}

inline std::vector<std::string> describe(const std::vector<InputEvent>& events) {
  std::vector<std::string> out;
  for (const InputEvent& e : events) out.push_back(describe(e));
  return out;
}

}  // namespace tessary::window_input::testing
