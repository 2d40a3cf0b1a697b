#pragma once
// An in-memory two-way byte pipe: two ends, each an Asio AsyncReadStream and AsyncWriteStream
// (so asio::async_read / async_write and use_awaitable work on it), with a fixed buffer per
// direction (65,536 bytes by default).
//
// - async_read_some returns what is buffered (at least one byte), waiting while there is nothing;
//   once the other end's writing side is closed and the buffer drained it fails with
//   asio::error::eof.
// - async_write_some copies what fits (at least one byte), waiting while the buffer is full; it
//   fails with asio::error::broken_pipe once the other end's reading side is gone. A writer
//   waiting on a full buffer resumes once a quarter of it is free (or the reader drains it).
// - An empty buffer sequence completes at once with 0 bytes.
// - Closing a side makes its own pending operation fail with operation_aborted and later ones
//   with bad_descriptor. Destroying an end (or a half) closes it.
// - The two ends (and the two halves of an end) may be driven from different threads or strands;
//   at most one read and one write may be outstanding per end, as with any Asio stream.
// Waiting operations honour per-operation (terminal) cancellation.

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/compose.hpp>
#include <boost/asio/defer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>

namespace tessary::rt {

inline constexpr std::size_t kPipeBufferSize = 65536;

class DuplexPipeEnd;
// Two connected ends with `buffer_size` bytes of buffer in each direction.
std::pair<DuplexPipeEnd, DuplexPipeEnd> make_duplex_pipe(boost::asio::any_io_executor executor,
                                                         std::size_t buffer_size = kPipeBufferSize);

namespace detail {

using WakeChannel = boost::asio::experimental::concurrent_channel<void(boost::system::error_code)>;

// Tells whether the execution context of a wake channel has shut its services down. The channels'
// service then hands every parked wait over to be destroyed, but leaves each channel believing it
// still has a waiter: a send would complete a wait that is gone. Shutdown destroys coroutine
// frames that may close pipe ends, and so wake, so a wake must see it first. This service is
// always made after the context's first wake channel, which makes it newer than the channels'
// service, and a context shuts the newest services down first.
class WakeGuard final : public boost::asio::execution_context::service {
 public:
  using key_type = WakeGuard;
  inline static boost::asio::execution_context::id id;

  explicit WakeGuard(boost::asio::execution_context& context) : service(context) {}
  bool shut_down() const { return shut_down_.load(std::memory_order_acquire); }

 private:
  void shutdown() override { shut_down_.store(true, std::memory_order_release); }
  std::atomic<bool> shut_down_{false};
};

// The slot of the one operation that may wait on one side of a pipe direction. The operation owns
// a wake channel for the time it waits: the parked operation then belongs to the execution
// context's channel service, so a runtime shutdown destroys it (and the coroutine frame above it)
// instead of leaking it, and waking it costs a post, no timer and no system call.
class PipeSignal {
 public:
  // Under the pipe mutex.
  void arm(WakeChannel& channel, const WakeGuard& guard) {
    parked_ = &channel;
    guard_ = &guard;
  }
  void disarm(const WakeChannel& channel) {
    if (parked_ == &channel) parked_ = nullptr;
  }
  void wake() {
    if (parked_ == nullptr) return;
    if (!guard_->shut_down()) parked_->try_send(boost::system::error_code{});
    parked_ = nullptr;
  }

 private:
  WakeChannel* parked_ = nullptr;
  const WakeGuard* guard_ = nullptr;
};

// A waiting operation's wake channel. Destroying it (the operation completed, or was destroyed
// unwoken at shutdown) first takes it out of its signal, so no wake can reach it afterwards.
class ParkedWait {
 public:
  ParkedWait() = default;
  ParkedWait(ParkedWait&& other) noexcept
      : channel_(std::move(other.channel_)),
        guard_(std::exchange(other.guard_, nullptr)),
        mutex_(std::exchange(other.mutex_, nullptr)),
        signal_(std::exchange(other.signal_, nullptr)) {}
  ParkedWait& operator=(ParkedWait&&) = delete;
  ~ParkedWait() { leave(); }

