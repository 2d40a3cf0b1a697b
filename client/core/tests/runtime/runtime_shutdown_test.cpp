// A runtime destroyed with work still pending, whatever it waits on: the end of a window closed
// while a session is being set up. Every case builds the pending state, lets it settle and
// destroys the runtime; under AddressSanitizer a use after free fails the test, in the normal
// build it crashes it.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "run_helpers.hpp"
#include "tessary/runtime/child_process.hpp"
#include "tessary/runtime/mutex.hpp"
#include "tessary/runtime/pipe.hpp"
#include "tessary/runtime/queue.hpp"
#include "tessary/runtime/runtime.hpp"

namespace rt = tessary::rt;
namespace asio = boost::asio;
using boost::system::error_code;
using rt::testing::kSettle;
using namespace std::chrono_literals;

namespace {

asio::awaitable<void> read_from(rt::DuplexPipeEnd& end) {
  char byte = 0;
  error_code ec;
  co_await asio::async_read(end, asio::buffer(&byte, 1), asio::redirect_error(asio::use_awaitable, ec));
}

// Owns its end for as long as it waits on it: destroying the waiting frame closes the end, which
// wakes the operation that frame itself parked, and the other end's parked read.
asio::awaitable<void> read_own_end(rt::DuplexPipeEnd end) { co_await read_from(end); }

asio::awaitable<void> write_own_end(rt::DuplexPipeEnd end) {
  const std::string big(64, 'x');
  error_code ec;
  co_await asio::async_write(end, asio::buffer(big), asio::redirect_error(asio::use_awaitable, ec));
}

asio::awaitable<void> sleep_on(asio::any_io_executor executor) {
  asio::steady_timer timer(executor, 1h);
  error_code ec;
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
}

asio::awaitable<void> receive_from(rt::Receiver<int> receiver) { co_await receiver.recv(); }

asio::awaitable<void> hold_sender_and_sleep([[maybe_unused]] rt::Sender<int> sender) {
  co_await sleep_on(co_await asio::this_coro::executor);
}

asio::awaitable<void> lock_twice(std::shared_ptr<rt::AsyncMutex> mutex) {
  auto held = co_await mutex->lock();
  auto never = co_await mutex->lock();
}

// The order a context's services are shut down in is the reverse of their first use: a read parked
// before any strand exists makes the strands' service go first, as on the connection thread of a
// session, so that a frame it destroys may wake a parked operation whose wait is already gone.
void park_before_any_strand(const asio::any_io_executor& executor) {
  auto [a, b] = rt::make_duplex_pipe(executor, 16);
  asio::co_spawn(executor, read_own_end(std::move(a)), asio::detached);
  asio::co_spawn(executor, read_own_end(std::move(b)), asio::detached);
  std::this_thread::sleep_for(kSettle);
}

struct Case {
  const char* name;
  void (*set_up)(rt::Runtime&);
};

const Case kCases[] = {
    {"a frame that owns a pipe end parked on it, and the other end's read parked",
     [](rt::Runtime& runtime) {
       park_before_any_strand(runtime.executor());
       auto [a, b] = rt::make_duplex_pipe(runtime.executor(), 16);
       runtime.spawn(read_own_end(std::move(a))).detach();
       runtime.spawn(read_own_end(std::move(b))).detach();
     }},
    {"a frame that owns a pipe end parked on a write of it",
     [](rt::Runtime& runtime) {
       park_before_any_strand(runtime.executor());
       auto [a, b] = rt::make_duplex_pipe(runtime.executor(), 4);
       runtime.spawn(write_own_end(std::move(a))).detach();
       runtime.spawn(read_own_end(std::move(b))).detach();
     }},
    {"pipe ends on the connection thread, waited on from a worker",
     [](rt::Runtime& runtime) {
       auto [a, b] = rt::make_duplex_pipe(runtime.connection_executor(), 16);
       runtime.spawn(read_own_end(std::move(a))).detach();
       asio::co_spawn(runtime.connection_executor(), read_own_end(std::move(b)), asio::detached);
     }},
    {"a coroutine on a strand of the blocking pool parked on a timer of the workers",
     [](rt::Runtime& runtime) { runtime.spawn_blocking(sleep_on(runtime.executor())).detach(); }},
    {"a coroutine on a worker's strand parked on a timer of the connection thread",
     [](rt::Runtime& runtime) { runtime.spawn(sleep_on(runtime.connection_executor())).detach(); }},
    {"a coroutine spawned on a strand of a strand, as the dial does",
     [](rt::Runtime& runtime) {
       auto strand = asio::make_strand(asio::make_strand(runtime.executor()));
       asio::co_spawn(strand, sleep_on(strand), asio::detached);
     }},
    {"a queue's receive parked while a frame that holds its sender sleeps",
     [](rt::Runtime& runtime) {
       auto [sender, receiver] = rt::BoundedQueue<int>::create(1);
       runtime.spawn(receive_from(std::move(receiver))).detach();
       runtime.spawn(hold_sender_and_sleep(std::move(sender))).detach();
     }},
    {"a lock parked behind its own holder", [](rt::Runtime& runtime) {
       runtime.spawn(lock_twice(std::make_shared<rt::AsyncMutex>())).detach();
     }},
    {"a task's join parked", [](rt::Runtime& runtime) {
       auto sleeper = runtime.spawn(sleep_on(runtime.executor()));
       runtime.spawn([sleeper]() -> asio::awaitable<void> { co_await sleeper.join(); }).detach();
     }},
    {"a blocking call queued behind busy pool threads", [](rt::Runtime& runtime) {
       for (int i = 0; i < 4; ++i)
         asio::post(runtime.executor(), [] {});
       runtime.spawn([&runtime]() -> asio::awaitable<void> {
         for (int i = 0; i < 8; ++i) {
           auto call = runtime.run_blocking([] { std::this_thread::sleep_for(20ms); });
           co_await std::move(call);
         }
       }).detach();
     }},
};

TEST(RuntimeShutdown, EveryKindOfPendingOperationIsDestroyedCleanly) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    {
      rt::Runtime runtime(rt::RuntimeOptions{.worker_threads = 2, .blocking_threads = 2});
      c.set_up(runtime);
      std::this_thread::sleep_for(kSettle);
    }
    // The same again with the runtime shut down before it goes: shutdown() and the destructor
    // must leave nothing for each other.
    {
      rt::Runtime runtime(rt::RuntimeOptions{.worker_threads = 2, .blocking_threads = 2});
      c.set_up(runtime);
      std::this_thread::sleep_for(kSettle);
      runtime.shutdown();
    }
  }
}

