// Judging read relay payloads: which event each kind gives, and the exact text and order of
// every refusal.
#include "tessary/keln/relay_validation.hpp"

#include "tessary/protocol/base64.hpp"
#include "tessary/testing/heap_watch.hpp"

#include <gtest/gtest.h>

#include <string>
#include <variant>

namespace tessary::keln {
namespace {

// Wraps the payload in an envelope with fixed ids and runs the real decoder, so the tests judge
// what the wire reader yields. A decoding fault is recorded without ending the test, since a
// function that returns a value cannot use a fatal assertion; the caller then goes on with a
// default payload.
relay::KelnRelayWirePayload read(std::string_view payload) {
  const std::string text =
      R"({"endpoint_id":"e","session_id":"s","join_id":"j","operator_id":"o","message":)" + std::string(payload) + "}";
  auto r = relay::decode_relay_message(text, relay::kMaxRelayMessageBytes);
  if (auto* e = std::get_if<relay::KelnRelayError>(&r)) {
    ADD_FAILURE() << payload << ": " << relay::fmt_relay_error(*e);
    return {};
  }
  // Moves the payload out of the decoded message, leaving the envelope's ids behind; the checks
  // below take the payload alone.
  return std::move(std::get<relay::KelnRelayWireMessage>(r).message);
}

// The refusal's display text, or "" when the payload passes.
std::string refusal(std::string_view payload) {
  const auto r = validate_relay_payload(read(payload));
  if (const auto* e = std::get_if<relay::KelnRelayError>(&r)) return relay::fmt_relay_error(*e);
  return {};
}
// Does the same for a result already at hand, whatever its success type, so that single validators
// and converters can be compared by text too. A pass gives "", which is why the tests expect an
// empty string for accepted input.
template <class T>
std::string refusal_of(const RelayResult<T>& r) {
  if (const auto* e = std::get_if<relay::KelnRelayError>(&r)) return relay::fmt_relay_error(*e);
  return {};
}

// The counterpart of refusal() for payloads that should pass. A refusal is reported as a failure
// and a default event returned, so a std::get for another event type in the caller may then throw
// as well.
KelnRelayEvent judged(std::string_view payload) {
  auto r = validate_relay_payload(read(payload));
  if (auto* e = std::get_if<relay::KelnRelayError>(&r)) {
    ADD_FAILURE() << payload << ": " << relay::fmt_relay_error(*e);
    return {};
  }
  return std::move(std::get<KelnRelayEvent>(r));
}

// Begins refusals about lengths, sizes, encodings and unknown values. Refusals of a blank or zero
// field, such as "width must not be empty", mostly come without it, so expected texts must state
// which form they want.
constexpr std::string_view kInvalid = "invalid Keln relay wire message: ";

// Supplies a valid head, so a case writes only the fields about its data. The rest must hold
// payload_len and must not end in a comma, because the closing brace follows directly.
std::string capture(std::string_view rest) {
  return R"({"type":"capture_frame","frame_id":7,"codec":"png","width":2,"height":2,)" + std::string(rest) + "}";
}
std::string audio(std::string_view rest) {
  return R"({"type":"audio_frame","seq":1,"codec":"opus","sample_rate":48000,"channels":2,"samples_per_channel":480,)" +
         std::string(rest) + "}";
}
std::string webcam(std::string_view rest) {
  return R"({"type":"webcam_frame","frame_id":3,"codec":"jpeg","width":4,"height":4,"origin":"front",)" +
         std::string(rest) + "}";
}

// A frame may carry its data as a byte array, as base64 text, or not at all. The array wins over
// the text, and with neither the frame still gives an event.
TEST(FrameData, ChoosesTheArrayThenTheBase64Text) {
  const auto frame = [](std::string_view rest) { return std::get<FrameEvent>(judged(capture(rest))); };
  // Four base64 characters carry three bytes, so "AAAA" is three zero bytes and agrees with the
  // declared 3.
  EXPECT_EQ(frame(R"("payload_len":3,"payload_b64":"AAAA")").payload, (std::vector<std::uint8_t>{0, 0, 0}));
  // The text is never looked at when the array holds the data.
  EXPECT_EQ(frame(R"("payload_len":3,"payload":[1,2,3],"payload_b64":"!!!")").payload,
            (std::vector<std::uint8_t>{1, 2, 3}));
  // Eight characters with two of padding give 8 / 4 * 3 - 2 = 4 bytes, which is the length
  // declared.
  EXPECT_EQ(frame(R"("payload_len":4,"payload_b64":"AQIDBA==")").payload, (std::vector<std::uint8_t>{1, 2, 3, 4}));
  // An empty text is data of no bytes, not a frame that only announces its format.
  const FrameEvent empty = frame(R"("payload_len":0,"payload_b64":"")");
  EXPECT_TRUE(empty.payload.empty());
  EXPECT_EQ(empty.payload_len, 0u);

  // Only announcing its format: the declared length is kept, compared with nothing.
  const FrameEvent announced = std::get<FrameEvent>(
      judged(R"({"type":"capture_frame","frame_id":9,"codec":"jpeg","width":640,"height":480,"payload_len":1000})"));
  // The event holds no bytes yet keeps 1000 as its length, so payload_len must not be taken for
  // the size of payload.
  EXPECT_EQ(announced, (FrameEvent{9, "jpeg", 640, 480, {}, 1000}));
  // A null text counts as no text, so this frame too only announces its format.
  EXPECT_EQ(std::get<FrameEvent>(judged(capture(R"("payload_len":0,"payload_b64":null)"))).payload_len, 0u);
}

// Faults of the base64 text speak of capture_frame even when the frame is audio or webcam. Length
// faults of a byte array name the real kind, as the last cases show.
TEST(FrameData, RefusalsNameTheScreenFrameForEveryFrameKind) {
  // Symbols are reported by byte value and zero-based offset: the trailing blank in "AAAA " is 32
  // at offset 4, the star in "AA*A" is 42 at offset 2. In "AB==" the B leaves bits set that belong
  // to no byte, so the last symbol, 66 at offset 1, is refused.
  const std::string decode_failed = std::string(kInvalid) + "capture_frame payload_b64 decode failed: ";
  const std::pair<std::string, std::string> cases[] = {
      {capture(R"("payload_len":4,"payload_b64":"AAAA")"),
       std::string(kInvalid) + "capture_frame payload_b64 length mismatch: declared 4, actual 3"},
      {capture(R"("payload_len":2,"payload_b64":"AAA")"), decode_failed + "Invalid input length: 3"},
      {capture(R"("payload_len":3,"payload_b64":"AAAA ")"), decode_failed + "Invalid symbol 32, offset 4."},
      // Faults of the text come before a declared length that cannot match it.
      {capture(R"("payload_len":99,"payload_b64":"AB==")"), decode_failed + "Invalid last symbol 66, offset 1."},
      {capture(R"("payload_len":1,"payload_b64":"A===")"), decode_failed + "Invalid padding"},
      {audio(R"("payload_len":3,"payload_b64":"AA*A")"), decode_failed + "Invalid symbol 42, offset 2."},
      {webcam(R"("payload_len":1,"payload_b64":"AAAA")"),
       std::string(kInvalid) + "capture_frame payload_b64 length mismatch: declared 1, actual 3"},
      {capture(R"("payload_len":6,"payload":[1,2,3,4,5])"),
       std::string(kInvalid) + "capture_frame payload_len mismatch: declared 6, actual 5"},
      {audio(R"("payload_len":2,"payload":[1])"),
       std::string(kInvalid) + "audio_frame payload_len mismatch: declared 2, actual 1"},
      {webcam(R"("payload_len":0,"payload":[1])"),
       std::string(kInvalid) + "webcam_frame payload_len mismatch: declared 0, actual 1"},
  };
  for (const auto& [payload, text] : cases) EXPECT_EQ(refusal(payload), text) << payload;
}

// Most cases break more than one rule at once, so the expected text shows which check runs first.
// Moving a check changes the refusal even though the payload would still be refused.
TEST(FrameChecks, RunInTheirOrderAndTheFirstFailureWins) {
  const std::pair<std::string, std::string> cases[] = {
      {R"({"type":"capture_frame","frame_id":1,"codec":"  ","width":0,"height":1,"payload_len":0})",
       "codec must not be empty"},
      {R"({"type":"capture_frame","frame_id":1,"codec":"\u00a0","width":1,"height":1,"payload_len":1,"payload":[0]})",
       "codec must not be empty"},
      {R"({"type":"capture_frame","frame_id":1,"codec":"raw","width":0,"height":0,"payload_len":1,"payload":[1]})",
       "width must not be empty"},
      {R"({"type":"capture_frame","frame_id":1,"codec":"raw","width":1,"height":0,"payload_len":5})",
       "height must not be empty"},
      {audio(R"("payload_len":0,"payload_b64":"")"), std::string(kInvalid) + "audio_frame payload must not be empty"},
      {R"({"type":"audio_frame","seq":1,"codec":"opus","sample_rate":0,"channels":0,"samples_per_channel":1,"payload_len":1,"payload":[1]})",
       "audio_sample_rate must not be empty"},
      {R"({"type":"audio_frame","seq":1,"codec":"opus","sample_rate":1,"channels":0,"samples_per_channel":1,"payload_len":1,"payload":[1]})",
       "audio_channels must not be empty"},
      {R"({"type":"audio_frame","seq":1,"codec":"\u3000","sample_rate":0,"channels":0,"samples_per_channel":1,"payload_len":0})",
       "audio_codec must not be empty"},
      {R"({"type":"webcam_frame","frame_id":1,"codec":"jpeg","width":1,"height":0,"origin":"","payload_len":0})",
       "height must not be empty"},
  };
  for (const auto& [payload, text] : cases) EXPECT_EQ(refusal(payload), text) << payload;

  // A padded codec is not blank and is kept as sent; empty webcam data passes.
  EXPECT_EQ(std::get<FrameEvent>(judged(R"({"type":"capture_frame","frame_id":1,"codec":" png ","width":1,"height":1,"payload_len":1,"payload":[9]})"))
                .codec,
            " png ");
  // The same empty text is refused for audio above. The event puts origin before the sizes, unlike
  // the payload, where it follows them.
  EXPECT_EQ(std::get<WebcamEvent>(judged(webcam(R"("payload_len":0,"payload_b64":"")"))),
            (WebcamEvent{3, "jpeg", "front", 4, 4, {}, 0}));
  // The event lists samples_per_channel, 480, before channels, 2, the reverse of the payload's
  // order. The differing numbers make a swap of the two visible.
  EXPECT_EQ(std::get<AudioEvent>(judged(audio(R"("payload_len":2,"payload":[1,2])"))),
            (AudioEvent{1, "opus", 48000, 480, 2, {1, 2}, 2}));
}

// The cap is inclusive; a screen frame checks it before its codec, a webcam frame after.
TEST(FrameChecks, DataCapIsInclusiveAndScreenAndWebcamOrderItApart) {
  // Data of exactly 16777216 bytes and of one byte more. The validators get these buffers
  // directly, with no JSON or base64 in between.
  const std::vector<std::uint8_t> at_cap(kMaxFrameBytes, 1);
  const std::vector<std::uint8_t> over(kMaxFrameBytes + 1, 1);
  EXPECT_EQ(refusal_of(validate_capture_frame(1, "raw", 1, 1, at_cap)), "");
  EXPECT_EQ(refusal_of(validate_capture_frame(1, "raw", 1, 1, over)),
            std::string(kInvalid) + "capture_frame payload too large: 16777217 > 16777216");
  // The codec is blank here as well, yet the size is what gets reported for a screen frame.
  EXPECT_EQ(refusal_of(validate_capture_frame(1, " ", 1, 1, over)),
            std::string(kInvalid) + "capture_frame payload too large: 16777217 > 16777216");
  // With the same two faults a webcam frame reports the codec; the next check repairs the codec
  // and only then reaches the cap.
  EXPECT_EQ(refusal_of(validate_webcam_frame(1, " ", 1, 1, "", over)), "codec must not be empty");
  EXPECT_EQ(refusal_of(validate_webcam_frame(1, "jpeg", 1, 1, "", over)),
            std::string(kInvalid) + "webcam_frame payload too large: 16777217 > 16777216");
  // The sample rate is 0 too, so for audio the cap comes before the rate. The base64 cases further
  // down show that the audio codec still comes before the cap.
  EXPECT_EQ(refusal_of(validate_audio_frame(1, "pcm", 0, 1, 1, over)),
            std::string(kInvalid) + "audio_frame payload too large: 16777217 > 16777216");
  EXPECT_EQ(refusal_of(validate_audio_frame(1, "pcm", 8000, 1, 1, at_cap)), "");
}

// Base64 data over the cap is refused from the text's size: no buffer is decoded for it, and
// each kind still gives the refusal its checks give in their own order.
TEST(FrameChecks, Base64DataOverTheCapIsRefusedWithoutDecoding) {
  // 16777216 / 3 is 5592405 in whole numbers, and three times that plus 4 gives 16777227, 11 bytes
  // over the cap. A multiple of three encodes without padding, so the decoded size follows
  // directly from the text's length.
  const std::size_t bytes = 3 * (kMaxFrameBytes / 3 + 4);  // just over the cap, no padding
  const std::string b64 = protocol::base64_encode(std::string(bytes, 'x'));
  // One wrong symbol near the start of an otherwise valid text, to show that the text is still
  // checked when its size alone would refuse it.
  std::string bad = b64;
  bad[100] = '*';
  const std::string too_large = " payload too large: " + std::to_string(bytes) + " > 16777216";

  // Builds the payload struct itself, so the long text does not pass through the JSON reader.
  // Inside this test the name hides the helper above that returns JSON text.
  const auto capture = [&](std::string codec, std::string text, std::uint64_t len) {
    rp::CaptureFrame f;
    f.frame_id = 1, f.codec = std::move(codec), f.width = 1, f.height = 1, f.payload_len = len;
    f.payload_b64 = std::move(text);
    return relay::KelnRelayWirePayload(std::move(f));
  };
  // Text and declared length are right for the webcam and audio builders, so the codec alone
  // decides whether a case stops before the cap.
  const auto webcam = [&](std::string codec) {
    rp::WebcamFrame f;
    f.frame_id = 1, f.codec = std::move(codec), f.width = 1, f.height = 1, f.payload_len = bytes, f.payload_b64 = b64;
    return relay::KelnRelayWirePayload(std::move(f));
  };
  const auto audio = [&](std::string codec) {
    rp::AudioFrame f;
    f.codec = std::move(codec), f.sample_rate = 8000, f.channels = 1, f.payload_len = bytes, f.payload_b64 = b64;
    return relay::KelnRelayWirePayload(std::move(f));
  };
  struct Case {
    const char* name;
    relay::KelnRelayWirePayload payload;
    std::string want;
  };
  // For a screen frame a bad symbol comes first, then a declared length that differs, here
  // 16777226 against 16777227, then the cap, and the codec last. Webcam and audio frames check the
  // codec before the cap, so their blank-codec cases give the codec refusal although the data is
  // too large.
  Case cases[] = {
      {"screen", capture("png", b64, bytes), std::string(kInvalid) + "capture_frame" + too_large},
      {"screen, blank codec", capture(" ", b64, bytes), std::string(kInvalid) + "capture_frame" + too_large},
      {"screen, bad text", capture("png", bad, bytes),
       std::string(kInvalid) + "capture_frame payload_b64 decode failed: Invalid symbol 42, offset 100."},
      {"screen, other length", capture("png", b64, bytes - 1),
       std::string(kInvalid) + "capture_frame payload_b64 length mismatch: declared " + std::to_string(bytes - 1) +
           ", actual " + std::to_string(bytes)},
      {"webcam", webcam("jpeg"), std::string(kInvalid) + "webcam_frame" + too_large},
      {"webcam, blank codec", webcam(""), "codec must not be empty"},
      {"audio", audio("opus"), std::string(kInvalid) + "audio_frame" + too_large},
      {"audio, blank codec", audio(""), "audio_codec must not be empty"},
  };
  // The loop variable is a plain reference because each payload is moved out of its case, so a
  // case can be judged only once.
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Made right before the call, when the case's own long text already exists. The move matters
    // too: a copy of that text, over 22 million characters, would exceed the limit by itself.
    testing::HeapWatch heap;
    const auto r = validate_relay_payload(std::move(c.payload));
    // One MiB leaves room for messages and small strings, while a buffer for the decoded data
    // would need more than 16 MiB in a single block.
    EXPECT_LT(heap.largest(), std::size_t{1} << 20);
    EXPECT_EQ(refusal_of(r), c.want);
  }
}

// These payloads are well formed and decode without trouble, so the refusal comes from their kind
// alone. The text carries the kind's wire name, which differs per case.
TEST(Dispatch, FiveKindsAreRefusedWhateverTheyHold) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"type":"media_key_handshake","operator_media_pk_b64":"AAAA"})", "media_key_handshake"},
      {R"({"type":"set_codec","codec":"h264"})", "set_codec"},
      {R"({"type":"perf_prefs","quality":"high","fps_cap":30})", "perf_prefs"},
      {R"({"type":"privacy","blank_screen":true})", "privacy"},
      {R"({"type":"feature_frame","channel":"c","message_id":"m","payload_len":1,"payload":[1]})", "feature_frame"},
  };
  for (const auto& [payload, kind] : cases)
    EXPECT_EQ(refusal(payload), std::string(kInvalid) + kind + " must be forwarded opaquely, not decoded");
}

