#include "tessary/view/remote_view.hpp"

#include <GL/gl.h>
#include <GL/glext.h>
#include <SDL2/SDL_video.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <string>
#include <utility>

#include "tessary/ui/entries.hpp"
#include "tessary/view/damage.hpp"
#include "tessary/view/desktop_size.hpp"
#include "tessary/view/gestures.hpp"
#include "tessary/view/keyboard.hpp"
#include "tessary/view/pointer.hpp"
#include "tessary/view/session_input.hpp"

namespace tessary::view {
namespace {

ImVec2 im(Vec2 v) { return {v.x, v.y}; }
ImVec2 add(ImVec2 a, Vec2 b) { return {a.x + b.x, a.y + b.y}; }

const std::vector<window_input::InputEvent>& events_of(const ViewContext& ctx) {
  static const std::vector<window_input::InputEvent> none;
  return ctx.input != nullptr ? ctx.input->events : none;
}

// Whether a window other than the one being drawn (and its children) has ImGui's focus.
bool other_window_focused() {
  return ImGui::IsWindowFocused(ImGuiFocusedFlags_AnyWindow) && !ImGui::IsWindowFocused(ImGuiFocusedFlags_RootAndChildWindows);
}

class FontScope {
 public:
  FontScope(const ViewTheme& theme, float size) {
    ImFont* font = theme.font ? theme.font(size) : nullptr;
    if (font != nullptr) {
      ImGui::PushFont(font);
      pushed_ = true;
    }
  }
  ~FontScope() {
    if (pushed_) ImGui::PopFont();
  }
  FontScope(const FontScope&) = delete;
  FontScope& operator=(const FontScope&) = delete;

 private:
  bool pushed_ = false;
};

// Points of vertical wheel motion in the frame: a line (one notch) is one remote wheel click.
float frame_wheel_dy(const std::vector<window_input::InputEvent>& events) {
  float dy = 0;
  for (const window_input::InputEvent& e : events)
    if (const auto* w = std::get_if<window_input::MouseWheel>(&e))
      dy += w->unit == window_input::WheelUnit::line ? w->delta.y * kWheelStep : w->delta.y;
  return dy;
}

// Nothing to draw: no input goes out, keys still held are let go, and the input method no
// longer composes for the view.
ViewResult lost_view(ViewContext& ctx, rfb::RfbHandle& rfb, ViewerState& viewer) {
  if (viewer.had_focus) {
    release_held_keys(rfb, viewer);
    ctx.ime_commands.allowed = false;
  }
  viewer.had_focus = false;
  return {};
}

}  // namespace

void opaque_picture_begins(const ImDrawList*, const ImDrawCmd*) { glDisable(GL_BLEND); }

PixelBox renderer_scissor(const ImVec4& clip, ImVec2 offset, ImVec2 scale, int framebuffer_height) {
  // The renderer's own arithmetic, in floats and truncating, as it sets glScissor.
  const ImVec2 min((clip.x - offset.x) * scale.x, (clip.y - offset.y) * scale.y);
  const ImVec2 max((clip.z - offset.x) * scale.x, (clip.w - offset.y) * scale.y);
  if (max.x <= min.x || max.y <= min.y) return {};
  const int x = static_cast<int>(min.x);
  const int gl_y = static_cast<int>(static_cast<float>(framebuffer_height) - max.y);
  const int w = static_cast<int>(max.x - min.x);
  const int h = static_cast<int>(max.y - min.y);
  return {x, framebuffer_height - gl_y - h, w, h};
}

void copy_picture(const ImDrawList*, const ImDrawCmd* cmd) {
  static const auto bind = reinterpret_cast<PFNGLBINDFRAMEBUFFERPROC>(SDL_GL_GetProcAddress("glBindFramebuffer"));
  static const auto blit = reinterpret_cast<PFNGLBLITFRAMEBUFFERPROC>(SDL_GL_GetProcAddress("glBlitFramebuffer"));
  const auto* copy = static_cast<const PictureCopy*>(cmd->UserCallbackData);
  const ImDrawData* data = ImGui::GetDrawData();
  if (copy == nullptr || data == nullptr || bind == nullptr || blit == nullptr) return;
  const int height = static_cast<int>(data->DisplaySize.y * data->FramebufferScale.y);
  const PixelBox scissor = renderer_scissor(cmd->ClipRect, data->DisplayPos, data->FramebufferScale, height);
  const int x0 = std::max(scissor.x, copy->to.x), y0 = std::max(scissor.y, copy->to.y);
  const int x1 = std::min(scissor.x + scissor.width, copy->to.x + copy->to.width);
  const int y1 = std::min(scissor.y + scissor.height, copy->to.y + copy->to.height);
  if (x1 <= x0 || y1 <= y0) return;
  const int from_x = copy->from_x + (x0 - copy->to.x), from_y = copy->from_y + (y0 - copy->to.y);
  // The texture's first row is the picture's top and the window's is its bottom: turned round
  // here, the copy is a plain one for a driver that keeps the window's rows top first.
  const int to_y = height - y0;
  GLint previous = 0;
  glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &previous);
  const GLboolean scissored = glIsEnabled(GL_SCISSOR_TEST);
  glDisable(GL_SCISSOR_TEST);
  bind(GL_READ_FRAMEBUFFER, copy->framebuffer);
  blit(from_x, from_y, from_x + (x1 - x0), from_y + (y1 - y0), x0, to_y, x1, to_y - (y1 - y0), GL_COLOR_BUFFER_BIT,
       GL_NEAREST);
  bind(GL_READ_FRAMEBUFFER, static_cast<GLuint>(previous));
  if (scissored) glEnable(GL_SCISSOR_TEST);
}

