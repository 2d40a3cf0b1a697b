/*
 * Exercises the bounded queue, its urgent lane and the unbounded queue through their sender and
 * receiver ends, from plain threads as well as from coroutines on a runtime. Tests that need a
 * waiting operation park it in a task or thread, sleep for kSettle, then check what wakes it:
 * room, an item, a close, a cancellation or the runtime going away. Items are numbered or lettered
 * in sending order, so the receives that follow show loss, duplication or reordering. Atomics
 * written inside a task are read after it has been joined, since the join is what shows that the
 * task has finished with them.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "run_helpers.hpp"
#include "tessary/runtime/queue.hpp"

namespace rt = tessary::rt;
namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using rt::SendStatus;
using rt::testing::kSettle;
using rt::testing::real_sleep;
using rt::testing::run;

namespace {

// Queues 0 to n-1, so a test that receives afterwards knows which values to expect and in what
// order. The function returns void because ASSERT_EQ needs that, and a failed assertion leaves
// only this helper, not the calling test.
template <class T>
void fill(rt::Sender<T>& tx, int n) {
  for (int i = 0; i < n; ++i) ASSERT_EQ(tx.try_send(T(i)), SendStatus::ok);
}

TEST(QueueBackpressure, ThirtyThirdSendWaitsUntilRoomAppears) {
  rt::Runtime runtime;
  auto [tx, rx] = rt::BoundedQueue<int>::create(32);
  fill(tx, 32);
  // The refused 32 must leave no trace: the same value is sent again by the task below and may
  // come out only once.
  EXPECT_EQ(tx.try_send(32), SendStatus::full);

  std::atomic<int> status{-1};
  auto task = runtime.spawn([&, tx = tx]() mutable -> asio::awaitable<void> {
    status = static_cast<int>(co_await tx.send(32));
  });
  std::this_thread::sleep_for(kSettle);
  EXPECT_FALSE(task.end().has_value()) << "send on a full queue must wait";
  // The waiting item is not counted: size() covers what is buffered, so it stays at the capacity
  // while the 33rd send is parked.
  EXPECT_EQ(rx.size(), 32u);

  // Taking 0 leaves 31 items and frees one place, which is enough for the parked send to complete.
  // The receives after the join then see 1 to 31 from the fill and 32 from the task, in sending
  // order.
  EXPECT_EQ(rx.recv_blocking(), 0);
  EXPECT_EQ(task.join_blocking(), rt::TaskEnd::completed);
  EXPECT_EQ(status, static_cast<int>(SendStatus::ok));
  for (int i = 1; i <= 32; ++i) EXPECT_EQ(rx.recv_blocking(), i);
}

TEST(QueueBackpressure, TrySendOnFullQueueGivesTheItemBack) {
  auto [tx, rx] = rt::BoundedQueue<std::unique_ptr<int>>::create(1);
  ASSERT_EQ(tx.try_send(std::make_unique<int>(1)), SendStatus::ok);
  auto item = std::make_unique<int>(2);
  // std::move only casts, so the pointer is emptied only if the queue really takes it. A move-only
  // type makes this visible: item must still be set after both the full and the closed refusal,
  // which is what lets a caller try again with the same object.
  EXPECT_EQ(tx.try_send(std::move(item)), SendStatus::full);
  ASSERT_NE(item, nullptr);
  rx.close();
  EXPECT_EQ(tx.try_send(std::move(item)), SendStatus::closed);
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(*item, 2);
}

std::size_t length(const std::string& s) { return s.size(); }

TEST(QueueBackpressure, AByteBoundHoldsBackLargeItemsAndWakesWaitersAsBytesFree) {
  rt::Runtime runtime;
  // The second bound is on the sum of length() over the buffered items, here 100 bytes, and
  // applies together with the count of 32. The first two sends add up to 60 + 40 = 100, exactly
  // the bound, and are both accepted.
  auto [tx, rx] = rt::BoundedQueue<std::string>::create(32, 100, length);
  ASSERT_EQ(tx.try_send(std::string(60, 'a')), SendStatus::ok);
  ASSERT_EQ(tx.try_send(std::string(40, 'b')), SendStatus::ok);
  EXPECT_EQ(rx.bytes(), 100u);
  EXPECT_EQ(tx.try_send(std::string(1, 'c')), SendStatus::full) << "a count of 2 is far below 32, the bytes are not";

  // Two small senders wait behind the bound; the 60 bytes freed by one receive let both in.
  std::atomic<int> done{0};
  std::vector<rt::TaskHandle> tasks;
  for (char c : {'x', 'y'}) {
    tasks.push_back(runtime.spawn([&, tx = tx, c]() mutable -> asio::awaitable<void> {
      if (co_await tx.send(std::string(25, c)) == SendStatus::ok) ++done;
    }));
    // Sleeping inside the loop parks x before y is even spawned. Without it the two tasks could
    // queue up in either order, and the receives below that expect x first would fail at random.
    std::this_thread::sleep_for(kSettle);
  }
  EXPECT_EQ(done, 0);
  EXPECT_EQ(rx.recv_blocking(), std::string(60, 'a'));
  for (auto& t : tasks) EXPECT_EQ(t.join_blocking(), rt::TaskEnd::completed);
  EXPECT_EQ(done, 2);
  // The receive took the 60 away and left 40, so the waiters fit one after the other: 40 + 25 =
  // 65, then 65 + 25 = 90, still within 100.
  EXPECT_EQ(rx.bytes(), 90u);
  EXPECT_EQ(rx.recv_blocking(), std::string(40, 'b'));
  EXPECT_EQ(rx.recv_blocking(), std::string(25, 'x'));
  EXPECT_EQ(rx.recv_blocking(), std::string(25, 'y'));

  // Alone in the queue, an item over the bound is still taken: it must not wait for ever.
  ASSERT_EQ(tx.try_send(std::string(500, 'z')), SendStatus::ok);
  // The exception holds for an empty queue only: with 500 bytes buffered against a bound of 100,
  // even a single byte is refused.
  EXPECT_EQ(tx.try_send(std::string(1, 'c')), SendStatus::full);
  EXPECT_EQ(rx.recv_blocking()->size(), 500u);
  EXPECT_EQ(rx.bytes(), 0u);
}

TEST(QueueBackpressure, DroppingTheOldestMakesRoomByCountAndByBytes) {
  auto [tx, rx] = rt::BoundedQueue<std::string>::create(3, 100, length);
  for (char c : {'a', 'b', 'c'}) ASSERT_EQ(tx.try_send(std::string(10, c)), SendStatus::ok);
  // Three items fill the count although only 30 of the 100 bytes are used. The oldest, a, is
  // dropped for d, leaving b, c and d.
  ASSERT_EQ(tx.try_send_dropping_oldest(std::string(10, 'd')), SendStatus::ok) << "the count";
  EXPECT_EQ(rx.size(), 3u);
  EXPECT_EQ(rx.try_recv(), std::string(10, 'b'));
  // With b received, c and d hold 20 bytes and 20 + 85 = 105 is over the bound. Dropping c gives
  // 10 + 85 = 95, which fits, so dropping stops there and d survives.
  ASSERT_EQ(tx.try_send_dropping_oldest(std::string(85, 'e')), SendStatus::ok) << "the bytes: c goes, d stays";
  EXPECT_EQ(rx.bytes(), 95u);
  EXPECT_EQ(rx.try_recv(), std::string(10, 'd'));
  // Room made ahead of an item: 20 more bytes fit only once the 85 are gone.
  tx.make_room(20);
  // 85 + 20 = 105 exceeds 100, so e was dropped. make_room() adds nothing itself, which leaves the
  // queue empty for the oversized item that follows.
  EXPECT_EQ(rx.size(), 0u);
  ASSERT_EQ(tx.try_send_dropping_oldest(std::string(500, 'f')), SendStatus::ok) << "alone, over the bound";
  rx.close();
  EXPECT_EQ(tx.try_send_dropping_oldest(std::string(1, 'g')), SendStatus::closed);
  EXPECT_EQ(rx.try_recv()->size(), 500u) << "a closed queue drops nothing";
}

// Replies travel in the urgent lane: ahead of bulk items, in their own order, with their own room.
TEST(QueueUrgentLane, UrgentItemsOvertakeOrdinaryOnesAndDoNotTakeTheirRoom) {
  rt::Runtime runtime;
  auto [tx, rx] = rt::BoundedQueue<int>::create(2);
  fill(tx, 2);
  EXPECT_EQ(tx.try_send(99), SendStatus::full);
  EXPECT_EQ(tx.try_send_urgent(100), SendStatus::ok);
  EXPECT_EQ(tx.try_send_urgent(101), SendStatus::ok);
  EXPECT_EQ(tx.try_send_urgent(102), SendStatus::full) << "the urgent lane has a capacity too";
  // Each lane holds up to 2 items of its own, and size() counts both lanes: 0 and 1 in the
  // ordinary one, 100 and 101 in the urgent one.
  EXPECT_EQ(rx.size(), 4u);

  // A sender waiting for ordinary room is not let in by an urgent item leaving.
  auto waiting = runtime.spawn([tx = tx]() mutable -> asio::awaitable<void> { co_await tx.send(2); });
  std::this_thread::sleep_for(kSettle);
  EXPECT_EQ(rx.recv_blocking(), 100);
  EXPECT_EQ(rx.recv_blocking(), 101);
  std::this_thread::sleep_for(kSettle);
  EXPECT_FALSE(waiting.end().has_value());
  // Both urgent items are gone, yet 0 and 1 still fill the ordinary lane. Taking 0 is what admits
  // the waiting 2. The urgent 103 sent after that still comes out before 1 and 2.
  EXPECT_EQ(rx.recv_blocking(), 0);
  EXPECT_EQ(waiting.join_blocking(), rt::TaskEnd::completed);
  EXPECT_EQ(tx.try_send_urgent(103), SendStatus::ok);
  EXPECT_EQ(rx.recv_blocking(), 103);
  EXPECT_EQ(rx.recv_blocking(), 1);
  EXPECT_EQ(rx.recv_blocking(), 2);

  // An urgent item reaches a waiting receiver straight away; a closed queue refuses it.
  auto received = std::make_shared<std::atomic<int>>(-1);
  // The reader dereferences the received optional without a check, so an item has to arrive before
  // the queue is closed. That is why the join comes before rx.close().
  auto reader = runtime.spawn([&receiver = rx, received]() -> asio::awaitable<void> {
    *received = *co_await receiver.recv();
  });
  std::this_thread::sleep_for(kSettle);
  EXPECT_EQ(tx.try_send_urgent(7), SendStatus::ok);
  EXPECT_EQ(reader.join_blocking(), rt::TaskEnd::completed);
  EXPECT_EQ(received->load(), 7);
  rx.close();
  EXPECT_EQ(tx.try_send_urgent(8), SendStatus::closed);
}

TEST(QueueUrgentLane, AnUrgentSendWaitsOnlyForUrgentRoom) {
  rt::Runtime runtime;
  auto [tx, rx] = rt::BoundedQueue<int>::create(1);
  ASSERT_EQ(tx.try_send(1), SendStatus::ok);
  ASSERT_EQ(tx.try_send_urgent(10), SendStatus::ok);
  auto urgent = runtime.spawn([tx = tx]() mutable -> asio::awaitable<void> { co_await tx.send_urgent(11); });
  auto ordinary = runtime.spawn([tx = tx]() mutable -> asio::awaitable<void> { co_await tx.send(2); });
  std::this_thread::sleep_for(kSettle);
  EXPECT_FALSE(urgent.end().has_value());
  EXPECT_EQ(rx.recv_blocking(), 10);  // makes urgent room only
  EXPECT_EQ(urgent.join_blocking(), rt::TaskEnd::completed);
  EXPECT_FALSE(ordinary.end().has_value());
  // 11 was admitted long after 1 was queued but still leaves first. Its departure makes no
  // ordinary room either: the waiting 2 gets in only once 1 has been taken.
  EXPECT_EQ(rx.recv_blocking(), 11);
  EXPECT_EQ(rx.recv_blocking(), 1);
  EXPECT_EQ(ordinary.join_blocking(), rt::TaskEnd::completed);
  EXPECT_EQ(rx.recv_blocking(), 2);

  // Closing wakes a waiting urgent sender with closed.
  ASSERT_EQ(tx.try_send_urgent(20), SendStatus::ok);
  auto status = std::make_shared<std::atomic<int>>(-1);
  auto parked = runtime.spawn([tx = tx, status]() mutable -> asio::awaitable<void> {
    *status = static_cast<int>(co_await tx.send_urgent(21));
  });
  std::this_thread::sleep_for(kSettle);
  rx.close();
  EXPECT_EQ(parked.join_blocking(), rt::TaskEnd::completed);
  EXPECT_EQ(status->load(), static_cast<int>(SendStatus::closed));
}

TEST(QueueClosing, ReceiverCloseWakesWaitingSendersWithClosed) {
  rt::Runtime runtime;
  auto [tx, rx] = rt::BoundedQueue<int>::create(32);
  fill(tx, 32);
  std::vector<rt::TaskHandle> senders;
  std::atomic<int> closed{0};
  for (int i = 0; i < 3; ++i) {
    senders.push_back(runtime.spawn([&, tx = tx]() mutable -> asio::awaitable<void> {
      if (co_await tx.send(99) == SendStatus::closed) ++closed;
    }));
  }
  std::this_thread::sleep_for(kSettle);
  rx.close();
  for (auto& s : senders) EXPECT_EQ(s.join_blocking(), rt::TaskEnd::completed);
  EXPECT_EQ(closed, 3);
  // A closed receiver still drains what was buffered before closing, and nothing else.
  for (int i = 0; i < 32; ++i) EXPECT_EQ(rx.recv_blocking(), i);
  // The three waiting 99s were refused rather than buffered, so after 0 to 31 the receive reports
  // the end at once instead of blocking.
  EXPECT_EQ(rx.recv_blocking(), std::nullopt);
  EXPECT_EQ(tx.send_blocking(1), SendStatus::closed);
}

TEST(QueueClosing, DroppedReceiverClosesForWaitingAndFutureSenders) {
  auto [tx, rx] = rt::BoundedQueue<int>::create(1);
  fill(tx, 1);
  std::thread blocked([&, tx = tx]() mutable { EXPECT_EQ(tx.send_blocking(5), SendStatus::closed); });
  // Gives the thread time to park in send_blocking(). If the receiver went first the send would
  // return closed as well, and the waiting case would go untested.
  std::this_thread::sleep_for(kSettle);
  { auto gone = std::move(rx); }
  blocked.join();
  EXPECT_TRUE(tx.is_closed());
  EXPECT_EQ(tx.try_send(6), SendStatus::closed);
}

TEST(QueueClosing, LastSenderGoneLetsReceiverDrainThenEnd) {
  auto [tx, rx] = rt::BoundedQueue<int>::create(8);
  auto second = tx;
  fill(tx, 3);
  { auto gone = std::move(tx); }
  EXPECT_FALSE(rx.drained()) << "a sender copy is still alive";
  EXPECT_EQ(second.try_send(3), SendStatus::ok);
  { auto gone = std::move(second); }
  // The bound is inclusive: 0 to 2 came from the fill and 3 from the second sender, after the
  // first had gone.
  for (int i = 0; i <= 3; ++i) EXPECT_EQ(rx.recv_blocking(), i);
  EXPECT_TRUE(rx.drained());
  EXPECT_EQ(rx.recv_blocking(), std::nullopt);
}

TEST(QueueClosing, TimedBlockingReceiveTellsTimeoutFromEnd) {
  auto [tx, rx] = rt::BoundedQueue<int>::create(4);
  bool timed_out = false;
  EXPECT_EQ(rx.recv_blocking_for(std::chrono::milliseconds(20), timed_out), std::nullopt);
  EXPECT_TRUE(timed_out);
  // The waiter that gave up is gone: the next item is buffered, not handed to it.
  EXPECT_EQ(tx.try_send(1), SendStatus::ok);
  EXPECT_EQ(rx.size(), 1u);
  // timed_out is still true from the first call, so the check after this one shows that a
  // successful receive resets the flag.
  EXPECT_EQ(rx.recv_blocking_for(std::chrono::milliseconds(20), timed_out), 1);
  EXPECT_FALSE(timed_out);

  std::thread sender([&tx = tx] {
    std::this_thread::sleep_for(kSettle);
    EXPECT_EQ(tx.try_send(2), SendStatus::ok);
  });
  // The ten seconds are only an upper limit: the item sent after kSettle ends the wait. The sender
  // thread uses tx by reference, so it is joined before tx is moved away.
  EXPECT_EQ(rx.recv_blocking_for(std::chrono::seconds(10), timed_out), 2) << "a parked receive wakes for an item";
  sender.join();
  { auto gone = std::move(tx); }
  EXPECT_EQ(rx.recv_blocking_for(std::chrono::seconds(10), timed_out), std::nullopt);
  EXPECT_FALSE(timed_out) << "the end of the queue is not a timeout";
}

TEST(QueueClosing, SenderCloseEndsTheQueueForEverySender) {
  rt::Runtime runtime;
  auto [tx, rx] = rt::BoundedQueue<int>::create(4);
  auto other = tx;
  fill(tx, 2);
  std::atomic<bool> ended{false};
  auto receiver = runtime.spawn([&, rx = std::move(rx)]() mutable -> asio::awaitable<void> {
    int got = 0;
    while (co_await rx.recv()) ++got;
    // Whether the task first runs before or after the close, it must count both buffered items
    // before recv() returns empty and ends the loop.
    ended = got == 2;
  });
  tx.close();
  EXPECT_EQ(other.try_send(1), SendStatus::closed);
  EXPECT_EQ(receiver.join_blocking(), rt::TaskEnd::completed);
  EXPECT_TRUE(ended);
}

TEST(QueueCancellation, CancelledSendQueuesNothingAndKeepsOrder) {
  rt::Runtime runtime;
  auto [tx, rx] = rt::BoundedQueue<int>::create(2);
  fill(tx, 2);
  const bool timed_out = run(runtime, [](rt::Sender<int>& tx) -> asio::awaitable<bool> {
    // The || operator completes with whichever side finishes first and cancels the other. Index 1
    // means the sleep won, so the send was cancelled while parked on the full queue.
    auto r = co_await (tx.send(100) || real_sleep(std::chrono::milliseconds(20)));
    co_return r.index() == 1;
  }(tx));
  EXPECT_TRUE(timed_out);
  EXPECT_EQ(rx.recv_blocking(), 0);
  // The place freed by taking 0 must go to this 2. Had the cancelled sender stayed in the line of
  // waiters, 100 could have claimed it and this send would find the queue full.
  EXPECT_EQ(tx.try_send(2), SendStatus::ok);
  EXPECT_EQ(rx.recv_blocking(), 1);
  EXPECT_EQ(rx.recv_blocking(), 2);
  EXPECT_EQ(rx.try_recv(), std::nullopt) << "the cancelled item must not appear";
}

TEST(QueueCancellation, CancelledReceiveLosesNoItem) {
  rt::Runtime runtime;
  auto [tx, rx] = rt::BoundedQueue<int>::create(2);
  // Per-operation cancellation.
  const bool timed_out = run(runtime, [](rt::Receiver<int>& rx) -> asio::awaitable<bool> {
    auto r = co_await (rx.recv() || real_sleep(std::chrono::milliseconds(20)));
    co_return r.index() == 1;
  }(rx));
  EXPECT_TRUE(timed_out);
  // Cancellation through the task handle.
  auto parked = runtime.spawn([r = &rx]() -> asio::awaitable<void> { co_await r->recv(); });
  std::this_thread::sleep_for(kSettle);
  parked.cancel();
  EXPECT_EQ(parked.join_blocking(), rt::TaskEnd::cancelled);

  // Two receives have been cancelled by now, one by losing to the sleep and one through its
  // handle. If either were still registered as a waiter, 7 could be handed to it and lost.
  EXPECT_EQ(tx.try_send(7), SendStatus::ok);
  EXPECT_EQ(rx.recv_blocking(), 7);
}

TEST(QueueConcurrency, EveryItemArrivesOnceInPerProducerOrder) {
  rt::Runtime runtime;
  constexpr int kPerProducer = 5000;
  constexpr int kThreads = 3;
  constexpr int kTasks = 3;
  // A capacity of 4 against 30000 items makes producers run into a full queue again and again, so
  // blocked threads and suspended tasks compete for the same places.
  auto [tx, rx] = rt::BoundedQueue<std::pair<int, int>>::create(4);

  std::vector<std::thread> threads;
  for (int p = 0; p < kThreads; ++p) {
    threads.emplace_back([p, tx = tx]() mutable {
      for (int i = 0; i < kPerProducer; ++i) ASSERT_EQ(tx.send_blocking({p, i}), SendStatus::ok);
    });
  }
  for (int p = kThreads; p < kThreads + kTasks; ++p) {
    runtime.spawn([p, tx = tx]() mutable -> asio::awaitable<void> {
      for (int i = 0; i < kPerProducer; ++i) {
        if (co_await tx.send({p, i}) != SendStatus::ok) throw std::runtime_error("send failed");
      }
    }).detach();
  }
  { auto gone = std::move(tx); }

  std::vector<int> next(kThreads + kTasks, 0);
  int total = 0;
  // The loop ends only when every sender is gone. The test's own copy was released above and each
  // producer holds one until it finishes, so an empty result means all of them are done.
  while (auto item = rx.recv_blocking()) {
    // next[p] is the index expected from producer p. A lost, repeated or reordered item breaks the
    // match, while items of different producers may interleave freely.
    ASSERT_EQ(item->second, next[item->first]++) << "producer " << item->first;
    ++total;
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(total, kPerProducer * (kThreads + kTasks));
}

TEST(QueueUnbounded, SendNeverWaitsAndEndsWithTheReceiver) {
  auto [tx, rx] = rt::UnboundedQueue<int>::create();
  for (int i = 0; i < 100000; ++i) ASSERT_EQ(tx.send(i), SendStatus::ok);
  EXPECT_EQ(rx.size(), 100000u);
  EXPECT_EQ(rx.try_recv(), 0);
  { auto gone = std::move(rx); }
  EXPECT_EQ(tx.send(1), SendStatus::closed);
}

TEST(QueueShutdown, RuntimeShutdownReleasesParkedSendersAndReceivers) {
  auto [tx, rx] = rt::BoundedQueue<int>::create(1);
  auto [tx2, rx2] = rt::BoundedQueue<int>::create(1);
  fill(tx, 1);
  // The handles are declared outside the block so that they outlive the runtime: joining them
  // afterwards must still report how the tasks ended.
  rt::TaskHandle sending;
  rt::TaskHandle receiving;
  {
    rt::Runtime runtime;
    sending = runtime.spawn([tx = tx]() mutable -> asio::awaitable<void> { co_await tx.send(1); });
    receiving =
        runtime.spawn([rx2 = std::move(rx2)]() mutable -> asio::awaitable<void> { co_await rx2.recv(); });
    std::this_thread::sleep_for(kSettle);
  }
  EXPECT_EQ(sending.join_blocking(), rt::TaskEnd::cancelled);
  EXPECT_EQ(receiving.join_blocking(), rt::TaskEnd::cancelled);
  // The destroyed tasks released their ends and left the queues consistent.
  EXPECT_EQ(tx2.try_send(1), SendStatus::closed);
  EXPECT_EQ(rx.recv_blocking(), 0);
  // The parked send of 1 died with its task, so after 0 is taken the single place is really free.
  // A waiter left behind could have claimed it and made this send return full.
  EXPECT_EQ(tx.try_send(2), SendStatus::ok);
}

}  // namespace
