#pragma once
// Opening a link from a window: off the UI thread, https only (the window-input layer's rule),
// xdg-open given the URL as its one argument; a failure goes to the caller's handler.

#include "tessary/runtime/child_process.hpp"

#include <functional>
#include <memory>
#include <string>

namespace tessary::windows {

class LinkOpener {
 public:
  virtual ~LinkOpener() = default;
  // Returns at once. `on_failure` runs, on some thread, with the reason when the link was not
  // opened.
  virtual void open(std::string url, std::function<void(std::string error)> on_failure) = 0;
};

class DesktopLinkOpener final : public LinkOpener {
 public:
  // Runs `job` away from the UI thread; the default starts a detached thread.
  using Launcher = std::function<void(std::function<void()> job)>;
  explicit DesktopLinkOpener(std::shared_ptr<rt::ProcessRunner> runner, Launcher launcher = {});
  void open(std::string url, std::function<void(std::string error)> on_failure) override;

 private:
  std::shared_ptr<rt::ProcessRunner> runner_;
  Launcher launcher_;
};

}  // namespace tessary::windows