TEST(Dispatch, EachKindGivesItsEvent) {
  // The index checks fix the order of alternatives inside RelayCommand: pointer is 0,
  // monitor_select 2, special_key 3 and frame_rendered_ack 6. Reordering the variant breaks them
  // even if each payload still reaches the right type.
  EXPECT_EQ(std::get<RelayCommand>(judged(R"({"type":"pointer","x":1,"y":2,"buttons":0})")).index(), 0u);
  // The leading blank survives: a key code is refused when it is wholly blank but is not trimmed.
  EXPECT_EQ(std::get<rp::Key>(std::get<RelayCommand>(judged(R"({"type":"key","code":" KeyA","pressed":true})"))).code,
            " KeyA");
  EXPECT_EQ(std::get<RelayCommand>(judged(R"({"type":"monitor_select","monitor_id":"1"})")).index(), 2u);
  EXPECT_EQ(std::get<RelayCommand>(judged(R"({"type":"special_key","key":"alt_f4"})")).index(), 3u);
  EXPECT_EQ(std::get<RelayCommand>(judged(R"({"type":"frame_rendered_ack","frame_id":1,"nonzero_pixels":0,"blank":true})")).index(),
            6u);
  // A shared tail that starts with a comma and closes the object, to be joined to either type. It
  // declares 9 monitors but lists one, and the count is passed on as sent.
  const auto monitors = R"(,"monitors":[[0,"A",0,0,1,1]],"selected_output_index":0,"monitor_count":9,"runtime_present":true,"selection_ready":false})";
  // Both wire types lead to one event type; the changed flag is all that tells them apart, as the
  // equal monitor data below confirms.
  const MonitorsEvent list = std::get<MonitorsEvent>(judged(std::string(R"({"type":"monitor_list")") + monitors));
  const MonitorsEvent changed = std::get<MonitorsEvent>(judged(std::string(R"({"type":"monitor_changed")") + monitors));
  EXPECT_FALSE(list.changed);
  EXPECT_TRUE(changed.changed);
  EXPECT_EQ(list.monitors, changed.monitors);
  EXPECT_EQ(list.monitors.monitor_count, 9u);
  // A payload may also be an array whose first element is the type and whose other elements are
  // the fields by position.
  EXPECT_TRUE(std::holds_alternative<rp::InputDispatchAck>(judged(R"(["input_dispatch_ack",0,0,0,false,false])")));
  EXPECT_TRUE(std::holds_alternative<rp::Shell>(judged(R"({"type":"shell","msg":["stop",""]})")));
  EXPECT_EQ(std::get<rp::Close>(judged(R"({"type":"close","reason":"done"})")).reason, "done");
  // Blank controller ids, a blank reason and a count of 3 with no participants all pass, so code
  // that uses this event cannot rely on the count matching the list.
  const auto state = std::get<RelayControl>(judged(
      R"({"type":"control_state","controller_join_id":"","controller_operator_id":"","participants":[],"participant_count":3,"reason":""})"));
  EXPECT_EQ(std::get<rp::ControlState>(state).participant_count, 3u);
  const std::pair<const char*, ControlAction> actions[] = {
      {"request", ControlAction::Request}, {"grant", ControlAction::Grant}, {"release", ControlAction::Release}};
  // The action's text becomes an enum value. The event's second member stays empty, as the payload
  // has nothing for it.
  for (const auto& [action, value] : actions) {
    const auto request = std::get<ControlRequestEvent>(std::get<RelayControl>(
        judged(std::string(R"({"type":"control_request","action":")") + action + R"("})")));
    EXPECT_EQ(request, (ControlRequestEvent{value, std::nullopt}));
  }
}

TEST(FamilyChecks, RefuseBlankIdsWrongLengthsAndUnknownActions) {
  // Left open on purpose: each case adds its length, its data if it has any, and the closing
  // brace.
  const std::string chunk = R"({"type":"file_chunk","transfer_id":"t","seq":0,)";
  // Actions are matched exactly, so "Grant" and "grant " are as unknown as "deny". Text lengths
  // count UTF-8 bytes: "héllo" has five characters but six bytes. When a file offer has both a
  // blank name and an empty sha256, the name is reported.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"type":"key","code":" ","pressed":true})", "key_code must not be empty"},
      {R"({"type":"monitor_select","monitor_id":"\t"})", "monitor_id must not be empty"},
      {R"({"type":"close","reason":""})", "close_reason must not be empty"},
      {R"({"type":"control_request","action":"deny"})", std::string(kInvalid) + "unknown collab control action: deny"},
      {R"({"type":"control_request","action":"Grant"})", std::string(kInvalid) + "unknown collab control action: Grant"},
      {R"({"type":"control_request","action":"grant "})", std::string(kInvalid) + "unknown collab control action: grant "},
      {R"({"type":"chat_message","text":"héllo","text_len":5})",
       std::string(kInvalid) + "chat_message text_len mismatch: declared 5, actual 6"},
      {R"({"type":"chat_message","text":"   ","text_len":3})", "chat_text must not be empty"},
      {R"({"type":"webrtc_offer","sdp":" "})", "webrtc_offer_sdp must not be empty"},
      {R"({"type":"webrtc_answer","sdp":""})", "webrtc_answer_sdp must not be empty"},
      {R"({"type":"webrtc_ice_candidate","candidate":"\u2028"})", "webrtc_ice_candidate must not be empty"},
      {R"({"type":"file_offer","transfer_id":"t","file_name":"a","size":1,"sha256":""})", "sha256 must not be empty"},
      {R"({"type":"file_offer","transfer_id":"t","file_name":" ","size":1,"sha256":""})", "file_name must not be empty"},
      {chunk + R"("payload_len":11,"payload":[1,2,3,4,5,6,7,8,9,10]})",
       std::string(kInvalid) + "file_chunk payload_len mismatch: declared 11, actual 10"},
      {R"({"type":"file_chunk","transfer_id":" ","seq":0,"payload_len":1})", "transfer_id must not be empty"},
      {R"({"type":"file_complete","transfer_id":"","success":true})", "transfer_id must not be empty"},
      {R"({"type":"file_ack","transfer_id":"","seq":0})", "transfer_id must not be empty"},
      {R"({"type":"file_save_result","transfer_id":"","saved":true})", "transfer_id must not be empty"},
      {R"({"type":"file_request","transfer_id":"t","path":" "})", "path must not be empty"},
  };
  for (const auto& [payload, text] : cases) EXPECT_EQ(refusal(payload), text) << payload;

  // The same text as in the refused case, now with its byte length.
  EXPECT_EQ(refusal(R"({"type":"chat_message","text":"héllo","text_len":6})"), "");
  // An empty file may be offered, and the sha256 text has to be non-blank but is not checked for
  // being a digest.
  EXPECT_EQ(refusal(R"({"type":"file_offer","transfer_id":"t","file_name":"a","size":0,"sha256":"?"})"), "");
  // A chunk with neither data nor declared length passes, unlike an audio frame with empty data.
  EXPECT_EQ(refusal(chunk + R"("payload_len":0})"), "");
  EXPECT_EQ(refusal(R"({"type":"webrtc_ice_candidate","candidate":"c"})"), "");
  // This kind has no fields to judge; the index fixes its place as the fourth alternative of
  // RelaySignal.
  EXPECT_EQ(std::get<RelaySignal>(judged(R"({"type":"webrtc_ice_complete"})")).index(), 3u);
}