  // Under `mutex`: parks on `signal`; the caller then waits with async_wait().
  void arm(const boost::asio::any_io_executor& executor, std::mutex& mutex, PipeSignal& signal) {
    if (!channel_) {
      channel_ = std::make_unique<WakeChannel>(executor, 1);
      guard_ = &boost::asio::use_service<WakeGuard>(boost::asio::query(executor, boost::asio::execution::context));
    }
    mutex_ = &mutex;
    signal_ = &signal;
    signal.arm(*channel_, *guard_);
  }
  // Under the mutex given to arm().
  void disarm() {
    if (signal_ != nullptr) signal_->disarm(*channel_);
    signal_ = nullptr;
  }

  // Completes once woken, or with an error when cancelled.
  template <class Token>
  auto async_wait(Token&& token) {
    return channel_->async_receive(std::forward<Token>(token));
  }

 private:
  void leave() {
    if (signal_ == nullptr) return;
    std::lock_guard lock(*mutex_);
    disarm();
  }

  std::unique_ptr<WakeChannel> channel_;
  const WakeGuard* guard_ = nullptr;
  std::mutex* mutex_ = nullptr;
  PipeSignal* signal_ = nullptr;
};

// One direction of the pipe: a ring buffer with one writing side and one reading side.
class PipeChannel {
 public:
  explicit PipeChannel(std::size_t capacity)
      : ring_(std::make_unique<std::byte[]>(capacity)), capacity_(capacity) {}

  std::mutex mutex;
  PipeSignal readers;
  PipeSignal writers;

  // Under mutex. Settles a read (returns true with `ec`/`n` set) or returns false to wait.
  // `waited` tells whether the operation was already parked once.
  template <class Buffers>
  bool try_read(const Buffers& buffers, bool waited, boost::system::error_code& ec, std::size_t& n) {
    n = 0;
    if (!reader_open_) {
      ec = waited ? boost::asio::error::operation_aborted : boost::asio::error::bad_descriptor;
      return true;
    }
    if (boost::asio::buffer_size(buffers) == 0) {
      ec = {};
      return true;
    }
    if (size_ == 0) {
      if (writer_open_) return false;
      ec = boost::asio::error::eof;
      return true;
    }
    const std::size_t first = std::min(size_, capacity_ - head_);
    const std::array<boost::asio::const_buffer, 2> src{
        boost::asio::const_buffer(ring_.get() + head_, first),
        boost::asio::const_buffer(ring_.get(), size_ - first)};
    n = boost::asio::buffer_copy(buffers, src);
    // The head is never rewound on an empty ring: a writer may be filling the space after the
    // tail outside the lock, and its commit must find that space where it was.
    head_ = (head_ + n) % capacity_;
    size_ -= n;
    ec = {};
    if (capacity_ - size_ >= wake_room()) writers.wake();
    return true;
  }

  // Under mutex. Settles a wait for buffered bytes (returns true with `ec` set: none, eof once the
  // writing side is closed and all is read) or returns false to wait.
  bool try_wait_readable(bool waited, boost::system::error_code& ec) const {
    if (!reader_open_) {
      ec = waited ? boost::asio::error::operation_aborted : boost::asio::error::bad_descriptor;
      return true;
    }
    ec = {};
    if (size_ > 0) return true;
    if (writer_open_) return false;
    ec = boost::asio::error::eof;
    return true;
  }

  // Under mutex. The buffered bytes, in reading order.
  std::array<boost::asio::const_buffer, 2> filled() const {
    if (!reader_open_) return {};
    const std::size_t first = std::min(size_, capacity_ - head_);
    return {boost::asio::const_buffer(ring_.get() + head_, first), boost::asio::const_buffer(ring_.get(), size_ - first)};
  }

  // Under mutex. Frees the first `n` buffered bytes, which the reader has taken in place.
  void consume(std::size_t n) {
    n = std::min(n, size_);
    head_ = (head_ + n) % capacity_;
    size_ -= n;
    if (n > 0 && capacity_ - size_ >= wake_room()) writers.wake();
  }

  // Under mutex. Settles a wait for room (returns true with `ec` set) or returns false to wait.
  bool try_wait_writable(std::size_t wanted, bool waited, boost::system::error_code& ec) const {
    if (!writer_open_) {
      ec = waited ? boost::asio::error::operation_aborted : boost::asio::error::bad_descriptor;
      return true;
    }
    if (!reader_open_) {
      ec = boost::asio::error::broken_pipe;
      return true;
    }
    ec = {};
    return capacity_ - size_ >= std::clamp<std::size_t>(wanted, 1, wake_room());
  }

