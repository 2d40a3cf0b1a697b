/*
 * Opens a session connection in fixed stages: TCP connect, TLS if the target asks for it, then a
 * hello that must be answered by a welcome. One Attempt carries the timer, resolver, socket and
 * stream through them, and a single deadline covers them together. When it fires, it closes
 * whatever exists, so the stage under way fails and is reported as timed out. The first error ends
 * the attempt, and the caller gets it as text.
 */
#include "tessary/session/dial.hpp"
#include "tessary/runtime/loopback.hpp"

#include "tessary/mux/frame.hpp"
#include "tessary/text.hpp"

#include <openssl/crypto.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <memory>

namespace tessary::session {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

namespace {

using Outcome = std::variant<SessionConnection, SessionError>;

struct HostPort {
  std::string host;  // as written, brackets included
  std::string port;
};

// Splits at the last ':'; the port is not checked here.
std::optional<HostPort> split_address(const std::string& address) {
  // The last colon keeps a bracketed IPv6 host whole: "[::1]:5900" gives "[::1]" and "5900".
  // Without brackets, "::1" would wrongly give ":" and "1".
  const auto colon = address.rfind(':');
  if (colon == std::string::npos) return std::nullopt;
  return HostPort{address.substr(0, colon), address.substr(colon + 1)};
}

// The host as the resolver takes it: an IPv6 literal loses its brackets.
std::string dial_host(const std::string& host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
  return host;
}

// Everything the attempt owns, shared with the deadline's handler so that it can close what
// exists when time runs out.
struct Attempt {
  explicit Attempt(const asio::any_io_executor& ex) : timer(ex), resolver(ex), socket(ex) {}

  void close() {
    resolver.cancel();
    error_code ignored;
    // Once the stream exists it owns the socket that was moved into it, so closing the plain
    // member would no longer interrupt anything.
    if (stream)
      stream->socket().close(ignored);
    else
      socket.close(ignored);
  }

