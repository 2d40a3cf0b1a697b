// Arbitrary bytes, delivered in random fragments, through the frame reader with every channel
// handler present. Payloads handed on must never exceed the frame cap.

#include "tessary/session/frame_reader.hpp"
#include "tessary/log.hpp"
#include "tessary/runtime/clock.hpp"
#include "tessary/runtime/pipe.hpp"

#include <boost/asio/append.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <array>
#include <cstdlib>
#include <span>

namespace {

namespace asio = boost::asio;
using tessary::mux::Payload;

// Reads come from the input in fragments of 1 to 64 bytes chosen by a seed from the input.
class FragmentedStream {
 public:
  using executor_type = asio::any_io_executor;
  // The low bit is forced on because a xorshift state of zero stays zero for good, so a zero seed
  // starts from 1. The bytes are only borrowed and must outlive the stream.
  FragmentedStream(executor_type ex, std::span<const std::uint8_t> data, std::uint32_t seed)
      : ex_(std::move(ex)), data_(data), state_(seed | 1) {}
  executor_type get_executor() const { return ex_; }

  template <class Buffers, class Token>
  auto async_read_some(const Buffers& buffers, Token&& token) {
    return asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [this](auto handler, const Buffers& bufs) {
          boost::system::error_code ec;
          std::size_t n = 0;
          // Once the input is used up, this and each later read report end of file with zero
          // bytes.
          if (data_.empty()) {
            ec = asio::error::eof;
          } else {
            // One xorshift step per read makes the fragment sizes depend on the seed alone, so an
            // input replays the same way. A state of 130 after the step gives 1 + 130 % 64 = 3
            // bytes, or fewer if less input is left.
            state_ ^= state_ << 13;
            state_ ^= state_ >> 17;
            state_ ^= state_ << 5;
            const std::size_t fragment = std::min<std::size_t>(data_.size(), 1 + state_ % 64);
            n = asio::buffer_copy(bufs, asio::buffer(data_.data(), fragment));
            // The copy may stop short when the caller's buffers are smaller than the fragment, so
            // the view moves on by what was copied and no byte is lost.
            data_ = data_.subspan(n);
          }
          // Posting keeps the handler from running inside the call that started the read. A run of
          // small reads therefore goes through the event loop instead of nesting on the stack.
          asio::post(ex_, asio::append(std::move(handler), ec, n));
        },
        token, buffers);
  }

 private:
  executor_type ex_;
  std::span<const std::uint8_t> data_;
  std::uint32_t state_;
};

struct Codec {
  using Frame = Payload;
  // The first byte's parity decides, so the input can reach both the accepted and the rejected
  // path: 0x02 passes with its bytes unchanged, while 0x03 and an empty payload are refused.
  static std::variant<Frame, std::string> parse(std::span<const std::uint8_t> bytes) {
    if (!bytes.empty() && bytes[0] % 2 == 0) return Payload(bytes.begin(), bytes.end());
    return std::string("printer rejected: odd");
  }
  static std::variant<Payload, std::string> encode(const Frame& frame) { return frame; }
};

void check(std::size_t size) {
  if (size > tessary::mux::max_payload) std::abort();
}

// Checks each payload against the cap until the queue yields nothing more, which ends the loop.
template <class T>
asio::awaitable<void> drain(tessary::rt::Receiver<T> rx) {
  while (auto item = co_await rx.recv()) check(item->size());
}

// Discards what is written to the other end, so a full pipe does not hold the writer up. An error
// on the read, end of file included, ends it.
asio::awaitable<void> drain_pipe(tessary::rt::DuplexPipeEnd end) {
  std::array<std::uint8_t, 4096> buf{};
  for (;;) {
    auto [ec, n] = co_await end.async_read_some(asio::buffer(buf), asio::as_tuple(asio::use_awaitable));
    if (ec) co_return;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A function-local static runs this once per process, not once per input.
  static const bool quiet = [] {
    tessary::log::set_spdlog_enabled(false);
    return true;
  }();
  (void)quiet;
  if (size < 4) return 0;
  // The first four bytes are the seed, lowest byte first: 01 02 00 00 gives 513. The frame bytes
  // start after them, so changing the seed alters the fragments and not the content.
  const std::uint32_t seed = std::uint32_t{data[0]} | std::uint32_t{data[1]} << 8 | std::uint32_t{data[2]} << 16 |
                             std::uint32_t{data[3]} << 24;

  asio::io_context io;
  tessary::rt::FakeClock clock;
  auto pending = std::make_shared<tessary::session::PendingPings>();
  // Numbers 0 to 3 are already outstanding, so the reader does not start with an empty table.
  for (std::uint64_t n = 0; n < 4; ++n) pending->insert(n, clock.now());

  tessary::session::InboundSenders<Payload> senders;
  auto [ptx, prx] = tessary::rt::BoundedQueue<Payload>::create(2);
  senders.printer.emplace(std::move(ptx));
  asio::co_spawn(io, drain(std::move(prx)), asio::detached);
  for (auto* slot : {&senders.clipboard, &senders.files, &senders.chat}) {
    auto [tx, rx] = tessary::rt::BoundedQueue<Payload>::create(2);
    slot->emplace(std::move(tx));
    asio::co_spawn(io, drain(std::move(rx)), asio::detached);
  }
  // The receiver stays in this scope and is read only after the loop has run, so one queued
  // payload fills the queue for the rest of the input.
  auto [atx, arx] = tessary::rt::BoundedQueue<Payload>::create(1);  // audio: kept full, never drained
  senders.audio.emplace(std::move(atx));

  auto [rfb_mux, rfb_client] = tessary::rt::make_duplex_pipe(io.get_executor(), 4096);
  asio::co_spawn(io, drain_pipe(std::move(rfb_client)), asio::detached);
  auto rfb_write = std::move(std::move(rfb_mux).split().second);

  // The senders are moved in so that no copy here keeps the drained queues open after the reader
  // is done.
  asio::co_spawn(io,
                 tessary::session::read_frames<Codec>(std::make_shared<tessary::session::MuxStats>(), std::move(senders),
                                                   FragmentedStream(io.get_executor(), {data + 4, size - 4}, seed),
                                                   std::move(rfb_write), pending, clock),
                 asio::detached);
  io.run();  // the reader ends at the end of input; the drains follow once their queues close
  if (auto item = arx.try_recv()) check(item->size());
  return 0;
}
