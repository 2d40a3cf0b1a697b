#include "tessary/app/runner.hpp"
#include "tessary/native_keln/endpoint_view.hpp"
#include "tessary/runtime/environment.hpp"
#include "tessary/shell/log_setup.hpp"

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

namespace shell = tessary::shell;
namespace session = tessary::session;

namespace {

// Until the broker's connect task is wired in, a connect request ends here, and says so.
class ConnectUnavailable final : public shell::ConnectTask {
 public:
  boost::asio::awaitable<void> run(shell::ConnectJob job) override {
    job.screen.show(session::EndedScreen{"Signing in is not available in this build yet."});
    co_return;
  }
};

}  // namespace

int main(int argc, char** argv) {
  // Writes to a closed pipe or socket must fail with an error, not end the process.
  std::signal(SIGPIPE, SIG_IGN);
  if (!shell::install_startup_log(tessary::rt::Environment::process())) {
    std::fputs("Unable to install global subscriber\n", stderr);
    return 1;
  }
  shell::install_fatal_error_hook();
  shell::log_startup_event();

  tessary::app::RunOptions options;
  options.app.args.assign(argv, argv + argc);
  options.app.connect_task = std::make_shared<ConnectUnavailable>();
  options.painters.keln_support = [](session::KelnSupportScreen& screen, tessary::app::Frame& frame) {
    tessary::native_keln::endpoint_view(screen, frame.input, frame.textures);
  };
  return tessary::app::run_window(std::move(options));
}