TEST(FamilyChecks, ChatAndChunkCapsAreInclusive) {
  // Characters, not bytes: 4000 two-byte characters pass.
  std::string at_cap;
  // These two bytes are one é in UTF-8, so the text is 8000 bytes long but 4000 characters.
  for (int i = 0; i < 4000; ++i) at_cap += "\xc3\xa9";
  EXPECT_FALSE(validate_chat_text(at_cap));
  // One more character makes 4001, although the bytes were already past 4000 before.
  const auto over = validate_chat_text(at_cap + "e");
  ASSERT_TRUE(over);
  EXPECT_EQ(relay::fmt_relay_error(*over), std::string(kInvalid) + "chat_message text too long: 4001 > 4000");

  // Declares as many bytes as it holds, so the length check passes and the size cap is what
  // decides.
  const auto chunk = [](std::size_t n) {
    return RelayFileMessage(rp::FileChunk{"t", 0, n, std::vector<std::uint8_t>(n, 7)});
  };
  // The validators of this family return an optional error, so a false result means that the chunk
  // passes. 65536 bytes is the last accepted size.
  EXPECT_FALSE(validate_file_chunk(chunk(kMaxFileChunkBytes)));
  const auto too_big = validate_file_chunk(chunk(kMaxFileChunkBytes + 1));
  ASSERT_TRUE(too_big);
  EXPECT_EQ(relay::fmt_relay_error(*too_big), std::string(kInvalid) + "file_chunk payload too large: 65537 > 65536");
  // The id comes first, then the declared length.
  const auto blank_id = validate_file_chunk(RelayFileMessage(rp::FileChunk{"", 0, 11, {1}}));
  ASSERT_TRUE(blank_id);
  EXPECT_EQ(relay::fmt_relay_error(*blank_id), "transfer_id must not be empty");
}

