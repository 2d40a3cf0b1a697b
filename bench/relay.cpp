// Reading relay messages: a capture frame with 1 MB and 16 MB of base64 picture, one with a
// 1 M-element byte array, and small messages; throughput, messages per second, and the heap
// allocated per input byte (counted by replacing the global operator new in this binary).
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

#include "tessary/protocol/base64.hpp"
#include "tessary/relay/wire.hpp"

namespace {

// Times decoding of relay messages, from small input events to a 16 MB picture, all wrapped in the
// same envelope. Each benchmark builds its text once and hands it to read(), which does the
// measuring. The replaced operator new and delete maintain the bytes allocated so far, the bytes
// live now and the highest live figure. read() takes differences of these around each decode, so
// that memory already in use, such as the input text, does not enter the results.
std::atomic<std::uint64_t> g_allocated{0};
std::atomic<std::int64_t> g_live{0};
std::atomic<std::int64_t> g_peak{0};

void release(void* p) noexcept {
  // The size must be read before free, after which the pointer is no longer valid. It is the same
  // measure that operator new added, so a block's two entries cancel out.
  if (p != nullptr) g_live.fetch_sub(static_cast<std::int64_t>(malloc_usable_size(p)), std::memory_order_relaxed);
  std::free(p);
}

}  // namespace

void* operator new(std::size_t n) {
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  const auto size = static_cast<std::int64_t>(malloc_usable_size(p));
  g_allocated.fetch_add(static_cast<std::uint64_t>(size), std::memory_order_relaxed);
  // fetch_add returns the value before the addition, so size is added again to get the live total
  // that includes this block.
  const std::int64_t live = g_live.fetch_add(size, std::memory_order_relaxed) + size;
  std::int64_t peak = g_peak.load(std::memory_order_relaxed);
  // A failed exchange reloads peak with the current value. With live at 900 and peak at 700 it
  // tries to store 900; if another thread has stored 950 meanwhile, the condition turns false and
  // the higher figure stays.
  while (live > peak && !g_peak.compare_exchange_weak(peak, live, std::memory_order_relaxed)) {
  }
  return p;
}
void operator delete(void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }

namespace {

using namespace tessary;

// The payload is inserted unescaped as the value of "message", so it has to be a complete JSON
// value.
std::string envelope(const std::string& payload) {
  return R"({"endpoint_id":"ep-7","session_id":"sess-1","join_id":"join-1","operator_id":"op-1","message":)" + payload +
         "}";
}

std::string capture_b64(std::size_t bytes) {
  std::vector<std::uint8_t> picture(bytes);
  // Takes bits 13 to 20 of the product, which gives a repeatable, scattered pattern: 0 for i = 0
  // and 187 for i = 1.
  for (std::size_t i = 0; i < bytes; ++i) picture[i] = static_cast<std::uint8_t>(i * 2654435761u >> 13);
  // payload_len states the raw size and not the text length: 1,000,000 bytes become 1,333,336
  // characters of base64.
  return envelope(R"({"type":"capture_frame","frame_id":9,"codec":"jpeg","width":1920,"height":1080,"payload_len":)" +
                  std::to_string(bytes) + R"(,"payload_b64":")" + protocol::base64_encode(picture) + R"("})");
}

std::string capture_array(std::size_t elements) {
  std::string list;
  // An element takes at most three digits and a comma, so four bytes each are enough to build the
  // list without reallocation.
  list.reserve(elements * 4);
  // Starts 0, 239, 222. As 7919 is odd, all 256 byte values occur before the sequence repeats,
  // which mixes numbers of one, two and three digits.
  for (std::size_t i = 0; i < elements; ++i) list += (i ? "," : "") + std::to_string(i * 7919 % 256);
  return envelope(R"({"type":"capture_frame","frame_id":9,"codec":"raw","width":1000,"height":250,"payload_len":)" +
                  std::to_string(elements) + R"(,"payload":[)" + list + "]}");
}

void read(benchmark::State& state, const std::string& text) {
  std::uint64_t allocated = 0;
  std::int64_t peak = 0;
  for (auto _ : state) {
    const std::uint64_t before = g_allocated.load(std::memory_order_relaxed);
    const std::int64_t base = g_live.load(std::memory_order_relaxed);
    // Lowering the peak to the current live figure keeps an earlier maximum from hiding this
    // decode's own. With 30 MB live at the start and a peak of 50 MB, the decode is charged 20 MB.
    g_peak.store(base, std::memory_order_relaxed);
    auto r = relay::decode_relay_message(text, relay::kMaxRelayMessageBytes);
    if (!std::holds_alternative<relay::KelnRelayWireMessage>(r)) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(r);
    allocated += g_allocated.load(std::memory_order_relaxed) - before;
    peak = std::max(peak, g_peak.load(std::memory_order_relaxed) - base);
  }
  const auto n = static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["msgs/s"] = benchmark::Counter(n, benchmark::Counter::kIsRate);
  // An average over the passes, while the peak below is the largest of them. Allocating 24 MB to
  // read 12 MB of text gives 2.0, even if most of it was freed again on the way.
  state.counters["alloc_per_byte"] = benchmark::Counter(static_cast<double>(allocated) / n / static_cast<double>(text.size()));
  state.counters["peak_heap_bytes"] = benchmark::Counter(static_cast<double>(peak));
}

void CaptureFrameBase64_1MB(benchmark::State& state) {
  // Static because the library may call this function repeatedly while it settles on an iteration
  // count; the text is then built only once.
  static const std::string text = capture_b64(1'000'000);
  read(state, text);
}
BENCHMARK(CaptureFrameBase64_1MB);

void CaptureFrameBase64_16MB(benchmark::State& state) {
  static const std::string text = capture_b64(16'000'000);
  read(state, text);
}
BENCHMARK(CaptureFrameBase64_16MB)->Unit(benchmark::kMillisecond);

void CaptureFrameArray_1M(benchmark::State& state) {
  static const std::string text = capture_array(1'000'000);
  read(state, text);
}
BENCHMARK(CaptureFrameArray_1M)->Unit(benchmark::kMillisecond);

void SmallPointer(benchmark::State& state) {
  static const std::string text =
      envelope(R"({"type":"pointer","x":640,"y":360,"buttons":1,"kind":"down","button":0})");
  read(state, text);
}
BENCHMARK(SmallPointer);

void SmallKeyTagLast(benchmark::State& state) {
  // The "type" tag comes after the other fields, so a reader going from left to right meets them
  // before it knows which message they belong to.
  static const std::string text = envelope(R"({"code":"KeyA","pressed":true,"key":"a","type":"key"})");
  read(state, text);
}
BENCHMARK(SmallKeyTagLast);

void SmallMonitorList(benchmark::State& state) {
  // The two monitors leave out different fields: the first has no origin_x and the second has no
  // "primary".
  static const std::string text = envelope(
      R"({"type":"monitor_list","monitors":[{"output_index":0,"name":"DP-1","width":2560,"height":1440,"primary":true},)"
      R"({"output_index":1,"name":"HDMI-1","origin_x":2560,"width":1920,"height":1080}],"selected_output_index":0,)"
      R"("monitor_count":2,"runtime_present":true,"selection_ready":true})");
  read(state, text);
}
BENCHMARK(SmallMonitorList);

}  // namespace

BENCHMARK_MAIN();
