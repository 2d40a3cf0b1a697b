/*
 * Judges a decoded wire payload and turns it into a typed event or an error.
 * validate_relay_payload picks the path by the payload's type. Media frames pass an oversize
 * check, base64 decoding, a length comparison and then their kind's validator; file, signalling,
 * print and diagnostics payloads are wrapped again for converters that also accept payloads of
 * other kinds and refuse them. Checks return nullopt for a pass. No state is kept between calls,
 * and contents are moved rather than copied on the way, so a payload must not be reused after
 * judging.
 */
#include "tessary/keln/relay_validation.hpp"

#include "tessary/clipboard/message_checks.hpp"
#include "tessary/protocol/base64.hpp"
#include "tessary/protocol/printer_records.hpp"
#include "tessary/text.hpp"

#include <type_traits>
#include <utility>

namespace tessary::keln {

namespace {

using relay::KelnRelayError;
using relay::KelnRelayWirePayload;

// Appends the parts in order. Integers must go through num() first, because += on a string would
// take one as a single character.
template <class... Parts>
KelnRelayError invalid(const Parts&... parts) {
  std::string detail;
  ((detail += parts), ...);
  return relay::error::InvalidWireMessage{std::move(detail)};
}

// Used for numbers that are zero as well as for blank texts: a width of 0 is reported as an empty
// "width".
KelnRelayError empty(std::string_view label) { return relay::error::EmptyField{label}; }

std::string num(std::uint64_t n) { return std::to_string(n); }

// A chat text of 8 bytes declared as 10 gives "chat_message text_len mismatch: declared 10, actual
// 8".
std::optional<KelnRelayError> length_mismatch(std::string_view kind, std::string_view what, std::uint64_t declared,
                                              std::uint64_t actual) {
  if (declared == actual) return std::nullopt;
  return invalid(kind, " ", what, " mismatch: declared ", num(declared), ", actual ", num(actual));
}

// The cap is inclusive: a length equal to it passes.
std::optional<KelnRelayError> too_large(std::string_view kind, std::uint64_t length, std::uint64_t cap) {
  if (length <= cap) return std::nullopt;
  return invalid(kind, " payload too large: ", num(length), " > ", num(cap));
}

// The answer for kinds that this layer refuses to turn into events.
KelnRelayError forwarded_opaquely(std::string_view kind) {
  return invalid(kind, " must be forwarded opaquely, not decoded");
}

// Widens the result of a kind's own validator to the common event type; an error passes through
// unchanged.
template <class T>
RelayResult<KelnRelayEvent> as_event(RelayResult<T>&& r) {
  if (auto* e = std::get_if<KelnRelayError>(&r)) return std::move(*e);
  return KelnRelayEvent(std::move(std::get<T>(r)));
}

// The checks of each frame kind that need only the data's size, in the order the kind's
// validation makes them.
std::optional<KelnRelayError> capture_checks(std::string_view codec, std::uint32_t width, std::uint32_t height,
                                             std::uint64_t size) {
  // The order of the checks decides which error a frame with several faults reports. Here size
  // comes first, in webcam_checks last. An empty payload passes, since a capture frame may have no
  // data.
  if (auto e = too_large("capture_frame", size, kMaxFrameBytes)) return e;
  if (is_blank(codec)) return empty("codec");
  if (width == 0) return empty("width");
  if (height == 0) return empty("height");
  return std::nullopt;
}
std::optional<KelnRelayError> audio_checks(std::string_view codec, std::uint32_t sample_rate, std::uint8_t channels,
                                           std::uint64_t size) {
  if (is_blank(codec)) return empty("audio_codec");
  // Unlike capture and webcam frames, an audio frame without data is refused.
  if (size == 0) return invalid("audio_frame payload must not be empty");
  if (auto e = too_large("audio_frame", size, kMaxFrameBytes)) return e;
  if (sample_rate == 0) return empty("audio_sample_rate");
  if (channels == 0) return empty("audio_channels");
  return std::nullopt;
}
std::optional<KelnRelayError> webcam_checks(std::string_view codec, std::uint32_t width, std::uint32_t height,
                                            std::uint64_t size) {
  if (is_blank(codec)) return empty("codec");
  if (width == 0) return empty("width");
  if (height == 0) return empty("height");
  // Reached only with a codec and nonzero dimensions, so an oversized frame with a blank codec is
  // reported as lacking the codec.
  if (auto e = too_large("webcam_frame", size, kMaxFrameBytes)) return e;
  return std::nullopt;
}

// The decoded size of a canonical base64 text, from its length and padding alone; 0 for a text
// that cannot be canonical (the decoder then tells why).
std::uint64_t b64_size(const std::string& text) {
  // Also guarantees at least four characters, so the look at the second last one below stays in
  // range.
  if (text.size() % 4 != 0 || text.empty()) return 0;
  // Only the last two characters are looked at: "QUJD" has no padding and gives 3 bytes, "QUI="
  // gives 4 / 4 * 3 - 1 = 2, and "QQ==" gives 1.
  const std::size_t pad = text.back() != '=' ? 0 : text[text.size() - 2] != '=' ? 1 : 2;
  return text.size() / 4 * 3 - pad;
}

// Data that would come from payload_b64 and be over the frame cap is never decoded: the text is
// checked, and the result is a fault of the text, the length mismatch, or the size the kind's
// checks then refuse.
std::optional<RelayResult<std::uint64_t>> oversized_b64(std::uint64_t payload_len,
                                                         const std::vector<std::uint8_t>& payload,
                                                         const std::optional<std::string>& payload_b64) {
  // nullopt means that the normal decoding path applies: raw bytes are present, there is no text,
  // or the text decodes to at most the cap.
  if (!payload.empty() || !payload_b64 || b64_size(*payload_b64) <= kMaxFrameBytes) return std::nullopt;
  std::size_t decoded = 0;
  // The check yields the decoded size without an output buffer, so even a very long text costs no
  // second allocation.
  if (auto fault = protocol::base64_check(*payload_b64, decoded))
    return invalid("capture_frame payload_b64 decode failed: ", fault->message());
  if (auto e = length_mismatch("capture_frame", "payload_b64 length", payload_len, decoded)) return std::move(*e);
  // A size over the cap, held as a value so that the caller can run its kind's checks on it in
  // their usual order.
  return std::uint64_t{decoded};
}

// The refusal of an oversized frame, by the kind's checks on its size alone.
template <class Checks>
std::optional<KelnRelayError> refuse_oversized(const std::optional<RelayResult<std::uint64_t>>& big, Checks checks) {
  // The frame is not oversized; the caller goes on to decode it.
  if (!big) return std::nullopt;
  // A fault of the text or a wrong declared length is reported ahead of blank fields and the cap.
  if (const auto* e = std::get_if<KelnRelayError>(&*big)) return *e;
  // The size is over kMaxFrameBytes and each kind's checks include that cap, so a refusal follows;
  // the kind's order decides whether a blank field is named instead.
  return checks(std::get<std::uint64_t>(*big));
}

RelayResult<KelnRelayEvent> capture_frame(rp::CaptureFrame& f) {
  // A capture frame with neither bytes nor text describes only the format. With payload_len 5000
  // it yields an event with empty data and length 5000, where the length check further down would
  // have refused it.
  if (!f.payload_b64 && f.payload.empty())
    return as_event(validate_frame_format(f.frame_id, std::move(f.codec), f.width, f.height, f.payload_len));
  if (auto e = refuse_oversized(oversized_b64(f.payload_len, f.payload, f.payload_b64),
                                [&](std::uint64_t n) { return capture_checks(f.codec, f.width, f.height, n); }))
    return std::move(*e);
  // Takes the data out of the frame. The checks above had to come first, as they still read the
  // text and the codec.
  auto data = decode_payload_b64(f.payload_len, f.payload, f.payload_b64);
  if (auto* e = std::get_if<KelnRelayError>(&data)) return std::move(*e);
  auto& bytes = std::get<std::vector<std::uint8_t>>(data);
  // Needed for raw bytes, which decode_payload_b64 returns without comparing them to payload_len;
  // decoded text has been compared there already.
  if (auto e = length_mismatch("capture_frame", "payload_len", f.payload_len, bytes.size())) return std::move(*e);
  return as_event(validate_capture_frame(f.frame_id, std::move(f.codec), f.width, f.height, std::move(bytes)));
}

// There is no format-only form for audio. With neither bytes nor text, a payload_len of 100 fails
// as a mismatch with 0, and a payload_len of 0 fails in audio_checks.
RelayResult<KelnRelayEvent> audio_frame(rp::AudioFrame& f) {
  if (auto e = refuse_oversized(oversized_b64(f.payload_len, f.payload, f.payload_b64),
                                [&](std::uint64_t n) { return audio_checks(f.codec, f.sample_rate, f.channels, n); }))
    return std::move(*e);
  auto data = decode_payload_b64(f.payload_len, f.payload, f.payload_b64);
  if (auto* e = std::get_if<KelnRelayError>(&data)) return std::move(*e);
  auto& bytes = std::get<std::vector<std::uint8_t>>(data);
  if (auto e = length_mismatch("audio_frame", "payload_len", f.payload_len, bytes.size())) return std::move(*e);
  return as_event(validate_audio_frame(f.seq, std::move(f.codec), f.sample_rate, f.channels, f.samples_per_channel,
                                       std::move(bytes)));
}

// Follows the same steps as audio_frame, but webcam_checks allows an empty payload, so a frame
// with no data and payload_len 0 passes if its other fields are valid.
RelayResult<KelnRelayEvent> webcam_frame(rp::WebcamFrame& f) {
  if (auto e = refuse_oversized(oversized_b64(f.payload_len, f.payload, f.payload_b64),
                                [&](std::uint64_t n) { return webcam_checks(f.codec, f.width, f.height, n); }))
    return std::move(*e);
  auto data = decode_payload_b64(f.payload_len, f.payload, f.payload_b64);
  if (auto* e = std::get_if<KelnRelayError>(&data)) return std::move(*e);
  auto& bytes = std::get<std::vector<std::uint8_t>>(data);
  if (auto e = length_mismatch("webcam_frame", "payload_len", f.payload_len, bytes.size())) return std::move(*e);
  return as_event(validate_webcam_frame(f.frame_id, std::move(f.codec), f.width, f.height, std::move(f.origin),
                                        std::move(bytes)));
}

RelayResult<KelnRelayEvent> chat_message(rp::ChatMessage& m) {
  // text_len counts bytes, while the cap in validate_chat_text counts characters: "é" in UTF-8 has
  // a text_len of 2 and counts as 1 there.
  if (auto e = length_mismatch("chat_message", "text_len", m.text_len, m.text.size())) return std::move(*e);
  if (auto e = validate_chat_text(m.text)) return std::move(*e);
  return KelnRelayEvent(std::move(m));
}

RelayResult<KelnRelayEvent> control_request(rp::ControlRequest& r) {
  // Starts as Request, so the chain below only has to change the action for the other two names
  // and refuse unknown ones. The comparison is exact, including case.
  ControlRequestEvent out{ControlAction::Request, std::move(r.target_join_id)};
  if (r.action == "grant") out.action = ControlAction::Grant;
  else if (r.action == "release") out.action = ControlAction::Release;
  else if (r.action != "request") return invalid("unknown collab control action: ", r.action);
  return KelnRelayEvent(RelayControl(std::move(out)));
}

template <class T>
RelayResult<KelnRelayEvent> clipboard_text(T& m, std::string_view kind) {
  // The length is in bytes. `kind` lets paste and copy share this check and still be named in the
  // error.
  if (auto e = length_mismatch(kind, "text_len", m.text_len, m.text.size())) return std::move(*e);
  // A paste becomes a command, a copy an event of its own. The choice is made at compile time
  // because the two results are built from different types.
  if constexpr (std::is_same_v<T, rp::ClipboardPaste>) return KelnRelayEvent(RelayCommand(std::move(m)));
  else return KelnRelayEvent(std::move(m));
}

RelayResult<KelnRelayEvent> clipboard_native(rp::ClipboardNative& m) {
  // A finding means a refusal; the message is moved into the event only after the check has
  // passed.
  if (auto finding = clipboard::validate_clipboard_msg(m.native))
    return relay::invalid_wire_message(clipboard::display(*finding));
  return KelnRelayEvent(std::move(m));
}

// Shared by the printer announcement and the job request; `what` tells in the error which of the
// two was refused.
std::optional<KelnRelayError> unsupported_mime(std::string_view what, std::string_view mime) {
  if (protocol::is_accepted_document_format(mime)) return std::nullopt;
  return invalid(what, ": unsupported mime ", mime);
}

// The list and the change notice carry the same fields, so both become one event type, and
// `Changed` records which of them arrived.
template <bool Changed, class M>
MonitorsEvent monitors_event(M& m) {
  return {rp::MonitorList{std::move(m.monitors), m.selected_output_index, m.primary_output_index, m.monitor_count,
                          m.runtime_present, m.selection_ready},
          Changed};
}

// Compares exact types, so callers must strip references and const first, as the visitors do with
// std::decay_t.
template <class P, class... Kinds>
inline constexpr bool is_one_of = (std::is_same_v<P, Kinds> || ...);
// A type listed here must also be an alternative of RelayFileMessage and have a transfer_id, or
// validate_file_message and validate_file_chunk stop compiling.
template <class P>
inline constexpr bool is_file_kind = is_one_of<P, rp::FileOffer, rp::FileChunk, rp::FileComplete, rp::FileAck,
                                               rp::FileSaveResult, rp::FileRequest>;
// Apart from PrintAnnounce, the types here need a job_id, which validate_print_payload reads from
// each of them.
template <class P>
inline constexpr bool is_print_kind = is_one_of<P, rp::PrintAnnounce, rp::PrintJobRequest, rp::PrintJobChunk,
                                                rp::PrintJobAccepted, rp::PrintJobDone, rp::PrintJobError>;
// signal_from_payload tests these four types one by one, so a type added here needs a branch there
// too; otherwise it is refused at run time.
template <class P>
inline constexpr bool is_signal_kind =
    is_one_of<P, rp::WebRtcOffer, rp::WebRtcAnswer, rp::WebRtcIceCandidate, rp::WebRtcIceComplete>;

}  // namespace

// The parameter does not hide the namespace, because lookup before :: considers only namespaces
// and types. Without the qualifier the function would call itself.
bool is_blank(std::string_view text) { return text::is_blank(text); }

RelayResult<std::vector<std::uint8_t>> decode_payload_b64(std::uint64_t payload_len, std::vector<std::uint8_t>& payload,
                                                          std::optional<std::string>& payload_b64) {
  // The text leaves the frame on every path, including failures and the case where raw bytes win.
  std::optional<std::string> b64 = std::exchange(payload_b64, std::nullopt);
  // Raw bytes take precedence over the text, which is then dropped unread. Their length is not
  // checked here; callers compare it with payload_len.
  if (!payload.empty()) return std::exchange(payload, {});
  // With no data at all the declared length is ignored here too, so a caller that needs it to
  // match must check.
  if (!b64) return std::vector<std::uint8_t>{};
  const std::string& text = *b64;
  // The decoded size follows from the text's length and padding alone, so a declared length that
  // cannot match costs no buffer; the faults of the text still come first.
  if (b64_size(text) != payload_len) {
    // For "QUJD" declared as 5, the size from the text is 3, so the check runs without a buffer
    // and the answer is "declared 5, actual 3".
    std::size_t decoded = 0;
    if (auto fault = protocol::base64_check(text, decoded))
      return invalid("capture_frame payload_b64 decode failed: ", fault->message());
    return invalid("capture_frame payload_b64 length mismatch: declared ", num(payload_len), ", actual ", num(decoded));
  }
  // Reached only when the text's expected size equals payload_len, which limits what decoding
  // allocates to the declared length.
  std::vector<std::uint8_t> out;
  if (auto fault = protocol::base64_decode(text, out))
    return invalid("capture_frame payload_b64 decode failed: ", fault->message());
  // The padding rule above can misjudge only texts the decoder refuses.
  if (auto e = length_mismatch("capture_frame", "payload_b64 length", payload_len, out.size())) return std::move(*e);
  return out;
}

RelayResult<FrameEvent> validate_capture_frame(std::uint64_t frame_id, std::string codec, std::uint32_t width,
                                               std::uint32_t height, std::vector<std::uint8_t> data) {
  if (auto e = capture_checks(codec, width, height, data.size())) return std::move(*e);
  // Taken before the move: the initializers below run from left to right, so data.size() in the
  // last place would read a vector already emptied.
  const std::uint64_t length = data.size();
  return FrameEvent{frame_id, std::move(codec), width, height, std::move(data), length};
}

// Makes the event of a frame without data. payload_len is carried over as declared, and
// kMaxFrameBytes is not applied to it, since no bytes are held.
RelayResult<FrameEvent> validate_frame_format(std::uint64_t frame_id, std::string codec, std::uint32_t width,
                                              std::uint32_t height, std::uint64_t payload_len) {
  if (is_blank(codec)) return empty("codec");
  if (width == 0) return empty("width");
  if (height == 0) return empty("height");
  return FrameEvent{frame_id, std::move(codec), width, height, {}, payload_len};
}

RelayResult<AudioEvent> validate_audio_frame(std::uint64_t seq, std::string codec, std::uint32_t sample_rate,
                                             std::uint8_t channels, std::uint32_t samples_per_channel,
                                             std::vector<std::uint8_t> data) {
  // samples_per_channel is not among the checked values and reaches the event as it came, zero
  // included.
  if (auto e = audio_checks(codec, sample_rate, channels, data.size())) return std::move(*e);
  const std::uint64_t length = data.size();
  // AudioEvent takes samples_per_channel ahead of channels, the reverse of this function's
  // parameters; keep the order when editing either.
  return AudioEvent{seq, std::move(codec), sample_rate, samples_per_channel, channels, std::move(data), length};
}

RelayResult<WebcamEvent> validate_webcam_frame(std::uint64_t frame_id, std::string codec, std::uint32_t width,
                                               std::uint32_t height, std::string origin,
                                               std::vector<std::uint8_t> data) {
  if (auto e = webcam_checks(codec, width, height, data.size())) return std::move(*e);
  const std::uint64_t length = data.size();
  // origin sits between codec and width in WebcamEvent and is passed on unchecked.
  return WebcamEvent{frame_id, std::move(codec), std::move(origin), width, height, std::move(data), length};
}

std::optional<KelnRelayError> validate_chat_text(std::string_view text) {
  if (is_blank(text)) return empty("chat_text");
  // Texts from the reader are UTF-8; anything else counts by its bytes, which is never less.
  const std::uint64_t chars = text::count_scalars(text).value_or(text.size());
  // The cap is inclusive and applies to characters, so a text within it may hold more bytes than
  // kMaxChatChars.
  if (chars > kMaxChatChars) return invalid("chat_message text too long: ", num(chars), " > ", num(kMaxChatChars));
  return std::nullopt;
}

// Narrows any wire payload to a file message. Being taken by value, the payload is gone
// afterwards, whether it was accepted or not.
RelayResult<RelayFileMessage> validate_file_message(KelnRelayWirePayload payload) {
  std::optional<RelayFileMessage> message = std::visit(
      [](auto& p) -> std::optional<RelayFileMessage> {
        using P = std::decay_t<decltype(p)>;
        // The condition must be resolved at compile time: for other kinds the conversion to
        // RelayFileMessage would not compile.
        if constexpr (is_file_kind<P>) return RelayFileMessage(std::move(p));
        else return std::nullopt;
      },
      payload);
  if (!message) return invalid("payload is not a file transfer message");
  // Runs on the narrowed message, so that other code holding a RelayFileMessage can apply the same
  // rules without a wire payload.
  if (auto e = validate_file_chunk(*message)) return std::move(*e);
  return std::move(*message);
}

// Judges each file kind, not only chunks. Kinds without a branch below, such as FileAck, need just
// a transfer_id.
std::optional<KelnRelayError> validate_file_chunk(const RelayFileMessage& message) {
  return std::visit(
      [](const auto& m) -> std::optional<KelnRelayError> {
        using M = std::decay_t<decltype(m)>;
        if (is_blank(m.transfer_id)) return empty("transfer_id");
        if constexpr (std::is_same_v<M, rp::FileOffer>) {
          if (is_blank(m.file_name)) return empty("file_name");
          if (is_blank(m.sha256)) return empty("sha256");
        } else if constexpr (std::is_same_v<M, rp::FileChunk>) {
          // The declared length is compared before the cap, so a chunk with both faults reports
          // the mismatch.
          if (auto e = length_mismatch("file_chunk", "payload_len", m.payload_len, m.payload.size())) return e;
          if (auto e = too_large("file_chunk", m.payload.size(), kMaxFileChunkBytes)) return e;
        } else if constexpr (std::is_same_v<M, rp::FileRequest>) {
          if (is_blank(m.path)) return empty("path");
        }
        return std::nullopt;
      },
      message);
}

// Each branch requires the one text that its kind is useless without, then moves the whole message
// into the signal. Only presence is checked; the SDP and the candidate are not parsed.
RelayResult<RelaySignal> signal_from_payload(KelnRelayWirePayload payload) {
  if (auto* o = std::get_if<rp::WebRtcOffer>(&payload)) {
    if (is_blank(o->sdp)) return empty("webrtc_offer_sdp");
    return RelaySignal(std::move(*o));
  }
  if (auto* a = std::get_if<rp::WebRtcAnswer>(&payload)) {
    if (is_blank(a->sdp)) return empty("webrtc_answer_sdp");
    return RelaySignal(std::move(*a));
  }
  if (auto* c = std::get_if<rp::WebRtcIceCandidate>(&payload)) {
    if (is_blank(c->candidate)) return empty("webrtc_ice_candidate");
    return RelaySignal(std::move(*c));
  }
  // This kind is only a marker, so a fresh value is returned instead of moving the received one.
  if (std::holds_alternative<rp::WebRtcIceComplete>(payload)) return RelaySignal(rp::WebRtcIceComplete{});
  return invalid("payload is not a WebRTC signalling message");
}

// Works like validate_file_message: the visitor yields a value only for the print kinds, and the
// narrowed message is then checked as a whole.
RelayResult<RelayPrintMessage> print_message_from_payload(KelnRelayWirePayload payload) {
  std::optional<RelayPrintMessage> message = std::visit(
      [](auto& p) -> std::optional<RelayPrintMessage> {
        using P = std::decay_t<decltype(p)>;
        if constexpr (is_print_kind<P>) return RelayPrintMessage(std::move(p));
        else return std::nullopt;
      },
      payload);
  if (!message) return invalid("payload is not a print message");
  if (auto e = validate_print_payload(*message)) return std::move(*e);
  return std::move(*message);
}

std::optional<KelnRelayError> validate_print_payload(const RelayPrintMessage& message) {
  return std::visit(
      [](const auto& m) -> std::optional<KelnRelayError> {
        using M = std::decay_t<decltype(m)>;
        // An announcement concerns printers, not a job, so it is handled apart from the job_id
        // check that the other kinds share.
        if constexpr (std::is_same_v<M, rp::PrintAnnounce>) {
          // The count is tested before the loop, which bounds the work done on one announcement.
          // An empty list passes.
          if (m.printers.size() > kMaxAnnouncedPrinters) return invalid("print announce: too many printers");
          for (const protocol::PrinterDescriptor& printer : m.printers) {
            // The id limit is in bytes and inclusive. One bad printer refuses the whole
            // announcement, not just its own entry.
            if (is_blank(printer.id) || printer.id.size() > kMaxPrinterIdBytes)
              return invalid("print announce: printer id missing or too long");
            // A printer that lists no formats passes; the first format that is not accepted ends
            // the check.
            for (const std::string& mime : printer.mime_supported)
              if (auto e = unsupported_mime("print announce", mime)) return e;
          }
          return std::nullopt;
        } else {
          if (is_blank(m.job_id)) return empty("print job_id");
          if constexpr (std::is_same_v<M, rp::PrintJobRequest>) {
            if (is_blank(m.printer_id)) return empty("print printer_id");
            // A nullopt from here is the pass of the whole request, as this is its last check.
            return unsupported_mime("print job_request", m.mime_type);
          } else if constexpr (std::is_same_v<M, rp::PrintJobChunk>) {
            if (auto e = length_mismatch("print job_chunk", "payload_len", m.payload_len, m.payload.size())) return e;
            // Print chunks have their own cap, separate from that of file chunks.
            return too_large("print job_chunk", m.payload.size(), kMaxPrintChunkBytes);
          }
          return std::nullopt;
        }
      },
      message);
}

RelayResult<relay::KelnDiagMessage> diag_message_from_payload(KelnRelayWirePayload payload) {
  auto* p = std::get_if<rp::Diagnostics>(&payload);
  if (p == nullptr) return invalid("payload is not a diagnostics message");
  // Consumes the body. The wire layer delivers it undecoded, so faults in its structure first show
  // up here.
  json::Result<relay::KelnDiagMessage> read = relay::deserialize_diag_message(std::move(p->body));
  if (!read) return invalid("diagnostics decode failed: ", read.error().display());
  // Decoding settles only the structure; this second pass judges the values, and its findings get
  // a different prefix so that the two can be told apart.
  if (auto finding = clipboard::validate_diag_msg(*read))
    return invalid("diagnostics message invalid: ", clipboard::display(*finding));
  return std::move(*read);
}

// The entry point for received payloads. The visitor works on a reference into `payload`, so the
// helpers it calls move fields out of this function's own copy.
RelayResult<KelnRelayEvent> validate_relay_payload(KelnRelayWirePayload payload) {
  return std::visit(
      [&payload](auto& p) -> RelayResult<KelnRelayEvent> {
        using P = std::decay_t<decltype(p)>;
        // Read before a branch moves anything. It needs the whole variant, which is why the lambda
        // captures `payload` next to the alternative it visits.
        const std::string_view kind = relay::payload_kind(payload);
        if constexpr (std::is_same_v<P, rp::CaptureFrame>) return capture_frame(p);
        else if constexpr (std::is_same_v<P, rp::AudioFrame>) return audio_frame(p);
        else if constexpr (std::is_same_v<P, rp::WebcamFrame>) return webcam_frame(p);
        else if constexpr (std::is_same_v<P, rp::MediaKeyHandshake> || std::is_same_v<P, rp::SetCodec> ||
                           std::is_same_v<P, rp::PerfPrefs> || std::is_same_v<P, rp::Privacy> ||
                           std::is_same_v<P, rp::FeatureFrame>)
          return forwarded_opaquely(kind);
        else if constexpr (std::is_same_v<P, rp::Key>) {
          // The code is the only field of a key event that is checked; the rest goes into the
          // command as it came.
          if (is_blank(p.code)) return empty("key_code");
          return KelnRelayEvent(RelayCommand(std::move(p)));
        } else if constexpr (std::is_same_v<P, rp::MonitorSelect>) {
          if (is_blank(p.monitor_id)) return empty("monitor_id");
          return KelnRelayEvent(RelayCommand(std::move(p)));
        } else if constexpr (std::is_same_v<P, rp::Pointer> || std::is_same_v<P, rp::SpecialKey> ||
                             std::is_same_v<P, rp::ClipboardRequest> || std::is_same_v<P, rp::FrameRenderedAck>)
          return KelnRelayEvent(RelayCommand(std::move(p)));
        else if constexpr (std::is_same_v<P, rp::ClipboardAck> || std::is_same_v<P, rp::Shell> ||
                           std::is_same_v<P, rp::ShellEvent> || std::is_same_v<P, rp::InputDispatchAck> ||
                           std::is_same_v<P, rp::Close>) {
          // Of the kinds in this group only Close has a required field; the others pass through
          // without a check.
          if constexpr (std::is_same_v<P, rp::Close>)
            if (is_blank(p.reason)) return empty("close_reason");
          return KelnRelayEvent(std::move(p));
        } else if constexpr (std::is_same_v<P, rp::ChatMessage>) return chat_message(p);
        else if constexpr (std::is_same_v<P, rp::MonitorList>) return KelnRelayEvent(monitors_event<false>(p));
        else if constexpr (std::is_same_v<P, rp::MonitorChanged>) return KelnRelayEvent(monitors_event<true>(p));
        else if constexpr (std::is_same_v<P, rp::ControlState>) return KelnRelayEvent(RelayControl(std::move(p)));
        else if constexpr (std::is_same_v<P, rp::ControlRequest>) return control_request(p);
        else if constexpr (is_file_kind<P>)
          return as_event(validate_file_message(KelnRelayWirePayload(std::in_place_type<P>, std::move(p))));
        else if constexpr (is_signal_kind<P>)
          return as_event(signal_from_payload(KelnRelayWirePayload(std::in_place_type<P>, std::move(p))));
        else if constexpr (std::is_same_v<P, rp::ClipboardPaste> || std::is_same_v<P, rp::ClipboardCopy>)
          return clipboard_text(p, kind);
        else if constexpr (std::is_same_v<P, rp::ClipboardNative>) return clipboard_native(p);
        else if constexpr (is_print_kind<P>)
          return as_event(print_message_from_payload(KelnRelayWirePayload(std::in_place_type<P>, std::move(p))));
        else {
          // A wire kind that no branch above handles ends up here and stops the build, so a new
          // kind cannot slip through unjudged.
          static_assert(std::is_same_v<P, rp::Diagnostics>, "every kind is judged");
          // The converter wants a whole payload, so the alternative is moved into a new variant;
          // in_place_type names it outright instead of leaving the choice to conversion.
          return as_event(diag_message_from_payload(KelnRelayWirePayload(std::in_place_type<P>, std::move(p))));
        }
      },
      payload);
}

}  // namespace tessary::keln
