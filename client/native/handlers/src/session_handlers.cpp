#include "tessary/native/session_handlers.hpp"

#include "tessary/audio/playback.hpp"
#include "tessary/chat/channel.hpp"

namespace tessary::native {

void NativeSessionHandlers::start_audio_playback(rt::Runtime& runtime, rt::Receiver<mux::Payload> in,
                                                 std::shared_ptr<session::SessionServices> services) {
  // Nobody joins the worker: it ends with the session.
  audio::start_audio_playback(runtime, std::move(in), std::move(services)).detach();
}

std::vector<session::ChatContact> NativeSessionHandlers::chat_contacts() { return chat::gather_chat_contacts(contacts_); }

void NativeSessionHandlers::start_chat_receive(rt::Runtime& runtime, rt::Receiver<mux::Payload> in,
                                               std::shared_ptr<session::ChatState> state) {
  chat::start_chat_receive(runtime, std::move(in), std::move(state)).detach();
}

}  // namespace tessary::native
