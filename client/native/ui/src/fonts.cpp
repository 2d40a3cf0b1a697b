/*
 * Bakes one ImFont per size and weight into an ImGui atlas and answers size requests with the
 * closest baked one. build() fills two arrays indexed like font_sizes, and get() looks a size up
 * in them through nearest(). font() reaches them through the pointer set_current_fonts() stored,
 * which is not owned, so that Fonts object must stay alive while it is set.
 */
#include "tessary/ui/fonts.hpp"

#include "tessary/log.hpp"

#include <cmath>
#include <system_error>

namespace tessary::ui {

namespace {

const Fonts* g_current = nullptr;

// Only a strictly smaller distance replaces the best, so a tie goes to the smaller size: 19 lies
// between 18 and 20 and gets 18. Requests outside the range get the end sizes, 50 giving 36.
std::size_t nearest(float size) {
  std::size_t best = 0;
  for (std::size_t i = 1; i < font_sizes.size(); ++i) {
    if (std::fabs(font_sizes[i] - size) < std::fabs(font_sizes[best] - size)) best = i;
  }
  return best;
}

}  // namespace

const ImWchar* glyph_ranges() {
  // Static because ImGui keeps the pointer, not a copy, until the atlas is built.
  static const ImWchar ranges[] = {
      0x0020, 0x00FF,  // Basic Latin, Latin-1
      0x0100, 0x017F,  // Latin Extended-A
      0x2010, 0x2027,  // dashes, quotes, bullet, ellipsis
      0x2030, 0x203A,  // per mille, primes, angle quotes
      0x20AC, 0x20AC,  // euro
      0x2190, 0x2195,  // arrows
      0x2212, 0x2212,  // minus
      0x2260, 0x2265,  // not equal, less and greater or equal
      0x2713, 0x2717,  // check and cross marks
      0x25CF, 0x25CF,  // black circle
      0xFFFD, 0xFFFD,  // replacement character
      0,
  };
  return ranges;
}

bool Fonts::build(ImFontAtlas& atlas, float pixels_per_point, const std::filesystem::path& folder) {
  atlas.Clear();
  pixels_per_point_ = pixels_per_point;
  const std::filesystem::path regular_file = folder / "DejaVuSans.ttf", bold_file = folder / "DejaVuSans-Bold.ttf";
  std::error_code ec;
  const bool have_files = std::filesystem::is_regular_file(regular_file, ec) &&
                          std::filesystem::is_regular_file(bold_file, ec);
  if (!have_files) {
    log::warn("tessary", "ui: DejaVu fonts not found; using the built-in font", {{"folder", folder.string()}});
  }
  // The body size goes in first: ImGui's default font is the atlas's first.
  const std::size_t body = nearest(body_size);
  // Holds indexes into font_sizes: 14 is at index 3, so the order runs 3, 0, 1, 2, 4 and on.
  std::array<std::size_t, font_sizes.size()> order{};
  order[0] = body;
  for (std::size_t i = 0, k = 1; i < font_sizes.size(); ++i) {
    if (i != body) order[k++] = i;
  }
  for (const std::size_t i : order) {
    ImFontConfig config;
    config.OversampleH = 2;
    config.OversampleV = 1;
    // Whole pixels: 13 points at a density of 1.5 is 19.5, baked at 20.
    const float pixels = std::round(font_sizes[i] * pixels_per_point);
    if (have_files) {
      regular_[i] = atlas.AddFontFromFileTTF(regular_file.c_str(), pixels, &config, glyph_ranges());
      bold_[i] = atlas.AddFontFromFileTTF(bold_file.c_str(), pixels, &config, glyph_ranges());
    } else {
      config.SizePixels = pixels;
      // Both weights share one font here, so bold text looks regular.
      regular_[i] = bold_[i] = atlas.AddFontDefault(&config);
    }
  }
  return have_files && atlas.Build();
}

ImFont* Fonts::get(float size, Weight weight) const {
  const std::size_t i = nearest(size);
  return weight == Weight::bold ? bold_[i] : regular_[i];
}

void set_current_fonts(const Fonts* fonts) { g_current = fonts; }

ImFont* font(float size, Weight weight) {
  if (g_current != nullptr) {
    if (ImFont* f = g_current->get(size, weight)) return f;
  }
  return ImGui::GetFont();
}

}  // namespace tessary::ui
