#pragma once
// The session connection as one Asio async stream: plain TCP, or TLS over TCP.

#include "tessary/session/tls.hpp"

#include <boost/asio/async_result.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <cstddef>
#include <variant>

namespace tessary::session {

class SessionStream {
 public:
  using executor_type = boost::asio::any_io_executor;

  explicit SessionStream(boost::asio::ip::tcp::socket socket) : stream_(std::move(socket)) {}
  explicit SessionStream(TlsStream stream) : stream_(std::move(stream)) {}

  executor_type get_executor() {
    return std::visit([](auto& s) -> executor_type { return s.get_executor(); }, stream_);
  }
  // The TCP layer, for socket options, shutdown and close.
  boost::asio::ip::tcp::socket& socket() {
    if (auto* tls = std::get_if<TlsStream>(&stream_)) return tls->next_layer();
    return std::get<boost::asio::ip::tcp::socket>(stream_);
  }
  // What shut_down() closes, so the pump can drive the stream as it is.
  boost::asio::ip::tcp::socket& lowest_layer() { return socket(); }
  // The TLS layer, or nullptr for a plain connection.
  TlsStream* tls() { return std::get_if<TlsStream>(&stream_); }

  template <class MutableBuffers, class Token>
  auto async_read_some(const MutableBuffers& buffers, Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [this](auto handler, const MutableBuffers& b) {
          std::visit([&](auto& s) { s.async_read_some(b, std::move(handler)); }, stream_);
        },
        token, buffers);
  }

  template <class ConstBuffers, class Token>
  auto async_write_some(const ConstBuffers& buffers, Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [this](auto handler, const ConstBuffers& b) {
          std::visit([&](auto& s) { s.async_write_some(b, std::move(handler)); }, stream_);
        },
        token, buffers);
  }

 private:
  std::variant<boost::asio::ip::tcp::socket, TlsStream> stream_;
};

}  // namespace tessary::session
