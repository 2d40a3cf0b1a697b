/*
 * Passes what the user does in the view on to the session through non-blocking queues and an
 * atomic flag, so a slow connection never stalls the caller here.
 */
#include "tessary/view/session_input.hpp"

#include <string>

namespace tessary::view {

bool send_input(rfb::RfbHandle& rfb, rfb::RfbInput item) {
  if (rfb.input_tx.try_send(std::move(item)) == rt::SendStatus::ok) return true;
  // Any status but ok counts as a drop. Relaxed order is enough for a tally that publishes no
  // other data.
  if (rfb.perf) rfb.perf->dropped_inputs.fetch_add(1, std::memory_order_relaxed);
  return false;
}

void queue_cut_text(rfb::RfbHandle& rfb, std::string_view utf8) {
  // Full or closed: the text is lost, as a clipboard change that came too fast.
  (void)rfb.cut_text_tx.try_send(std::string(utf8));
}

bool file_paste_allowed(const session::SessionServices& services) {
  if (!services.clipboard_sync_enabled.load()) return false;
  const auto files = services.file_transfer_slot.get();
  return files && files->abilities.clipboard_paste_in && files->abilities.file_upload;
}

// Only ever sets the flag: a call with a condition unmet leaves an earlier request standing.
void forward_file_paste(bool requested, bool has_focus, bool allowed, std::atomic<bool>& request) {
  if (requested && has_focus && allowed) request.store(true);
}

}  // namespace tessary::view
