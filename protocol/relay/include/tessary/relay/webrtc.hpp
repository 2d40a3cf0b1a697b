#pragma once
// Relay payloads of WebRTC negotiation: offer, answer, one ICE candidate at a time, and the
// notice that no more candidates follow.

#include <cstdint>
#include <optional>
#include <string>

#include "tessary/json/record.hpp"

namespace tessary::relay::payload {

struct WebRtcOffer {
  std::string sdp{};
  friend bool operator==(const WebRtcOffer&, const WebRtcOffer&) = default;
};
struct WebRtcAnswer {
  std::string sdp{};
  friend bool operator==(const WebRtcAnswer&, const WebRtcAnswer&) = default;
};
// Also read under the WebRTC member names "sdpMid" and "sdpMLineIndex" (and "sdp_m_line_index").
struct WebRtcIceCandidate {
  std::string candidate{};
  std::optional<std::string> sdp_mid{};
  std::optional<std::uint16_t> sdp_mline_index{};
  friend bool operator==(const WebRtcIceCandidate&, const WebRtcIceCandidate&) = default;
};
struct WebRtcIceComplete {
  friend bool operator==(const WebRtcIceComplete&, const WebRtcIceComplete&) = default;
};

constexpr auto describe(json::Tag<WebRtcOffer>) {
  return json::variant_record<WebRtcOffer>("KelnRelayWirePayload::WebRtcOffer", json::required("sdp", &WebRtcOffer::sdp));
}
constexpr auto describe(json::Tag<WebRtcAnswer>) {
  return json::variant_record<WebRtcAnswer>("KelnRelayWirePayload::WebRtcAnswer",
                                            json::required("sdp", &WebRtcAnswer::sdp));
}
constexpr auto describe(json::Tag<WebRtcIceCandidate>) {
  using W = WebRtcIceCandidate;
  return json::variant_record<W>(
      "KelnRelayWirePayload::WebRtcIceCandidate", json::required("candidate", &W::candidate),
      json::defaulted("sdp_mid", &W::sdp_mid).alias("sdpMid"),
      json::defaulted("sdp_mline_index", &W::sdp_mline_index).alias("sdpMLineIndex").alias("sdp_m_line_index"));
}
constexpr auto describe(json::Tag<WebRtcIceComplete>) {
  return json::variant_record<WebRtcIceComplete>("KelnRelayWirePayload::WebRtcIceComplete");
}

}  // namespace tessary::relay::payload