// A blocking call that waits on a child gives up when the runtime goes: the shutdown does not
// wait for the child's own time-out.
TEST(RuntimeShutdown, AChildWaitedForOnTheBlockingPoolIsAbandoned) {
  std::atomic<bool> returned{false};
  std::optional<rt::ChildResult> result;
  const auto started = std::chrono::steady_clock::now();
  {
    rt::Runtime runtime;
    runtime.spawn([&]() -> asio::awaitable<void> {
      rt::ChildCommand command;
      command.argv = {"sleep", "30"};
      command.timeout = 30s;
      // Named, not temporaries inside the co_await (GCC 12 destroys those twice).
      auto wait = [command] { return rt::run_child(command); };
      auto call = runtime.run_blocking(std::move(wait));
      result = co_await std::move(call);
      returned = true;
    }).detach();
    std::this_thread::sleep_for(200ms);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  // The call ended, but its caller was not resumed: the runtime had gone.
  EXPECT_FALSE(returned.load());
}

TEST(RuntimeShutdown, BlockingWorkSeesTheRuntimesStopOnlyOnItsOwnThreads) {
  EXPECT_FALSE(rt::current_stop_token().stop_possible());
  rt::Runtime runtime;
  const bool on_pool = rt::testing::run(runtime, [&]() -> asio::awaitable<bool> {
    auto call = runtime.run_blocking([] { return rt::current_stop_token().stop_possible(); });
    co_return co_await std::move(call);
  }());
  EXPECT_TRUE(on_pool);
  const bool on_worker = rt::testing::run(runtime, []() -> asio::awaitable<bool> {
    co_return rt::current_stop_token().stop_possible();
  }());
  EXPECT_TRUE(on_worker);
}

}  // namespace
