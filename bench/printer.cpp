// The printer channel's bulk path: strict base64 decoding of 16 MiB of text (OpenSSL's lenient
// EVP_DecodeBlock on the same input for comparison), and reading and writing a job-chunk frame
// that carries 12 MiB of base64. "copies" counts the payload-sized heap blocks one operation
// allocates (each is a copy of the payload), by replacing the global operator new in this binary.
#include <benchmark/benchmark.h>

#include <openssl/evp.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "tessary/printer/frame.hpp"
#include "tessary/printer/job_table.hpp"
#include "tessary/protocol/base64.hpp"

namespace {

// Times three routes over 16 MiB of base64 text and two frame operations over a 12 MiB text
// payload. The text benchmarks borrow one string built on first use, while the frame benchmarks
// prepare their own input and hand the timed step to count_copies. That function arms a size
// threshold which the replaced operator new reads, so that payload-sized blocks are added up
// during the loop, and disarms it afterwards. Disarmed, the threshold is the largest size_t, which
// keeps setup out of the count.
constexpr std::size_t kNoThreshold = ~std::size_t{0};
std::atomic<std::size_t> g_large_threshold{kNoThreshold};
std::atomic<std::uint64_t> g_large_bytes{0};

}  // namespace

void* operator new(std::size_t n) {
  // Adds the block's size rather than one per block, so a block a third larger than the payload
  // later shows as 1.33 copies. Relaxed order is enough because the total guards no other data.
  if (n >= g_large_threshold.load(std::memory_order_relaxed)) g_large_bytes.fetch_add(n, std::memory_order_relaxed);
  // malloc may return null for a size of zero, which would be taken for lack of memory here, so
  // one byte is requested instead.
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using tessary::printer::PrinterFrame;

std::string random_base64(std::size_t text_bytes) {
  std::mt19937 rng(3);
  // Four characters of base64 carry three bytes: 16,777,216 characters need 12,582,912 bytes,
  // which encode back to that length without padding. This holds for sizes that are multiples of
  // 4. The fixed seed gives the same text on each run.
  std::string bytes(text_bytes / 4 * 3, '\0');
  for (auto& b : bytes) b = static_cast<char>(rng());
  return tessary::protocol::base64_encode(bytes);
}

const std::string& text_16mib() {
  static const std::string t = random_base64(16u << 20);
  return t;
}

void BM_StrictBase64Decode16MiB(benchmark::State& state) {
  const std::string& text = text_16mib();
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  for (auto _ : state) {
    // clear() keeps the capacity reserved above, so the 12 MiB result fits without growing the
    // buffer in the timed loop.
    out.clear();
    // A true result means failure here, unlike the frame calls below, where a false one does.
    // SkipWithError does not leave the loop body, so the rest of the pass still runs.
    if (tessary::protocol::base64_decode(text, out)) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_StrictBase64Decode16MiB)->Unit(benchmark::kMillisecond);

void BM_OpenSslDecodeBlock16MiB(benchmark::State& state) {
  const std::string& text = text_16mib();
  std::vector<std::uint8_t> out(text.size() / 4 * 3);
  for (auto _ : state) {
    const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                  static_cast<int>(text.size()));
    if (n < 0) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_OpenSslDecodeBlock16MiB)->Unit(benchmark::kMillisecond);

// The job table's step per chunk: 16 MiB of text appended to a job.
void BM_JobTableChunk16MiB(benchmark::State& state) {
  const std::string& text = text_16mib();
  for (auto _ : state) {
    // A new table per pass lets each one start from the same empty state. Its construction and
    // destruction fall inside the timed loop.
    tessary::printer::PrintJobTable table;
    static_cast<void>(tessary::printer::begin_print_job(table, "j", "p", "application/pdf", "", {}));
    auto outcome = tessary::printer::add_print_chunk(table, "j", 0, text, true);
    benchmark::DoNotOptimize(outcome);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_JobTableChunk16MiB)->Unit(benchmark::kMillisecond);

// Serves as the chunk's text length, the size from which a block counts and the divisor that turns
// bytes into copies, so the three change together.
constexpr std::size_t kPayload = 12u << 20;

PrinterFrame chunk_frame() {
  return {PrinterFrame::JobChunk{"job-5d1c2e", 41, random_base64(kPayload), false}};
}

template <class F>
void count_copies(benchmark::State& state, F&& f) {
  // The total is cleared because the library may call a benchmark several times with growing
  // iteration counts. The caller's input is already built by now and is not counted.
  g_large_bytes.store(0);
  g_large_threshold.store(kPayload);
  for (auto _ : state) f();
  g_large_threshold.store(kNoThreshold);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPayload));
  // One block of 12,582,912 bytes in each of 10 passes sums to 125,829,120, which gives 1.0 after
  // both divisions.
  state.counters["copies"] = static_cast<double>(g_large_bytes.load()) /
                             static_cast<double>(kPayload) / static_cast<double>(state.iterations());
}

void BM_PrinterFrameParse12MiB(benchmark::State& state) {
  // Encoded before count_copies arms the threshold, so the blocks used to build the input do not
  // appear among the copies of the parse.
  const std::vector<std::uint8_t> wire = std::move(tessary::printer::encode_printer_frame(chunk_frame())).value();
  count_copies(state, [&] {
    auto frame = tessary::printer::parse_printer_frame(wire);
    if (!frame) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(frame);
  });
}
BENCHMARK(BM_PrinterFrameParse12MiB)->Unit(benchmark::kMillisecond);

void BM_PrinterFrameEncode12MiB(benchmark::State& state) {
  const PrinterFrame frame = chunk_frame();
  count_copies(state, [&] {
    auto wire = tessary::printer::encode_printer_frame(frame);
    if (!wire) state.SkipWithError("encode failed");
    benchmark::DoNotOptimize(wire);
  });
}
BENCHMARK(BM_PrinterFrameEncode12MiB)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
