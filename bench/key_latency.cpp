// From an SDL key event to its RFB KeyEvent bytes leaving the client's socket, while a 1920x1080
// photo is updated flat out: SDL event -> window-input layer -> frame input -> keyboard
// translation -> RFB sender -> multiplex writer -> TCP. A loopback proxy between the client and
// the session-server peer watches the client's bytes for the key's message; p50 and p99 are
// counters, manual time the mean.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "tessary/log.hpp"
#include "tessary/runtime/runtime.hpp"
#include "tessary/session/session_runtime.hpp"
#include "tessary/testing/env.hpp"
#include "tessary/testing/session_peer.hpp"
#include "tessary/testing/xvnc.hpp"
#include "tessary/view/keyboard.hpp"
#include "tessary/window_input/input_state.hpp"

namespace {

namespace asio = boost::asio;
namespace ts = tessary::session;
namespace rfb = tessary::rfb;
namespace rt = tessary::rt;
namespace wi = tessary::window_input;
namespace v = tessary::view;
namespace testing = tessary::testing;
using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

// Shared by the desktop, the photo, the refresh requests and the stub window, so window and
// desktop have the same size.
constexpr std::uint32_t kWidth = 1920, kHeight = 1080;
// KeyEvent, down, padding, Insert (0xFF63).
constexpr std::array<std::uint8_t, 8> kInsertDown = {4, 1, 0, 0, 0, 0, 0xFF, 0x63};

// Binds to port 0, so the kernel picks a free port, and hands that port back through the argument.
// A failed socket() also ends in the throw, because bind() then fails on -1.
int listen_loopback(std::uint16_t& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 1) != 0) throw std::runtime_error("listen");
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  port = ntohs(a.sin_port);
  return fd;
}

