// Plain (unencrypted) traffic goes only to a loopback host, judged the same way for the broker,
// the relay and the multiplex address, on the host the transport itself would dial.

#include "tessary/broker/http.hpp"
#include "tessary/keln/relay_url.hpp"
#include "tessary/session/dial.hpp"
#include "tessary/testing/env.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace {

namespace asio = boost::asio;

// The multiplex dial's answer; a refusal comes before any packet is sent.
std::string dial_text(const std::string& address) {
  asio::io_context io;
  tessary::session::DialOptions options;
  options.deadline = std::chrono::seconds(5);
  std::string text = "connected";
  auto dial = [&]() -> asio::awaitable<void> {
    // Named, not temporaries inside the co_await: GCC 12 destroys those twice.
    tessary::session::MuxTarget target{address, "s", "c", false};
    auto op = tessary::session::open_session_connection(std::move(target), options);
    auto got = co_await std::move(op);
    if (const auto* error = std::get_if<std::string>(&got)) text = *error;
  };
  auto done = asio::co_spawn(io, dial(), asio::use_future);
  io.run();
  done.get();
  return text;
}

TEST(PlainTransport, OnlyLoopbackLiteralsAndLocalhostTakePlainText) {
  const tessary::testing::RefusingPort closed;
  const std::string port = std::to_string(closed.port());
  struct Case {
    const char* host;
    bool loopback;
  };
  const Case cases[] = {
      {"127.0.0.1", true},
      {"127.1.2.3", true},
      {"[::1]", true},
      {"localhost", true},
      {"LocalHost", true},
      {"127.0.0.1.evil.example", false},
      {"localhost.evil.example", false},
      {"127.0.0.1@evil.example", false},
      {"[::ffff:8.8.8.8]", false},   // IPv4-mapped public address
      {"[::ffff:127.0.0.1]", false},  // not the loopback literal either
      {"134744072", false},           // 8.8.8.8 written as one number
      {"evil.example", false},
  };
  for (const Case& c : cases) {
    const std::string authority = std::string(c.host) + ":" + port;
    const bool broker = !tessary::broker::check_transport("http://" + authority + "/v1").has_value();
    const bool relay = !tessary::keln::relay_url_refusal("ws://" + authority + "/relay").has_value();
    const std::string mux = dial_text(authority);
    const bool multiplex = mux.find("TLS is required") == std::string::npos;
    EXPECT_EQ(broker, c.loopback) << "broker " << c.host;
    EXPECT_EQ(relay, c.loopback) << "relay " << c.host;
    EXPECT_EQ(multiplex, c.loopback) << "multiplex " << c.host << ": " << mux;
    // Encrypted, any host may be asked.
    EXPECT_FALSE(tessary::broker::check_transport("https://" + authority + "/v1").has_value()) << c.host;
  }
}

}  // namespace
