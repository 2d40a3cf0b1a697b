#include "tessary/keln/relay_connection.hpp"
#include "tessary/text.hpp"

#include "relay_socket.hpp"
#include "tessary/keln/input_messages.hpp"
#include "tessary/keln/relay_url.hpp"
#include "tessary/log.hpp"
#include "tessary/log/rate_limit.hpp"
#include "tessary/runtime/task.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/this_coro.hpp>

#include <chrono>
#include <limits>
#include <utility>

namespace tessary::keln {

namespace {

namespace asio = boost::asio;
using detail::RelaySocket;

// The broker chose the ids: cut like any peer text, since every event of the loop carries them.
std::vector<log::Field> ids(const RelayGrant& grant) {
  return {{"endpoint_id", text::cut_for_display(grant.endpoint_id)},
          {"session_id", text::cut_for_display(grant.session_id)},
          {"join_id", text::cut_for_display(grant.join_id)}};
}

template <class V>
std::vector<log::Field> ids(const RelayGrant& grant, std::string_view key, const V& value) {
  auto fields = ids(grant);
  fields.emplace_back(key, value);
  return fields;
}

// Set by the sender when a write fails: it closes the socket so that the read loop ends too.
struct SendFailure {
  std::optional<std::string> error;
};

// Makes each queued event's text here, off the UI thread, and counts it off the queue's bytes
// once written.
asio::awaitable<void> run_relay_sender(rt::Receiver<RelayInput> queue, std::shared_ptr<std::atomic<std::size_t>> queued,
                                       std::shared_ptr<RelaySocket> socket, std::shared_ptr<SendFailure> failure,
                                       RelayGrant grant, std::shared_ptr<log::RateLimitedEvent> send_failed,
                                       rt::Clock& clock) {
  // Awaited values go into locals first: GCC 12 miscompiles co_await inside a condition.
  for (;;) {
    std::optional<RelayInput> input = co_await queue.recv();
    if (!input) break;
    const std::string text = relay_input_text(*input);
    std::optional<std::string> error = co_await socket->write_text(text);
    *queued -= input->bytes;
    if (error) {
      send_failed->emit(clock.now(), ids(grant, "error", *error));
      failure->error = std::move(*error);
      socket->close();
      co_return;
    }
  }
}

// Closes the current socket once the stop flag is set, so that a pending read ends. Polled on a
// real timer: stopping does not wait for anybody's clock.
asio::awaitable<void> watch_stop(SharedRelayState state, std::shared_ptr<RelaySocket> socket) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  while (!state->stopped()) {
    timer.expires_after(std::chrono::milliseconds(50));
    co_await timer.async_wait(asio::use_awaitable);
  }
  socket->close();
}

}  // namespace

