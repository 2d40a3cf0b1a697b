#pragma once
// The connection's only reader after the welcome: takes one frame at a time and hands each payload
// to its channel. Every handler queue except audio applies backpressure: the next frame is not taken
// until this one is delivered, so at most one read buffer (64 KiB) is read ahead of it. Audio is
// offered without waiting and dropped (and counted) when its queue is full. The handlers keep
// taking their frames while they work, so a wait for one is short; while it lasts, the silence
// rule does not run (nothing is read, but the server is not silent).

#include "tessary/log/rate_limit.hpp"
#include "tessary/session/channels.hpp"
#include "tessary/session/liveness.hpp"
#include "tessary/session/mux_stats.hpp"
#include "tessary/session/pending_pings.hpp"
#include "tessary/session/session_end.hpp"
#include "tessary/mux/buffered_reader.hpp"
#include "tessary/mux/frame.hpp"
#include "tessary/runtime/clock.hpp"
#include "tessary/runtime/pipe.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

namespace tessary::session {

namespace reader_detail {

// Channel 0: a pong whose number is pending logs "RTT"; anything else is ignored.
void handle_control(std::span<const std::uint8_t> payload, PendingPings& pending, rt::Clock::time_point now);
// One set per reader: what the peer can make it log with every frame (a malformed one, one for a
// handler that has gone, one the full audio queue drops) costs a few lines per interval, not one
// per frame.
struct ReaderEvents {
  ReaderEvents();
  log::RateLimitedEvent malformed_printer;
  log::RateLimitedEvent audio_full;
  log::RateLimitedEvent printer_gone;
  log::RateLimitedEvent clipboard_gone;
  log::RateLimitedEvent files_gone;
  log::RateLimitedEvent audio_gone;
  log::RateLimitedEvent chat_gone;
};
void log_malformed_printer_frame(log::RateLimitedEvent& event, rt::Clock::time_point now, const std::string& error);
// Why the reader stopped, told to the session's end record while the reader still holds its
// streams, so that nothing that follows from its going can pass for the cause.
void report_end(SessionEnd* end, std::string_view why);
inline constexpr std::string_view server_closed = "the server closed the connection";
inline constexpr std::string_view rfb_client_gone = "the RFB client closed its stream";

// Sends with backpressure; a closed queue drops the item with the `dropped` event.
template <class T>
boost::asio::awaitable<void> deliver(std::optional<rt::Sender<T>>& queue, T item, log::RateLimitedEvent& dropped,
                                     rt::Clock::time_point now, Liveness* liveness) {
  if (!queue) co_return;
  Liveness::HandlerWait waiting(liveness);
  // Not inside the if condition: GCC 12 miscompiles a co_await there.
  const auto status = co_await queue->send(std::move(item));
  if (status == rt::SendStatus::closed) dropped.emit(now);
}

// Streams the current frame's payload into the RFB pipe: buffered bytes are copied straight into
// the pipe's buffer and the rest is read from the connection into it, so a payload is never staged
// in a buffer of its own. Waits for room before reading on (backpressure). Returns why it could
// not finish (the connection failed or the RFB client has released its end), if it could not.
template <class Reader>
boost::asio::awaitable<std::optional<std::string>> stream_rfb_payload(Reader& conn, rt::PipeWriteHalf& rfb) {
  while (conn.payload_left() > 0) {
    if (const auto ec = co_await rfb.wait_writable(conn.payload_left())) co_return std::string(rfb_client_gone);
    auto got = co_await conn.read_payload_some(rfb.writable(conn.payload_left()));
    if (const auto* error = std::get_if<mux::MuxError>(&got)) co_return error->text();
    rfb.commit(std::get<std::size_t>(got));
  }
  co_return std::nullopt;
}

}  // namespace reader_detail

// Runs until the connection ends or fails, or the RFB pipe's reader is gone, and tells `end` (when
// given) which it was. Releasing the queue senders on return lets each handler see the end of its
// queue.
template <PrinterCodec Codec, class ReadStream>
boost::asio::awaitable<void> read_frames(std::shared_ptr<MuxStats> stats, InboundSenders<typename Codec::Frame> queues,
                                         ReadStream conn_read_half, rt::PipeWriteHalf rfb_write_half,
                                         std::shared_ptr<PendingPings> pending_pings, rt::Clock& clock,
                                         std::shared_ptr<SessionEnd> end = nullptr,
                                         std::shared_ptr<Liveness> liveness = nullptr) {
  mux::BufferedFrameReader<ReadStream> conn(std::move(conn_read_half));
  reader_detail::ReaderEvents events;
  const auto deliver = [live = liveness.get(), &clock]<class T>(std::optional<rt::Sender<T>>& queue, T item,
                                                               log::RateLimitedEvent& dropped) {
    return reader_detail::deliver(queue, std::move(item), dropped, clock.now(), live);
  };
  for (;;) {
    auto read = co_await conn.next_header();
    const auto* head = std::get_if<mux::FrameHead>(&read);
    if (head == nullptr) {  // end of stream or a MuxError: the connection is done
      const auto* error = std::get_if<mux::MuxError>(&read);
      reader_detail::report_end(end.get(), error ? error->text() : std::string(reader_detail::server_closed));
      co_return;
    }
    const std::uint8_t channel = head->channel;

    if (channel == mux::channel::rfb) {
      if (stats) count_frame(stats->rfb_in_bytes, stats->rfb_in_frames, head->length);
      if (auto failed = co_await reader_detail::stream_rfb_payload(conn, rfb_write_half)) {
        reader_detail::report_end(end.get(), *failed);
        co_return;
      }
      continue;
    }

    auto read_payload = co_await conn.read_payload();
    auto* got = std::get_if<mux::Payload>(&read_payload);
    if (got == nullptr) {
      reader_detail::report_end(end.get(), std::get<mux::MuxError>(read_payload).text());
      co_return;
    }
    mux::Payload& payload = *got;

    if (channel == mux::channel::control) {
      reader_detail::handle_control(payload, *pending_pings, clock.now());
    } else if (channel == mux::channel::printer) {
      if (queues.printer) {
        auto parsed = Codec::parse(payload);
        if (auto* error = std::get_if<std::string>(&parsed)) {
          reader_detail::log_malformed_printer_frame(events.malformed_printer, clock.now(), *error);
        } else {
          co_await deliver(queues.printer, std::get<typename Codec::Frame>(std::move(parsed)), events.printer_gone);
        }
      }
    } else if (channel == mux::channel::clipboard) {
      co_await deliver(queues.clipboard, std::move(payload), events.clipboard_gone);
    } else if (channel == mux::channel::files) {
      if (stats) count_frame(stats->file_in_bytes, stats->file_in_frames, payload.size());
      co_await deliver(queues.files, std::move(payload), events.files_gone);
    } else if (channel == mux::channel::audio) {
      if (stats) count_frame(stats->audio_in_bytes, stats->audio_in_frames, payload.size());
      if (queues.audio) {
        const auto status = queues.audio->try_send(std::move(payload));
        if (status == rt::SendStatus::closed) {
          events.audio_gone.emit(clock.now());
        } else if (status == rt::SendStatus::full) {
          if (stats) stats->audio_dropped.fetch_add(1, std::memory_order_relaxed);
          events.audio_full.emit(clock.now());
        }
      }
    } else if (channel == mux::channel::chat) {
      co_await deliver(queues.chat, std::move(payload), events.chat_gone);
    }
    // Unassigned channels are dropped.
  }
}

}  // namespace tessary::session