// Each converter takes any payload and has to turn away kinds outside its family. The refusal
// names the family it expected, not the kind it was given.
TEST(FamilyChecks, ConvertersRefuseOtherFamilies) {
  EXPECT_EQ(refusal_of(validate_file_message(rp::Close{"x"})),
            std::string(kInvalid) + "payload is not a file transfer message");
  EXPECT_EQ(refusal_of(signal_from_payload(rp::FileAck{"t", 1})),
            std::string(kInvalid) + "payload is not a WebRTC signalling message");
  EXPECT_EQ(refusal_of(print_message_from_payload(rp::FileAck{"t", 1})),
            std::string(kInvalid) + "payload is not a print message");
  EXPECT_EQ(refusal_of(diag_message_from_payload(rp::PrintJobAccepted{"j"})),
            std::string(kInvalid) + "payload is not a diagnostics message");
}

// A list of n copies of `element`, comma-separated.
std::string repeated(std::string_view element, std::size_t n) {
  // The comma goes before each element but the first, so the result fits between brackets as it
  // is; a count of 0 gives an empty text.
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out.append(i ? "," : "").append(element);
  return out;
}

TEST(ClipboardChecks, TextLengthsAndTheNativeMessage) {
  // An open head again: a case appends the native message, as object or array, and then the brace
  // that closes the payload.
  const std::string native = R"({"type":"clipboard_native","byte_len":0,"native":)";
  // "hé" is three bytes, so a declared 2 is refused. Native messages have their own refusals: an
  // offer needs at least one format, and a file path that climbs with "../" is rejected.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"type":"clipboard_paste","text":"hé","text_len":2,"audit_required":false})",
       std::string(kInvalid) + "clipboard_paste text_len mismatch: declared 2, actual 3"},
      {R"({"type":"clipboard_copy","text":"","text_len":1})",
       std::string(kInvalid) + "clipboard_copy text_len mismatch: declared 1, actual 0"},
      {native + R"({"kind":"offer","clipboard_id":"c","sequence":1,"items":[]}})",
       std::string(kInvalid) + "clipboard offer has no formats"},
      {native + R"({"kind":"format-list","clipboard_id":"c","sequence":1,"files":[["a","../a",false,1]]}})",
       std::string(kInvalid) + "clipboard file entry path rejected"},
      {native + R"(["file-contents-request","c",1,0,3,0,0]})",
       std::string(kInvalid) + "clipboard file contents request flags invalid"},
  };
  for (const auto& [payload, text] : cases) EXPECT_EQ(refusal(payload), text) << payload;

  // A blank text with its right length passes; the paste is a command, the copy an event.
  const auto paste = std::get<rp::ClipboardPaste>(std::get<RelayCommand>(
      judged(R"({"type":"clipboard_paste","text":" ","text_len":1,"audit_required":true})")));
  EXPECT_EQ(paste, (rp::ClipboardPaste{" ", 1, true}));
  // The array form may leave out its last element: the third field of the copy is missing here and
  // reads as false.
  EXPECT_EQ(std::get<rp::ClipboardCopy>(judged(R"(["clipboard_copy","hé",3])")), (rp::ClipboardCopy{"hé", 3, false}));
  // byte_len and audit_required of the payload are not judged.
  const auto passed = std::get<rp::ClipboardNative>(
      judged(native + R"({"kind":"request-data","clipboard_id":" ","mime":"text/plain"}})"));
  // A blank clipboard_id passes in this request, unlike the blank ids that file and print messages
  // refuse.
  EXPECT_EQ(passed.native, (relay::ClipboardMsg{relay::ClipboardMsg::RequestData{" ", "text/plain"}}));
}

