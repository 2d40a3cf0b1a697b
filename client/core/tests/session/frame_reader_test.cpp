/*
 * Drives the reader that takes frames off a connection and sends each to the RFB stream, to a
 * handler queue or nowhere. A test sends frames through the fixture, calls settle() to let the
 * reader work as far as it can, and then compares delivered bytes, counters, log lines and whether
 * the reader has ended. The queue capacity given to the fixture decides when a queue is full. Time
 * moves only when a test advances the fixture's clock, which makes the log limits and the silence
 * rule exact.
 */
#include "reader_fixture.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tessary::session::testing {
namespace {

using ::testing::ElementsAre;

// Takes what is there now without waiting. The receiver stays open, so a caller can still ask
// afterwards whether the queue is closed as well.
std::vector<mux::Payload> drain(ReaderFixture::PayloadQueue::Receiver& r) {
  std::vector<mux::Payload> out;
  while (auto item = r.try_recv()) out.push_back(std::move(*item));
  return out;
}

// One entry of the script: just a size, because the content is generated from a running seed.
struct Sent {
  std::uint8_t channel;
  std::size_t size;
};

// A scripted mixed stream; the expected counters are summed here from the script itself.
TEST(FrameReader, CountersAndRoutingOfMixedStream) {
  // Mixes counted and uncounted channels, empty payloads and one of 70,000 bytes. The RFB entries
  // are 300, 0, 70,000 and 1 bytes long: 70,301 bytes of payload plus four headers of 6 make
  // 70,325 bytes in 4 frames.
  const std::vector<Sent> script = {{1, 300}, {8, 120}, {4, 1000}, {1, 0},  {5, 10}, {9, 7},  {3, 64},
                                    {8, 0},   {6, 3},   {7, 1},    {4, 0},  {10, 9}, {200, 2}, {1, 70000},
                                    {2, 0},   {1, 1},   {8, 4096}, {4, 33}, {3, 0}};
  for (bool with_queues : {true, false}) {
    SCOPED_TRACE(with_queues ? "with queues" : "without queues");
    // Capacity 0 gives the run without handler queues. The counters and the RFB stream must come
    // out the same in both runs.
    ReaderFixture f(with_queues ? 64 : 0);
    std::uint64_t expect[3][2] = {};  // rfb, audio, files: bytes, frames
    std::vector<std::uint8_t> rfb_stream;
    std::size_t chat = 0, clipboard = 0, audio = 0, files = 0;
    std::uint8_t seed = 0;
    for (const auto& s : script) {
      auto payload = filled(s.size, seed++);
      // Picks the row of the expected table. Channels that give -1 are not counted, though some of
      // them are still delivered to a queue.
      const int row = s.channel == 1 ? 0 : s.channel == 8 ? 1 : s.channel == 4 ? 2 : -1;
      if (row >= 0) {
        // The byte counters include the 6-byte frame header, so an empty payload still adds 6
        // bytes and one frame.
        expect[row][0] += s.size + 6;
        expect[row][1] += 1;
      }
      if (s.channel == 1) rfb_stream.insert(rfb_stream.end(), payload.begin(), payload.end());
      chat += s.channel == 9;
      clipboard += s.channel == 3;
      audio += s.channel == 8;
      files += s.channel == 4;
      f.send(s.channel, std::move(payload));
      f.settle();
    }
    EXPECT_EQ(f.stats->rfb_in_bytes, expect[0][0]);
    EXPECT_EQ(f.stats->rfb_in_frames, expect[0][1]);
    EXPECT_EQ(f.stats->audio_in_bytes, expect[1][0]);
    EXPECT_EQ(f.stats->audio_in_frames, expect[1][1]);
    EXPECT_EQ(f.stats->file_in_bytes, expect[2][0]);
    EXPECT_EQ(f.stats->file_in_frames, expect[2][1]);
    EXPECT_EQ(f.stats->audio_dropped, 0u);
    // Reading must leave the counters of the outgoing direction alone.
    for (auto* c : {&f.stats->rfb_out_bytes, &f.stats->rfb_out_frames, &f.stats->file_out_bytes,
                    &f.stats->file_out_frames})
      EXPECT_EQ(*c, 0u);
    EXPECT_TRUE(f.rfb_bytes == rfb_stream);
    if (with_queues) {
      EXPECT_EQ(drain(*f.queues.chat).size(), chat);
      EXPECT_EQ(drain(*f.queues.clipboard).size(), clipboard);
      EXPECT_EQ(drain(*f.queues.audio).size(), audio);
      auto got_files = drain(*f.queues.files);
      ASSERT_EQ(got_files.size(), files);
      // The first file frame is the third entry of the script and the seeds start at 0, hence seed
      // 2.
      EXPECT_EQ(got_files[0], filled(1000, 2));  // payloads arrive as sent
    } else {
      EXPECT_EQ(TestPrinterCodec::calls, 0);  // no printer queue: not even parsed
    }
    EXPECT_FALSE(f.reader_done);
  }
}

TEST(FrameReader, WorksWithoutStats) {
  // Without a stats object the reader has nothing to count into, and delivery must not depend on
  // it.
  ReaderFixture f(8, /*with_stats=*/false);
  f.send(mux::channel::rfb, filled(10, 1));
  f.send(mux::channel::files, filled(3, 2));
  f.settle();
  EXPECT_EQ(f.rfb_bytes, filled(10, 1));
  EXPECT_EQ(drain(*f.queues.files).size(), 1u);
}

TEST(FrameReader, FullAudioQueueDropsWithoutHoldingOtherChannels) {
  log::Capture capture;
  // Room for one frame: of the three audio frames the first is kept and two are dropped, while the
  // RFB frame behind them still gets through.
  ReaderFixture f(1);
  for (int i = 0; i < 3; ++i) f.send(mux::channel::audio, filled(50, 0));
  f.send(mux::channel::rfb, filled(20, 9));
  f.settle();  // no audio consumer runs

  EXPECT_EQ(f.rfb_bytes, filled(20, 9));
  // Frames are counted as they arrive, dropped or not: 3 frames of 50 + 6 bytes give 168.
  EXPECT_EQ(f.stats->audio_in_frames, 3u);
  EXPECT_EQ(f.stats->audio_in_bytes, 3u * 56);
  EXPECT_EQ(f.stats->audio_dropped, 2u);
  // A dropped frame does not replace the one already waiting.
  EXPECT_EQ(f.queues.audio->size(), 1u);
  const auto drops = capture.with_message("audio queue full; dropping audio frame");
  ASSERT_EQ(drops.size(), 2u);
  EXPECT_EQ(drops[0].level, log::Level::trace);
  EXPECT_EQ(drops[0].target, "tessary_client_core");
}

// Every queue but audio applies backpressure: the frame after a blocked one waits for room.
TEST(FrameReader, FullQueueHoldsTheReaderUntilTheHandlerTakesOne) {
  struct Case {
    std::uint8_t channel;
    mux::Payload payload;
  };
  for (const auto& c : {Case{mux::channel::chat, filled(5, 1)}, Case{mux::channel::clipboard, filled(5, 1)},
                        Case{mux::channel::files, filled(5, 1)}, Case{mux::channel::printer, bytes_of("job 1")}}) {
    SCOPED_TRACE(int{c.channel});
    ReaderFixture f(1);
    f.send(c.channel, c.payload);
    // The first frame fills the queue and this one blocks the reader. The RFB frame sent next
    // stays unread behind it, which is why its counter is still 0 below.
    f.send(c.channel, c.payload);
    f.send(mux::channel::rfb, filled(20, 9));
    f.settle();
    EXPECT_TRUE(f.rfb_bytes.empty());
    EXPECT_EQ(f.stats->rfb_in_frames, 0u);

    // The handler takes one item: the held frame moves in and the RFB frame follows.
    if (c.channel == mux::channel::printer) {
      ASSERT_TRUE(f.queues.printer->try_recv());
    } else {
      // These three queues share one item type, so one reference can stand for any of them. The
      // printer queue holds parsed frames and needs its own branch above.
      auto& q = c.channel == mux::channel::chat ? f.queues.chat : c.channel == mux::channel::clipboard ? f.queues.clipboard : f.queues.files;
      ASSERT_TRUE(q->try_recv());
    }
    f.settle();
    EXPECT_EQ(f.rfb_bytes, filled(20, 9));
  }
}

TEST(FrameReader, ClosedHandlerQueuesLogPerFrameAndTrafficFlows) {
  log::Capture capture;
  ReaderFixture f(4);
  // Destroying the receivers closes the queues, which the reader notices when it next tries to
  // deliver.
  f.queues = {};  // every handler has gone
  for (int i = 0; i < 3; ++i) f.send(mux::channel::clipboard, filled(4, 0));
  f.send(mux::channel::printer, bytes_of("job 7"));
  f.send(mux::channel::files, filled(4, 0));
  f.send(mux::channel::audio, filled(4, 0));
  f.send(mux::channel::chat, filled(4, 0));
  f.send(mux::channel::rfb, filled(8, 3));
  f.settle();

  EXPECT_EQ(f.rfb_bytes, filled(8, 3));
  EXPECT_EQ(f.stats->audio_dropped, 0u);  // closed is tested before full
  // Three clipboard frames must give three lines, so the message is not written just once per
  // handler. The count stays below the five lines after which the flood tests see lines held back.
  const std::pair<const char*, std::size_t> expected[] = {
      {"clipboard handler dropped; ignoring clipboard frame", 3},
      {"printer handler dropped; ignoring printer frame", 1},
      {"file handler dropped; ignoring file frame", 1},
      {"audio handler dropped; ignoring audio frame", 1},
      {"chat handler dropped; ignoring chat frame", 1},
  };
  for (const auto& [message, count] : expected) {
    const auto events = capture.with_message(message);
    ASSERT_EQ(events.size(), count) << message;
    EXPECT_EQ(events[0].level, log::Level::debug);
    EXPECT_EQ(events[0].target, "tessary_client_core");
  }
  EXPECT_FALSE(f.reader_done);
}

TEST(FrameReader, MalformedPrinterFrameIsLoggedAndDropped) {
  log::Capture capture;
  ReaderFixture f(4);
  // Text the codec cannot accept. The reader logs the codec's reason in the "error" field and must
  // go on to the valid frame behind it.
  f.send(mux::channel::printer, bytes_of("{\"op\":"));
  f.send(mux::channel::printer, bytes_of("job 2"));
  f.settle();

  const auto warns = capture.with_message("ignoring malformed printer frame");
  ASSERT_EQ(warns.size(), 1u);
  EXPECT_EQ(warns[0].level, log::Level::warn);
  ASSERT_TRUE(warns[0].field("error"));
  EXPECT_EQ(*warns[0].field("error"), "printer rejected: printer: id missing or too long");
  auto first = f.queues.printer->try_recv();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->text, "job 2");
  // One item was queued for two frames, so the malformed one left no empty entry behind.
  EXPECT_FALSE(f.queues.printer->try_recv());
}

