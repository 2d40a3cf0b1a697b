// Reading and writing the two bulk channel messages: a 64 KiB file chunk and 20 ms of
// 48 kHz stereo PCM. Throughput counts JSON text; heap allocations per message are counted by
// replacing the global operator new in this binary.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <random>

#include "tessary/protocol/audio_frame.hpp"
#include "tessary/protocol/file_msg.hpp"

namespace {

// Times writing and reading of two message types filled with repeatable random bytes. Each
// benchmark prepares its message, or the text to read, before the loop and passes the operation to
// run() as a lambda. run() compares the process-wide count kept by the replaced operator new
// before and after each call, so allocations of the setup stay out. The length the lambda returns
// is the basis for throughput.
std::atomic<std::uint64_t> g_allocations{0};

}  // namespace

void* operator new(std::size_t n) {
  // Counts calls whatever their size, so growing a buffer in several steps shows as several
  // allocations.
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using tessary::protocol::AudioCodec;
using tessary::protocol::AudioFrame;
using tessary::protocol::FileMsg;

std::vector<std::uint8_t> random_bytes(std::size_t n) {
  // The fixed seed keeps the payload, and with it the length of the JSON text, the same from run
  // to run.
  std::mt19937 rng(1);
  std::vector<std::uint8_t> out(n);
  for (auto& b : out) b = static_cast<std::uint8_t>(rng());
  return out;
}

FileMsg chunk() { return {FileMsg::Chunk{"3f2a9c1e-transfer", 17, random_bytes(65536)}}; }

AudioFrame audio() {
  constexpr std::uint32_t kSamples = 48000 / 50;  // 20 ms
  // 48000 / 50 gives 960 samples per channel. Two channels of two bytes each make 3840 bytes, and
  // the stated length and the actual payload are both computed from that product.
  return {42, AudioCodec::PcmS16le, 48000, 2, kSamples, kSamples * 2 * 2, random_bytes(kSamples * 2 * 2)};
}

// Runs f once per iteration; f returns the JSON text length of the message it handled.
template <class F>
void run(benchmark::State& state, F&& f) {
  std::uint64_t allocations = 0;
  std::size_t text_bytes = 0;
  for (auto _ : state) {
    const std::uint64_t before = g_allocations.load(std::memory_order_relaxed);
    // Only the last length is kept and later multiplied by the iteration count, so f has to handle
    // a message of the same length on each pass.
    text_bytes = f();
    allocations += g_allocations.load(std::memory_order_relaxed) - before;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text_bytes));
  state.counters["json_bytes"] = static_cast<double>(text_bytes);
  // The average per pass: 30 allocations over 10 iterations are reported as 3.
  state.counters["allocs/msg"] =
      benchmark::Counter(static_cast<double>(allocations) / static_cast<double>(state.iterations()));
}

void BM_FileChunkWrite(benchmark::State& state) {
  const FileMsg msg = chunk();
  run(state, [&] {
    auto out = tessary::protocol::encode_file_msg(msg).value();
    benchmark::DoNotOptimize(out);
    return out.size();
  });
}
BENCHMARK(BM_FileChunkWrite);

void BM_FileChunkRead(benchmark::State& state) {
  const auto bytes = tessary::protocol::encode_file_msg(chunk()).value();
  // The view does not own its text, so bytes must stay alive until run() has returned.
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  run(state, [&] {
    auto r = tessary::protocol::decode_file_msg(text);
    if (!r) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(r);
    return text.size();
  });
}
BENCHMARK(BM_FileChunkRead);

void BM_AudioFrameWrite(benchmark::State& state) {
  const AudioFrame frame = audio();
  run(state, [&] {
    auto out = tessary::json::write(frame).value();
    benchmark::DoNotOptimize(out);
    return out.size();
  });
}
BENCHMARK(BM_AudioFrameWrite);

void BM_AudioFrameRead(benchmark::State& state) {
  const AudioFrame frame = audio();
  const std::string text = tessary::json::write(frame).value();
  run(state, [&] {
    auto r = tessary::protocol::decode_audio_frame(text);
    if (!r) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(r);
    return text.size();
  });
}
BENCHMARK(BM_AudioFrameRead);

}  // namespace

BENCHMARK_MAIN();
