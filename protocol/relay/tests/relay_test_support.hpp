#pragma once
// Wrapping payloads in an envelope and reading the outcome back.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <variant>

#include "tessary/relay/wire.hpp"

namespace tessary::relay::testing {

inline std::string envelope(std::string_view payload) {
  return R"({"endpoint_id":"e","session_id":"s","join_id":"j","operator_id":"o","message":)" + std::string(payload) +
         "}";
}

// The display text of the failure, or "" when the message reads.
inline std::string failure(std::string_view text, std::uint64_t max = kMaxRelayMessageBytes) {
  const auto r = decode_relay_message(text, max);
  if (const auto* e = std::get_if<KelnRelayError>(&r)) return fmt_relay_error(*e);
  return {};
}

// A payload's fields are judged after the payload is read, so their failures take the place
// where the envelope's reading stopped: its end.
inline std::string field_failure(std::string_view message, std::string_view payload) {
  return "invalid Keln relay wire message: " + std::string(message) + " at line 1 column " +
         std::to_string(envelope(payload).size());
}

inline KelnRelayWirePayload read_payload(std::string_view payload) {
  const auto r = decode_relay_message(envelope(payload), kMaxRelayMessageBytes);
  if (const auto* e = std::get_if<KelnRelayError>(&r)) {
    ADD_FAILURE() << payload << ": " << fmt_relay_error(*e);
    return {};
  }
  return std::get<KelnRelayWireMessage>(r).message;
}

// The payload read as kind T (a failure of the test otherwise).
template <class T>
T read_as(std::string_view payload) {
  const KelnRelayWirePayload p = read_payload(payload);
  EXPECT_TRUE(std::holds_alternative<T>(p)) << payload << " read as " << payload_kind(p);
  return std::holds_alternative<T>(p) ? std::get<T>(p) : T{};
}

// Payload text -> the failure's message (without place).
struct Refusal {
  std::string payload;
  std::string message;
};

inline void expect_refusals(std::initializer_list<Refusal> cases) {
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.payload);
    EXPECT_EQ(failure(envelope(c.payload)), field_failure(c.message, c.payload));
  }
}

}  // namespace tessary::relay::testing
