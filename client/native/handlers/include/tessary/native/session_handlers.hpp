#pragma once
// The session runtime's handlers as the application runs them: each subsystem of client/native
// fills its own slot here; slots not filled yet keep the defaults of SessionHandlers.

#include "tessary/session/session_runtime.hpp"

#include <memory>

namespace tessary::native {

class NativeSessionHandlers : public session::SessionHandlers {
 public:
  void start_audio_playback(rt::Runtime& runtime, rt::Receiver<mux::Payload> in,
                            std::shared_ptr<session::SessionServices> services) override;
};

}  // namespace tessary::native
