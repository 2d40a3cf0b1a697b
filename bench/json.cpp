// Reading and writing a file-chunk-like message of 65,536 numbers, a real 16 MiB chunk and the
// hostile shapes of the same size beside it: throughput, heap allocations per message and the
// peak of live heap bytes while a message is read (counted by replacing the global operator new
// in this binary).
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
#include "tessary/json/value.hpp"
#include "tessary/protocol/clipboard.hpp"
#include "tessary/protocol/control.hpp"
#include "tessary/protocol/file_msg.hpp"

namespace {

// Counts calls to the replaced operator new and is not reset; run() takes the difference around
// each message.
std::atomic<std::uint64_t> g_allocations{0};
// Heap bytes held now, in malloc_usable_size units. Signed because sizes are both added and
// subtracted.
std::atomic<std::int64_t> g_live{0};
// Highest g_live seen since run() last stored a new base here.
std::atomic<std::int64_t> g_peak{0};

// The size must be read before free(). It is the same measure that operator new added, so a
// block's two entries cancel exactly, whatever malloc rounded the request up to.
void release(void* p) noexcept {
  if (p != nullptr) g_live.fetch_sub(static_cast<std::int64_t>(malloc_usable_size(p)), std::memory_order_relaxed);
  std::free(p);
}

}  // namespace

// Replaces the global allocator for the whole binary, the benchmark library included, which is why
// run() works with differences. The default array forms forward here and are counted too; the
// std::align_val_t overloads are not replaced, so over-aligned blocks go uncounted.
void* operator new(std::size_t n) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  // malloc(0) may return null, which would look like a failed allocation, so an empty request asks
  // for one byte.
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  // fetch_add returns the value before the addition, so the size is added once more to get the
  // total that includes this block.
  const std::int64_t live =
      g_live.fetch_add(static_cast<std::int64_t>(malloc_usable_size(p)), std::memory_order_relaxed) +
      static_cast<std::int64_t>(malloc_usable_size(p));
  std::int64_t peak = g_peak.load(std::memory_order_relaxed);
  // Raises the peak to live. A failed exchange reloads peak, so the loop also ends when another
  // thread has already stored a value at least as high.
  while (live > peak && !g_peak.compare_exchange_weak(peak, live, std::memory_order_relaxed)) {
  }
  return p;
}
void operator delete(void* p) noexcept { release(p); }
// The size passed in is ignored: release() needs the usable size, which can be larger than the
// requested one.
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
// The "kind" member selects the alternative: "chunk" is read as a Chunk, "ack" as an Ack. It
// belongs to this description, not to the records of the alternatives.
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

// 7919 is odd, so the sequence (0, 239, 222, ...) runs through all 256 byte values before
// repeating. The numbers thus mix one, two and three digits, about 2.6 on average.
std::vector<std::uint8_t> bytes() {
  std::vector<std::uint8_t> out(65536);
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(i * 7919 % 256);
  return out;
}

// Built on first use. Callers fetch it before the timed loop starts, so building it is not
// measured.
const std::string& chunk_text() {
  static const std::string text = json::write(ChunkMsg(Chunk{"t-0001", 7, bytes()})).value();
  return text;
}

// Runs f once per iteration and reports throughput, mean allocations and peak heap. Whatever f
// creates must also be destroyed inside it, or the leftover raises the base of the next iteration.
template <class F>
void run(benchmark::State& state, std::size_t bytes_per_message, F&& f) {
  std::uint64_t allocations = 0;
  std::int64_t peak = 0;
  for (auto _ : state) {
    const std::uint64_t before = g_allocations.load(std::memory_order_relaxed);
    const std::int64_t base = g_live.load(std::memory_order_relaxed);
    // Restarting the peak at the current level leaves out what was allocated earlier, such as the
    // input text. With 20 MB live before and a top of 36 MB during f, 16 MB is recorded.
    g_peak.store(base, std::memory_order_relaxed);
    f();
    allocations += g_allocations.load(std::memory_order_relaxed) - before;
    // The worst iteration is kept, while the allocation count below is averaged.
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
    // The test of r comes first because std::get needs a value, and it would throw if the text had
    // been read as an Ack.
    if (!r || std::get<Chunk>(*r).data.size() != 65536) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(r);
  });
}
BENCHMARK(ReadTaggedChunk);

