#pragma once
// Starts the support session's relay task for the connect task: the relay URL from the grant,
// the connection loop and the dispatcher, on the application's runtime.

#include "tessary/broker_tasks/connect.hpp"
#include "tessary/keln/relay_connection.hpp"

namespace tessary::native_keln {

class NativeRelayLauncher final : public broker_tasks::RelayLauncher {
 public:
  explicit NativeRelayLauncher(keln::RelayOptions options = {}) : options_(std::move(options)) {}
  void start(rt::Runtime& runtime, broker_tasks::RelayStart start) override;

 private:
  keln::RelayOptions options_;
};

}  // namespace tessary::native_keln
