#pragma once
// The client side of the RFB 3.8 handshake (security type None) over any Asio byte stream, and
// the exact-length reads and whole writes the protocol is built on.

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "tessary/rfb/error.hpp"
#include "tessary/rfb/pixel_format.hpp"
#include "tessary/rfb/wire.hpp"
#include "tessary/runtime/pipe.hpp"
#include "tessary/text.hpp"

namespace tessary::rfb {

struct ServerInit {
  std::uint16_t width = 0, height = 0;
  PixelFormat pixel_format;
  std::string name;  // UTF-8, invalid sequences replaced
};

// Longest desktop name or server reason accepted.
inline constexpr std::uint32_t kMaxTextLength = 64 * 1024;

// Refuses framebuffer sizes over 16,384 a side or 2^26 pixels, before any memory is reserved.
Status check_framebuffer_size(std::uint32_t width, std::uint32_t height);

// Exactly the bytes of the buffer, or Io (eof set when the stream ended first).
template <class Stream>
boost::asio::awaitable<Status> read_exact(Stream& s, std::span<std::uint8_t> buf) {
  auto [ec, n] = co_await boost::asio::async_read(s, boost::asio::buffer(buf.data(), buf.size()),
                                                  boost::asio::as_tuple(boost::asio::use_awaitable));
  if (ec) co_return RfbError::io(ec.message(), ec == boost::asio::error::eof);
  co_return Done{};
}

// The RFB client's own half of its pipe is read in place: while the bytes are already buffered
// this completes without an asynchronous operation, which is most reads of a message loop.
inline boost::asio::awaitable<Status> read_exact(rt::PipeReadHalf& s, std::span<std::uint8_t> buf) {
  for (std::size_t got = 0; got < buf.size();) {
    if (const auto ec = co_await s.wait_readable()) co_return RfbError::io(ec.message(), ec == boost::asio::error::eof);
    const std::size_t n = boost::asio::buffer_copy(boost::asio::buffer(buf.data() + got, buf.size() - got), s.readable());
    s.consume(n);
    got += n;
  }
  co_return Done{};
}

// Reads and drops exactly n bytes.
template <class Stream>
boost::asio::awaitable<Status> skip_exact(Stream& s, std::uint64_t n) {
  std::uint8_t sink[4096];
  while (n > 0) {
    const std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(n, sizeof sink));
    if (Status st = co_await read_exact(s, std::span(sink, step)); !st) co_return st.error();
    n -= step;
  }
  co_return Done{};
}

// From the pipe without copying them anywhere.
inline boost::asio::awaitable<Status> skip_exact(rt::PipeReadHalf& s, std::uint64_t n) {
  while (n > 0) {
    if (const auto ec = co_await s.wait_readable()) co_return RfbError::io(ec.message(), ec == boost::asio::error::eof);
    const std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(n, boost::asio::buffer_size(s.readable())));
    s.consume(step);
    n -= step;
  }
  co_return Done{};
}

template <class Stream>
boost::asio::awaitable<Status> write_all(Stream& s, std::span<const std::uint8_t> buf) {
  auto [ec, n] = co_await boost::asio::async_write(s, boost::asio::buffer(buf.data(), buf.size()),
                                                   boost::asio::as_tuple(boost::asio::use_awaitable));
  if (ec) co_return RfbError::io(ec.message());
  co_return Done{};
}

namespace detail {

Status check_banner(std::span<const std::uint8_t, 12> banner);
Status check_security_types(std::span<const std::uint8_t> types);
Status check_text_length(std::uint32_t length, const char* what);
// SetPixelFormat with the client's format, then SetEncodings: ZRLE, Raw, Cursor, DesktopSize,
// ExtendedDesktopSize.
std::array<std::uint8_t, 44> format_and_encodings();

// A u32 length and that many bytes, as the server's failure reason.
template <class Stream>
boost::asio::awaitable<RfbError> read_reason(Stream& s) {
  std::uint8_t len[4];
  if (Status st = co_await read_exact(s, len); !st) co_return st.error();
  const std::uint32_t n = wire::u32(len);
  if (Status st = check_text_length(n, "server reason"); !st) co_return st.error();
  std::vector<std::uint8_t> text(n);
  if (Status st = co_await read_exact(s, std::span(text)); !st) co_return st.error();
  // Shown to the user and logged: cut like every other peer text.
  co_return RfbError::server_reason(text::cut_for_display(wire::utf8_lossy(text)));
}

}  // namespace detail

// Banner, security None, ClientInit (shared), ServerInit, then the client's pixel format and
// encodings. Nothing else is read or written.
template <class Stream>
boost::asio::awaitable<Result<ServerInit>> client_handshake(Stream& s) {
  static constexpr std::uint8_t kVersion[] = {'R', 'F', 'B', ' ', '0', '0', '3', '.', '0', '0', '8', '\n'};
  static constexpr std::uint8_t kOne[] = {1};

  std::array<std::uint8_t, 12> banner;
  if (Status st = co_await read_exact(s, banner); !st) co_return st.error();
  if (Status st = detail::check_banner(banner); !st) co_return st.error();
  if (Status st = co_await write_all(s, kVersion); !st) co_return st.error();

  std::uint8_t count;
  if (Status st = co_await read_exact(s, std::span(&count, 1)); !st) co_return st.error();
  if (count == 0) co_return co_await detail::read_reason(s);
  std::vector<std::uint8_t> types(count);
  if (Status st = co_await read_exact(s, std::span(types)); !st) co_return st.error();
  if (Status st = detail::check_security_types(types); !st) co_return st.error();
  if (Status st = co_await write_all(s, kOne); !st) co_return st.error();

  std::uint8_t result[4];
  if (Status st = co_await read_exact(s, result); !st) co_return st.error();
  if (wire::u32(result) != 0) co_return co_await detail::read_reason(s);
  if (Status st = co_await write_all(s, kOne); !st) co_return st.error();  // ClientInit: shared

  std::uint8_t head[24];
  if (Status st = co_await read_exact(s, head); !st) co_return st.error();
  ServerInit init;
  init.width = wire::u16(head);
  init.height = wire::u16(head + 2);
  init.pixel_format = PixelFormat::decode(std::span<const std::uint8_t, 16>(head + 4, 16));
  if (Status st = check_framebuffer_size(init.width, init.height); !st) co_return st.error();
  const std::uint32_t name_len = wire::u32(head + 20);
  if (Status st = detail::check_text_length(name_len, "desktop name"); !st) co_return st.error();
  std::vector<std::uint8_t> name(name_len);
  if (Status st = co_await read_exact(s, std::span(name)); !st) co_return st.error();
  init.name = wire::utf8_lossy(name);

  const auto setup = detail::format_and_encodings();
  if (Status st = co_await write_all(s, setup); !st) co_return st.error();
  co_return init;
}

}  // namespace tessary::rfb