TEST(PrintChecks, RefuseInTheirOrder) {
  // Writes a printer in array form, with the id and the list of mime types left to the case; mimes
  // must already be quoted, or empty for none.
  const auto printer = [](std::string_view id, std::string_view mimes) {
    return R"([")" + std::string(id) + R"(","n","m",false,false,[)" + std::string(mimes) + "]]";
  };
  const auto announce = [](const std::string& printers) {
    return R"({"type":"print_announce","seq":1,"printers":[)" + printers + "]}";
  };
  // Ends right after the mime_type key, so a case adds a quoted value and the closing brace.
  const std::string request = R"({"type":"print_job_request","job_id":"j","printer_id":"p","options":{},"mime_type":)";
  const std::string chunk = R"({"type":"print_job_chunk","job_id":"j","seq":0,)";
  // The 65 printers also have blank ids and a wrong mime type, yet the count is what gets
  // reported. Ids may have 128 characters, so 129 fail. Mime types are compared exactly: capitals
  // and an added charset are refused. A job request checks job_id, then printer_id, then the mime
  // type, shown by cases that break several at once.
  const std::pair<std::string, std::string> cases[] = {
      // The count comes before any printer is looked at.
      {announce(repeated(printer(" ", R"("text/html")"), 65)), std::string(kInvalid) + "print announce: too many printers"},
      {announce(printer(std::string(129, 'p'), "")), std::string(kInvalid) + "print announce: printer id missing or too long"},
      {announce(printer("\u00a0", "")), std::string(kInvalid) + "print announce: printer id missing or too long"},
      // A printer is checked completely before the next.
      {announce(printer("a", R"("image/png","application/PDF")") + "," + printer("", "")),
       std::string(kInvalid) + "print announce: unsupported mime application/PDF"},
      {request + R"("application/pdf; charset=x"})",
       std::string(kInvalid) + "print job_request: unsupported mime application/pdf; charset=x"},
      {R"({"type":"print_job_request","job_id":" ","printer_id":"","mime_type":"x","options":{}})",
       "print job_id must not be empty"},
      {R"({"type":"print_job_request","job_id":"j","printer_id":"\t","mime_type":"x","options":{}})",
       "print printer_id must not be empty"},
      {chunk + R"("payload_len":4,"payload":[1,2,3]})",
       std::string(kInvalid) + "print job_chunk payload_len mismatch: declared 4, actual 3"},
      {R"({"type":"print_job_chunk","job_id":"","seq":0,"payload_len":4})", "print job_id must not be empty"},
      {R"({"type":"print_job_accepted","job_id":""})", "print job_id must not be empty"},
      {R"({"type":"print_job_done","job_id":" "})", "print job_id must not be empty"},
      {R"({"type":"print_job_error","job_id":"","message":"x"})", "print job_id must not be empty"},
  };
  // The announcement of 65 printers is long, so a failure prints only the first 200 characters of
  // the payload.
  for (const auto& [payload, text] : cases) EXPECT_EQ(refusal(payload), text) << payload.substr(0, 200);

  // Both limits are inclusive: 64 printers, each with an id of 128 characters. The ids are all the
  // same, so duplicates are not refused either.
  EXPECT_EQ(refusal(announce(repeated(printer(std::string(128, 'p'), R"("image/urf","application/vnd.cups-raw")"), 64))), "");
  EXPECT_EQ(refusal(announce("")), "");
  EXPECT_EQ(refusal(request + R"("image/jpeg"})"), "");
  // Only the job id has to be non-blank in a job error; its message may be empty.
  EXPECT_EQ(refusal(R"({"type":"print_job_error","job_id":"j","message":""})"), "");
  const auto done = std::get<RelayPrintMessage>(judged(R"(["print_job_done","j",3])"));
  // The array stops after the second field, and the missing last one reads as absent.
  EXPECT_EQ(std::get<rp::PrintJobDone>(done), (rp::PrintJobDone{"j", 3, std::nullopt}));

  // The declared length equals the data, so the cap alone decides: 65536 bytes pass and 65537 are
  // refused.
  const auto sized = [](std::size_t n) {
    return validate_print_payload(rp::PrintJobChunk{"j", 0, n, std::vector<std::uint8_t>(n, 1), false});
  };
  EXPECT_FALSE(sized(kMaxPrintChunkBytes));
  const auto over = sized(kMaxPrintChunkBytes + 1);
  ASSERT_TRUE(over);
  EXPECT_EQ(relay::fmt_relay_error(*over), std::string(kInvalid) + "print job_chunk payload too large: 65537 > 65536");
}

