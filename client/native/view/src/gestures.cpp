/*
 * Reduces a frame's input events to a zoom factor and a pan by two or more fingers. TouchPan
 * remembers the touches still down between calls, so it must be given each frame's events, or a
 * finger whose end it missed stays counted.
 */
#include "tessary/view/gestures.hpp"

#include <variant>

namespace tessary::view {

namespace wi = window_input;

// Factors multiply: 1.1 twice gives 1.21, and no zoom events give 1.
float frame_zoom_delta(const std::vector<wi::InputEvent>& events) {
  float delta = 1;
  for (const wi::InputEvent& e : events)
    if (const auto* z = std::get_if<wi::Zoom>(&e)) delta *= z->factor;
  return delta;
}

std::optional<wi::Vec2> TouchPan::update(const std::vector<wi::InputEvent>& events) {
  const std::map<std::uint64_t, wi::Vec2> before = touches_;
  for (const wi::InputEvent& e : events) {
    const auto* t = std::get_if<wi::Touch>(&e);
    if (t == nullptr) continue;
    if (t->phase == wi::TouchPhase::end || t->phase == wi::TouchPhase::cancel)
      touches_.erase(t->id);
    else
      touches_[t->id] = t->pos;
  }
  if (touches_.size() < 2) return std::nullopt;
  // The centre of the touches down in both frames, so a finger landing is no pan.
  wi::Vec2 from, to;
  int n = 0;
  for (const auto& [id, pos] : touches_) {
    const auto was = before.find(id);
    if (was == before.end()) continue;
    from.x += was->second.x, from.y += was->second.y;
    to.x += pos.x, to.y += pos.y;
    ++n;
  }
  if (n < 2) return std::nullopt;
  // Fingers moving from x 100 and 200 to 110 and 220 pan by 15.
  const wi::Vec2 delta{(to.x - from.x) / static_cast<float>(n), (to.y - from.y) / static_cast<float>(n)};
  if (delta.x == 0 && delta.y == 0) return std::nullopt;
  return delta;
}

}  // namespace tessary::view
