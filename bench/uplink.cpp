// Uplink latency: time from an RFB pointer message entering the RFB pipe to its channel-1 frame
// arriving at the peer over loopback TCP, while the file channel sends 64 KiB chunks flat out.

#include "tessary/session/mux_pump.hpp"
#include "tessary/log.hpp"
#include "tessary/runtime/runtime.hpp"

#include <benchmark/benchmark.h>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using tessary::mux::Payload;
using Clock = std::chrono::steady_clock;

struct NoPrinter {
  using Frame = Payload;
  static std::variant<Frame, std::string> parse(std::span<const std::uint8_t>) { return std::string("unused"); }
  static std::variant<Payload, std::string> encode(const Frame&) { return std::string("unused"); }
};

using PayloadQueue = tessary::rt::BoundedQueue<Payload>;

void BM_PointerLatencyUnderFileLoad(benchmark::State& state) {
  tessary::log::set_spdlog_enabled(false);
  tessary::rt::Runtime runtime;
  asio::io_context peer_io;
  tcp::acceptor acceptor(peer_io, {asio::ip::address_v4::loopback(), 0});
  tcp::socket conn(runtime.executor());
  conn.connect(acceptor.local_endpoint());
  conn.set_option(tcp::no_delay(true));
  tcp::socket peer(peer_io);
  acceptor.accept(peer);

  auto [rfb_mux, rfb_client] = tessary::rt::make_duplex_pipe(runtime.executor());
  auto [files_out_tx, files_out_rx] = PayloadQueue::create(32);
  auto [files_in_tx, files_in_rx] = PayloadQueue::create(32);
  std::atomic<bool> stop{false};
  auto pump = runtime.spawn(tessary::session::mux_pump<NoPrinter>(
      std::move(conn), std::move(rfb_mux), 2, std::nullopt, std::nullopt,
      tessary::session::QueuePair<Payload>{std::move(files_out_rx), std::move(files_in_tx)}, std::nullopt, std::nullopt,
      nullptr, tessary::rt::SystemClock::instance(), [&] { return stop.load(); }));

  // The file handler: 64 KiB chunks as fast as the writer takes them.
  runtime.spawn([tx = files_out_tx]() mutable -> asio::awaitable<void> {
    for (;;) {
      const auto status = co_await tx.send(Payload(64 << 10, 0xF1));  // not in a condition: GCC 12
      if (status != tessary::rt::SendStatus::ok) co_return;
    }
  });
  // The RFB client: writes one 6-byte pointer event per request.
  auto [requests_tx, requests_rx] = tessary::rt::BoundedQueue<int>::create(1);
  runtime.spawn([rx = std::move(requests_rx), end = std::move(rfb_client)]() mutable -> asio::awaitable<void> {
    const std::array<std::uint8_t, 6> pointer{5, 0, 0, 10, 0, 20};
    for (;;) {
      const auto request = co_await rx.recv();
      if (!request) co_return;
      co_await asio::async_write(end, asio::buffer(pointer), asio::use_awaitable);
    }
  });
  // The peer reads everything and stamps each channel-1 frame on arrival.
  std::atomic<std::int64_t> arrived{0};
  std::atomic<std::uint64_t> rfb_frames{0};
  std::thread reader([&] {
    std::vector<std::uint8_t> payload;
    for (;;) {
      tessary::mux::Header h{};
      boost::system::error_code ec;
      asio::read(peer, asio::buffer(h), ec);
      if (ec) return;
      payload.resize(tessary::mux::header_length(h));
      asio::read(peer, asio::buffer(payload), ec);
      if (ec) return;
      if (h[1] == tessary::mux::channel::rfb) {
        arrived = Clock::now().time_since_epoch().count();
        rfb_frames.fetch_add(1);
      }
    }
  });

  std::vector<double> samples_us;
  for (auto _ : state) {
    const auto seen = rfb_frames.load();
    const auto sent = Clock::now();
    requests_tx.send_blocking(1);
    while (rfb_frames.load() == seen) std::this_thread::yield();
    const auto latency = Clock::time_point(Clock::duration(arrived.load())) - sent;
    const double us = std::chrono::duration<double, std::micro>(latency).count();
    samples_us.push_back(us);
    state.SetIterationTime(us / 1e6);
  }
  std::sort(samples_us.begin(), samples_us.end());
  auto pct = [&](double p) { return samples_us[static_cast<std::size_t>(p * static_cast<double>(samples_us.size() - 1))]; };
  state.counters["p50_us"] = pct(0.50);
  state.counters["p99_us"] = pct(0.99);

  stop = true;  // the pump shuts the connection down, which ends the peer's reads
  pump.join_blocking();
  reader.join();
  runtime.shutdown();
}

}  // namespace

BENCHMARK(BM_PointerLatencyUnderFileLoad)->UseManualTime()->Iterations(2000)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
