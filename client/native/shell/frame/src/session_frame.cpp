/*
 * Draws one frame of a running session as a fixed sequence of steps, and keeps the remote view's
 * state from frame to frame. SessionFrame::draw first finds or rebuilds the view state for the
 * record's connection, then runs the panels, the windows, the disconnect, the remote view and the
 * print dialog. The steps share the flags in the context: a hotkey or a click changes a flag, and
 * the steps that read it later in the same frame already follow it. Services and parts may be
 * absent, and the steps that need them are then skipped. What the window must do next, such as
 * repaint or keep drawing at intervals, goes back through the context.
 */
#include "tessary/shell/session_frame.hpp"

#include "tessary/files/transfer_log.hpp"
#include "tessary/ui/fonts.hpp"
#include "tessary/ui/palette.hpp"
#include "tessary/ui/theme.hpp"
#include "tessary/ui/widgets.hpp"
#include "tessary/view/keyboard.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <string>

namespace tessary::shell {

namespace wi = window_input;
using ui::Colour;

namespace {

// The text is passed by its two ends, so it needs no terminating zero and a percent sign in it is
// printed as it is.
void text(std::string_view s, float size, Colour colour, ui::Weight weight = ui::Weight::regular) {
  ImGui::PushFont(ui::font(size, weight));
  ImGui::PushStyleColor(ImGuiCol_Text, ui::vec4(colour));
  ImGui::TextUnformatted(s.data(), s.data() + s.size());
  ImGui::PopStyleColor();
  ImGui::PopFont();
}

// Hands the view the client's colours, fonts and widget border as plain values and functions.
view::ViewTheme view_theme() {
  view::ViewTheme theme;
  theme.paper = ui::u32(Colour::paper);
  theme.ink = ui::u32(Colour::ink);
  theme.amber = ui::u32(Colour::amber);
  theme.font = [](float size) { return ui::font(size); };
  theme.item_feedback = ui::widget_border;
  return theme;
}

// A floating area of the foreground: placed by an anchor of the window (0 left/top, 0.5 centre,
// 1 right/bottom) and an offset, framed by a 1-point amber border.
template <class Body>
void floating_panel(const char* id, ImVec2 anchor, ImVec2 offset, float margin, Colour fill, Body&& body) {
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  const ImVec2 at{viewport->Pos.x + viewport->Size.x * anchor.x + offset.x,
                  viewport->Pos.y + viewport->Size.y * anchor.y + offset.y};
  // The anchor serves twice, as a point of the window and as the panel's own pivot. With anchor
  // (1, 0), offset (-12, 12) and a window 800 wide, the panel's top right corner lands at x = 788,
  // y = 12, however large the panel grows.
  ImGui::SetNextWindowPos(at, ImGuiCond_Always, anchor);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(margin, margin));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1);
  ImGui::PushStyleColor(ImGuiCol_WindowBg, ui::vec4(fill));
  ImGui::PushStyleColor(ImGuiCol_Border, ui::vec4(Colour::amber));
  // The panel sizes itself to its body each frame, and it does not take the keyboard from the view
  // when it appears.
  constexpr ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_AlwaysAutoResize |
                                     ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoFocusOnAppearing |
                                     ImGuiWindowFlags_NoNav;
  const bool shown = ImGui::Begin(id, nullptr, flags);
  // Begin has already used the colours and sizes, so they are popped before the body runs and do
  // not leak into it.
  ImGui::PopStyleColor(2);
  ImGui::PopStyleVar(2);
  // Above the view and the session's windows, whichever was clicked last.
  ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
  if (shown) body();
  // ImGui wants End after every Begin, also when Begin returned false and the body was skipped.
  ImGui::End();
}

