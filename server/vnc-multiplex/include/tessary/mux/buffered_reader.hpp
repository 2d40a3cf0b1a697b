#pragma once
// Frame reading for a stream's sole reader: whatever the stream has is read into a fixed buffer, so
// frames that are already buffered cost no socket read and no asynchronous operation. A payload
// that is not yet complete is finished with reads straight into its destination. The same results
// and error values as read_frame; at most the buffer's size is read beyond the current frame.
//
// next() yields whole frames. A caller that streams payloads instead takes next_header() and then
// the payload with read_payload_some() into memory of its own, until payload_left() is 0.

#include "tessary/mux/frame.hpp"

#include <algorithm>
#include <array>
#include <cstring>

namespace tessary::mux {

// A checked header whose payload is still to be read.
struct FrameHead {
  std::uint8_t version = protocol_version;
  std::uint8_t channel = 0;
  std::uint32_t length = 0;
};

using HeadRead = std::variant<FrameHead, EndOfStream, MuxError>;
// Payload bytes placed by one read_payload_some(), or the error that ended the payload.
using PayloadRead = std::variant<std::size_t, MuxError>;

template <class AsyncReadStream>
class BufferedFrameReader {
 public:
  static constexpr std::size_t default_capacity = 65536;
  // Payloads from this size on are read without reading far ahead.
  static constexpr std::size_t large_payload = 4096;

  explicit BufferedFrameReader(AsyncReadStream stream, std::size_t capacity = default_capacity)
      : stream_(std::move(stream)), storage_(std::max(capacity, header_size)) {}

  boost::asio::awaitable<FrameRead> next() {
    auto head = co_await next_header();
    if (auto* end = std::get_if<EndOfStream>(&head)) co_return *end;
    if (auto* error = std::get_if<MuxError>(&head)) co_return std::move(*error);
    const FrameHead& h = std::get<FrameHead>(head);
    auto payload = co_await read_payload();
    if (auto* error = std::get_if<MuxError>(&payload)) co_return std::move(*error);
    co_return MuxFrame{h.version, h.channel, std::get<Payload>(std::move(payload))};
  }

  // Reads and checks the next header. The previous frame's payload must have been taken in full.
  boost::asio::awaitable<HeadRead> next_header() {
    namespace asio = boost::asio;
    while (end_ - begin_ < header_size) {
      if (begin_ > 0) {  // keep a partial header at the front
        std::memmove(storage_.data(), storage_.data() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
      }
      auto [ec, n] = co_await stream_.async_read_some(asio::buffer(storage_.data() + end_, storage_.size() - end_),
                                                      asio::as_tuple(asio::use_awaitable));
      if (ec == asio::error::eof) {
        if (end_ == begin_) co_return EndOfStream{};
        co_return MuxError::io(IoErrc::eof_in_header);
      }
      if (ec) co_return MuxError::io(ec);
      end_ += n;
    }

    Header header{};
    std::memcpy(header.data(), storage_.data() + begin_, header_size);
    const auto checked = check_header(header);
    if (const auto* error = std::get_if<FrameError>(&checked)) co_return MuxError::frame(*error);
    begin_ += header_size;
    if (begin_ == end_) begin_ = end_ = 0;
    const std::uint32_t length = std::get<std::uint32_t>(checked);
    left_ = length;
    co_return FrameHead{header[0], header[1], length};
  }

  // The rest of the current frame's payload, in one buffer of exactly that size.
  boost::asio::awaitable<std::variant<Payload, MuxError>> read_payload() {
    Payload payload(left_);
    for (std::size_t filled = 0; filled < payload.size();) {
      auto got = co_await read_payload_some(
          {boost::asio::buffer(payload.data() + filled, payload.size() - filled), boost::asio::mutable_buffer()});
      if (auto* error = std::get_if<MuxError>(&got)) co_return std::move(*error);
      filled += std::get<std::size_t>(got);
    }
    co_return std::move(payload);
  }

  // Payload bytes of the current frame not yet taken.
  std::size_t payload_left() const { return left_; }

  // Places payload bytes into `into` (up to payload_left() of them): what is buffered is copied
  // without suspending; otherwise one read from the stream lands there directly, and whatever the
  // stream has beyond this payload goes on into the read-ahead buffer in the same read. A stream
  // that ends first fails with "early eof".
  boost::asio::awaitable<PayloadRead> read_payload_some(std::array<boost::asio::mutable_buffer, 2> into) {
    namespace asio = boost::asio;
    std::size_t cap = left_;
    for (auto& b : into) {
      b = asio::buffer(b, cap);
      cap -= b.size();
    }
    if (asio::buffer_size(into) == 0) co_return std::size_t{0};
    std::size_t n = 0;
    if (end_ > begin_) {
      n = asio::buffer_copy(into, asio::buffer(storage_.data() + begin_, end_ - begin_));
      begin_ += n;
      if (begin_ == end_) begin_ = end_ = 0;
    } else {
      const std::size_t wanted = asio::buffer_size(into);
      // Only once the payload's own part is asked for in full: the bytes after it start a new frame.
      // After a large payload only the next header is read ahead: that frame's payload then goes
      // straight to its destination too, instead of through the read-ahead buffer.
      const std::size_t ahead = wanted != left_ ? 0 : left_ >= large_payload ? header_size : storage_.size();
      const std::array<asio::mutable_buffer, 3> target{into[0], into[1], asio::buffer(storage_.data(), ahead)};
      auto [ec, got] = co_await stream_.async_read_some(target, asio::as_tuple(asio::use_awaitable));
      if (ec == asio::error::eof || (!ec && got == 0)) co_return MuxError::io(IoErrc::early_eof);
      if (ec) co_return MuxError::io(ec);
      n = std::min(got, wanted);
      end_ = got - n;
    }
    left_ -= n;
    co_return n;
  }

 private:
  AsyncReadStream stream_;
  std::vector<std::uint8_t> storage_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  std::size_t left_ = 0;
};

}  // namespace tessary::mux
