#pragma once
// Opening the admin console: xdg-open, off the UI thread, its outcome handed back.

#include "tessary/runtime/child_process.hpp"
#include "tessary/signin/effects.hpp"

#include <memory>

namespace tessary::signin {

class XdgBrowser final : public BrowserOpener {
 public:
  explicit XdgBrowser(std::shared_ptr<rt::ProcessRunner> runner = std::make_shared<rt::SystemProcessRunner>());
  // Refuses anything but an https URL; runs xdg-open on a thread of its own and calls `done`
  // there once it has finished (or failed, or timed out).
  void open(std::string url, std::function<void(std::optional<std::string> error)> done) override;

 private:
  std::shared_ptr<rt::ProcessRunner> runner_;
};

}  // namespace tessary::signin