ViewResult show_remote_view(ViewContext& ctx, rfb::RfbHandle& rfb, ViewerState& viewer) {
  // 1. What changed since the last frame goes to the texture.
  const UploadStats uploaded =
      viewer.uploader.upload(*rfb.framebuffer, viewer.texture, ctx.make_texture, *ctx.clock, rfb.perf.get());

  // 2. Sizes.
  std::uint32_t fb_w = 0, fb_h = 0;
  {
    std::lock_guard lock(rfb.framebuffer->mutex);
    fb_w = rfb.framebuffer->frame.width();
    fb_h = rfb.framebuffer->frame.height();
    // From now on the session says when a picture comes.
    if (ctx.wake && !viewer.wakes_window) {
      rfb.framebuffer->on_change = ctx.wake;
      viewer.wakes_window = true;
    }
  }
  const ImVec2 offered = ImGui::GetContentRegionAvail();
  const Vec2 available = available_size({offered.x, offered.y});

  // 3. The desktop size. Asked for only of a server that has offered to take it; any other keeps
  // its size, and the picture is scaled to the view.
  std::optional<MonitorLayout> layout;
  if (viewer.all_screens && ctx.monitor_layout) layout = ctx.monitor_layout();
  const bool resizable = rfb.features && rfb.features->extended_desktop_size.load();
  if (const auto target = desktop_target(available, ctx.pixels_per_point, viewer.all_screens, layout);
      target && ctx.window_settled && resizable) {
    if (decide_desktop_size(viewer.last_size_request, fb_w, fb_h, *target) == SizeDecision::send)
      send_input(rfb, rfb::input::SetDesktopSize{target->width, target->height, target->screens});
  }

  // 4. The picture.
  const auto picture = layout_picture(fb_w, fb_h, available, viewer.all_screens, viewer.display_mode, viewer.zoom,
                                      viewer.pan, layout ? &*layout : nullptr, ctx.pixels_per_point);
  if (!picture) return lost_view(ctx, rfb, viewer);
  const bool fitted = !viewer.all_screens && viewer.display_mode != DisplayMode::OnePixel;
  if (fitted && !viewer.texture) return lost_view(ctx, rfb, viewer);
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  ImGui::InvisibleButton("##tessary.viewer", im(picture->area_size), ImGuiButtonFlags_MouseButtonMask_);
  if (!viewer.texture) return lost_view(ctx, rfb, viewer);
  const bool hovered = ImGui::IsItemHovered();
  const bool clicked = ImGui::IsItemClicked(ImGuiMouseButton_Left);
  const bool pressed = ImGui::IsItemActive();
  // A drag that ends outside the view still tells the workspace where the button went up.
  const bool released = ImGui::IsItemDeactivated();

  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImVec2 area_max = add(origin, picture->area_size);
  // What follows covers this rectangle with opaque pixels: it is drawn without blending, and a
  // frame that redraws only a region inside it may leave out whatever lies beneath.
  std::optional<Rect> opaque;
  if (picture->black_background) {
    opaque = Rect{{origin.x, origin.y}, {area_max.x, area_max.y}};
  } else if (picture->parts.size() == 1) {
    const Rect& r = picture->parts[0].rect;
    opaque = Rect{{origin.x + r.min.x, origin.y + r.min.y}, {origin.x + r.max.x, origin.y + r.max.y}};
    if (picture->clip_to_available) {
      opaque->min = {std::max(opaque->min.x, origin.x), std::max(opaque->min.y, origin.y)};
      opaque->max = {std::min(opaque->max.x, origin.x + available.x), std::min(opaque->max.y, origin.y + available.y)};
    }
  }
  if (opaque) {
    draw->PushClipRect(im(opaque->min), im(opaque->max), true);
    draw->AddCallback(opaque_picture_begins, nullptr);
    draw->PopClipRect();
  }
  if (picture->black_background) draw->AddRectFilled(origin, area_max, IM_COL32(0, 0, 0, 255));
  if (picture->clip_to_available) draw->PushClipRect(origin, add(origin, available), true);
  // A part shown one texel to one pixel is copied; one scaled is drawn, nearest sampled.
  const std::uint32_t copy_source = viewer.texture->read_framebuffer();
  const ImVec2 display = ImGui::GetMainViewport()->Pos;
  viewer.copies.clear();
  viewer.copies.reserve(picture->parts.size());
  for (const TexturePart& part : picture->parts) {
    const ImVec2 min = add(origin, part.rect.min), max = add(origin, part.rect.max);
    std::optional<PictureCopy> copy;
    if (copy_source != 0)
      copy = unscaled_copy(part, {origin.x - display.x, origin.y - display.y}, fb_w, fb_h, ctx.pixels_per_point);
    if (copy) {
      copy->framebuffer = copy_source;
      viewer.copies.push_back(*copy);
      // The clip names where it goes, so that a moved picture is a changed draw list.
      draw->PushClipRect(min, max, true);
      draw->AddCallback(copy_picture, &viewer.copies.back());
      draw->PopClipRect();
    } else {
      draw->AddImage(viewer.texture->ui_handle(), min, max, im(part.uv.min), im(part.uv.max), IM_COL32_WHITE);
    }
  }
  if (picture->clip_to_available) draw->PopClipRect();
  if (opaque) draw->AddCallback(ImDrawCallback_ResetRenderState, nullptr);
  if (uploaded.uploaded) {
    // Only these pixels of the window changed with the texture.
    const rfb::DirtyRect whole{0, 0, fb_w, fb_h};
    const auto written = uploaded.full ? std::span<const rfb::DirtyRect>(&whole, 1) : viewer.uploader.written();
    ImVec2 clip_min = draw->GetClipRectMin(), clip_max = draw->GetClipRectMax();
    if (picture->clip_to_available) {
      clip_min = {std::max(clip_min.x, origin.x), std::max(clip_min.y, origin.y)};
      clip_max = {std::min(clip_max.x, origin.x + available.x), std::min(clip_max.y, origin.y + available.y)};
    }
    const auto damage = picture_damage(*picture, {origin.x, origin.y}, written, fb_w, fb_h,
                                       {{clip_min.x, clip_min.y}, {clip_max.x, clip_max.y}});
    ctx.damage.insert(ctx.damage.end(), damage.begin(), damage.end());
  }

  // 5. Keyboard focus: clicking or dragging the view takes it from any other widget. Hovering it,
  // a new session's first picture and the end of an entry's turn take it too, but not from an
  // entry that has the keyboard or is about to get it (a chat just opened, in this very frame):
  // what is typed for an entry never reaches the workspace.
  const bool entry = ui::entry_takes_keyboard() || ImGui::GetIO().WantTextInput;
  bool focus = viewer.had_focus;
  const bool claimed = std::exchange(viewer.claim_focus, false) && !other_window_focused() && !entry;
  if (clicked || pressed) {
    if (other_window_focused() || entry) ImGui::SetWindowFocus(nullptr);
    focus = true;
  } else if (entry) {
    viewer.yielded_to_entry = viewer.yielded_to_entry || focus;
    focus = false;
  } else if (hovered || claimed || (viewer.yielded_to_entry && !other_window_focused())) {
    if (other_window_focused()) ImGui::SetWindowFocus(nullptr);
    focus = true;
  } else if (other_window_focused()) {
    focus = false;
  }
  if (focus) viewer.yielded_to_entry = false;
  if (ctx.input != nullptr && !ctx.input->focused) focus = false;
  // Keys held as the focus goes would stay down in the workspace.
  if (viewer.had_focus && !focus) release_held_keys(rfb, viewer);
  // An input method composes at the view while it has the keyboard and sends what it commits
  // as text. Text input itself stays on, so typing reaches the workspace without one.
  if (focus != viewer.had_focus) ctx.ime_commands.allowed = focus;
  viewer.had_focus = focus;
  if (focus) ctx.ime_commands.area = window_input::Rect{{origin.x, origin.y}, {area_max.x, area_max.y}};

  // 6. Zoom and pan gestures over the view.
  const auto& events = events_of(ctx);
  const auto pan_delta = viewer.touch_pan.update(events);
  if (hovered && apply_zoom_and_pan(viewer.zoom, viewer.pan, frame_zoom_delta(events), pan_delta, fb_w, fb_h, available))
    ctx.repaint = true;

  // 7. Pointer and wheel.
  const ImGuiIO& io = ImGui::GetIO();
  PointerFrame pointer;
  const Vec2 at = fine_pointer(viewer.fine_pointer, events, Vec2{io.MousePos.x, io.MousePos.y});
  if ((hovered || pressed || released) && ImGui::IsMousePosValid())
    pointer.local = Vec2{at.x - origin.x, at.y - origin.y};
  pointer.hovered = hovered;
  pointer.dragged = pressed;
  pointer.buttons = button_mask(io.MouseDown[ImGuiMouseButton_Left], io.MouseDown[ImGuiMouseButton_Middle],
                                io.MouseDown[ImGuiMouseButton_Right]);
  pointer.wheel_dy = frame_wheel_dy(events);
  forward_pointer(rfb, viewer, pointer, *picture, fb_w, fb_h, layout ? &*layout : nullptr);

  // 8. Keys, text and the clipboard commands; the client's hotkeys stay here.
  const window_input::Modifiers modifiers = ctx.input != nullptr ? ctx.input->modifiers : window_input::Modifiers{};
  const KeyboardResult keys =
      forward_keyboard(rfb, viewer, {focus, modifiers, &events, ctx.paste_allowed, ctx.is_client_hotkey, ctx.paste_by_channel});
  ctx.repaint = ctx.repaint || keys.repaint;
  // The window lost the keyboard and had it back within this frame: keys held then go up too,
  // and the modifiers still held are pressed again next frame.
  if (focus && window_input::lost_focus_during(events)) release_held_keys(rfb, viewer);

  return {keys.paste_files_requested, focus};
}