  // Under mutex. The free part of the ring, up to `max` bytes, in writing order.
  std::array<boost::asio::mutable_buffer, 2> free_space(std::size_t max) const {
    const std::size_t room = std::min(capacity_ - size_, max);
    const std::size_t tail = (head_ + size_) % capacity_;
    const std::size_t first = std::min(room, capacity_ - tail);
    return {boost::asio::mutable_buffer(ring_.get() + tail, first),
            boost::asio::mutable_buffer(ring_.get(), room - first)};
  }

  // Under mutex. Publishes `n` bytes written into free_space(); dropped once either side is closed.
  void commit(std::size_t n) {
    if (n == 0 || !writer_open_ || !reader_open_) return;
    size_ += std::min(n, capacity_ - size_);
    readers.wake();
  }

  // Under mutex. Settles a write (returns true with `ec`/`n` set) or returns false to wait.
  template <class Buffers>
  bool try_write(const Buffers& buffers, bool waited, boost::system::error_code& ec, std::size_t& n) {
    n = 0;
    if (!writer_open_) {
      ec = waited ? boost::asio::error::operation_aborted : boost::asio::error::bad_descriptor;
      return true;
    }
    if (!reader_open_) {
      ec = boost::asio::error::broken_pipe;
      return true;
    }
    if (boost::asio::buffer_size(buffers) == 0) {
      ec = {};
      return true;
    }
    if (size_ == capacity_) return false;
    n = boost::asio::buffer_copy(free_space(capacity_), buffers);
    size_ += n;
    ec = {};
    readers.wake();
    return true;
  }

  // Under mutex.
  void close_reader() {
    reader_open_ = false;
    size_ = head_ = 0;
    readers.wake();
    writers.wake();
  }
  void close_writer() {
    writer_open_ = false;
    readers.wake();
    writers.wake();
  }

 private:
  // Room at which a parked writer is woken: like a socket's send low-water mark, it spares the
  // writer a wake-up for every few bytes that a reader of small messages takes. A reader only
  // parks on an empty ring, so the room always reaches this before the reader waits.
  std::size_t wake_room() const { return std::max<std::size_t>(1, capacity_ / 4); }

  std::unique_ptr<std::byte[]> ring_;
  std::size_t capacity_;
  std::size_t head_ = 0;
  std::size_t size_ = 0;
  bool reader_open_ = true;
  bool writer_open_ = true;
};

enum class PipeOpKind { read, write, room, data };

// One pipe operation; for `room`, `Buffers` is the number of bytes wanted (unused for `data`).
template <PipeOpKind Kind, class Buffers>
struct PipeOp {
  PipeOp(std::shared_ptr<PipeChannel> c, const Buffers& b, boost::asio::any_io_executor e)
      : channel(std::move(c)), buffers(b), executor(std::move(e)) {}

  std::shared_ptr<PipeChannel> channel;
  Buffers buffers;
  boost::asio::any_io_executor executor;
  enum class Step { start, finish, waiting } step = Step::start;
  boost::system::error_code ec;
  std::size_t n = 0;
  ParkedWait parked;  // after `channel`, so that it leaves the signal first

  bool attempt(bool waited) {
    if constexpr (Kind == PipeOpKind::read) {
      return channel->try_read(buffers, waited, ec, n);
    } else if constexpr (Kind == PipeOpKind::write) {
      return channel->try_write(buffers, waited, ec, n);
    } else if constexpr (Kind == PipeOpKind::room) {
      return channel->try_wait_writable(buffers, waited, ec);
    } else {
      return channel->try_wait_readable(waited, ec);
    }
  }

  PipeSignal& signal() {
    return Kind == PipeOpKind::read || Kind == PipeOpKind::data ? channel->readers : channel->writers;
  }

  template <class Self>
  void operator()(Self& self, boost::system::error_code wait_error = {}) {
    if (step == Step::finish) {
      self.complete(ec, n);
      return;
    }
    const auto keep = channel;
    std::unique_lock lock(keep->mutex);
    if (step == Step::start) {
      if (attempt(false)) {
        // Never complete inside the initiating call. Deferred, not posted: the caller's own thread
        // takes it up next, instead of another worker being woken for it.
        step = Step::finish;
        lock.unlock();
        boost::asio::defer(std::move(self));
        return;
      }
    } else {
      parked.disarm();
      if (wait_error) {  // cancelled while parked
        lock.unlock();
        self.complete(boost::asio::error::operation_aborted, 0);
        return;
      }
      if (attempt(true)) {
        lock.unlock();
        self.complete(ec, n);
        return;
      }
      if (self.cancelled() != boost::asio::cancellation_type::none) {
        lock.unlock();
        self.complete(boost::asio::error::operation_aborted, 0);
        return;
      }
    }
    step = Step::waiting;
    parked.arm(executor, channel->mutex, signal());
    lock.unlock();
    auto& wait = parked;  // `self` moves into the wait; the channel it waits on stays put
    wait.async_wait(std::move(self));
  }
};

}  // namespace detail

// The reading side of one pipe end.
class PipeReadHalf {
 public:
  using executor_type = boost::asio::any_io_executor;

