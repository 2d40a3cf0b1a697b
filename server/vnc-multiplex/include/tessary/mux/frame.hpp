#pragma once
// One multiplex frame on the wire: version, channel, big-endian 32-bit length, payload.
// read_frame/write_frame work on any Asio async stream (plain TCP, TLS, test streams).

#include "tessary/mux/error.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

namespace tessary::mux {

inline constexpr std::uint8_t protocol_version = 1;
inline constexpr std::size_t header_size = 6;
// Inclusive: a payload of exactly this many bytes is valid.
inline constexpr std::size_t max_payload = 16'777'216;

namespace channel {
inline constexpr std::uint8_t control = 0;
inline constexpr std::uint8_t rfb = 1;
inline constexpr std::uint8_t printer = 2;
inline constexpr std::uint8_t clipboard = 3;
inline constexpr std::uint8_t files = 4;
inline constexpr std::uint8_t audio = 8;
inline constexpr std::uint8_t chat = 9;
}  // namespace channel

using Payload = std::vector<std::uint8_t>;

// Not an aggregate on purpose: GCC 12 destroys an aggregate temporary twice when it appears in a
// co_await expression, and frames are built inline in co_await write_frame(...) calls.
struct MuxFrame {
  MuxFrame() = default;
  MuxFrame(std::uint8_t version, std::uint8_t channel, Payload payload)
      : version(version), channel(channel), payload(std::move(payload)) {}

  std::uint8_t version = protocol_version;
  std::uint8_t channel = 0;
  Payload payload;
};

// The stream ended cleanly where a frame would begin.
struct EndOfStream {};

using FrameRead = std::variant<MuxFrame, EndOfStream, MuxError>;

using Header = std::array<std::uint8_t, header_size>;

constexpr Header encode_header(std::uint8_t version, std::uint8_t channel, std::uint32_t length) {
  return {version, channel, static_cast<std::uint8_t>(length >> 24), static_cast<std::uint8_t>(length >> 16),
          static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
}

constexpr std::uint32_t header_length(const Header& h) {
  return std::uint32_t{h[2]} << 24 | std::uint32_t{h[3]} << 16 | std::uint32_t{h[4]} << 8 | std::uint32_t{h[5]};
}

// The declared payload length of a complete header, or the format violation it shows. The version
// is checked first: a wrong version with an over-long length reports the version.
inline std::variant<std::uint32_t, FrameError> check_header(const Header& h) {
  if (h[0] != protocol_version) return FrameError(UnsupportedVersion{h[0]});
  const std::uint32_t length = header_length(h);
  if (length > max_payload) return FrameError(PayloadTooLarge{length});
  return length;
}

// Reads exactly one frame and nothing beyond its payload. The length is checked against the cap
// before any payload byte is read or any memory reserved.
template <class AsyncReadStream>
boost::asio::awaitable<FrameRead> read_frame(AsyncReadStream& stream) {
  namespace asio = boost::asio;
  Header header{};
  auto [ec, got] = co_await asio::async_read(stream, asio::buffer(header), asio::as_tuple(asio::use_awaitable));
  if (ec == asio::error::eof) {
    if (got == 0) co_return EndOfStream{};
    co_return MuxError::io(IoErrc::eof_in_header);
  }
  if (ec) co_return MuxError::io(ec);

  const auto checked = check_header(header);
  if (const auto* error = std::get_if<FrameError>(&checked)) co_return MuxError::frame(*error);
  const std::uint32_t length = std::get<std::uint32_t>(checked);

  MuxFrame frame{header[0], header[1], Payload(length)};
  if (length > 0) {
    auto [pec, n] =
        co_await asio::async_read(stream, asio::buffer(frame.payload), asio::as_tuple(asio::use_awaitable));
    if (pec == asio::error::eof) co_return MuxError::io(IoErrc::early_eof);
    if (pec) co_return MuxError::io(pec);
  }
  co_return std::move(frame);
}

// Writes exactly one frame: header and payload as one gathered write, without copying the payload.
// An oversized payload is refused before anything is written. Returns nullopt on success.
template <class AsyncWriteStream>
boost::asio::awaitable<std::optional<MuxError>> write_frame(AsyncWriteStream& stream, const MuxFrame& frame) {
  namespace asio = boost::asio;
  const std::size_t length = frame.payload.size();
  if (length > max_payload) co_return MuxError::frame(PayloadTooLarge{length});
  const Header header = encode_header(frame.version, frame.channel, static_cast<std::uint32_t>(length));
  const std::array<asio::const_buffer, 2> buffers{asio::buffer(header), asio::buffer(frame.payload)};
  auto [ec, n] = co_await asio::async_write(stream, buffers, asio::as_tuple(asio::use_awaitable));
  if (ec) co_return MuxError::io(ec);
  // async_write stops without an error when the stream accepts zero bytes.
  if (n != header_size + length) co_return MuxError::io(IoErrc::write_zero);
  co_return std::nullopt;
}

}  // namespace tessary::mux
