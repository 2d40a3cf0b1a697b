/*
 * Represents a refusal as a small value struct and joins the structs in one variant, so a caller
 * can branch on the alternative held, read its details, or pass the whole to fmt_relay_error for
 * text. Comparison is by value: two errors are equal when they hold the same alternative with
 * equal members, which is why the structs define operator==. EmptyField stands first in the
 * variant, so a default-constructed KelnRelayError is an EmptyField with an empty name, not a "no
 * error" state. A new struct must also join the variant's list before it can travel as a
 * KelnRelayError.
 */
#pragma once
// The relay's error type: every refusal of the relay vocabulary and its routes, grants, joins
// and streams, with its display text. The client builds EmptyField, InvalidWireMessage and
// WireMessageTooLarge; the others describe the relay side's refusals.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace tessary::relay {

// Value-initialising gives EndpointToOperator, the enumerator with value 0, so a zeroed direction
// cannot be told from a chosen one.
enum class StreamDirection : std::uint8_t { EndpointToOperator, OperatorToEndpoint, Bidirectional };

namespace error {

// The view does not own its text: the name must outlive the error and its copies. A string literal
// does; a temporary std::string does not.
struct EmptyField {
  std::string_view name;  // a field name known to the program
  friend bool operator==(const EmptyField&, const EmptyField&) = default;
};
struct EndpointNotRegistered {
  std::string endpoint{};
  friend bool operator==(const EndpointNotRegistered&, const EndpointNotRegistered&) = default;
};
struct JoinNotPending {
  std::string join{};
  friend bool operator==(const JoinNotPending&, const JoinNotPending&) = default;
};
struct JoinAlreadyExists {
  std::string join{};
  friend bool operator==(const JoinAlreadyExists&, const JoinAlreadyExists&) = default;
};
struct JoinAlreadyActive {
  std::string join{};
  friend bool operator==(const JoinAlreadyActive&, const JoinAlreadyActive&) = default;
};
// The members are three strings in a row, so a positional initialiser with expected and got
// swapped still compiles. The order is join, expected, got.
struct WrongEndpointForJoin {
  std::string join, expected, got;
  friend bool operator==(const WrongEndpointForJoin&, const WrongEndpointForJoin&) = default;
};
struct WrongSessionForEndpoint {
  std::string endpoint, expected, got;
  friend bool operator==(const WrongSessionForEndpoint&, const WrongSessionForEndpoint&) = default;
};
struct InvalidRoutePath {
  std::string path{};
  friend bool operator==(const InvalidRoutePath&, const InvalidRoutePath&) = default;
};
struct MissingToken {
  friend bool operator==(const MissingToken&, const MissingToken&) = default;
};
// Without members, two of these are equal whenever both variants hold this alternative.
struct GrantRejected {
  friend bool operator==(const GrantRejected&, const GrantRejected&) = default;
};
struct GrantExpired {
  friend bool operator==(const GrantExpired&, const GrantExpired&) = default;
};
struct GrantDenied {
  std::string reason{};
  friend bool operator==(const GrantDenied&, const GrantDenied&) = default;
};
// Same shape as GrantDenied but a separate type, so the two stay distinct in the variant even when
// their reason texts match.
struct GrantVerificationFailed {
  std::string reason{};
  friend bool operator==(const GrantVerificationFailed&, const GrantVerificationFailed&) = default;
};
struct GrantRouteMismatch {
  friend bool operator==(const GrantRouteMismatch&, const GrantRouteMismatch&) = default;
};
struct GrantOperatorMismatch {
  friend bool operator==(const GrantOperatorMismatch&, const GrantOperatorMismatch&) = default;
};
// As with EmptyField, the name is borrowed and has to outlive the error.
struct StreamBindingMismatch {
  std::string_view name;
  friend bool operator==(const StreamBindingMismatch&, const StreamBindingMismatch&) = default;
};
struct StreamClosed {
  std::string reason{};
  friend bool operator==(const StreamClosed&, const StreamClosed&) = default;
};
// Neither member has an initialiser, so set both when building one: expected first, then got.
struct StreamDirectionMismatch {
  StreamDirection expected, got;
  friend bool operator==(const StreamDirectionMismatch&, const StreamDirectionMismatch&) = default;
};
// The detail is an owned string, so the error can outlive the buffer the message was read from.
struct InvalidWireMessage {
  std::string detail{};
  friend bool operator==(const InvalidWireMessage&, const InvalidWireMessage&) = default;
};
struct WireMessageTooLarge {
  std::uint64_t size = 0;
  std::uint64_t limit = 0;
  friend bool operator==(const WireMessageTooLarge&, const WireMessageTooLarge&) = default;
};
struct CollaborationNotEnabled {
  friend bool operator==(const CollaborationNotEnabled&, const CollaborationNotEnabled&) = default;
};
struct TooManyOperators {
  std::uint64_t count = 0;
  friend bool operator==(const TooManyOperators&, const TooManyOperators&) = default;
};

}  // namespace error

using KelnRelayError =
    std::variant<error::EmptyField, error::EndpointNotRegistered, error::JoinNotPending, error::JoinAlreadyExists,
                 error::JoinAlreadyActive, error::WrongEndpointForJoin, error::WrongSessionForEndpoint,
                 error::InvalidRoutePath, error::MissingToken, error::GrantRejected, error::GrantExpired,
                 error::GrantDenied, error::GrantVerificationFailed, error::GrantRouteMismatch,
                 error::GrantOperatorMismatch, error::StreamBindingMismatch, error::StreamClosed,
                 error::StreamDirectionMismatch, error::InvalidWireMessage, error::WireMessageTooLarge,
                 error::CollaborationNotEnabled, error::TooManyOperators>;

// "EndpointToOperator", "OperatorToEndpoint", "Bidirectional".
std::string_view direction_name(StreamDirection d) noexcept;

// The display text, e.g. "invalid Keln relay wire message: missing field `type` at line 1 column 9".
std::string fmt_relay_error(const KelnRelayError& e);

// InvalidWireMessage holding a copy of `text`.
KelnRelayError invalid_wire_message(std::string_view text);

}  // namespace tessary::relay
