#pragma once
// What this build is and where it signs in by default.

#include <string_view>

namespace tessary::shell {

// "1.0.2"
std::string_view client_version();
// "linux", "x86_64": the platform this binary was built for.
std::string_view target_os();
std::string_view target_arch();

// The broker a fresh sign-in form shows.
std::string_view default_broker_url();
// The broker of a support launch without --broker-url.
std::string_view default_keln_broker_url();

}  // namespace tessary::shell
