// The start-up steps of main, then what the test asks for by name. A first argument
// "as-nobody" drops root to the nobody user before anything else, so that folder permissions
// hold for a test run as root.
//   events       a few events at several levels and targets
//   spdlog       one event through spdlog itself
//   panic-task   a runtime task that throws, then an event after it
//   enabled      an error event telling whether INFO of "tessary" and of "sdl" would be written
//   panic-ui     a failure nothing catches, inside a failure site
//   past-cap     info lines past the log file's cap, then a warning and a milestone
//   exit-under-loggers  threads that log without pause, the last milestone, then exit(),
//                which runs the static destructors under those threads
#include "tessary/log.hpp"
#include "tessary/log_filter.hpp"
#include "tessary/runtime/runtime.hpp"
#include "tessary/shell/log_setup.hpp"

#include <spdlog/spdlog.h>

#include <boost/asio/awaitable.hpp>

#include <grp.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <string_view>
#include <thread>

namespace shell = tessary::shell;
namespace tlog = tessary::log;

int main(int argc, char** argv) {
  int first = 1;
  if (argc > 1 && std::string_view(argv[1]) == "as-nobody") {
    first = 2;
    if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)) return 4;
  }
  if (!shell::install_startup_log(tessary::rt::Environment::process())) return 3;
  shell::install_fatal_error_hook();
  shell::log_startup_event();
  for (int i = first; i < argc; ++i) {
    const std::string_view action = argv[i];
    if (action == "events") {
      tlog::debug("tessary", "probe debug");
      tlog::info("tessary", "probe info");
      tlog::info("sdl", "probe sdl info");
      tlog::warn("sdl", "probe sdl warn");
      tlog::info("tessary_client_core::rfb_session", "probe rfb info");
    } else if (action == "spdlog") {
      spdlog::warn("probe through spdlog {}", 7);
    } else if (action == "panic-task") {
      tessary::rt::Runtime runtime;
      auto task = runtime.spawn([]() -> boost::asio::awaitable<void> {
        throw std::runtime_error("probe failure");
        co_return;
      });
      task.join_blocking();
      tlog::info("tessary", "probe after panic");
    } else if (action == "enabled") {
      tlog::error("tessary", "probe filter",
                  {{"tessary_info", tlog::enabled(tlog::Level::info, "tessary")},
                   {"sdl_info", tlog::enabled(tlog::Level::info, "sdl")}});
    } else if (action == "past-cap") {
      const std::string filler(1000, 'f');
      for (std::uint64_t i = 0; i <= shell::log_file_cap / 1000; ++i) tlog::info("tessary", "probe filler", {{"text", filler}});
      tlog::warn("tessary", "probe warning after the cap");
      tlog::info("tessary", "probe info after the cap");
      tlog::milestone(tlog::Level::info, "tessary", "probe session ended");
    } else if (action == "exit-under-loggers") {
      for (int t = 0; t < 2; ++t) std::thread([] { for (;;) tlog::info("tessary", "probe logger"); }).detach();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      tlog::last_milestone(tlog::Level::info, "tessary", "probe ended");
      std::exit(0);
    } else if (action == "panic-ui") {
      // As the UI thread's frame fails: nothing catches it, the process ends.
      const tessary::rt::FailureSite site;
      throw std::runtime_error("probe ui failure");
    } else {
      return 2;
    }
  }
  shell::finish_startup_log();
  return 0;
}
