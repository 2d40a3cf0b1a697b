/*
 * Opens a link by handing the work to a launcher, which by default runs it on a detached thread,
 * so open can return before the outcome is known.
 */
#include "tessary/windows/link_opener.hpp"

#include "tessary/runtime/panic.hpp"
#include "tessary/window_input/url_opener.hpp"

#include <system_error>
#include <thread>

namespace tessary::windows {

DesktopLinkOpener::DesktopLinkOpener(std::shared_ptr<rt::ProcessRunner> runner, Launcher launcher)
    : runner_(std::move(runner)), launcher_(std::move(launcher)) {
  if (!launcher_) {
    launcher_ = [](std::function<void()> job) {
      try {
        std::thread(std::move(job)).detach();
      } catch (const std::system_error&) {
        rt::log_panic("failed to spawn thread");
      }
    };
  }
}

void DesktopLinkOpener::open(std::string url, std::function<void(std::string error)> on_failure) {
  // The job holds its own copies and a share of the runner, not this, so it may outlive the
  // opener.
  launcher_([runner = runner_, url = std::move(url), on_failure = std::move(on_failure)] {
    window_input::XdgUrlOpener opener(runner);
    if (auto error = opener.open_now(url); error && on_failure) on_failure(*error);
  });
}

}  // namespace tessary::windows
