#pragma once
// A test peer written in Python (tests/peers/*.py), run on a loopback port. Every peer prints
// {"event": "listening", "port": N} first and records one flat JSON object per line to the file
// given with --record; this reads them back.

#include "tessary/testing/env.hpp"

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessary::testing {

// One recorded event: its members, string values unquoted, other values as written.
using PeerEvent = std::map<std::string, std::string>;

class PeerProcess {
 public:
  // Starts tests/peers/<script> with `args` plus --record, and waits until it listens; throws
  // when it does not.
  PeerProcess(const std::string& script, std::vector<std::string> args);
  ~PeerProcess();
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  std::uint16_t port() const { return port_; }
  pid_t pid() const { return pid_; }
  std::vector<PeerEvent> events() const;
  // Recorded events named `event`, in order.
  std::vector<PeerEvent> events_named(std::string_view event) const;
  // The first event named `event`, waiting for it up to `timeout`.
  std::optional<PeerEvent> wait_for(std::string_view event,
                                    std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;
  // Waits until at least `count` events named `event` were recorded; false on timeout.
  bool wait_for_count(std::string_view event, std::size_t count,
                      std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;
  void signal(int sig) const;

 private:
  TempDir dir_;
  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
};

// Parses one flat JSON object as the peers write it: string, number, boolean or null values.
PeerEvent parse_peer_event(std::string_view line);

}  // namespace tessary::testing
