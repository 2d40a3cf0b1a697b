// The envelope, the dispatch on "type" and the reading conventions shared by every kind.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <span>
#include <string>
#include <variant>
#include <vector>

#include "relay_test_support.hpp"
#include "tessary/relay/wire.hpp"

namespace tessary::relay {
namespace {

using testing::envelope;
using testing::failure;
using testing::field_failure;

// Feeds relay message texts to decode_relay_message, directly or through the failure and
// read_payload helpers, and compares the result with an expected value or an exact error text,
// position included. The success cases show which spellings lead to the same value, and the
// refusal cases fix the wording and the column together. Two further groups check the numeric
// limits, one on nesting depth and one on byte length. The last tests leave decoding aside and
// compare the kind table and the error display texts with their lists.
constexpr const char* kIceComplete = R"({"type":"webrtc_ice_complete"})";

TEST(Envelope, ReadsObjectAndArrayFormsWithUndeclaredMembersAnywhere) {
  // Each text below must decode to this one value, so neither the order of members, nor an extra
  // member, nor the array form may leave a trace in the result.
  const KelnRelayWireMessage expected{"e", "s", "j", "o", payload::WebRtcIceComplete{}};
  const std::string texts[] = {
      R"({"endpoint_id":"e","session_id":"s","join_id":"j","operator_id":"o","message":{"type":"webrtc_ice_complete"}})",
      R"({"extra":[1,2],"endpoint_id":"e","session_id":"s","join_id":"j","operator_id":"o","message":{"type":"webrtc_ice_complete"}})",
      R"({"endpoint_id":"e","session_id":"s","extra":[1,2],"join_id":"j","operator_id":"o","message":{"type":"webrtc_ice_complete"}})",
      R"({"endpoint_id":"e","session_id":"s","join_id":"j","operator_id":"o","message":{"type":"webrtc_ice_complete"},"extra":[1,2]})",
      R"({"message":{"type":"webrtc_ice_complete"},"operator_id":"o","join_id":"j","session_id":"s","endpoint_id":"e"})",
      R"(["e","s","j","o",{"type":"webrtc_ice_complete"}])",
      " \t\r\n" + envelope(kIceComplete) + " \n",
      envelope(R"({"type":"webrtc_ice_complete","note":"x"})"),
      envelope(R"(["webrtc_ice_complete"])"),
      envelope(R"({"\u0074ype":"webrtc_ice_complete"})"),
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    const auto r = decode_relay_message(text, kMaxRelayMessageBytes);
    // ASSERT leaves the test before the std::get below could throw on the wrong alternative. The
    // streamed part is evaluated only when the check fails, which is when the variant does hold
    // the error.
    ASSERT_TRUE(std::holds_alternative<KelnRelayWireMessage>(r)) << fmt_relay_error(std::get<KelnRelayError>(r));
    EXPECT_EQ(std::get<KelnRelayWireMessage>(r), expected);
  }
  // A binary WebSocket message is read like a text one.
  const std::string text = envelope(kIceComplete);
  // The same characters are copied into unsigned bytes to reach the span overload, which must give
  // the result the string overload gives.
  const std::vector<std::uint8_t> bytes(text.begin(), text.end());
  const auto r = decode_relay_message(std::span<const std::uint8_t>(bytes), kMaxRelayMessageBytes);
  ASSERT_TRUE(std::holds_alternative<KelnRelayWireMessage>(r));
  EXPECT_EQ(std::get<KelnRelayWireMessage>(r), expected);
}

TEST(Envelope, RefusesWithTheTextAndThePlaceWhereReadingStopped) {
  // Holds the first three ids and ends in a comma with the object still open, so a case adds its
  // last member and the closing brace. No operator_id is included.
  const std::string base = R"({"endpoint_id":"e","session_id":"s","join_id":"j",)";
  struct Case {
    std::string text;
    std::string message;
    // One-based column of the last byte consumed. In the duplicate endpoint_id case the second key
    // spans columns 20 to 32, so 32 is its closing quote: the repeat is refused before its value
    // is read.
    std::size_t column;  // 0: the text's length
  };
  // Columns written as size() - 1 drop the envelope's own closing byte, so envelope("{}").size() -
  // 1 is the payload's closing brace. They depend on the helper placing the payload last. Bad
  // UTF-8 is reported at the closing quote of its string: in the \xc0\xaf case the bytes stand at
  // columns 7 and 8, and the column is 9. The extra array element is reported at its own place,
  // column 49.
  const Case cases[] = {
      {R"(["e","s","j","o"])", "invalid length 4, expected struct KelnRelayWireMessage with 5 elements", 0},
      {base + R"("message":{"type":"webrtc_ice_complete"}})", "missing field `operator_id`", 0},
      {R"({"endpoint_id":"e","session_id":"s","message":{"type":"webrtc_ice_complete"}})", "missing field `join_id`", 0},
      {R"({"endpoint_id":"e","endpoint_id":"e"})", "duplicate field `endpoint_id`", 32},
      {R"(["e","s","j","o",{"type":"webrtc_ice_complete"},1])", "trailing characters", 49},
      {envelope(kIceComplete) + " {}", "trailing characters", envelope(kIceComplete).size() + 2},
      {"", "EOF while parsing a value", 0},
      {"7", "invalid type: integer `7`, expected struct KelnRelayWireMessage", 1},
      {envelope(R"({"type":"Capture_Frame"})"),
       "unknown variant `Capture_Frame`, expected one of `capture_frame`, `media_key_handshake`, `audio_frame`, "
       "`webcam_frame`, `pointer`, `key`, `monitor_select`, `monitor_list`, `monitor_changed`, `special_key`, "
       "`set_codec`, `perf_prefs`, `privacy`, `clipboard_paste`, `clipboard_ack`, `clipboard_request`, "
       "`clipboard_copy`, `clipboard_native`, `chat_message`, `shell`, `shell_event`, `input_dispatch_ack`, "
       "`frame_rendered_ack`, `file_offer`, `file_chunk`, `file_complete`, `file_ack`, `file_save_result`, "
       "`file_request`, `feature_frame`, `webrtc_offer`, `webrtc_answer`, `webrtc_ice_candidate`, "
       "`webrtc_ice_complete`, `print_announce`, `print_job_request`, `print_job_chunk`, `print_job_accepted`, "
       "`print_job_done`, `print_job_error`, `diagnostics`, `control_state`, `control_request`, `close`",
       envelope(R"({"type":"Capture_Frame")").size() - 1},
      {envelope(R"({"type":5})"), "invalid type: integer `5`, expected variant identifier",
       envelope(R"({"type":5)").size() - 1},
      {envelope(R"("capture_frame")"), "invalid type: string \"capture_frame\", expected internally tagged enum KelnRelayWirePayload",
       envelope(R"("capture_frame")").size() - 1},
      // Faults of the payload's own reading take the place where it stopped.
      {envelope("{}"), "missing field `type`", envelope("{}").size() - 1},
      {envelope("[]"), "missing field `type`", envelope("[]").size() - 1},
      {envelope(R"({"type":"webrtc_ice_complete","type":"close"})"), "duplicate field `type`",
       envelope(R"({"type":"webrtc_ice_complete","type")").size() - 1},
      {envelope(R"(["webrtc_ice_complete",1])"), "invalid length 1, expected 0 elements in sequence", 0},
      {envelope(R"({"type":"diagnostics"})"), "missing field `body`", 0},
      // With members after the payload, reading stopped just past it (and the blank after it).
      {R"({"message":{"type":"close"} ,"endpoint_id":"e"})", "missing field `reason`", 28},
      {envelope("{\"type\":\"webrtc_ice_complete\",\"x\":\"\xff\"}"), "invalid unicode code point",
       envelope("{\"type\":\"webrtc_ice_complete\",\"x\":\"\xff\"").size() - 1},
      {"{\"x\":\"\xc0\xaf\"," + envelope(kIceComplete).substr(1), "invalid unicode code point", 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Zero can stand for the length because the one case that truly expects column 0 is the empty
    // text, whose size is 0 as well.
    const std::size_t column = c.column == 0 ? c.text.size() : c.column;
    EXPECT_EQ(failure(c.text), "invalid Keln relay wire message: " + c.message + " at line 1 column " +
                                   std::to_string(column));
  }
  EXPECT_EQ(failure("{\n\"endpoint_id\":1}"),
            "invalid Keln relay wire message: invalid type: integer `1`, expected a string at line 2 column 15");
}

TEST(Envelope, TheTagMayStandAfterTheFields) {
  const auto first = testing::read_payload(R"({"type":"close","reason":"bye"})");
  // Here the reason comes before the tag, so it cannot be matched to a kind until the whole object
  // has been looked through. A reader that needs the tag first would fail on this text.
  const auto last = testing::read_payload(R"({"reason":"bye","type":"close"})");
  EXPECT_EQ(first, last);
  EXPECT_EQ(std::get<payload::Close>(last).reason, "bye");
}

// The whole message nests 127 levels at most: the envelope is the first, the payload the second,
// and a skipped member counts like a read one.
TEST(Envelope, NestsAtMost127LevelsSkippedMembersIncluded) {
  // Builds n opening brackets followed by n closing ones, so nested(2) is [[]] and adds two
  // levels.
  const auto nested = [](int n) { return std::string(static_cast<std::size_t>(n), '[') + std::string(static_cast<std::size_t>(n), ']'); };
  const auto diagnostics = [&](int n) { return envelope(R"({"type":"diagnostics","body":)" + nested(n) + "}"); };
  // 125 arrays plus the envelope and the payload make exactly 127 levels. An empty string from
  // failure means the text was accepted.
  EXPECT_EQ(failure(diagnostics(125)), "");
  const std::string too_deep = diagnostics(126);
  // find gives the zero-based index of the first bracket, so adding 126 gives the one-based column
  // of the 126th. That bracket would open level 128, and reading stops on it.
  EXPECT_EQ(failure(too_deep), "invalid Keln relay wire message: recursion limit exceeded at line 1 column " +
                                   std::to_string(too_deep.find(std::string(126, '[')) + 126));
  // The extra member sits directly in the envelope, one level higher than a diagnostics body, so
  // it may nest one array more. substr(1) drops the envelope's opening brace, which the prefix
  // already supplies.
  const auto skipped = [&](int n) { return R"({"extra":)" + nested(n) + "," + envelope(kIceComplete).substr(1); };
  EXPECT_EQ(failure(skipped(126)), "");
  // The prefix {"extra": fills columns 1 to 9, so the brackets start at column 10 and the 127th is
  // at 136.
  EXPECT_EQ(failure(skipped(127)), "invalid Keln relay wire message: recursion limit exceeded at line 1 column 136");
}

TEST(Envelope, DiagnosticsBodyIsADocument) {
  // The return type is deduced as a value, so the body is copied out before the temporary payload
  // it belongs to is destroyed.
  const auto body = [](std::string_view text) {
    return std::get<payload::Diagnostics>(testing::read_payload(R"({"type":"diagnostics","body":)" + std::string(text) + "}"))
        .body;
  };
  // A null body counts as present and is kept as a null document, whereas a body left out is
  // refused as a missing field.
  EXPECT_TRUE(body("null").is_null());
  // Within the body a repeated key is no fault, unlike in the envelope and the payload: the later
  // value wins, so a is 3. Key order does not affect equality.
  EXPECT_EQ(body(R"({"b":1,"a":2,"a":3})"), *json::parse(R"({"a":3,"b":1})"));
  // The last value also wins inside nested objects, even when its number type changes from the
  // integer 1 to 1.5.
  EXPECT_EQ(body(R"([{"z":{"y":1,"x":-2,"y":1.5}},"t"])"), *json::parse(R"([{"z":{"x":-2,"y":1.5}},"t"])"));
}

// The cap is tested on the byte length before any byte is read.
TEST(Envelope, RefusesATextOverTheCapUnread) {
  // The second argument is the cap. A text of exactly that many bytes is accepted, and the next
  // check lowers the cap by one to get the refusal.
  EXPECT_EQ(failure(envelope(kIceComplete), envelope(kIceComplete).size()), "");
  EXPECT_EQ(failure(envelope(kIceComplete), envelope(kIceComplete).size() - 1),
            "Keln relay wire message is too large: " + std::to_string(envelope(kIceComplete).size()) +
                " bytes exceeds " + std::to_string(envelope(kIceComplete).size() - 1) + " bytes");

  const std::size_t over = kMaxRelayMessageBytes + 1;
  // Memory that cannot be read: reading any byte of it would end the test.
  void* sealed = mmap(nullptr, over, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(sealed, MAP_FAILED);
  // Building the view stores a pointer and a length without touching the memory, so the call gets
  // past this point only if the size check comes before any read.
  const auto r = decode_relay_message(std::string_view(static_cast<const char*>(sealed), over), kMaxRelayMessageBytes);
  // Unmapped before the assertions, because a failing ASSERT returns from the test at once and
  // would leave the mapping behind.
  munmap(sealed, over);
  ASSERT_TRUE(std::holds_alternative<KelnRelayError>(r));
  // The actual size comes first and the cap second. Swapping them would still compile and would
  // reverse the message.
  EXPECT_EQ(std::get<KelnRelayError>(r), KelnRelayError(error::WireMessageTooLarge{268435457, 268435456}));
  EXPECT_EQ(fmt_relay_error(std::get<KelnRelayError>(r)),
            "Keln relay wire message is too large: 268435457 bytes exceeds 268435456 bytes");

  // Exactly the cap is read (and refused for what it holds, at its first byte).
  void* zeros = mmap(nullptr, kMaxRelayMessageBytes, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(zeros, MAP_FAILED);
  // Anonymous memory reads as zero bytes, and a zero byte is neither JSON whitespace nor the start
  // of a value, so reading ends at column 1 without going through the rest.
  EXPECT_EQ(failure(std::string_view(static_cast<const char*>(zeros), kMaxRelayMessageBytes)),
            "invalid Keln relay wire message: expected value at line 1 column 1");
  munmap(zeros, kMaxRelayMessageBytes);
}

TEST(PayloadKinds, EachNameSelectsItsKind) {
  for (std::size_t i = 0; i < kPayloadKinds.size(); ++i) {
    // The identifier is the position in kPayloadKinds, so reordering that table changes the number
    // each name gives.
    const auto id = relay_payload_variant_identifier(kPayloadKinds[i]);
    ASSERT_TRUE(id.ok());
    EXPECT_EQ(*id, i);
  }
  // Names are matched case by case, so Close is not close. The comparison stops after 51
  // characters, inside the first listed name, as the full list is checked in the envelope
  // refusals.
  EXPECT_EQ(relay_payload_variant_identifier("Close").error().message().substr(0, 51),
            "unknown variant `Close`, expected one of `capture_f");
  EXPECT_EQ(payload_kind(testing::read_payload(R"({"type":"close","reason":""})")), "close");
}

TEST(RelayError, DisplayTexts) {
  // Where an error carries two values to compare, the expected one precedes the received one:
  // {"j", "a", "b"} gives join j, expected a, got b.
  const std::pair<KelnRelayError, std::string> cases[] = {
      {error::EmptyField{"codec"}, "codec must not be empty"},
      {error::EndpointNotRegistered{"e1"}, "endpoint is not registered: e1"},
      {error::JoinNotPending{"j1"}, "operator join is not pending: j1"},
      {error::JoinAlreadyExists{"j1"}, "operator join already exists: j1"},
      {error::JoinAlreadyActive{"j1"}, "operator join is already active: j1"},
      {error::WrongEndpointForJoin{"j", "a", "b"}, "wrong endpoint for join j: expected a, got b"},
      {error::WrongSessionForEndpoint{"e", "a", "b"}, "wrong session for endpoint e: expected a, got b"},
      {error::InvalidRoutePath{"/x"}, "invalid Keln relay route path: /x"},
      {error::MissingToken{}, "missing Keln relay token query parameter"},
      {error::GrantRejected{}, "Keln relay grant was rejected"},
      {error::GrantExpired{}, "Keln relay grant has expired"},
      {error::GrantDenied{"no"}, "Keln relay grant was denied: no"},
      {error::GrantVerificationFailed{"bad"}, "broker grant verification failed: bad"},
      {error::GrantRouteMismatch{}, "verified grant endpoint/session does not match route"},
      {error::GrantOperatorMismatch{}, "verified grant operator does not match pending join"},
      {error::StreamBindingMismatch{"video"}, "Keln endpoint stream binding mismatch for video"},
      {error::StreamClosed{"eof"}, "Keln endpoint stream is closed: eof"},
      {error::StreamDirectionMismatch{StreamDirection::EndpointToOperator, StreamDirection::Bidirectional},
       "Keln endpoint stream direction mismatch: expected EndpointToOperator, got Bidirectional"},
      {invalid_wire_message("x"), "invalid Keln relay wire message: x"},
      {error::WireMessageTooLarge{11, 10}, "Keln relay wire message is too large: 11 bytes exceeds 10 bytes"},
      {error::CollaborationNotEnabled{}, "collaboration not enabled for this grant"},
      {error::TooManyOperators{4}, "session already has 4 operators"},
  };
  for (const auto& [e, text] : cases) EXPECT_EQ(fmt_relay_error(e), text);
  // Ties the number of rows to the number of variant alternatives, so an error added without a row
  // here fails the test.
  EXPECT_EQ(std::size(cases), std::variant_size_v<KelnRelayError>);
}

}  // namespace
}  // namespace tessary::relay
