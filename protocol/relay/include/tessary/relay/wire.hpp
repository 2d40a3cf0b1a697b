#pragma once
// The relay envelope and its payload union: every message of the endpoint relay is one JSON
// text naming the endpoint, the endpoint session, the operator join and the operator, and
// carrying one payload of 44 kinds, tagged on "type". The client only reads them.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "tessary/json/record.hpp"
#include "tessary/relay/chat.hpp"
#include "tessary/relay/clipboard.hpp"
#include "tessary/relay/control.hpp"
#include "tessary/relay/diagnostics.hpp"
#include "tessary/relay/error.hpp"
#include "tessary/relay/files.hpp"
#include "tessary/relay/media.hpp"
#include "tessary/relay/print.hpp"
#include "tessary/relay/shell.hpp"
#include "tessary/relay/webrtc.hpp"

namespace tessary::relay {

// The largest relay message the connection loop accepts.
inline constexpr std::uint64_t kMaxRelayMessageBytes = 268'435'456;
// Room for building a message beyond the JSON layer's share per text byte: a diagnostics body is
// held as a generic document, whose small members cost several times their text, and a full
// list of 4,096 processes must still be read.
inline constexpr std::size_t kDiagnosticsBodyRoom = std::size_t{15} << 20;

// The kinds' names, in their order.
inline constexpr std::array<std::string_view, 44> kPayloadKinds = {
    "capture_frame",      "media_key_handshake", "audio_frame",       "webcam_frame",
    "pointer",            "key",                 "monitor_select",    "monitor_list",
    "monitor_changed",    "special_key",         "set_codec",         "perf_prefs",
    "privacy",            "clipboard_paste",     "clipboard_ack",     "clipboard_request",
    "clipboard_copy",     "clipboard_native",    "chat_message",      "shell",
    "shell_event",        "input_dispatch_ack",  "frame_rendered_ack", "file_offer",
    "file_chunk",         "file_complete",       "file_ack",          "file_save_result",
    "file_request",       "feature_frame",       "webrtc_offer",      "webrtc_answer",
    "webrtc_ice_candidate", "webrtc_ice_complete", "print_announce",  "print_job_request",
    "print_job_chunk",    "print_job_accepted",  "print_job_done",    "print_job_error",
    "diagnostics",        "control_state",       "control_request",   "close"};

namespace payload {

// The diagnostics message, held as a parsed document (keys sorted, the last of a repeated key
// kept); null is a body too. deserialize_diag_message (diagnostics.hpp) reads it.
struct Diagnostics {
  json::Value body{};
  friend bool operator==(const Diagnostics&, const Diagnostics&) = default;
};
constexpr auto describe(json::Tag<Diagnostics>) {
  return json::variant_record<Diagnostics>("KelnRelayWirePayload::Diagnostics",
                                           json::required("body", &Diagnostics::body, json::DocumentCodec{}));
}

}  // namespace payload

using KelnRelayWirePayload =
    std::variant<payload::CaptureFrame, payload::MediaKeyHandshake, payload::AudioFrame, payload::WebcamFrame,
                 payload::Pointer, payload::Key, payload::MonitorSelect, payload::MonitorList,
                 payload::MonitorChanged, payload::SpecialKey, payload::SetCodec, payload::PerfPrefs,
                 payload::Privacy, payload::ClipboardPaste, payload::ClipboardAck, payload::ClipboardRequest,
                 payload::ClipboardCopy, payload::ClipboardNative, payload::ChatMessage, payload::Shell,
                 payload::ShellEvent, payload::InputDispatchAck, payload::FrameRenderedAck, payload::FileOffer,
                 payload::FileChunk, payload::FileComplete, payload::FileAck, payload::FileSaveResult,
                 payload::FileRequest, payload::FeatureFrame, payload::WebRtcOffer, payload::WebRtcAnswer,
                 payload::WebRtcIceCandidate, payload::WebRtcIceComplete, payload::PrintAnnounce,
                 payload::PrintJobRequest, payload::PrintJobChunk, payload::PrintJobAccepted, payload::PrintJobDone,
                 payload::PrintJobError, payload::Diagnostics, payload::ControlState, payload::ControlRequest,
                 payload::Close>;
static_assert(std::variant_size_v<KelnRelayWirePayload> == kPayloadKinds.size());

namespace payload {
template <std::size_t... I>
constexpr auto union_record(std::index_sequence<I...>) {
  return json::tagged<KelnRelayWirePayload>(
      "KelnRelayWirePayload", "type", json::alt<std::variant_alternative_t<I, KelnRelayWirePayload>>(kPayloadKinds[I])...);
}
// Found by argument-dependent lookup through the alternatives' namespace.
constexpr auto describe(json::Tag<KelnRelayWirePayload>) {
  return union_record(std::make_index_sequence<kPayloadKinds.size()>{});
}
}  // namespace payload

struct KelnRelayWireMessage {
  std::string endpoint_id{};
  std::string session_id{};
  std::string join_id{};
  std::string operator_id{};
  KelnRelayWirePayload message;
  friend bool operator==(const KelnRelayWireMessage&, const KelnRelayWireMessage&) = default;
};

constexpr auto describe(json::Tag<KelnRelayWireMessage>) {
  using M = KelnRelayWireMessage;
  return json::record<M>("KelnRelayWireMessage", json::required("endpoint_id", &M::endpoint_id),
                         json::required("session_id", &M::session_id), json::required("join_id", &M::join_id),
                         json::required("operator_id", &M::operator_id), json::required("message", &M::message));
}

// Reads one relay message of at most `max_bytes` bytes (the connection loop passes
// kMaxRelayMessageBytes); a longer one is refused unread. Every JSON string must be UTF-8 and
// the whole message nests at most 127 levels, skipped members included; building it may take the
// JSON layer's memory budget plus kDiagnosticsBodyRoom. A reading failure is
// InvalidWireMessage with the text and the place where reading stopped.
std::variant<KelnRelayWireMessage, KelnRelayError> decode_relay_message(std::string_view bytes,
                                                                        std::uint64_t max_bytes);
// The same over the bytes of a binary or text WebSocket message.
std::variant<KelnRelayWireMessage, KelnRelayError> decode_relay_message(std::span<const std::uint8_t> bytes,
                                                                        std::uint64_t max_bytes);

// Reads a payload at the scanner's place, as the envelope's "message" is read.
bool decode_relay_payload(json::Scanner& in, KelnRelayWirePayload& out);

// The kind's index 0 to 43, or the unknown-variant failure listing all 44 names.
json::Result<std::size_t> relay_payload_variant_identifier(std::string_view tag);

// The kind's name.
std::string_view payload_kind(const KelnRelayWirePayload& p) noexcept;

}  // namespace tessary::relay
