#include "tessary/native_keln/relay_launcher.hpp"

#include "tessary/keln/relay_dispatch.hpp"
#include "tessary/keln/relay_url.hpp"

#include <utility>

namespace tessary::native_keln {

void NativeRelayLauncher::start(rt::Runtime& runtime, broker_tasks::RelayStart start) {
  keln::RelayGrant grant{std::move(start.endpoint_id), std::move(start.session_id), std::move(start.join_id)};
  std::string url =
      keln::build_relay_url(start.broker_url, grant.join_id, grant.endpoint_id, grant.session_id, start.capability);
  auto dispatch = keln::make_relay_dispatch(grant, start.state);
  // The task ends by itself once the support screen is left (either stop flag).
  runtime.spawn(keln::run_endpoint_relay(std::move(grant), std::move(url), std::move(start.state),
                                         std::move(dispatch), options_))
      .detach();
}

}  // namespace tessary::native_keln
