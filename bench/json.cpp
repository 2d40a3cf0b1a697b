// Reading and writing a file-chunk-like message of 65,536 numbers: throughput and heap
// allocations per message (counted by replacing the global operator new in this binary).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>
#include <variant>
#include <vector>

#include "tessary/json/record.hpp"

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

namespace bench {

using namespace tessary;

// A chunk as the file channel carries it: tagged on "kind", the bytes as an array of numbers.
struct Chunk {
  std::string transfer_id;
  std::uint32_t seq = 0;
  std::vector<std::uint8_t> data;
};
struct Ack {
  std::string transfer_id;
  std::uint32_t seq = 0;
};
using ChunkMsg = std::variant<Chunk, Ack>;
constexpr auto describe(json::Tag<Chunk>) {
  return json::variant_record<Chunk>("FileMsg::Chunk", json::required("transfer_id", &Chunk::transfer_id),
                                     json::required("seq", &Chunk::seq), json::required("data", &Chunk::data));
}
constexpr auto describe(json::Tag<Ack>) {
  return json::variant_record<Ack>("FileMsg::Ack", json::required("transfer_id", &Ack::transfer_id),
                                   json::required("seq", &Ack::seq));
}
constexpr auto describe(json::Tag<ChunkMsg>) {
  return json::tagged<ChunkMsg>("FileMsg", "kind", json::alt<Chunk>("chunk"), json::alt<Ack>("ack"));
}

// The same numbers in a record read straight from the text (as an audio frame is).
struct Frame {
  std::uint64_t seq = 0;
  std::vector<std::uint8_t> payload;
};
constexpr auto describe(json::Tag<Frame>) {
  return json::record<Frame>("Frame", json::required("seq", &Frame::seq), json::required("payload", &Frame::payload));
}

std::vector<std::uint8_t> bytes() {
  std::vector<std::uint8_t> out(65536);
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(i * 7919 % 256);
  return out;
}

const std::string& chunk_text() {
  static const std::string text = json::write(ChunkMsg(Chunk{"t-0001", 7, bytes()}));
  return text;
}

template <class F>
void run(benchmark::State& state, std::size_t bytes_per_message, F&& f) {
  std::uint64_t allocations = 0;
  for (auto _ : state) {
    const std::uint64_t before = g_allocations.load(std::memory_order_relaxed);
    f();
    allocations += g_allocations.load(std::memory_order_relaxed) - before;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes_per_message));
  state.counters["allocs/msg"] =
      benchmark::Counter(static_cast<double>(allocations) / static_cast<double>(state.iterations()));
}

void ReadTaggedChunk(benchmark::State& state) {
  const std::string& text = chunk_text();
  run(state, text.size(), [&] {
    auto r = json::read<ChunkMsg>(text);
    if (!r || std::get<Chunk>(*r).data.size() != 65536) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(r);
  });
}
BENCHMARK(ReadTaggedChunk);

void ReadStraightFrame(benchmark::State& state) {
  const std::string text = json::write(Frame{1, bytes()});
  run(state, text.size(), [&] {
    auto r = json::read<Frame>(text);
    if (!r || r->payload.size() != 65536) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(r);
  });
}
BENCHMARK(ReadStraightFrame);

void WriteChunk(benchmark::State& state) {
  const ChunkMsg msg(Chunk{"t-0001", 7, bytes()});
  run(state, chunk_text().size(), [&] {
    std::string text = json::write(msg);
    benchmark::DoNotOptimize(text);
  });
}
BENCHMARK(WriteChunk);

}  // namespace bench

BENCHMARK_MAIN();
