/*
 * Paints the latest endpoint frame with its overlay and passes the operator's input to the relay,
 * in one pass per call. It copies the relay's state under the relay's lock, draws the picture, and
 * settles the focus before it looks at pointer and keys. The view model works out positions and
 * messages, while this code talks to ImGui and does the sending. What must last between calls
 * lives in the screen: the texture and its generation, the focus, the buttons last sent, the
 * modifiers and the keys sent as pressed.
 */
#include "tessary/native_keln/endpoint_view.hpp"
#include "tessary/text.hpp"

#include "tessary/keln/input_messages.hpp"
#include "tessary/log.hpp"
#include "tessary/native_keln/endpoint_view_model.hpp"
#include "tessary/ui/fonts.hpp"

#include <imgui.h>

#include <algorithm>
#include <mutex>
#include <string>

namespace tessary::native_keln {

namespace {

ImVec2 im(wi::Vec2 v) { return {v.x, v.y}; }

const char* kind_name(keln::PointerKind kind) { return kind == keln::PointerKind::Down ? "down" : "up"; }

// Sends a key up for each code still recorded as pressed, modifiers included, since those go
// through the same list in send_keys. It dereferences the relay, so it may run only after
// endpoint_view has checked that there is one.
void release_held(session::KelnSupportScreen& screen) {
  for (const auto& [code, text] : screen.held_keys) {
    std::optional<std::string_view> key_text;
    if (text) key_text = *text;
    keln::send_key_payload(*screen.relay, code, false, key_text, false);
  }
  screen.held_keys.clear();
  // Modifiers held now are pressed again when the focus comes back.
  screen.modifiers = {};
}

// Keeps held_keys in step with what was sent to the relay, so that release_held knows what to let
// go. Characters on the text path bypass that list.
void send_keys(session::KelnSupportScreen& screen, const std::vector<KeyboardSend>& sends) {
  for (const auto& send : sends) {
    if (const auto* text = std::get_if<TextChar>(&send)) {
      keln::send_text_as_keys(*screen.relay, text->ch);
      continue;
    }
    const auto& key = std::get<KeySend>(send);
    // Modifiers carry an empty name: they are sent and recorded, but not logged.
    if (!key.key_name.empty())
      log::info(keln::kKelnLogTarget, "keln-support: sending native key",
                {{"key", std::string(key.key_name)}, {"pressed", key.pressed ? "true" : "false"},
                 {"code", std::string(key.code)}});
    keln::send_key_payload(*screen.relay, key.code, key.pressed, key.key_text, false);
    auto& held = screen.held_keys;
    // A code is listed at most once. Two presses in a row are both sent but recorded once, so a
    // single release clears the entry.
    const auto it = std::find_if(held.begin(), held.end(), [&](const auto& h) { return h.first == key.code; });
    if (key.pressed && it == held.end()) {
      // KeySend holds views only, so the code and text are copied into strings that last beyond
      // this frame.
      held.emplace_back(std::string(key.code), key.key_text ? std::optional<std::string>(key.key_text) : std::nullopt);
    } else if (!key.pressed && it != held.end()) {
      held.erase(it);
    }
  }
}

}  // namespace

void endpoint_view(session::KelnSupportScreen& screen, const window_input::FrameInput& input,
                   ui::TextureFactory& textures) {
  // 1. The newest frame by pointer: its pixels are read after the lock is let go.
  std::string status;
  std::optional<std::string> error;
  std::shared_ptr<const keln::EndpointFrame> frame;
  std::uint64_t generation = 0;
  // Without a relay the status stays empty and there is no frame, so the view is still drawn, with
  // "Connecting" as its fallback status.
  if (screen.relay) {
    std::lock_guard lock(screen.relay->mutex);
    status = screen.relay->status;
    error = screen.relay->error;
    // Sharing ownership keeps this frame alive even if the relay stores a newer one meanwhile. The
    // generation is read under the same lock, so it belongs to this frame.
    frame = screen.relay->frame;
    generation = screen.relay->frame_generation;
  }

  // 2. One interactive area over everything left, painted black.
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  ImVec2 size = ImGui::GetContentRegionAvail();
  // InvisibleButton does not accept a zero size, and a negative one means an offset from the far
  // edge, so a window with no room left still gets one pixel.
  size.x = std::max(size.x, 1.0f);
  size.y = std::max(size.y, 1.0f);
  // The mask lets left, middle and right buttons all activate the item, which then stays active
  // while a button is dragged outside it.
  ImGui::InvisibleButton("##tessary.keln.endpoint", size, ImGuiButtonFlags_MouseButtonMask_);
  const bool hovered = ImGui::IsItemHovered();
  const bool active = ImGui::IsItemActive();
  const bool clicked = ImGui::IsItemClicked(ImGuiMouseButton_Left);
  const wi::Rect area{{origin.x, origin.y}, {origin.x + size.x, origin.y + size.y}};
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->AddRectFilled(im(area.min), im(area.max), IM_COL32(0, 0, 0, 255));

  // 3. The picture, uploaded when the relay stored a frame since the last upload.
  auto* texture = dynamic_cast<ui::Texture*>(screen.texture.get());
  // A frame with a zero side is passed over without recording its generation, and the previous
  // texture stays on show.
  if (frame && generation != screen.uploaded_generation && frame->width > 0 && frame->height > 0) {
    const auto w = static_cast<std::uint32_t>(frame->width);
    const auto h = static_cast<std::uint32_t>(frame->height);
    if (texture != nullptr && texture->width() == w && texture->height() == h) {
      // Same size, so the texture is reused. Rows are four bytes per pixel: a frame 1280 wide
      // passes 5120.
      texture->update(0, 0, w, h, frame->rgba.data(), frame->width * 4);
      screen.upload_error.reset();
    } else {
      auto made = textures.create(kTextureName, w, h, frame->rgba.data(), ui::TextureOptions{true});
      // The raw pointer is taken before the move empties `made`; the screen owns the texture from
      // then on.
      texture = made.get();
      screen.texture = std::move(made);
      // A refused texture shows as a failure, not as a black picture.
      if (texture == nullptr)
        screen.upload_error = "Frame upload failed: " + std::to_string(w) + "x" + std::to_string(h) + " picture";
      else
        screen.upload_error.reset();
    }
    // Recorded even when the texture was refused, so the same frame is not tried again on each
    // call and the error stays until a later upload succeeds.
    screen.uploaded_generation = generation;
    screen.last_frame_id = frame->frame_id;
  }
  std::optional<Picture> picture;
  // Uses the texture's size, not the frame's, so the last uploaded picture is still placed and
  // drawn when nothing new has arrived.
  if (texture != nullptr) picture = fit_picture(area, texture->width(), texture->height());
  if (picture) {
    draw->AddImage(texture->id(), im(picture->rect.min), im(picture->rect.max), ImVec2(0, 0), ImVec2(1, 1),
                   IM_COL32_WHITE);
  } else if (!frame) {
    ImFont* heading = ui::font(24, ui::Weight::bold);
    const ImVec2 text = heading->CalcTextSizeA(heading->FontSize, FLT_MAX, 0, kWaitingText.data(),
                                               kWaitingText.data() + kWaitingText.size());
    const ImVec2 at((area.min.x + area.max.x - text.x) / 2, (area.min.y + area.max.y - text.y) / 2);
    draw->AddText(heading, heading->FontSize, at, IM_COL32_WHITE, kWaitingText.data(),
                  kWaitingText.data() + kWaitingText.size());
  }

  // 4. The overlay: the screen's own ids, then the error or the status.
  const wi::Rect box = overlay_box(area);
  draw->AddRectFilled(im(box.min), im(box.max), IM_COL32(15, 59, 42, 220), 6.0f);
  const std::string header = header_text(screen.endpoint_id, screen.session_id, screen.join_id);
  ImFont* body = ui::font(15);
  ImFont* small = ui::font(13);
  // Drawn by their length, so a NUL in an id does not end the line.
  draw->AddText(body, body->FontSize, ImVec2(box.min.x + 12, box.min.y + 10), IM_COL32_WHITE, header.data(),
                header.data() + header.size());
  // The relay's own error comes before an upload error, and either one hides the status.
  const std::string line = status_line(status, error ? error : screen.upload_error);
  draw->AddText(small, small->FontSize, ImVec2(box.min.x + 12, box.min.y + 32), IM_COL32(238, 245, 241, 255),
                line.data(), line.data() + line.size());

  if (!screen.relay) return;

  // 5. Focus: a click takes it; another window or the window losing it lets it go.
  const bool other_window =
      ImGui::IsWindowFocused(ImGuiFocusedFlags_AnyWindow) && !ImGui::IsWindowFocused(ImGuiFocusedFlags_RootAndChildWindows);
  // Worked out in a local first, so that the old value is still there to show when the focus is
  // being lost.
  bool focused = screen.focused;
  if (clicked) focused = true;
  // Comes after the click test and so overrules it: a click while the window lacks the focus does
  // not take it.
  if (other_window || !input.focused) focused = false;
  if (screen.focused && !focused) release_held(screen);
  screen.focused = focused;

  // 6. Pointer: button changes over the picture.
  if (hovered || active || clicked) {
    const ImGuiIO& io = ImGui::GetIO();
    std::optional<wi::Vec2> pos;
    // ImGui marks a missing mouse with an invalid position; leaving `pos` empty makes pointer_step
    // send nothing.
    if (ImGui::IsMousePosValid()) pos = wi::Vec2{io.MousePos.x, io.MousePos.y};
    const std::uint16_t mask = button_mask(io.MouseDown[ImGuiMouseButton_Left], io.MouseDown[ImGuiMouseButton_Middle],
                                           io.MouseDown[ImGuiMouseButton_Right]);
    // A result implies that both the picture and the position were set, which is why they are
    // dereferenced below without another test.
    if (const auto send = pointer_step(picture, pos, mask, screen.last_buttons)) {
      const auto& r = picture->rect;
      log::info(keln::kKelnLogTarget, "keln-support: sending native pointer",
                {{"endpoint_id", text::cut_for_display(screen.endpoint_id)},
                 {"session_id", text::cut_for_display(screen.session_id)},
                 {"join_id", text::cut_for_display(screen.join_id)},
                 {"local_x", std::to_string(pos->x)},
                 {"local_y", std::to_string(pos->y)},
                 {"image_left", std::to_string(r.min.x)},
                 {"image_top", std::to_string(r.min.y)},
                 {"image_width", std::to_string(r.width())},
                 {"image_height", std::to_string(r.height())},
                 {"remote_x", std::to_string(send->at.x)},
                 {"remote_y", std::to_string(send->at.y)},
                 {"buttons", std::to_string(send->buttons)},
                 {"kind", kind_name(send->kind)},
                 {"button", std::to_string(send->button)}});
      keln::send_pointer_payload(*screen.relay, send->at.x, send->at.y, send->buttons, send->kind, send->button);
    }
  }

  // 7. Keyboard, while the view and the window have the focus.
  if (screen.focused) send_keys(screen, keyboard_step(input.modifiers, screen.modifiers, input.events, screen.held_keys));
  // The window lost the keyboard and had it back within this frame: keys held then go up too.
  if (screen.focused && wi::lost_focus_during(input.events)) release_held(screen);
}

}  // namespace tessary::native_keln
