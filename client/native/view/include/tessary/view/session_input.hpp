#pragma once
// Small helpers that put the view's requests on the session's RFB queues without waiting, and
// the gate in front of the view's request to paste copied files.

#include <atomic>
#include <string_view>

#include "tessary/rfb/client.hpp"
#include "tessary/session/session_services.hpp"

namespace tessary::view {

// Never waits; a full or closed queue drops the item and counts it in dropped_inputs.
bool send_input(rfb::RfbHandle& rfb, rfb::RfbInput item);

// Text for the workspace's clipboard as RFB cut text; dropped silently when the queue is full.
void queue_cut_text(rfb::RfbHandle& rfb, std::string_view utf8);

// A file paste needs the file channel, the abilities clipboard_paste_in and file_upload, and the
// user's clipboard switch on.
bool file_paste_allowed(const session::SessionServices& services);

// Sets the session's request when the view asked for it, has focus and the session allows it;
// a request already made is never withdrawn here.
void forward_file_paste(bool requested, bool has_focus, bool allowed, std::atomic<bool>& request);

}  // namespace tessary::view