void centre_next_window() {
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  // Set on every frame, so the window stays centred when its size or the viewport changes, and it
  // cannot be dragged away.
  ImGui::SetNextWindowPos(viewport->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
}

// A panel's fill behind what `body` draws, with an inner margin, full width.
template <class Body>
void strip(Colour fill, float margin, Body&& body) {
  ImDrawList* draw = ImGui::GetWindowDrawList();
  // The fill's height is known only after the body has been laid out, yet the fill must lie behind
  // it. The body therefore draws into channel 1 first, the fill goes into channel 0 afterwards,
  // and the merge puts channel 0 underneath.
  draw->ChannelsSplit(2);
  draw->ChannelsSetCurrent(1);
  const ImVec2 top = ImGui::GetCursorScreenPos();
  const float width = ImGui::GetContentRegionAvail().x;
  ImGui::SetCursorScreenPos(ImVec2(top.x + margin, top.y + margin));
  ImGui::BeginGroup();
  // The wrap position counts from the window's left edge while top.x is a screen position, hence
  // the subtraction. With the window at 100, top.x at 108, a width of 400 and a margin of 8, text
  // wraps at 400.
  ImGui::PushTextWrapPos(top.x + width - margin - ImGui::GetWindowPos().x);
  body();
  ImGui::PopTextWrapPos();
  ImGui::EndGroup();
  // The group is the last item at this point, so its rectangle gives the lower end of everything
  // the body drew.
  const float bottom = ImGui::GetItemRectMax().y + margin;
  draw->ChannelsSetCurrent(0);
  draw->AddRectFilled(top, ImVec2(top.x + width, bottom), ui::u32(fill));
  draw->ChannelsMerge();
  // What follows starts below the fill, not below the body. The empty item makes ImGui count the
  // moved cursor as part of the window's content.
  ImGui::SetCursorScreenPos(ImVec2(top.x, bottom));
  ImGui::Dummy(ImVec2(0, 0));
}

void drop_overlay_body(bool allowed) {
  const DropOverlayText t = drop_overlay_text(allowed);
  const auto centred = [](std::string_view s, float size, ui::Weight weight) {
    ImGui::PushFont(ui::font(size, weight));
    const float w = ImGui::CalcTextSize(s.data(), s.data() + s.size()).x;
    const float column = ImGui::GetContentRegionAvail().x;
    // In a column 200 wide, a line of 120 moves right by 40. A line wider than the column stays at
    // the left edge, since the shift would be negative.
    if (column > w) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (column - w) / 2);
    ImGui::PushStyleColor(ImGuiCol_Text, ui::vec4(Colour::paper));
    ImGui::TextUnformatted(s.data(), s.data() + s.size());
    ImGui::PopStyleColor();
    ImGui::PopFont();
  };
  // The column is as wide as the wider line, so both centre in it.
  ImGui::PushFont(ui::font(20, ui::Weight::bold));
  // Each line is measured in the font it is drawn with below; the sizes and weights in both places
  // have to stay the same.
  const float title_w = ImGui::CalcTextSize(t.title.data(), t.title.data() + t.title.size()).x;
  ImGui::PopFont();
  ImGui::PushFont(ui::font(13));
  const float sub_w = ImGui::CalcTextSize(t.subtitle.data(), t.subtitle.data() + t.subtitle.size()).x;
  ImGui::PopFont();
  ImGui::BeginGroup();
  ImGui::Dummy(ImVec2(std::max(title_w, sub_w), 0));
  centred(t.title, 20, ui::Weight::bold);
  centred(t.subtitle, 13, ui::Weight::regular);
  ImGui::EndGroup();
}

void push_activity(const session::FileTransferHandle& upload, std::string_view line) {
  // A handle without a state has no log, and the line is dropped.
  if (upload.state) files::push_activity_str(*upload.state, line);
}

