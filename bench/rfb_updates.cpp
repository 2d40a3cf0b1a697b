// Update rate and screen-change latency of a session against Xvnc, through a shim that holds
// every chunk back by 25 ms each way, for in-flight caps 1, 2, 4 and 8.
#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "tessary/log.hpp"
#include "tessary/rfb/client.hpp"
#include "tessary/testing/env.hpp"
#include "tessary/testing/xvnc.hpp"

namespace {

namespace asio = boost::asio;
using namespace tessary;
using Clock = std::chrono::steady_clock;

// Measures live RFB sessions against one X server started in main: how soon a new root colour
// shows in the client's framebuffer, and how many updates arrive per second. Live sets up a
// session by joining the client to the delaying shim with an in-memory pipe, and runs it on a
// thread of its own. The benchmark functions change the screen with xsetroot and watch the
// session's framebuffer or counters. main registers both for each cap, and each run opens a new
// session.
constexpr auto kDelay = std::chrono::milliseconds(25);

// One session on its own io thread, with the cap taken from the environment as in production.
class Live {
 public:
  Live(const testing::Xvnc& xvnc, int cap) {
    // Stays in scope until the constructor ends, which is after the connection attempt has
    // finished, so the cap is in place throughout it.
    testing::ScopedEnv env("TESSARY_RFB_MAX_INFLIGHT", std::to_string(cap));
    auto [client, server] = rt::make_duplex_pipe(io_.get_executor());
    // Leaves handle empty on failure, which callers must test before using the session.
    if (!testing::start_shim(std::move(server), xvnc.port(), kDelay)) return;
    std::promise<std::optional<rfb::RfbHandle>> done;
    // The coroutine refers to the local promise, which is valid because the constructor blocks on
    // its future below. The wait works only because io_ runs on another thread.
    asio::co_spawn(io_, [&, c = std::move(client)]() mutable -> asio::awaitable<void> {
      auto r = co_await rfb::rfb_connect(std::move(c));
      done.set_value(r ? std::optional(std::move(*r)) : std::nullopt);
    }, asio::detached);
    handle = done.get_future().get();
  }
  ~Live() {
    // The handle goes first, while the io thread is still there to run what its release sets off.
    // The thread must be joined before the members are destroyed, as destroying a joinable
    // std::thread ends the process.
    handle.reset();
    work_.reset();
    io_.stop();
    thread_.join();
  }
  // The framebuffer's pixel at 0, 0 as 0xRRGGBB.
  std::uint32_t corner() {
    // The lock keeps the three bytes from one state of the picture. Bytes 0x10, 0x20, 0x30 become
    // 0x102030, and an empty picture reads as 0.
    std::lock_guard lock(handle->framebuffer->mutex);
    const auto& px = handle->framebuffer->frame.pixels();
    return px.empty() ? 0 : std::uint32_t{px[0]} << 16 | std::uint32_t{px[1]} << 8 | px[2];
  }

  std::optional<rfb::RfbHandle> handle;

 private:
  // Members are initialised in this order, before the constructor's body. The work guard has to
  // exist before the thread starts, or run() could find nothing to do and return at once.
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_{io_.get_executor()};
  std::thread thread_{[this] { io_.run(); }};
};

void change_latency(benchmark::State& state, const testing::Xvnc* xvnc) {
  Live live(*xvnc, static_cast<int>(state.range(0)));
  if (!live.handle) return state.SkipWithError("session did not start");
  std::uint32_t colour = 0x102030;
  for (auto _ : state) {
    // Toggles between 0x4a7a6a and 0x102030, so each target differs from the one before and a
    // stale corner pixel cannot end the wait early.
    colour ^= 0x5a5a5a;
    char spec[16];
    std::snprintf(spec, sizeof spec, "#%06x", colour);
    xvnc->x({"xsetroot", "-solid", spec});
    // The clock starts once the xsetroot call has returned, so time spent in that call is left
    // out.
    const auto t0 = Clock::now();
    while (live.corner() != colour) {
      if (Clock::now() - t0 > std::chrono::seconds(5)) return state.SkipWithError("change never arrived");
      // The poll interval adds a little to the result, but it is small beside the 25 ms delay in
      // each direction.
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
  }
}

void update_rate(benchmark::State& state, const testing::Xvnc* xvnc) {
  Live live(*xvnc, static_cast<int>(state.range(0)));
  if (!live.handle) return state.SkipWithError("session did not start");
  // The root keeps changing colour, so the server always has something new for the next request.
  std::atomic<bool> stop{false};
  std::thread painter([&] {
    // The product wraps at 32 bits and the shift leaves 24, so the colours run #000001, #9e3779
    // and so on.
    for (std::uint32_t colour = 1; !stop; colour = colour * 2654435761u >> 8) {
      char spec[16];
      std::snprintf(spec, sizeof spec, "#%06x", colour & 0xffffff);
      xvnc->x({"xsetroot", "-solid", spec});
    }
  });
  std::uint64_t frames = 0;
  for (auto _ : state) {
    const auto f0 = live.handle->perf->frames.load();
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    // Only the difference counts, so updates that arrived before the three seconds began are left
    // out.
    frames += live.handle->perf->frames.load() - f0;
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
  }
  // The painter must be stopped and joined before its captured locals go away. The skip above
  // returns before the thread exists, so it needs no join.
  stop = true;
  painter.join();
  // Divided by the manually set time: 180 frames in 3 s are 60 per second. A request and its
  // answer spend at least 50 ms in the shim, so at one update per request, cap 1 allows at most
  // about 20 per second and cap 4 about 80.
  state.counters["updates/s"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
  state.counters["in_flight"] = double(live.handle->perf->rfb_in_flight.load());
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  log::set_spdlog_enabled(false);
  // Has to outlive RunSpecifiedBenchmarks, since the registered benchmarks hold a pointer to it.
  testing::Xvnc xvnc(1024, 768);
  if (!xvnc.running()) {
    std::fprintf(stderr, "Xvnc did not start\n");
    return 1;
  }
  for (int cap : {1, 2, 4, 8}) {
    benchmark::RegisterBenchmark("screen_change_to_framebuffer", change_latency, &xvnc)
        ->Arg(cap)->ArgName("cap")->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("updates_per_second", update_rate, &xvnc)
        ->Arg(cap)->ArgName("cap")->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