int connect_loopback(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("connect");
  // Turns off Nagle's algorithm, so small forwarded messages are not held back until earlier data
  // is acknowledged.
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

// Forwards one connection both ways and stamps the moment the client's key message passes.
class Proxy {
 public:
  // Listening starts here, so port() is valid before start() and a client that connects early
  // waits in the backlog.
  explicit Proxy(std::uint16_t upstream) : upstream_(upstream) { listen_fd_ = listen_loopback(port_); }
  ~Proxy() {
    // Shutdown makes blocked accept and read calls return, which lets the threads end so that they
    // can be joined. The descriptors are closed only afterwards; closing first could hand a number
    // still in use to another file.
    for (int fd : {listen_fd_, client_fd_, server_fd_})
      if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
    for (auto& t : threads_) t.join();
    for (int fd : {listen_fd_, client_fd_, server_fd_})
      if (fd >= 0) ::close(fd);
  }
  std::uint16_t port() const { return port_; }
  void start() {
    threads_.emplace_back([this] {
      // Takes exactly one client. The upstream connection is made only once that client has
      // arrived.
      client_fd_ = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client_fd_ < 0) return;
      const int one = 1;
      ::setsockopt(client_fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      server_fd_ = connect_loopback(upstream_);
      // Server-to-client traffic gets a thread of its own. This thread carries the other
      // direction, the only one searched for the key message.
      threads_.emplace_back([this] { pump(server_fd_, client_fd_, false); });
      pump(client_fd_, server_fd_, true);
    });
  }
  // Times the key message was seen, as steady-clock ticks; 0 before the first.
  std::int64_t seen() const { return seen_.load(std::memory_order_acquire); }

 private:
  // Copies bytes until end of file or an error. At the end of input it shuts down only the writing
  // side of the target, so the opposite direction can still finish.
  void pump(int from, int to, bool watch) {
    std::vector<std::uint8_t> buf(1 << 16);
    std::vector<std::uint8_t> tail;  // the end of the previous read, for a message split across reads
    for (;;) {
      const ssize_t n = ::read(from, buf.data(), buf.size());
      if (n <= 0) break;
      if (watch) {
        tail.insert(tail.end(), buf.begin(), buf.begin() + n);
        // Matches the eight bytes anywhere in the stream, so the client must send the message
        // unencrypted and in one piece. A key release has 0 as its second byte and does not match.
        if (std::search(tail.begin(), tail.end(), kInsertDown.begin(), kInsertDown.end()) != tail.end()) {
          // Stamped before the bytes are forwarded, so the upstream write and the server are not
          // part of the latency. The release store pairs with the acquire load in seen().
          seen_.store(Steady::now().time_since_epoch().count(), std::memory_order_release);
          tail.clear();
        } else if (tail.size() > kInsertDown.size()) {
          // A message split across reads has at most seven of its eight bytes in the earlier part,
          // so seven are kept: of 100 bytes the first 93 go.
          tail.erase(tail.begin(), tail.end() - static_cast<std::ptrdiff_t>(kInsertDown.size() - 1));
        }
      }
      // write() may accept only part of the data, so it is repeated from the offset reached.
      for (ssize_t off = 0; off < n;) {
        const ssize_t w = ::write(to, buf.data() + off, static_cast<std::size_t>(n - off));
        if (w <= 0) return;
        off += w;
      }
    }
    ::shutdown(to, SHUT_WR);
  }

  std::uint16_t upstream_, port_ = 0;
  // -1 means not open; the destructor skips such entries.
  int listen_fd_ = -1, client_fd_ = -1, server_fd_ = -1;
  std::vector<std::thread> threads_;
  std::atomic<std::int64_t> seen_{0};
};

// Tells the input layer that the UI claims neither pointer nor keyboard, at zoom 1.
struct Ui final : wi::UiContext {
  float zoom_factor() const override { return 1; }
  bool wants_pointer_input() const override { return false; }
  bool is_using_pointer() const override { return false; }
  bool wants_keyboard_input() const override { return false; }
};

// Stands in for a real window: fixed size and scale, and setters that do nothing.
struct Window final : wi::InputWindow {
  std::uint32_t id() const override { return 0; }
  wi::DisplayKind display_kind() const override { return wi::DisplayKind::none; }
  float scale_factor() const override { return 1; }
  wi::PixelSize inner_size() const override { return {kWidth, kHeight}; }
  void set_cursor_icon(wi::CursorIcon) override {}
  void set_cursor_visible(bool) override {}
  void set_ime_allowed(bool) override {}
  void set_ime_cursor_area(wi::Vec2, wi::Vec2) override {}
};

// Builds the whole chain: client session, proxy, peer, Xvnc. Member order matters, because
// destruction runs in reverse: the runtime goes before the proxy, the proxy before the peer, and
// the peer before the X server it bridges to.
struct Setup {
  testing::Xvnc xvnc{kWidth, kHeight, "latency desk"};
  testing::TempDir dir;
  std::unique_ptr<testing::Background> picture;
  std::unique_ptr<testing::SessionPeer> peer;
  std::unique_ptr<Proxy> proxy;
  rt::Runtime runtime;
  std::shared_ptr<ts::SessionServices> services;
  std::shared_ptr<ts::ScreenState> screen = std::make_shared<ts::ScreenState>(ts::ConnectingScreen{});
  std::shared_ptr<rfb::RfbHandle> rfb;
  std::atomic<bool> stop{false};
  std::thread flood;

  Setup() {
    if (!xvnc.running()) throw std::runtime_error("Xvnc did not start");
    const std::string path = (dir.path() / "photo.xwd").string();
    if (!testing::make_test_image(path, kWidth, kHeight, testing::ImageKind::Photo)) throw std::runtime_error("no image");
    picture = xvnc.show_image(path);
    testing::SessionPeerOptions bridged;
    bridged.bridge_rfb = "127.0.0.1:" + std::to_string(xvnc.port());
    peer = std::make_unique<testing::SessionPeer>(bridged);
    proxy = std::make_unique<Proxy>(peer->port());
    proxy->start();
    // The grant carries the proxy's port, not the peer's, so the client's bytes pass through the
    // watching pump.
    services = std::make_shared<ts::SessionServices>(
        ts::SessionGrant{"sid", "cap", "127.0.0.1:" + std::to_string(proxy->port()), false});
    auto done = std::make_shared<std::promise<ts::SessionOutcome>>();
    auto result = done->get_future();
    // The session is set up on the runtime while the constructor waits for the promise. The
    // outcome is empty on success and holds the error text otherwise.
    runtime.spawn([this, done]() -> asio::awaitable<void> {
      std::shared_ptr<ts::SessionHandlers> handlers = std::make_shared<ts::SessionHandlers>();
      ts::SessionOptions options;
      done->set_value(co_await ts::run_workspace_session(runtime, std::nullopt, std::nullopt, screen, services, false,
                                                           handlers, options));
    });
    if (result.wait_for(30s) != std::future_status::ready) throw std::runtime_error("session timed out");
    if (auto failed = result.get()) throw std::runtime_error(*failed);
    {
      std::lock_guard lock(screen->mutex());
      // The screen began as ConnectingScreen. If it is not a SessionScreen by now, std::get throws
      // and the benchmark is skipped with that message. The shared pointer is copied out so that
      // the lock need not be held later.
      rfb = std::get<ts::SessionScreen>(screen->screen()).record.rfb;
    }
    // Whole-picture updates, one after another, for as long as the benchmark runs.
    flood = std::thread([this] {
      std::uint64_t asked_at = 0;
      while (!stop) {
        const std::uint64_t frames = rfb->perf->frames.load();
        // Asks for the next picture only when the frame count has moved since the last request. At
        // count 5 it asks once, then waits until it reads 6 or more. With the count still at 0 it
        // asks for nothing.
        if (frames != asked_at) {
          asked_at = frames;
          rfb->input_tx.try_send(rfb::input::Refresh{kWidth, kHeight});
        }
        std::this_thread::sleep_for(200us);
      }
    });
  }
  // The flood thread uses rfb, so it is stopped and joined before the session is told to stop and
  // the members are destroyed.
  ~Setup() {
    stop = true;
    flood.join();
    services->stop_requested = services->session_stopped = true;
  }
};

void BM_KeyToSocket(benchmark::State& state) {
  tessary::log::set_spdlog_enabled(false);  // the keyboard's INFO lines stay out of the timing
  std::unique_ptr<Setup> setup;
  try {
    // Any failure in the setup arrives here as an exception and becomes a skipped benchmark with
    // its text.
    setup = std::make_unique<Setup>();
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
    return;
  }
  Window window;
  wi::WindowInputState input = wi::create_input_state(std::make_shared<Ui>(), {});
  v::ViewerState viewer;
  // Takes one event through all the input stages on the calling thread, as a frame of its own. The
  // key must stay the one in kInsertDown, or the proxy will not recognise the message.
  auto key = [&](bool down) {
    SDL_Event e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.keysym.scancode = SDL_SCANCODE_INSERT;
    e.key.keysym.sym = SDLK_INSERT;
    wi::handle_window_event(input, window, e);
    const wi::FrameInput frame = wi::take_frame_input(input, window);
    v::forward_keyboard(*setup->rfb, viewer, {true, frame.modifiers, &frame.events, true, {}, {}});
  };
  std::this_thread::sleep_for(1s);  // updates flowing
  std::vector<double> samples;
  int missed = 0;
  for (auto _ : state) {
    // Read before the key is sent; read later, it could already hold the new stamp and the key
    // would count as missed.
    const std::int64_t before = setup->proxy->seen();
    const auto start = Steady::now();
    key(true);
    while (setup->proxy->seen() == before && Steady::now() - start < 2s) std::this_thread::yield();
    const std::int64_t seen = setup->proxy->seen();
    // No new stamp within two seconds. The miss enters the mean as 2 s but is left out of the
    // samples, so the percentiles cover only keys that were seen.
    if (seen == before) {
      ++missed;
      state.SetIterationTime(2.0);
    } else {
      // Both times come from the steady clock, with ticks taken as nanoseconds. A difference of
      // 85,000 becomes 85 us, and 0.000085 s for SetIterationTime.
      const double us = static_cast<double>(seen - start.time_since_epoch().count()) / 1000.0;
      samples.push_back(us);
      state.SetIterationTime(us / 1e6);
    }
    // Releases the key so that the next round is a fresh press. With manual time, neither this nor
    // the pause counts.
    key(false);
    std::this_thread::sleep_for(3ms);  // a typist's pace, not a flood of keys
  }
  std::sort(samples.begin(), samples.end());
  auto pct = [&](double p) {
    // Picks from the sorted samples by rank: with 500 of them, p50 is index 250 and p99 index 495.
    // The clamp keeps the index inside the array, and no samples at all gives 0.
    return samples.empty() ? 0.0 : samples[std::min(samples.size() - 1, static_cast<std::size_t>(p * static_cast<double>(samples.size())))];
  };
  state.counters["p50_us"] = pct(0.50);
  state.counters["p99_us"] = pct(0.99);
  state.counters["max_us"] = samples.empty() ? 0.0 : samples.back();
  state.counters["missed"] = missed;
  // Shows whether pictures really kept arriving during the measurement.
  state.counters["frames"] = static_cast<double>(setup->rfb->perf->frames.load());
}

// A fixed count avoids trial runs to find one; each call of the function would build the whole
// Setup again and start with empty samples.
BENCHMARK(BM_KeyToSocket)->Iterations(500)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
