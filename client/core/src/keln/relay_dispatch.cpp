#include "tessary/keln/relay_dispatch.hpp"

#include "tessary/keln/endpoint_frame.hpp"
#include "tessary/keln/relay_validation.hpp"
#include "tessary/log.hpp"
#include "tessary/relay/error.hpp"
#include "tessary/relay/wire.hpp"
#include "tessary/text.hpp"

#include <chrono>
#include <mutex>
#include <utility>
#include <variant>

namespace tessary::keln {

namespace {

// The events below are peer-caused and frequent: their fields are built only when they are written.
bool debug_on() { return log::min_level() <= log::Level::debug; }
std::chrono::steady_clock::time_point now() { return std::chrono::steady_clock::now(); }

}  // namespace

void dispatch_relay_message(const RelayGrant& grant, KelnRelayState& state, std::span<const std::uint8_t> bytes) {
  auto decoded = relay::decode_relay_message(bytes, relay::kMaxRelayMessageBytes);
  if (const auto* error = std::get_if<relay::KelnRelayError>(&decoded)) {
    // Refusals may quote the peer's text (a kind, an action, a document format): cut it.
    if (debug_on())
      state.peer_events.invalid.emit(
          now(), {{"endpoint_id", text::cut_for_display(grant.endpoint_id)}, {"error", text::cut_for_display(relay::fmt_relay_error(*error))}});
    return;
  }
  auto& message = std::get<relay::KelnRelayWireMessage>(decoded);
  // Every input event is addressed with these: an id past any real one's size fails its message
  // and never becomes the route.
  const std::pair<const char*, const std::string*> ids[] = {{"endpoint_id", &message.endpoint_id},
                                                            {"session_id", &message.session_id},
                                                            {"join_id", &message.join_id},
                                                            {"operator_id", &message.operator_id}};
  for (const auto& [name, id] : ids) {
    if (id->size() <= kMaxRelayIdBytes) continue;
    {
      std::lock_guard lock(state.mutex);
      ++state.oversized_id_messages;
    }
    state.peer_events.oversized_id.emit(now(), {{"endpoint_id", text::cut_for_display(grant.endpoint_id)},
                                                {"id", name},
                                                {"bytes", id->size()},
                                                {"cap", kMaxRelayIdBytes}});
    return;
  }
  // Frames and input belong to the grant's route only; a relay that mixes routes up must not
  // steer what this operator sees or where their input goes.
  if (message.endpoint_id != grant.endpoint_id || message.session_id != grant.session_id ||
      message.join_id != grant.join_id) {
    if (debug_on())
      state.peer_events.other_route.emit(now(),
                 {{"endpoint_id", text::cut_for_display(grant.endpoint_id)},
                  {"message_endpoint_id", text::cut_for_display(message.endpoint_id)},
                  {"message_session_id", text::cut_for_display(message.session_id)},
                  {"message_join_id", text::cut_for_display(message.join_id)}});
    return;
  }
  {
    std::lock_guard lock(state.mutex);
    const RelayRoute* now_held = state.route.get();
    if (now_held == nullptr || now_held->endpoint_id != message.endpoint_id || now_held->session_id != message.session_id ||
        now_held->join_id != message.join_id || now_held->operator_id != message.operator_id)
      state.route = std::make_shared<const RelayRoute>(
          RelayRoute{message.endpoint_id, message.session_id, message.join_id, message.operator_id});
  }
  auto judged = validate_relay_payload(std::move(message.message));
  if (const auto* error = std::get_if<relay::KelnRelayError>(&judged)) {
    if (debug_on())
      state.peer_events.unsupported.emit(
          now(), {{"endpoint_id", text::cut_for_display(grant.endpoint_id)}, {"error", text::cut_for_display(relay::fmt_relay_error(*error))}});
    return;
  }
  auto& event = std::get<KelnRelayEvent>(judged);
  if (const auto* frame = std::get_if<FrameEvent>(&event))
    apply_endpoint_frame(frame_view(*frame), state, message.endpoint_id, message.session_id, message.join_id);
}

RelayDispatch make_relay_dispatch(RelayGrant grant, SharedRelayState state) {
  return [grant = std::move(grant), state = std::move(state)](std::vector<std::uint8_t> bytes) {
    dispatch_relay_message(grant, *state, bytes);
  };
}

}  // namespace tessary::keln
