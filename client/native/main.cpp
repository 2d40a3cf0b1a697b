#include "tessary/app/runner.hpp"
#include "tessary/broker_tasks/connect.hpp"
#include "tessary/native/session_handlers.hpp"
#include "tessary/native_keln/endpoint_view.hpp"
#include "tessary/native_keln/relay_launcher.hpp"
#include "tessary/runtime/environment.hpp"
#include "tessary/shell/build_info.hpp"
#include "tessary/shell/log_setup.hpp"
#include "tessary/signin/app_painters.hpp"
#include "tessary/signin/broker_stage_tasks.hpp"
#include "tessary/signin/browser.hpp"

#include <sys/auxv.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace shell = tessary::shell;
namespace session = tessary::session;

namespace {

// Every library's symbols are bound when it is loaded, not at their first call: the dynamic
// linker saves every vector register on the stack to bind a symbol, and one may still hold a
// password that was just copied. Only the environment asks that of libraries we do not link
// ourselves, so the client starts itself again once with it.
void bind_libraries_at_load(char** argv) {
  if (std::getenv("LD_BIND_NOW") != nullptr) {
    // Read once at start; the programs the client runs need not inherit it.
    unsetenv("LD_BIND_NOW");
    return;
  }
  const char* self = reinterpret_cast<const char*>(getauxval(AT_EXECFN));
  if (self == nullptr || *self == '\0') self = "/proc/self/exe";
  setenv("LD_BIND_NOW", "1", 1);
  execv(self, argv);
  // Not started again: go on as loaded.
  unsetenv("LD_BIND_NOW");
}

}  // namespace

int main(int argc, char** argv) {
  bind_libraries_at_load(argv);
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
  tessary::broker_tasks::ConnectOptions connect;
  connect.handlers = std::make_shared<tessary::native::NativeSessionHandlers>();
  connect.relay = std::make_shared<tessary::native_keln::NativeRelayLauncher>();
  options.app.connect_task = std::make_shared<tessary::broker_tasks::BrokerConnectTask>(std::move(connect));
  options.painters.keln_support = [](session::KelnSupportScreen& screen, tessary::app::Frame& frame) {
    tessary::native_keln::endpoint_view(screen, frame.input, frame.textures);
  };
  tessary::signin::ScreenServices screens;
  screens.context.default_broker_url = std::string(shell::default_broker_url());
  screens.tasks = std::make_shared<tessary::signin::BrokerStageTasks>();
  screens.browser = std::make_shared<tessary::signin::XdgBrowser>();
  tessary::signin::install_painters(options.painters, std::move(screens));
  const int status = tessary::app::run_window(std::move(options));
  // A full log file ends with the count of what it left out.
  shell::finish_startup_log();
  return status;
}
