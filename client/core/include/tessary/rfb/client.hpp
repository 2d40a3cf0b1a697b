#pragma once
// A running RFB session: rfb_connect performs the handshake over the session's byte stream and
// starts the server-message task, which starts the client-message sender.

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tessary/rfb/error.hpp"
#include "tessary/rfb/framebuffer.hpp"
#include "tessary/rfb/messages.hpp"
#include "tessary/rfb/pixel_format.hpp"
#include "tessary/runtime/clock.hpp"
#include "tessary/runtime/mutex.hpp"
#include "tessary/runtime/pipe.hpp"
#include "tessary/runtime/queue.hpp"

namespace tessary::rfb {

inline constexpr std::string_view kLogTarget = "tessary_client_core::rfb_session";

// Counters of one session; times in microseconds.
struct PerfCounters {
  std::atomic<std::uint64_t> frames{0};         // pixel updates applied
  std::atomic<std::uint64_t> last_frame_us{0};  // latest pixel update, since started_at
  std::atomic<std::uint64_t> interval_us{0};    // between the latest two pixel updates
  std::atomic<std::uint64_t> dropped_inputs{0};  // input items that could not be queued
  std::atomic<std::uint64_t> rfb_inflight_cap{0};
  std::atomic<std::uint64_t> rfb_in_flight{0};  // update requests unanswered after the latest refill
  std::atomic<std::uint64_t> apply_us{0};       // framebuffer lock to release for the latest update
  std::atomic<std::uint64_t> writer_wait_us{0};  // the latest refill's wait for the stream writer
  std::atomic<std::uint64_t> texture_upload_us{0};
  rt::Clock::time_point started_at{};
};

// Whole microseconds from `from` to `to`; 0 when `to` is earlier.
std::uint64_t micros_between(rt::Clock::time_point from, rt::Clock::time_point to);

inline constexpr std::size_t kInputQueueSize = 256;
inline constexpr std::size_t kCutTextQueueSize = 8;
// The server cut-text queue also holds at most this many bytes of text: a new text drops the
// oldest ones until it fits (one text, 16 MiB of ISO-8859-1, is at most this long as UTF-8).
inline constexpr std::size_t kServerCutTextBytes = 32 * 1024 * 1024;

// What the server has shown it takes, learnt during the session.
struct ServerFeatures {
  // An ExtendedDesktopSize rectangle came: SetDesktopSize may be sent. Until then it is not, as
  // servers that never announced it close the connection on it.
  std::atomic<bool> extended_desktop_size{false};
};

// Asked at each ServerCutText whether anyone will take it (the session grants copying out and the
// clipboard switch is on); when not, its bytes are skipped, never held. None: always.
using CutTextWanted = std::function<bool()>;

// A receiving end that one party takes out of a shared handle, under its own lock; whoever looks
// afterwards finds none rather than a moved-from receiver.
template <class T>
class ReceiverSlot {
 public:
  ReceiverSlot(rt::Receiver<T> rx) : rx_(std::move(rx)) {}  // NOLINT: implicit, as a member of aggregates
  ReceiverSlot(ReceiverSlot&& other) noexcept : rx_(other.take()) {}
  ReceiverSlot& operator=(ReceiverSlot&& other) noexcept {
    if (this == &other) return *this;
    auto rx = other.take();
    std::lock_guard lock(mutex_);
    rx_ = std::move(rx);
    return *this;
  }

  std::optional<rt::Receiver<T>> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(rx_, std::nullopt);
  }

 private:
  std::mutex mutex_;
  std::optional<rt::Receiver<T>> rx_;
};

struct RfbHandle {
  std::string desktop_name;
  PixelFormat server_pixel_format;
  std::uint16_t width = 0, height = 0;  // from ServerInit
  std::shared_ptr<SharedFramebuffer> framebuffer;
  std::shared_ptr<PerfCounters> perf;
  rt::Sender<RfbInput> input_tx;
  rt::Sender<std::string> cut_text_tx;            // UTF-8, sent as ClientCutText
  ReceiverSlot<std::string> server_cut_text_rx;  // ServerCutText as UTF-8
  std::shared_ptr<ServerFeatures> features = std::make_shared<ServerFeatures>();
};

// Told the error that ended the server-message loop; without one, the loop logs "RFB pump exited".
using RfbEndReport = std::function<void(const RfbError&)>;

// The in-flight cap from TESSARY_RFB_MAX_INFLIGHT: 1 to 8, 2 when unset or unreadable.
std::uint32_t rfb_max_inflight();
// The same rule over a value (nullopt: the variable is unset).
std::uint32_t parse_max_inflight(std::optional<std::string_view> value);

// Handshake, shared state, the "RFB bounded scheduler active" event, then the detached
// server-message task on the stream's executor. Fails before creating anything.
boost::asio::awaitable<Result<RfbHandle>> rfb_connect(rt::DuplexPipeEnd stream,
                                                      rt::Clock& clock = rt::SystemClock::instance(),
                                                      RfbEndReport on_end = {}, CutTextWanted cut_text_wanted = {});

// The writing side of the stream; every client message is written whole under its lock.
struct StreamWriter {
  explicit StreamWriter(rt::PipeWriteHalf h) : half(std::move(h)) {}
  rt::AsyncMutex mutex;
  rt::PipeWriteHalf half;
};

// Builds the SetDesktopSize message and writes it whole under the writer's lock; nothing is
// written when the screen count is not 1 to 255.
boost::asio::awaitable<Status> write_set_desktop_size(StreamWriter& writer, std::uint16_t width,
                                                      std::uint16_t height, const std::vector<ScreenLayout>& screens);

// Writes input items and cut texts until both queues close or a write fails. SetDesktopSize items
// are dropped while `features` says the server has not offered it.
boost::asio::awaitable<void> run_client_messages(std::shared_ptr<StreamWriter> writer,
                                                 rt::Receiver<RfbInput> input_rx,
                                                 rt::Receiver<std::string> cut_text_rx,
                                                 std::shared_ptr<const ServerFeatures> features);

struct ServerLoop {
  rt::DuplexPipeEnd stream;
  std::shared_ptr<SharedFramebuffer> framebuffer;
  std::shared_ptr<PerfCounters> perf;
  rt::Receiver<RfbInput> input_rx;
  rt::Receiver<std::string> cut_text_rx;
  rt::Sender<std::string> server_cut_text_tx;
  std::uint32_t cap = 2;
  std::uint16_t width = 0, height = 0;
  rt::Clock* clock = &rt::SystemClock::instance();
  RfbEndReport on_end;
  std::shared_ptr<ServerFeatures> features = std::make_shared<ServerFeatures>();
  CutTextWanted cut_text_wanted;
};

// Reads server messages, applies updates and keeps up to `cap` update requests in flight; runs
// until the first error and returns it. On its way out it closes both halves of the stream, so
// the other end sees the RFB client go (its reads end, its writes fail) and the sender stops.
boost::asio::awaitable<RfbError> run_server_messages(ServerLoop loop);

// run_server_messages, then its error to on_end, or else the "RFB pump exited" warning.
boost::asio::awaitable<void> rfb_pump(ServerLoop loop);

}  // namespace tessary::rfb
