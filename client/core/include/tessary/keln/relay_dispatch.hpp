#pragma once
// What the relay session does with one inbound message: decode the envelope, keep only the
// grant's route, judge the payload and apply a screen frame to the state.

#include "tessary/keln/relay_connection.hpp"
#include "tessary/keln/relay_state.hpp"

#include <cstdint>
#include <span>

namespace tessary::keln {

// Never ends the connection: a message that does not decode, belongs to another route or is
// refused is logged at DEBUG and dropped.
void dispatch_relay_message(const RelayGrant& grant, KelnRelayState& state, std::span<const std::uint8_t> bytes);

// The dispatcher `run_endpoint_relay` is given for a grant.
RelayDispatch make_relay_dispatch(RelayGrant grant, SharedRelayState state);

}  // namespace tessary::keln
