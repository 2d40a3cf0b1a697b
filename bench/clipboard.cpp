// CPU time of one local poll of the clipboard sync with a 3840 x 2160 image on the X clipboard
// (a private Xvfb; another client owns the image): unchanged, where the owner-change notices
// spare the read and the hash, and changed before every poll, where it is read (by INCR),
// decoded, hashed and encoded. The hash alone of such an image is measured for comparison.
#include "tessary/clipboard/image_codec.hpp"
#include "tessary/clipboard/sync.hpp"
#include "tessary/clipboard/xcb_clipboard.hpp"
#include "tessary/testing/xvfb.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <thread>

namespace {

namespace clip = tessary::clipboard;
namespace session = tessary::session;
namespace rt = tessary::rt;
using PayloadQueue = rt::BoundedQueue<tessary::mux::Payload>;

constexpr std::uint32_t kWidth = 3840, kHeight = 2160;

// A desktop-like picture: bands and a gradient, which PNG compresses as it would a screenshot.
clip::RgbaImage screenshot_like(std::uint8_t variant) {
  clip::RgbaImage img{kWidth, kHeight, std::vector<std::uint8_t>(std::size_t(kWidth) * kHeight * 4)};
  for (std::uint32_t y = 0; y < kHeight; ++y)
    for (std::uint32_t x = 0; x < kWidth; ++x) {
      auto* p = &img.rgba[(std::size_t(y) * kWidth + x) * 4];
      p[0] = std::uint8_t((y / 40) * 16 + variant), p[1] = std::uint8_t(x / 15), p[2] = std::uint8_t((x + y) / 30);
      p[3] = 255;
    }
  return img;
}

std::unique_ptr<clip::XcbClipboard> open(const tessary::testing::Xvfb& xvfb) {
  auto opened = clip::XcbClipboard::open(xvfb.display());
  if (opened.index() != 0) return nullptr;
  return std::move(std::get<0>(opened));
}

void wait_for_change(clip::LocalClipboard& clipboard, std::optional<std::uint64_t> before) {
  for (int i = 0; i < 1000 && clipboard.generation() == before; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// The sync with paste-in only, on queues nobody else reads; time moves by one poll interval.
struct Rig {
  tessary::testing::Xvfb xvfb;
  std::unique_ptr<clip::XcbClipboard> ours = open(xvfb);
  std::unique_ptr<clip::XcbClipboard> other = open(xvfb);  // the user's other application
  std::optional<rt::Sender<tessary::mux::Payload>> in_tx;
  std::optional<rt::Receiver<tessary::mux::Payload>> out_rx;
  std::optional<clip::ClipboardSync> sync;
  rt::Clock::time_point now{std::chrono::hours(1)};

  bool ready() const { return ours && other; }

  Rig() {
    if (!ready()) return;
    auto [in_tx_, in_rx] = PayloadQueue::create(32);
    auto [out_tx, out_rx_] = PayloadQueue::create(32);
    in_tx.emplace(std::move(in_tx_));
    out_rx.emplace(std::move(out_rx_));
    session::ClipboardLink link{std::move(in_rx), std::move(out_tx), nullptr, std::nullopt, nullptr, false, true,
                                std::nullopt};
    sync.emplace(std::move(link), *ours, now);
  }

  void poll() {
    now += clip::kPollInterval;
    sync->cycle(now);
    while (out_rx->try_recv()) {
    }
  }
};

void BM_PollUnchangedImage(benchmark::State& state) {
  Rig rig;
  if (!rig.ready()) return state.SkipWithError("no Xvfb");
  const auto before = rig.ours->generation();
  rig.other->write_image(screenshot_like(0));
  wait_for_change(*rig.ours, before);
  rig.poll();  // the first poll reads it
  const auto reads = rig.ours->counters().conversions.load();
  for (auto _ : state) rig.poll();
  state.counters["conversions_per_poll"] =
      double(rig.ours->counters().conversions.load() - reads) / double(state.iterations());
}
BENCHMARK(BM_PollUnchangedImage)->Unit(benchmark::kMicrosecond);

void BM_PollChangedImage(benchmark::State& state) {
  Rig rig;
  if (!rig.ready()) return state.SkipWithError("no Xvfb");
  std::vector<clip::RgbaImage> images{screenshot_like(0), screenshot_like(1)};
  std::size_t n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const auto before = rig.ours->generation();
    rig.other->write_image(images[n++ % 2]);
    wait_for_change(*rig.ours, before);
    state.ResumeTiming();
    rig.poll();
  }
  state.counters["incr_reads"] = double(rig.ours->counters().incr_reads.load());
}
BENCHMARK(BM_PollChangedImage)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

void BM_HashImage(benchmark::State& state) {
  const auto img = screenshot_like(0);
  for (auto _ : state) benchmark::DoNotOptimize(clip::hash_bytes(img.rgba));
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(img.rgba.size()));
}
BENCHMARK(BM_HashImage)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
