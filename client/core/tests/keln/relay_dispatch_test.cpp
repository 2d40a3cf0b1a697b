/*
 * Feeds single relay messages to the dispatcher and checks what each does to the state and the
 * log. Every message is an envelope of route ids around a payload, and the tests tell apart three
 * results: a stored frame, a refused payload that still moves the route, and an envelope ignored
 * altogether. Dispatch runs on the test's own thread, so the state can be read as soon as the call
 * returns. Floods of bad messages and overlong peer text are checked for how little of them
 * reaches the log.
 */
#include "tessary/keln/relay_dispatch.hpp"

#include "tessary/log.hpp"
#include "tessary/text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tessary::keln {
namespace {

const RelayGrant kGrant{"e1", "s1", "j1"};

// The payload is pasted in as raw JSON, so it can be malformed or unknown on purpose. The operator
// id is no part of the grant: it comes from the envelope alone.
std::string envelope(const std::string& payload, const std::string& endpoint = "e1") {
  return R"({"endpoint_id":")" + endpoint + R"(","session_id":"s1","join_id":"j1","operator_id":"op",)" +
         R"("message":)" + payload + "}";
}

// 2 x 1 raw RGBA: red, green.
const std::string kRawFrame =
    R"({"type":"capture_frame","frame_id":0,"codec":"raw-rgba","width":2,"height":1,"payload_len":8,)"
    R"("payload":[255,0,0,255,0,255,0,255]})";

void dispatch(KelnRelayState& state, const std::string& text) {
  // Hands over a pointer and length into the string without a terminating zero, and the string
  // stays alive for the whole call.
  dispatch_relay_message(kGrant, state, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

TEST(RelayDispatch, AFrameOfTheGrantsRouteIsStoredAndItsRouteKept) {
  KelnRelayState state;
  dispatch(state, envelope(kRawFrame));
  std::lock_guard lock(state.mutex);
  ASSERT_TRUE(state.frame);
  // The payload length follows from the size: 2 x 1 pixels at 4 bytes each is the 8 given in the
  // message.
  EXPECT_EQ(state.frame->width, 2u);
  EXPECT_EQ(state.frame->rgba, (std::vector<std::uint8_t>{255, 0, 0, 255, 0, 255, 0, 255}));
  EXPECT_EQ(state.status, "Receiving video: 2x1 frame 0");
  ASSERT_TRUE(state.route);
  EXPECT_EQ(*state.route, (RelayRoute{"e1", "s1", "j1", "op"}));
}

TEST(RelayDispatch, WhatIsDroppedLeavesTheStateAsItWas) {
  struct Case {
    const char* name;
    std::string message;
    const char* debug;  // the DEBUG event, or nullptr for none
  };
  // One case for each point at which a message can stop: parsing, the kind, the route, the
  // payload's own checks (a width of 0), and a valid event that carries no frame.
  const Case cases[] = {
      {"not JSON", "{nope", "keln-support: ignored invalid endpoint relay frame"},
      {"unknown kind", envelope(R"({"type":"teleport"})"), "keln-support: ignored invalid endpoint relay frame"},
      {"another endpoint", envelope(kRawFrame, "e2"), "keln-support: ignored endpoint relay message for another route"},
      {"refused payload", envelope(R"({"type":"capture_frame","frame_id":1,"codec":"png","width":0,"height":1,"payload_len":0})"),
       "keln-support: ignored unsupported endpoint relay message"},
      {"an event other than a frame", envelope(R"({"type":"webrtc_ice_complete"})"), nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log::Capture capture;
    KelnRelayState state;
    dispatch(state, c.message);
    // Locked only after the dispatch has returned, because the dispatcher works on the same state.
    std::lock_guard lock(state.mutex);
    EXPECT_FALSE(state.frame);
    // The status a fresh state starts with, so a dropped message must not even touch the text
    // shown to the operator.
    EXPECT_EQ(state.status, "Connecting to endpoint relay");
    EXPECT_FALSE(state.error);
    if (c.debug) {
      ASSERT_EQ(capture.with_message(c.debug).size(), 1u);
      EXPECT_EQ(capture.with_message(c.debug)[0].level, log::Level::debug);
    }
  }
}

// The route is that of the newest envelope that decoded, whether or not its payload passed.
TEST(RelayDispatch, ARefusedPayloadStillReplacesTheRoute) {
  KelnRelayState state;
  dispatch(state, envelope(kRawFrame));
  // Same endpoint, session and join as the grant, so the envelope is accepted. Only the operator
  // differs, which makes the change of route visible.
  const std::string refused =
      R"({"endpoint_id":"e1","session_id":"s1","join_id":"j1","operator_id":"op2","message":{"type":"media_key_handshake"}})";
  dispatch(state, refused);
  std::lock_guard lock(state.mutex);
  ASSERT_TRUE(state.route);
  EXPECT_EQ(*state.route, (RelayRoute{"e1", "s1", "j1", "op2"}));
  ASSERT_TRUE(state.frame) << "the frame before stays";
  EXPECT_FALSE(state.error);
}

// Each of these costs the relay one message: a flood of them is logged a few times per interval.
TEST(RelayDispatch, AFloodOfDroppedMessagesIsLoggedAFewTimes) {
  log::Capture capture;
  KelnRelayState state;
  // 300 messages of three kinds, mixed. Each kind must be limited by itself: with one shared
  // allowance the first kind could use it up and hide the other two.
  for (int i = 0; i < 100; ++i) {
    dispatch(state, "{nope");
    dispatch(state, envelope(kRawFrame, "e2"));
    dispatch(state, envelope(R"({"type":"capture_frame","frame_id":1,"codec":"png","width":0,"height":1,"payload_len":0})"));
  }
  for (const char* message : {"keln-support: ignored invalid endpoint relay frame",
                              "keln-support: ignored endpoint relay message for another route",
                              "keln-support: ignored unsupported endpoint relay message"}) {
    EXPECT_EQ(capture.with_message(message).size(), 5u) << message;
  }
}

// Sampled frame ids are logged once each, but a relay may step its ids by 120 with every frame.
TEST(RelayDispatch, FrameIdsSteppingBy120AreNotLoggedOneByOne) {
  log::Capture capture;
  KelnRelayState state;
  for (int i = 1; i <= 200; ++i) {
    std::string frame = kRawFrame;
    // The 12 characters replaced are the quoted name, the colon and the single digit 0. The ids
    // become 120, 240 and so on up to 24000, each a sampled one.
    frame.replace(frame.find("\"frame_id\":0"), 12, "\"frame_id\":" + std::to_string(120 * i));
    dispatch(state, envelope(frame));
  }
  // All 200 frames are taken into the state. Only the logging is limited, to 8 events.
  EXPECT_EQ(state.frame_generation, 200u);
  EXPECT_EQ(capture.with_message("keln-support: received native endpoint frame").size(), 8u);
}

TEST(RelayDispatch, RefusalsQuotingPeerTextAreLoggedCut) {
  // Both texts come from the peer and end up quoted inside the error, one through a refused
  // payload and one through a message that does not decode.
  const std::string mime(5000, 'm');
  const std::string kind(5000, 'k');
  const std::pair<std::string, const char*> cases[] = {
      {envelope(R"({"type":"print_job_request","job_id":"j","printer_id":"p","mime_type":")" + mime + R"(","options":{}})"),
       "keln-support: ignored unsupported endpoint relay message"},
      {envelope(R"({"type":")" + kind + R"("})"), "keln-support: ignored invalid endpoint relay frame"},
  };
  for (const auto& [message, event] : cases) {
    SCOPED_TRACE(event);
    log::Capture capture;
    KelnRelayState state;
    dispatch(state, message);
    const auto events = capture.with_message(event);
    ASSERT_EQ(events.size(), 1u);
    const std::string* error = events[0].field("error");
    ASSERT_NE(error, nullptr);
    // Counted in Unicode scalars, not bytes: the ellipsis is one scalar but three bytes in UTF-8,
    // so a byte count would be off by two.
    EXPECT_EQ(text::count_scalars(*error), text::kDisplayLimit + 1);  // the cut text and its ellipsis
    EXPECT_TRUE(error->ends_with("…"));
  }
}

TEST(RelayDispatch, AnotherRoutesLongIdsAreLoggedCut) {
  // Exactly at the bound, so the ids pass the size check and the message is turned away for its
  // route instead.
  const std::string long_id(kMaxRelayIdBytes, 'x');
  const std::string text = R"({"endpoint_id":")" + long_id + R"(","session_id":")" + long_id + R"(","join_id":")" +
                           long_id + R"(","operator_id":"op","message":)" + kRawFrame + "}";
  log::Capture capture;
  KelnRelayState state;
  dispatch(state, text);
  const auto events = capture.with_message("keln-support: ignored endpoint relay message for another route");
  ASSERT_EQ(events.size(), 1u);
  // The grant's own id is logged beside the message's ids, which lets a reader of the log see how
  // the two routes differ.
  EXPECT_EQ(*events[0].field("endpoint_id"), "e1");
  for (const char* key : {"message_endpoint_id", "message_session_id", "message_join_id"}) {
    SCOPED_TRACE(key);
    const std::string* id = events[0].field(key);
    ASSERT_NE(id, nullptr);
    EXPECT_EQ(*id, std::string(text::kDisplayLimit, 'x') + "…");
  }
  std::lock_guard lock(state.mutex);
  EXPECT_FALSE(state.frame);
}

// Every input event is addressed with the route's ids: one past the bound fails its message, is
// counted and logged a few times an interval, and never becomes the route, whichever id it is.
TEST(RelayDispatch, AnIdOverTheBoundFailsItsMessageAndNeverBecomesTheRoute) {
  const std::string big(kMaxRelayIdBytes + 1, 'o');
  // Builds a message with one chosen id over the bound and the other three matching the grant, so
  // that this one id alone can be the reason for the refusal.
  const auto with = [&](const char* key) {
    std::string ids[4] = {"e1", "s1", "j1", "op"};
    const char* keys[4] = {"endpoint_id", "session_id", "join_id", "operator_id"};
    std::string text = "{";
    // One side is made a std::string so that the names are compared as text and not as pointers.
    for (int i = 0; i < 4; ++i) text += "\"" + std::string(keys[i]) + "\":\"" + (keys[i] == std::string(key) ? big : ids[i]) + "\",";
    return text + R"("message":)" + kRawFrame + "}";
  };
  log::Capture capture;
  KelnRelayState state;
  // A good message first, so there is a route and one frame that the oversized ones could wrongly
  // replace.
  dispatch(state, envelope(kRawFrame));
  for (int round = 0; round < 5; ++round)
    for (const char* key : {"endpoint_id", "session_id", "join_id", "operator_id"}) dispatch(state, with(key));
  const auto events = capture.with_message("keln-support: ignored endpoint relay message with an id over the size cap");
  // Five rounds of four ids make 20 messages, of which the first five are logged: the four ids in
  // order, then endpoint_id again. That is why index 3 below is the operator id.
  ASSERT_EQ(events.size(), 5u);
  EXPECT_EQ(events[0].level, log::Level::warn);
  EXPECT_EQ(*events[0].field("id"), "endpoint_id");
  EXPECT_EQ(*events[3].field("id"), "operator_id");
  EXPECT_EQ(*events[3].field("bytes"), std::to_string(big.size()));
  {
    std::lock_guard lock(state.mutex);
    // The counter takes in all 20, including the 15 that were not logged, so the true number can
    // still be read from the state.
    EXPECT_EQ(state.oversized_id_messages, 20u);
    ASSERT_TRUE(state.route);
    EXPECT_EQ(*state.route, (RelayRoute{"e1", "s1", "j1", "op"}));
    // Still the one frame from before the loop: the valid frames inside the oversized envelopes
    // were not stored.
    EXPECT_EQ(state.frame_generation, 1u);
  }
  // Right at the bound is a real id still.
  const std::string at_bound(kMaxRelayIdBytes, 'o');
  // Sent in the operator id, since the other three have to match the grant for the message to be
  // accepted.
  dispatch(state, R"({"endpoint_id":"e1","session_id":"s1","join_id":"j1","operator_id":")" + at_bound +
                      R"(","message":)" + kRawFrame + "}");
  std::lock_guard lock(state.mutex);
  EXPECT_EQ(state.route->operator_id, at_bound);
}

TEST(RelayDispatch, AnotherRoutesEnvelopeDoesNotMoveTheRoute) {
  KelnRelayState state;
  dispatch(state, envelope(kRawFrame));
  // The payload is valid, so only the endpoint id can turn the message away. A refused payload on
  // the grant's own route does move the route, but a foreign envelope must not, or input would be
  // addressed to another endpoint.
  dispatch(state, envelope(kRawFrame, "e2"));
  std::lock_guard lock(state.mutex);
  ASSERT_TRUE(state.route);
  EXPECT_EQ(state.route->endpoint_id, "e1");
}

}  // namespace
}  // namespace tessary::keln
