#pragma once
// Where each row of a long chat history sits in its scroll area, so that a frame draws only the
// rows in view. Each entry is measured once for a given width; entries the history dropped from
// its front are forgotten, new ones measured as they arrive.

#include "tessary/session/chat_state.hpp"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <utility>

namespace tessary::chat {

class HistoryLayout {
 public:
  using Measure = std::function<float(const session::ChatEntry&)>;

  // Brings the layout up to date with `history` (read under the chat state's lock). `key` names
  // whatever the heights depend on (width, font); a new key or another owner measures afresh.
  void update(const std::shared_ptr<const session::ChatState>& owner, const session::ChatHistory& history,
              std::uint64_t key, const Measure& measure);

  // Rows of the history as it was at the last update.
  std::size_t size() const { return ends_.size(); }
  float height() const { return ends_.empty() ? 0 : static_cast<float>(ends_.back() - base_); }
  float top(std::size_t row) const { return static_cast<float>((row == 0 ? base_ : ends_[row - 1]) - base_); }
  float bottom(std::size_t row) const { return static_cast<float>(ends_[row] - base_); }
  // The rows [first, last) that reach into [from, to).
  std::pair<std::size_t, std::size_t> visible(float from, float to) const;
  // Entries measured since the layout was made, for tests and benchmarks.
  std::uint64_t measured() const { return measured_; }

 private:
  void reset();

  std::weak_ptr<const session::ChatState> owner_;
  std::uint64_t key_ = 0;
  std::uint64_t first_ = 0;  // the history's entry number of row 0
  double base_ = 0;          // running height before row 0
  std::deque<double> ends_;  // running height after each row
  std::uint64_t measured_ = 0;
};

}  // namespace tessary::chat
