#pragma once
// Multi-producer, single-consumer queues between tasks and plain threads.
//
// BoundedQueue<T>::create(capacity) gives a Sender and a Receiver. Senders are copyable and
// reference-counted; the queue closes when the last one is gone, when either side calls close(),
// or when the Receiver is destroyed. After closing, senders get SendStatus::closed (waiting ones
// are woken) and the receiver still drains what was buffered before it sees the end (nullopt);
// destroying the Receiver discards the buffered items.
//
// A waiting send or recv can be cancelled (per operation or by cancelling its task); the queue
// stays consistent: a cancelled send enqueues nothing and a cancelled recv loses no item.
// Every member is safe to call from any thread; blocking members must not run on a worker thread.
//
// A bounded queue also has an urgent lane (try_send_urgent): its items are received before every
// ordinary item, keep their own order, and have a capacity of their own, so replies that must not
// wait behind bulk data never compete with it for room.
//
// A bounded queue may also be bounded in bytes: given a cost per item, the ordinary lane is full
// once its items' costs would pass the byte limit. An item alone in the lane is always taken, so
// one larger than the limit still gets through rather than waiting for ever.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "tessary/runtime/detail/wait.hpp"

namespace tessary::rt {

enum class SendStatus {
  ok,      // the item is in the queue (or already with the receiver)
  full,    // try_send only: no room; the item was not taken
  closed,  // the queue is closed; the item was not taken
};

namespace detail {

template <class T>
struct SendWaiter : Waiter {
  std::optional<T> item;
  SendStatus status = SendStatus::closed;
};

template <class T>
struct RecvWaiter : Waiter {
  std::optional<T> item;
};

template <class T>
class QueueCore {
 public:
  using Cost = std::size_t (*)(const T&);

  explicit QueueCore(std::size_t capacity, std::size_t max_bytes = 0, Cost cost = nullptr)
      : capacity_(std::max<std::size_t>(capacity, 1)), max_bytes_(max_bytes), cost_(cost) {}

  std::mutex mutex;
  WaitList send_waiters;  // SendWaiter<T>, only while the buffer is full
  WaitList recv_waiters;  // RecvWaiter<T>, only while the buffer is empty
  WaitList urgent_waiters;  // SendWaiter<T>, only while the urgent lane is full

  // Under mutex. Moves from `item` only when the result is ok.
  SendStatus push(T& item) {
    if (closed_) return SendStatus::closed;
    if (hand_over(item)) return SendStatus::ok;
    if (!has_room(item)) return SendStatus::full;
    bytes_ += cost_of(item);
    items_.push_back(std::move(item));
    return SendStatus::ok;
  }

  // Under mutex. Moves the oldest ordinary items into `dropped` until one more item costing `cost`
  // would fit.
  void make_room(std::size_t cost, std::deque<T>& dropped) {
    while (items_.size() > urgent_ && !fits(cost)) {
      const auto oldest = items_.begin() + static_cast<std::ptrdiff_t>(urgent_);
      bytes_ -= cost_of(*oldest);
      dropped.push_back(std::move(*oldest));
      items_.erase(oldest);
    }
  }
  std::size_t cost_of(const T& item) const { return cost_ ? cost_(item) : 0; }

  // Under mutex. Ahead of every ordinary item, behind earlier urgent ones.
  SendStatus push_urgent(T& item) {
    if (closed_) return SendStatus::closed;
    if (hand_over(item)) return SendStatus::ok;
    if (urgent_ >= capacity_) return SendStatus::full;
    items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(urgent_), std::move(item));
    ++urgent_;
    return SendStatus::ok;
  }