asio::awaitable<void> run_endpoint_relay(RelayGrant grant, std::string relay_url, SharedRelayState state,
                                         RelayDispatch dispatch, RelayOptions options) {
  // The socket, its reader and its sender share one strand.
  const auto strand = asio::make_strand(co_await asio::this_coro::executor);
  rt::Clock& clock = *options.clock;
  const auto refusal = relay_url_refusal(relay_url);
  const auto endpoint = parse_relay_url(relay_url);
  std::uint32_t attempt = 0;
  // A relay that refuses or drops every connection makes these once a round for as long as it
  // likes: the first few each minute are written, the rest counted.
  const log::RateLimitedEvent::Limits per_minute{5, std::chrono::minutes(1)};
  log::RateLimitedEvent connecting(log::Level::info, kKelnLogTarget, "keln-support: connecting native endpoint relay",
                                   per_minute);
  log::RateLimitedEvent connect_failed(log::Level::warn, kKelnLogTarget,
                                       "keln-support: endpoint relay connect failed; retrying", per_minute);
  log::RateLimitedEvent connected_event(log::Level::info, kKelnLogTarget,
                                        "keln-support: native endpoint relay connected; waiting for frames", per_minute);
  log::RateLimitedEvent closed(log::Level::warn, kKelnLogTarget, "keln-support: endpoint relay closed; reconnecting",
                               per_minute);
  log::RateLimitedEvent read_failed(log::Level::warn, kKelnLogTarget,
                                    "keln-support: endpoint relay read failed; reconnecting", per_minute);
  auto send_failed = std::make_shared<log::RateLimitedEvent>(
      log::Level::warn, kKelnLogTarget, "keln-support: endpoint relay send failed; reconnecting", per_minute);

  while (!state->stopped()) {
    connecting.emit(clock.now(), ids(grant, "attempt", attempt));
    std::variant<std::shared_ptr<RelaySocket>, std::string> connected = refusal ? *refusal : std::string{};
    if (!refusal) {
      // Named, not temporaries in the co_await: GCC 12 destroys such temporaries twice.
      const std::function<bool()> stop_check = [state] { return state->stopped(); };
      auto connect = detail::connect_relay_socket(*endpoint, options.trust, options.handshake_timeout, stop_check);
      connected = co_await asio::co_spawn(strand, std::move(connect), asio::use_awaitable);
    }
    if (state->stopped()) break;
    if (auto* error = std::get_if<std::string>(&connected)) {
      if (attempt < std::numeric_limits<std::uint32_t>::max()) ++attempt;
      auto fields = ids(grant, "attempt", attempt);
      fields.emplace_back("error", *error);
      connect_failed.emit(clock.now(), std::move(fields));
      std::optional<RelayOutbound> dropped;
      {
        std::lock_guard lock(state->mutex);
        state->error = "Endpoint relay connection failed: " + *error;
        state->status = "Reconnecting to endpoint relay (" + std::to_string(attempt) + ")";
        dropped = std::exchange(state->outbound, std::nullopt);
      }
      co_await clock.sleep_for(options.retry_after_failure);
      continue;
    }

    auto socket = std::get<std::shared_ptr<RelaySocket>>(std::move(connected));
    if (options.wrap_socket) socket = options.wrap_socket(std::move(socket));
    attempt = 0;
    // The sender is in place when the status says connected: input sent from then on goes out.
    auto [tx, rx] = rt::UnboundedQueue<RelayInput>::create();
    const RelayOutbound outbound{tx};
    std::optional<RelayOutbound> old;
    {
      std::lock_guard lock(state->mutex);
      old = std::exchange(state->outbound, outbound);
      state->status = "Connected to endpoint relay; waiting for video";
      state->error.reset();
      state->logged_frames = {};
    }
    old.reset();
    connected_event.emit(clock.now(), ids(grant));
    auto failure = std::make_shared<SendFailure>();
    rt::TaskHandle sender = rt::spawn(
        strand, run_relay_sender(std::move(rx), outbound.queued_bytes, socket, failure, grant, send_failed, clock));
    rt::TaskHandle stop_watch = rt::spawn(strand, watch_stop(state, socket));

    std::string reason = "Endpoint relay socket closed";
    while (true) {
      auto read = socket->read();
      auto item = co_await asio::co_spawn(strand, std::move(read), asio::use_awaitable);
      if (auto* message = std::get_if<RelaySocket::Message>(&item)) {
        dispatch(std::move(message->bytes));
        continue;
      }
      if (std::holds_alternative<RelaySocket::Closed>(item)) {
        reason = "Endpoint relay closed";
        closed.emit(clock.now(), ids(grant));
      } else if (auto* failed = std::get_if<RelaySocket::Failed>(&item)) {
        if (failure->error) {
          reason = "Endpoint relay send failed: " + *failure->error;
        } else if (!state->stopped()) {
          reason = "Endpoint relay read failed: " + failed->error;
          read_failed.emit(clock.now(), ids(grant, "error", failed->error));
        }
      }
      break;
    }
    {
      std::optional<RelayOutbound> dropped;
      std::lock_guard lock(state->mutex);
      state->error = reason;
      state->status = "Reconnecting to endpoint relay";
      dropped = std::exchange(state->outbound, std::nullopt);
    }
    // Texts still queued are lost with the sender.
    sender.cancel();
    stop_watch.cancel();
    asio::post(strand, [socket] { socket->close(); });
    tx.close();
    if (state->stopped()) break;
    co_await clock.sleep_for(options.retry_after_loss);
  }
  log::milestone(log::Level::info, kKelnLogTarget, "keln-support: endpoint relay stopped", ids(grant));
}

}  // namespace tessary::keln
