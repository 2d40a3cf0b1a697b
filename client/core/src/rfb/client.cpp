#include "tessary/rfb/client.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "tessary/log.hpp"
#include "tessary/log/rate_limit.hpp"
#include "tessary/rfb/handshake.hpp"
#include "tessary/rfb/update.hpp"
#include "tessary/runtime/task.hpp"
#include "tessary/text.hpp"

namespace tessary::rfb {

namespace asio = boost::asio;

std::uint64_t micros_between(rt::Clock::time_point from, rt::Clock::time_point to) {
  if (to < from) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(to - from).count());
}

std::uint32_t parse_max_inflight(std::optional<std::string_view> value) {
  constexpr std::uint32_t kDefault = 2;
  if (!value || !text::valid_utf8(*value)) return kDefault;
  std::string_view t = text::trim(*value);
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  if (t.empty()) return kDefault;
  std::uint64_t v = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return kDefault;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
    if (v > 0xffffffffu) return kDefault;
  }
  return v == 0 ? 1 : v > 8 ? 8 : static_cast<std::uint32_t>(v);
}

std::uint32_t rfb_max_inflight() {
  const char* v = std::getenv("TESSARY_RFB_MAX_INFLIGHT");
  return parse_max_inflight(v ? std::optional<std::string_view>(v) : std::nullopt);
}

namespace {

asio::awaitable<Status> write_locked(StreamWriter& w, std::span<const std::uint8_t> bytes) {
  auto guard = co_await w.mutex.lock();
  co_return co_await write_all(w.half, bytes);
}

asio::awaitable<Status> send_input(StreamWriter& w, const ServerFeatures& features, const RfbInput& item) {
  // Messages are built into locals: GCC 12 rejects some temporaries inside co_await.
  if (const auto* p = std::get_if<input::Pointer>(&item)) {
    const auto m = encode_pointer(*p);
    co_return co_await write_locked(w, m);
  }
  if (const auto* k = std::get_if<input::Key>(&item)) {
    const auto m = encode_key(*k);
    co_return co_await write_locked(w, m);
  }
  if (const auto* r = std::get_if<input::Refresh>(&item)) {
    const auto m = encode_update_request(false, r->width, r->height);
    co_return co_await write_locked(w, m);
  }
  const auto& d = std::get<input::SetDesktopSize>(item);
  // Not offered: the desktop keeps its size and the view scales it.
  if (!features.extended_desktop_size.load()) co_return Done{};
  std::vector<ScreenLayout> screens = d.screens;
  if (screens.empty()) screens.push_back({0, 0, 0, d.width, d.height, 0});
  co_return co_await write_set_desktop_size(w, d.width, d.height, screens);
}

asio::awaitable<Status> send_cut_text(StreamWriter& w, const std::string& text) {
  const std::vector<std::uint8_t> m = encode_cut_text(text);
  if (m.size() - 8 > kMaxCutText) {
    log::warn(kLogTarget, "RFB cut text too long; dropped", {{"bytes", m.size() - 8}});
    co_return Done{};
  }
  co_return co_await write_locked(w, m);
}

// Serves one queue; on a failed write it closes both queues so the other side stops too.
template <class T, class Send, class Other>
asio::awaitable<void> serve(rt::Receiver<T>& rx, Other& other, bool& failed, Send send) {
  while (!failed) {
    std::optional<T> item = co_await rx.recv();
    if (!item || failed) co_return;
    if (Status st = co_await send(*item); !st) {
      failed = true;
      rx.close();
      other.close();
    }
  }
}

void count_frame(PerfCounters& perf, std::uint64_t t) {
  const std::uint64_t old_frames = perf.frames.fetch_add(1);
  const std::uint64_t old_last = perf.last_frame_us.exchange(t);
  if (old_frames != 0) perf.interval_us.store(t >= old_last ? t - old_last : 0);
}

}  // namespace

asio::awaitable<Status> write_set_desktop_size(StreamWriter& writer, std::uint16_t width, std::uint16_t height,
                                               const std::vector<ScreenLayout>& screens) {
  auto m = encode_set_desktop_size(width, height, screens);
  if (!m) co_return m.error();
  co_return co_await write_locked(writer, *m);
}

asio::awaitable<void> run_client_messages(std::shared_ptr<StreamWriter> writer, rt::Receiver<RfbInput> input_rx,
                                          rt::Receiver<std::string> cut_text_rx,
                                          std::shared_ptr<const ServerFeatures> features) {
  using namespace asio::experimental::awaitable_operators;
  // One server per queue; the writer's FIFO lock takes turns between them, so neither starves.
  bool failed = false;
  StreamWriter& w = *writer;
  const ServerFeatures& f = *features;
  co_await (serve(input_rx, cut_text_rx, failed, [&](const RfbInput& i) { return send_input(w, f, i); }) &&
            serve(cut_text_rx, input_rx, failed, [&](const std::string& t) { return send_cut_text(w, t); }));
}

