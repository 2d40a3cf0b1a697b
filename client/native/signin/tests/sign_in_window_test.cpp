// The real binary under a private X server: the first screen is the sign-in form, in the panel's
// fill with the Connect button in the primary colours. The picture is kept for the CI's artefacts.
#include "tessary/testing/env.hpp"
#include "tessary/testing/xvfb.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

namespace tessary::signin {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tessary::testing::RgbImage;
using tessary::testing::TempDir;
using tessary::testing::Xvfb;

struct Rgb {
  int r, g, b;
};
constexpr Rgb kPanel{251, 253, 251};
constexpr Rgb kPrimary{15, 59, 42};

bool near(const std::uint8_t* p, Rgb c, int tolerance = 3) {
  return std::abs(p[0] - c.r) <= tolerance && std::abs(p[1] - c.g) <= tolerance && std::abs(p[2] - c.b) <= tolerance;
}

bool logged(const fs::path& dir, std::string_view text) {
  return tessary::testing::read_folder(dir).find(text) != std::string::npos;
}

fs::path screenshot_dir() {
  if (const char* dir = std::getenv("TESSARY_SCREENSHOT_DIR"); dir != nullptr && *dir == '/') return dir;
  return TESSARY_SCREENSHOT_DIR;
}

TEST(SignInWindow, FirstScreenIsTheSignInFormInItsColours) {
  Xvfb x;
  ASSERT_TRUE(x.running());
  TempDir logs;
  // Settings of its own, so that the V1 features window does not cover the form.
  TempDir config;
  fs::create_directories(config.path() / "tessary");
  std::ofstream(config.path() / "tessary" / "settings.json") << R"({"suppress_v1_features_on_startup": true})";
  auto client = x.start({"env", "TESSARY_CLIENT_LOG_DIR=" + logs.path().string(),
                         "XDG_CONFIG_HOME=" + config.path().string(), TESSARY_CLIENT_BINARY});
  // Generous: a sanitizer build on a loaded machine can take half a minute to its first frame.
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  while (!logged(logs.path(), "window: first frame presented") && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(50ms);
  }
  const std::string window = x.find_window("^Tessary Client$", 30s);
  ASSERT_FALSE(window.empty());
  const auto g = x.window_geometry(window);
  ASSERT_EQ(g.w, 520);
  ASSERT_EQ(g.h, 700);
  std::this_thread::sleep_for(300ms);  // a few frames
  const std::optional<RgbImage> shot = x.screenshot();
  ASSERT_TRUE(shot);
  fs::create_directories(screenshot_dir());
  EXPECT_TRUE(x.save_png((screenshot_dir() / "sign_in.png").string()));
  ASSERT_GE(static_cast<int>(shot->width), g.x + g.w);
  ASSERT_GE(static_cast<int>(shot->height), g.y + g.h);
  auto at = [&](int wx, int wy) { return &shot->rgb[(std::size_t(g.y + wy) * shot->width + std::size_t(g.x + wx)) * 3]; };

  // The panel's fill, in the margins and beside the column (the top bar is above the panel).
  for (auto [px, py] : {std::pair{24, 350}, std::pair{500, 690}, std::pair{60, 200}, std::pair{470, 400}}) {
    EXPECT_TRUE(near(at(px, py), kPanel)) << px << "," << py;
  }

  // The Connect button: rows of the primary fill across the 360-px column (80 to 440), with the
  // label's light text inside.
  // Below the top bar, which spans the window in the same colour.
  int panel_top = 0;
  while (panel_top < g.h && !near(at(24, panel_top), kPanel)) ++panel_top;
  // The tallest band of such rows, the label's rows inside it bridged: the entry that has the
  // keyboard is outlined in that colour too, a band of two rows with the entry between them.
  std::vector<int> rows;
  for (int row = panel_top; row < g.h; ++row) {
    int run = 0;
    for (int col = 80; col < 440; ++col) run += near(at(col, row), kPrimary) ? 1 : 0;
    if (run >= 340) rows.push_back(row);
  }
  int first = -1, last = -1;
  for (std::size_t i = 0, start = 0; i < rows.size(); ++i) {
    if (i > 0 && rows[i] - rows[i - 1] > 20) start = i;
    if (rows[i] - rows[start] > last - first) first = rows[start], last = rows[i];
  }
  ASSERT_GE(first, 0) << "no button-wide run of the primary colour";
  // 42 high; the theme's border is drawn over the fill's edge.
  EXPECT_GE(last - first + 1, 38);
  EXPECT_LE(last - first + 1, 42);
  EXPECT_TRUE(near(at(79, (first + last) / 2), kPanel, 8)) << "the button starts at the column";
  int light = 0;
  for (int row = first; row <= last; ++row) {
    for (int col = 200; col < 320; ++col) light += near(at(col, row), kPanel, 12) ? 1 : 0;
  }
  EXPECT_GT(light, 20) << "the label is drawn in the light text colour";
  // The logo and the title above it in the title colour.
  int title = 0;
  for (int row = std::max(first - 360, panel_top); row < first - 200; ++row) {
    for (int col = 80; col < 440; ++col) title += near(at(col, row), kPrimary) ? 1 : 0;
  }
  EXPECT_GT(title, 100);
}

}  // namespace
}  // namespace tessary::signin
