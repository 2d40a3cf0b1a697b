// Support mode, relay message to texture, for 1920 x 1080 JPEG frames: the relay side's dispatch
// of the message's bytes (envelope, route, base64, payload checks, decode, pointer swap under the
// state's lock), then the view's side (the pointer and counter taken under the lock, the pixels
// copied into a texture-sized buffer as the upload reads them). Frames per second, and how long
// each side holds the lock per frame: the view's hold timed directly, the relay side's observed
// by a reader spinning on try_lock while frames are dispatched.
#include "tessary/keln/relay_dispatch.hpp"
#include "tessary/keln/relay_state.hpp"
#include "tessary/protocol/base64.hpp"
#include "tessary/testing/images.hpp"

#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace tessary;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kW = 1920, kH = 1080;

// Photo-like, the costly kind for the decoder.
std::vector<std::uint8_t> jpeg_bytes() {
  return tessary::testing::make_jpeg(kW, kH, tessary::testing::photo_rgb(kW, kH), TJSAMP_420, 85);
}

// The relay message as the relay sends it: a text envelope with the picture in base64.
const std::string& message() {
  static const std::string text = [] {
    const auto jpeg = jpeg_bytes();
    return std::string(R"({"endpoint_id":"e1","session_id":"s1","join_id":"j1","operator_id":"op",)"
                       R"("message":{"type":"capture_frame","frame_id":9,"codec":"jpeg","width":1920,)"
                       R"("height":1080,"payload_len":)") +
           std::to_string(jpeg.size()) + R"(,"payload_b64":")" + protocol::base64_encode(jpeg) + "\"}}";
  }();
  return text;
}

std::span<const std::uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

const keln::RelayGrant kGrant{"e1", "s1", "j1"};

struct ViewSide {
  std::vector<std::uint8_t> texture = std::vector<std::uint8_t>(std::size_t(kW) * kH * 4);
  std::uint64_t uploaded = 0;
  std::chrono::nanoseconds held{0};
  std::uint64_t uploads = 0;

  // What the endpoint view does each frame: pointer and counter under the lock, pixels after it.
  void step(const keln::KelnRelayState& relay) {
    std::shared_ptr<const keln::EndpointFrame> frame;
    std::uint64_t generation = 0;
    const auto t0 = Clock::now();
    {
      std::lock_guard lock(relay.mutex);
      frame = relay.frame;
      generation = relay.frame_generation;
    }
    held += Clock::now() - t0;
    if (frame && generation != uploaded && frame->rgba.size() == texture.size()) {
      std::memcpy(texture.data(), frame->rgba.data(), texture.size());
      uploaded = generation;
      ++uploads;
    }
    benchmark::DoNotOptimize(texture.data());
  }
};

void BM_JpegFrameRelayToTexture(benchmark::State& state) {
  const auto bytes = bytes_of(message());
  keln::KelnRelayState relay;
  ViewSide view;
  for (auto _ : state) {
    keln::dispatch_relay_message(kGrant, relay, bytes);
    view.step(relay);
  }
  if (view.uploads != std::uint64_t(state.iterations())) state.SkipWithError("a frame did not reach the texture");
  state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["view_lock_ns"] = double(view.held.count()) / double(state.iterations());
  state.counters["message_bytes"] = double(bytes.size());
}

// The relay side on its own thread, as in the client, with a reader spinning on try_lock; each
// stretch of failed tries is one hold by the relay side.
void BM_JpegFrameRelayLockHold(benchmark::State& state) {
  const auto bytes = bytes_of(message());
  keln::KelnRelayState relay;
  std::atomic<bool> stop{false};
  std::int64_t total_ns = 0, longest_ns = 0, holds = 0;
  std::thread reader([&] {
    bool busy = false;
    Clock::time_point since;
    while (!stop.load(std::memory_order_relaxed)) {
      const auto now = Clock::now();
      if (relay.mutex.try_lock()) {
        relay.mutex.unlock();
        if (busy) {
          const std::int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now - since).count();
          total_ns += ns;
          longest_ns = std::max(longest_ns, ns);
          ++holds;
          busy = false;
        }
      } else if (!busy) {
        busy = true;
        since = now;
      }
    }
  });
  for (auto _ : state) keln::dispatch_relay_message(kGrant, relay, bytes);
  stop = true;
  reader.join();
  {
    std::lock_guard lock(relay.mutex);
    if (relay.frame_generation != std::uint64_t(state.iterations())) state.SkipWithError("a frame was not stored");
  }
  state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["relay_lock_ns_per_frame"] = double(total_ns) / double(state.iterations());
  state.counters["relay_longest_hold_ns"] = double(longest_ns);
  state.counters["relay_holds_per_frame"] = double(holds) / double(state.iterations());
}

BENCHMARK(BM_JpegFrameRelayToTexture)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_JpegFrameRelayLockHold)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
