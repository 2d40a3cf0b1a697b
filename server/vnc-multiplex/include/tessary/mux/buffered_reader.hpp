#pragma once
// Frame reading for a stream's sole reader: whatever the stream has is read into a fixed buffer, so
// frames that are already buffered cost no socket read and no asynchronous operation. A payload
// that is not yet complete is finished with one read straight into its own buffer. The same results
// and error values as read_frame; at most the buffer's size is read beyond the current frame.

#include "tessary/mux/frame.hpp"

#include <algorithm>
#include <cstring>

namespace tessary::mux {

template <class AsyncReadStream>
class BufferedFrameReader {
 public:
  static constexpr std::size_t default_capacity = 65536;

  explicit BufferedFrameReader(AsyncReadStream stream, std::size_t capacity = default_capacity)
      : stream_(std::move(stream)), storage_(std::max(capacity, header_size)) {}

  boost::asio::awaitable<FrameRead> next() {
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
    const std::uint32_t length = std::get<std::uint32_t>(checked);
    begin_ += header_size;

    MuxFrame frame{header[0], header[1], Payload(length)};
    const std::size_t have = std::min<std::size_t>(length, end_ - begin_);
    if (have > 0) std::memcpy(frame.payload.data(), storage_.data() + begin_, have);
    begin_ += have;
    if (begin_ == end_) begin_ = end_ = 0;
    if (have < length) {
      auto [ec, n] = co_await asio::async_read(stream_, asio::buffer(frame.payload.data() + have, length - have),
                                               asio::as_tuple(asio::use_awaitable));
      if (ec == asio::error::eof) co_return MuxError::io(IoErrc::early_eof);
      if (ec) co_return MuxError::io(ec);
    }
    co_return std::move(frame);
  }

 private:
  AsyncReadStream stream_;
  std::vector<std::uint8_t> storage_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

}  // namespace tessary::mux
