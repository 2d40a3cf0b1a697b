// Plain (unencrypted) traffic goes only to a loopback host, judged the same way for the broker,
// the relay and the multiplex address, on the host the transport itself would dial.

#include "tessary/broker/client.hpp"
#include "tessary/broker/http.hpp"
#include "tessary/keln/relay_url.hpp"
#include "tessary/runtime/runtime.hpp"
#include "tessary/session/dial.hpp"
#include "tessary/testing/broker_peer.hpp"
#include "tessary/testing/env.hpp"
#include "tessary/testing/test_pki.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_future.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace asio = boost::asio;

namespace tt = tessary::testing;

// Every proxy variable curl and the other transports might read, all naming one loopback port
// that refuses connections: a request that takes the proxy fails with that port in its text.
struct ProxyEverywhere {
  tt::RefusingPort proxy;
  std::string url = "http://" + proxy.address();
  std::vector<std::unique_ptr<tt::ScopedEnv>> vars;
  ProxyEverywhere() {
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                             "ws_proxy", "wss_proxy"})
      vars.push_back(std::make_unique<tt::ScopedEnv>(name, url));
    for (const char* name : {"no_proxy", "NO_PROXY"}) vars.push_back(std::make_unique<tt::ScopedEnv>(name, std::nullopt));
  }
};

std::string sign_in_text(const std::string& server) {
  tessary::rt::Runtime runtime;
  auto client = tessary::broker::broker_http_client(runtime, server, {});
  if (!client) return client.error().text();
  auto wrapped = [&]() -> asio::awaitable<std::string> {
    auto call = client->login("ann", "pw");
    auto got = co_await std::move(call);
    co_return got ? std::string("ok") : got.error().text();
  };
  return asio::co_spawn(runtime.executor(), wrapped(), asio::use_future).get();
}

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

// Plain text to this computer never goes through a proxy (the sign-in carries the password);
// an encrypted request honours the environment's proxy as curl does.
TEST(PlainTransport, APlainLoopbackBrokerIsAskedDirectlyAndHttpsTakesTheProxy) {
  const tt::TempDir dir;
  const tt::TestPki pki(dir.path() / "pki");
  const tt::ScopedEnv cert_file("SSL_CERT_FILE", pki.ca_cert().string());
  const tt::BrokerRoutes routes{{"POST /v1/auth/login", {{200, R"({"bearer":"B"})"}}}};
  tt::BrokerPeer plain({}, routes);
  tt::BrokerPeer encrypted({.tls = pki.issue("broker", {"DNS:localhost", "IP:127.0.0.1"})}, routes);
  const ProxyEverywhere proxy;

  EXPECT_EQ(sign_in_text(plain.url()), "ok");
  EXPECT_EQ(sign_in_text(plain.url("localhost")), "ok");
  EXPECT_EQ(plain.requests().size(), 2u);

  const std::string via_proxy = sign_in_text(encrypted.url());
  EXPECT_NE(via_proxy.find("port " + std::to_string(proxy.proxy.port())), std::string::npos) << via_proxy;
  EXPECT_TRUE(encrypted.requests().empty());
}

// The multiplex connection dials the address it is given, whatever the environment says.
TEST(PlainTransport, TheMultiplexDialTakesNoProxy) {
  const ProxyEverywhere proxy;
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
  const std::string address = "127.0.0.1:" + std::to_string(acceptor.local_endpoint().port());
  asio::ip::tcp::socket peer(io);
  bool accepted = false;
  acceptor.async_accept(peer, [&](boost::system::error_code ec) {
    accepted = !ec;
    if (!ec) peer.close();  // no welcome: the dial fails after reaching us
  });
  std::thread server([&] { io.run_for(std::chrono::seconds(10)); });
  const std::string dial = dial_text(address);
  server.join();
  EXPECT_TRUE(accepted) << dial;
  EXPECT_EQ(dial.find(std::to_string(proxy.proxy.port())), std::string::npos) << dial;
}

}  // namespace