// Blocks every click and drag meant for what lies below, over the whole window.
void input_shield() {
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  // Position and size are set again each frame, so the shield keeps covering the window when it is
  // resized. Padding, border and rounding are zero so that no edge or corner is left open.
  ImGui::SetNextWindowPos(viewport->Pos);
  ImGui::SetNextWindowSize(viewport->Size);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0);
  ImGui::PushStyleColor(ImGuiCol_WindowBg, ImVec4(0, 0, 0, 210.0f / 255.0f));
  constexpr ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                     ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoNav |
                                     ImGuiWindowFlags_NoFocusOnAppearing;
  ImGui::Begin("##tessary.account_setup_shield", nullptr, flags);
  ImGui::PopStyleColor();
  ImGui::PopStyleVar(3);
  // Raises the shield above the windows drawn so far. Whatever should stay usable has to be raised
  // after this call.
  ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
  // The button takes the press, so a drag that starts here stays here.
  ImGui::InvisibleButton("##tessary.account_setup_shield_button", viewport->Size, ImGuiButtonFlags_MouseButtonMask_);
  ImGui::End();
}

}  // namespace

void session_features(const protocol::Abilities& abilities) {
  ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(6, 2));  // 12 across, 4 down between cells
  // EndTable may be called only when BeginTable returned true, unlike End for windows, so it stays
  // inside this block.
  if (ImGui::BeginTable("##tessary.session_features", 2, ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingFixedFit)) {
    for (const FeatureRow& row : session_feature_rows(abilities)) {
      ImGui::TableNextRow();
      ImGui::TableNextColumn();
      text(row.label, 12, Colour::ink);
      ImGui::TableNextColumn();
      if (row.granted) {
        text("granted", 12, Colour::brand, ui::Weight::bold);
      } else {
        text("denied", 12, Colour::amber, ui::Weight::bold);
      }
    }
    ImGui::EndTable();
  }
  ImGui::PopStyleVar();
}

// Draws the body alone; the caller opens the window and carries out what comes back in effects.
// upload may be null, and it is passed on to the action as it is.
void command_palette(const session::FileTransferHandle* upload, SessionFlags& flags, bool& disconnect,
                     const protocol::Abilities& abilities, PaletteEffects& effects) {
  text("Workspace actions", 18, Colour::brand, ui::Weight::bold);
  text("Hidden controls for the current Tessary workspace.", 12, Colour::ink);
  ImGui::Dummy(ImVec2(0, 8));

  // One row of buttons that wraps when the window is too narrow.
  ImGui::PushFont(ui::font(13));
  const ImGuiStyle& style = ImGui::GetStyle();
  bool first = true;
  for (const PaletteButton& b : kPaletteButtons) {
    const std::string label(b.label);
    // The button's width is worked out before it is drawn, as the text plus the padding on both
    // sides, because the choice of row must come first.
    const float width = ImGui::CalcTextSize(label.c_str()).x + style.FramePadding.x * 2;
    if (!first) {
      const float right = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
      // The last item is still the previous button. If it ends at 300 with a spacing of 8 and the
      // right edge is 410, a button 90 wide ends at 398 and stays on the row, while one 120 wide
      // would end at 428 and starts a new one.
      if (ImGui::GetItemRectMax().x + style.ItemSpacing.x + width <= right) ImGui::SameLine();
    }
    first = false;
    if (ui::button(label.c_str())) apply_palette_action(b.action, flags, upload, effects);
  }
  ImGui::PopFont();
  // The flag is raised here but not cleared, so a request the caller already holds survives.
  if (effects.disconnect) disconnect = true;

  ImGui::Separator();
  text("Session features", 13, Colour::brand, ui::Weight::bold);
  session_features(abilities);
  ImGui::Separator();
  text("Shortcuts", 13, Colour::brand, ui::Weight::bold);
  for (std::string_view line : kShortcutLines) text(line, 12, Colour::ink);
  ImGui::Dummy(ImVec2(0, 6));
  // A wrap position of 0 means the right edge of the window's content, so the long line breaks
  // there.
  ImGui::PushTextWrapPos(0);
  text("Inside the workspace, use Tessary Uploads, Available Apps, or Request App.", 12, Colour::amber);
  ImGui::PopTextWrapPos();
}

SessionFrame::SessionFrame(SessionParts parts, SessionViewOptions view) : parts_(std::move(parts)), view_(std::move(view)) {}

