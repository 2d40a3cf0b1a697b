#pragma once
// The server's end of the client's pipe, played by a test: canned handshake, timed reads.

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <string>
#include <vector>

#include "run_sync.hpp"
#include "tessary/rfb/handshake.hpp"
#include "tessary/runtime/pipe.hpp"

namespace tessary::rfb::testing {

using Bytes = std::vector<std::uint8_t>;

inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
inline Bytes be16(std::uint16_t v) { return {std::uint8_t(v >> 8), std::uint8_t(v)}; }
inline Bytes be32(std::uint32_t v) { return cat({be16(std::uint16_t(v >> 16)), be16(std::uint16_t(v))}); }

// Banner, security None accepted, ServerInit of the size with the name "scripted".
inline Bytes server_handshake(std::uint16_t w, std::uint16_t h) {
  const std::string banner = "RFB 003.008\n";
  return cat({Bytes(banner.begin(), banner.end()), {1, 1}, be32(0), be16(w), be16(h),
              {32, 24, 0, 1, 0, 255, 0, 255, 0, 255, 16, 8, 0, 0, 0, 0}, be32(8),
              {'s', 'c', 'r', 'i', 'p', 't', 'e', 'd'}});
}
inline constexpr std::size_t kClientHandshakeBytes = 12 + 1 + 1 + 44;

// A FramebufferUpdate header and one rectangle header.
inline Bytes update_header(std::uint16_t rects) { return cat({{0, 0}, be16(rects)}); }
inline Bytes rect_header(std::uint16_t x, std::uint16_t y, std::uint16_t w, std::uint16_t h, std::int32_t enc) {
  return cat({be16(x), be16(y), be16(w), be16(h), be32(static_cast<std::uint32_t>(enc))});
}

class ServerSide {
 public:
  ServerSide(IoThread& io, rt::DuplexPipeEnd end) : io_(io), end_(std::move(end)) {}

  bool write(const Bytes& b) { return io_.run(write_all(end_, b)).ok(); }
  // Exactly n bytes, or nothing when the stream ended first or ten seconds passed.
  Bytes read(std::size_t n) {
    return io_.run([this, n]() -> boost::asio::awaitable<Bytes> {
      using namespace boost::asio::experimental::awaitable_operators;
      Bytes buf(n);
      boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, std::chrono::seconds(10));
      auto r = co_await (read_exact(end_, std::span(buf)) || timer.async_wait(boost::asio::use_awaitable));
      if (r.index() != 0 || !std::get<0>(r).ok()) buf.clear();
      co_return buf;
    }());
  }
  void close() { end_.close(); }

 private:
  IoThread& io_;
  rt::DuplexPipeEnd end_;
};

}  // namespace tessary::rfb::testing
