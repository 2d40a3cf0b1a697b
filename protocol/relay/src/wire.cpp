/*
 * Reads relay messages into the envelope struct and maps payload kinds between names and indices.
 * The byte-span overload views its bytes as characters without copying and forwards to the text
 * overload, which checks the size, scans the text and returns any failure as a KelnRelayError
 * value. The kind lookups rely on kPayloadKinds keeping the order of the variant's alternatives.
 */
#include "tessary/relay/wire.hpp"

namespace tessary::relay {

std::variant<KelnRelayWireMessage, KelnRelayError> decode_relay_message(std::string_view bytes,
                                                                        std::uint64_t max_bytes) {
  if (bytes.size() > max_bytes) return error::WireMessageTooLarge{bytes.size(), max_bytes};
  json::Scanner in(bytes, json::Scanner::Skip::Strict);
  // Must come before the read, which spends the budget; the extra room is 15 * 1,048,576 =
  // 15,728,640 bytes.
  in.set_budget(in.default_budget() + kDiagnosticsBodyRoom);
  KelnRelayWireMessage out{};
  // The end check runs only after a successful read and refuses anything left over behind the
  // message; either failure is then taken from the scanner.
  if (!json::Codec<KelnRelayWireMessage>{}.read(in, out) || !in.end())
    return error::InvalidWireMessage{in.take_error().display()};
  return out;
}

std::variant<KelnRelayWireMessage, KelnRelayError> decode_relay_message(std::span<const std::uint8_t> bytes,
                                                                        std::uint64_t max_bytes) {
  return decode_relay_message(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), max_bytes);
}

bool decode_relay_payload(json::Scanner& in, KelnRelayWirePayload& out) {
  return json::Codec<KelnRelayWirePayload>{}.read(in, out);
}

json::Result<std::size_t> relay_payload_variant_identifier(std::string_view tag) {
  if (const auto i = json::Codec<KelnRelayWirePayload>::desc.variant_id(tag)) return *i;
  return json::Error(json::text::unknown_variant(tag, kPayloadKinds));
}

// The index is the position in the array, so p must hold a payload: a valueless variant's index
// lies outside it.
std::string_view payload_kind(const KelnRelayWirePayload& p) noexcept { return kPayloadKinds[p.index()]; }

}  // namespace tessary::relay
