#pragma once
// DejaVu Sans, regular and bold, baked at every size the screens use. The atlas is baked at
// the window's pixel density and drawn at 1/density, so sizes stay in points and text stays sharp.

#include <imgui.h>

#include <array>
#include <filesystem>

namespace tessary::ui {

// Points. A request for another size gets the nearest of these.
inline constexpr std::array<float, 13> font_sizes{11, 12, 13, 14, 15, 16, 17, 18, 20, 22, 24, 28, 36};
inline constexpr float body_size = 14;

enum class Weight { regular, bold };

class Fonts {
 public:
  // Clears the atlas and bakes both weights at every size, times `pixels_per_point`, with Latin
  // and the punctuation the screens show (— … − ≥ € ↑ ↓ → • “ ” and kin). The body font becomes
  // the atlas's default. False when a font file is missing: ImGui's built-in font stands in.
  bool build(ImFontAtlas& atlas, float pixels_per_point,
             const std::filesystem::path& folder = "/usr/share/fonts/truetype/dejavu");

  ImFont* get(float size, Weight weight = Weight::regular) const;
  float pixels_per_point() const { return pixels_per_point_; }

 private:
  std::array<ImFont*, font_sizes.size()> regular_{};
  std::array<ImFont*, font_sizes.size()> bold_{};
  float pixels_per_point_ = 0;
};

// The glyph ranges baked, zero-terminated pairs.
const ImWchar* glyph_ranges();

// The fonts the UI thread draws with; set by the window (or a test harness) once built.
void set_current_fonts(const Fonts* fonts);
// The current fonts' nearest size, or ImGui's default font when none are set.
ImFont* font(float size, Weight weight = Weight::regular);

}  // namespace tessary::ui
