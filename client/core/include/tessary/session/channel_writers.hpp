#pragma once
// The outbound side of the connection: one writer per source, each unit of work one frame written
// under the shared write lock. The lock is never held while waiting for the source.

#include "tessary/log/rate_limit.hpp"
#include "tessary/session/channels.hpp"
#include "tessary/session/frame_reader.hpp"
#include "tessary/session/mux_stats.hpp"
#include "tessary/session/session_end.hpp"
#include "tessary/session/shared_write_half.hpp"
#include "tessary/runtime/pipe.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tessary::session {

inline constexpr std::size_t rfb_uplink_read_size = 32'768;

namespace writer_detail {

// Items that cannot go out may answer what the peer sent (a reply quoting its id), so each
// writer logs them a few times per interval, not once each.
log::RateLimitedEvent oversized_frames();
void log_oversized(log::RateLimitedEvent& event, std::uint8_t channel, std::size_t size);
std::shared_ptr<log::RateLimitedEvent> rejected_printer_frames();
void log_printer_rejected(log::RateLimitedEvent& event, const std::string& error);
// A frame write that failed ends the connection: told to `end` as "sending: …".
void report_write_failed(SessionEnd* end, const mux::MuxError& error);

// Waits until the task is cancelled.
boost::asio::awaitable<void> idle_forever();

// Drains a queue onto one channel. `encode` turns an item into its payload, or nullopt when it was
// refused (and logged). `stats`, given only to the files writer, counts each frame before the lock
// is requested. Idles when the queue is missing or closed; ends only on a write failure.
template <class Stream, class Item, class Encode>
boost::asio::awaitable<void> forward_frames(std::optional<rt::Receiver<Item>> queue, std::uint8_t channel,
                                            std::shared_ptr<SharedWriteHalf<Stream>> write_lock,
                                            std::shared_ptr<MuxStats> stats, Encode encode) {
  if (!queue) co_await idle_forever();
  log::RateLimitedEvent oversized = oversized_frames();
  for (;;) {
    auto item = co_await queue->recv();
    if (!item) co_await idle_forever();
    std::optional<mux::Payload> payload = encode(std::move(*item));
    if (!payload) continue;
    // An item too large for one frame is dropped; the channel goes on.
    if (payload->size() > mux::max_payload) {
      log_oversized(oversized, channel, payload->size());
      continue;
    }
    if (stats) count_frame(stats->file_out_bytes, stats->file_out_frames, payload->size());
    const mux::MuxFrame frame(mux::protocol_version, channel, std::move(*payload));
    const auto error = co_await send_frame(*write_lock, frame);
    if (error) co_return;
  }
}

inline std::optional<mux::Payload> as_payload(mux::Payload item) { return item; }

}  // namespace writer_detail

// Channel 1: each read of the RFB client's stream (at most 32,768 bytes) becomes one frame. Ends
// when the stream ends, a read fails or a write fails, and tells `end` (when given) which.
template <class Stream>
boost::asio::awaitable<void> rfb_uplink(rt::PipeReadHalf rfb_read_half, std::shared_ptr<SharedWriteHalf<Stream>> write_lock,
                                        std::shared_ptr<MuxStats> stats, std::shared_ptr<SessionEnd> end = nullptr) {
  namespace asio = boost::asio;
  std::vector<std::uint8_t> buffer(rfb_uplink_read_size);
  for (;;) {
    auto [ec, n] = co_await rfb_read_half.async_read_some(asio::buffer(buffer), asio::as_tuple(asio::use_awaitable));
    if (ec || n == 0) {
      reader_detail::report_end(end.get(), reader_detail::rfb_client_gone);
      co_return;
    }
    if (stats) count_frame(stats->rfb_out_bytes, stats->rfb_out_frames, n);
    const mux::MuxFrame frame(mux::protocol_version, mux::channel::rfb,
                              mux::Payload(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n)));
    const auto error = co_await send_frame(*write_lock, frame);
    if (error) {
      writer_detail::report_write_failed(end.get(), *error);
      co_return;
    }
  }
}

// Channel 2: each queued frame is checked and encoded by the codec; a refused one is logged and dropped.
template <PrinterCodec Codec, class Stream>
boost::asio::awaitable<void> forward_printer_frames(std::optional<rt::Receiver<typename Codec::Frame>> printer_out,
                                                    std::shared_ptr<SharedWriteHalf<Stream>> write_lock) {
  return writer_detail::forward_frames(std::move(printer_out), mux::channel::printer, std::move(write_lock), nullptr,
                                       [rejected = writer_detail::rejected_printer_frames()](
                                           const typename Codec::Frame& frame) -> std::optional<mux::Payload> {
                                         auto encoded = Codec::encode(frame);
                                         if (auto* error = std::get_if<std::string>(&encoded)) {
                                           writer_detail::log_printer_rejected(*rejected, *error);
                                           return std::nullopt;
                                         }
                                         return std::get<mux::Payload>(std::move(encoded));
                                       });
}

template <class Stream>
boost::asio::awaitable<void> forward_clipboard_frames(std::optional<rt::Receiver<mux::Payload>> clipboard_out,
                                                      std::shared_ptr<SharedWriteHalf<Stream>> write_lock) {
  return writer_detail::forward_frames(std::move(clipboard_out), mux::channel::clipboard, std::move(write_lock), nullptr,
                                       writer_detail::as_payload);
}

// Channel 4 counts what it sends in `file_out_bytes` / `file_out_frames`, before taking the lock.
template <class Stream>
boost::asio::awaitable<void> forward_file_frames(std::optional<rt::Receiver<mux::Payload>> files_out,
                                                 std::shared_ptr<MuxStats> stats,
                                                 std::shared_ptr<SharedWriteHalf<Stream>> write_lock) {
  return writer_detail::forward_frames(std::move(files_out), mux::channel::files, std::move(write_lock), std::move(stats),
                                       writer_detail::as_payload);
}

template <class Stream>
boost::asio::awaitable<void> forward_chat_frames(std::optional<rt::Receiver<mux::Payload>> chat_out,
                                                 std::shared_ptr<SharedWriteHalf<Stream>> write_lock) {
  return writer_detail::forward_frames(std::move(chat_out), mux::channel::chat, std::move(write_lock), nullptr,
                                       writer_detail::as_payload);
}

}  // namespace tessary::session