void SessionFrame::forget_session() {
  // Both members go together, so the next viewer_for starts with a fresh view even for the same
  // connection.
  viewer_.reset();
  viewer_session_.reset();
}

void SessionFrame::window_closing(const session::SessionRecord& record) {
  // The held keys belong to the connection the view was made for. If the record has none, or
  // another one, nothing is sent.
  if (!viewer_ || !record.rfb || viewer_session_.lock() != record.rfb) return;
  view::release_held_keys(*record.rfb, *viewer_);
}

view::ViewerState& SessionFrame::viewer_for(const session::SessionRecord& record) {
  // The view is kept only while its connection is alive and is the record's own. Without the
  // expired() test, a dead connection and a record without one would both compare as null, and the
  // old view would pass for the current one. A record without a connection therefore gets a new
  // view on each call, and the returned reference holds until the next rebuild or forget_session.
  const bool same = viewer_ && !viewer_session_.expired() && viewer_session_.lock() == record.rfb;
  if (!same) {
    // A new session starts from a fresh view: fitted, Sharp Text, nothing held.
    viewer_ = std::make_unique<view::ViewerState>();
    viewer_->all_screens = record.all_screens;
    // Kept as a weak pointer, so the view state does not keep a finished connection alive.
    viewer_session_ = record.rfb;
    if (record.rfb) {
      // The view takes the keyboard from what had it before the session (a window left over
      // the sign-in screen).
      viewer_->claim_focus = true;
      ImGui::SetWindowFocus(nullptr);
    }
  }
  return *viewer_;
}

