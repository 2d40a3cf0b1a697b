/*
 * Opens a link on a detached thread, so the caller does not wait for the opener. The done callback
 * runs on that thread, not the caller's.
 */
#include "tessary/signin/browser.hpp"

#include "tessary/window_input/url_opener.hpp"

#include <thread>

namespace tessary::signin {

XdgBrowser::XdgBrowser(std::shared_ptr<rt::ProcessRunner> runner) : runner_(std::move(runner)) {}

void XdgBrowser::open(std::string url, std::function<void(std::optional<std::string>)> done) {
  std::thread([runner = runner_, url = std::move(url), done = std::move(done)] {
    window_input::XdgUrlOpener opener(runner);
    done(opener.open_now(url));
  }).detach();
}

}  // namespace tessary::signin
