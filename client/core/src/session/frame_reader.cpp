/*
 * Handles what the frame reader does beside passing payloads on: it turns pongs into logged
 * round-trip times, holds the rate-limited events for ignored or dropped frames, and reports why
 * the connection ended. A pong counts only while its number is pending, and taking the number
 * removes it, so a repeated pong has no effect.
 */
#include "tessary/session/frame_reader.hpp"

#include "tessary/log.hpp"
#include "tessary/protocol/control.hpp"
#include "tessary/text.hpp"

#include <chrono>

namespace tessary::session::reader_detail {
namespace {

// The number of a pong message; nullopt for any other or an unreadable payload.
std::optional<std::uint64_t> pong_number(std::span<const std::uint8_t> payload) {
  const auto msg = protocol::decode_control_msg(
      std::string_view(reinterpret_cast<const char*>(payload.data()), payload.size()));
  if (!msg) return std::nullopt;
  const auto* pong = std::get_if<protocol::ControlMsg::Pong>(&msg->body);
  if (pong == nullptr) return std::nullopt;
  return pong->n;
}

}  // namespace

// Unreadable payloads, other control messages and pongs with unknown numbers are ignored without
// ending the session.
void handle_control(std::span<const std::uint8_t> payload, PendingPings& pending, rt::Clock::time_point now) {
  const auto n = pong_number(payload);
  if (!n) return;
  const auto sent = pending.take(*n);
  if (!sent) return;
  const auto rtt = std::chrono::duration_cast<std::chrono::microseconds>(now - *sent).count();
  // A pong 12.5 ms after its ping logs 12500. A negative difference becomes 0, because the
  // unsigned cast would turn it into a huge number.
  log::info(log_target, "RTT", {{"rtt_us", static_cast<std::uint64_t>(rtt < 0 ? 0 : rtt)}});
}

// Each cause has its own event, so the causes are rate-limited apart from one another.
ReaderEvents::ReaderEvents()
    : malformed_printer(log::Level::warn, log_target, "ignoring malformed printer frame"),
      audio_full(log::Level::trace, log_target, "audio queue full; dropping audio frame"),
      printer_gone(log::Level::debug, log_target, "printer handler dropped; ignoring printer frame"),
      clipboard_gone(log::Level::debug, log_target, "clipboard handler dropped; ignoring clipboard frame"),
      files_gone(log::Level::debug, log_target, "file handler dropped; ignoring file frame"),
      audio_gone(log::Level::debug, log_target, "audio handler dropped; ignoring audio frame"),
      chat_gone(log::Level::debug, log_target, "chat handler dropped; ignoring chat frame") {}

void log_malformed_printer_frame(log::RateLimitedEvent& event, rt::Clock::time_point now, const std::string& error) {
  event.emit(now, {{"error", text::cut_for_display(error)}});
}


void report_end(SessionEnd* end, std::string_view why) {
  // Without a SessionEnd, the reason is dropped.
  if (end != nullptr) end->report(log_target, "session connection ended", why);
}

}  // namespace tessary::session::reader_detail
