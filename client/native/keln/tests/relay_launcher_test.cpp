/*
 * Runs the launcher against a relay peer on the loopback address and follows one frame from the
 * socket into the shared relay state. The launcher detaches its task, so the test has no handle to
 * wait on: it polls the state for the frame and learns of the task's end from the peer.
 */
#include "tessary/native_keln/relay_launcher.hpp"

#include "tessary/runtime/runtime.hpp"
#include "tessary/testing/relay_peer.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace tessary::native_keln {
namespace {

using namespace std::chrono_literals;

// `pred` runs with the state's mutex held, so it must not lock it again. The lock is dropped
// before each sleep, or the relay task could not store anything in between.
bool wait_for(const keln::KelnRelayState& state, const std::function<bool(const keln::KelnRelayState&)>& pred) {
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < deadline) {
    {
      std::lock_guard lock(state.mutex);
      if (pred(state)) return true;
    }
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// The grant's ids and capability make the relay URL, and a frame of the grant's route reaches the
// state through the launcher's dispatcher.
TEST(NativeRelayLauncher, DialsTheGrantsRelayAndStoresItsFrames) {
  const std::string frame =
      R"({"endpoint_id":"e 1","session_id":"s1","join_id":"j1","operator_id":"op","message":)"
      R"({"type":"capture_frame","frame_id":3,"codec":"rgba","width":1,"height":1,"payload_len":4,"payload":[1,2,3,4]}})";
  // The frame travels as a string inside the peer's JSON script, so its quotes and backslashes
  // need escaping.
  std::string escaped;
  for (char c : frame) {
    if (c == '"' || c == '\\') escaped += '\\';
    escaped += c;
  }
  testing::RelayPeer peer({R"([[{"op":"send","text":")" + escaped + R"("}]])"});
  rt::Runtime runtime;
  auto state = std::make_shared<keln::KelnRelayState>();
  NativeRelayLauncher launcher;
  launcher.start(runtime, {"http://127.0.0.1:" + std::to_string(peer.port()) + "/keln-broker", "e 1", "s1", "j1",
                           "cap+ab", state});

  ASSERT_TRUE(wait_for(*state, [](const auto& s) { return s.status == "Receiving video: 1x1 frame 3"; }));
  const auto connection = peer.process().wait_for("connection");
  ASSERT_TRUE(connection);
  // The broker address's own path is dropped, and the ids are percent-encoded: the space in "e 1"
  // becomes %20, and the plus in the capability %2B, since a bare plus in a query can be read as a
  // space.
  EXPECT_EQ(connection->at("path"), "/keln/relay/operator-joins/j1/endpoints/e%201/sessions/s1?token=cap%2Bab");
  {
    std::lock_guard lock(state->mutex);
    ASSERT_TRUE(state->frame);
    EXPECT_EQ(state->frame->rgba, (std::vector<std::uint8_t>{1, 2, 3, 4}));
  }
  // Leaving the support screen stops the task and closes the socket.
  state->stop_requested = true;
  ASSERT_TRUE(peer.process().wait_for("client_closed", 5s));
}

}  // namespace
}  // namespace tessary::native_keln
