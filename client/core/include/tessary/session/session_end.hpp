#pragma once
// Why a session's traffic ended. Several tasks notice an end (the reader, the uplink, the ping
// loop, the RFB client, the stop and silence watch); only the first one knows its cause, the rest
// meet the closed stream it left behind. So the first report is kept and logged once at WARN with
// its own text, and later ones stay quiet. A stop the session asked for itself (a disconnect, an
// expired capability, a start-up that failed) is recorded without a warning.

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tessary::session {

class SessionEnd {
 public:
  // The first report is logged: WARN, `target`, `message`, field `error` (cut for display).
  // Returns whether this was the first.
  bool report(std::string_view target, std::string_view message, std::string_view error);
  // A stop of the session's own; logs nothing. Returns whether this was the first.
  bool stopped(std::string_view why);

  // The first cause ("message: error", or the stop's reason), once there is one.
  std::optional<std::string> cause() const;

 private:
  bool claim(std::string cause);

  mutable std::mutex mutex_;
  std::optional<std::string> cause_;
};

}  // namespace tessary::session
