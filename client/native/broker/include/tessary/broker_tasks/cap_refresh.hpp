#pragma once
// The capability refresh of a running workspace session: shortly before the capability expires
// it asks the broker for a fresh grant and puts it in the session's record, again and again,
// until the session stops. A 401 ends the session and returns to the sign-in form.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "tessary/broker/http.hpp"
#include "tessary/runtime/clock.hpp"
#include "tessary/runtime/runtime.hpp"
#include "tessary/session/app_screen.hpp"
#include "tessary/session/session_services.hpp"

namespace tessary::broker_tasks {

inline constexpr std::string_view kSessionExpired = "session expired; please log in again";
inline constexpr std::int64_t kRefreshLeadSeconds = 60;
inline constexpr std::int64_t kShortestRefreshWait = 60;
inline constexpr std::chrono::seconds kRefreshRetryPause{60};

// Seconds to wait before the next refresh: 60 before the expiry, at least 60; without a wall
// clock (one before 1970) counted from 0.
std::int64_t refresh_wait_seconds(std::int64_t expires_at, std::optional<std::int64_t> now_unix);

// Runs until the session's stop flag is set (or the broker answers 401). Waits in one-second
// steps on `clock`, so a stop ends it within a second; it writes the screen only while the
// screen still shows this session.
boost::asio::awaitable<void> run_cap_refresh(rt::Runtime& runtime, std::shared_ptr<session::SessionServices> services,
                                             session::SharedScreen screen, rt::Clock& clock,
                                             broker::HttpSettings http = {});

}  // namespace tessary::broker_tasks
