/*
 * Stands in for a socket in tests, with the executor and the async read and write members that
 * Asio's composed operations expect. Each operation does its work against the script or the record
 * as soon as it is initiated; just its completion is posted to the executor. Bytes and errors
 * share one queue, so they come out in the order they were pushed. Nothing is locked, so pushes,
 * operations and counters belong on one thread or strand.
 */
#pragma once
// An in-memory Asio stream for frame tests: reads follow a script of byte chunks and errors
// (each read returns at most one chunk), writes are recorded, optionally a few bytes at a time.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/append.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/system/error_code.hpp>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <variant>
#include <vector>

namespace tessary::mux::testing {

class ScriptedStream {
 public:
  using executor_type = boost::asio::any_io_executor;
  using Step = std::variant<std::vector<std::uint8_t>, boost::system::error_code>;

  explicit ScriptedStream(executor_type ex) : ex_(std::move(ex)) {}

  executor_type get_executor() const { return ex_; }

  void push(std::vector<std::uint8_t> bytes) { script_.emplace_back(std::move(bytes)); }
  void push(boost::system::error_code ec) { script_.emplace_back(ec); }
  // Delivers the bytes one per read.
  void push_bytewise(const std::vector<std::uint8_t>& bytes) {
    for (auto b : bytes) push({b});
  }

  std::size_t consumed() const { return consumed_; }
  const std::vector<std::uint8_t>& written() const { return written_; }
  std::size_t write_calls() const { return write_calls_; }
  // Upper bound on the bytes one write accepts (0: writes accept nothing).
  void limit_writes(std::size_t n) { write_limit_ = n; }

  template <class MutableBuffers, class Token>
  auto async_read_some(const MutableBuffers& buffers, Token&& token) {
    // The lambda keeps `this`, so the stream must outlive an operation whose token initiates it
    // later, such as a deferred one.
    return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [this](auto handler, const MutableBuffers& bufs) {
          auto [ec, n] = read_now(bufs);
          // Posted, since Asio does not let a handler run inside the initiating call; a chain of
          // reads would also nest ever deeper.
          boost::asio::post(ex_, boost::asio::append(std::move(handler), ec, n));
        },
        token, buffers);
  }

  template <class ConstBuffers, class Token>
  auto async_write_some(const ConstBuffers& buffers, Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [this](auto handler, const ConstBuffers& bufs) {
          ++write_calls_;
          std::size_t n = 0;
          for (auto it = boost::asio::buffer_sequence_begin(bufs); it != boost::asio::buffer_sequence_end(bufs);
               ++it) {
            const auto* p = static_cast<const std::uint8_t*>(it->data());
            // The limit holds for the whole buffer sequence, and n never passes it, so the
            // subtraction cannot wrap. With a limit of 5 and buffers of 3 and 4 bytes, this takes
            // 3, then min(4, 5 - 3) = 2.
            const std::size_t take = std::min(it->size(), write_limit_ - n);
            written_.insert(written_.end(), p, p + take);
            n += take;
          }
          boost::asio::post(ex_, boost::asio::append(std::move(handler), boost::system::error_code{}, n));
        },
        token, buffers);
  }

 private:
  template <class MutableBuffers>
  std::pair<boost::system::error_code, std::size_t> read_now(const MutableBuffers& bufs) {
    // A used-up script reads as end of stream, again and again, until more is pushed.
    if (script_.empty()) return {boost::asio::error::eof, 0};
    if (auto* ec = std::get_if<boost::system::error_code>(&script_.front())) {
      auto e = *ec;
      script_.pop_front();
      return {e, 0};
    }
    auto& chunk = std::get<std::vector<std::uint8_t>>(script_.front());
    const std::size_t n = boost::asio::buffer_copy(bufs, boost::asio::buffer(chunk));
    // What did not fit stays in front for the next read: 10 bytes read into a buffer of 4 leave 6.
    // An empty chunk gives one successful read of 0 bytes.
    chunk.erase(chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(n));
    if (chunk.empty()) script_.pop_front();
    consumed_ += n;
    return {{}, n};
  }

  executor_type ex_;
  std::deque<Step> script_;
  std::size_t consumed_ = 0;
  std::vector<std::uint8_t> written_;
  std::size_t write_calls_ = 0;
  std::size_t write_limit_ = SIZE_MAX;
};

}  // namespace tessary::mux::testing
