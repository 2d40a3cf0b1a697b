/*
 * Defines the media records as plain values and, for each, a describe overload that lists its JSON
 * keys, members and whether a key may be missing. Reading fills a record from that list; meaning,
 * such as whether a codec name is known or a size is usable, is left to the later validation.
 * Picture and sound records keep the announced payload_len apart from the two possible carriers,
 * payload and payload_b64, so a user of the record has to see which one is filled. Defaults in the
 * structs matter, because a left-off defaulted key yields the same value as an explicit one.
 */
#pragma once
// Relay payloads that carry or steer the endpoint's pictures and sound: screen, webcam and audio
// frames, the rendered-frame report, the media key exchange, codec, performance, privacy and
// feature data. Readers judge JSON types and ranges only; the validation judges the values.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tessary/json/record.hpp"

namespace tessary::relay::payload {

// One picture of the endpoint's screen; its bytes come as `payload`, as `payload_b64` text, or
// not at all (a frame that only announces its size).
struct CaptureFrame {
  std::uint64_t frame_id = 0;
  std::string codec{};
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // The announced length, held apart from the bytes: 5000 here with an empty payload and no
  // payload_b64 is a readable frame, so never use it as the size of payload.
  std::uint64_t payload_len = 0;
  std::vector<std::uint8_t> payload{};
  // Absent and empty differ here: test the optional to learn whether the text form was sent at
  // all.
  std::optional<std::string> payload_b64{};
  // The four dirty_* members are independent optionals, so a frame may arrive with some of them
  // missing. Check all four before forming a rectangle, and test presence, not value: dirty_x = 0
  // is a real coordinate.
  std::optional<std::uint32_t> dirty_x{};
  std::optional<std::uint32_t> dirty_y{};
  std::optional<std::uint32_t> dirty_w{};
  std::optional<std::uint32_t> dirty_h{};
  bool enc = false;
  // Left off, it reads as 0, so a frame without a seq looks the same as one numbered 0.
  std::uint64_t seq = 0;
  friend bool operator==(const CaptureFrame&, const CaptureFrame&) = default;
};

// Both keys are optional, so an empty object reads as a record with neither. A user must test the
// one it needs before dereferencing it.
struct MediaKeyHandshake {
  std::optional<std::string> operator_media_pk_b64{};
  std::optional<std::string> endpoint_ephemeral_pk_b64{};
  friend bool operator==(const MediaKeyHandshake&, const MediaKeyHandshake&) = default;
};

struct AudioFrame {
  std::uint64_t seq = 0;
  std::string codec{};
  std::uint32_t sample_rate = 0;
  std::uint8_t channels = 0;
  // Counted for one channel: 960 with channels = 2 means 1920 samples in all, and at a sample_rate
  // of 48000 that is 960 / 48000 = 20 ms of sound. Check sample_rate for zero before such a
  // division.
  std::uint32_t samples_per_channel = 0;
  std::uint64_t payload_len = 0;
  std::vector<std::uint8_t> payload{};
  std::optional<std::string> payload_b64{};
  friend bool operator==(const AudioFrame&, const AudioFrame&) = default;
};

struct WebcamFrame {
  std::uint64_t frame_id = 0;
  std::string codec{};
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string origin{};
  std::uint64_t payload_len = 0;
  std::vector<std::uint8_t> payload{};
  std::optional<std::string> payload_b64{};
  friend bool operator==(const WebcamFrame&, const WebcamFrame&) = default;
};

struct SetCodec {
  std::string codec{};
  friend bool operator==(const SetCodec&, const SetCodec&) = default;
};

struct PerfPrefs {
  std::string quality{};
  // Eight bits wide, so 255 is the largest cap that can be carried.
  std::uint8_t fps_cap = 0;
  bool suppress_wallpaper = false;
  bool suppress_animations = false;
  friend bool operator==(const PerfPrefs&, const PerfPrefs&) = default;
};

// Two plain flags, not optionals: a message with just "lock_input": true gives blank_screen =
// false, and cannot express "leave unchanged".
struct Privacy {
  bool blank_screen = false;
  bool lock_input = false;
  friend bool operator==(const Privacy&, const Privacy&) = default;
};

// The blank flag is sent by the peer, not computed from nonzero_pixels, so the two may disagree.
struct FrameRenderedAck {
  std::uint64_t frame_id = 0;
  std::uint64_t nonzero_pixels = 0;
  bool blank = false;
  friend bool operator==(const FrameRenderedAck&, const FrameRenderedAck&) = default;
};

// Feature data comes only as `payload`; a "payload_b64" member is skipped.
struct FeatureFrame {
  std::string channel{};
  std::string message_id{};
  std::uint64_t payload_len = 0;
  std::vector<std::uint8_t> payload{};
  friend bool operator==(const FeatureFrame&, const FeatureFrame&) = default;
};

// "Optional" and "or null" fields both read null and a left-off key or trailing element as
// absent: defaulted fields whose default is absent.
constexpr auto describe(json::Tag<CaptureFrame>) {
  using C = CaptureFrame;
  // The order counts where a record comes as a list of elements, since only trailing ones can be
  // left off. The five required members lead, so a list may stop after payload_len and the other
  // eight take their defaults. Put a new member at the end, as a defaulted one, to keep older
  // input readable.
  return json::variant_record<C>(
      "KelnRelayWirePayload::CaptureFrame", json::required("frame_id", &C::frame_id),
      json::required("codec", &C::codec), json::required("width", &C::width), json::required("height", &C::height),
      json::required("payload_len", &C::payload_len, json::usize), json::defaulted("payload", &C::payload),
      json::defaulted("payload_b64", &C::payload_b64), json::defaulted("dirty_x", &C::dirty_x),
      json::defaulted("dirty_y", &C::dirty_y), json::defaulted("dirty_w", &C::dirty_w),
      json::defaulted("dirty_h", &C::dirty_h), json::defaulted("enc", &C::enc), json::defaulted("seq", &C::seq));
}

constexpr auto describe(json::Tag<MediaKeyHandshake>) {
  using M = MediaKeyHandshake;
  return json::variant_record<M>("KelnRelayWirePayload::MediaKeyHandshake",
                                 json::defaulted("operator_media_pk_b64", &M::operator_media_pk_b64),
                                 json::defaulted("endpoint_ephemeral_pk_b64", &M::endpoint_ephemeral_pk_b64));
}

constexpr auto describe(json::Tag<AudioFrame>) {
  using A = AudioFrame;
  // Unlike payload and payload_b64, payload_len is required, so the length is announced even when
  // neither carrier is present.
  return json::variant_record<A>(
      "KelnRelayWirePayload::AudioFrame", json::required("seq", &A::seq), json::required("codec", &A::codec),
      json::required("sample_rate", &A::sample_rate), json::required("channels", &A::channels),
      json::required("samples_per_channel", &A::samples_per_channel),
      json::required("payload_len", &A::payload_len, json::usize), json::defaulted("payload", &A::payload),
      json::defaulted("payload_b64", &A::payload_b64));
}

constexpr auto describe(json::Tag<WebcamFrame>) {
  using W = WebcamFrame;
  return json::variant_record<W>(
      "KelnRelayWirePayload::WebcamFrame", json::required("frame_id", &W::frame_id), json::required("codec", &W::codec),
      json::required("width", &W::width), json::required("height", &W::height), json::required("origin", &W::origin),
      json::required("payload_len", &W::payload_len, json::usize), json::defaulted("payload", &W::payload),
      json::defaulted("payload_b64", &W::payload_b64));
}

constexpr auto describe(json::Tag<SetCodec>) {
  return json::variant_record<SetCodec>("KelnRelayWirePayload::SetCodec", json::required("codec", &SetCodec::codec));
}

constexpr auto describe(json::Tag<PerfPrefs>) {
  using P = PerfPrefs;
  // All four are defaulted: an empty object gives an empty quality, fps_cap 0 and both flags
  // false. A user cannot tell a left-off preference from one sent with that value.
  return json::variant_record<P>("KelnRelayWirePayload::PerfPrefs", json::defaulted("quality", &P::quality),
                                 json::defaulted("fps_cap", &P::fps_cap),
                                 json::defaulted("suppress_wallpaper", &P::suppress_wallpaper),
                                 json::defaulted("suppress_animations", &P::suppress_animations));
}

constexpr auto describe(json::Tag<Privacy>) {
  return json::variant_record<Privacy>("KelnRelayWirePayload::Privacy",
                                       json::defaulted("blank_screen", &Privacy::blank_screen),
                                       json::defaulted("lock_input", &Privacy::lock_input));
}

constexpr auto describe(json::Tag<FrameRenderedAck>) {
  using F = FrameRenderedAck;
  return json::variant_record<F>("KelnRelayWirePayload::FrameRenderedAck", json::required("frame_id", &F::frame_id),
                                 json::required("nonzero_pixels", &F::nonzero_pixels),
                                 json::required("blank", &F::blank));
}

constexpr auto describe(json::Tag<FeatureFrame>) {
  using F = FeatureFrame;
  return json::variant_record<F>("KelnRelayWirePayload::FeatureFrame", json::required("channel", &F::channel),
                                 json::required("message_id", &F::message_id),
                                 json::required("payload_len", &F::payload_len, json::usize),
                                 json::defaulted("payload", &F::payload));
}

}  // namespace tessary::relay::payload
