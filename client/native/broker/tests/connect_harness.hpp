#pragma once
// Broker tasks against the broker test peer over HTTPS (a private CA trusted through
// SSL_CERT_FILE), with the shared screen they write.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <concepts>
#include <type_traits>
#include <variant>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "tessary/broker_tasks/connect.hpp"
#include "tessary/log.hpp"
#include "tessary/runtime/runtime.hpp"
#include "tessary/session/app_screen.hpp"
#include "tessary/testing/broker_peer.hpp"
#include "tessary/testing/env.hpp"
#include "tessary/testing/test_pki.hpp"

namespace tessary::broker_tasks::testing {

namespace asio = boost::asio;
namespace tt = tessary::testing;
using tt::BrokerReply;
using tt::BrokerRoutes;

inline void run(rt::Runtime& runtime, asio::awaitable<void> body) {
  asio::co_spawn(runtime.executor(), std::move(body), asio::use_future).get();
}

// Screens compared by their fields; a session or support screen only by its kind.
inline bool same_screen(const session::AppScreen& a, const session::AppScreen& b) {
  if (a.index() != b.index()) return false;
  return std::visit(
      [&](const auto& x) -> bool {
        using T = std::decay_t<decltype(x)>;
        const T& y = std::get<T>(b);
        if constexpr (std::is_same_v<T, session::EndedScreen>) {
          return x.message == y.message;
        } else if constexpr (std::equality_comparable<T>) {
          return x == y;
        } else {
          return true;
        }
      },
      a);
}

inline std::string describe_screen(const session::AppScreen& s) {
  std::string out(session::screen_name(s));
  if (const auto* e = std::get_if<session::EndedScreen>(&s)) out += " \"" + e->message + "\"";
  if (const auto* f = std::get_if<session::SignInForm>(&s)) out += " error=" + f->error.value_or("-");
  return out;
}

template <class Pred>
bool eventually(Pred done, std::chrono::milliseconds limit = std::chrono::seconds(15)) {
  for (auto until = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < until;) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done();
}

// Our CA is trusted (besides the system's), and nothing goes through a proxy.
struct Trust {
  tt::TempDir dir;
  tt::TestPki pki{dir.path() / "pki"};
  tt::ScopedEnv cert_file{"SSL_CERT_FILE", pki.ca_cert().string()};
  tt::ScopedEnv no_proxy{"no_proxy", "*"};
  tt::ScopedEnv no_proxy_upper{"NO_PROXY", "*"};
};

class BrokerTaskTest : public ::testing::Test {
 public:
  // Shows `next` as a new screen and gives its ticket.
  session::ScreenTicket show(session::AppScreen next) {
    std::lock_guard lock(screen->mutex());
    screen->show(std::move(next));
    return {screen, screen->generation()};
  }
  session::AppScreen current() {
    std::lock_guard lock(screen->mutex());
    return screen->screen();
  }
  template <class S>
  std::optional<S> current_as() {
    std::lock_guard lock(screen->mutex());
    if (const auto* s = std::get_if<S>(&screen->screen())) return *s;
    return std::nullopt;
  }
  std::string current_name() {
    std::lock_guard lock(screen->mutex());
    return std::string(session::screen_name(screen->screen()));
  }

  session::ConnectRequest request(std::string password = "pw") const {
    session::ConnectRequest r;
    r.server = broker.url();
    r.username = "ann";
    r.password = std::move(password);
    return r;
  }

  // Puts up a Connecting screen for `r` and runs the connect task for it to its end.
  void connect(session::ConnectRequest r, ConnectOptions options = {}) {
    if (!options.log_path) options.log_path = [] { return std::optional<std::filesystem::path>("/logs/client.log"); };
    auto ticket = show(session::ConnectingScreen{r});
    run(runtime, run_broker_connect(runtime, std::move(r), std::move(ticket),
                                    std::make_shared<const ConnectOptions>(std::move(options))));
  }

  // Every event the test logged, formatted, for secrets to be looked for.
  std::string all_logs() const {
    std::string out;
    for (const auto& e : logs.events()) out += e.format() + "\n";
    return out;
  }

  tessary::log::Capture logs;
  Trust trust;
  tt::BrokerPeer broker{tt::BrokerPeerOptions{.tls = trust.pki.issue("broker", {"IP:127.0.0.1"})}};
  rt::Runtime runtime;
  session::SharedScreen screen = std::make_shared<session::ScreenState>();
};

}  // namespace tessary::broker_tasks::testing
