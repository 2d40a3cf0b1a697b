#pragma once
// An in-memory two-way byte pipe: two ends, each an Asio AsyncReadStream and AsyncWriteStream
// (so asio::async_read / async_write and use_awaitable work on it), with a fixed buffer per
// direction (65,536 bytes by default).
//
// - async_read_some returns what is buffered (at least one byte), waiting while there is nothing;
//   once the other end's writing side is closed and the buffer drained it fails with
//   asio::error::eof.
// - async_write_some copies what fits (at least one byte), waiting while the buffer is full; it
//   fails with asio::error::broken_pipe once the other end's reading side is gone.
// - An empty buffer sequence completes at once with 0 bytes.
// - Closing a side makes its own pending operation fail with operation_aborted and later ones
//   with bad_descriptor. Destroying an end (or a half) closes it.
// - The two ends (and the two halves of an end) may be driven from different threads or strands;
//   at most one read and one write may be outstanding per end, as with any Asio stream.
// Waiting operations honour per-operation (terminal) cancellation.

#include <array>
#include <cstddef>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/compose.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/system/error_code.hpp>

#include "tessary/runtime/detail/wait.hpp"

namespace tessary::rt {

inline constexpr std::size_t kPipeBufferSize = 65536;

class DuplexPipeEnd;
// Two connected ends with `buffer_size` bytes of buffer in each direction.
std::pair<DuplexPipeEnd, DuplexPipeEnd> make_duplex_pipe(boost::asio::any_io_executor executor,
                                                         std::size_t buffer_size = kPipeBufferSize);

namespace detail {

// One direction of the pipe: a ring buffer with one writing side and one reading side.
class PipeChannel {
 public:
  explicit PipeChannel(std::size_t capacity)
      : ring_(std::make_unique<std::byte[]>(capacity)), capacity_(capacity) {}

  std::mutex mutex;
  WaitList readers;
  WaitList writers;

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
    head_ = (head_ + n) % capacity_;
    size_ -= n;
    if (size_ == 0) head_ = 0;
    ec = {};
    writers.wake_all();
    return true;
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
    const std::size_t tail = (head_ + size_) % capacity_;
    const std::size_t first = std::min(capacity_ - size_, capacity_ - tail);
    const std::array<boost::asio::mutable_buffer, 2> dst{
        boost::asio::mutable_buffer(ring_.get() + tail, first),
        boost::asio::mutable_buffer(ring_.get(), capacity_ - size_ - first)};
    n = boost::asio::buffer_copy(dst, buffers);
    size_ += n;
    ec = {};
    readers.wake_all();
    return true;
  }

  // Under mutex.
  void close_reader() {
    reader_open_ = false;
    size_ = head_ = 0;
    readers.wake_all();
    writers.wake_all();
  }
  void close_writer() {
    writer_open_ = false;
    readers.wake_all();
    writers.wake_all();
  }

 private:
  std::unique_ptr<std::byte[]> ring_;
  std::size_t capacity_;
  std::size_t head_ = 0;
  std::size_t size_ = 0;
  bool reader_open_ = true;
  bool writer_open_ = true;
};

// A waiter owned by one pipe operation; unlinks itself if the operation is destroyed parked.
struct PipeWaiter {
  PipeWaiter(std::shared_ptr<PipeChannel> c, WaitList& l) : channel(std::move(c)), list(&l) {}
  ~PipeWaiter() {
    std::lock_guard lock(channel->mutex);
    list->remove(waiter);
  }
  std::shared_ptr<PipeChannel> channel;
  WaitList* list;
  Waiter waiter;
};

template <bool Read, class Buffers>
struct PipeOp {
  PipeOp(std::shared_ptr<PipeChannel> c, const Buffers& b, boost::asio::any_io_executor e)
      : channel(std::move(c)), buffers(b), executor(std::move(e)) {}

  std::shared_ptr<PipeChannel> channel;
  Buffers buffers;
  boost::asio::any_io_executor executor;
  std::unique_ptr<PipeWaiter> parked;
  enum class Step { start, finish, waiting } step = Step::start;
  boost::system::error_code ec;
  std::size_t n = 0;

  bool attempt(bool waited) {
    if constexpr (Read) {
      return channel->try_read(buffers, waited, ec, n);
    } else {
      return channel->try_write(buffers, waited, ec, n);
    }
  }

  template <class Self>
  void operator()(Self& self, boost::system::error_code = {}) {
    if (step == Step::finish) {
      self.complete(ec, n);
      return;
    }
    const auto keep = channel;
    std::unique_lock lock(keep->mutex);
    if (step == Step::start) {
      if (attempt(false)) {
        // Never complete inside the initiating call.
        step = Step::finish;
        lock.unlock();
        boost::asio::post(std::move(self));
        return;
      }
      parked = std::make_unique<PipeWaiter>(channel, Read ? channel->readers : channel->writers);
      parked->waiter.timer.emplace(executor);
    } else {
      Waiter& w = parked->waiter;
      if (!w.woken) {  // cancelled while parked
        parked->list->remove(w);
        ec = boost::asio::error::operation_aborted;
        n = 0;
        lock.unlock();
        self.complete(ec, n);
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
    Waiter& w = parked->waiter;
    w.woken = false;
    parked->list->push_back(w);
    w.timer->expires_at(boost::asio::steady_timer::time_point::max());
    w.timer->async_wait(std::move(self));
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
        detail::PipeOp<true, MutableBuffers>(channel_, buffers, executor_), token, executor_);
  }

  // The other end's writes fail with broken_pipe from now on; unread bytes are discarded.
  void close() {
    if (!channel_) return;
    std::lock_guard lock(channel_->mutex);
    channel_->close_reader();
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
        detail::PipeOp<false, ConstBuffers>(channel_, buffers, executor_), token, executor_);
  }

  // The other end reads what is buffered, then eof.
  void close() {
    if (!channel_) return;
    std::lock_guard lock(channel_->mutex);
    channel_->close_writer();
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