// A diagnostics body goes through two stages with different texts: "decode failed" when it cannot
// be read, "message invalid" when it was read but breaks a rule.
TEST(DiagnosticsChecks, ReadThenJudged) {
  const auto diag = [](std::string_view body) { return R"({"type":"diagnostics","body":)" + std::string(body) + "}"; };
  const std::string process = R"({"pid":1,"name":"p","cpu_percent":0,"memory_bytes":0})";
  // Repeats one small valid process n times, so the length of the list is the only thing that can
  // be wrong.
  const auto processes = [&](std::size_t n) {
    return diag(R"({"op":"process_list","request_id":"r","processes":[)" + repeated(process, n) + "]}");
  };
  // A query must have a request_id, but an error may lack one: the first error case omits it and
  // is refused for its blank code. A missing code is a reading fault, whereas a blank code is
  // found by the later check.
  const std::pair<std::string, std::string> cases[] = {
      {processes(4097), std::string(kInvalid) + "diagnostics message invalid: diagnostics list too large: 4097 > 4096"},
      {diag(R"({"op":"error","code":" "})"), std::string(kInvalid) + "diagnostics message invalid: diagnostics error code is empty"},
      {diag(R"({"op":"query","request_id":"","query":{"query":"metrics"}})"),
       std::string(kInvalid) + "diagnostics message invalid: diagnostics message request_id is empty"},
      {diag(R"({"op":"action","request_id":"a","action":{"action":"restart_service","service_id":" "}})"),
       std::string(kInvalid) + "diagnostics message invalid: diagnostics restart_service service_id is empty"},
      {diag(R"({"op":"error","request_id":"x"})"), std::string(kInvalid) + "diagnostics decode failed: missing field `code`"},
      {diag("null"), std::string(kInvalid) +
                         "diagnostics decode failed: invalid type: null, expected internally tagged enum KelnDiagMessage"},
  };
  for (const auto& [payload, text] : cases) EXPECT_EQ(refusal(payload), text) << payload.substr(0, 200);

  // 4096 entries are still accepted and all of them reach the event; one more gives the refusal
  // above.
  EXPECT_EQ(std::get<relay::KelnDiagMessage::ProcessList>(std::get<relay::KelnDiagMessage>(judged(processes(4096))).body)
                .processes.size(),
            4096u);
  // The absent request_id becomes an empty string, while the absent last member stays without a
  // value.
  EXPECT_EQ(std::get<relay::KelnDiagMessage>(judged(diag(R"({"op":"error","code":"X"})"))),
            (relay::KelnDiagMessage{relay::KelnDiagMessage::Error{"", "X", std::nullopt}}));
}

// The blank checks above depend on this set, which is wider than ASCII; narrowing it would let ids
// made of, say, U+00A0 through.
TEST(Blank, IsUnicodeWhiteSpace) {
  for (const char* blank : {"", " ", "\t\n\v\f\r", "\u0085", "\u00a0", "\u1680", "\u2000\u200a", "\u2028\u2029",
                            "\u202f\u205f\u3000"})
    EXPECT_TRUE(is_blank(blank)) << blank;
  // One visible character is enough to make a text non-blank. U+200B and U+180E show nothing on
  // screen but lack the White_Space property, so they count as content.
  for (const char* text : {"a", " a ", "\u200b", "\u180e"}) EXPECT_FALSE(is_blank(text)) << text;
}

}  // namespace
}  // namespace tessary::keln
