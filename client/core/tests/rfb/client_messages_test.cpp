/*
 * Runs the client's sender task over an in-memory pipe and compares the bytes that reach the
 * server end. The task is fed by two bounded queues, one for input events and one for clipboard
 * text, and shares a feature flag with the test. It goes on while either queue is open, drops what
 * it may not send, and closes both queues when it ends early.
 */
#include <gtest/gtest.h>

#include "scripted_server.hpp"
#include "tessary/log.hpp"
#include "tessary/rfb/messages.hpp"
#include "tessary/rfb/client.hpp"
#include "tessary/runtime/task.hpp"

namespace tessary::rfb {
namespace {

using namespace testing;  // NOLINT: test helpers

// The sender task over a pipe; the test reads what reaches the other end.
class Sender : public ::testing::Test {
 protected:
  Sender() {
    auto [client, server_end] = rt::make_duplex_pipe(io.executor());
    server.emplace(io, std::move(server_end));
    auto [reader, writer] = std::move(client).split();
    // The task gets the write half alone; the fixture holds on to the read half for as long as the
    // test runs.
    client_reader.emplace(std::move(reader));
    auto [in_tx, in_rx] = rt::BoundedQueue<RfbInput>::create(kInputQueueSize);
    auto [cut_tx, cut_rx] = rt::BoundedQueue<std::string>::create(kCutTextQueueSize);
    input.emplace(std::move(in_tx));
    cut.emplace(std::move(cut_tx));
    // Set before the task starts so that desktop size requests go out; a test that wants them
    // dropped clears it.
    features->extended_desktop_size = true;
    // The flag's owner is shared, not copied, so a change made by a test reaches the running task.
    // The lambda is mutable because it moves the queues' receiving ends out of its captures.
    task = rt::spawn(io.executor(), [w = std::make_shared<StreamWriter>(std::move(writer)), i = std::move(in_rx),
                                     c = std::move(cut_rx), f = features]() mutable {
      return run_client_messages(w, std::move(i), std::move(c), f);
    });
  }

  // Declared first and so destroyed last, after the pipe ends and the task handle that use its
  // executor.
  IoThread io;
  std::shared_ptr<ServerFeatures> features = std::make_shared<ServerFeatures>();
  std::optional<ServerSide> server;
  std::optional<rt::PipeReadHalf> client_reader;
  std::optional<rt::Sender<RfbInput>> input;
  std::optional<rt::Sender<std::string>> cut;
  rt::TaskHandle task;
};

// The type held in `item` picks the queue: an RfbInput goes to `input`, a string to `cut`.
struct WireCase {
  const char* name;
  std::variant<RfbInput, std::string> item;
  Bytes wire;
};

TEST_F(Sender, ItemsBecomeExactMessagesInOrder) {
  // Numbers go out big-endian: 300 is 01 2C and 200 is 00 C8. A character beyond Latin-1 becomes
  // one '?' (3F) however many UTF-8 bytes it had, and the length counts the converted bytes, so
  // "a", an emoji and "b" give 3. A size without screens is sent as one screen with id 0 that
  // covers the desktop.
  const std::vector<WireCase> cases = {
      {"pointer", RfbInput{input::Pointer{300, 200, 1}}, {0x05, 0x01, 0x01, 0x2C, 0x00, 0xC8}},
      {"key down", RfbInput{input::Key{0xFF0D, true}}, {0x04, 0x01, 0x00, 0x00, 0x00, 0x00, 0xFF, 0x0D}},
      {"key up", RfbInput{input::Key{0xFF0D, false}}, {0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF, 0x0D}},
      {"latin-1 and beyond", std::string("\u00e9\u20ac"), {0x06, 0, 0, 0, 0, 0, 0, 0x02, 0xE9, 0x3F}},
      {"astral and ascii", std::string("a\U0001F600b"), {0x06, 0, 0, 0, 0, 0, 0, 0x03, 'a', 0x3F, 'b'}},
      {"empty cut text", std::string(), {0x06, 0, 0, 0, 0, 0, 0, 0}},
      {"refresh", RfbInput{input::Refresh{800, 600}}, {0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03, 0x20, 0x02, 0x58}},
      {"desktop size, no screens", RfbInput{input::SetDesktopSize{1920, 1080, {}}},
       cat({{0xFB, 0x00, 0x07, 0x80, 0x04, 0x38, 0x01, 0x00}, be32(0), be16(0), be16(0), be16(1920), be16(1080), be32(0)})},
      {"desktop size, two screens",
       RfbInput{input::SetDesktopSize{3200, 1080, {{1, 0, 0, 1920, 1080, 0}, {2, 1920, 0, 1280, 1024, 0}}}},
       cat({{0xFB, 0x00}, be16(3200), be16(1080), {0x02, 0x00}, be32(1), be16(0), be16(0), be16(1920), be16(1080), be32(0),
            be32(2), be16(1920), be16(0), be16(1280), be16(1024), be32(0)})},
  };
  // The bytes of one item are read before the next is queued, so the result does not hang on which
  // queue the task serves first.
  for (const WireCase& c : cases) {
    if (const auto* i = std::get_if<RfbInput>(&c.item))
      ASSERT_EQ(input->try_send(RfbInput(*i)), rt::SendStatus::ok);
    else
      ASSERT_EQ(cut->try_send(std::string(std::get<std::string>(c.item))), rt::SendStatus::ok);
    EXPECT_EQ(server->read(c.wire.size()), c.wire) << c.name;
  }
  // An 8-byte head and two screens of 16 bytes.
  EXPECT_EQ(cases.back().wire.size(), 40u);
}

TEST_F(Sender, KeepsServingInputWhenTheCutTextQueueCloses) {
  // Dropping the sending end closes that queue.
  cut.reset();
  ASSERT_EQ(input->try_send(input::Key{0x61, true}), rt::SendStatus::ok);
  EXPECT_EQ(server->read(8), (Bytes{4, 1, 0, 0, 0, 0, 0, 0x61}));
  input.reset();
  EXPECT_EQ(task.join_blocking(), rt::TaskEnd::completed) << "ends once both queues are closed";
}

TEST_F(Sender, OversizedCutTextIsDroppedWithAWarning) {
  log::Capture logs;
  ASSERT_EQ(cut->try_send(std::string(kMaxCutText + 1, 'x')), rt::SendStatus::ok);
  ASSERT_EQ(cut->try_send("ok"), rt::SendStatus::ok);
  // The first bytes to arrive belong to "ok", so no header of the oversized text went out before
  // it was dropped.
  EXPECT_EQ(server->read(10), (Bytes{6, 0, 0, 0, 0, 0, 0, 2, 'o', 'k'}));
  auto warned = logs.with_message("RFB cut text too long; dropped");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].level, log::Level::warn);
}

