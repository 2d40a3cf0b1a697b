/*
 * Checks how the view hands input, cut text and file-paste requests on when a queue is full or
 * closed or a permission is missing. The queue tests send through a TestRfb handle and leave the
 * items undrained, so the capacity is reached after a known number of sends. The paste test needs
 * no session: it fills a SessionServices by hand and then drives the request flag directly.
 */
#include <gtest/gtest.h>

#include "rfb_fixture.hpp"
#include "tessary/view/session_input.hpp"

namespace v = tessary::view;
namespace rfb = tessary::rfb;
namespace session = tessary::session;

namespace {

// The newest text is the one lost: after nine sends the queue still ends with "text 8".
TEST(SessionInput, CutTextQueueHoldsEight) {
  v::testing::TestRfb rfb;
  for (int i = 1; i <= 9; ++i) v::queue_cut_text(*rfb.handle, "text " + std::to_string(i));
  const auto texts = rfb.cut_texts();
  ASSERT_EQ(texts.size(), 8u) << "the ninth is dropped";
  EXPECT_EQ(texts.back(), "text 8");
  EXPECT_EQ(rfb.handle->perf->dropped_inputs.load(), 0u) << "cut text is not counted";
}

// With room for one item, the key press fits, and the release and the refresh are refused, which
// makes two drops.
TEST(SessionInput, AnInputThatDoesNotFitIsCounted) {
  v::testing::TestRfb rfb(100, 100, 1);
  EXPECT_TRUE(v::send_input(*rfb.handle, rfb::input::Key{0x61, true}));
  EXPECT_FALSE(v::send_input(*rfb.handle, rfb::input::Key{0x61, false}));
  EXPECT_FALSE(v::send_input(*rfb.handle, rfb::input::Refresh{100, 100}));
  EXPECT_EQ(rfb.handle->perf->dropped_inputs.load(), 2u);
  rfb.input_rx.close();
  // Emptied after closing, so the next refusal comes from the closed queue and not from a full
  // one. It counts as the third drop.
  rfb.inputs();
  EXPECT_FALSE(v::send_input(*rfb.handle, rfb::input::Key{0x62, true})) << "closed";
  EXPECT_EQ(rfb.handle->perf->dropped_inputs.load(), 3u);
}

TEST(SessionInput, FilePasteGate) {
  struct Case {
    bool channel, paste_in, upload, clipboard_switch;
    bool allowed;
  };
  // The first row grants everything; the others each switch off one of the four conditions, so no
  // single one can be ignored unnoticed.
  const Case cases[] = {
      {true, true, true, true, true},   {false, true, true, true, false}, {true, false, true, true, false},
      {true, true, false, true, false}, {true, true, true, false, false},
  };
  for (const Case& c : cases) {
    session::SessionServices services(session::SessionGrant{"sid", "cap", "127.0.0.1:1", false});
    services.clipboard_sync_enabled = c.clipboard_switch;
    if (c.channel) {
      auto [tx, rx] = tessary::rt::BoundedQueue<tessary::mux::Payload>::create(4);
      session::FileTransferHandle files{std::make_shared<session::TransferState>(), std::move(tx), {}};
      files.abilities.clipboard_paste_in = c.paste_in;
      files.abilities.file_upload = c.upload;
      services.file_transfer_slot.store(std::move(files));
    }
    EXPECT_EQ(v::file_paste_allowed(services), c.allowed)
        << c.channel << c.paste_in << c.upload << c.clipboard_switch;
  }
  // One flag goes through all four calls: it stays false until focus, permission and the paste
  // come together, and a later call without a paste leaves it set.
  std::atomic<bool> request{false};
  v::forward_file_paste(true, false, true, request);
  EXPECT_FALSE(request) << "the view has no focus";
  v::forward_file_paste(true, true, false, request);
  EXPECT_FALSE(request) << "not allowed";
  v::forward_file_paste(true, true, true, request);
  EXPECT_TRUE(request);
  v::forward_file_paste(false, true, true, request);
  EXPECT_TRUE(request) << "never withdrawn here";
}

}  // namespace
