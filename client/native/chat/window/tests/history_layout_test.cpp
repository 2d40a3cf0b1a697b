// Row positions of a chat history: measured once per entry, forgotten as the history drops its
// oldest entries, measured afresh for another width or another session.

#include "tessary/chat/history_layout.hpp"

#include <gtest/gtest.h>

namespace tessary::chat {
namespace {

using session::ChatEntry;
using session::ChatState;

// Each entry is as high as its text is long.
float by_length(const ChatEntry& e) { return static_cast<float>(e.text.size()); }

TEST(HistoryLayout, EachEntryIsMeasuredOnce) {
  auto state = std::make_shared<ChatState>();
  HistoryLayout layout;
  for (const char* t : {"aa", "bbbb", "c"}) state->history.append({"x", "me", t, true});
  layout.update(state, state->history, 1, by_length);
  EXPECT_EQ(layout.measured(), 3u);
  EXPECT_EQ(layout.height(), 7);
  EXPECT_EQ(layout.top(1), 2);
  EXPECT_EQ(layout.bottom(1), 6);

  layout.update(state, state->history, 1, by_length);
  EXPECT_EQ(layout.measured(), 3u) << "nothing new, nothing measured";
  state->history.append({"x", "me", "dd", true});
  layout.update(state, state->history, 1, by_length);
  EXPECT_EQ(layout.measured(), 4u);
  EXPECT_EQ(layout.height(), 9);

  layout.update(state, state->history, 2, by_length);
  EXPECT_EQ(layout.measured(), 8u) << "another width measures every row again";
  auto other = std::make_shared<ChatState>();
  other->history.append({"x", "me", "e", true});
  layout.update(other, other->history, 2, by_length);
  EXPECT_EQ(layout.size(), 1u) << "another session's history";
  EXPECT_EQ(layout.height(), 1);
}

TEST(HistoryLayout, RowsInViewAndAHistoryThatDropsItsOldest) {
  auto state = std::make_shared<ChatState>();
  HistoryLayout layout;
  for (int i = 0; i < 10; ++i) state->history.append({"x", "me", "0123456789", true});  // 10 high each
  layout.update(state, state->history, 1, by_length);
  const struct {
    float from, to;
    std::size_t first, last;
  } views[] = {{0, 25, 0, 3}, {10, 20, 1, 2}, {5, 15, 0, 2}, {95, 200, 9, 10}, {100, 130, 10, 10}, {0, 0, 0, 0}};
  for (const auto& v : views)
    EXPECT_EQ(layout.visible(v.from, v.to), (std::pair{v.first, v.last})) << v.from << ".." << v.to;

  // The history keeps its newest entries only; the layout follows without measuring them again.
  session::ChatHistory& history = state->history;
  const std::size_t cap = session::ChatHistory::kMaxEntries;
  for (std::size_t i = history.size(); i < cap + 5; ++i) history.append({"x", "me", "z", true});
  layout.update(state, history, 1, by_length);
  EXPECT_EQ(layout.size(), cap);
  EXPECT_EQ(layout.measured(), cap + 5);
  EXPECT_EQ(layout.top(0), 0);
  EXPECT_EQ(layout.height(), 5 * 10 + (cap - 5) * 1.0f) << "five ten-high rows left at the front";
}

}  // namespace
}  // namespace tessary::chat