  // Under mutex. True when settled: `out` holds an item, or stays empty at the end of the queue.
  bool pop(std::optional<T>& out) {
    if (items_.empty()) return closed_;
    out.emplace(std::move(items_.front()));
    items_.pop_front();
    const bool was_urgent = urgent_ > 0;
    if (was_urgent) --urgent_;
    else bytes_ -= cost_of(*out);
    // A popped item makes room in its own lane only.
    if (was_urgent) {
      if (Waiter* w = urgent_waiters.pop_front()) {
        auto* sw = static_cast<SendWaiter<T>*>(w);
        items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(urgent_), std::move(*sw->item));
        ++urgent_;
        sw->item.reset();
        sw->status = SendStatus::ok;
        w->wake();
      }
      return true;
    }
    // Freed bytes may make room for several small items, or not yet for a large one.
    while (Waiter* w = send_waiters.front()) {
      auto* sw = static_cast<SendWaiter<T>*>(w);
      if (!has_room(*sw->item)) break;
      send_waiters.pop_front();
      bytes_ += cost_of(*sw->item);
      items_.push_back(std::move(*sw->item));
      sw->item.reset();
      sw->status = SendStatus::ok;
      w->wake();
    }
    return true;
  }

  // Under mutex. Refuses further sends and wakes every waiter.
  void close() {
    closed_ = true;
    for (WaitList* list : {&send_waiters, &urgent_waiters}) {
      while (Waiter* w = list->pop_front()) {
        static_cast<SendWaiter<T>*>(w)->status = SendStatus::closed;
        w->wake();
      }
    }
    recv_waiters.wake_all();
  }

  bool closed() const { return closed_; }
  bool drained() const { return closed_ && items_.empty(); }
  std::size_t size() const { return items_.size(); }
  std::size_t capacity() const { return capacity_; }
  // Cost of the ordinary items held.
  std::size_t bytes() const { return bytes_; }
  std::deque<T> take_items() {
    urgent_ = 0;
    bytes_ = 0;
    return std::exchange(items_, {});
  }

  std::size_t senders = 1;

 private:
  // A waiting receiver means the buffer is empty: the item goes straight to it.
  bool hand_over(T& item) {
    Waiter* w = recv_waiters.pop_front();
    if (w == nullptr) return false;
    static_cast<RecvWaiter<T>*>(w)->item.emplace(std::move(item));
    w->wake();
    return true;
  }

  bool has_room(const T& item) const { return fits(cost_of(item)); }
  bool fits(std::size_t cost) const {
    const std::size_t ordinary = items_.size() - urgent_;
    if (ordinary >= capacity_) return false;
    return !cost_ || ordinary == 0 || cost <= max_bytes_ - std::min(bytes_, max_bytes_);
  }

  std::size_t capacity_;
  std::size_t max_bytes_;
  Cost cost_;
  std::size_t bytes_ = 0;
  std::deque<T> items_;
  std::size_t urgent_ = 0;  // the first urgent_ items are the urgent lane
  bool closed_ = false;
};

template <class T>
void release_sender(const std::shared_ptr<QueueCore<T>>& core) {
  if (!core) return;
  std::lock_guard lock(core->mutex);
  if (--core->senders == 0) core->close();
}

template <class T>
void add_sender(const std::shared_ptr<QueueCore<T>>& core) {
  if (!core) return;
  std::lock_guard lock(core->mutex);
  ++core->senders;
}

template <class T>
class SenderBase {
 public:
  SenderBase(const SenderBase& other) : core_(other.core_) { add_sender(core_); }
  SenderBase(SenderBase&& other) noexcept = default;
  SenderBase& operator=(SenderBase other) noexcept {
    std::swap(core_, other.core_);
    return *this;
  }
  ~SenderBase() { release_sender(core_); }

  // Never waits: ok, full or closed. Moves from `item` only on ok.
  SendStatus try_send(T&& item) {
    std::lock_guard lock(core_->mutex);
    return core_->push(item);
  }

  // Never waits: drops the oldest ordinary items until `item` fits, then queues it; ok or closed.
  // For a queue of which only the newest items matter and whose senders never wait.
  SendStatus try_send_dropping_oldest(T&& item) {
    std::deque<T> dropped;  // destroyed outside the lock
    std::lock_guard lock(core_->mutex);
    if (core_->closed()) return SendStatus::closed;
    core_->make_room(core_->cost_of(item), dropped);
    return core_->push(item);
  }

  // Drops the oldest ordinary items until one more item costing `cost` would fit: room made before
  // a big item is built, so that the queue and the item never hold much more than the limit.
  void make_room(std::size_t cost) {
    std::deque<T> dropped;
    std::lock_guard lock(core_->mutex);
    core_->make_room(cost, dropped);
  }

