#include "tessary/app/session_painter.hpp"

#include "tessary/chat/chat_dialog.hpp"
#include "tessary/print/print_dialog.hpp"
#include "tessary/runtime/clock.hpp"
#include "tessary/shell/session_screen.hpp"
#include "tessary/windows/diagnostics.hpp"
#include "tessary/windows/perf_metrics.hpp"
#include "tessary/windows/top_level.hpp"

#include <imgui.h>

#include <memory>

namespace tessary::app {

namespace {

// The frame being drawn, for the parts that need more of it than the session frame hands on.
struct CurrentFrame {
  Frame* frame = nullptr;
};

shell::SessionParts session_parts(const std::shared_ptr<CurrentFrame>& current, AccountSetupBody account_setup) {
  shell::SessionParts parts;
  parts.perf_metrics = [current](const session::SessionRecord& record, double input_time) {
    if (current->frame == nullptr) return;
    windows::PerfSources sources;
    sources.perf = record.rfb ? record.rfb->perf.get() : nullptr;
    sources.stats = record.stats.get();
    sources.now = rt::SystemClock::instance().now();
    windows::perf_metrics_step(windows::last_perf_emit_secs, input_time, sources, current->frame->app.last_perf_snapshot,
                               true);
  };
  parts.update_hint = [current](session::ManualUpdateHint& hint) {
    if (current->frame != nullptr && current->frame->links != nullptr)
      windows::update_hint_strip(hint, *current->frame->links);
  };
  parts.diagnostics = [](bool& open, const session::SessionRecord& record, view::DisplayMode mode) {
    windows::show_diagnostics_window(
        open, windows::workspace_rows(windows::session_snapshot(record, mode, rt::SystemClock::instance().now())));
  };
  parts.print_dialog = [current](session::PrintBridge& bridge) {
    print::print_dialog(bridge, current->frame != nullptr ? current->frame->logo : nullptr);
  };
  auto chat = std::make_shared<chat::ChatWindow>();
  parts.chat_window = [chat](bool chat_allowed, const std::optional<session::ChatHandle>& link) {
    chat->content(chat_allowed, link);
  };
  if (account_setup) {
    parts.account_setup = [current, body = std::move(account_setup)](session::AccountSetup& setup, rt::Runtime&,
                                                                     session::NextScreen&) {
      if (current->frame != nullptr) body(setup, *current->frame);
    };
  }
  // The transfer drawer and upload picker join here as their subsystem lands.
  return parts;
}

}  // namespace

std::function<void(session::SessionScreen&, Frame&)> session_painter(AccountSetupBody account_setup) {
  auto current = std::make_shared<CurrentFrame>();
  auto frame = std::make_shared<shell::SessionFrame>(session_parts(current, std::move(account_setup)));
  return [current, frame](session::SessionScreen& screen, Frame& f) {
    shell::SessionFrameContext ctx{shell::session_flags(f.app), f.app.transfer_audit_visible, f.input, f.next,
                                   f.runtime};
    ctx.pixels_per_point = ImGui::GetIO().DisplayFramebufferScale.x;
    current->frame = &f;
    frame->draw(screen, ctx);
    current->frame = nullptr;
  };
}

}  // namespace tessary::app
