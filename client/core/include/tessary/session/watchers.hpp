#pragma once
// The two tasks that accompany a published session: the watcher that reports its end and the
// burst of full refreshes at its start.

#include "tessary/session/app_screen.hpp"
#include "tessary/session/session_services.hpp"
#include "tessary/rfb/client.hpp"
#include "tessary/runtime/clock.hpp"
#include "tessary/runtime/task.hpp"

#include <boost/asio/awaitable.hpp>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string_view>

namespace tessary::session {

// Unexpected session ends since the program started; only watch_rfb_shovel adds to it.
extern std::atomic<std::uint64_t> session_drops;

inline constexpr std::string_view session_ended_text = "Your workspace session has ended.";

// Each pause starts when the previous request has been posted.
inline constexpr std::array<std::chrono::milliseconds, 6> refresh_burst_delays{
    std::chrono::milliseconds(350),  std::chrono::milliseconds(900),  std::chrono::milliseconds(1600),
    std::chrono::milliseconds(2600), std::chrono::milliseconds(4000), std::chrono::milliseconds(6500)};

// Posts a full-screen, non-incremental update request sized to the framebuffer (each side
// clamped to 1..65535); a full or closed input queue counts a dropped input. Never waits.
void request_full_refresh(rfb::RfbHandle& rfb);

// Asks for a full refresh after each delay of the table, until either stop flag is seen.
boost::asio::awaitable<void> refresh_burst(std::shared_ptr<SessionServices> services,
                                           std::shared_ptr<rfb::RfbHandle> rfb, rt::Clock& clock);

// Waits for the pump task to end, however it ends. Unless the user asked to stop, stops the
// session's remaining tasks and, while its own session is the screen shown, counts a drop, shows
// the ended screen and logs it. Any other screen is left as it is.
boost::asio::awaitable<void> watch_rfb_shovel(rt::TaskHandle pump, std::shared_ptr<SessionServices> services,
                                              SharedScreen screen);

}  // namespace tessary::session
