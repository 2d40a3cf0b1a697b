/*
 * Renders a KelnRelayError as one line of English and builds the wire-message error from a text.
 * fmt_relay_error visits the variant and chooses its wording by the type of the alternative at
 * compile time, taking the two names of a direction mismatch from direction_name. No state is kept
 * between calls, so the functions can be called in any order.
 */
#include "tessary/relay/error.hpp"

#include <type_traits>

namespace tessary::relay {

// The switch has no default, and Bidirectional shares the return below it, so a value outside the
// three enumerators also yields "Bidirectional". The views point at string literals and stay valid
// after the call.
std::string_view direction_name(StreamDirection d) noexcept {
  switch (d) {
    case StreamDirection::EndpointToOperator: return "EndpointToOperator";
    case StreamDirection::OperatorToEndpoint: return "OperatorToEndpoint";
    case StreamDirection::Bidirectional: break;
  }
  return "Bidirectional";
}

// The branches return both string literals and built strings; the lambda's explicit std::string
// return type gives std::visit the single result type it requires for all alternatives.
std::string fmt_relay_error(const KelnRelayError& e) {
  return std::visit(
      [](const auto& v) -> std::string {
        using namespace error;
        using V = std::decay_t<decltype(v)>;
        // Folds the parts onto an empty string, turning each into a std::string first, so literals
        // and the errors' text members can be mixed. Numbers have no such conversion and must pass
        // through std::to_string before they get here.
        const auto cat = [](auto... parts) { return (std::string() + ... + std::string(parts)); };
        // The closing else takes whatever type no branch above names and reads its count. A new
        // alternative therefore needs its own branch: without one it fails to compile, or, if it
        // has a count that fits, is described as a session full of operators.
        if constexpr (std::is_same_v<V, EmptyField>) return cat(v.name, " must not be empty");
        else if constexpr (std::is_same_v<V, EndpointNotRegistered>) return cat("endpoint is not registered: ", v.endpoint);
        else if constexpr (std::is_same_v<V, JoinNotPending>) return cat("operator join is not pending: ", v.join);
        else if constexpr (std::is_same_v<V, JoinAlreadyExists>) return cat("operator join already exists: ", v.join);
        else if constexpr (std::is_same_v<V, JoinAlreadyActive>) return cat("operator join is already active: ", v.join);
        else if constexpr (std::is_same_v<V, WrongEndpointForJoin>)
          return cat("wrong endpoint for join ", v.join, ": expected ", v.expected, ", got ", v.got);
        else if constexpr (std::is_same_v<V, WrongSessionForEndpoint>)
          return cat("wrong session for endpoint ", v.endpoint, ": expected ", v.expected, ", got ", v.got);
        else if constexpr (std::is_same_v<V, InvalidRoutePath>) return cat("invalid Keln relay route path: ", v.path);
        else if constexpr (std::is_same_v<V, MissingToken>) return "missing Keln relay token query parameter";
        else if constexpr (std::is_same_v<V, GrantRejected>) return "Keln relay grant was rejected";
        else if constexpr (std::is_same_v<V, GrantExpired>) return "Keln relay grant has expired";
        else if constexpr (std::is_same_v<V, GrantDenied>) return cat("Keln relay grant was denied: ", v.reason);
        else if constexpr (std::is_same_v<V, GrantVerificationFailed>)
          return cat("broker grant verification failed: ", v.reason);
        else if constexpr (std::is_same_v<V, GrantRouteMismatch>)
          return "verified grant endpoint/session does not match route";
        else if constexpr (std::is_same_v<V, GrantOperatorMismatch>)
          return "verified grant operator does not match pending join";
        else if constexpr (std::is_same_v<V, StreamBindingMismatch>)
          return cat("Keln endpoint stream binding mismatch for ", v.name);
        else if constexpr (std::is_same_v<V, StreamClosed>) return cat("Keln endpoint stream is closed: ", v.reason);
        else if constexpr (std::is_same_v<V, StreamDirectionMismatch>)
          return cat("Keln endpoint stream direction mismatch: expected ", direction_name(v.expected), ", got ",
                     direction_name(v.got));
        else if constexpr (std::is_same_v<V, InvalidWireMessage>) return cat("invalid Keln relay wire message: ", v.detail);
        else if constexpr (std::is_same_v<V, WireMessageTooLarge>)
          return cat("Keln relay wire message is too large: ", std::to_string(v.size), " bytes exceeds ",
                     std::to_string(v.limit), " bytes");
        else if constexpr (std::is_same_v<V, CollaborationNotEnabled>) return "collaboration not enabled for this grant";
        else return cat("session already has ", std::to_string(v.count), " operators");
      },
      e);
}

// Copies the text, so the error does not depend on the caller's buffer.
KelnRelayError invalid_wire_message(std::string_view text) { return error::InvalidWireMessage{std::string(text)}; }

}  // namespace tessary::relay
