#include "tessary/app/session_painter.hpp"

#include "tessary/chat/chat_dialog.hpp"
#include "tessary/files/folder_upload.hpp"
#include "tessary/files/pickers.hpp"
#include "tessary/files/transfer_drawer.hpp"
#include "tessary/log_filter.hpp"
#include "tessary/print/print_dialog.hpp"
#include "tessary/runtime/clock.hpp"
#include "tessary/shell/session_frame.hpp"
#include "tessary/view/texture.hpp"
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
    sources.ui_cpu_seconds = current->frame->last_frame_cpu_seconds;
    windows::perf_metrics_step(windows::last_perf_emit_secs, input_time, sources, current->frame->app.last_perf_snapshot,
                               log::enabled(log::Level::info, "tessary"));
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
  parts.transfers.drawer = [](bool& open, const session::FileTransferHandle& upload, bool& audit_visible) {
    files::transfer_drawer(open, upload, audit_visible);
  };
  parts.transfers.pick_upload_files = [](const session::FileTransferHandle& upload) {
    files::start_picker(files::PickerUse::UploadFiles, upload);
  };
  // On a thread of its own: a folder is zipped first, and the frame must keep drawing meanwhile.
  parts.transfers.upload_path = [](const session::FileTransferHandle& upload, const std::filesystem::path& path) {
    files::start_upload_path(upload, path);
  };
  if (account_setup) {
    parts.account_setup = [current, body = std::move(account_setup)](session::AccountSetup& setup, rt::Runtime&,
                                                                     session::NextScreen&) {
      if (current->frame != nullptr) body(setup, *current->frame);
    };
  }
  return parts;
}

// The remote view's texture. Its pixels change while the frame's draw commands stay the same: a
// new picture tells the window that this frame must be shown whole; rectangles written into it
// the view reports as the frame's damage, which the window redraws alone.
class PresentedTexture final : public view::ViewTexture {
 public:
  PresentedTexture(std::unique_ptr<view::ViewTexture> texture, std::shared_ptr<CurrentFrame> current)
      : texture_(std::move(texture)), current_(std::move(current)) {
    changed();
  }
  std::uint32_t width() const override { return texture_->width(); }
  std::uint32_t height() const override { return texture_->height(); }
  void* ui_handle() const override { return texture_->ui_handle(); }
  void replace(std::uint32_t width, std::uint32_t height, const std::uint8_t* rgba) override {
    texture_->replace(width, height, rgba);
    changed();
  }
  void write(std::span<const rfb::DirtyRect> rects, const std::uint8_t* origin, std::uint32_t row_pixels) override {
    texture_->write(rects, origin, row_pixels);
  }
  std::uint32_t read_framebuffer() const override { return texture_->read_framebuffer(); }

 private:
  void changed() {
    if (current_->frame != nullptr) current_->frame->textures.note_changed();
  }
  std::unique_ptr<view::ViewTexture> texture_;
  std::shared_ptr<CurrentFrame> current_;
};

}  // namespace

void install_session_painter(ScreenPainters& painters, AccountSetupBody account_setup,
                             view::TextureFactory make_texture) {
  auto current = std::make_shared<CurrentFrame>();
  shell::SessionViewOptions view;
  if (!make_texture) make_texture = view::GlTexture::make;
  view.make_texture = [current, make = std::move(make_texture)](std::uint32_t width, std::uint32_t height,
                                                                const std::uint8_t* rgba) {
    return std::unique_ptr<view::ViewTexture>(std::make_unique<PresentedTexture>(make(width, height, rgba), current));
  };
  auto frame = std::make_shared<shell::SessionFrame>(session_parts(current, std::move(account_setup)), std::move(view));
  // A full copy of the last picture and its texture (hundreds of MB for a large desktop) go
  // with the session, not with the next one.
  painters.session_gone = [frame] { frame->forget_session(); };
  painters.session = [current, frame](session::SessionScreen& screen, Frame& f) {
    if (f.window_closing) {
      frame->window_closing(screen.record);
      return;
    }
    shell::SessionFrameContext ctx{shell::session_flags(f.app), f.app.transfer_audit_visible, f.input, f.next,
                                   f.runtime};
    ctx.pixels_per_point = ImGui::GetIO().DisplayFramebufferScale.x;
    ctx.window_settled = f.window_settled;
    ctx.wake = f.wake;
    current->frame = &f;
    frame->draw(screen, ctx);
    current->frame = nullptr;
    f.ime = ctx.ime;
    if (const auto allowed = ctx.ime_commands.allowed) {
      f.commands.push_back(viewport_command::ImeAllowed{*allowed});
      if (*allowed) f.commands.push_back(viewport_command::SetImePurpose{ImePurpose::normal});
    }
    if (const auto& area = ctx.ime_commands.area) f.commands.push_back(viewport_command::ImeRect{*area});
    // A display-mode click or a zoom step shows at once, not at the next timed frame.
    f.repaint = ctx.repaint;
    f.damage = std::move(ctx.damage);
    // Without a wake the picture is looked for at the repaint interval.
    f.timed_frames = ctx.timed_frames || !f.wake;
  };
}

}  // namespace tessary::app
