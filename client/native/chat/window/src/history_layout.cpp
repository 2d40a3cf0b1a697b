/*
 * Keeps running sums of row heights, so rows leave the front without the others being recomputed,
 * and the first visible row is found by binary search.
 */
#include "tessary/chat/history_layout.hpp"

#include <algorithm>

namespace tessary::chat {

void HistoryLayout::reset() {
  ends_.clear();
  base_ = 0;
  first_ = 0;
}

void HistoryLayout::update(const std::shared_ptr<const session::ChatState>& owner,
                           const session::ChatHistory& history, std::uint64_t key, const Measure& measure) {
  const std::uint64_t end = history.appended();
  const std::uint64_t first = end - history.size();
  // Besides a new owner or key, a history whose entry numbers went backwards also starts afresh,
  // as the kept rows no longer match it.
  if (owner_.lock() != owner || key != key_ || first < first_ || first_ + ends_.size() > end) {
    owner_ = owner;
    key_ = key;
    reset();
    first_ = first;
  }
  // Rows the history no longer holds.
  const std::uint64_t gone = std::min<std::uint64_t>(first - first_, ends_.size());
  if (gone > 0) {
    // With ends 10, 25, 45 and one row gone, the base becomes 10 and the new row 0 still spans 15.
    base_ = ends_[gone - 1];
    ends_.erase(ends_.begin(), ends_.begin() + static_cast<std::ptrdiff_t>(gone));
  }
  first_ = first;
  if (ends_.empty()) base_ = 0;
  for (std::size_t i = ends_.size(); i < history.size(); ++i) {
    const double at = ends_.empty() ? base_ : ends_.back();
    // A negative height counts as 0, keeping the sums in the ascending order that visible()
    // searches.
    ends_.push_back(at + std::max(0.0f, measure(history[i])));
    ++measured_;
  }
}

std::pair<std::size_t, std::size_t> HistoryLayout::visible(float from, float to) const {
  // The first row whose bottom is below `from`, up to the first whose top is at or past `to`.
  const double lo = base_ + from, hi = base_ + to;
  // With those ends, [10, 25) gives rows {1, 2}: merely touching an edge does not count.
  const auto first = std::upper_bound(ends_.begin(), ends_.end(), lo);
  std::size_t i = static_cast<std::size_t>(first - ends_.begin());
  std::size_t j = i;
  while (j < ends_.size() && (j == 0 ? base_ : ends_[j - 1]) < hi) ++j;
  return {i, j};
}

}  // namespace tessary::chat
