#pragma once
// Judging a relay payload that has been read: its values, lengths and caps. The readers check
// only JSON types and ranges; nothing acts on a payload before it passes here. Pure functions:
// no log, no shared state.

#include "tessary/keln/endpoint_frame.hpp"
#include "tessary/relay/wire.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tessary::keln {

template <class T>
using RelayResult = std::variant<T, relay::KelnRelayError>;

namespace rp = relay::payload;

// The three frame kinds, their data chosen and decoded. The screen frame's payload_len is the
// declared one (non-zero with an empty payload for a frame that only announces its format); the
// others' is the length of their data.
struct FrameEvent {
  std::uint64_t frame_id = 0;
  std::string codec;  // as sent, untrimmed
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> payload;
  std::uint64_t payload_len = 0;
  friend bool operator==(const FrameEvent&, const FrameEvent&) = default;
};
struct AudioEvent {
  std::uint64_t seq = 0;
  std::string codec;
  std::uint32_t sample_rate = 0;
  std::uint32_t samples_per_channel = 0;
  std::uint8_t channels = 0;
  std::vector<std::uint8_t> payload;
  std::uint64_t payload_len = 0;
  friend bool operator==(const AudioEvent&, const AudioEvent&) = default;
};
struct WebcamEvent {
  std::uint64_t frame_id = 0;
  std::string codec;
  std::string origin;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> payload;
  std::uint64_t payload_len = 0;
  friend bool operator==(const WebcamEvent&, const WebcamEvent&) = default;
};

using RelayCommand = std::variant<rp::Pointer, rp::Key, rp::MonitorSelect, rp::SpecialKey, rp::ClipboardPaste,
                                  rp::ClipboardRequest, rp::FrameRenderedAck>;
using RelayFileMessage =
    std::variant<rp::FileOffer, rp::FileChunk, rp::FileComplete, rp::FileAck, rp::FileSaveResult, rp::FileRequest>;
using RelaySignal = std::variant<rp::WebRtcOffer, rp::WebRtcAnswer, rp::WebRtcIceCandidate, rp::WebRtcIceComplete>;
using RelayPrintMessage = std::variant<rp::PrintAnnounce, rp::PrintJobRequest, rp::PrintJobChunk,
                                       rp::PrintJobAccepted, rp::PrintJobDone, rp::PrintJobError>;

// monitor_list and monitor_changed, told apart by `changed`.
struct MonitorsEvent {
  rp::MonitorList monitors;
  bool changed = false;
  friend bool operator==(const MonitorsEvent&, const MonitorsEvent&) = default;
};

enum class ControlAction : std::uint8_t { Request, Grant, Release };
struct ControlRequestEvent {
  ControlAction action = ControlAction::Request;
  std::optional<std::string> target_join_id;
  friend bool operator==(const ControlRequestEvent&, const ControlRequestEvent&) = default;
};
using RelayControl = std::variant<rp::ControlState, ControlRequestEvent>;

// A judged inbound payload. The relay session acts on FrameEvent alone.
using KelnRelayEvent =
    std::variant<FrameEvent, AudioEvent, WebcamEvent, RelayCommand, rp::ClipboardAck, rp::ClipboardCopy,
                 rp::ClipboardNative, rp::ChatMessage, rp::Shell, rp::ShellEvent, rp::InputDispatchAck,
                 RelayFileMessage, RelaySignal, MonitorsEvent, RelayPrintMessage, relay::KelnDiagMessage,
                 RelayControl, rp::Close>;

// Screen, webcam and audio data over this many bytes is refused.
inline constexpr std::uint64_t kMaxFrameBytes = 16'777'216;
// File chunks over this many bytes are refused.
inline constexpr std::uint64_t kMaxFileChunkBytes = 65'536;
// Chat texts over this many characters are refused.
inline constexpr std::uint64_t kMaxChatChars = 4000;
// Print announcements of more printers, printer ids of more bytes and print chunks of more
// bytes are refused.
inline constexpr std::size_t kMaxAnnouncedPrinters = 64;
inline constexpr std::size_t kMaxPrinterIdBytes = 128;
inline constexpr std::uint64_t kMaxPrintChunkBytes = 65'536;

// The event of a payload, or the first refusal. Takes the payload; texts and bytes move into the
// event. A native clipboard message is judged by clipboard::validate_clipboard_msg, a diagnostics
// body read and judged by clipboard::validate_diag_msg (tessary/clipboard/message_checks.hpp).
RelayResult<KelnRelayEvent> validate_relay_payload(relay::KelnRelayWirePayload payload);

// Empty, or only Unicode White_Space.
bool is_blank(std::string_view text);

// A frame's data: `payload` when it is not empty, else `payload_b64` decoded (strict base64,
// compared with `payload_len`), else nothing. Takes both fields.
RelayResult<std::vector<std::uint8_t>> decode_payload_b64(std::uint64_t payload_len, std::vector<std::uint8_t>& payload,
                                                          std::optional<std::string>& payload_b64);

// The checks of a screen frame with data, and of one that only announces its format.
RelayResult<FrameEvent> validate_capture_frame(std::uint64_t frame_id, std::string codec, std::uint32_t width,
                                               std::uint32_t height, std::vector<std::uint8_t> data);
RelayResult<FrameEvent> validate_frame_format(std::uint64_t frame_id, std::string codec, std::uint32_t width,
                                              std::uint32_t height, std::uint64_t payload_len);
RelayResult<AudioEvent> validate_audio_frame(std::uint64_t seq, std::string codec, std::uint32_t sample_rate,
                                             std::uint8_t channels, std::uint32_t samples_per_channel,
                                             std::vector<std::uint8_t> data);
RelayResult<WebcamEvent> validate_webcam_frame(std::uint64_t frame_id, std::string codec, std::uint32_t width,
                                               std::uint32_t height, std::string origin,
                                               std::vector<std::uint8_t> data);

// A chat text: not blank, at most kMaxChatChars characters.
std::optional<relay::KelnRelayError> validate_chat_text(std::string_view text);

// The file kinds: the message of the kind, checked by validate_file_chunk (which judges every
// variant, not only chunks). A payload of another family is refused.
RelayResult<RelayFileMessage> validate_file_message(relay::KelnRelayWirePayload payload);
std::optional<relay::KelnRelayError> validate_file_chunk(const RelayFileMessage& message);

// The WebRTC kinds as a checked signal. A payload of another family is refused.
RelayResult<RelaySignal> signal_from_payload(relay::KelnRelayWirePayload payload);

// The print kinds: the message of the kind, checked by validate_print_payload (printer count, ids
// and document formats, job ids, chunk lengths). A payload of another family is refused.
RelayResult<RelayPrintMessage> print_message_from_payload(relay::KelnRelayWirePayload payload);
std::optional<relay::KelnRelayError> validate_print_payload(const RelayPrintMessage& message);

// A diagnostics payload's body read into its message and checked. A payload of another family
// is refused.
RelayResult<relay::KelnDiagMessage> diag_message_from_payload(relay::KelnRelayWirePayload payload);

// What the endpoint-frame decoder reads of a screen-frame event; it points into the event.
inline FrameView frame_view(const FrameEvent& frame) {
  return {frame.frame_id, frame.codec, frame.width, frame.height, frame.payload};
}

}  // namespace tessary::keln
