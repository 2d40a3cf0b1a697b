#pragma once
// The broker connect task: one Connecting screen becomes the next sign-in screen, a running
// workspace session, a support session, or the ended screen. It signs in (or takes over a
// bearer the request holds), asks for a session, runs the release check and hands over to the
// session runtime. Every screen it writes lands only while its Connecting screen is current.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "tessary/broker/client.hpp"
#include "tessary/keln/relay_state.hpp"
#include "tessary/runtime/clock.hpp"
#include "tessary/session/app_screen.hpp"
#include "tessary/session/session_runtime.hpp"
#include "tessary/shell/connect_worker.hpp"

namespace tessary::broker_tasks {

// The page a manual update points at when the broker names none.
inline constexpr std::string_view kDefaultDownloadPage = "https://www.tessary.example/app/downloads/current-version/";
inline constexpr std::string_view kSupportModeUnavailable = "support mode is not available";

// What a support session's relay task is started with.
struct RelayStart {
  std::string broker_url;  // the request's server text
  std::string endpoint_id;
  std::string session_id;
  std::string join_id;
  std::string capability;  // secret: the relay's token
  keln::SharedRelayState state;
};

// Starts the relay task of a support session; the support-mode relay fills this in.
class RelayLauncher {
 public:
  virtual ~RelayLauncher() = default;
  // Starts the task on the runtime and returns at once.
  virtual void start(rt::Runtime& runtime, RelayStart start) = 0;
};

struct ConnectOptions {
  // The session's channel handlers; the defaults drop every channel.
  std::shared_ptr<session::SessionHandlers> handlers = std::make_shared<session::SessionHandlers>();
  session::SessionOptions session{};
  broker::HttpSettings http{};
  // Absent until the relay exists: a granted support session then ends as "support mode is not
  // available".
  std::shared_ptr<RelayLauncher> relay{};
  // This start's log file, sent with diagnostic reports.
  std::function<std::optional<std::filesystem::path>()> log_path{};
  std::string download_page{kDefaultDownloadPage};
};

// The release check: a hint when the broker recommends a newer release than this one. Its
// download URL is the reply's when that is an https:// URL (empty when it is anything else),
// otherwise `download_page`.
boost::asio::awaitable<std::optional<session::ManualUpdateHint>> release_check(const broker::BrokerClient& client,
                                                                             std::string download_page);

// The connect task for one request; `screen` is the ticket of its Connecting screen.
boost::asio::awaitable<void> run_broker_connect(rt::Runtime& runtime, session::ConnectRequest request,
                                                session::ScreenTicket screen,
                                                std::shared_ptr<const ConnectOptions> options);

// What the connect worker runs for every Connecting screen.
class BrokerConnectTask final : public shell::ConnectTask {
 public:
  explicit BrokerConnectTask(ConnectOptions options = {});
  boost::asio::awaitable<void> run(shell::ConnectJob job) override;

 private:
  std::shared_ptr<const ConnectOptions> options_;
};

}  // namespace tessary::broker_tasks
