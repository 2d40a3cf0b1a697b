// Audio playback: CPU time per channel-8 frame from the queue into the player's standard input
// (decode, checks, levels, pipe write), and heap allocations per frame once the stream runs.
// The player is a stand-in that reads its stdin and throws it away, so only our side is timed.
// Allocations are counted by replacing the global operator new in this binary.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <random>

#include "tessary/audio/playback.hpp"
#include "tessary/json/record.hpp"
#include "tessary/log.hpp"
#include "tessary/testing/env.hpp"

namespace {

std::atomic<std::uint64_t> g_allocations{0};

}  // namespace

void* operator new(std::size_t n) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

namespace audio = tessary::audio;
using tessary::mux::Payload;
using tessary::protocol::AudioCodec;
using tessary::protocol::AudioFrame;

Payload frame(std::uint32_t samples_per_channel, std::uint8_t channels) {
  std::mt19937 rng(10);
  std::vector<std::uint8_t> pcm(std::size_t{samples_per_channel} * channels * 2);
  for (auto& b : pcm) b = static_cast<std::uint8_t>(rng());
  const AudioFrame f{1, AudioCodec::PcmS16le, 48000, channels, samples_per_channel, pcm.size(), std::move(pcm)};
  const std::string text = tessary::json::write(f).value();
  return {text.begin(), text.end()};
}

// A paplay on a private PATH that swallows its input.
struct StandInPlayer {
  tessary::testing::TempDir bin;
  std::optional<tessary::testing::ScopedEnv> path;
  StandInPlayer() {
    std::ofstream(bin.path() / "paplay") << "#!/bin/sh\nexec /bin/cat > /dev/null\n";
    std::filesystem::permissions(bin.path() / "paplay", std::filesystem::perms::owner_all);
    path.emplace("PATH", bin.path().string());
  }
};

// One frame per iteration through the session's queue and the worker's step; the payload
// buffer goes round, as the frame reader's allocation is not ours to count.
void run_frames(benchmark::State& state, Payload payload, audio::PlaybackState expected, bool through_queue = true) {
  tessary::log::set_spdlog_enabled(false);
  StandInPlayer player;
  tessary::testing::ScopedEnv no_switch("TESSARY_AUDIO_DISABLE", std::nullopt);
  audio::AudioPlayback playback;
  auto [tx, rx] = tessary::rt::BoundedQueue<Payload>::create(64);
  for (int i = 0; i < 200; ++i) {  // warm up: buffers grow to the frame size
    playback.handle(payload);
  }
  if (playback.state() != expected) state.SkipWithError("unexpected playback state");
  const std::size_t payload_bytes = payload.size();
  const std::uint64_t before = g_allocations.load(std::memory_order_relaxed);
  for (auto _ : state) {
    if (!through_queue) {
      playback.handle(payload);
      continue;
    }
    tx.try_send(std::move(payload));
    auto got = rx.try_recv();
    playback.handle(*got);
    payload = std::move(*got);
  }
  const std::uint64_t allocations = g_allocations.load(std::memory_order_relaxed) - before;
  state.counters["allocs/frame"] =
      benchmark::Counter(static_cast<double>(allocations) / static_cast<double>(state.iterations()));
  state.counters["json_bytes"] = static_cast<double>(payload_bytes);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
  tessary::log::set_spdlog_enabled(true);
}

// 20 ms of 48 kHz mono: the format the player plays.
void BM_MonoFrameToPlayer(benchmark::State& state) { run_frames(state, frame(960, 1), audio::PlaybackState::Playing); }
BENCHMARK(BM_MonoFrameToPlayer);

// The same without the queue hop: what the worker's own step allocates (the levels event
// every 100th frame).
void BM_MonoFrameToPlayerWorkerOnly(benchmark::State& state) {
  run_frames(state, frame(960, 1), audio::PlaybackState::Playing, false);
}
BENCHMARK(BM_MonoFrameToPlayerWorkerOnly);

// The bytes of a 20 ms stereo frame (40 ms of mono) written to the player.
void BM_StereoSizedFrameToPlayer(benchmark::State& state) {
  run_frames(state, frame(1920, 1), audio::PlaybackState::Playing);
}
BENCHMARK(BM_StereoSizedFrameToPlayer);

// A real 20 ms stereo frame: read and checked, then refused (only mono is played).
void BM_StereoFrameRefused(benchmark::State& state) { run_frames(state, frame(960, 2), audio::PlaybackState::Playing); }
BENCHMARK(BM_StereoFrameRefused);

}  // namespace

BENCHMARK_MAIN();
