// Full-screen updates at 1920x1080 through the whole session path (Xvnc -> session-server peer ->
// multiplex -> RFB client -> framebuffer) against the same Xvnc read directly over TCP by the same
// RFB client, interleaved in one run. Manual time is the session path's; the counters give both
// rates and their ratio. Xvnc spends far longer encoding an update than either path spends moving
// it, so the rates only say that the path does not slow Xvnc down: the client's own CPU time per
// update (the process's, less the measuring thread's) is the figure that sees the path.

#include "tessary/session/session_runtime.hpp"
#include "tessary/log.hpp"
#include "tessary/runtime/runtime.hpp"
#include "tessary/testing/env.hpp"
#include "tessary/testing/session_peer.hpp"
#include "tessary/testing/xvnc.hpp"

#include <benchmark/benchmark.h>

#include <boost/asio/strand.hpp>

#include <time.h>

#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>

namespace {

namespace asio = boost::asio;
namespace ts = tessary::session;
namespace rfb = tessary::rfb;
namespace rt = tessary::rt;
namespace testing = tessary::testing;
using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

constexpr std::uint32_t kWidth = 1920, kHeight = 1080;

template <class T>
T await(std::future<T>& result) {
  if (result.wait_for(30s) != std::future_status::ready) throw std::runtime_error("timed out");
  return result.get();
}

std::chrono::nanoseconds cpu_time(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

// CPU time of the client's threads: the whole process but the thread that measures and waits.
class ClientCpu {
 public:
  ClientCpu() : process_(cpu_time(CLOCK_PROCESS_CPUTIME_ID)), self_(cpu_time(CLOCK_THREAD_CPUTIME_ID)) {}
  std::chrono::nanoseconds used() const {
    return (cpu_time(CLOCK_PROCESS_CPUTIME_ID) - process_) - (cpu_time(CLOCK_THREAD_CPUTIME_ID) - self_);
  }

 private:
  std::chrono::nanoseconds process_, self_;
};

// One full, non-incremental update: ask, then wait until the client has applied an update.
Steady::duration full_update(rfb::RfbHandle& rfb, const char* path) {
  const auto start = Steady::now();
  const std::uint64_t before = rfb.perf->frames.load();
  rfb.input_tx.try_send(rfb::input::Refresh{kWidth, kHeight});
  while (rfb.perf->frames.load() == before) {
    if (Steady::now() - start > 30s) throw std::runtime_error(std::string("no update on the ") + path + " path");
    std::this_thread::sleep_for(50us);
  }
  return Steady::now() - start;
}

struct Paths {
  testing::Xvnc xvnc{kWidth, kHeight, "bench desk"};
  testing::TempDir dir;
  std::unique_ptr<testing::Background> picture;
  rt::Runtime runtime;
  // A clock that never moves: the refresh burst would add updates of its own.
  rt::FakeClock still;
  std::unique_ptr<testing::SessionPeer> peer;
  std::shared_ptr<ts::SessionServices> services;
  std::shared_ptr<ts::ScreenState> screen = std::make_shared<ts::ScreenState>(ts::ConnectingScreen{});
  std::shared_ptr<rfb::RfbHandle> session_rfb;
  std::shared_ptr<ts::MuxStats> session_stats;
  std::optional<rfb::RfbHandle> direct_rfb;

  Paths() {
    if (!xvnc.running()) throw std::runtime_error("Xvnc did not start");
    const std::string path = (dir.path() / "photo.xwd").string();
    if (!testing::make_test_image(path, kWidth, kHeight, testing::ImageKind::Photo)) throw std::runtime_error("no image");
    picture = xvnc.show_image(path);
    if (!xvnc.settled_screenshot([](const testing::RgbImage&) { return true; })) throw std::runtime_error("no picture");

    testing::SessionPeerOptions bridged;
    bridged.bridge_rfb = "127.0.0.1:" + std::to_string(xvnc.port());
    peer = std::make_unique<testing::SessionPeer>(bridged);
    services = std::make_shared<ts::SessionServices>(ts::SessionGrant{"sid", "cap", peer->address(), false});
    start_session();
    start_direct();
  }

  ~Paths() { services->stop_requested = services->session_stopped = true; }

  void start_session() {
    auto done = std::make_shared<std::promise<ts::SessionOutcome>>();
    auto result = done->get_future();
    runtime.spawn([this, done]() -> asio::awaitable<void> {
      ts::SessionOptions options;
      options.clock = &still;
      std::shared_ptr<ts::SessionHandlers> handlers = std::make_shared<ts::SessionHandlers>();
      done->set_value(co_await ts::run_workspace_session(runtime, std::nullopt, std::nullopt, screen, services, false,
                                                           handlers, std::move(options)));
    });
    if (auto failed = await(result)) throw std::runtime_error(*failed);
    std::lock_guard lock(screen->mutex());
    const auto* shown = std::get_if<ts::SessionScreen>(&screen->screen());
    if (shown == nullptr) throw std::runtime_error("session not shown");
    session_rfb = shown->record.rfb;
    session_stats = shown->record.stats;
  }

  void start_direct() {
    // The RFB client where a session runs it, on the connection thread.
    auto [client, server] = rt::make_duplex_pipe(asio::make_strand(runtime.connection_executor()));
    if (!testing::start_shim(std::move(server), xvnc.port())) throw std::runtime_error("no shim");
    auto done = std::make_shared<std::promise<rfb::Result<rfb::RfbHandle>>>();
    auto result = done->get_future();
    auto end = std::make_shared<rt::DuplexPipeEnd>(std::move(client));
    runtime.spawn([done, end]() -> asio::awaitable<void> {
      rt::DuplexPipeEnd stream = std::move(*end);
      done->set_value(co_await rfb::rfb_connect(std::move(stream)));
    });
    auto connected = await(result);
    if (!connected) throw std::runtime_error(connected.error().display());
    direct_rfb.emplace(std::move(*connected));
  }
};

void measure(benchmark::State& state, Paths& paths) {
  const auto& stats = paths.session_stats;
  for (int i = 0; i < 3; ++i) {  // warm both paths up
    full_update(*paths.session_rfb, "session");
    full_update(*paths.direct_rfb, "direct");
  }
  Steady::duration session_time{}, direct_time{};
  std::chrono::nanoseconds session_cpu{}, direct_cpu{};
  const std::uint64_t wire_before = stats->rfb_in_bytes.load();
  for (auto _ : state) {
    const ClientCpu on_session;
    const auto session = full_update(*paths.session_rfb, "session");
    session_cpu += on_session.used();
    const ClientCpu on_direct;
    direct_time += full_update(*paths.direct_rfb, "direct");
    direct_cpu += on_direct.used();
    session_time += session;
    state.SetIterationTime(std::chrono::duration<double>(session).count());
  }
  const double n = static_cast<double>(state.iterations());
  const double session_s = std::chrono::duration<double>(session_time).count();
  const double direct_s = std::chrono::duration<double>(direct_time).count();
  const double picture_bytes = double(kWidth) * kHeight * 4;
  state.counters["session_ups"] = n / session_s;
  state.counters["direct_ups"] = n / direct_s;
  state.counters["ratio"] = direct_s / session_s;
  const double us = 1e-3;
  state.counters["session_cpu_us"] = static_cast<double>(session_cpu.count()) * us / n;
  state.counters["direct_cpu_us"] = static_cast<double>(direct_cpu.count()) * us / n;
  state.counters["cpu_ratio"] = static_cast<double>(session_cpu.count()) / static_cast<double>(direct_cpu.count());
  state.counters["session_wire_Bps"] = double(stats->rfb_in_bytes.load() - wire_before) / session_s;
  state.counters["session_picture_Bps"] = n * picture_bytes / session_s;
  state.counters["direct_picture_Bps"] = n * picture_bytes / direct_s;
}

// Failures end the run with an error and still stop Xvnc, the peer and the runtime.
void BM_FullScreenUpdates(benchmark::State& state) {
  tessary::log::set_min_level(tessary::log::Level::warn);
  try {
    Paths paths;
    measure(state, paths);
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
  }
}

BENCHMARK(BM_FullScreenUpdates)->Iterations(60)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