namespace {

// One ServerCutText's text, `length` bytes of ISO-8859-1, as UTF-8, in one buffer: read into it
// and converted where it lies, from the back. The buffer is reserved for the longest UTF-8 the text
// can become (two bytes a character); a reservation that large comes straight from the kernel,
// which gives a page only once it is written, so the text costs what its UTF-8 takes and is never
// held twice. The queue makes room for it before it is read, and again once its UTF-8 length is
// known: a text being read and the queue together stay near the queue's byte cap.
template <class Stream>
asio::awaitable<Result<std::string>> read_cut_text(Stream& reader, std::uint32_t length,
                                                   rt::Sender<std::string>& queue) {
  queue.make_room(length);
  std::string text;
  text.reserve(2 * std::size_t(length));
  text.resize(length);
  auto* bytes = reinterpret_cast<std::uint8_t*>(text.data());
  if (Status st = co_await read_exact(reader, std::span(bytes, length)); !st) co_return st.error();
  const auto high = static_cast<std::size_t>(std::count_if(bytes, bytes + length, [](std::uint8_t c) { return c >= 0x80; }));
  if (high == 0) co_return text;
  queue.make_room(length + high);
  text.resize(length + high);
  bytes = reinterpret_cast<std::uint8_t*>(text.data());
  for (std::size_t in = length, out = length + high; in > 0;) {
    const std::uint8_t c = bytes[--in];
    if (c < 0x80) {
      bytes[--out] = c;
    } else {
      bytes[--out] = static_cast<std::uint8_t>(0x80 | (c & 0x3f));
      bytes[--out] = static_cast<std::uint8_t>(0xc0 | c >> 6);
    }
  }
  co_return text;
}

// The message loop proper, over the stream's two halves.
asio::awaitable<RfbError> serve_server_messages(ServerLoop& loop, rt::PipeReadHalf& reader,
                                                const std::shared_ptr<StreamWriter>& writer) {
  auto dec = std::make_unique<RectDecoder>();  // holds the staged picture of every update
  rt::Clock& clock = *loop.clock;
  PerfCounters& perf = *loop.perf;
  std::uint32_t in_flight = 0;
  DesktopSize size{loop.width, loop.height};
  ServerFeatures& features = *loop.features;
  // A peer that answers every request many times over must not fill the log.
  log::RateLimitedEvent size_answered(log::Level::info, kLogTarget, "RFB desktop size request answered");
  auto wants_cut_text = [&] {
    return !loop.server_cut_text_tx.is_closed() && (!loop.cut_text_wanted || loop.cut_text_wanted());
  };

  // Tops the requests up to the cap; the first one is non-incremental when `full` is set.
  auto refill = [&](bool full) -> asio::awaitable<Status> {
    std::vector<std::uint8_t> batch;
    for (; in_flight < loop.cap; ++in_flight, full = false) {
      const auto r = encode_update_request(!full, size.width, size.height);
      batch.insert(batch.end(), r.begin(), r.end());
    }
    co_return co_await write_all(writer->half, batch);
  };

  {
    auto guard = co_await writer->mutex.lock();
    if (Status st = co_await refill(true); !st) co_return st.error();
  }
  perf.rfb_in_flight.store(in_flight);

  for (;;) {
    std::uint8_t type;
    if (Status st = co_await read_exact(reader, std::span(&type, 1)); !st) co_return st.error();
    if (type == 0) {
      auto update = co_await read_framebuffer_update(reader, *dec, size);
      if (!update) co_return update.error();
      const bool pixels = update->has_pixels || !update->resize;
      const auto t0 = clock.now();
      {
        std::lock_guard lock(loop.framebuffer->mutex);
        apply_update(loop.framebuffer->frame, *update, dec->stage);
        const bool changed = update->resize || !update->rects.empty();
        if (changed && loop.framebuffer->on_change) loop.framebuffer->on_change();
      }
      if (pixels) {
        perf.apply_us.store(micros_between(t0, clock.now()));
        count_frame(perf, micros_between(perf.started_at, clock.now()));
      }
      if (update->resize) size = *update->resize;
      if (update->extended_size && !features.extended_desktop_size.exchange(true))
        log::info(kLogTarget, "RFB server takes desktop size requests");
      if (const auto status = update->size_answer)
        size_answered.emit(clock.now(), {{"status", *status}, {"result", desktop_size_status_text(*status)}});
      if (in_flight > 0) --in_flight;
      const auto t1 = clock.now();
      auto guard = co_await writer->mutex.lock();
      if (!update->resize) perf.writer_wait_us.store(micros_between(t1, clock.now()));
      // After a resize the new picture is empty: ask for all of it first.
      if (Status st = co_await refill(update->resize.has_value()); !st) co_return st.error();
      guard.unlock();
      perf.rfb_in_flight.store(in_flight);
    } else if (type == 2) {
      // Bell: nothing to do.
    } else if (type == 3) {
      std::uint8_t head[7];
      if (Status st = co_await read_exact(reader, head); !st) co_return st.error();
      const std::uint32_t len = wire::u32(head + 3);
      if (len > kMaxCutText)
        co_return RfbError::protocol("ServerCutText length " + std::to_string(len) + " exceeds 16 MiB cap");
      // A text nobody will take is skipped, never held.
      if (!wants_cut_text()) {
        if (Status st = co_await skip_exact(reader, len); !st) co_return st.error();
        continue;
      }
      auto text = co_await read_cut_text(reader, len, loop.server_cut_text_tx);
      if (!text) co_return text.error();
      // The oldest texts make room: reading never waits on the clipboard side.
      loop.server_cut_text_tx.try_send_dropping_oldest(std::move(*text));
    } else {
      co_return RfbError::protocol("unknown server message type " + std::to_string(type));
    }
  }
}

}  // namespace

