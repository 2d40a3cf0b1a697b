// Inbound throughput over loopback TCP: channel-1 frames through the frame reader into the RFB
// pipe and out to a consumer, against a plain socket copy of the same bytes in the same run. Both
// run where a session runs them, on the runtime's connection thread; run with
// --benchmark_enable_random_interleaving so that drift of the machine falls on both alike.

#include "tessary/session/frame_reader.hpp"
#include "tessary/session/liveness.hpp"
#include "tessary/session/shared_write_half.hpp"
#include "tessary/log.hpp"
#include "tessary/runtime/clock.hpp"
#include "tessary/runtime/pipe.hpp"
#include "tessary/runtime/runtime.hpp"
#include "tessary/runtime/task.hpp"

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using tessary::mux::Payload;

constexpr std::size_t kVolume = 64u << 20;  // bytes of payload per iteration

struct NoPrinter {
  using Frame = Payload;
  static std::variant<Frame, std::string> parse(std::span<const std::uint8_t>) { return std::string("unused"); }
  static std::variant<Payload, std::string> encode(const Frame&) { return std::string("unused"); }
};

// Bytes that reached the consumer; the benchmark thread waits for a target.
class Progress {
 public:
  void add(std::size_t n) {
    std::lock_guard lock(mutex_);
    received_ += n;
    if (received_ >= target_) done_.notify_all();
  }
  void wait_for(std::uint64_t more) {
    std::unique_lock lock(mutex_);
    target_ += more;
    done_.wait(lock, [&] { return received_ >= target_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  std::uint64_t received_ = 0;
  std::uint64_t target_ = 0;
};

// The client side runs in the client's runtime; the sending peer on a thread of its own, as a
// separate server would.
struct Loopback {
  tessary::rt::Runtime runtime;  // first: destroyed last, after the sockets of its context
  asio::io_context peer_io{1};
  asio::executor_work_guard<asio::io_context::executor_type> peer_work{peer_io.get_executor()};
  tcp::socket sender{peer_io};
  tcp::socket receiver{runtime.connection_executor()};
  std::thread peer_thread;

  Loopback() {
    tcp::acceptor acceptor(peer_io, {asio::ip::address_v4::loopback(), 0});
    sender.connect(acceptor.local_endpoint());
    acceptor.accept(receiver);
    sender.set_option(tcp::no_delay(true));
    receiver.set_option(tcp::no_delay(true));
    peer_thread = std::thread([this] { peer_io.run(); });
  }
  ~Loopback() {
    peer_work.reset();
    sender.close();
    peer_io.stop();
    peer_thread.join();
    runtime.shutdown();
  }

  // Writes `count` copies of `wire` (one frame, header included) as fast as the socket takes them.
  void send(const std::vector<std::uint8_t>& wire, std::size_t count) {
    asio::co_spawn(
        peer_io,
        [this, &wire, count]() -> asio::awaitable<void> {
          for (std::size_t i = 0; i < count; ++i) {
            auto [ec, n] = co_await asio::async_write(sender, asio::buffer(wire), asio::as_tuple(asio::use_awaitable));
            if (ec) co_return;
          }
        },
        asio::detached);
  }
};

std::vector<std::uint8_t> frame_bytes(std::size_t size) {
  const auto h = tessary::mux::encode_header(1, tessary::mux::channel::rfb, static_cast<std::uint32_t>(size));
  std::vector<std::uint8_t> wire(h.begin(), h.end());
  wire.resize(wire.size() + size, 0x5A);
  return wire;
}

void report(benchmark::State& state, std::size_t frames, std::size_t size) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * frames * size));
  state.counters["frames/s"] =
      benchmark::Counter(static_cast<double>(state.iterations() * frames), benchmark::Counter::kIsRate);
}

// The RFB client's side: bytes taken where they lie in the pipe's buffer, as the RFB message loop
// takes them (its ZRLE blocks are inflated from there).
asio::awaitable<void> consume_in_place(tessary::rt::PipeReadHalf& in, Progress& progress) {
  for (;;) {
    if (co_await in.wait_readable()) co_return;
    const std::size_t n = asio::buffer_size(in.readable());
    in.consume(n);
    progress.add(n);
  }
}

// Reads of up to 64 KiB into a buffer of the consumer's own.
template <class Stream>
asio::awaitable<void> consume(Stream& stream, Progress& progress) {
  std::vector<std::uint8_t> buf(tessary::rt::kPipeBufferSize);
  for (;;) {
    auto [ec, n] = co_await stream.async_read_some(asio::buffer(buf), asio::as_tuple(asio::use_awaitable));
    if (ec) co_return;
    progress.add(n);
  }
}

void BM_FrameReaderToPipe(benchmark::State& state) {
  namespace ts = tessary::session;
  const auto size = static_cast<std::size_t>(state.range(0));
  const std::size_t frames = kVolume / size;
  const auto wire = frame_bytes(size);
  tessary::log::set_spdlog_enabled(false);
  Progress progress;  // outlives the connection's coroutines
  Loopback net;
  // As the session runs it: the reader with its liveness marks and the RFB client on one strand of
  // the connection thread.
  const tessary::rt::Executor lane = asio::make_strand(net.runtime.connection_executor());
  auto [rfb_mux, rfb_client] = tessary::rt::make_duplex_pipe(lane);
  auto rfb_write = std::move(std::move(rfb_mux).split().second);
  auto rfb_read = std::move(std::move(rfb_client).split().first);
  auto& clock = tessary::rt::SystemClock::instance();
  auto connection = std::make_shared<tcp::socket>(std::move(net.receiver));
  ts::MarkedReads<ts::SharedStream<tcp::socket>> reads(ts::SharedStream<tcp::socket>(connection),
                                                       std::make_shared<ts::Liveness>(clock));
  tessary::rt::spawn(lane, ts::read_frames<NoPrinter>(std::make_shared<ts::MuxStats>(), {}, std::move(reads),
                                                      std::move(rfb_write), std::make_shared<ts::PendingPings>(), clock))
      .detach();
  tessary::rt::spawn(lane, [&progress, in = std::move(rfb_read)]() mutable { return consume_in_place(in, progress); })
      .detach();
  connection.reset();

  for (auto _ : state) {
    net.send(wire, frames);
    progress.wait_for(frames * size);
  }
  report(state, frames, size);
}

void BM_PlainSocketCopy(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  const std::size_t frames = kVolume / size;
  const auto wire = frame_bytes(size);
  Progress progress;  // outlives the connection's coroutines
  Loopback net;
  const tessary::rt::Executor lane = asio::make_strand(net.runtime.connection_executor());
  tessary::rt::spawn(lane, [&]() { return consume(net.receiver, progress); }).detach();

  for (auto _ : state) {
    net.send(wire, frames);
    progress.wait_for(frames * wire.size());
  }
  report(state, frames, size);
}

}  // namespace

BENCHMARK(BM_FrameReaderToPipe)->Arg(1 << 10)->Arg(32 << 10)->Arg(1 << 20)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainSocketCopy)->Arg(1 << 10)->Arg(32 << 10)->Arg(1 << 20)->UseRealTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
