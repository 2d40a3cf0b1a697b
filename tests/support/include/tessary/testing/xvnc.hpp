#pragma once
// A real RFB server for tests: Xvnc on a free display and loopback port, X tools run against it,
// and screenshots of its root window.

#include <sys/types.h>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tessary::testing {

struct CommandResult {
  int exit_code = -1;  // -1 when the command was killed, timed out or could not start
  std::string out;     // standard output
};

// Runs argv (no shell), feeding `input` to its standard input; kills it after `timeout`.
CommandResult run_command(const std::vector<std::string>& argv, const std::string& input = {},
                          std::chrono::milliseconds timeout = std::chrono::seconds(20));

// A command left running (such as an event logger), stopped by pid on destruction.
class Background {
 public:
  enum class Errors { dropped, with_output };
  explicit Background(const std::vector<std::string>& argv, Errors errors = Errors::dropped);
  ~Background();
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;
  bool running() const { return pid_ > 0; }
  // Everything the command wrote to standard output so far.
  std::string output() const;
  // How the command ended, once it has; nothing while it runs (or never started: see running()).
  std::optional<std::string> ended();

 private:
  pid_t pid_ = -1;
  std::optional<std::string> ended_;
  int out_fd_ = -1;
  mutable std::string out_;
};

struct RgbImage {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> rgb;  // 3 bytes a pixel, row by row
};

enum class ImageKind {
  Desktop,  // flat colours, window frames and text
  Photo,    // a plasma fractal: smooth noise, few repeated pixels
};
// Writes a generated test picture to `path` as XWD, for Xvnc::show_image.
bool make_test_image(const std::string& path, std::uint32_t width, std::uint32_t height, ImageKind kind);

class Xvfb;

// The RFB servers a desktop can be served by.
enum class RfbServer {
  xvnc,       // TigerVNC's Xvnc: ZRLE, takes desktop size requests
  x11vnc,     // x11vnc on an Xvfb desktop: ZRLE, offers desktop size requests and refuses them
  xtightvnc,  // TightVNC 1.3's Xtightvnc: Raw, knows no desktop size requests
};

class Xvnc {
 public:
  // Starts the server with security type None on 127.0.0.1 and waits until it accepts X and RFB
  // clients. running() is false when it could not be started.
  explicit Xvnc(std::uint32_t width = 1024, std::uint32_t height = 768, const std::string& desktop = "tessary-test",
                RfbServer server = RfbServer::xvnc);
  ~Xvnc();
  Xvnc(const Xvnc&) = delete;
  Xvnc& operator=(const Xvnc&) = delete;

  bool running() const { return pid_ > 0; }
  std::uint16_t port() const { return port_; }
  // ":N", for the -display option of X tools.
  const std::string& display() const { return display_; }
  // Runs an X tool with "-display :N" inserted after its name.
  CommandResult x(std::vector<std::string> argv) const;
  // The root window via xwd, as RGB.
  std::optional<RgbImage> screenshot() const;
  // A screenshot once two taken in a row agree and `ready` accepts it (within 10 s).
  template <class Pred>
  std::optional<RgbImage> settled_screenshot(Pred ready) const {
    std::optional<RgbImage> last;
    for (int i = 0; i < 100; ++i) {
      auto shot = screenshot();
      if (shot && last && shot->rgb == last->rgb && ready(*shot)) return shot;
      last = std::move(shot);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return std::nullopt;
  }
  // Shows an image file (any format ImageMagick reads) in a borderless window at 0,0.
  std::unique_ptr<Background> show_image(const std::string& path) const;

 private:
  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
  std::string display_;
  std::unique_ptr<Xvfb> desktop_;  // the X server x11vnc serves
};

// What passed through a shim towards the server.
class ShimTap {
 public:
  void add(const std::uint8_t* p, std::size_t n) {
    std::lock_guard lock(mutex_);
    to_server_.insert(to_server_.end(), p, p + n);
  }
  std::vector<std::uint8_t> to_server() const {
    std::lock_guard lock(mutex_);
    return to_server_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::uint8_t> to_server_;
};

namespace shim_detail {

namespace asio = boost::asio;

// Copies from `from` to `to` (both on one strand), holding each chunk back until `delay` after it was read; closes
// both when either direction ends.
template <class From, class To>
asio::awaitable<void> copy(std::shared_ptr<From> from, std::shared_ptr<To> to, std::chrono::milliseconds delay,
                           std::shared_ptr<ShimTap> tap) {
  using Clock = std::chrono::steady_clock;
  struct Chunk {
    Clock::time_point due;
    std::vector<std::uint8_t> bytes;
  };
  auto queue = std::make_shared<std::deque<Chunk>>();
  auto reading = std::make_shared<bool>(true);
  auto wake = std::make_shared<asio::steady_timer>(co_await asio::this_coro::executor);
  // The reader queues chunks; this coroutine writes them when due.
  asio::co_spawn(
      wake->get_executor(),
      [from, queue, reading, delay, wake]() -> asio::awaitable<void> {
        std::uint8_t buf[65536];
        for (;;) {
          boost::system::error_code ec;
          const std::size_t n = co_await from->async_read_some(asio::buffer(buf), asio::redirect_error(asio::use_awaitable, ec));
          if (ec) break;
          queue->push_back({Clock::now() + delay, std::vector<std::uint8_t>(buf, buf + n)});
          wake->cancel();
        }
        *reading = false;
        wake->cancel();
      },
      asio::detached);
  for (;;) {
    boost::system::error_code ec;
    if (queue->empty()) {
      if (!*reading) break;
      wake->expires_at(Clock::time_point::max());
      co_await wake->async_wait(asio::redirect_error(asio::use_awaitable, ec));
      continue;
    }
    if (queue->front().due > Clock::now()) {
      wake->expires_at(queue->front().due);
      co_await wake->async_wait(asio::redirect_error(asio::use_awaitable, ec));
      continue;
    }
    Chunk c = std::move(queue->front());
    queue->pop_front();
    if (tap) tap->add(c.bytes.data(), c.bytes.size());
    co_await asio::async_write(*to, asio::buffer(c.bytes), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) break;
  }
  from->close();
  to->close();
}

}  // namespace shim_detail

// Joins a client's byte stream (a pipe end) to the RFB server on 127.0.0.1:port, optionally
// holding every chunk back by `delay` in each direction. Runs on the stream's executor until
// either side ends. Returns nullptr when the server cannot be reached.
template <class Stream>
std::shared_ptr<ShimTap> start_shim(Stream end, std::uint16_t port,
                                    std::chrono::milliseconds delay = std::chrono::milliseconds(0)) {
  namespace asio = boost::asio;
  auto strand = asio::make_strand(end.get_executor());
  auto socket = std::make_shared<asio::ip::tcp::socket>(strand);
  boost::system::error_code ec;
  socket->connect({asio::ip::address_v4::loopback(), port}, ec);
  if (ec) return nullptr;
  socket->set_option(asio::ip::tcp::no_delay(true));
  auto stream = std::make_shared<Stream>(std::move(end));
  auto tap = std::make_shared<ShimTap>();
  asio::co_spawn(strand, shim_detail::copy(stream, socket, delay, tap), asio::detached);
  asio::co_spawn(strand, shim_detail::copy(socket, stream, delay, nullptr), asio::detached);
  return tap;
}

}  // namespace tessary::testing
