#pragma once
// A frame reader wired to in-memory peers on one io_context driven by the test thread: the
// "server" writes into a pipe that stands for the connection, the test holds every handler queue
// and the RFB client's end of the RFB pipe.

#include "tessary/session/frame_reader.hpp"
#include "tessary/log.hpp"
#include "tessary/runtime/clock.hpp"
#include "tessary/runtime/pipe.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/read.hpp>

#include <array>

#include <exception>
#include <string>
#include <vector>

namespace tessary::session::testing {

struct TestPrinterFrame {
  std::string text;
};

// Accepts payloads that start with "job"; anything else fails with a codec-like text.
struct TestPrinterCodec {
  using Frame = TestPrinterFrame;
  static inline int calls = 0;
  static std::variant<Frame, std::string> parse(std::span<const std::uint8_t> bytes) {
    ++calls;
    std::string text(bytes.begin(), bytes.end());
    if (text.rfind("job", 0) == 0) return Frame{text};
    return std::string("printer rejected: printer: id missing or too long");
  }
  // Frames whose text starts with "job" encode as that text; others fail their checks.
  static std::variant<mux::Payload, std::string> encode(const Frame& frame) {
    if (frame.text.rfind("job", 0) == 0) return mux::Payload(frame.text.begin(), frame.text.end());
    return std::string("printer: id missing or too long");
  }
};

inline mux::Payload bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

inline mux::Payload filled(std::size_t n, std::uint8_t seed) {
  mux::Payload p(n);
  for (std::size_t i = 0; i < n; ++i) p[i] = static_cast<std::uint8_t>(seed + i);
  return p;
}

class ReaderFixture {
 public:
  using PayloadQueue = rt::BoundedQueue<mux::Payload>;

  struct Queues {
    std::optional<rt::Receiver<TestPrinterFrame>> printer;
    std::optional<PayloadQueue::Receiver> clipboard, files, audio, chat;
  };

  // Creates every handler queue with `capacity`; with 0 the session has none.
  explicit ReaderFixture(std::size_t capacity = 32, bool with_stats = true) {
    TestPrinterCodec::calls = 0;
    if (with_stats) stats = std::make_shared<MuxStats>();
    InboundSenders<TestPrinterFrame> senders;
    if (capacity > 0) {
      auto [ps, pr] = rt::BoundedQueue<TestPrinterFrame>::create(capacity);
      senders.printer.emplace(std::move(ps));
      queues.printer.emplace(std::move(pr));
      attach(senders.clipboard, queues.clipboard, capacity);
      attach(senders.files, queues.files, capacity);
      attach(senders.audio, queues.audio, capacity);
      attach(senders.chat, queues.chat, capacity);
    }
    auto [conn_client, conn_server] = rt::make_duplex_pipe(io.get_executor(), 1 << 22);
    auto [rfb_mux, rfb_client] = rt::make_duplex_pipe(io.get_executor());
    server.emplace(std::move(conn_server));
    rfb.emplace(std::move(rfb_client));
    auto [conn_read, conn_write] = std::move(conn_client).split();
    conn_write_keep.emplace(std::move(conn_write));
    auto [rfb_read_unused, rfb_write] = std::move(rfb_mux).split();
    boost::asio::co_spawn(io,
                          read_frames<TestPrinterCodec>(stats, std::move(senders), std::move(conn_read),
                                                        std::move(rfb_write), pending, clock, nullptr, liveness),
                          [this](std::exception_ptr e) {
                            failure = e;
                            reader_done = true;
                          });
    boost::asio::co_spawn(io, consume_rfb(), boost::asio::detached);
  }

  // Runs every handler that is ready, until nothing is.
  void settle() {
    io.restart();
    while (io.poll() > 0) {
    }
  }

  void send(std::uint8_t channel, mux::Payload payload) {
    boost::asio::co_spawn(
        io,
        [this, channel, p = std::move(payload)]() -> boost::asio::awaitable<void> {
          auto err = co_await mux::write_frame(*server, mux::MuxFrame{1, channel, p});
          if (err) write_errors.push_back(err->text());
        },
        boost::asio::detached);
  }

  void send_raw(std::vector<std::uint8_t> bytes) {
    boost::asio::co_spawn(
        io,
        [this, b = std::move(bytes)]() -> boost::asio::awaitable<void> {
          co_await boost::asio::async_write(*server, boost::asio::buffer(b), boost::asio::use_awaitable);
        },
        boost::asio::detached);
  }

  // The server closes the connection (after what it has written).
  void close_connection() { server->close(); }

  // The RFB client releases its end of the RFB pipe.
  void close_rfb_client() {
    rfb->close();
    settle();
  }

  rt::FakeClock clock;
  std::shared_ptr<Liveness> liveness = std::make_shared<Liveness>(clock);
  std::shared_ptr<MuxStats> stats;
  std::shared_ptr<PendingPings> pending = std::make_shared<PendingPings>();
  Queues queues;
  std::optional<rt::DuplexPipeEnd> server;
  std::optional<rt::DuplexPipeEnd> rfb;
  std::optional<rt::PipeWriteHalf> conn_write_keep;
  std::vector<std::uint8_t> rfb_bytes;  // what the RFB client end has read
  bool reader_done = false;
  std::exception_ptr failure;
  std::vector<std::string> write_errors;
  // Last, so that it is destroyed first: the coroutines parked on it go before what they use.
  boost::asio::io_context io;

 private:
  boost::asio::awaitable<void> consume_rfb() {
    std::array<std::uint8_t, 8192> buf{};
    for (;;) {
      auto [ec, n] = co_await rfb->async_read_some(boost::asio::buffer(buf),
                                                   boost::asio::as_tuple(boost::asio::use_awaitable));
      if (ec) co_return;
      rfb_bytes.insert(rfb_bytes.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(n));
    }
  }

  static void attach(std::optional<rt::Sender<mux::Payload>>& s, std::optional<PayloadQueue::Receiver>& r,
                     std::size_t capacity) {
    auto [tx, rx] = PayloadQueue::create(capacity);
    s.emplace(std::move(tx));
    r.emplace(std::move(rx));
  }
};

}  // namespace tessary::session::testing