  PipeReadHalf(PipeReadHalf&&) noexcept = default;
  PipeReadHalf& operator=(PipeReadHalf&& other) noexcept {
    PipeReadHalf old(std::move(*this));
    channel_ = std::move(other.channel_);
    executor_ = std::move(other.executor_);
    return *this;
  }
  ~PipeReadHalf() { close(); }

  executor_type get_executor() const { return executor_; }

  // Completion signature void(boost::system::error_code, std::size_t).
  template <class MutableBuffers, class Token>
  auto async_read_some(const MutableBuffers& buffers, Token&& token) {
    return boost::asio::async_compose<Token, void(boost::system::error_code, std::size_t)>(
        detail::PipeOp<detail::PipeOpKind::read, MutableBuffers>(channel_, buffers, executor_), token, executor_);
  }

  // The other end's writes fail with broken_pipe from now on; unread bytes are discarded.
  void close() {
    if (!channel_) return;
    std::lock_guard lock(channel_->mutex);
    channel_->close_reader();
  }

  // The waiting part of wait_readable(). Completion signature void(boost::system::error_code, std::size_t).
  template <class Token>
  auto async_wait_data(Token&& token) {
    return boost::asio::async_compose<Token, void(boost::system::error_code, std::size_t)>(
        detail::PipeOp<detail::PipeOpKind::data, std::size_t>(channel_, 0, executor_), token, executor_);
  }

  // Reading in place, for a consumer that parses straight from the buffer: wait_readable(), then
  // look at readable(), then consume() what was taken. Only this half frees buffered bytes, so
  // they stay put until consume().
  //
  // Waits until bytes are buffered; completes without suspending when some already are. Fails
  // with eof once the other end's writing side is closed and everything was consumed, with
  // bad_descriptor once this side is closed (operation_aborted if that happens, or the wait is
  // cancelled, while waiting).
  boost::asio::awaitable<boost::system::error_code> wait_readable() {
    const auto channel = channel_;
    if (!channel) co_return boost::asio::error::bad_descriptor;
    boost::system::error_code ec;
    {
      std::lock_guard lock(channel->mutex);
      if (channel->try_wait_readable(false, ec)) co_return ec;
    }
    const auto [waited, unused] = co_await async_wait_data(boost::asio::as_tuple(boost::asio::use_awaitable));
    co_return waited;
  }

  // The buffered bytes, as at most two pieces in reading order.
  std::array<boost::asio::const_buffer, 2> readable() const {
    if (!channel_) return {};
    std::lock_guard lock(channel_->mutex);
    return channel_->filled();
  }

  // Frees the first `n` bytes of readable() for the writer.
  void consume(std::size_t n) {
    if (!channel_) return;
    std::lock_guard lock(channel_->mutex);
    channel_->consume(n);
  }

 private:
  friend std::pair<DuplexPipeEnd, DuplexPipeEnd> make_duplex_pipe(boost::asio::any_io_executor,
                                                                  std::size_t);
  PipeReadHalf(std::shared_ptr<detail::PipeChannel> channel, executor_type executor)
      : channel_(std::move(channel)), executor_(std::move(executor)) {}
  std::shared_ptr<detail::PipeChannel> channel_;
  executor_type executor_;
};

// The writing side of one pipe end.
class PipeWriteHalf {
 public:
  using executor_type = boost::asio::any_io_executor;

  PipeWriteHalf(PipeWriteHalf&&) noexcept = default;
  PipeWriteHalf& operator=(PipeWriteHalf&& other) noexcept {
    PipeWriteHalf old(std::move(*this));
    channel_ = std::move(other.channel_);
    executor_ = std::move(other.executor_);
    return *this;
  }
  ~PipeWriteHalf() { close(); }

  executor_type get_executor() const { return executor_; }

