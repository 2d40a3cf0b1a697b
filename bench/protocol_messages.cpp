// Reading and writing the two bulk channel messages: a 64 KiB file chunk and 20 ms of
// 48 kHz stereo PCM.
#include <benchmark/benchmark.h>

#include <random>

#include "tessary/protocol/audio_frame.hpp"
#include "tessary/protocol/file_msg.hpp"

namespace {

using tessary::protocol::AudioCodec;
using tessary::protocol::AudioFrame;
using tessary::protocol::FileMsg;

std::vector<std::uint8_t> random_bytes(std::size_t n) {
  std::mt19937 rng(1);
  std::vector<std::uint8_t> out(n);
  for (auto& b : out) b = static_cast<std::uint8_t>(rng());
  return out;
}

FileMsg chunk() { return {FileMsg::Chunk{"3f2a9c1e-transfer", 17, random_bytes(65536)}}; }

AudioFrame audio() {
  constexpr std::uint32_t kSamples = 48000 / 50;  // 20 ms
  return {42, AudioCodec::PcmS16le, 48000, 2, kSamples, kSamples * 2 * 2, random_bytes(kSamples * 2 * 2)};
}

void BM_FileChunkWrite(benchmark::State& state) {
  const FileMsg msg = chunk();
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto out = tessary::protocol::encode_file_msg(msg);
    bytes = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.counters["json_bytes"] = static_cast<double>(bytes);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 65536);
}
BENCHMARK(BM_FileChunkWrite);

void BM_FileChunkRead(benchmark::State& state) {
  const auto bytes = tessary::protocol::encode_file_msg(chunk());
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  for (auto _ : state) {
    auto r = tessary::protocol::decode_file_msg(text);
    if (!r) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 65536);
}
BENCHMARK(BM_FileChunkRead);

void BM_AudioFrameWrite(benchmark::State& state) {
  const AudioFrame frame = audio();
  for (auto _ : state) {
    auto out = tessary::json::write(frame);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * frame.payload.size()));
}
BENCHMARK(BM_AudioFrameWrite);

void BM_AudioFrameRead(benchmark::State& state) {
  const AudioFrame frame = audio();
  const std::string text = tessary::json::write(frame);
  for (auto _ : state) {
    auto r = tessary::protocol::decode_audio_frame(text);
    if (!r) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * frame.payload.size()));
}
BENCHMARK(BM_AudioFrameRead);

}  // namespace

BENCHMARK_MAIN();
