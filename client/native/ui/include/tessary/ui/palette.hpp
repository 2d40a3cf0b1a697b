#pragma once
// The eight colours every window and screen draws with. Screens name a colour by its role;
// nothing outside this file spells an RGB value.

#include <imgui.h>

#include <cstdint>

namespace tessary::ui {

enum class Colour : std::uint8_t {
  ink,     // body text, button labels
  paper,   // window, panel and widget fills; light text on dark panels
  mist,    // soft widget fill, faint background, update-hint strip
  border,  // widget borders
  brand,   // top bar, floating panels, headings, "granted"
  accent,  // hover border, links, metadata line
  amber,   // borders of floating panels, "denied", notes
  alert,   // the "Upload unavailable" overlay
};

struct Rgb {
  std::uint8_t r, g, b;
};

constexpr Rgb rgb(Colour c) {
  switch (c) {
    case Colour::ink: return {0x13, 0x21, 0x1C};
    case Colour::paper: return {0xFB, 0xFD, 0xFB};
    case Colour::mist: return {0xEE, 0xF5, 0xF1};
    case Colour::border: return {0xDF, 0xE8, 0xE3};
    case Colour::brand: return {0x0F, 0x3B, 0x2A};
    case Colour::accent: return {0x15, 0x55, 0x3D};
    case Colour::amber: return {0xB7, 0x83, 0x2F};
    case Colour::alert: return {0xA1, 0x3B, 0x2A};
  }
  return {0, 0, 0};
}

inline ImVec4 vec4(Colour c, float alpha = 1.0f) {
  const Rgb v = rgb(c);
  return {v.r / 255.0f, v.g / 255.0f, v.b / 255.0f, alpha};
}

inline ImU32 u32(Colour c, std::uint8_t alpha = 255) {
  const Rgb v = rgb(c);
  return IM_COL32(v.r, v.g, v.b, alpha);
}

}  // namespace tessary::ui