  // Completion signature void(boost::system::error_code, std::size_t).
  template <class ConstBuffers, class Token>
  auto async_write_some(const ConstBuffers& buffers, Token&& token) {
    return boost::asio::async_compose<Token, void(boost::system::error_code, std::size_t)>(
        detail::PipeOp<detail::PipeOpKind::write, ConstBuffers>(channel_, buffers, executor_), token, executor_);
  }

  // The other end reads what is buffered, then eof.
  void close() {
    if (!channel_) return;
    std::lock_guard lock(channel_->mutex);
    channel_->close_writer();
  }

  // The waiting part of wait_writable(). Completion signature void(boost::system::error_code, std::size_t).
  template <class Token>
  auto async_wait_room(std::size_t wanted, Token&& token) {
    return boost::asio::async_compose<Token, void(boost::system::error_code, std::size_t)>(
        detail::PipeOp<detail::PipeOpKind::room, std::size_t>(channel_, wanted, executor_), token, executor_);
  }

  // Writing without a staging copy, for a producer that fills the buffer itself (say, straight
  // from a socket): wait_writable(), then fill writable(), then commit() what was filled.
  //
  // Waits until at least min(wanted, a quarter of the buffer) bytes are free; completes without
  // suspending when they already are. Fails with broken_pipe once the other end's reading side is
  // gone, with bad_descriptor once this side is closed (operation_aborted if that happens, or the
  // wait is cancelled, while waiting).
  boost::asio::awaitable<boost::system::error_code> wait_writable(std::size_t wanted) {
    const auto channel = channel_;
    if (!channel) co_return boost::asio::error::bad_descriptor;
    boost::system::error_code ec;
    {
      std::lock_guard lock(channel->mutex);
      if (channel->try_wait_writable(wanted, false, ec)) co_return ec;
    }
    const auto [waited, unused] = co_await async_wait_room(wanted, boost::asio::as_tuple(boost::asio::use_awaitable));
    co_return waited;
  }

  // The free part of the buffer, up to `max` bytes, as at most two pieces in writing order. Only
  // this half writes there, so the space stays free until commit().
  std::array<boost::asio::mutable_buffer, 2> writable(std::size_t max) const {
    if (!channel_) return {};
    std::lock_guard lock(channel_->mutex);
    return channel_->free_space(max);
  }

  // Hands the first `n` bytes of writable() to the reader.
  void commit(std::size_t n) {
    if (!channel_) return;
    std::lock_guard lock(channel_->mutex);
    channel_->commit(n);
  }

 private:
  friend std::pair<DuplexPipeEnd, DuplexPipeEnd> make_duplex_pipe(boost::asio::any_io_executor,
                                                                  std::size_t);
  PipeWriteHalf(std::shared_ptr<detail::PipeChannel> channel, executor_type executor)
      : channel_(std::move(channel)), executor_(std::move(executor)) {}
  std::shared_ptr<detail::PipeChannel> channel_;
  executor_type executor_;
};

// One end of a duplex pipe. Move-only.
class DuplexPipeEnd {
 public:
  using executor_type = boost::asio::any_io_executor;

  DuplexPipeEnd(DuplexPipeEnd&&) noexcept = default;
  DuplexPipeEnd& operator=(DuplexPipeEnd&&) noexcept = default;

  executor_type get_executor() const { return reader_.get_executor(); }

  template <class MutableBuffers, class Token>
  auto async_read_some(const MutableBuffers& buffers, Token&& token) {
    return reader_.async_read_some(buffers, std::forward<Token>(token));
  }
  template <class ConstBuffers, class Token>
  auto async_write_some(const ConstBuffers& buffers, Token&& token) {
    return writer_.async_write_some(buffers, std::forward<Token>(token));
  }

  // Closes both sides: the other end reads the rest, then eof; its writes fail with broken_pipe.
  void close() {
    reader_.close();
    writer_.close();
  }

  // Splits the end into halves that separate tasks can own.
  std::pair<PipeReadHalf, PipeWriteHalf> split() && { return {std::move(reader_), std::move(writer_)}; }

 private:
  friend std::pair<DuplexPipeEnd, DuplexPipeEnd> make_duplex_pipe(boost::asio::any_io_executor,
                                                                  std::size_t);
  DuplexPipeEnd(PipeReadHalf reader, PipeWriteHalf writer)
      : reader_(std::move(reader)), writer_(std::move(writer)) {}
  PipeReadHalf reader_;
  PipeWriteHalf writer_;
};

}  // namespace tessary::rt
