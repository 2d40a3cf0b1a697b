/*
 * Decides when a frame is due and which pixels it draws and shows. PresentPlanner gathers damage
 * over calls to plan, holds it back until an interval has passed, then hands out regions suited to
 * the present way and records them for later buffer ages. The free functions do the geometry: they
 * turn points into pixels, merge rectangles into disjoint ones, and cut Dear ImGui draw data down
 * to a region, dropping what a marker hides.
 */
#include "tessary/app/present_plan.hpp"

#include <algorithm>
#include <cmath>

namespace tessary::app {

// The bounding box of both, gaps included: {0,0,10,10} and {20,5,10,10} give {0,0,30,15}. An empty
// rectangle adds nothing, so its position cannot stretch the box.
PixelRect unite(const PixelRect& a, const PixelRect& b) {
  if (a.empty()) return b.empty() ? PixelRect{} : b;
  if (b.empty()) return a;
  const int x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
  const int x1 = std::max(a.x + a.width, b.x + b.width), y1 = std::max(a.y + a.height, b.y + b.height);
  return {x0, y0, x1 - x0, y1 - y0};
}

PixelRect intersect(const PixelRect& a, const PixelRect& b) {
  const int x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
  const int x1 = std::min(a.x + a.width, b.x + b.width), y1 = std::min(a.y + a.height, b.y + b.height);
  // Rectangles that only share an edge do not intersect.
  if (x1 <= x0 || y1 <= y0) return {};
  return {x0, y0, x1 - x0, y1 - y0};
}

PixelRect to_pixels(const window_input::Rect& points, float pixels_per_point, int window_width, int window_height) {
  const double s = std::isfinite(pixels_per_point) && pixels_per_point > 0 ? pixels_per_point : 1.0;
  const double x0 = std::floor(points.min.x * s) - 1, y0 = std::floor(points.min.y * s) - 1;
  const double x1 = std::ceil(points.max.x * s) + 1, y1 = std::ceil(points.max.y * s) + 1;
  if (!(x1 > x0) || !(y1 > y0)) return {};  // also NaN
  // Clamped while still a double, because converting an out-of-range value to int is undefined.
  const auto clamp = [](double v, int hi) { return static_cast<int>(std::clamp(v, 0.0, static_cast<double>(hi))); };
  const int cx0 = clamp(x0, window_width), cy0 = clamp(y0, window_height);
  const int cx1 = clamp(x1, window_width), cy1 = clamp(y1, window_height);
  if (cx1 <= cx0 || cy1 <= cy0) return {};
  return {cx0, cy0, cx1 - cx0, cy1 - cy0};
}

ImVec4 clip_to_region(const ImVec4& clip, const PixelRect& region, ImVec2 offset, ImVec2 scale, int framebuffer_height) {
  const PixelRect box = intersect(renderer_scissor(clip, offset, scale, framebuffer_height), region);
  if (box.empty()) return {clip.x, clip.y, clip.x, clip.y};  // nothing: the renderer skips it
  // Whole-pixel edges moved by a fraction that survives the float round trip and the renderer's
  // truncation: x and width, the bottom edge and height then come out as the box's.
  const float left = static_cast<float>(box.x) + 0.25f, right = static_cast<float>(box.x + box.width) + 0.5f;
  // With box y 10, height 5 and a framebuffer 100 high, top is 9.5 and bottom 14.75: 100 - 14.75
  // truncates to 85, the box's lower edge counted from below, and 14.75 - 9.5 truncates to 5.
  const float top = static_cast<float>(box.y) - 0.5f, bottom = static_cast<float>(box.y + box.height) - 0.25f;
  return {left / scale.x + offset.x, top / scale.y + offset.y, right / scale.x + offset.x, bottom / scale.y + offset.y};
}

void clip_draw_data(ImDrawData& data, const PixelRect& region) {
  const int framebuffer_height = static_cast<int>(data.DisplaySize.y * data.FramebufferScale.y);
  for (int i = 0; i < data.CmdListsCount; ++i) {
    for (ImDrawCmd& cmd : data.CmdLists[i]->CmdBuffer) {
      // This value is a request to the renderer, not a drawing command, so its clip is left alone.
      if (cmd.UserCallback == ImDrawCallback_ResetRenderState) continue;
      cmd.ClipRect = clip_to_region(cmd.ClipRect, region, data.DisplayPos, data.FramebufferScale, framebuffer_height);
    }
  }
}

// Errs on the small side: a left edge at exactly 10.5 starts at pixel 11. leave_out_beneath relies
// on that, since a pixel wrongly counted as covered would lose what lies beneath it.
PixelRect covered_pixels(const ImVec4& rect, ImVec2 offset, ImVec2 scale) {
  // Pixel i is painted when its centre i + 0.5 lies in [min, max); a hair inside for float error.
  constexpr double hair = 0.01;
  const auto first = [](double v) { return static_cast<int>(std::ceil(v - 0.5 + hair)); };
  const auto end = [](double v) { return static_cast<int>(std::ceil(v - 0.5 - hair)); };
  const double x0 = (rect.x - offset.x) * scale.x, y0 = (rect.y - offset.y) * scale.y;
  const double x1 = (rect.z - offset.x) * scale.x, y1 = (rect.w - offset.y) * scale.y;
  if (!(x1 > x0) || !(y1 > y0) || !std::isfinite(x0 + y0 + x1 + y1)) return {};
  const int px0 = first(x0), py0 = first(y0), px1 = end(x1), py1 = end(y1);
  if (px1 <= px0 || py1 <= py0) return {};
  return {px0, py0, px1 - px0, py1 - py0};
}

// Only the first marker in draw order is considered; if it does not cover the whole region, the
// result is false and the data stays unchanged. Otherwise the ordinary commands before it get an
// empty clip.
bool leave_out_beneath(ImDrawData& data, const PixelRect& region, ImDrawCallback marker) {
  for (int i = 0; i < data.CmdListsCount; ++i) {
    ImDrawList& list = *data.CmdLists[i];
    for (int j = 0; j < list.CmdBuffer.Size; ++j) {
      const ImDrawCmd& cmd = list.CmdBuffer[j];
      if (cmd.UserCallback != marker) continue;
      const PixelRect covered = covered_pixels(cmd.ClipRect, data.DisplayPos, data.FramebufferScale);
      if (region.empty() || intersect(region, covered) != region) return false;
      for (int li = 0; li <= i; ++li) {
        ImDrawList& before = *data.CmdLists[li];
        // Earlier lists are emptied whole, the marker's own list only up to the marker.
        const int until = li == i ? j : before.CmdBuffer.Size;
        for (int k = 0; k < until; ++k) {
          ImDrawCmd& c = before.CmdBuffer[k];
          // Callbacks keep their clip, as they may do more than paint.
          if (c.UserCallback == nullptr) c.ClipRect = {c.ClipRect.x, c.ClipRect.y, c.ClipRect.x, c.ClipRect.y};
        }
      }
      return true;
    }
  }
  return false;
}

// The result is disjoint and holds at most `most` rectangles, or one if `most` is 0. Each round
// that does not return removes one rectangle, so the loop ends.
std::vector<PixelRect> merge_regions(std::vector<PixelRect> rects, std::size_t most, std::int64_t free_area) {
  std::erase_if(rects, [](const PixelRect& r) { return r.empty(); });
  const auto area = [](const PixelRect& r) { return std::int64_t{r.width} * r.height; };
  const auto merge = [&rects](std::size_t i, std::size_t j) {
    rects[i] = unite(rects[i], rects[j]);
    rects.erase(rects.begin() + static_cast<std::ptrdiff_t>(j));
  };
  for (;;) {
    bool merged = false;
    for (std::size_t i = 0; i < rects.size() && !merged; ++i) {
      for (std::size_t j = i + 1; j < rects.size() && !merged; ++j) {
        if (!intersect(rects[i], rects[j]).empty()) {
          merge(i, j);
          merged = true;
        }
      }
    }
    // The grown box may now overlap others, so the search starts over.
    if (merged) continue;
    if (rects.size() <= 1) return rects;
    std::size_t best_i = 0, best_j = 1;
    std::int64_t best = -1;
    for (std::size_t i = 0; i < rects.size(); ++i) {
      for (std::size_t j = i + 1; j < rects.size(); ++j) {
        // No two rectangles overlap here, so this is never negative and -1 can mean none yet. Two
        // 10x10 squares 2 apart in a row span 22x10, adding 20 pixels; they merge if free_area is
        // at least 20 or there are too many rectangles.
        const std::int64_t added = area(unite(rects[i], rects[j])) - area(rects[i]) - area(rects[j]);
        if (best < 0 || added < best) {
          best = added;
          best_i = i;
          best_j = j;
        }
      }
    }
    if (rects.size() <= std::max<std::size_t>(most, 1) && best > free_area) return rects;
    merge(best_i, best_j);
  }
}

PresentPlanner::PresentPlanner(PresentWay way, Clock::duration ui_interval, Clock::duration stream_interval)
    : way_(way), ui_interval_(ui_interval), stream_interval_(stream_interval) {}

PresentPlan PresentPlanner::plan(bool whole, std::span<const PixelRect> damage, int window_width, int window_height,
                                 Clock::time_point now, int back_buffer_age, bool force) {
  PresentPlan plan;
  const PixelRect window{0, 0, window_width, window_height};
  if (window.empty()) return plan;
  if (window_width != width_ || window_height != height_) {
    // A new size: the back buffer holds nothing of the old pictures.
    width_ = window_width;
    height_ = window_height;
    history_.clear();
    pending_whole_ = true;
  }
  // Requests stay pending over calls that do not draw.
  pending_whole_ = pending_whole_ || whole || force;
  for (const PixelRect& r : damage) {
    const PixelRect inside = intersect(r, window);
    if (inside.empty()) continue;
    pending_ = unite(pending_, inside);
    pending_rects_.push_back(inside);
  }
  // Many small changes between two presents cost no more than their bounding box.
  if (pending_rects_.size() > 4 * kMaxPresentRegions) pending_rects_.assign(1, pending_);
  // next_whole_ alone triggers no drawing; it only widens the next plan that has changes.
  if (!pending_whole_ && pending_.empty()) return plan;

  const Clock::duration interval = pending_whole_ ? ui_interval_ : stream_interval_;
  if (!force && last_present_ && now - *last_present_ < interval) {
    // The pending changes are kept; due tells the caller when to ask again.
    plan.due = *last_present_ + interval;
    return plan;
  }

  // From here the plan counts as presented: the pending state is cleared below.
  plan.draw = true;
  plan.whole = pending_whole_ || next_whole_;
  plan.region = pending_;
  if (!plan.whole) {
    switch (way_) {
      case PresentWay::copy_region:
        plan.present_region = true;
        break;
      case PresentWay::swap_with_age:
        // A back buffer `age` presents old lacks what the presents since have shown.
        if (back_buffer_age < 1 || static_cast<std::size_t>(back_buffer_age - 1) > history_.size()) {
          plan.whole = true;
        } else {
          // Age 1 needs only the pending changes; age 3 adds history_[0] and history_[1], the two
          // latest presents.
          for (int i = 0; i + 1 < back_buffer_age; ++i) plan.region = unite(plan.region, history_[i]);
        }
        break;
      case PresentWay::swap:
        plan.whole = true;
        break;
    }
  }
  if (plan.whole) {
    plan.region = window;
    // A whole picture goes out as a whole region where regions are copied: the back buffer stays.
    plan.present_region = way_ == PresentWay::copy_region;
  }
  if (!plan.whole && way_ == PresentWay::copy_region) {
    plan.regions = merge_regions(std::move(pending_rects_), kMaxPresentRegions);
    // Copies may take in undamaged pixels between regions, since the kept back buffer already
    // holds them.
    plan.presents = merge_regions(plan.regions, kMaxPresentRegions, kPresentRegionArea);
  } else {
    plan.regions.assign(1, plan.region);
    plan.presents = plan.regions;
  }
  pending_rects_.clear();
  // Records this present's own changes, not plan.region, which may include older ones. It must
  // come before pending_ is reset, and at the front, so that index 0 is the latest present.
  history_.push_front(plan.whole ? window : pending_);
  if (history_.size() > kPresentHistory) history_.pop_back();
  pending_whole_ = false;
  next_whole_ = false;
  pending_ = {};
  last_present_ = now;
  return plan;
}

// The recorded history no longer describes the buffer, so the next plan that draws covers the
// window, even if its damage is small.
void PresentPlanner::back_buffer_lost() {
  next_whole_ = true;
  history_.clear();
}

}  // namespace tessary::app