void SessionFrame::draw(session::SessionScreen& screen, SessionFrameContext& ctx) {
  session::SessionRecord& record = screen.record;
  // May be null; each step below that uses it checks first.
  session::SessionServices* services = record.services.get();
  view::ViewerState& viewer = viewer_for(record);
  const view::ViewTheme theme = view_theme();
  // The presses are read once and applied in four stages, each placed just before the windows it
  // concerns, so a window opened by a key is drawn in the same frame.
  const HotkeySet pressed = pressed_hotkeys(ctx.input);
  HotkeyEffects keys;
  bool palette_disconnect = false;

  // 1. Performance metrics.
  if (parts_.perf_metrics) parts_.perf_metrics(record, ctx.input.time.value_or(ImGui::GetTime()));

  // 2. The update-hint strip.
  if (record.update_hint && !record.update_hint->dismissed && parts_.update_hint) {
    // The strip is drawn in the surrounding window and moves its cursor down, so the remote view
    // later takes the space left below it. The floating panels are windows of their own and take
    // no space from the view.
    strip(Colour::mist, 8, [&] { parts_.update_hint(*record.update_hint); });
  }

  // 3. Z, then the display-mode panel.
  apply_hotkeys(HotkeyStage::display, pressed, ctx.flags, nullptr, false, keys);
  if (ctx.flags.display_mode_window_open) {
    bool changed = false;
    floating_panel("##tessary.display_mode", ImVec2(1, 0), ImVec2(-12, 12), 8, Colour::brand,
                   [&] { view::display_mode_window(theme, ctx.flags.display_mode_window_open, changed, viewer); });
    // The view's settings were changed after part of this frame was drawn, so another frame is
    // asked for at once.
    if (changed) ctx.repaint = true;
  }

  // 4. The upload context, cloned under its lock.
  const std::optional<session::FileTransferHandle> upload =
      services != nullptr ? services->file_transfer_slot.get() : std::nullopt;
  if (upload) {
    // 5. F and U.
    apply_hotkeys(HotkeyStage::transfers, pressed, ctx.flags, &*upload, false, keys);
    // The picker starts before the drawer is drawn and returns at once, so the frame does not wait
    // for the user's choice.
    if (keys.start_upload_picker && parts_.transfers.pick_upload_files) parts_.transfers.pick_upload_files(*upload);

    // 6. The transfer drawer.
    if (ctx.flags.transfer_drawer_open && parts_.transfers.drawer) {
      // Hangs from the bottom right corner, 12 points in, and grows upwards and to the left.
      floating_panel("##tessary.transfer_drawer", ImVec2(1, 1), ImVec2(-12, -12), 10, Colour::brand, [&] {
        parts_.transfers.drawer(ctx.flags.transfer_drawer_open, *upload, ctx.transfer_audit_visible);
      });
    }

    // 7. Drag and drop.
    const bool allowed = uploads_allowed(*upload);
    if (!ctx.input.hovered_files.empty()) {
      floating_panel("##tessary.drop_overlay", ImVec2(0.5f, 0.5f), ImVec2(0, 0), 14,
                     allowed ? Colour::brand : Colour::alert, [&] { drop_overlay_body(allowed); });
    }
    const DropPlan drops = plan_drops(ctx.input.dropped_files, allowed);
    // The drawer's step has already run, so a drawer opened by a drop shows from the next frame
    // on; the flag also turns on timed frames below, which brings that frame.
    if (drops.open_drawer) ctx.flags.transfer_drawer_open = true;
    for (const std::filesystem::path& path : drops.uploads)
      if (parts_.transfers.upload_path) parts_.transfers.upload_path(*upload, path);
    for (const std::string& line : drops.activity) push_activity(*upload, line);
    // The breadcrumb is optional, and it needs the shared state just as the activity lines do.
    if (drops.breadcrumb && upload->state) files::push_breadcrumb_str(*upload->state, *drops.breadcrumb);
  }

  // 8. P, V, D and C.
  apply_hotkeys(HotkeyStage::windows, pressed, ctx.flags, nullptr, false, keys);

  // 9. The command palette.
  if (ctx.flags.command_palette_open) {
    // The slot is read again here because the copy above may be empty or older. The palette opens
    // without an upload too and then gets a null pointer.
    const std::optional<session::FileTransferHandle> palette_upload =
        services != nullptr ? services->file_transfer_slot.get() : std::nullopt;
    const std::string title(kPaletteTitle);
    centre_next_window();
    ImGui::SetNextWindowSize(ImVec2(420, 0), ImGuiCond_FirstUseEver);
    // The title bar's close control clears the flag directly, so the palette is gone from the next
    // frame on.
    if (ImGui::Begin(title.c_str(), &ctx.flags.command_palette_open,
                     ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoSavedSettings)) {
      PaletteEffects effects;
      command_palette(palette_upload ? &*palette_upload : nullptr, ctx.flags, palette_disconnect, record.abilities,
                      effects);
      // The picker and the log lines both need the handle; without one these effects are dropped,
      // while flags and the disconnect request still count.
      if (palette_upload) {
        if (effects.start_upload_picker && parts_.transfers.pick_upload_files)
          parts_.transfers.pick_upload_files(*palette_upload);
        for (const std::string& line : effects.activity) push_activity(*palette_upload, line);
      }
    }
    ImGui::End();
  }

  // 10. Diagnostics.
  if (ctx.flags.diagnostics_open && parts_.diagnostics)
    parts_.diagnostics(ctx.flags.diagnostics_open, record, viewer.display_mode);

  // 11. Chat.
  if (ctx.flags.chat_open) {
    // Read anew each frame, as the link may arrive or go while the window is open; the window is
    // drawn without a link as well.
    const std::optional<session::ChatHandle> link = services != nullptr ? services->chat_slot.get() : std::nullopt;
    const std::string title(kChatTitle);
    ImGui::SetNextWindowSize(ImVec2(520, 440), ImGuiCond_FirstUseEver);
    // The body is skipped when the window is collapsed or clipped or the part is empty, but End
    // below runs in each case.
    if (ImGui::Begin(title.c_str(), &ctx.flags.chat_open, ImGuiWindowFlags_NoSavedSettings) && parts_.chat_window)
      parts_.chat_window(record.abilities.chat, link);
    ImGui::End();
  }

  // 12. The account setup, over everything else of the session.
  if (record.account_setup) {
    // The shield comes first and the dialog is raised after it. In the other order the shield
    // would lie on top and take the dialog's own clicks.
    input_shield();
    const std::string title(kAccountSetupTitle);
    centre_next_window();
    constexpr ImGuiWindowFlags flags = ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoResize |
                                       ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings;
    // No flag is passed for closing, so the dialog has no close control and stays for as long as
    // the record holds an account setup.
    const bool shown = ImGui::Begin(title.c_str(), nullptr, flags);
    ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
    if (shown && parts_.account_setup) parts_.account_setup(*record.account_setup, ctx.runtime, ctx.next);
    ImGui::End();
  }

  // 13. Disconnect: keys still down in the workspace go up before the session stops.
  apply_hotkeys(HotkeyStage::disconnect, pressed, ctx.flags, nullptr, palette_disconnect, keys);
  const bool disconnecting = palette_disconnect || keys.disconnect;
  if (disconnecting) {
    // The key releases need the connection, so they are sent before the session is told to stop.
    if (record.rfb) view::release_held_keys(*record.rfb, viewer);
    disconnect_session(services, ctx.next);
  }

  // 14. The remote view, still drawn in the frame that disconnects, but without its input.
  {
    // The cursor stands below the update strip if one was drawn. The rest is filled with black,
    // which shows wherever the view draws no picture.
    const ImVec2 min = ImGui::GetCursorScreenPos();
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    ImGui::GetWindowDrawList()->AddRectFilled(min, ImVec2(min.x + avail.x, min.y + avail.y), IM_COL32(0, 0, 0, 255));
  }
  if (record.rfb) {
    wi::FrameInput idle;
    view::ViewContext vctx;
    // The frame's own input could press keys again right after they were released, so a
    // disconnecting frame gives the view an empty input instead. That input lives in this block
    // and must outlast the calls below.
    vctx.input = disconnecting ? &idle : &ctx.input;
    vctx.pixels_per_point = ctx.pixels_per_point;
    vctx.window_settled = ctx.window_settled;
    vctx.clock = view_.clock;
    vctx.make_texture = view_.make_texture;
    vctx.monitor_layout = view_.monitor_layout;
    vctx.wake = ctx.wake;
    // With services the view comes with its panel and follows the granted abilities; without them
    // the plain view is shown and paste is switched off.
    if (services != nullptr) {
      view::remote_view_panel(vctx, theme, *record.rfb, viewer, *services, record.abilities);
    } else {
      vctx.paste_allowed = false;
      view::show_remote_view(vctx, *record.rfb, viewer);
    }
    ctx.ime = vctx.ime;
    ctx.ime_commands = vctx.ime_commands;
    // Combined with the earlier value, so a repaint asked for by the display-mode panel is not
    // lost.
    ctx.repaint = ctx.repaint || vctx.repaint;
    ctx.damage = std::move(vctx.damage);
  }

  // 15. The print dialog; the bridge is held for the whole step.
  bool print_prompt = false;
  if (services != nullptr && parts_.print_dialog) {
    const std::optional<std::shared_ptr<session::PrintBridge>> bridge = services->print_bridge_slot.get();
    // Two things can be missing: the slot may be empty, or it may hold a null pointer.
    if (bridge && *bridge) {
      parts_.print_dialog(**bridge);
      // Asked after the dialog has run, so a prompt that was decided and removed in this frame no
      // longer keeps timed frames going.
      print_prompt = (*bridge)->with_prompts([](const auto& prompts) { return !prompts.empty(); });
    }
  }

  // What the window's own windows show follows the session's other threads, and their widgets
  // follow time; the picture alone wakes the window when it changes.
  ctx.timed_frames = ctx.flags.display_mode_window_open || ctx.flags.transfer_drawer_open ||
                     ctx.flags.command_palette_open || ctx.flags.diagnostics_open || ctx.flags.chat_open ||
                     record.account_setup.has_value() || !ctx.input.hovered_files.empty() || print_prompt ||
                     viewer.reconnect_attempt.has_value() || !record.rfb;
}

}  // namespace tessary::shell