  // Closes the queue for every sender; the receiver still drains what is buffered.
  void close() {
    std::lock_guard lock(core_->mutex);
    core_->close();
  }

  bool is_closed() const {
    std::lock_guard lock(core_->mutex);
    return core_->closed();
  }

 protected:
  explicit SenderBase(std::shared_ptr<QueueCore<T>> core) : core_(std::move(core)) {}
  std::shared_ptr<QueueCore<T>> core_;
};

}  // namespace detail

// Sending end of a bounded queue.
template <class T>
class Sender : public detail::SenderBase<T> {
 public:
  // Waits while the queue is full (backpressure); ok once queued, closed if the queue closes first.
  // Throws boost::system::system_error(operation_aborted) when cancelled; nothing is then queued.
  boost::asio::awaitable<SendStatus> send(T item) { return send_to(std::move(item), false); }

  // send() into the urgent lane: waits only while that lane is full.
  boost::asio::awaitable<SendStatus> send_urgent(T item) { return send_to(std::move(item), true); }

  // Blocking form of send() for plain threads.
  SendStatus send_blocking(T item) {
    std::unique_lock lock(this->core_->mutex);
    SendStatus status = this->core_->push(item);
    if (status != SendStatus::full) return status;
    detail::SendWaiter<T> w;
    w.item.emplace(std::move(item));
    this->core_->send_waiters.push_back(w);
    detail::park_blocking(lock, w);
    return w.status;
  }

  // Never waits: queued ahead of every ordinary item; full when the urgent lane holds `capacity`
  // items. Moves from `item` only on ok.
  SendStatus try_send_urgent(T&& item) {
    std::lock_guard lock(this->core_->mutex);
    return this->core_->push_urgent(item);
  }

  std::size_t capacity() const { return this->core_->capacity(); }

 private:
  boost::asio::awaitable<SendStatus> send_to(T item, bool urgent) {
    auto core = this->core_;
    detail::WaitList& waiters = urgent ? core->urgent_waiters : core->send_waiters;
    const auto push = [&](T& x) { return urgent ? core->push_urgent(x) : core->push(x); };
    {
      std::lock_guard lock(core->mutex);
      SendStatus status = push(item);
      if (status != SendStatus::full) co_return status;
    }
    detail::SendWaiter<T> w;
    w.item.emplace(std::move(item));
    detail::UnlinkOnExit guard{core->mutex, waiters, w};
    std::optional<SendStatus> early;
    co_await detail::park(core->mutex, w, [&] {
      SendStatus status = push(*w.item);
      if (status != SendStatus::full) {
        early = status;
        return false;
      }
      waiters.push_back(w);
      return true;
    });
    std::lock_guard lock(core->mutex);
    guard.settled = true;
    if (early) co_return *early;
    if (w.woken) co_return w.status;
    waiters.remove(w);
    detail::throw_cancelled();
  }

  template <class>
  friend struct BoundedQueue;
  explicit Sender(std::shared_ptr<detail::QueueCore<T>> core) : detail::SenderBase<T>(std::move(core)) {}
};

// Sending end of an unbounded queue: sending never waits.
template <class T>
class UnboundedSender : public detail::SenderBase<T> {
 public:
  // ok or closed; the item is dropped when closed.
  SendStatus send(T item) { return this->try_send(std::move(item)); }

 private:
  template <class>
  friend struct UnboundedQueue;
  explicit UnboundedSender(std::shared_ptr<detail::QueueCore<T>> core)
      : detail::SenderBase<T>(std::move(core)) {}
};

