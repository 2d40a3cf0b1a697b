// Throughput of the runtime kit: queue hand-offs between threads and the in-memory pipe.

#include <benchmark/benchmark.h>

#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>

#include "tessary/runtime/pipe.hpp"
#include "tessary/runtime/queue.hpp"
#include "tessary/runtime/runtime.hpp"

namespace rt = tessary::rt;
namespace asio = boost::asio;

namespace {

constexpr int kItems = 200000;

// A plain thread sends, another plain thread receives (blocking ends).
void BM_QueueThreadToThread(benchmark::State& state) {
  const auto capacity = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    auto [tx, rx] = rt::BoundedQueue<int>::create(capacity);
    std::thread producer([tx = std::move(tx)]() mutable {
      for (int i = 0; i < kItems; ++i) tx.send_blocking(i);
    });
    long sum = 0;
    while (auto v = rx.recv_blocking()) sum += *v;
    producer.join();
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kItems);
}
BENCHMARK(BM_QueueThreadToThread)->Arg(32)->Arg(64)->Unit(benchmark::kMillisecond)->UseRealTime();

// A task sends, another task receives, on a two-worker runtime.
void BM_QueueTaskToTask(benchmark::State& state) {
  const auto capacity = static_cast<std::size_t>(state.range(0));
  rt::Runtime runtime;
  for (auto _ : state) {
    auto [tx, rx] = rt::BoundedQueue<int>::create(capacity);
    auto producer = runtime.spawn([tx = std::move(tx)]() mutable -> asio::awaitable<void> {
      for (int i = 0; i < kItems; ++i) co_await tx.send(i);
    });
    auto consumer = runtime.spawn([rx = std::move(rx)]() mutable -> asio::awaitable<void> {
      long sum = 0;
      while (auto v = co_await rx.recv()) sum += *v;
      benchmark::DoNotOptimize(sum);
    });
    producer.join_blocking();
    consumer.join_blocking();
  }
  state.SetItemsProcessed(state.iterations() * kItems);
}
BENCHMARK(BM_QueueTaskToTask)->Arg(32)->Arg(64)->Unit(benchmark::kMillisecond)->UseRealTime();

// Reads a pipe end with a 32 KiB buffer until it ends.
asio::awaitable<void> drain(rt::DuplexPipeEnd end) {
  std::vector<char> buffer(32768);
  boost::system::error_code ec;
  while (!ec) {
    co_await end.async_read_some(asio::buffer(buffer), asio::redirect_error(asio::use_awaitable, ec));
  }
}

// Bytes through one direction of the pipe, written in chunks of range(0) bytes and read with a
// 32 KiB buffer, the way the RFB stream flows.
void BM_PipeThroughput(benchmark::State& state) {
  const auto chunk = static_cast<std::size_t>(state.range(0));
  constexpr std::size_t kBytes = 256 << 20;
  rt::Runtime runtime;
  const std::vector<char> data(chunk, 'r');
  for (auto _ : state) {
    auto pipe = rt::make_duplex_pipe(runtime.executor());
    auto writer = runtime.spawn([&, end = std::move(pipe.first)]() mutable -> asio::awaitable<void> {
      for (std::size_t sent = 0; sent < kBytes; sent += chunk) {
        co_await asio::async_write(end, asio::buffer(data), asio::use_awaitable);
      }
      end.close();
    });
    auto reader = runtime.spawn(drain(std::move(pipe.second)));
    writer.join_blocking();
    reader.join_blocking();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBytes));
}
BENCHMARK(BM_PipeThroughput)->Arg(1500)->Arg(32768)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same flow written through wait_writable()/writable()/commit(), as the frame reader fills the
// pipe: no intermediate buffer and no asynchronous operation while there is room.
void BM_PipeDirectWriteThroughput(benchmark::State& state) {
  const auto chunk = static_cast<std::size_t>(state.range(0));
  constexpr std::size_t kBytes = 256 << 20;
  rt::Runtime runtime;
  const std::vector<char> data(chunk, 'r');
  for (auto _ : state) {
    auto pipe = rt::make_duplex_pipe(runtime.executor());
    auto writer = runtime.spawn([&, half = std::move(std::move(pipe.first).split().second)]() mutable
                                -> asio::awaitable<void> {
      for (std::size_t sent = 0; sent < kBytes;) {
        if (co_await half.wait_writable(chunk)) co_return;
        const std::size_t n = asio::buffer_copy(half.writable(chunk), asio::buffer(data));
        half.commit(n);
        sent += n;
      }
      half.close();
    });
    auto reader = runtime.spawn(drain(std::move(pipe.second)));
    writer.join_blocking();
    reader.join_blocking();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBytes));
}
BENCHMARK(BM_PipeDirectWriteThroughput)->Arg(1500)->Arg(32768)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
