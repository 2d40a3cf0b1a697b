#pragma once
// When the connection last delivered anything. A server from which nothing at all has arrived for
// server_silence_limit while pings wait for their pong counts as gone: a cut network without a
// FIN, a hung server or one that stopped reading would otherwise keep the session up for ever.

#include "tessary/runtime/clock.hpp"

#include <boost/asio/compose.hpp>
#include <boost/system/error_code.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <utility>

namespace tessary::session {

inline constexpr std::chrono::seconds server_silence_limit{30};

class Liveness {
 public:
  explicit Liveness(rt::Clock& clock) : clock_(clock), last_(ticks(clock.now())) {}

  void mark() { last_.store(ticks(clock_.now()), std::memory_order_relaxed); }
  rt::Clock::time_point last() const {
    return rt::Clock::time_point(rt::Clock::duration(last_.load(std::memory_order_relaxed)));
  }
  // Nothing has arrived for server_silence_limit up to `now`. Time the reader spends waiting for
  // a handler to take a frame does not count: what arrived meanwhile is simply not read yet.
  bool silent(rt::Clock::time_point now) const {
    return waiting_.load(std::memory_order_relaxed) == 0 && now - last() >= server_silence_limit;
  }

  // While alive, the reader waits for a handler rather than for the server; the silence count
  // starts again when it ends.
  class HandlerWait {
   public:
    explicit HandlerWait(Liveness* liveness) : liveness_(liveness) {
      if (liveness_) liveness_->waiting_.fetch_add(1, std::memory_order_relaxed);
    }
    ~HandlerWait() {
      if (!liveness_) return;
      liveness_->mark();
      liveness_->waiting_.fetch_sub(1, std::memory_order_relaxed);
    }
    HandlerWait(const HandlerWait&) = delete;
    HandlerWait& operator=(const HandlerWait&) = delete;

   private:
    Liveness* liveness_;
  };

 private:
  static rt::Clock::duration::rep ticks(rt::Clock::time_point t) { return t.time_since_epoch().count(); }

  rt::Clock& clock_;
  std::atomic<rt::Clock::duration::rep> last_;
  std::atomic<int> waiting_{0};
};

// A read stream whose every read that delivers bytes marks the liveness record: per socket read,
// not per frame, so a large frame on a slow link is not taken for silence.
template <class ReadStream>
class MarkedReads {
 public:
  using executor_type = typename ReadStream::executor_type;

  MarkedReads(ReadStream stream, std::shared_ptr<Liveness> liveness)
      : stream_(std::move(stream)), liveness_(std::move(liveness)) {}

  executor_type get_executor() { return stream_.get_executor(); }

  template <class MutableBuffers, class Token>
  auto async_read_some(const MutableBuffers& buffers, Token&& token) {
    return boost::asio::async_compose<Token, void(boost::system::error_code, std::size_t)>(
        [this, buffers, started = false](auto& self, boost::system::error_code ec = {}, std::size_t n = 0) mutable {
          if (!started) {
            started = true;
            stream_.async_read_some(buffers, std::move(self));
            return;
          }
          if (n > 0) liveness_->mark();
          self.complete(ec, n);
        },
        token, stream_);
  }

 private:
  ReadStream stream_;
  std::shared_ptr<Liveness> liveness_;
};

}  // namespace tessary::session
