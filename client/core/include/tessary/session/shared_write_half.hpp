#pragma once
// The connection shared by its reader and its writers, and the write lock that keeps frames whole.

#include "tessary/mux/frame.hpp"
#include "tessary/runtime/mutex.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/socket_base.hpp>
#include <boost/asio/this_coro.hpp>

#include <memory>
#include <utility>

namespace tessary::session {

// One holder's view of a connection stream; the stream closes when the last holder is gone.
template <class Stream>
class SharedStream {
 public:
  using executor_type = typename Stream::executor_type;

  explicit SharedStream(std::shared_ptr<Stream> stream) : stream_(std::move(stream)) {}

  executor_type get_executor() { return stream_->get_executor(); }

  template <class MutableBuffers, class Token>
  auto async_read_some(const MutableBuffers& buffers, Token&& token) {
    return stream_->async_read_some(buffers, std::forward<Token>(token));
  }
  template <class ConstBuffers, class Token>
  auto async_write_some(const ConstBuffers& buffers, Token&& token) {
    return stream_->async_write_some(buffers, std::forward<Token>(token));
  }

 private:
  std::shared_ptr<Stream> stream_;
};

// The connection's write half behind a FIFO async mutex, held for exactly one write_frame call.
template <class Stream>
using SharedWriteHalf = rt::AsyncProtected<SharedStream<Stream>>;

// Shuts the connection down in both directions so the peer sees it close; pending operations fail.
template <class Stream>
void shut_down(Stream& stream) {
  if constexpr (requires { stream.lowest_layer(); }) {
    boost::system::error_code ignored;
    stream.lowest_layer().shutdown(boost::asio::socket_base::shutdown_both, ignored);
    stream.lowest_layer().close(ignored);
  } else {
    stream.close();
  }
}

// Takes the write lock (the only cancellable wait) and writes one frame. A write that has started
// is not cancelled: it completes, or fails once the connection is closed, so no half frame is left
// on the wire. Returns the write's error, if any.
template <class Stream>
boost::asio::awaitable<std::optional<mux::MuxError>> send_frame(SharedWriteHalf<Stream>& write_lock,
                                                                const mux::MuxFrame& frame) {
  namespace asio = boost::asio;
  auto half = co_await write_lock.lock();
  const auto executor = co_await asio::this_coro::executor;
  auto error = co_await asio::co_spawn(executor, mux::write_frame(*half, frame),
                                       asio::bind_cancellation_slot(asio::cancellation_slot(), asio::use_awaitable));
  co_return error;
}

}  // namespace tessary::session
