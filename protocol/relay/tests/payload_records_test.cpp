// The records of the frame, media, input, monitor, control, WebRTC, file and chat kinds: what
// each reads to, and the exact texts of what each refuses.
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "relay_test_support.hpp"
#include "tessary/relay/wire.hpp"

namespace tessary::relay {
namespace {

using testing::expect_refusals;
using testing::read_payload;

using testing::read_as;

// Reads payload texts into records with read_as and compares whole values, then passes tables of
// texts and exact messages to expect_refusals. Accepted texts come in an object form, matched by
// name, and an array form, matched by position after the tag. Absent fields are compared with the
// record's own defaults, so changing a default in a record changes what these tests expect. The
// same questions recur for each group of kinds: which fields may be left out, which accept null,
// what the number limits are, and which member is blamed first.
TEST(FramePayloads, ReadWithTheirDefaults) {
  // Left without its closing brace so that each case can add members before ending the object. It
  // holds the five fields a capture frame cannot do without.
  const std::string frame = R"({"type":"capture_frame","frame_id":1,"codec":"png","width":2,"height":2,"payload_len":0)";
  EXPECT_EQ(read_as<payload::CaptureFrame>(frame + "}"), (payload::CaptureFrame{.frame_id = 1, .codec = "png", .width = 2, .height = 2}));
  // For an optional field null means the same as absence. That does not carry over to fields with
  // a plain default: the refusals below reject null for payload and enc.
  EXPECT_EQ(read_as<payload::CaptureFrame>(frame + R"(,"payload_b64":null})"), (payload::CaptureFrame{.frame_id = 1, .codec = "png", .width = 2, .height = 2}));
  // An array may stop once the required fields are filled. The five values after the tag reach
  // payload_len, and the remaining eight fields take their defaults.
  EXPECT_EQ(read_as<payload::CaptureFrame>(R"(["capture_frame",1,"png",2,2,0])"), (payload::CaptureFrame{.frame_id = 1, .codec = "png", .width = 2, .height = 2}));
  // Takes frame_id to the largest 64-bit value and width to the largest 32-bit one, so a narrower
  // type or a detour through floating point would show. The payload_len of 5 beside two payload
  // bytes is accepted, which means reading does not compare the two.
  payload::CaptureFrame full{18446744073709551615u, "jpeg", 4294967295u, 1, 5, {1, 2}, "AAAA", 1, 2, 3, 4, true, 9};
  EXPECT_EQ(read_as<payload::CaptureFrame>(
                R"({"type":"capture_frame","frame_id":18446744073709551615,"codec":"jpeg","width":4294967295,"height":1,)"
                R"("payload_len":5,"payload":[1,2],"payload_b64":"AAAA","dirty_x":1,"dirty_y":2,"dirty_w":3,"dirty_h":4,)"
                R"("enc":true,"seq":9})"),
            full);
  // Array positions follow the order of the record's members, so moving a member in the struct
  // changes which element it reads.
  EXPECT_EQ(read_as<payload::CaptureFrame>(R"(["capture_frame",18446744073709551615,"jpeg",4294967295,1,5,[1,2],"AAAA",1,2,3,4,true,9])"),
            full);
  EXPECT_EQ(read_as<payload::WebcamFrame>(R"({"type":"webcam_frame","frame_id":3,"codec":"jpeg","width":1,"height":1,"origin":"front","payload_len":0})"),
            (payload::WebcamFrame{.frame_id = 3, .codec = "jpeg", .width = 1, .height = 1, .origin = "front"}));
  // The optional last field is left out of the array and becomes nullopt, just as an absent object
  // member does.
  EXPECT_EQ(read_as<payload::AudioFrame>(R"(["audio_frame",1,"pcm",48000,2,480,4,[1,2,3,4]])"),
            (payload::AudioFrame{1, "pcm", 48000, 2, 480, 4, {1, 2, 3, 4}, std::nullopt}));
  // Every field of this kind may be absent, so the tag alone is a complete payload in both forms.
  EXPECT_EQ(read_as<payload::PerfPrefs>(R"({"type":"perf_prefs"})"), payload::PerfPrefs{});
  EXPECT_EQ(read_as<payload::PerfPrefs>(R"(["perf_prefs"])"), payload::PerfPrefs{});
  EXPECT_EQ(read_as<payload::PerfPrefs>(R"(["perf_prefs","high"])"), (payload::PerfPrefs{.quality = "high"}));
  // Required means present, not filled: an empty key text is accepted, while the second field may
  // be missing altogether.
  EXPECT_EQ(read_as<payload::MediaKeyHandshake>(R"({"type":"media_key_handshake","operator_media_pk_b64":""})"),
            (payload::MediaKeyHandshake{"", std::nullopt}));
  // The payload_b64 text leaves no trace in the result. It is skipped here like an unknown member,
  // and payload stays empty.
  EXPECT_EQ(read_as<payload::FeatureFrame>(R"({"type":"feature_frame","channel":"c","message_id":"m","payload_len":0,"payload_b64":"AAAA"})"),
            (payload::FeatureFrame{"c", "m", 0, {}}));
  EXPECT_EQ(read_as<payload::SetCodec>(R"({"type":"set_codec","codec":""})"), payload::SetCodec{});
  // The two flags are independent: the one left out reads as false and does not follow the other.
  EXPECT_EQ(read_as<payload::Privacy>(R"({"type":"privacy","lock_input":true})"), (payload::Privacy{false, true}));
}

TEST(FramePayloads, RefuseWrongTypesAndShapes) {
  // Same open prefix as in the accepting test, so a fault in these cases can come only from the
  // member added after it.
  const std::string f = R"({"type":"capture_frame","frame_id":1,"codec":"png","width":2,"height":2,"payload_len":0)";
  // Lengths in the array messages leave out the tag. A short array reports the index of the first
  // required field it lacks, here 4 for payload_len; a long one reports all its values, here 14
  // against 13. A number of the right kind but out of range is an invalid value, while 2.0 is an
  // invalid type even though it is whole. An integer of 18446744073709551616, one past the 64-bit
  // limit, is taken as floating point and refused as such. The audio frame lacking both seq and
  // codec is blamed for seq, the earlier field.
  expect_refusals({
      {R"(["capture_frame",1,"png",2,2])",
       "invalid length 4, expected struct variant KelnRelayWirePayload::CaptureFrame with 13 elements"},
      {R"(["capture_frame",1,"png",2,2,0,[],null,null,null,null,null,false,0,7])",
       "invalid length 14, expected 13 elements in sequence"},
      {f + R"(,"payload":[1,300]})", "invalid value: integer `300`, expected u8"},
      {f + R"(,"payload":null})", "invalid type: null, expected a sequence"},
      {f + R"(,"enc":null})", "invalid type: null, expected a boolean"},
      {R"({"type":"capture_frame","frame_id":1,"codec":"png","width":4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"type":"capture_frame","frame_id":1,"codec":"png","width":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"type":"capture_frame","frame_id":1,"codec":"png","width":2.0})",
       "invalid type: floating point `2.0`, expected u32"},
      {R"({"type":"capture_frame","frame_id":18446744073709551616})",
       "invalid type: floating point `1.8446744073709552e19`, expected u64"},
      {R"({"type":"capture_frame","frame_id":1,"width":2,"height":2,"payload_len":0})", "missing field `codec`"},
      {R"({"type":"capture_frame","frame_id":1,"codec":"png","width":2,"height":2,"payload_len":-1})",
       "invalid value: integer `-1`, expected usize"},
      {R"({"type":"webcam_frame","frame_id":3,"codec":"jpeg","width":1,"height":1,"payload_len":0})",
       "missing field `origin`"},
      {R"({"type":"audio_frame","sample_rate":1,"channels":1,"samples_per_channel":1,"payload_len":0})",
       "missing field `seq`"},
      {R"({"type":"audio_frame","seq":1,"codec":"c","sample_rate":1,"channels":256,"samples_per_channel":1,"payload_len":0})",
       "invalid value: integer `256`, expected u8"},
      {R"({"type":"perf_prefs","fps_cap":300})", "invalid value: integer `300`, expected u8"},
      {R"({"type":"privacy","blank_screen":true,"blank_screen":false})", "duplicate field `blank_screen`"},
      {R"({"type":"frame_rendered_ack","frame_id":7,"nonzero_pixels":0})", "missing field `blank`"},
      {R"({"type":"frame_rendered_ack","frame_id":7,"nonzero_pixels":0,"blank":1})",
       "invalid type: integer `1`, expected a boolean"},
      {R"({"type":"set_codec"})", "missing field `codec`"},
      {R"(["set_codec","a","b"])", "invalid length 2, expected 1 element in sequence"},
      {R"(["set_codec"])", "invalid length 0, expected struct variant KelnRelayWirePayload::SetCodec with 1 element"},
  });
}

TEST(InputAndControlPayloads, Read) {
  EXPECT_EQ(read_as<payload::Pointer>(R"({"type":"pointer","x":10,"y":20,"buttons":0})"), (payload::Pointer{.x = 10, .y = 20}));
  // Three values after the tag are enough, since kind and button have defaults. The shorter array
  // with two values is refused because buttons does not.
  EXPECT_EQ(read_as<payload::Pointer>(R"(["pointer",10,20,1])"), (payload::Pointer{.x = 10, .y = 20, .buttons = 1}));
  // x is tried at its upper limit, 4294967295, and a null button gives nullopt rather than button
  // 0.
  EXPECT_EQ(read_as<payload::Pointer>(R"({"type":"pointer","x":4294967295,"y":0,"buttons":1,"kind":"down","button":null})"),
            (payload::Pointer{4294967295u, 0, 1, "down", std::nullopt}));
  // The member named key is not part of this record, so it is skipped without an error and only
  // code and pressed are kept.
  EXPECT_EQ(read_as<payload::Key>(R"({"type":"key","code":"KeyA","pressed":true,"key":"a"})"), (payload::Key{"KeyA", true}));
  // A special key may be a plain string or a map with the name as its single key. In the map form
  // the value must be empty, written as null or {}; the refusals show that 1 is not accepted
  // there.
  for (const char* key : {R"("alt_tab")", R"({"alt_tab":null})", R"({"alt_tab":{}})"})
    EXPECT_EQ(read_as<payload::SpecialKey>(std::string(R"({"type":"special_key","key":)") + key + "}").key,
              SpecialKeyKind::AltTab)
        << key;
  // One list mixes an object and an array element, as the form is chosen anew for each monitor.
  // The count of 5 disagrees with the two monitors on purpose.
  const auto list = read_as<payload::MonitorList>(
      R"({"type":"monitor_list","monitors":[{"output_index":0,"name":"A","width":1920,"height":1080},)"
      R"([1,"B",-1920,0,1280,1024,150,true]],"selected_output_index":0,"primary_output_index":null,)"
      R"("monitor_count":5,"runtime_present":true,"selection_ready":false})");
  // The object element gave neither position nor scale, so it gets 0, 0 and 100. The second
  // monitor's x of -1920 shows that positions are signed, while width and height are not.
  EXPECT_EQ(list.monitors, (std::vector<KelnMonitor>{{0, "A", 0, 0, 1920, 1080, 100, false},
                                                      {1, "B", -1920, 0, 1280, 1024, 150, true}}));
  // The count is kept as sent and is not recomputed from the list, so code using it cannot take it
  // as the size of monitors.
  EXPECT_EQ(list.monitor_count, 5u);
  EXPECT_FALSE(list.primary_output_index);
  // The optional primary index sits in the middle of the array, between the selected index 3 and
  // the count 0, so an array has to give it a place to reach the fields behind it.
  EXPECT_EQ(read_as<payload::MonitorChanged>(R"(["monitor_changed",[],3,7,0,false,true])").primary_output_index, 7u);
  // participant_count stays 9 beside two names: as with monitors, the stated number and the list
  // are read independently.
  EXPECT_EQ(read_as<payload::ControlState>(R"({"type":"control_state","controller_join_id":"j","controller_operator_id":"o","participants":["a","b"],"participant_count":9,"reason":"r"})"),
            (payload::ControlState{"j", "o", {"a", "b"}, 9, "r"}));
  // An unknown member may hold nested arrays and objects, and skipping has to consume all of it to
  // find the end of the payload.
  EXPECT_EQ(read_as<payload::ControlRequest>(R"({"type":"control_request","action":"x","extra":[1,{"a":null}]})"),
            (payload::ControlRequest{"x", std::nullopt}));
  EXPECT_EQ(read_as<payload::InputDispatchAck>(R"(["input_dispatch_ack",1,2,3,true,false])"),
            (payload::InputDispatchAck{1, 2, 3, true, false, std::nullopt}));
  EXPECT_EQ(read_as<payload::Close>(R"({"type":"close","reason":""})"), payload::Close{});
  EXPECT_EQ(read_as<payload::MonitorSelect>(R"(["monitor_select","HDMI-1"])"), payload::MonitorSelect{"HDMI-1"});
}

TEST(InputAndControlPayloads, Refuse) {
  // Stops right after the monitors key, so each case supplies the list and the final brace. The
  // other required members come first and are valid, which leaves the list as the sole source of
  // the fault.
  const std::string monitors = R"({"type":"monitor_list","selected_output_index":0,"monitor_count":0,"runtime_present":true,"selection_ready":true,"monitors":)";
  // The monitor array [0,"A",0] has three elements but reports length 4: y at index 3 has a
  // default and is passed over, and width at index 4 is the first field that cannot be filled.
  // With [0,"A",0,0,1] the missing height gives 5. A special key map must hold exactly one entry,
  // so both the empty map and the one with two are refused with the same text.
  // selected_output_index refuses null, although primary_output_index accepts it.
  expect_refusals({
      {R"({"type":"pointer","x":-1,"y":0,"buttons":0})", "invalid value: integer `-1`, expected u32"},
      {R"({"type":"pointer","x":10.5,"y":0,"buttons":0})", "invalid type: floating point `10.5`, expected u32"},
      {R"({"type":"pointer","x":1,"y":0,"buttons":65536})", "invalid value: integer `65536`, expected u16"},
      {R"(["pointer",10,20])", "invalid length 2, expected struct variant KelnRelayWirePayload::Pointer with 5 elements"},
      {R"(["pointer",10,20,1,"down",0,7])", "invalid length 6, expected 5 elements in sequence"},
      {R"({"type":"key","code":"KeyA","pressed":1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"type":"key","code":"KeyA","code":"KeyB","pressed":true})", "duplicate field `code`"},
      {R"({"type":"special_key","key":"ALT_TAB"})",
       "unknown variant `ALT_TAB`, expected one of `secure_attention`, `ctrl_alt_del`, `alt_tab`, `alt_f4`, `print_screen`"},
      {R"({"type":"special_key","key":{}})", "invalid value: map, expected map with a single key"},
      {R"({"type":"special_key","key":{"alt_tab":null,"alt_f4":null}})", "invalid value: map, expected map with a single key"},
      {R"({"type":"special_key","key":{"alt_tab":1}})", "invalid type: integer `1`, expected unit"},
      {R"({"type":"special_key","key":7})", "invalid type: integer `7`, expected string or map"},
      {monitors + R"([[0,"A",0]]})", "invalid length 4, expected struct KelnMonitor with 8 elements"},
      {monitors + R"([[0,"A",0,0,1]]})", "invalid length 5, expected struct KelnMonitor with 8 elements"},
      {monitors + R"([[0,"A",0,0,1,1,100,false,1]]})", "invalid length 9, expected 8 elements in sequence"},
      {monitors + R"(["A"]})", "invalid type: string \"A\", expected struct KelnMonitor"},
      {monitors + R"([{"output_index":0,"name":"A","width":1,"height":1,"scale_percent":null}]})",
       "invalid type: null, expected u16"},
      {monitors + R"([{"output_index":0,"name":"A","width":-1,"height":1}]})", "invalid value: integer `-1`, expected u32"},
      {monitors + "null}", "invalid type: null, expected a sequence"},
      {monitors + "{}}", "invalid type: map, expected a sequence"},
      {R"({"type":"monitor_list","monitors":[],"selected_output_index":null,"monitor_count":0,"runtime_present":true,"selection_ready":true})",
       "invalid type: null, expected u32"},
      {R"({"type":"close"})", "missing field `reason`"},
      {R"({"type":"control_state","controller_join_id":"j","controller_operator_id":"o","participants":[1],"participant_count":1,"reason":""})",
       "invalid type: integer `1`, expected a string"},
  });
}

TEST(WebRtcPayloads, ReadCandidatesUnderEitherName) {
  // Shared by the two cases below, which differ only in how the member names are spelled.
  const payload::WebRtcIceCandidate both{"c", "0", 0};
  EXPECT_EQ(read_as<payload::WebRtcIceCandidate>(R"({"type":"webrtc_ice_candidate","candidate":"c","sdpMid":"0","sdpMLineIndex":0})"), both);
  EXPECT_EQ(read_as<payload::WebRtcIceCandidate>(R"({"type":"webrtc_ice_candidate","candidate":"c","sdp_mid":"0","sdp_m_line_index":0})"), both);
  // sdpmid in lower case is not an accepted spelling and is skipped; if it counted, it would
  // collide with sdpMid as a duplicate. The index uses a third spelling, sdp_mline_index, at its
  // upper limit of 65535.
  EXPECT_EQ(read_as<payload::WebRtcIceCandidate>(R"({"type":"webrtc_ice_candidate","candidate":"c","sdpMid":null,"sdpmid":"0","sdp_mline_index":65535})"),
            (payload::WebRtcIceCandidate{"c", std::nullopt, 65535}));
  // Both fields after the candidate are optional, so the array may end there.
  EXPECT_EQ(read_as<payload::WebRtcIceCandidate>(R"(["webrtc_ice_candidate","c"])"), payload::WebRtcIceCandidate{.candidate = "c"});
  EXPECT_EQ(read_as<payload::WebRtcAnswer>(R"({"type":"webrtc_answer","sdp":""})"), payload::WebRtcAnswer{});
  // Different spellings fill the same field, so using two of them is a duplicate in either order,
  // and the message gives the field's own name rather than the spelling found. A null also counts
  // as the first appearance: sdpMLineIndex set to null followed by sdp_mline_index is refused.
  // Text is not converted to a number, so "0" is accepted as sdpMid but not as the line index.
  expect_refusals({
      {R"({"type":"webrtc_ice_candidate","candidate":"c","sdpMid":"0","sdp_mid":"1"})", "duplicate field `sdp_mid`"},
      {R"({"type":"webrtc_ice_candidate","candidate":"c","sdp_mid":"1","sdpMid":"0"})", "duplicate field `sdp_mid`"},
      {R"({"type":"webrtc_ice_candidate","candidate":"c","sdpMLineIndex":null,"sdp_mline_index":0})",
       "duplicate field `sdp_mline_index`"},
      {R"({"type":"webrtc_ice_candidate","candidate":"c","sdpMLineIndex":65536})", "invalid value: integer `65536`, expected u16"},
      {R"({"type":"webrtc_ice_candidate","candidate":"c","sdpMLineIndex":"0"})", "invalid type: string \"0\", expected u16"},
      {R"(["webrtc_ice_candidate"])",
       "invalid length 0, expected struct variant KelnRelayWirePayload::WebRtcIceCandidate with 3 elements"},
      {R"({"type":"webrtc_offer"})", "missing field `sdp`"},
  });
}

TEST(FilePayloads, ReadAndRefuse) {
  // A chunk without payload is accepted with empty bytes, and its payload_len of 3 is kept
  // unchanged. Code that needs the two to agree has to compare them after reading.
  EXPECT_EQ(read_as<payload::FileChunk>(R"({"type":"file_chunk","transfer_id":"t1","seq":0,"payload_len":3})"),
            (payload::FileChunk{"t1", 0, 3, {}}));
  EXPECT_EQ(read_as<payload::FileChunk>(R"(["file_chunk","t1",0,2,[7,8]])"), (payload::FileChunk{"t1", 0, 2, {7, 8}}));
  // As with feature frames, payload_b64 is skipped, so the bytes stay empty even though text was
  // sent. seq is tried at the 32-bit maximum.
  EXPECT_EQ(read_as<payload::FileChunk>(R"({"type":"file_chunk","transfer_id":"t1","seq":4294967295,"payload_len":3,"payload_b64":"AQID"})"),
            (payload::FileChunk{"t1", 4294967295u, 3, {}}));
  // The largest unsigned 64-bit size must come through exactly; a double could not hold it.
  EXPECT_EQ(read_as<payload::FileOffer>(R"({"type":"file_offer","transfer_id":"t","file_name":"a","size":18446744073709551615,"sha256":"x"})").size,
            18446744073709551615u);
  EXPECT_EQ(read_as<payload::FileComplete>(R"({"type":"file_complete","transfer_id":"t1","success":false,"reason":null})"),
            (payload::FileComplete{"t1", false, std::nullopt}));
  // The array ends after success, and the two fields behind it keep their defaults. Ending one
  // element earlier is refused with length 1.
  EXPECT_EQ(read_as<payload::FileSaveResult>(R"(["file_save_result","t1",false])"), (payload::FileSaveResult{.transfer_id = "t1"}));
  // Empty identifiers and paths pass the reader, which tests presence and type here but not
  // content.
  EXPECT_EQ(read_as<payload::FileRequest>(R"({"type":"file_request","transfer_id":"","path":""})"), payload::FileRequest{});
  // When several required fields are missing, the earliest in record order is named: the offer
  // without file_name and size is blamed for file_name. Byte payloads must be arrays of numbers
  // from 0 to 255, so a string or -1 is refused. seq fails at 4294967296, one above the value
  // accepted earlier. Text is not converted, so "10" is no size and "true" is no boolean.
  expect_refusals({
      {R"({"type":"file_offer","transfer_id":"t","file_name":"a","size":1})", "missing field `sha256`"},
      {R"({"type":"file_offer","transfer_id":"t","sha256":"x"})", "missing field `file_name`"},
      {R"({"type":"file_offer","transfer_id":"t","file_name":"a","size":-1,"sha256":"x"})",
       "invalid value: integer `-1`, expected u64"},
      {R"({"type":"file_offer","transfer_id":"t","file_name":"a","size":"10","sha256":"x"})",
       "invalid type: string \"10\", expected u64"},
      {R"({"type":"file_chunk","transfer_id":"t1","seq":0,"payload_len":3,"payload":"AQID"})",
       "invalid type: string \"AQID\", expected a sequence"},
      {R"({"type":"file_chunk","transfer_id":"t1","seq":0,"payload_len":3,"payload":[-1]})",
       "invalid value: integer `-1`, expected u8"},
      {R"({"type":"file_chunk","transfer_id":"t1","seq":4294967296,"payload_len":3})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"(["file_chunk","t1",0])", "invalid length 2, expected struct variant KelnRelayWirePayload::FileChunk with 4 elements"},
      {R"(["file_chunk","t1",0,2,[7,8],1])", "invalid length 5, expected 4 elements in sequence"},
      {R"({"type":"file_complete","transfer_id":"t1","success":"true"})", "invalid type: string \"true\", expected a boolean"},
      {R"(["file_save_result","t1"])",
       "invalid length 1, expected struct variant KelnRelayWirePayload::FileSaveResult with 4 elements"},
      {R"({"type":"file_ack","transfer_id":"t1","seq":1,"seq":2})", "duplicate field `seq`"},
      {R"({"type":"file_request","transfer_id":"t1"})", "missing field `path`"},
  });
}

TEST(ChatPayload, ReadsAndRefuses) {
  // text_len has to be sent even though it could be worked out from the text; the first refusal
  // below is this same message without it.
  EXPECT_EQ(read_as<payload::ChatMessage>(R"({"type":"chat_message","text":"hello","text_len":5})"),
            (payload::ChatMessage{.text = "hello", .text_len = 5}));
  // route, to and client_message_id are not fields of the record, so a message carrying them
  // equals one without them.
  EXPECT_EQ(read_as<payload::ChatMessage>(R"({"type":"chat_message","text":"hi","text_len":2,"route":"support","to":"x","client_message_id":"m1"})"),
            (payload::ChatMessage{.text = "hi", .text_len = 2}));
  // All five positions are filled here. The null keeps the place of the optional third field so
  // that the flag and the last text land in their own members.
  EXPECT_EQ(read_as<payload::ChatMessage>(R"(["chat_message","hi",2,null,true,"operator"])"),
            (payload::ChatMessage{"hi", 2, std::nullopt, true, "operator"}));
  // audit_required may be left out but not set to null, because it has a default and is not
  // optional. With both text and text_len missing, text is named first. A length of 5.0 is refused
  // as floating point, not rounded to 5, and the repeated text is refused rather than letting the
  // later value win.
  expect_refusals({
      {R"({"type":"chat_message","text":"hello"})", "missing field `text_len`"},
      {R"({"type":"chat_message"})", "missing field `text`"},
      {R"({"type":"chat_message","text":"a","text_len":1,"audit_required":null})", "invalid type: null, expected a boolean"},
      {R"({"type":"chat_message","text":5,"text_len":1})", "invalid type: integer `5`, expected a string"},
      {R"({"type":"chat_message","text":"a","text_len":-1})", "invalid value: integer `-1`, expected usize"},
      {R"({"type":"chat_message","text":"a","text_len":5.0})", "invalid type: floating point `5.0`, expected usize"},
      {R"(["chat_message","hi"])", "invalid length 1, expected struct variant KelnRelayWirePayload::ChatMessage with 5 elements"},
      {R"(["chat_message","hi",2,null,true,"operator","x"])", "invalid length 6, expected 5 elements in sequence"},
      {R"({"type":"chat_message","text":"a","text":"b","text_len":1})", "duplicate field `text`"},
  });
}

}  // namespace
}  // namespace tessary::relay
