#pragma once
// The file-transfer channel's receive task: downloads the workspace offers (accepted or refused,
// collected in memory, acknowledged chunk by chunk, checked against their SHA-256 and saved), and
// the server's replies to our uploads turned into record changes and log lines.

#include "tessary/mux/frame.hpp"
#include "tessary/protocol/abilities.hpp"
#include "tessary/protocol/file_msg.hpp"
#include "tessary/runtime/clock.hpp"
#include "tessary/runtime/queue.hpp"
#include "tessary/runtime/runtime.hpp"
#include "tessary/session/session_services.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

namespace tessary::files {

// The log target of the file-transfer code.
inline constexpr std::string_view log_target = "tessary::file_xfer";

// One file may hold at most this many bytes, either way; an offer of exactly this size is fine.
inline constexpr std::uint64_t kTransferSizeCap = 104'857'600;
// Downloads held in memory at once; a further offer is refused with "too-many-active".
inline constexpr std::size_t kMaxLiveDownloads = 4;

struct FileChannelOptions {
  rt::Clock* clock = &rt::SystemClock::instance();
  std::size_t max_live_downloads = kMaxLiveDownloads;
};

// The bytes of an outbound message, or nullopt (logged) when it cannot be written.
std::optional<mux::Payload> encode_outbound(const protocol::FileMsg& msg);

// Handles channel-4 payloads until the inbound queue closes. Replies go in the urgent lane of the
// handle's queue and never wait: one that finds it full or closed is dropped and counted in the
// state's dropped_replies. A live download holds about the bytes it received, whatever the
// chunking. The final hash and the file write run on `runtime`'s blocking pool; messages are
// handled one at a time, in order.
boost::asio::awaitable<void> run_file_channel(rt::Runtime& runtime, session::FileTransferHandle handle,
                                              rt::Receiver<mux::Payload> inbound, FileChannelOptions options = {});

// What the session runtime calls after the welcome: starts run_file_channel, detached.
void start_file_channel(rt::Runtime& runtime, std::shared_ptr<session::TransferState> state,
                        rt::Sender<mux::Payload> out, protocol::Abilities abilities,
                        rt::Receiver<mux::Payload> in, FileChannelOptions options = {});

}  // namespace tessary::files
