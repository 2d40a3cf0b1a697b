/*
 * Opens a WebSocket connection over plain TCP or TLS with Boost.Beast and hands it out as a
 * RelaySocket. connect_relay_socket runs resolve, connect, TLS handshake and upgrade in sequence,
 * while the detached watch coroutine polls the deadline and the stop flag and closes whatever is
 * open. Both share one Attempt without a lock, so they must run on the same strand. Each network
 * step checks the Attempt's flags besides its own error code, since the watcher can fire just as
 * an operation succeeds.
 */
#include "relay_socket.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

namespace tessary::keln::detail {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using asio::ip::tcp;
using boost::system::error_code;

// Awaiting with this yields the error code as the first tuple element instead of throwing, so each
// caller has to test it.
constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);
// The relay's own message cap; larger messages fail the read.
constexpr std::uint64_t kMessageMax = 268'435'456;

template <class Ws>
class Socket final : public RelaySocket {
 public:
  // A TLS socket keeps its configuration alive with it.
  explicit Socket(Ws ws, session::TlsConfig config = {}) : config_(std::move(config)), ws_(std::move(ws)) {}

  asio::awaitable<ReadItem> read() override {
    std::vector<std::uint8_t> bytes;
    auto buffer = asio::dynamic_buffer(bytes);
    // Completes once a whole message has arrived, however many frames carried it; on an error the
    // partial bytes are dropped.
    auto [ec, n] = co_await ws_.async_read(buffer, kAwait);
    if (!ec) co_return Message{std::move(bytes)};
    if (ec == websocket::error::closed) co_return Closed{};
    // A reset is a failure of the read, not an end of the stream.
    if (ec == asio::error::eof || ec == asio::ssl::error::stream_truncated) co_return Ended{};
    co_return Failed{ec.message()};
  }

  asio::awaitable<std::optional<std::string>> write_text(const std::string& text) override {
    ws_.text(true);
    // The buffer only refers to the caller's string, which must stay alive until this coroutine
    // ends.
    auto [ec, n] = co_await ws_.async_write(asio::buffer(text), kAwait);
    if (ec) co_return ec.message();
    co_return std::nullopt;
  }

  // Drops the TCP connection without a Close frame or TLS shutdown, so a pending read() reports
  // Failed here, not Closed.
  void close() override { beast::get_lowest_layer(ws_).close(); }

 private:
  // Declared before ws_ so that it is destroyed after the stream built from it.
  session::TlsConfig config_;
  Ws ws_;
};

using PlainWs = websocket::stream<beast::tcp_stream>;
using TlsWs = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

// The attempt's deadline and the stop flag are checked on one timer, which closes what exists.
struct Attempt {
  explicit Attempt(const asio::any_io_executor& ex) : timer(ex), resolver(ex) {}
  asio::steady_timer timer;
  tcp::resolver resolver;
  // The TCP layer now in use, null when there is none. It must be set again each time the stream
  // is moved into another layer.
  beast::tcp_stream* stream = nullptr;
  bool expired = false;
  bool stopped = false;
};

// Checks about every 50 ms, so a timeout of 120 ms is noticed at the tick near 150 ms. If deadline
// and stop coincide, the deadline wins.
asio::awaitable<void> watch(std::shared_ptr<Attempt> a, std::chrono::steady_clock::time_point deadline,
                            std::function<bool()> stopped) {
  while (true) {
    a->timer.expires_after(std::chrono::milliseconds(50));
    auto [ec] = co_await a->timer.async_wait(kAwait);
    if (ec) co_return;  // the attempt finished
    const bool late = std::chrono::steady_clock::now() >= deadline;
    if (late || stopped()) {
      a->expired = late;
      a->stopped = !late;
      a->resolver.cancel();
      if (a->stream) a->stream->close();
      co_return;
    }
  }
}

// The flags come first: after a cancel, ec holds only the abort it caused, or even success.
std::string failure(const Attempt& a, const error_code& ec) {
  if (a.expired) return asio::error::make_error_code(asio::error::timed_out).message();
  if (a.stopped) return "stopped";
  return ec.message();
}

template <class Ws>
asio::awaitable<std::optional<std::string>> upgrade(Ws& ws, const RelayEndpoint& endpoint, const Attempt& a) {
  // Nothing of our own in the upgrade request: no user agent, no subprotocol.
  ws.set_option(websocket::stream_base::decorator([](websocket::request_type& req) { req.erase(beast::http::field::user_agent); }));
  ws.read_message_max(kMessageMax);
  websocket::response_type response;
  auto [ec] = co_await ws.async_handshake(response, endpoint.host_header, endpoint.target, kAwait);
  if (ec == websocket::error::upgrade_declined && !a.expired && !a.stopped)
    co_return "the relay refused the upgrade with HTTP " + std::to_string(response.result_int());
  if (ec || a.expired || a.stopped) co_return failure(a, ec);
  co_return std::nullopt;
}

}  // namespace

asio::awaitable<std::variant<std::shared_ptr<RelaySocket>, std::string>> connect_relay_socket(
    const RelayEndpoint& endpoint, const session::TrustRoots& trust, std::chrono::steady_clock::duration timeout,
    std::function<bool()> stopped) {
  const auto ex = co_await asio::this_coro::executor;
  auto a = std::make_shared<Attempt>(ex);
  // One deadline covers the whole attempt, not each step.
  asio::co_spawn(ex, watch(a, std::chrono::steady_clock::now() + timeout, std::move(stopped)), asio::detached);
  struct Done {
    Attempt& a;
    // A timer wait that has already completed cannot be cancelled; the null stream then keeps the
    // watcher from closing a socket already handed over.
    ~Done() {
      a.stream = nullptr;
      a.timer.cancel();
    }
  } done{*a};

  auto [rec, results] = co_await a->resolver.async_resolve(endpoint.host, endpoint.port, kAwait);
  if (rec || a->expired || a->stopped) co_return failure(*a, rec);

  beast::tcp_stream tcp(ex);
  a->stream = &tcp;
  auto [cec, ep] = co_await tcp.async_connect(results, kAwait);
  if (cec || a->expired || a->stopped) co_return failure(*a, cec);

  if (!endpoint.tls) {
    PlainWs ws(std::move(tcp));
    a->stream = &beast::get_lowest_layer(ws);
    std::optional<std::string> error = co_await upgrade(ws, endpoint, *a);
    if (error) co_return std::move(*error);
    co_return std::make_shared<Socket<PlainWs>>(std::move(ws));
  }

  const session::TlsConfig config = session::build_tls_config(trust);
  TlsWs ws(std::move(tcp), *config);
  a->stream = &beast::get_lowest_layer(ws);
  auto name = session::sni_server_name(endpoint.host);
  if (const auto* error = std::get_if<session::SessionError>(&name)) co_return error->text();
  // The name travels in the first TLS handshake message, so it has to be set before
  // async_handshake.
  if (!session::set_server_name(ws.next_layer().native_handle(), std::get<session::ServerName>(name)))
    co_return "invalid SNI host " + endpoint.host + ": invalid dns name";
  auto [hec] = co_await ws.next_layer().async_handshake(asio::ssl::stream_base::client, kAwait);
  if (hec || a->expired || a->stopped) co_return failure(*a, hec);
  std::optional<std::string> error = co_await upgrade(ws, endpoint, *a);
  if (error) co_return std::move(*error);
  co_return std::make_shared<Socket<TlsWs>>(std::move(ws), config);
}

}  // namespace tessary::keln::detail