// A 16 MiB byte list of zeros, the densest text there is: one byte of heap per element.
void ReadTaggedZeros16MiB(benchmark::State& state) {
  // Each zero takes a digit and a comma, so the text is at least 32 MiB for 16 MiB of data.
  // Throughput is counted on the text.
  const std::string text =
      json::write(ChunkMsg(Chunk{"t-0001", 7, std::vector<std::uint8_t>(std::size_t{16} << 20)})).value();
  run(state, text.size(), [&] {
    auto r = json::read<ChunkMsg>(text);
    if (!r || std::get<Chunk>(*r).data.size() != (std::size_t{16} << 20)) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(r);
  });
}
BENCHMARK(ReadTaggedZeros16MiB)->Unit(benchmark::kMillisecond);

void ReadStraightFrame(benchmark::State& state) {
  const std::string text = json::write(Frame{1, bytes()}).value();
  run(state, text.size(), [&] {
    auto r = json::read<Frame>(text);
    if (!r || r->payload.size() != 65536) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(r);
  });
}
BENCHMARK(ReadStraightFrame);

constexpr std::size_t k16MiB = std::size_t{16} << 20;

// A file chunk of varied bytes whose text is about 16 MiB, as the channel carries it.
const std::string& real_chunk_16mib() {
  static const std::string text = [] {
    // A number below 251 averages about 2.56 digits, or 3.56 characters with its comma; the factor
    // 10/36 allows 3.6. That gives 4,660,337 elements and roughly 16.6 million characters, just
    // under 16 MiB.
    std::vector<std::uint8_t> data(k16MiB * 10 / 36);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7919 % 251);
    const auto bytes = protocol::encode_file_msg({protocol::FileMsg::Chunk{"t-0001", 7, std::move(data)}}).value();
    return std::string(bytes.begin(), bytes.end());
  }();
  return text;
}

// Appends whole members until the text has at least size characters, then closes it with tail. The
// last append starts below size, so the reserved room is enough for the loop. member must not be
// empty, or a short head would never grow.
std::string padded(const std::string& head, const std::string& member, const std::string& tail, std::size_t size) {
  std::string text = head;
  text.reserve(size + member.size() + tail.size());
  while (text.size() < size) text += member;
  return text + tail;
}

// reads is the expected outcome: true if decode must accept the text, false if it must refuse it.
// Only ok() is checked, not the decoded content.
template <class Decode>
void read_text(benchmark::State& state, const std::string& text, bool reads, Decode decode) {
  run(state, text.size(), [&] {
    auto r = decode(text);
    if (r.ok() != reads) state.SkipWithError("unexpected result");
    benchmark::DoNotOptimize(r);
  });
}

void RealChunk16MiB(benchmark::State& state) { read_text(state, real_chunk_16mib(), true, protocol::decode_file_msg); }
BENCHMARK(RealChunk16MiB)->Unit(benchmark::kMillisecond);

void RealChunk16MiBTagLast(benchmark::State& state) {
  const std::string& chunk = real_chunk_16mib();
  const std::size_t at = chunk.find(R"("transfer_id")");
  // Moves the tag from the front to the end: the text is cut from "transfer_id" on, without its
  // closing brace, and "kind" is appended. The decoder then passes all the data before it learns
  // which message it has. This relies on "kind" being written before "transfer_id".
  const std::string text = "{" + chunk.substr(at, chunk.size() - 1 - at) + R"(,"kind":"chunk"})";
  read_text(state, text, true, protocol::decode_file_msg);
}
BENCHMARK(RealChunk16MiBTagLast)->Unit(benchmark::kMillisecond);

// A pong padded with an unknown member of empty arrays.
void HostileControl16MiB(benchmark::State& state) {
  // Each repeat is three characters, so the member "x" holds about 5.6 million empty arrays.
  const std::string text = padded(R"({"type":"pong","n":1,"ts_us":2,"x":[[])", ",[]", "]}", k16MiB);
  read_text(state, text, true, protocol::decode_control_msg);
}
BENCHMARK(HostileControl16MiB)->Unit(benchmark::kMillisecond);