asio::awaitable<RfbError> run_server_messages(ServerLoop loop) {
  auto executor = loop.stream.get_executor();
  auto [reader, writer_half] = std::move(loop.stream).split();
  auto writer = std::make_shared<StreamWriter>(std::move(writer_half));
  // The sender shares the writing half: closing it, however the loop ends, is what tells the other
  // end (and the sender) that the RFB client is gone.
  struct CloseOnExit {
    StreamWriter& writer;
    ~CloseOnExit() { writer.half.close(); }
  } close_on_exit{*writer};
  rt::spawn(executor, [writer, in = std::move(loop.input_rx), cut = std::move(loop.cut_text_rx),
                       features = std::shared_ptr<const ServerFeatures>(loop.features)]() mutable {
    return run_client_messages(writer, std::move(in), std::move(cut), std::move(features));
  }).detach();

  const RfbError error = co_await serve_server_messages(loop, reader, writer);
  // Told before the stream closes, so that nothing which follows from the close can pass for it.
  if (loop.on_end) loop.on_end(error);
  co_return error;
}

asio::awaitable<void> rfb_pump(ServerLoop loop) {
  const bool reported = static_cast<bool>(loop.on_end);
  const RfbError error = co_await run_server_messages(std::move(loop));
  if (!reported) log::warn(kLogTarget, "RFB pump exited", {{"error", text::cut_for_display(error.display())}});
}

asio::awaitable<Result<RfbHandle>> rfb_connect(rt::DuplexPipeEnd stream, rt::Clock& clock, RfbEndReport on_end,
                                               CutTextWanted cut_text_wanted) {
  const std::uint32_t cap = rfb_max_inflight();
  auto init = co_await client_handshake(stream);
  if (!init) co_return init.error();

  auto framebuffer = std::make_shared<SharedFramebuffer>(init->width, init->height);
  auto [input_tx, input_rx] = rt::BoundedQueue<RfbInput>::create(kInputQueueSize);
  auto [cut_tx, cut_rx] = rt::BoundedQueue<std::string>::create(kCutTextQueueSize);
  auto [server_cut_tx, server_cut_rx] = rt::BoundedQueue<std::string>::create(
      kCutTextQueueSize, kServerCutTextBytes, [](const std::string& text) { return text.size(); });
  auto features = std::make_shared<ServerFeatures>();
  auto perf = std::make_shared<PerfCounters>();
  perf->started_at = clock.now();
  perf->rfb_inflight_cap.store(cap);
  log::info(kLogTarget, "RFB bounded scheduler active", {{"rfb_inflight_cap", cap}});

  auto executor = stream.get_executor();
  ServerLoop loop{std::move(stream), framebuffer, perf, std::move(input_rx), std::move(cut_rx),
                  std::move(server_cut_tx), cap, init->width, init->height, &clock, std::move(on_end),
                  features, std::move(cut_text_wanted)};
  rt::spawn(executor, [loop = std::move(loop)]() mutable { return rfb_pump(std::move(loop)); }).detach();

  co_return RfbHandle{std::move(init->name), init->pixel_format, init->width, init->height, framebuffer, perf,
                      std::move(input_tx), std::move(cut_tx), std::move(server_cut_rx), features};
}

}  // namespace tessary::rfb