// Receiving end of either queue. Move-only; one receive at a time.
template <class T>
class Receiver {
 public:
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    Receiver old(std::move(*this));
    core_ = std::move(other.core_);
    return *this;
  }
  ~Receiver() {
    if (!core_) return;
    std::deque<T> dropped;  // destroyed outside the lock
    std::lock_guard lock(core_->mutex);
    core_->close();
    dropped = core_->take_items();
  }

  // The next item; nullopt once the queue is closed and drained. Waits while empty.
  // Throws boost::system::system_error(operation_aborted) when cancelled; no item is lost.
  boost::asio::awaitable<std::optional<T>> recv() {
    auto core = core_;
    std::optional<T> out;
    {
      std::lock_guard lock(core->mutex);
      if (core->pop(out)) co_return out;
    }
    detail::RecvWaiter<T> w;
    detail::UnlinkOnExit guard{core->mutex, core->recv_waiters, w};
    bool early = false;
    co_await detail::park(core->mutex, w, [&] {
      if (core->pop(out)) {
        early = true;
        return false;
      }
      core->recv_waiters.push_back(w);
      return true;
    });
    std::lock_guard lock(core->mutex);
    guard.settled = true;
    if (early) co_return out;
    if (w.woken) co_return std::move(w.item);
    core->recv_waiters.remove(w);
    detail::throw_cancelled();
  }

  // Blocking form of recv() for plain threads.
  std::optional<T> recv_blocking() {
    std::unique_lock lock(core_->mutex);
    std::optional<T> out;
    if (core_->pop(out)) return out;
    detail::RecvWaiter<T> w;
    core_->recv_waiters.push_back(w);
    detail::park_blocking(lock, w);
    return std::move(w.item);
  }

  // recv_blocking() that gives up after `timeout`, so a plain thread can look at other things
  // (a stop flag) while it waits. nullopt with `timed_out` set when the time ran out; nullopt
  // with it clear at the end of the queue.
  std::optional<T> recv_blocking_for(std::chrono::milliseconds timeout, bool& timed_out) {
    timed_out = false;
    std::unique_lock lock(core_->mutex);
    std::optional<T> out;
    if (core_->pop(out)) return out;
    detail::RecvWaiter<T> w;
    core_->recv_waiters.push_back(w);
    if (!detail::park_blocking_for(lock, w, timeout)) {
      core_->recv_waiters.remove(w);
      timed_out = true;
      return std::nullopt;
    }
    return std::move(w.item);
  }

  // A buffered item, if any; never waits.
  std::optional<T> try_recv() {
    std::lock_guard lock(core_->mutex);
    std::optional<T> out;
    core_->pop(out);
    return out;
  }

  // Refuses further sends (waiting senders get closed); buffered items stay readable.
  void close() {
    std::lock_guard lock(core_->mutex);
    core_->close();
  }

  // True once the queue is closed and every buffered item was received.
  bool drained() const {
    std::lock_guard lock(core_->mutex);
    return core_->drained();
  }

  std::size_t size() const {
    std::lock_guard lock(core_->mutex);
    return core_->size();
  }

  // What the buffered ordinary items cost (0 without a byte bound).
  std::size_t bytes() const {
    std::lock_guard lock(core_->mutex);
    return core_->bytes();
  }

 private:
  template <class>
  friend struct BoundedQueue;
  template <class>
  friend struct UnboundedQueue;
  explicit Receiver(std::shared_ptr<detail::QueueCore<T>> core) : core_(std::move(core)) {}
  std::shared_ptr<detail::QueueCore<T>> core_;
};

template <class T>
struct BoundedQueue {
  using Sender = rt::Sender<T>;
  using Receiver = rt::Receiver<T>;

  // A queue holding at most `capacity` items (at least 1).
  static std::pair<Sender, Receiver> create(std::size_t capacity) {
    auto core = std::make_shared<detail::QueueCore<T>>(capacity);
    return {Sender(core), Receiver(core)};
  }

  // A queue holding at most `capacity` items whose costs (`cost` of each) stay within
  // `max_bytes`, except for one item alone in the queue.
  static std::pair<Sender, Receiver> create(std::size_t capacity, std::size_t max_bytes,
                                            typename detail::QueueCore<T>::Cost cost) {
    auto core = std::make_shared<detail::QueueCore<T>>(capacity, max_bytes, cost);
    return {Sender(core), Receiver(core)};
  }
};

template <class T>
struct UnboundedQueue {
  using Sender = UnboundedSender<T>;
  using Receiver = rt::Receiver<T>;

  static std::pair<Sender, Receiver> create() {
    auto core = std::make_shared<detail::QueueCore<T>>(std::numeric_limits<std::size_t>::max());
    return {Sender(core), Receiver(core)};
  }
};

}  // namespace tessary::rt