TEST(FrameReader, AFloodOfMalformedPrinterFramesWritesAFewLinesPerInterval) {
  log::Capture capture;
  ReaderFixture f(4);
  // 20 s of flood at 1,000 frames a second, each frame its own line before.
  for (int second = 0; second < 20; ++second) {
    for (int i = 0; i < 1000; ++i) f.send(mux::channel::printer, bytes_of("{}"));
    // The frames have to be handled before the clock moves, so that each batch is counted in its
    // own second.
    f.settle();
    f.clock.advance(std::chrono::seconds(1));
  }
  const auto lines = capture.with_message("ignoring malformed printer frame");
  // Five in each 10 s and one summary between: 11 lines for 20,000 frames.
  ASSERT_EQ(lines.size(), 11u);
  // Seconds 0 to 9 bring 10,000 frames, of which 5 are logged and 9,995 counted. The first frame
  // of the next interval brings out that count as the sixth line, followed by five more ordinary
  // ones.
  EXPECT_EQ(*lines[5].field("suppressed"), "9995");
  EXPECT_EQ(lines[5].level, log::Level::warn);
  EXPECT_FALSE(f.reader_done);
}

// Frames for a handler that has gone, and audio beyond its full queue, are the peer's to send
// as fast as it likes: a few lines each per interval, the rest counted.
TEST(FrameReader, AFloodOfDroppedFramesWritesAFewLinesPerInterval) {
  log::Capture capture;
  ReaderFixture f(1);
  // Dropping these two receivers makes their queues closed, while the audio queue stays open and
  // becomes full. Both ways of losing a frame are covered in one run.
  f.queues.clipboard.reset();
  f.queues.chat.reset();
  for (int i = 0; i < 500; ++i) {
    f.send(mux::channel::audio, filled(4, 0));  // the first fills the queue; nobody takes it
    f.send(mux::channel::clipboard, filled(4, 0));
    f.send(mux::channel::chat, filled(4, 0));
  }
  f.send(mux::channel::rfb, filled(8, 3));
  f.settle();
  EXPECT_EQ(f.rfb_bytes, filled(8, 3));
  // One of the 500 frames fits in the queue. The counter keeps the true number of drops even
  // though few of them are logged.
  EXPECT_EQ(f.stats->audio_dropped, 499u);
  for (const char* message : {"audio queue full; dropping audio frame", "clipboard handler dropped; ignoring clipboard frame",
                              "chat handler dropped; ignoring chat frame"}) {
    // The clock never moves here, so everything falls into one interval and no summary line
    // appears. Each message has an allowance of its own: a flood of one does not use up the lines
    // of another.
    EXPECT_EQ(capture.with_message(message).size(), 5u) << message;
  }
  EXPECT_FALSE(f.reader_done);
}

