#pragma once
// A broker client against the broker test peer over HTTPS, with a private CA trusted through
// SSL_CERT_FILE.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <optional>
#include <stdexcept>
#include <string>

#include "tessary/broker/client.hpp"
#include "tessary/testing/broker_peer.hpp"
#include "tessary/testing/env.hpp"
#include "tessary/testing/test_pki.hpp"

namespace asio = boost::asio;
namespace tb = tessary::broker;
namespace tt = tessary::testing;
using tb::BrokerClient;
using tb::BrokerError;
using tt::BrokerReply;

// A broker result has no empty state, and a future needs one: it travels in an optional.
template <class T>
T run(tessary::rt::Runtime& runtime, asio::awaitable<T> body) {
  auto wrapped = [](asio::awaitable<T> b) -> asio::awaitable<std::optional<T>> { co_return co_await std::move(b); };
  return *asio::co_spawn(runtime.executor(), wrapped(std::move(body)), asio::use_future).get();
}

inline void run(tessary::rt::Runtime& runtime, asio::awaitable<void> body) {
  asio::co_spawn(runtime.executor(), std::move(body), asio::use_future).get();
}

template <class T>
std::string text_of(const tb::BrokerResult<T>& r) {
  return r ? std::string("ok") : r.error().text();
}

// Trust only our own CA (and whatever the system trusts), and never go through a proxy.
struct Trust {
  tt::TempDir dir;
  tt::TestPki pki{dir.path() / "pki"};
  tt::ScopedEnv cert_file{"SSL_CERT_FILE", pki.ca_cert().string()};
  tt::ScopedEnv no_proxy{"no_proxy", "*"};
  tt::ScopedEnv no_proxy_upper{"NO_PROXY", "*"};
};

class BrokerOverHttps : public ::testing::Test {
 protected:
  BrokerClient client_for(const std::string& server, tb::HttpSettings settings = {}) {
    auto c = tb::broker_http_client(runtime, server, std::move(settings));
    if (!c) throw std::runtime_error(c.error().text());
    return std::move(c).value();
  }
  template <class T>
  T run(asio::awaitable<T> body) {
    return ::run(runtime, std::move(body));
  }
  void run(asio::awaitable<void> body) { ::run(runtime, std::move(body)); }
  tt::BrokerRequest last_request() {
    auto all = peer.requests();
    if (all.empty()) throw std::runtime_error("no request recorded");
    return all.back();
  }

  Trust trust;
  tt::BrokerPeer peer{tt::BrokerPeerOptions{.tls = trust.pki.issue("broker", {"DNS:localhost", "IP:127.0.0.1"})}};
  tessary::rt::Runtime runtime;
  BrokerClient client = client_for(peer.url());
};

