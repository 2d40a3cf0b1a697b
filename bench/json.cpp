// Reading and writing a file-chunk-like message of 65,536 numbers: throughput, heap allocations
// per message and the peak of live heap bytes while a message is read (counted by replacing the
// global operator new in this binary).
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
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
std::atomic<std::int64_t> g_live{0};
std::atomic<std::int64_t> g_peak{0};

void release(void* p) noexcept {
  if (p != nullptr) g_live.fetch_sub(static_cast<std::int64_t>(malloc_usable_size(p)), std::memory_order_relaxed);
  std::free(p);
}

}  // namespace

void* operator new(std::size_t n) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  const std::int64_t live =
      g_live.fetch_add(static_cast<std::int64_t>(malloc_usable_size(p)), std::memory_order_relaxed) +
      static_cast<std::int64_t>(malloc_usable_size(p));
  std::int64_t peak = g_peak.load(std::memory_order_relaxed);
  while (live > peak && !g_peak.compare_exchange_weak(peak, live, std::memory_order_relaxed)) {
  }
  return p;
}
void operator delete(void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }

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
  std::int64_t peak = 0;
  for (auto _ : state) {
    const std::uint64_t before = g_allocations.load(std::memory_order_relaxed);
    const std::int64_t base = g_live.load(std::memory_order_relaxed);
    g_peak.store(base, std::memory_order_relaxed);
    f();
    allocations += g_allocations.load(std::memory_order_relaxed) - before;
    peak = std::max(peak, g_peak.load(std::memory_order_relaxed) - base);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes_per_message));
  state.counters["allocs/msg"] =
      benchmark::Counter(static_cast<double>(allocations) / static_cast<double>(state.iterations()));
  state.counters["peak_heap_bytes"] = benchmark::Counter(static_cast<double>(peak));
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

// A 16 MiB byte list of zeros, the densest text there is: one byte of heap per element.
void ReadTaggedZeros16MiB(benchmark::State& state) {
  const std::string text =
      json::write(ChunkMsg(Chunk{"t-0001", 7, std::vector<std::uint8_t>(std::size_t{16} << 20)}));
  run(state, text.size(), [&] {
    auto r = json::read<ChunkMsg>(text);
    if (!r || std::get<Chunk>(*r).data.size() != (std::size_t{16} << 20)) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(r);
  });
}
BENCHMARK(ReadTaggedZeros16MiB)->Unit(benchmark::kMillisecond);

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
