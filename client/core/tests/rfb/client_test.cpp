/*
 * Plays the server's end of a pipe against a complete RFB client session. rfb_connect does the
 * handshake and leaves a read loop and a sender running; the tests write server messages, then
 * read the client's next update request, which doubles as the sign that the messages before it
 * were handled. Results are then read from the framebuffer under its mutex, from counters, from
 * the clipboard queue or from captured logs. A protocol fault ends the loop, so tests of faults
 * wait for its exit message instead of a request.
 */
#include "tessary/rfb/client.hpp"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <future>
#include <thread>

#include "tessary/testing/heap_watch.hpp"
#include "scripted_server.hpp"
#include "tessary/rfb/zrle.hpp"
#include "zlib_writer.hpp"
#include "tessary/log.hpp"
#include "tessary/testing/env.hpp"

namespace tessary::rfb {
namespace {

using namespace testing;  // NOLINT: test helpers
using tessary::testing::HeapWatch;
using tessary::testing::ScopedEnv;

// Values are trimmed, Unicode spaces included, and may carry one plus sign. A number is brought
// into 1 to 8: 0 gives 1, and 9 gives 8. 4294967295 still fits 32 bits and becomes 8, but
// 4294967296 does not and counts as unreadable, which gives the default of 2.
TEST(MaxInflight, EnvironmentValues) {
  const std::vector<std::pair<std::optional<std::string>, std::uint32_t>> cases = {
      {std::nullopt, 2}, {"", 2},   {" \t4\u3000 ", 4}, {"+3", 3}, {"+", 2},   {"-1", 2},   {"-", 2},
      {"0", 1},          {"8", 8},  {"9", 8},           {"4294967295", 8}, {"4294967296", 2}, {"abc", 2},
      {"3x", 2},         {"++3", 2}, {"\xff", 2}};
  for (const auto& [value, cap] : cases) {
    ScopedEnv env("TESSARY_RFB_MAX_INFLIGHT", value);
    EXPECT_EQ(rfb_max_inflight(), cap) << (value ? "'" + *value + "'" : "unset");
  }
}

// A session over a pipe whose server end the test plays.
class Session : public ::testing::Test {
 protected:
  // May be called again within a test: the old handle is dropped before its server end is
  // replaced. The environment variable is set for the length of this call, so the session has to
  // take its cap while connecting.
  void connect(std::uint32_t cap, std::uint16_t w = 64, std::uint16_t h = 32, CutTextWanted wanted = {}) {
    ScopedEnv env("TESSARY_RFB_MAX_INFLIGHT", std::to_string(cap));
    handle.reset();
    auto [client, server_end] = rt::make_duplex_pipe(io.executor());
    server.emplace(io, std::move(server_end));
    // The server's whole part of the handshake is written ahead, so the client finds its answers
    // waiting and the test needs no second thread.
    ASSERT_TRUE(server->write(server_handshake(w, h)));
    auto result = io.run(rfb_connect(std::move(client), clock, {}, std::move(wanted)));
    ASSERT_TRUE(result.ok()) << result.error().display();
    handle.emplace(std::move(*result));
    // The client's own handshake is read away here, so that the next read starts at its first
    // update request.
    ASSERT_EQ(server->read(kClientHandshakeBytes).size(), kClientHandshakeBytes);
  }
  // The next n update requests as (incremental, width, height).
  std::vector<std::tuple<int, int, int>> requests(std::size_t n) {
    // A request is 10 bytes: type 3, the incremental flag, x, y, width and height, the last four
    // as big-endian pairs. A short read or another type returns what was gathered so far, and the
    // caller's comparison then fails.
    std::vector<std::tuple<int, int, int>> out;
    for (std::size_t i = 0; i < n; ++i) {
      Bytes r = server->read(10);
      if (r.size() != 10 || r[0] != 3) return out;
      out.emplace_back(r[1], r[6] << 8 | r[7], r[8] << 8 | r[9]);
    }
    return out;
  }
  // Waits up to about 30 seconds (3000 steps of 10 ms) for effects that put nothing on the pipe to
  // wait for. The condition is tried once more at the end.
  template <class Pred>
  bool eventually(Pred p) {
    for (int i = 0; i < 3000 && !p(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return p();
  }

  // Declared before the handle and so destroyed after it, which keeps log capture going until the
  // session is gone.
  log::Capture logs;
  rt::FakeClock clock;
  IoThread io;
  std::optional<ServerSide> server;
  std::optional<RfbHandle> handle;
};

using Req = std::tuple<int, int, int>;

TEST_F(Session, CapThreeKeepsThreeRequestsInFlight) {
  connect(3);
  EXPECT_EQ(handle->desktop_name, "scripted");
  EXPECT_EQ(handle->perf->rfb_inflight_cap.load(), 3u);
  auto started = logs.with_message("RFB bounded scheduler active");
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(*started[0].field("rfb_inflight_cap"), "3");
  EXPECT_EQ(started[0].target, "tessary_client_core::rfb_session");

  // The first request asks for the full picture, as the client has none yet; the other two fill
  // the remaining slots with incremental ones.
  EXPECT_EQ(requests(3), (std::vector<Req>{{0, 64, 32}, {1, 64, 32}, {1, 64, 32}}));
  // Polled because the request bytes can be readable before the counter has caught up.
  EXPECT_TRUE(eventually([&] { return handle->perf->rfb_in_flight.load() == 3; }));

  // Each update (here with no rectangles) is answered by one incremental request.
  clock.advance(std::chrono::microseconds(1500));
  ASSERT_TRUE(server->write(update_header(0)));
  EXPECT_EQ(requests(1), (std::vector<Req>{{1, 64, 32}}));
  clock.advance(std::chrono::microseconds(2500));
  ASSERT_TRUE(server->write(update_header(0)));
  EXPECT_EQ(requests(1), (std::vector<Req>{{1, 64, 32}}));
  EXPECT_TRUE(eventually([&] { return handle->perf->frames.load() == 2; }));
  // 1500 + 2500 µs since the session began on the fake clock, while the interval below covers just
  // the gap between the two updates.
  EXPECT_EQ(handle->perf->last_frame_us.load(), 4000u);
  EXPECT_EQ(handle->perf->interval_us.load(), 2500u);
  EXPECT_EQ(handle->perf->rfb_in_flight.load(), 3u);
}

TEST_F(Session, RefreshIsNotCountedButItsAnswerRefills) {
  connect(1);
  EXPECT_EQ(requests(1), (std::vector<Req>{{0, 64, 32}}));
  // This request comes from the sender, not from the scheduler, so the in-flight count stays at 1.
  ASSERT_EQ(handle->input_tx.try_send(input::Refresh{800, 600}), rt::SendStatus::ok);
  EXPECT_EQ(server->read(10), (Bytes{0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03, 0x20, 0x02, 0x58}));
  // Two answers: the first refills the one slot, the second (for the refresh) finds in flight
  // back at 1, goes to 0, and refills again.
  ASSERT_TRUE(server->write(cat({update_header(0), update_header(0)})));
  EXPECT_EQ(requests(2), (std::vector<Req>{{1, 64, 32}, {1, 64, 32}}));
}

TEST_F(Session, UpdatesApplyInWireOrder) {
  connect(2, 4, 4);
  requests(2);
  // A Cursor of 16 × 16 (1,056 bytes, skipped), a Cursor of 0 × 16 (no bytes), then Raw.
  Bytes raw = rect_header(1, 1, 2, 1, 0);
  // Pixels arrive as blue, green, red and an unused byte, and are stored as red, green, blue and
  // 255.
  const Bytes pixels = {10, 20, 30, 99, 1, 2, 3, 4};
  // A cursor carries 16 × 16 × 4 = 1024 pixel bytes and a mask of 2 × 16 = 32. Skipping one byte
  // too many or too few would make the next rectangle header unreadable.
  ASSERT_TRUE(server->write(cat({update_header(3), rect_header(0, 0, 16, 16, -239), Bytes(1056, 0xee),
                                 rect_header(0, 0, 0, 16, -239), raw, pixels})));
  EXPECT_EQ(requests(1), (std::vector<Req>{{1, 4, 4}}));
  {
    std::lock_guard lock(handle->framebuffer->mutex);
    const auto& px = handle->framebuffer->frame.pixels();
    // The pixel at 1,1 of a picture 4 wide starts at byte (4 + 1) × 4 = 20.
    EXPECT_EQ(Bytes(px.begin() + 20, px.begin() + 28), (Bytes{30, 20, 10, 255, 3, 2, 1, 255}));
  }

  // DesktopSize alone is a resize, answered by a full request of the new size.
  ASSERT_TRUE(server->write(cat({update_header(2), rect_header(0, 0, 1280, 720, -223), rect_header(0, 0, 16, 0, -239)})));
  // The cursor of height 0 that follows the resize has no bytes either and does not turn the
  // update into a frame.
  EXPECT_EQ(requests(1), (std::vector<Req>{{0, 1280, 720}}));
  {
    std::lock_guard lock(handle->framebuffer->mutex);
    EXPECT_EQ(handle->framebuffer->frame.width(), 1280u);
    // After a resize the reader has to redraw everything, so the whole new area is dirty.
    EXPECT_EQ(handle->framebuffer->frame.dirty_rects(), (std::vector<DirtyRect>{{0, 0, 1280, 720}}));
  }
  EXPECT_EQ(handle->perf->frames.load(), 1u) << "a resize counts no frame";

  // DesktopSize before pixels: the pixels land in the resized picture, which they must fit.
  ASSERT_TRUE(server->write(cat({update_header(2), rect_header(0, 0, 8, 8, -223), rect_header(6, 7, 2, 1, 0), pixels})));
  EXPECT_EQ(requests(1), (std::vector<Req>{{0, 8, 8}}));
  std::lock_guard lock(handle->framebuffer->mutex);
  EXPECT_EQ(handle->framebuffer->frame.width(), 8u);
  // Pixel 6,7 exists in an 8 × 8 picture, and its first stored byte is the red value, which came
  // third on the wire.
  EXPECT_EQ(handle->framebuffer->frame.pixels()[(7 * 8 + 6) * 4], 30);
}

TEST_F(Session, AChangedPictureTellsItsReaderAndAnUpdateWithoutPixelsDoesNot) {
  connect(1, 4, 4);
  requests(1);
  // Atomic because the session raises it from another thread than the one that reads it.
  std::atomic<int> told{0};
  {
    // The callback is put in place under the mutex, as the read loop may be using the framebuffer
    // at that moment.
    std::lock_guard lock(handle->framebuffer->mutex);
    handle->framebuffer->frame.clear_dirty();
    handle->framebuffer->on_change = [&told] { ++told; };
  }
  ASSERT_TRUE(server->write(update_header(0)));
  // The count is read once this request has arrived: the client answers an update after dealing
  // with it, so a callback would have run by then.
  EXPECT_EQ(requests(1), (std::vector<Req>{{1, 4, 4}}));
  EXPECT_EQ(told.load(), 0);
  ASSERT_TRUE(server->write(cat({update_header(1), rect_header(1, 1, 2, 1, 0), Bytes(8, 7)})));
  EXPECT_EQ(requests(1), (std::vector<Req>{{1, 4, 4}}));
  EXPECT_EQ(told.load(), 1);
  ASSERT_TRUE(server->write(cat({update_header(1), rect_header(0, 0, 8, 8, -223)})));
  EXPECT_EQ(requests(1), (std::vector<Req>{{0, 8, 8}}));
  EXPECT_EQ(told.load(), 2) << "a new size is a new picture";
  std::lock_guard lock(handle->framebuffer->mutex);
  // The callback refers to a local variable, while the session lives on in the fixture after this
  // function returns, so it must be taken out first.
  handle->framebuffer->on_change = nullptr;
}

TEST_F(Session, ServerCutTextArrivesAsUtf8AndOverflowIsDropped) {
  connect(1);
  requests(1);
  Bytes texts;
  // Nine texts for a queue of eight: "A" followed by a byte from e0 to e8. The one with e0 is
  // pushed out, so the queue starts at e1.
  for (int i = 0; i < 9; ++i) texts = cat({texts, {3, 0, 0, 0}, be32(2), {0x41, static_cast<std::uint8_t>(0xe0 + i)}});
  ASSERT_TRUE(server->write(cat({texts, {2}, update_header(0)})));  // then a Bell and an update
  EXPECT_EQ(requests(1).size(), 1u) << "reading went on past the full queue";
  std::vector<std::string> got;
  auto texts_rx = handle->server_cut_text_rx.take();
  ASSERT_TRUE(texts_rx);
  EXPECT_FALSE(handle->server_cut_text_rx.take()) << "taken once, the handle holds none";
  while (auto t = texts_rx->try_recv()) got.push_back(*t);
  ASSERT_EQ(got.size(), 8u);
  EXPECT_EQ(got[0], "A\u00e1") << "the oldest made room";
  EXPECT_EQ(got[7], "A\u00e8");
}

// ServerCutText of `n` bytes, all of them é (two bytes each as UTF-8).
Bytes big_cut_text(std::uint32_t n) { return cat({{3, 0, 0, 0}, be32(n), Bytes(n, 0xe9)}); }

TEST_F(Session, ServerCutTextIsHeldWithinItsByteCapAndNotAtAllWhenNobodyTakesIt) {
  // Every é grows from one byte to two, so 16 MiB read from the wire fills the 32 MiB cap by
  // itself.
  constexpr std::uint32_t kText = kMaxCutText;  // 32 MiB as UTF-8: the whole cap
  // Slack for allocations that have nothing to do with the texts.
  constexpr std::size_t kRoom = 4u << 20;
  const Bytes big = big_cut_text(kText);  // made before the heap is watched
  {
    connect(1);
    requests(1);
    // Watching starts once the session is up, so the cost of connecting is not counted.
    HeapWatch heap;
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(server->write(big));
    ASSERT_TRUE(server->write(update_header(0)));
    EXPECT_EQ(requests(1).size(), 1u);
    // The queue's text and the one being read, never five of them.
    EXPECT_LE(heap.peak(), kServerCutTextBytes + kText + kRoom);
    auto texts = handle->server_cut_text_rx.take();
    ASSERT_TRUE(texts);
    // Two such texts do not fit together, so each new one pushes out the one before.
    EXPECT_EQ(texts->size(), 1u);
    EXPECT_EQ(texts->bytes(), 2u * kText);
  }
  {
    // Small texts still queue side by side, eight at most, and the newest are kept.
    connect(1);
    requests(1);
    // A quarter of the size is 4 MiB on the wire and 8 MiB as UTF-8, so three of them come to 24
    // MiB and stay within the cap.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(server->write(big_cut_text(kText / 4)));
    ASSERT_TRUE(server->write(update_header(0)));
    EXPECT_EQ(requests(1).size(), 1u);
    auto texts = handle->server_cut_text_rx.take();
    ASSERT_TRUE(texts);
    EXPECT_EQ(texts->size(), 3u);
    ASSERT_TRUE(server->write(big));
    ASSERT_TRUE(server->write(update_header(0)));
    EXPECT_EQ(requests(1).size(), 1u);
    // 24 + 32 MiB would be over the cap, so all three small texts had to go to let the large one
    // in.
    EXPECT_EQ(texts->size(), 1u);
    EXPECT_EQ(texts->bytes(), 2u * kText);
  }
  {
    std::atomic<bool> wanted{false};
    // The fourth argument is the question the session asks to learn whether clipboard text is
    // wanted; here it is answered from a flag the test can flip.
    connect(1, 64, 32, [&wanted] { return wanted.load(); });
    requests(1);
    HeapWatch heap;
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(server->write(big));
    ASSERT_TRUE(server->write(update_header(0)));
    EXPECT_EQ(requests(1).size(), 1u);
    // A single text is 16 MiB, four times this bound, so none can have been gathered whole. Its
    // bytes must still be read off the stream, or the update header behind it would not be found.
    EXPECT_LE(heap.peak(), kRoom) << "a text nobody takes is skipped, not held";
    auto texts = handle->server_cut_text_rx.take();
    ASSERT_TRUE(texts);
    EXPECT_EQ(texts->size(), 0u);
    // Asked at every text: once it is wanted again, texts are held again.
    wanted = true;
    ASSERT_TRUE(server->write(cat({{3, 0, 0, 0}, be32(2), {'h', 'i'}, update_header(0)})));
    EXPECT_EQ(requests(1).size(), 1u);
    EXPECT_EQ(texts->try_recv(), std::optional<std::string>("hi"));
  }
}

// A ServerCutText's ISO-8859-1 becomes UTF-8 in the buffer it was read into: never the two side by
// side, whichever bytes the text begins and ends with.
TEST_F(Session, ServerCutTextIsConvertedWhereItWasRead) {
  struct Case {
    const char* name;
    Bytes latin1;
    std::string utf8;
  };
  // Bytes from 0x80 up become two, so {ff, 'x', '\n', 80} grows from four bytes to six. Growing in
  // place must not overwrite bytes yet to be converted, which is why high bytes stand at the
  // start, in the middle and at the end.
  const Case cases[] = {
      {"empty", {}, ""},
      {"ascii", {'a', 'b', 'c'}, "abc"},
      {"one high byte", {0xe9}, "\u00e9"},
      {"high at both ends", {0xff, 'x', '\n', 0x80}, "\u00ffx\n\u0080"},
      {"high in the middle", {'a', 0xdf, 0xfc, 'b'}, "a\u00df\u00fcb"},
  };
  connect(1);
  requests(1);
  // The receiving end can be taken once, so it is taken ahead of the loop and shared by the cases.
  auto texts = handle->server_cut_text_rx.take();
  ASSERT_TRUE(texts);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The empty update is there for its answer, which tells the test that the text before it has
    // been dealt with.
    ASSERT_TRUE(server->write(cat({{3, 0, 0, 0}, be32(static_cast<std::uint32_t>(c.latin1.size())), c.latin1,
                                   update_header(0)})));
    EXPECT_EQ(requests(1).size(), 1u);
    EXPECT_EQ(texts->try_recv(), std::optional<std::string>(c.utf8));
  }
  // 16 MiB of é, 32 MiB as UTF-8: what the reading holds is the UTF-8 alone.
  const Bytes big = big_cut_text(kMaxCutText);
  HeapWatch heap;
  ASSERT_TRUE(server->write(big));
  ASSERT_TRUE(server->write(update_header(0)));
  EXPECT_EQ(requests(1).size(), 1u);
  // 32 MiB and some slack. Keeping the 16 MiB as read next to the converted text would need 48 MiB
  // and fail here.
  EXPECT_LE(heap.peak(), 2u * kMaxCutText + (4u << 20));
  auto text = texts->try_recv();
  ASSERT_TRUE(text);
  EXPECT_EQ(text->size(), 2u * kMaxCutText);
  // Four bytes are two characters; with the check of the last two bytes below, both ends of the
  // conversion are covered.
  EXPECT_EQ(text->substr(0, 4), "\u00e9\u00e9");
  EXPECT_EQ(text->substr(text->size() - 2), "\u00e9");
}

// What the server sends after the first request, and the exact error the loop must end with.
struct EndCase {
  const char* name;
  Bytes server;
  std::string error;
};

TEST_F(Session, LoopEndsOnTheFirstErrorAndLogsIt) {
  // Limits are tried just past the edge: 16777217 is 16 MiB plus one, and x 60 plus width 5 is 65
  // in a picture 64 wide. The oversized lengths come without a body, so they must be refused on
  // the length alone. The last case promises two rectangles and stops before the first one's
  // pixels.
  const std::vector<EndCase> cases = {
      {"type 1", {1}, "protocol: unknown server message type 1"},
      {"type 9", {9}, "protocol: unknown server message type 9"},
      {"encoding 5", cat({update_header(1), rect_header(0, 0, 1, 1, 5)}), "unsupported encoding: 5"},
      {"cut text too long", cat({{3, 0, 0, 0}, be32(16777217)}), "protocol: ServerCutText length 16777217 exceeds 16 MiB cap"},
      {"raw outside", cat({update_header(1), rect_header(60, 0, 5, 1, 0)}),
       "protocol: rectangle 5x1 at 60,0 outside the 64x32 framebuffer"},
      {"zrle block too long", cat({update_header(1), rect_header(0, 0, 1, 1, 16), be32(0x7fffffff)}),
       "protocol: zrle block of 2147483647 bytes exceeds " + std::to_string(zrle_max_block(1, 1)) + " for a 1x1 rectangle"},
      {"stream ends", cat({update_header(2), rect_header(0, 0, 1, 1, 0)}), "I/O: End of file"},
  };
  for (const EndCase& c : cases) {
    // Cleared before connecting, so that the exit message found below belongs to this case.
    logs.clear();
    connect(1);
    requests(1);
    ASSERT_TRUE(server->write(c.server));
    // The last case depends on this: without the end of the stream the loop would go on waiting
    // for pixels.
    server->close();
    ASSERT_TRUE(eventually([&] { return logs.contains("RFB pump exited"); })) << c.name;
    auto exited = logs.with_message("RFB pump exited");
    ASSERT_EQ(exited.size(), 1u) << c.name;
    EXPECT_EQ(exited[0].level, log::Level::warn);
    EXPECT_EQ(*exited[0].field("error"), c.error) << c.name;
  }
}

TEST_F(Session, ZrleUpdateIsDecodedBeforeTheFramebufferChanges) {
  connect(1, 4, 4);
  requests(1);
  // One ZRLE rectangle whose tiles are fine, then one whose block is garbage: nothing applies.
  ZlibWriter zw;
  // Tile type 1 is a single colour, given as blue, green, red; one tile is enough for the 4 × 4
  // rectangle.
  const Bytes good = zw.block({1, 0, 0, 255});  // solid red
  ASSERT_TRUE(server->write(cat({update_header(2), rect_header(0, 0, 4, 4, 16), be32(static_cast<std::uint32_t>(good.size())),
                                 good, rect_header(0, 0, 1, 1, 16), be32(3), {1, 2, 3}})));
  ASSERT_TRUE(eventually([&] { return logs.contains("RFB pump exited"); }));
  EXPECT_EQ(*logs.with_message("RFB pump exited")[0].field("error"), "protocol: zrle: needed 1 more bytes, have 0");
  std::lock_guard lock(handle->framebuffer->mutex);
  // 4 × 4 pixels of 4 bytes, still zero: even the valid first rectangle was held back until the
  // whole update had been decoded.
  EXPECT_EQ(handle->framebuffer->frame.pixels(), Bytes(64, 0));
}

// One solid colour for every 64 x 64 tile of a rectangle of that size, as one ZRLE rectangle.
Bytes solid_zrle_rect(ZlibWriter& zw, std::uint16_t w, std::uint16_t h, std::array<std::uint8_t, 3> bgr) {
  // Tile counts are rounded up, so a side of 1024 gives 16 and the full square 256 tiles. Pass the
  // same writer for each rectangle of a session, since ZRLE blocks continue one zlib stream over
  // the whole connection.
  Bytes tiles;
  for (std::size_t i = 0, n = ((w + 63u) / 64) * ((h + 63u) / 64); i < n; ++i)
    tiles.insert(tiles.end(), {1, bgr[0], bgr[1], bgr[2]});
  const Bytes block = zw.block(tiles);
  return cat({rect_header(0, 0, w, h, 16), be32(static_cast<std::uint32_t>(block.size())), block});
}

TEST_F(Session, AnUpdateHoldsAtMostOnePictureAndAHostileOneEndsTheLoop) {
  constexpr std::uint16_t kSide = 1024;
  // 4 MiB at four bytes per pixel.
  constexpr std::size_t kPicture = std::size_t{kSide} * kSide * 4;
  constexpr std::size_t kRoom = 4u << 20;  // the decoder's own buffers and the test's threads
  connect(1, kSide, kSide);
  requests(1);
  ZlibWriter zw;

  // Three full-screen layers: within bounds, applied as one change, the last layer on top.
  {
    HeapWatch heap;
    ASSERT_TRUE(server->write(cat({update_header(3), solid_zrle_rect(zw, kSide, kSide, {0, 0, 255}),
                                   solid_zrle_rect(zw, kSide, kSide, {0, 255, 0}),
                                   solid_zrle_rect(zw, kSide, kSide, {255, 0, 0})})));
    EXPECT_EQ(requests(1), (std::vector<Req>{{1, kSide, kSide}}));
    // The three layers add up to 12 MiB and the bound is 8 MiB, so they must be drawn over one
    // another in shared memory.
    EXPECT_LE(heap.peak(), kPicture + kRoom);
    std::lock_guard lock(handle->framebuffer->mutex);
    const auto& px = handle->framebuffer->frame.pixels();
    // The last layer's colour {255, 0, 0} is blue in wire order and is stored as 0, 0, 255, 255.
    EXPECT_EQ(Bytes(px.end() - 4, px.end()), (Bytes{0, 0, 255, 255}));
  }

  // Twenty-four of them in a kilobyte: refused once they pass four pictures, before the fifth is
  // decoded, and nothing of the update is applied.
  Bytes hostile = update_header(24);
  for (int i = 0; i < 24; ++i) hostile = cat({hostile, solid_zrle_rect(zw, kSide, kSide, {9, 9, 9})});
  // Tiles of one colour compress so well that the size of the message says little about the work
  // it asks for; hence the limit on decoded pixels.
  EXPECT_LT(hostile.size(), 4096u);
  HeapWatch heap;
  ASSERT_TRUE(server->write(hostile));
  // The failed loop sends no further request, so the log is what the test can wait for.
  ASSERT_TRUE(eventually([&] { return logs.contains("RFB pump exited"); }));
  EXPECT_EQ(*logs.with_message("RFB pump exited")[0].field("error"),
            "protocol: FramebufferUpdate decodes more than 4194304 pixels");
  EXPECT_LE(heap.peak(), kPicture + kRoom);
  std::lock_guard lock(handle->framebuffer->mutex);
  const auto& px = handle->framebuffer->frame.pixels();
  // The picture still shows the blue of the update before.
  EXPECT_EQ(Bytes(px.end() - 4, px.end()), (Bytes{0, 0, 255, 255}));
}

TEST_F(Session, OfARunOfDesktopSizesOnlyTheLastApplies) {
  connect(1, 16, 16);
  requests(1);
  // A pixel, a hundred growing resizes, then a pixel: the first pixel goes with the resizes.
  Bytes update = cat({update_header(102), rect_header(0, 0, 1, 1, 0), {1, 2, 3, 0}});
  // The sizes run from 1000 × 700 up to 1099 × 799.
  for (std::uint16_t i = 0; i < 100; ++i) update = cat({update, rect_header(0, 0, 1000 + i, 700 + i, -223)});
  update = cat({update, rect_header(1, 0, 1, 1, 0), {4, 5, 6, 0}});
  constexpr std::size_t kLast = std::size_t{1099} * 799 * 4;

  HeapWatch heap;
  ASSERT_TRUE(server->write(update));
  // One full request answers the update, however many resizes it held.
  EXPECT_EQ(requests(1), (std::vector<Req>{{0, 1099, 799}}));
  // One resize under the lock: the new picture and the stage it was drawn from, not a hundred.
  EXPECT_LE(heap.allocated(), 2 * kLast + (1u << 20));
  std::lock_guard lock(handle->framebuffer->mutex);
  const auto& fb = handle->framebuffer->frame;
  EXPECT_EQ(fb.width(), 1099u);
  EXPECT_EQ(fb.height(), 799u);
  // The first pixel is zero again because its colour was drawn before the resizes; the second came
  // after them and shows 4, 5, 6 in stored order.
  EXPECT_EQ(Bytes(fb.pixels().begin(), fb.pixels().begin() + 8), (Bytes{0, 0, 0, 0, 6, 5, 4, 255}));
  // The resize marks the whole picture, and the pixel drawn after it adds an entry of its own.
  EXPECT_EQ(fb.dirty_rects(), (std::vector<DirtyRect>{{0, 0, 1099, 799}, {1, 0, 1, 1}}));
}

// One screen entry as the server sends it; its flags are written as zero below.
struct Screen {
  std::uint32_t id;
  std::uint16_t x, y, w, h;
};
// Reason and status travel in the rectangle's x and y fields. `count` lets the rectangle claim a
// different number of screens than it carries; SIZE_MAX stands for the true number.
Bytes extended_size(std::uint16_t reason, std::uint16_t status, std::uint16_t w, std::uint16_t h,
                    const std::vector<Screen>& screens, std::size_t count = SIZE_MAX) {
  Bytes out = cat({rect_header(reason, status, w, h, -308),
                   {static_cast<std::uint8_t>(count == SIZE_MAX ? screens.size() : count), 0, 0, 0}});
  // 16 bytes for each screen, behind a head of 4 bytes.
  for (const Screen& sc : screens) out = cat({out, be32(sc.id), be16(sc.x), be16(sc.y), be16(sc.w), be16(sc.h), be32(0)});
  return out;
}

// One update, perhaps sent in pieces, with the request, picture size and log entry that must
// follow from it.
struct ExtendedCase {
  const char* name;
  std::vector<Bytes> writes;  // written one after another, the loop reading in between
  Req request;                // what the update is answered with
  std::pair<std::uint32_t, std::uint32_t> size;
  // Empty when no answer may be logged, because the rectangle does not report on a request of this
  // client.
  std::optional<std::string> answer;  // the answer logged, as status/result
};

TEST_F(Session, ExtendedDesktopSizeRectanglesResizeAndAnswerOurRequests) {
  // 32 bytes: a rectangle header of 12, a head of 4 and one screen of 16. The truncated case cuts
  // it at 21, five bytes into the screen entry.
  const Bytes one = extended_size(0, 0, 800, 600, {{7, 0, 0, 800, 600}});
  // Reason 1 marks the answer to this client's own request and is the one that gets logged; 0 and
  // 2 are changes from elsewhere. A status other than 0 is a refusal: the size stays, and the next
  // request is incremental. The last case mixes both, so the resize to 50 × 40 applies although a
  // refusal follows it.
  const std::vector<ExtendedCase> cases = {
      {"one screen, the server's change", {cat({update_header(1), one})}, {0, 800, 600}, {800, 600}, {}},
      {"several screens",
       {cat({update_header(1), extended_size(2, 0, 3200, 1080, {{1, 0, 0, 1920, 1080}, {2, 1920, 0, 1280, 1024}})})},
       {0, 3200, 1080},
       {3200, 1080},
       {}},
      {"our request done", {cat({update_header(1), extended_size(1, 0, 1280, 720, {{0, 0, 0, 1280, 720}})})},
       {0, 1280, 720}, {1280, 720}, "0/done"},
      {"our request refused: the size stays",
       {cat({update_header(1), extended_size(1, 1, 64, 32, {{0, 0, 0, 64, 32}})})}, {1, 64, 32}, {64, 32},
       "1/resize prohibited"},
      {"out of resources", {cat({update_header(1), extended_size(1, 2, 64, 32, {{0, 0, 0, 64, 32}})})}, {1, 64, 32},
       {64, 32}, "2/out of resources"},
      {"the size already there: no resize, no full request",
       {cat({update_header(2), rect_header(0, 0, 1, 1, 0), {1, 2, 3, 0}, extended_size(0, 0, 64, 32, {{0, 0, 0, 64, 32}})})},
       {1, 64, 32},
       {64, 32},
       {}},
      {"truncated across reads", {cat({update_header(1), Bytes(one.begin(), one.begin() + 21)}), Bytes(one.begin() + 21, one.end())},
       {0, 800, 600}, {800, 600}, {}},
      {"of a run only the last applies, a refusal changes nothing",
       {cat({update_header(3), extended_size(0, 0, 100, 100, {{0, 0, 0, 100, 100}}), rect_header(0, 0, 50, 40, -223),
             extended_size(1, 3, 50, 40, {{0, 0, 0, 50, 40}})})},
       {0, 50, 40}, {50, 40}, "3/invalid screen layout"},
  };
  for (const ExtendedCase& c : cases) {
    SCOPED_TRACE(c.name);
    logs.clear();
    connect(1);
    requests(1);
    // Nothing in the handshake turns this on. It becomes true with the first rectangle of this
    // kind, even one that refuses a request.
    EXPECT_FALSE(handle->features->extended_desktop_size.load());
    for (const Bytes& part : c.writes) {
      ASSERT_TRUE(server->write(part));
      // Gives the loop time to take in the first piece, as both might otherwise be read in one go
      // and the split would test nothing.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(requests(1), (std::vector<Req>{c.request}));
    EXPECT_TRUE(handle->features->extended_desktop_size.load());
    {
      std::lock_guard lock(handle->framebuffer->mutex);
      EXPECT_EQ(std::make_pair(handle->framebuffer->frame.width(), handle->framebuffer->frame.height()), c.size);
    }
    if (std::string_view(c.name).starts_with("the size already there")) {
      std::lock_guard lock(handle->framebuffer->mutex);
      // The raw pixel sent ahead of the rectangle set this byte to 255; a resize would have begun
      // a new picture of zeros.
      EXPECT_EQ(handle->framebuffer->frame.pixels()[3], 255) << "the picture was kept";
    }
    const auto answered = logs.with_message("RFB desktop size request answered");
    if (!c.answer) {
      EXPECT_TRUE(answered.empty());
      continue;
    }
    ASSERT_EQ(answered.size(), 1u);
    EXPECT_EQ(*answered[0].field("status") + "/" + *answered[0].field("result"), *c.answer);
    // The last case has two such rectangles and still logs this once.
    EXPECT_EQ(logs.with_message("RFB server takes desktop size requests").size(), 1u);
  }
}

TEST_F(Session, ExtendedDesktopSizeRectanglesOutsideTheirBoundsEndTheLoop) {
  // The second screen reaches from 700 to 900 in a desktop 800 wide, and 20000 is over the limit
  // for a side. The last case claims 255 screens and sends one, so the loop runs into the end of
  // the stream.
  const std::vector<EndCase> cases = {
      {"no screens", cat({update_header(1), extended_size(0, 0, 800, 600, {})}),
       "protocol: ExtendedDesktopSize rectangle with no screens"},
      {"a screen outside the desktop", cat({update_header(1), extended_size(0, 0, 800, 600, {{0, 0, 0, 800, 600}, {1, 700, 0, 200, 600}})}),
       "protocol: ExtendedDesktopSize screen 1 (200x600 at 700,0) outside the 800x600 desktop"},
      {"a desktop too large", cat({update_header(1), extended_size(0, 0, 20000, 100, {{0, 0, 0, 100, 100}})}),
       "protocol: framebuffer size 20000x100 exceeds 16384 a side or 2^26 pixels"},
      {"more screens than follow", cat({update_header(1), extended_size(0, 0, 800, 600, {{0, 0, 0, 800, 600}}, 255)}),
       "I/O: End of file"},
  };
  for (const EndCase& c : cases) {
    logs.clear();
    connect(1);
    requests(1);
    ASSERT_TRUE(server->write(c.server));
    server->close();
    ASSERT_TRUE(eventually([&] { return logs.contains("RFB pump exited"); })) << c.name;
    EXPECT_EQ(*logs.with_message("RFB pump exited")[0].field("error"), c.error) << c.name;
    std::lock_guard lock(handle->framebuffer->mutex);
    // A rectangle that fails its checks must not have resized the picture first.
    EXPECT_EQ(handle->framebuffer->frame.width(), 64u) << c.name;
  }
}

TEST_F(Session, AFailedLoopClosesBothHalvesOfTheStream) {
  connect(1);
  requests(1);
  // Encoding 5 is unsupported, which is a simple way to make the read loop fail while the pipe
  // itself is still open.
  ASSERT_TRUE(server->write(cat({update_header(1), rect_header(0, 0, 1, 1, 5)})));
  ASSERT_TRUE(eventually([&] { return logs.contains("RFB pump exited"); }));
  // The other end reads the end of the stream, and the sender stops: input is refused.
  EXPECT_TRUE(server->read(1).empty());
  // The sender stops in its own time after the loop has failed, so input may still be accepted for
  // a moment; the test tries until it is refused.
  EXPECT_TRUE(eventually([&] {
    return handle->input_tx.try_send(input::Pointer{1, 1, 0}) == rt::SendStatus::closed;
  }));
}

TEST(RfbConnect, AnEndReportReplacesTheWarning) {
  log::Capture logs;
  IoThread io;
  auto [client, server_end] = rt::make_duplex_pipe(io.executor());
  ServerSide server(io, std::move(server_end));
  ASSERT_TRUE(server.write(server_handshake(8, 8)));
  // A promise can be set once, so a second report would throw; it also carries the text from the
  // session's thread to the test.
  std::promise<std::string> ended;
  auto result = io.run(rfb_connect(std::move(client), rt::SystemClock::instance(),
                                   [&](const RfbError& e) { ended.set_value(e.display()); }));
  ASSERT_TRUE(result.ok());
  ASSERT_TRUE(server.write({7}));
  // get() blocks until the report arrives, so no polling is needed before the log is checked.
  EXPECT_EQ(ended.get_future().get(), "protocol: unknown server message type 7");
  EXPECT_FALSE(logs.contains("RFB pump exited"));
}

}  // namespace
}  // namespace tessary::rfb
