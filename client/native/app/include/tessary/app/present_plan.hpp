#pragma once
// What a frame draws and presents. A new picture is presented once, never sooner than the pace
// allows: the UI's own changes at the display's refresh, the remote picture at the repaint
// interval. When only the remote picture changed, only its damaged region is drawn, and where
// the GL stack can present a region (or says how old its back buffer is) only that region goes
// to the window; otherwise the whole window is drawn and presented.

#include "tessary/view/remote_view.hpp"
#include "tessary/window_input/frame_input.hpp"

#include <imgui.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <vector>

namespace tessary::app {

// Window pixels, top-left origin.
using PixelRect = view::PixelBox;

// The smallest rectangle holding both (an empty one adds nothing).
PixelRect unite(const PixelRect& a, const PixelRect& b);
PixelRect intersect(const PixelRect& a, const PixelRect& b);

// The window pixels that show a rectangle given in points, rounded outwards with one pixel more
// on every side (a nearest-sampled texel may reach a pixel it only touches), inside the window.
PixelRect to_pixels(const window_input::Rect& points, float pixels_per_point, int window_width, int window_height);

// A draw command's clip rectangle narrowed to `region`, written so that the OpenGL 3 renderer,
// which truncates its scissor box to whole pixels, draws exactly the pixels of the full redraw
// that lie in `region`. `offset` and `scale` are the draw data's DisplayPos and FramebufferScale.
ImVec4 clip_to_region(const ImVec4& clip, const PixelRect& region, ImVec2 offset, ImVec2 scale, int framebuffer_height);
// The renderer's scissor box of a clip rectangle, top-left origin, as it computes it.
using view::renderer_scissor;
// Every command of the frame narrowed to `region`, in the renderer's framebuffer; draw callbacks
// too, which may draw within their clip rectangle's scissor box.
void clip_draw_data(ImDrawData& data, const PixelRect& region);

// The pixels an opaque rectangle surely paints: those whose centres it holds.
PixelRect covered_pixels(const ImVec4& rect, ImVec2 offset, ImVec2 scale);
// When `region` lies inside the opaque rectangle that the `marker` command's clip names, leaves
// out every command drawn before it: the opaque picture that follows paints the whole region
// over them. Whether it did.
bool leave_out_beneath(ImDrawData& data, const PixelRect& region, ImDrawCallback marker);

// How the window's GL stack lets a frame reach the screen.
enum class PresentWay : std::uint8_t {
  swap,           // whole buffers swapped; the back buffer's content is unknown afterwards
  swap_with_age,  // swapped, and the back buffer says how many presents old it is
  copy_region,    // a region of the back buffer copied to the window; the back buffer is kept
};

struct PresentPlan {
  bool draw = false;   // draw and present in this frame
  bool whole = false;  // draw the whole window; else only `region`
  PixelRect region;
  // Where regions are copied, the few rectangles inside `region` that hold what changed: each
  // is drawn and presented, and nothing else. Else `region` alone.
  std::vector<PixelRect> regions;
  // Where regions are copied, what goes to the window: the regions, those near one another
  // taken as one box. Each copy is a round trip to the window system, and the back buffer
  // between them already holds the picture. Else `region` alone.
  std::vector<PixelRect> presents;
  bool present_region = false;  // present only `presents`; else the whole window
  // Nothing drawn but something waits for the pace: the frame that should show it.
  std::optional<std::chrono::steady_clock::time_point> due;
};

class PresentPlanner {
 public:
  using Clock = std::chrono::steady_clock;
  PresentPlanner(PresentWay way, Clock::duration ui_interval, Clock::duration stream_interval);

  PresentWay way() const { return way_; }

  // One frame's changes: `whole` when the UI's picture changed (or the window lost its picture),
  // `damage` where only the remote picture changed. `back_buffer_age` is the swap_with_age way's
  // age of the back buffer (0: unknown). `force` draws and presents everything now, whatever the
  // pace. The plan is taken to be carried out.
  PresentPlan plan(bool whole, std::span<const PixelRect> damage, int window_width, int window_height,
                   Clock::time_point now, int back_buffer_age = 0, bool force = false);
  // The back buffer may hold anything now: the next present draws everything. No present of
  // its own: a window whose sizes disagree for good is not redrawn over and over.
  void back_buffer_lost();

 private:
  PresentWay way_;
  Clock::duration ui_interval_, stream_interval_;
  bool pending_whole_ = false;
  bool next_whole_ = false;  // the next present is whole, when there is one
  PixelRect pending_;
  std::vector<PixelRect> pending_rects_;  // what pending_ bounds, while few
  std::optional<Clock::time_point> last_present_;
  int width_ = 0, height_ = 0;
  // The regions of the latest presents, newest first; a whole present is the whole window.
  std::deque<PixelRect> history_;
};

inline constexpr std::size_t kPresentHistory = 4;
// Each region costs a draw and a copy of its own: more than this many are merged.
inline constexpr std::size_t kMaxPresentRegions = 12;

// A present of one more region costs about what copying this many more pixels does: a round trip
// to the window system against its copy, measured on Mesa's software GL under Xvfb.
inline constexpr std::int64_t kPresentRegionArea = std::int64_t{1} << 18;

// `rects` merged, cheapest pair first (the least area added), until at most `most` remain and no
// merge left adds `free_area` pixels or fewer; no two that overlap stay apart.
std::vector<PixelRect> merge_regions(std::vector<PixelRect> rects, std::size_t most, std::int64_t free_area = 0);

}  // namespace tessary::app
