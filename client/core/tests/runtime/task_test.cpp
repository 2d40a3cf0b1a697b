/*
 * Checks the task runtime from the outside: tasks are spawned, cancelled, joined, dropped or
 * thrown out of, and the tests look at the reported end, the captured log or the thread that did
 * the work. Tests that read the log create the capture before the runtime, so it is already
 * listening when the first task starts and is destroyed after the runtime. Where tasks must
 * overlap, they meet at an atomic counter with a ten-second limit, which turns a missing thread
 * into a failed task and not a hang. Runtimes held by unique_ptr are destroyed in mid-test to
 * observe shutdown.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "run_helpers.hpp"
#include "tessary/log.hpp"
#include "tessary/runtime/panic.hpp"
#include "tessary/runtime/queue.hpp"

namespace rt = tessary::rt;
namespace asio = boost::asio;
namespace tlog = tessary::log;
using namespace asio::experimental::awaitable_operators;
using rt::testing::kSettle;
using rt::testing::real_sleep;
using rt::testing::run;

namespace {

// The log tests select events by this exact text. It has to equal what the runtime logs, above all
// for the cancel test, which expects no such event and would pass with any other text.
constexpr const char* kPanic = "client panic during startup/session runtime";

// An hour outlasts the tests that use it, so a task running this ends through cancellation or
// shutdown and not by itself.
asio::awaitable<void> sleep_forever() { co_await real_sleep(std::chrono::hours(1)); }

// The co_return after each throw is never reached, but it makes the lambda a coroutine. Without it
// the lambda would be a plain function, and the exception would leave the call itself instead of
// the running task.
TEST(TaskFailure, EscapedExceptionsReachThePanicHookJoinedOrDetached) {
  tlog::Capture capture;
  rt::Runtime runtime;
  auto joined = runtime.spawn([]() -> asio::awaitable<void> {
    throw std::runtime_error("boom");
    co_return;
  });
  EXPECT_EQ(joined.join_blocking(), rt::TaskEnd::failed);

  auto detached = runtime.spawn([]() -> asio::awaitable<void> {
    throw 42;  // not a std::exception
    co_return;
  });
  // The copy is taken before detach() so that the test can still wait for the end. Without that
  // wait the log could be read before the second failure has happened.
  const auto watcher = detached;
  detached.detach();
  EXPECT_EQ(watcher.join_blocking(), rt::TaskEnd::failed);

  const auto events = capture.with_message(kPanic);
  // One event for each failure. The first task is joined before the second is spawned, so
  // events[0] belongs to "boom" and events[1] to the thrown int.
  ASSERT_EQ(events.size(), 2u);
  for (const auto& e : events) {
    EXPECT_EQ(e.level, tlog::Level::error);
    EXPECT_EQ(e.target, "tessary");
    ASSERT_NE(e.field("panic"), nullptr);
    // rfind with start position 0 can match only at the beginning, so this is a test for the
    // prefix.
    EXPECT_EQ(e.field("panic")->rfind("panicked at ", 0), 0u);
    EXPECT_NE(e.field("panic")->find("task_test.cpp:"), std::string::npos) << "spawn site";
  }
  // The message follows the location after a colon and a line break. A thrown int has no what()
  // text, so a fixed phrase stands in its place.
  EXPECT_NE(events[0].field("panic")->find(":\nboom"), std::string::npos);
  EXPECT_NE(events[1].field("panic")->find(":\nunknown exception"), std::string::npos);
}

TEST(TaskFailure, HandlerExceptionOnAWorkerIsLoggedAndTheWorkerGoesOn) {
  tlog::Capture capture;
  // With a single worker no second thread can hide a lost one: the coroutine below returns 5 only
  // if the worker that met the exception still takes handlers.
  rt::Runtime runtime(rt::RuntimeOptions{.worker_threads = 1});
  asio::post(runtime.executor(), [] { throw std::logic_error("broken invariant"); });
  EXPECT_EQ(run(runtime, []() -> asio::awaitable<int> { co_return 5; }()), 5);
  ASSERT_EQ(capture.with_message(kPanic).size(), 1u);
  EXPECT_NE(capture.with_message(kPanic)[0].field("panic")->find("broken invariant"), std::string::npos);
}

TEST(TaskCancel, CancelEndsAWaitingTaskWithoutAPanic) {
  tlog::Capture capture;
  rt::Runtime runtime;
  auto task = runtime.spawn(sleep_forever());
  // Gives the task time to reach its wait, so that cancel() meets a suspended coroutine. The next
  // test leaves the pause out.
  std::this_thread::sleep_for(kSettle);
  task.cancel();
  EXPECT_EQ(task.join_blocking(), rt::TaskEnd::cancelled);
  EXPECT_FALSE(capture.contains(kPanic));
}

// Cancels at both edges of a task's life. Without a pause after spawn, the request may come before
// the coroutine has run at all and must still take effect at its first wait. After the end it must
// change nothing: a completed task stays completed.
TEST(TaskCancel, CancelBeforeTheFirstWaitAndAfterTheEnd) {
  rt::Runtime runtime;
  auto early = runtime.spawn(sleep_forever());
  early.cancel();
  EXPECT_EQ(early.join_blocking(), rt::TaskEnd::cancelled);

  auto done = runtime.spawn([]() -> asio::awaitable<void> { co_return; });
  EXPECT_EQ(done.join_blocking(), rt::TaskEnd::completed);
  done.cancel();
  EXPECT_EQ(done.join_blocking(), rt::TaskEnd::completed);
}

TEST(TaskJoin, CancellingAJoinLeavesTheTaskRunning) {
  rt::Runtime runtime;
  auto [tx, rx] = rt::BoundedQueue<int>::create(1);
  // The closure is passed uncalled because a coroutine lambda reads its captures through the
  // closure object. Called in place, the temporary closure would be gone after this statement
  // while the coroutine still needed rx.
  auto task = runtime.spawn([rx = std::move(rx)]() mutable -> asio::awaitable<void> { co_await rx.recv(); });
  const bool timed_out = run(runtime, [](rt::TaskHandle t) -> asio::awaitable<bool> {
    // The || operator cancels the side that loses, and index 1 means the sleep finished first. The
    // queue is still empty, so the task cannot end and the join has to lose after 20 ms.
    auto r = co_await (t.join() || real_sleep(std::chrono::milliseconds(20)));
    co_return r.index() == 1;
  }(task));
  EXPECT_TRUE(timed_out);
  // No end is recorded yet, so cancelling the join did not spread to the task. The send below then
  // lets it finish, and the same handle can be joined again.
  EXPECT_FALSE(task.end().has_value());
  ASSERT_EQ(tx.try_send(1), rt::SendStatus::ok);
  EXPECT_EQ(run(runtime, task.join()), rt::TaskEnd::completed);
}

TEST(TaskJoin, DroppedHandleLeavesTheTaskRunning) {
  rt::Runtime runtime;
  std::promise<void> finished;
  auto [tx, rx] = rt::BoundedQueue<int>::create(1);
  // The returned handle is a temporary that dies with this statement. The promise is set only
  // after recv() returns, so the wait below ends only if the task outlived its handle.
  runtime.spawn([&, rx = std::move(rx)]() mutable -> asio::awaitable<void> {
    co_await rx.recv();
    finished.set_value();
  });  // handle dropped at once
  ASSERT_EQ(tx.try_send(1), rt::SendStatus::ok);
  finished.get_future().wait();
}

TEST(RuntimeShutdown, SuspendedTasksEndAsCancelledAndBlockedJoinersReturn) {
  auto runtime = std::make_unique<rt::Runtime>();
  auto task = runtime->spawn(sleep_forever());
  std::promise<rt::TaskEnd> joined;
  std::thread joiner([&] { joined.set_value(task.join_blocking()); });
  // Lets the task suspend and the other thread block in join_blocking(), so that the runtime is
  // destroyed with both still waiting.
  std::this_thread::sleep_for(kSettle);
  // The handle outlives the runtime here. Shutdown has to record an end for the task, or the
  // joiner thread would never return.
  runtime.reset();
  joiner.join();
  EXPECT_EQ(joined.get_future().get(), rt::TaskEnd::cancelled);
}

TEST(RuntimeBlocking, RunBlockingUsesThePoolAndCarriesResultsAndErrors) {
  rt::Runtime runtime;
  // Records the thread that runs coroutines, to compare with the one that runs the blocking call.
  const auto worker = run(runtime, []() -> asio::awaitable<std::thread::id> {
    co_return std::this_thread::get_id();
  }());
  const auto [value, pool_thread] = run(runtime, [&]() -> asio::awaitable<std::pair<int, std::thread::id>> {
    co_return co_await runtime.run_blocking([] { return std::pair(41 + 1, std::this_thread::get_id()); });
  }());
  EXPECT_EQ(value, 42);
  EXPECT_NE(pool_thread, worker);
  EXPECT_NE(pool_thread, std::this_thread::get_id());

  // The exception is thrown on a pool thread, comes out of the co_await and then reaches the
  // caller of run() with its type kept.
  EXPECT_THROW(run(runtime, [&]() -> asio::awaitable<void> {
                 co_await runtime.run_blocking([] { throw std::runtime_error("blocking failure"); });
               }()),
               std::runtime_error);

  // Two blocking calls run side by side: each waits for the other to start.
  std::atomic<int> started{0};
  // A named closure, because both tasks use it and its captures. They are joined before it goes
  // out of scope.
  auto both = [&]() -> asio::awaitable<void> {
    co_await runtime.run_blocking([&] {
      ++started;
      // With just one pool thread the first call would see started at 1 until the limit, throw,
      // and end its task as failed.
      const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (started < 2 && std::chrono::steady_clock::now() < give_up) std::this_thread::yield();
      if (started < 2) throw std::runtime_error("blocking calls did not run side by side");
    });
  };
  auto t1 = runtime.spawn(both);
  auto t2 = runtime.spawn(both);
  EXPECT_EQ(t1.join_blocking(), rt::TaskEnd::completed);
  EXPECT_EQ(t2.join_blocking(), rt::TaskEnd::completed);
}

TEST(RuntimeBlocking, ALongHeldPoolTaskLeavesRoomAndEndsAtShutdown) {
  auto runtime = std::make_unique<rt::Runtime>();
  rt::Runtime* const pool_owner = runtime.get();  // unique_ptr::reset clears the pointer first
  std::atomic<bool> held{false};
  std::atomic<bool> released{false};
  // As a session's audio worker does: blocks on its pool thread until the runtime shuts down.
  runtime->spawn_blocking([&]() -> asio::awaitable<void> {
    // The test waits for this flag, so the pool thread is known to be occupied before the further
    // calls begin.
    held = true;
    while (!pool_owner->shutting_down()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    released = true;
    co_return;
  });
  while (!held) std::this_thread::yield();

  // Three further blocking calls still run side by side.
  std::atomic<int> started{0};
  auto one = [&]() -> asio::awaitable<void> {
    co_await runtime->run_blocking([&] {
      ++started;
      const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (started < 3 && std::chrono::steady_clock::now() < give_up) std::this_thread::yield();
      if (started < 3) throw std::runtime_error("no room left on the blocking pool");
    });
  };
  std::vector<rt::TaskHandle> calls;
  // Together with the held task, these calls need four pool threads at the same time.
  for (int i = 0; i < 3; ++i) calls.push_back(runtime->spawn(one));
  for (auto& c : calls) EXPECT_EQ(c.join_blocking(), rt::TaskEnd::completed);

  runtime.reset();  // returns only because the held task watches shutting_down()
  // The flag is set after the loop that watches shutting_down(), so finding it true shows that
  // reset() waited for the held task to finish.
  EXPECT_TRUE(released);
}

TEST(RuntimeWorkers, TheConfiguredNumberOfWorkersRunTasksSideBySide) {
  // Two sizes show that the option is obeyed. If 3 were asked for and 2 started, arrived would
  // stay at 2 until the limit and both tasks would fail.
  for (std::size_t workers : {2u, 3u}) {
    SCOPED_TRACE(workers);
    rt::Runtime runtime(rt::RuntimeOptions{.worker_threads = workers});
    std::atomic<std::size_t> arrived{0};
    std::vector<rt::TaskHandle> tasks;
    for (std::size_t i = 0; i < workers; ++i) {
      // Each task holds its worker until all have arrived: only possible with that many workers.
      tasks.push_back(runtime.spawn([&]() -> asio::awaitable<void> {
        ++arrived;
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (arrived < workers && std::chrono::steady_clock::now() < give_up) std::this_thread::yield();
        if (arrived < workers) throw std::runtime_error("tasks did not run side by side");
        co_return;
      }));
    }
    for (auto& t : tasks) EXPECT_EQ(t.join_blocking(), rt::TaskEnd::completed);
  }
}

TEST(RuntimeWorkers, TheConnectionThreadIsOneThreadOfItsOwnAndStopsWithTheRuntime) {
  auto runtime = std::make_unique<rt::Runtime>();
  std::mutex mutex;
  std::set<std::thread::id> lane_threads;
  std::vector<rt::TaskHandle> tasks;
  for (int i = 0; i < 4; ++i) {
    tasks.push_back(rt::spawn(runtime->connection_executor(), [&]() -> asio::awaitable<void> {
      for (int step = 0; step < 8; ++step) {
        {
          // The guard must be released before the co_await below. The tasks share one thread, so
          // another task resumed there would try to lock a mutex its own thread already holds.
          std::lock_guard lock(mutex);
          lane_threads.insert(std::this_thread::get_id());
        }
        // Posting to its own executor suspends the task and queues it again. This lets the four
        // tasks interleave and gives each step a chance to land on another thread, if there were
        // one.
        co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
      }
    }));
  }
  for (auto& t : tasks) EXPECT_EQ(t.join_blocking(), rt::TaskEnd::completed);
  const auto worker = run(*runtime, []() -> asio::awaitable<std::thread::id> { co_return std::this_thread::get_id(); }());
  // Four tasks of eight steps record 32 ids, which must all be the same and differ from the
  // worker's.
  ASSERT_EQ(lane_threads.size(), 1u);
  EXPECT_NE(*lane_threads.begin(), worker);

  auto parked = rt::spawn(runtime->connection_executor(), sleep_forever());
  // Shutdown must reach tasks on the connection executor too, not just those on the workers.
  runtime.reset();
  EXPECT_EQ(parked.join_blocking(), rt::TaskEnd::cancelled);
}

TEST(RuntimePanic, LogPanicFormatsTheLocationAndMessage) {
  tlog::Capture capture;
  rt::log_panic("failed to spawn thread", rt::SourceLocation{"src/app.cpp", 12, 7});
  ASSERT_EQ(capture.with_message(kPanic).size(), 1u);
  EXPECT_EQ(*capture.with_message(kPanic)[0].field("panic"),
            "panicked at src/app.cpp:12:7:\nfailed to spawn thread");
}

}  // namespace
