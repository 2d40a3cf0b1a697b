// CPU time of one frame of the application window, drawn by Mesa's llvmpipe in a private
// Xvfb: an idle sign-in frame drawn and swapped, the same frame when the picture is unchanged
// (what the idle window does 30 times a second), and a frame that uploads a full 1920 x 1080
// picture and shows it.
#include "tessary/app/runner.hpp"
#include "tessary/log.hpp"
#include "tessary/testing/env.hpp"
#include "tessary/testing/xvfb.hpp"
#include "tessary/ui/texture.hpp"

#include <benchmark/benchmark.h>
#include <imgui.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

namespace {

namespace app = tessary::app;

class NoConnect final : public tessary::shell::ConnectTask {
 public:
  boost::asio::awaitable<void> run(tessary::shell::ConnectJob) override { co_return; }
};

struct Bench {
  std::unique_ptr<tessary::testing::Xvfb> x;
  tessary::testing::TempDir config;
  tessary::rt::MapEnvironment env;
  std::shared_ptr<tessary::ui::Texture> picture;
  bool show_picture = false;
  std::unique_ptr<app::AppWindow> window;

  Bench() {
    tessary::log::set_spdlog_enabled(false);
    if (std::getenv("DISPLAY") == nullptr) {
      x = std::make_unique<tessary::testing::Xvfb>();
      ::setenv("DISPLAY", x->display().c_str(), 1);
    }
    env.set("XDG_CONFIG_HOME", config.path().string());
    // The sign-in screen under its top bar, without the V1 features window of a first start.
    std::filesystem::create_directories(config.path() / "tessary");
    std::ofstream(config.path() / "tessary" / "settings.json") << R"({"suppress_v1_features_on_startup": true})";
    app::RunOptions options;
    options.app.args = {"bench_frame"};
    options.app.env = &env;
    options.app.connect_task = std::make_shared<NoConnect>();
    auto sign_in = options.painters.sign_in;
    options.painters.sign_in = [this, sign_in](tessary::session::SignInForm& form, app::Frame& frame) {
      if (show_picture && picture) {
        ImGui::Image(picture->id(), ImGui::GetContentRegionAvail());
      } else {
        sign_in(form, frame);
      }
    };
    auto opened = app::AppWindow::open(std::move(options));
    if (auto* w = std::get_if<std::unique_ptr<app::AppWindow>>(&opened)) window = std::move(*w);
  }
};

Bench& bench() {
  static Bench b;
  return b;
}

void BM_IdleSignInFrame(benchmark::State& state) {
  Bench& b = bench();
  if (!b.window) return state.SkipWithError("no window");
  b.show_picture = false;
  for (auto _ : state) b.window->frame(/*force_present=*/true);
}
BENCHMARK(BM_IdleSignInFrame)->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_IdleSignInFrameUnchanged(benchmark::State& state) {
  Bench& b = bench();
  if (!b.window) return state.SkipWithError("no window");
  b.show_picture = false;
  b.window->frame(true);
  for (auto _ : state) b.window->frame(false);
}
BENCHMARK(BM_IdleSignInFrameUnchanged)->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_FullHdTextureUploadFrame(benchmark::State& state) {
  Bench& b = bench();
  if (!b.window) return state.SkipWithError("no window");
  constexpr std::uint32_t w = 1920, h = 1080;
  std::vector<std::uint8_t> pixels(std::size_t{w} * h * 4);
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i * 7);
  if (!b.picture) b.picture = b.window->textures().create("bench.picture", w, h, pixels.data());
  b.show_picture = true;
  std::uint8_t shade = 0;
  for (auto _ : state) {
    pixels[0] = ++shade;  // a new picture every frame
    b.picture->update(0, 0, w, h, pixels.data(), std::size_t{w} * 4);
    b.window->frame(true);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * w * h * 4);
  b.show_picture = false;
}
BENCHMARK(BM_FullHdTextureUploadFrame)->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