TEST_F(Sender, DesktopSizeGoesOutOnlyOnceTheServerHasOfferedIt) {
  // The flag is looked at when a request is handled, not once at the start, as the second half of
  // this test shows.
  features->extended_desktop_size = false;
  ASSERT_EQ(input->try_send(input::SetDesktopSize{1920, 1080, {}}), rt::SendStatus::ok);
  ASSERT_EQ(input->try_send(input::Key{0x61, true}), rt::SendStatus::ok);
  // Both items went through the same queue in order, so seeing the key first means the request was
  // discarded, not delayed.
  EXPECT_EQ(server->read(8), (Bytes{4, 1, 0, 0, 0, 0, 0, 0x61})) << "the request was dropped, the key was not";
  features->extended_desktop_size = true;
  ASSERT_EQ(input->try_send(input::SetDesktopSize{1920, 1080, {}}), rt::SendStatus::ok);
  EXPECT_EQ(server->read(8), (Bytes{0xFB, 0x00, 0x07, 0x80, 0x04, 0x38, 0x01, 0x00}));
}

TEST_F(Sender, TooManyScreensWritesNothingAndEndsTheTask) {
  // The screen count is one byte on the wire, so 256 cannot be written.
  ASSERT_EQ(input->try_send(input::SetDesktopSize{100, 100, std::vector<ScreenLayout>(256)}), rt::SendStatus::ok);
  EXPECT_EQ(task.join_blocking(), rt::TaskEnd::completed);
  // Both receiving ends went away with the task, which the senders see as closed.
  EXPECT_EQ(input->try_send(input::Key{0x61, true}), rt::SendStatus::closed);
  EXPECT_EQ(cut->try_send("x"), rt::SendStatus::closed);
  EXPECT_TRUE(server->read(1).empty()) << "nothing was written";

  // The encoder itself refuses an empty list: the sender puts in the whole-desktop screen before
  // it encodes.
  auto m = encode_set_desktop_size(1, 1, {});
  ASSERT_FALSE(m.ok());
  EXPECT_EQ(m.error().display(), "protocol: invalid SetDesktopSize screen count: 0");
}

}  // namespace
}  // namespace tessary::rfb