void HostileControl16MiBTagLast(benchmark::State& state) {
  // With "type" at the very end, the arrays come before the decoder can know that this is a pong.
  const std::string text = padded(R"({"n":1,"ts_us":2,"channels":[[])", ",[]", R"(],"type":"pong"})", k16MiB);
  read_text(state, text, true, protocol::decode_control_msg);
}
BENCHMARK(HostileControl16MiBTagLast)->Unit(benchmark::kMillisecond);

void PaddedFileMsg16MiB(benchmark::State& state) {
  // The seven-character member repeats about 2.4 million times under the same name, so this covers
  // duplicate names as well as unknown ones. The message must still be accepted.
  const std::string text = padded(R"({"kind":"ack","transfer_id":"t","seq":1)", R"(,"p":[])", "}", k16MiB);
  read_text(state, text, true, protocol::decode_file_msg);
}
BENCHMARK(PaddedFileMsg16MiB)->Unit(benchmark::kMillisecond);

void PaddedTextsFileMsg16MiB(benchmark::State& state) {
  // The same count of repeated members, with empty strings in place of empty arrays.
  const std::string text = padded(R"({"kind":"ack","transfer_id":"t","seq":1)", R"(,"p":"")", "}", k16MiB);
  read_text(state, text, true, protocol::decode_file_msg);
}
BENCHMARK(PaddedTextsFileMsg16MiB)->Unit(benchmark::kMillisecond);

// "[" and 16 Mi commas: refused at column 2.
void CommaArray16MiB(benchmark::State& state) {
  const std::string text = "[" + std::string(k16MiB, ',') + "]";
  read_text(state, text, false, [](std::string_view t) { return json::parse(t); });
}
BENCHMARK(CommaArray16MiB)->Unit(benchmark::kMillisecond);

// 126 nested arrays around one string of range(0) MiB: the time per byte stays flat.
void NestedArraysAroundString(benchmark::State& state) {
  // A parser that went over the string again at each level would do up to 126 times the work.
  // Comparing bytes per second at 1, 4 and 16 MiB shows whether the cost grows faster than the
  // text.
  const std::string text = std::string(126, '[') + "\"" + std::string(static_cast<std::size_t>(state.range(0)) << 20, 'a') +
                           "\"" + std::string(126, ']');
  read_text(state, text, true, [](std::string_view t) { return json::parse(t); });
}
BENCHMARK(NestedArraysAroundString)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond);

// The same nesting as a member nobody reads.
void NestedArraysAroundStringSkipped(benchmark::State& state) {
  // The enclosing object is a level too, so 125 arrays give the same depth of 126 as above.
  const std::string text = R"({"type":"pong","n":1,"ts_us":2,"x":)" + std::string(125, '[') + "\"" +
                           std::string(static_cast<std::size_t>(state.range(0)) << 20, 'a') + "\"" +
                           std::string(125, ']') + "}";
  read_text(state, text, true, protocol::decode_control_msg);
}
BENCHMARK(NestedArraysAroundStringSkipped)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond);

void ClipboardEnvelope16MiB(benchmark::State& state) {
  // Nearly the whole text is one string, so the cost is that of a single long value, not of many
  // small ones.
  const std::string text = R"({"kind":"png","bytes":")" + std::string(k16MiB, 'A') + R"("})";
  read_text(state, text, true, protocol::decode_clipboard_envelope);
}
BENCHMARK(ClipboardEnvelope16MiB)->Unit(benchmark::kMillisecond);

void WriteChunk(benchmark::State& state) {
  const ChunkMsg msg(Chunk{"t-0001", 7, bytes()});
  // The size of the equal chunk_text() is used, so the throughput is in bytes written and compares
  // directly with ReadTaggedChunk.
  run(state, chunk_text().size(), [&] {
    std::string text = json::write(msg).value();
    benchmark::DoNotOptimize(text);
  });
}
BENCHMARK(WriteChunk);

}  // namespace bench

BENCHMARK_MAIN();
