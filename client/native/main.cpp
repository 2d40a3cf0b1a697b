#include "tessary/runtime/environment.hpp"
#include "tessary/shell/build_info.hpp"
#include "tessary/shell/log_setup.hpp"

#include <csignal>
#include <cstdio>
#include <string>

namespace shell = tessary::shell;

int main() {
  // Writes to a closed pipe or socket must fail with an error, not end the process.
  std::signal(SIGPIPE, SIG_IGN);
  if (!shell::install_startup_log(tessary::rt::Environment::process())) {
    std::fputs("Unable to install global subscriber\n", stderr);
    return 1;
  }
  shell::install_fatal_error_hook();
  shell::log_startup_event();

  // The window does not exist yet: the binary says so instead of pretending to run.
  std::printf("Tessary Client %s: the session core libraries are built and tested;\n"
              "the window, sign-in screens and session view are not built yet.\n"
              "Run ./scripts/test to exercise what works today.\n",
              std::string(shell::client_version()).c_str());
  return 0;
}
