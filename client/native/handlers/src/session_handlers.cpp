#include "tessary/native/session_handlers.hpp"

#include "tessary/audio/playback.hpp"

namespace tessary::native {

void NativeSessionHandlers::start_audio_playback(rt::Runtime& runtime, rt::Receiver<mux::Payload> in,
                                                 std::shared_ptr<session::SessionServices> services) {
  // Nobody joins the worker: it ends with the session.
  audio::start_audio_playback(runtime, std::move(in), std::move(services)).detach();
}

}  // namespace tessary::native