void display_mode_window(const ViewTheme& theme, bool& open, bool& changed, ViewerState& viewer) {
  DisplayModeModel model{viewer.display_mode, viewer.zoom, viewer.pan, open};
  std::vector<DisplayModeIntent> clicks;
  bool first = true;
  // One row of buttons that wraps onto further lines when the area is too narrow.
  auto button = [&](const std::string& label, float size, ImU32 text, std::optional<ImU32> background,
                    const char* tooltip) {
    FontScope font(theme, size);
    const ImGuiStyle& style = ImGui::GetStyle();
    const float width = ImGui::CalcTextSize(label.c_str(), nullptr, true).x + style.FramePadding.x * 2;
    if (!first) {
      const float right = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
      if (ImGui::GetItemRectMax().x + style.ItemSpacing.x + width <= right) ImGui::SameLine();
    }
    first = false;
    ImGui::PushStyleColor(ImGuiCol_Text, text);
    // A background of its own holds while hovered and pressed too, so its label stays readable.
    if (background) {
      ImGui::PushStyleColor(ImGuiCol_Button, *background);
      ImGui::PushStyleColor(ImGuiCol_ButtonHovered, *background);
      ImGui::PushStyleColor(ImGuiCol_ButtonActive, *background);
    }
    const bool hit = ImGui::Button(label.c_str());
    ImGui::PopStyleColor(background ? 4 : 1);
    if (theme.item_feedback) theme.item_feedback();
    if (tooltip != nullptr && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", tooltip);
    return hit;
  };
  // One steady width whatever the mode: the row on one line or the longest mode line, whichever
  // is wider, but no wider than the window leaves for the panel (its offsets and margins). A
  // width that followed the mode line would move the buttons under the pointer.
  const float steady_width = [&] {
    const ImGuiStyle& style = ImGui::GetStyle();
    auto width_of = [&](std::string_view label, float size) {
      FontScope font(theme, size);
      return ImGui::CalcTextSize(label.data(), label.data() + label.size(), true).x;
    };
    float row = width_of("Close", 13) + width_of("-", 16) + width_of("+", 16) +
                width_of(std::to_string(zoom_percent(viewer.zoom)) + "%", 13);
    float line = 0;
    for (DisplayMode mode : kPanelModes) {
      row += width_of(display_mode_label(mode), 13);
      line = std::max(line, width_of("Mode: " + std::string(display_mode_label(mode)) + " - " +
                                         std::string(display_mode_description(mode)),
                                     11));
    }
    constexpr int buttons = 4 + static_cast<int>(kPanelModes.size());
    row += buttons * style.FramePadding.x * 2 + (buttons - 1) * style.ItemSpacing.x;
    return std::max(1.0f, std::min(std::max(row, line), ImGui::GetMainViewport()->Size.x - 40));
  }();
  const float left = ImGui::GetCursorPosX();
  using K = DisplayModeIntent::Kind;
  if (button("Close", 13, theme.ink, std::nullopt, nullptr)) clicks.push_back({K::close});
  for (DisplayMode mode : kPanelModes) {
    const bool current = mode == viewer.display_mode;
    const std::string label(display_mode_label(mode));
    if (button(label + "##mode", 13, current ? theme.paper : theme.ink, current ? theme.amber : theme.paper,
               std::string(display_mode_description(mode)).c_str()))
      clicks.push_back({K::choose, mode});
  }
  if (button("-", 16, theme.ink, std::nullopt, nullptr)) clicks.push_back({K::zoom_out});
  if (button(std::to_string(zoom_percent(viewer.zoom)) + "%##zoom", 13, theme.ink, std::nullopt,
             "Reset to the default fit scale"))
    clicks.push_back({K::zoom_reset});
  if (button("+", 16, theme.ink, std::nullopt, nullptr)) clicks.push_back({K::zoom_in});

  for (const DisplayModeIntent& click : clicks) changed = apply_display_mode_intent(model, click) || changed;
  viewer.display_mode = model.mode;
  viewer.zoom = model.zoom;
  viewer.pan = model.pan;
  open = model.open;

  FontScope font(theme, 11);
  ImGui::PushStyleColor(ImGuiCol_Text, theme.paper);
  ImGui::PushTextWrapPos(left + steady_width);
  ImGui::TextWrapped("Mode: %s - %s", std::string(display_mode_label(model.mode)).c_str(),
                     std::string(display_mode_description(model.mode)).c_str());
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
  ImGui::Dummy(ImVec2(steady_width, 0));
}

ViewResult remote_view_panel(ViewContext& ctx, const ViewTheme& theme, rfb::RfbHandle& rfb, ViewerState& viewer,
                             session::SessionServices& services, const protocol::Abilities& abilities) {
  ctx.paste_allowed = abilities.clipboard_paste_in && services.clipboard_sync_enabled.load();
  ctx.paste_by_channel = {};
  if (auto channel = services.clipboard_paste_slot.get(); channel && *channel)
    ctx.paste_by_channel = [out = std::move(*channel)](std::string_view text) { return out->send_text(text); };
  const ImVec2 panel_min = ImGui::GetCursorScreenPos();
  const ImVec2 panel_size = ImGui::GetContentRegionAvail();
  const ViewResult result = show_remote_view(ctx, rfb, viewer);
  forward_file_paste(result.paste_files_requested, result.has_focus, file_paste_allowed(services),
                     services.paste_files_requested);
  if (viewer.reconnect_attempt) {
    FontScope font(theme, 20);
    char text[64];
    std::snprintf(text, sizeof text, "Reconnecting\xE2\x80\xA6 (attempt %u/3)", unsigned{*viewer.reconnect_attempt});
    const ImVec2 size = ImGui::CalcTextSize(text);
    ImGui::GetWindowDrawList()->AddText({panel_min.x + (panel_size.x - size.x) / 2, panel_min.y + (panel_size.y - size.y) / 2},
                                        theme.paper, text);
  }
  return result;
}

}  // namespace tessary::view
