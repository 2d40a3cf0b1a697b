#pragma once
// The shared record of one workspace session: its grant, its four flags and the slots through
// which the user interface reaches the session's handlers. A new session gets a new record.

#include "tessary/session/chat_state.hpp"
#include "tessary/session/dial.hpp"
#include "tessary/session/stop_signal.hpp"
#include "tessary/session/transfer_state.hpp"
#include "tessary/mux/frame.hpp"
#include "tessary/printer/bridge.hpp"
#include "tessary/printer/frame.hpp"
#include "tessary/protocol/abilities.hpp"
#include "tessary/protocol/broker_replies.hpp"
#include "tessary/runtime/queue.hpp"
#include "tessary/secret.hpp"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tessary::session {

// The broker's session grant; the connection uses its first four members.
using SessionGrant = protocol::SessionResponseBody;

MuxTarget mux_target(const SessionGrant& grant);

// A value behind its own lock, empty at the start.
template <class T>
class Slot {
 public:
  void store(T value) {
    std::optional<T> old;  // dropped outside the lock
    std::lock_guard lock(mutex_);
    old = std::exchange(value_, std::move(value));
  }
  std::optional<T> get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<T> value_;
};

// What the file-transfer code passes around; copies share the state and the queue. Replies to
// the server go in the queue's urgent lane, ahead of upload chunks.
struct FileTransferHandle {
  std::shared_ptr<TransferState> state;
  rt::Sender<mux::Payload> files_out;
  protocol::Abilities abilities;
};

// The printing subsystem's bridge, which the user interface reaches through the print slot, and
// the printer channel's message with its codec.
using PrintBridge = printer::PrintBridge;
using PrinterFrame = printer::PrinterFrame;
using PrinterChannelCodec = printer::PrinterChannelCodec;

struct ChatHandle {
  rt::Sender<mux::Payload> chat_out;
  std::shared_ptr<ChatState> state;
};

// The clipboard channel's way in for a paste into the remote view, served by the clipboard sync:
// the pasted text goes to the workspace's clipboard ahead of the paste's stroke.
class ClipboardPasteOut {
 public:
  virtual ~ClipboardPasteOut() = default;
  // Queues `text` on the clipboard channel at once; false when it could not go (nothing went).
  virtual bool send_text(std::string_view text) = 0;
};

struct SessionServices {
  explicit SessionServices(SessionGrant g) : grant(std::move(g)) {}
  SessionServices(std::string server_url, std::string bearer_token, SessionGrant g)
      : server(std::move(server_url)), bearer(std::move(bearer_token)), grant(std::move(g)) {}
  SessionServices(const SessionServices&) = delete;
  SessionServices& operator=(const SessionServices&) = delete;
  // The bearer and the capability are gone with the session.
  ~SessionServices() {
    text::wipe(bearer);
    text::wipe(grant.capability);
  }

  // The broker this session came from and the bearer it was granted with (secret): the
  // capability refresh asks there. Never changed, but not const: it is wiped at the end.
  const std::string server;
  std::string bearer;

  SessionGrant current_grant() const {
    std::lock_guard lock(grant_mutex);
    return grant;
  }

  // The capability refresh replaces the grant whole, under the lock.
  mutable std::mutex grant_mutex;
  SessionGrant grant;

  // Raised when either stop flag is set; before them, which raise it.
  std::shared_ptr<StopSignal> stop_signal = std::make_shared<StopSignal>();
  // Set by the user's disconnect only.
  StopFlag stop_requested{*stop_signal};
  // Set by the disconnect and by an expired capability.
  StopFlag session_stopped{*stop_signal};
  std::atomic<bool> clipboard_sync_enabled{true};
  std::atomic<bool> paste_files_requested{false};

  Slot<FileTransferHandle> file_transfer_slot;
  Slot<std::shared_ptr<PrintBridge>> print_bridge_slot;
  Slot<ChatHandle> chat_slot;
  // Present while the clipboard sync runs with paste-in.
  Slot<std::shared_ptr<ClipboardPasteOut>> clipboard_paste_slot;

  // Either stop flag: every task of the session ends.
  bool stopped() const { return stop_requested.load() || session_stopped.load(); }
};

}  // namespace tessary::session