  asio::steady_timer timer;
  tcp::resolver resolver;
  tcp::socket socket;
  std::optional<SessionStream> stream;
  // Set only by the deadline's handler. The stages read it after each wait to tell a timeout from
  // the abort errors that closing the socket causes.
  bool expired = false;
};

// Returns nullopt on success, with a.socket connected.
asio::awaitable<std::optional<SessionError>> dial(Attempt& a, const MuxTarget& target, const HostPort& hp) {
  const auto failed = [&](error_code ec) {
    return SessionError::other("dial multiplex " + target.address, a.expired ? asio::error::timed_out : ec);
  };
  const std::string host = dial_host(hp.host);
  std::vector<tcp::endpoint> endpoints;
  error_code ec;
  // A literal address skips the resolver, so its port has to be parsed here; for a name, the
  // resolver takes the port as text.
  const auto ip = asio::ip::make_address(host, ec);
  if (!ec) {
    unsigned short port = 0;
    const auto [end, pec] = std::from_chars(hp.port.data(), hp.port.data() + hp.port.size(), port);
    // Both tests are needed: "70000" overflows the port type and sets the error, while "80x"
    // parses as 80 but stops before the end.
    if (pec != std::errc{} || end != hp.port.data() + hp.port.size()) co_return failed(asio::error::invalid_argument);
    endpoints.emplace_back(ip, port);
  } else {
    // The resolver runs getaddrinfo on its own thread, away from the runtime's workers.
    auto [rec, results] = co_await a.resolver.async_resolve(host, hp.port, asio::as_tuple(asio::use_awaitable));
    if (rec) co_return failed(rec);
    for (const auto& entry : results)
      // Plaintext goes only to loopback, whatever the name resolves to.
      if (target.tls || entry.endpoint().address().is_loopback()) endpoints.push_back(entry.endpoint());
  }
  // Also the outcome when a plaintext target's name resolves only to addresses outside loopback.
  if (endpoints.empty()) co_return failed(asio::error::host_not_found);
  // Closing the socket only ends the current try; the condition stops the rest once time is up.
  auto [cec, endpoint] = co_await asio::async_connect(
      a.socket, endpoints, [&a](const error_code&, const tcp::endpoint&) { return !a.expired; },
      asio::as_tuple(asio::use_awaitable));
  // The deadline may fire after the connect succeeded but before this coroutine resumes, so a
  // clear cec alone does not prove success.
  if (cec || a.expired) co_return failed(cec);
  error_code ignored;
  // Lets small frames leave at once instead of waiting to be merged; failure costs only latency.
  a.socket.set_option(tcp::no_delay(true), ignored);
  co_return std::nullopt;
}

asio::awaitable<std::optional<SessionError>> start_tls(Attempt& a, const HostPort& hp, const TrustRoots& roots) {
  const TlsConfig config = build_tls_config(roots);
  auto name = sni_server_name(hp.host);
  if (auto* error = std::get_if<SessionError>(&name)) co_return std::move(*error);
  // The stream must be in place before the handshake starts, so that the deadline can close the
  // socket through it.
  a.stream.emplace(TlsStream(std::move(a.socket), *config));
  // Has to precede the handshake, because the server name travels in its first message.
  if (!set_server_name(*a.stream->tls(), std::get<ServerName>(name)))
    co_return SessionError::protocol("invalid SNI host " + hp.host + ": invalid dns name");
  auto [ec] = co_await a.stream->tls()->async_handshake(asio::ssl::stream_base::client,
                                                         asio::as_tuple(asio::use_awaitable));
  if (a.expired) co_return SessionError::io(asio::error::timed_out);
  if (ec) co_return SessionError::io(ec);
  co_return std::nullopt;
}

// A write cut off by the deadline fails with whatever error the closed socket gives; this puts the
// timeout in its place.
SessionError frame_failure(const Attempt& a, const mux::MuxError& e) {
  return SessionError::multiplex(a.expired ? mux::MuxError::io(asio::error::timed_out) : e);
}

asio::awaitable<std::variant<SessionWelcome, SessionError>> exchange(Attempt& a, const MuxTarget& target) {
  protocol::ControlMsg hello{protocol::ControlMsg::Hello{target.session_id, target.capability, 1, {}, {}}};
  auto text = protocol::encode_control_msg(hello);
  if (!text) co_return SessionError::protocol("hello JSON: " + text.error().display());
  mux::MuxFrame frame{mux::protocol_version, mux::channel::control, mux::Payload(text->begin(), text->end())};
  // The result is held until both copies of the hello are wiped, so they are erased after a failed
  // write too.
  const auto written = co_await mux::write_frame(*a.stream, frame);
  // The frame holds the capability.
  OPENSSL_cleanse(frame.payload.data(), frame.payload.size());
  OPENSSL_cleanse(text->data(), text->size());
  if (written) co_return frame_failure(a, *written);

  while (true) {
    auto read = co_await mux::read_frame(*a.stream);
    // Tested before the result is looked at, since a stream closed by the deadline could otherwise
    // pass for one the server ended.
    if (a.expired) co_return frame_failure(a, mux::MuxError::io(asio::error::timed_out));
    if (std::holds_alternative<mux::EndOfStream>(read))
      co_return SessionError::protocol("multiplex closed before welcome");
    if (const auto* error = std::get_if<mux::MuxError>(&read)) co_return SessionError::multiplex(*error);
    const auto& in = std::get<mux::MuxFrame>(read);
    // Data on another channel before the welcome is an error, not something to queue for later.
    if (in.channel != mux::channel::control)
      co_return SessionError::protocol("first frame from server was on channel " + std::to_string(in.channel) +
                                       ", expected control");
    auto msg = protocol::decode_control_msg(
        std::string_view(reinterpret_cast<const char*>(in.payload.data()), in.payload.size()));
    if (!msg) co_return SessionError::protocol("welcome JSON: " + msg.error().display());
    if (auto* refused = std::get_if<protocol::ControlMsg::Disconnect>(&msg->body))
      co_return SessionError::auth("server refused: " + text::cut_for_display(refused->reason));
    if (auto* w = std::get_if<protocol::ControlMsg::Welcome>(&msg->body))
      co_return SessionWelcome{w->geometry, std::move(w->channels), w->abilities, w->encoder_preference,
                               std::move(w->client_preferences)};
    // A hello, ping or pong before the welcome is skipped.
  }
}

// Sets out before every normal return, which open_session_connection relies on when it
// dereferences it. The reference parameters stay valid because that caller is suspended until this
// ends.
asio::awaitable<void> attempt(const MuxTarget& target, const DialOptions& options, std::optional<Outcome>& out) {
  auto a = std::make_shared<Attempt>(co_await asio::this_coro::executor);
  a->timer.expires_after(options.deadline);
  // The weak pointer keeps the pending handler from holding the Attempt, and with it the timer,
  // alive. An error code here means the timer was cancelled, which must not count as expiry.
  a->timer.async_wait([weak = std::weak_ptr<Attempt>(a)](error_code ec) {
    if (auto a = weak.lock(); a && !ec) {
      a->expired = true;
      a->close();
    }
  });

  const auto hp = split_address(target.address);
  if (!hp) {
    out = SessionError::other("dial multiplex " + target.address, asio::error::invalid_argument);
    co_return;
  }
  // Plaintext only to loopback, refused before any packet leaves.
  if (!target.tls && !rt::is_loopback_host(dial_host(hp->host))) {
    out = SessionError::protocol("TLS is required for the non-loopback address " + target.address);
    co_return;
  }
  if (auto error = co_await dial(*a, target, *hp)) {
    out = std::move(*error);
    co_return;
  }
  if (target.tls) {
    if (auto error = co_await start_tls(*a, *hp, options.trust)) {
      out = std::move(*error);
      co_return;
    }
  } else {
    // Plaintext is put in the same stream type, so the exchange need not know which kind it has.
    a->stream.emplace(std::move(a->socket));
  }
  auto welcome = co_await exchange(*a, target);
  if (auto* error = std::get_if<SessionError>(&welcome)) {
    out = std::move(*error);
    co_return;
  }
  // No await follows before the stream is moved out, so the deadline's handler cannot close it in
  // between.
  a->timer.cancel();
  out = SessionConnection{std::move(*a->stream), std::move(std::get<SessionWelcome>(welcome)), target.address};
}

}  // namespace

asio::awaitable<DialResult> open_session_connection(MuxTarget target, DialOptions options) {
  // One strand for the attempt, so that the deadline's handler never races the socket.
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  std::optional<Outcome> out;
  co_await asio::co_spawn(strand, attempt(target, options, out), asio::use_awaitable);
  // The prefix goes before the error's own: a refusal reads "multiplex: auth: server refused: "
  // and then the reason.
  if (auto* error = std::get_if<SessionError>(&*out)) co_return "multiplex: " + error->text();
  co_return std::get<SessionConnection>(std::move(*out));
}

}  // namespace tessary::session
