#pragma once
// A private CUPS scheduler for printing tests: cupsd with its own configuration, spool, state and
// log folders under a temporary folder, listening on a socket in that folder (no TCP port), and
// queues that print into files there. Stopped by pid.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tessary/testing/env.hpp"
#include "tessary/testing/xvnc.hpp"

namespace tessary::testing {

class Cupsd {
 public:
  // Starts cupsd in the foreground and waits until it answers; running() is false when it could
  // not be started.
  Cupsd();
  ~Cupsd();
  Cupsd(const Cupsd&) = delete;
  Cupsd& operator=(const Cupsd&) = delete;

  bool running() const { return running_; }
  const std::filesystem::path& dir() const { return dir_.path(); }

  // What a CUPS tool needs to reach this scheduler and keep its own files here:
  // CUPS_SERVER, CUPS_SERVERROOT and HOME.
  std::vector<std::pair<std::string, std::string>> environment() const;
  // Runs a CUPS tool (lpadmin, lpoptions, lpstat, ...) against this scheduler under LC_ALL=C.
  CommandResult tool(std::vector<std::string> argv) const;

  // Creates and enables the queue `name`, which prints the document unchanged into a file here
  // (FileDevice); `description` becomes its printer-info. The file's path, or nullopt on failure.
  std::optional<std::filesystem::path> add_queue(const std::string& name, const std::string& description = {});

  // One line per printed page: "queue job-id job-name" (the job name is the title given to lp).
  std::string page_log() const;

  // The device file once it holds at least `min_size` bytes and has stopped growing.
  std::optional<std::string> wait_for_output(const std::filesystem::path& device, std::size_t min_size = 1,
                                             std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;

 private:
  TempDir dir_;
  std::unique_ptr<Background> daemon_;
  bool running_ = false;
};

}  // namespace tessary::testing