TEST(FrameReader, WaitingForAHandlerIsNotServerSilence) {
  ReaderFixture f(1);
  f.send(mux::channel::clipboard, bytes_of("one"));
  // The queue holds one item, so the reader is stuck with "two" in hand and cannot hear the
  // server, however lively it is.
  f.send(mux::channel::clipboard, bytes_of("two"));
  f.settle();
  // The reader waits for room behind "one" while the handler is busy for longer than the limit.
  f.clock.advance(server_silence_limit + std::chrono::seconds(5));
  // The clock is 5 seconds past the limit, but the time spent waiting for a handler must not count
  // against the server.
  EXPECT_FALSE(f.liveness->silent(f.clock.now()));
  ASSERT_TRUE(f.queues.clipboard->try_recv());
  f.settle();
  EXPECT_FALSE(f.liveness->silent(f.clock.now())) << "the count starts again when the wait ends";
  // Nothing more arrives: the rule holds again.
  ASSERT_TRUE(f.queues.clipboard->try_recv());
  // Exactly the limit is already enough to count as silence. The queue is empty now, so the reader
  // is waiting for the server and no longer for a handler.
  f.clock.advance(server_silence_limit);
  EXPECT_TRUE(f.liveness->silent(f.clock.now()));
}

// How the reader ends: each case ends it without a log and closes every handler queue.
TEST(FrameReader, EndsOnConnectionEndOrFailureAndReleasesQueues) {
  // Builds a bare header whose fields may be invalid, for bytes that the normal send path would
  // not produce.
  auto h = [](std::uint8_t version, std::uint8_t channel, std::uint32_t length) {
    auto a = mux::encode_header(version, channel, length);
    return std::vector<std::uint8_t>(a.begin(), a.end());
  };
  struct Case {
    const char* name;
    std::vector<std::uint8_t> raw;  // written before the server closes
    bool ends_at_once;              // a format violation needs no close
  };
  // The header announces 10 bytes but only 3 follow, so the connection closes in the middle of the
  // payload.
  auto partial_payload = h(1, 9, 10);
  partial_payload.insert(partial_payload.end(), {1, 2, 3});
  // The first three cases leave the reader waiting for more bytes, and it ends when the connection
  // closes. The last two are refused from the header alone: a version other than 1, and a length
  // one above 16 MiB (16,777,216), with no payload sent at all.
  const Case cases[] = {
      {"between frames", {}, false},
      {"inside header", {1, 9, 0}, false},
      {"inside payload", partial_payload, false},
      {"bad version", h(2, 1, 0), true},
      {"over cap", h(1, 1, 16'777'217), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log::Capture capture;
    ReaderFixture f(4);
    // A good frame before the end. It must stay readable after the reader has gone, as the drain
    // below checks.
    f.send(mux::channel::chat, filled(3, 0));
    if (!c.raw.empty()) f.send_raw(c.raw);
    f.settle();
    ASSERT_EQ(f.reader_done, c.ends_at_once);
    f.close_connection();
    f.settle();
    EXPECT_TRUE(f.reader_done);
    EXPECT_FALSE(f.failure);
    EXPECT_TRUE(capture.events().empty());
    EXPECT_EQ(drain(*f.queues.chat).size(), 1u);
    // True once the queue is both empty and closed, so the reader must have released its sender.
    // The printer queue never held an item and has to be closed too.
    EXPECT_TRUE(f.queues.chat->drained());
    EXPECT_TRUE(f.queues.printer->drained());
  }
}

TEST(FrameReader, EndsWhenTheRfbClientHasReleasedItsEnd) {
  ReaderFixture f(4);
  // The reader does not notice the closed end until it has bytes to write. The empty frame passes,
  // and the 3-byte frame ends the reader.
  f.close_rfb_client();
  f.send(mux::channel::chat, filled(3, 0));
  f.send(mux::channel::rfb, mux::Payload{});  // nothing to write: not a failure
  f.settle();
  EXPECT_FALSE(f.reader_done);
  f.send(mux::channel::rfb, filled(3, 0));
  f.settle();
  EXPECT_TRUE(f.reader_done);
  // Both frames count, including the one whose write failed.
  EXPECT_EQ(f.stats->rfb_in_frames, 2u);
}

}  // namespace
}  // namespace tessary::session::testing
