#include "tessary/session/watchers.hpp"

#include "tessary/log.hpp"

#include <algorithm>
#include <mutex>

namespace tessary::session {

std::atomic<std::uint64_t> session_drops{0};

namespace {

std::uint16_t refresh_side(std::uint32_t pixels) {
  return static_cast<std::uint16_t>(std::clamp<std::uint32_t>(pixels, 1, 65535));
}

}  // namespace

void request_full_refresh(rfb::RfbHandle& rfb) {
  std::uint32_t width = 0, height = 0;
  {
    std::lock_guard lock(rfb.framebuffer->mutex);
    width = rfb.framebuffer->frame.width();
    height = rfb.framebuffer->frame.height();
  }
  const rfb::input::Refresh refresh{refresh_side(width), refresh_side(height)};
  if (rfb.input_tx.try_send(rfb::RfbInput(refresh)) != rt::SendStatus::ok) {
    rfb.perf->dropped_inputs.fetch_add(1, std::memory_order_relaxed);
  }
}

boost::asio::awaitable<void> refresh_burst(std::shared_ptr<SessionServices> services,
                                           std::shared_ptr<rfb::RfbHandle> rfb, rt::Clock& clock) {
  for (const auto delay : refresh_burst_delays) {
    co_await clock.sleep_for(delay);
    if (services->stopped()) co_return;
    request_full_refresh(*rfb);
  }
}

boost::asio::awaitable<void> watch_rfb_shovel(rt::TaskHandle pump, std::shared_ptr<SessionServices> services,
                                              SharedScreen screen) {
  co_await pump.join();
  if (services->stop_requested.load()) co_return;
  // The session is over: whatever of it still runs (the ping loop, the RFB client) stops too.
  services->session_stopped.store(true);
  std::uint64_t drops = 0;
  {
    std::lock_guard lock(screen->mutex());
    // Only its own session's screen is the watcher's to replace: an expiry notice, the sign-in
    // form or a connect under way already say what the user needs to know.
    const auto* shown = std::get_if<SessionScreen>(&screen->screen());
    if (shown == nullptr || shown->record.services != services) co_return;
    drops = session_drops.fetch_add(1) + 1;
    screen->show(EndedScreen{std::string(session_ended_text)});
  }
  log::milestone(log::Level::info, "tessary", "RFB shovel exited unexpectedly", {{"session_drops", drops}});
}

}  // namespace tessary::session
