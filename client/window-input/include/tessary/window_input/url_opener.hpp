#pragma once
// Opening a link in the user's browser: only https URLs, handed to xdg-open as its one argument,
// through the child-process runner, off the calling thread.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tessary/runtime/child_process.hpp"

namespace tessary::window_input {

class UrlOpener {
 public:
  virtual ~UrlOpener() = default;
  // Failures are logged as "Failed to open url" with the error; nothing else happens.
  virtual void open(std::string_view url) = 0;
};

// nullopt when the text is an absolute https URL with a host and nothing that a shell or the
// opener could read as more than one URL; else why it is refused.
std::optional<std::string> refuse_url(std::string_view url);

class XdgUrlOpener final : public UrlOpener {
 public:
  // Runs `job` away from the UI thread; the default starts a detached thread per URL.
  using Launcher = std::function<void(std::function<void()> job)>;

  explicit XdgUrlOpener(std::shared_ptr<rt::ProcessRunner> runner, Launcher launcher = {});
  void open(std::string_view url) override;

  // The checks and the xdg-open run, on the calling thread; nullopt on success, else the error.
  std::optional<std::string> open_now(std::string_view url);

 private:
  std::shared_ptr<rt::ProcessRunner> runner_;
  Launcher launcher_;
};

}  // namespace tessary::window_input
