// Arbitrary server bytes after a valid handshake, through the whole server-message loop: ZRLE,
// Raw, Cursor, DesktopSize and ExtendedDesktopSize rectangles, cut text and unknown messages.
// What the loop holds on the heap at once is bounded: a picture and the stage its update is
// decoded into, plus a little; an input that makes it hold more (many rectangles kept until their
// update ends) is a crash.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "tessary/log.hpp"
#include "tessary/testing/heap_watch.hpp"
#include "tessary/rfb/handshake.hpp"
#include "tessary/rfb/client.hpp"

namespace {

namespace asio = boost::asio;
using namespace tessary;

// Beyond its two largest blocks (the picture and the stage), the loop holds buffers of a fixed size.
constexpr std::size_t kSmallHoldings = 2u << 20;

const std::vector<std::uint8_t> kHandshake = {
    'R', 'F', 'B', ' ', '0', '0', '3', '.', '0', '0', '8', '\n', 1, 1, 0, 0, 0, 0,  // None, accepted
    0, 64, 0, 48, 32, 24, 0, 1, 0, 255, 0, 255, 0, 255, 16, 8, 0, 0, 0, 0, 0, 0, 0, 1, 'f'};

asio::awaitable<void> serve(rt::PipeWriteHalf& out, const std::vector<std::uint8_t>& bytes) {
  co_await rfb::write_all(out, bytes);
  out.close();
}

asio::awaitable<void> drain(rt::PipeReadHalf& in) {
  std::uint8_t sink[4096];
  for (boost::system::error_code ec; !ec;)
    co_await in.async_read_some(asio::buffer(sink), asio::redirect_error(asio::use_awaitable, ec));
}

// Dropping the handle closes the input queues, so the sender ends with the loop.
asio::awaitable<void> connect(rt::DuplexPipeEnd client) { auto handle = co_await rfb::rfb_connect(std::move(client)); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = [] {
    log::set_spdlog_enabled(false);
    return true;
  }();
  (void)quiet;

  // The heap as this binary's operator new and delete see it, counted from the input's start.
  const testing::HeapWatch heap;
  {
    asio::io_context io;
    auto [client, server] = rt::make_duplex_pipe(io.get_executor());
    auto [server_in, server_out] = std::move(server).split();
    std::vector<std::uint8_t> bytes = kHandshake;
    bytes.insert(bytes.end(), data, data + size);
    // The server writes the bytes and ends its stream; everything the client sends is drained.
    asio::co_spawn(io, serve(server_out, bytes), asio::detached);
    asio::co_spawn(io, drain(server_in), asio::detached);
    asio::co_spawn(io, connect(std::move(client)), asio::detached);
    io.run();
  }
  const std::size_t held = heap.peak(), bound = 2 * heap.largest() + kSmallHoldings;
  if (held > bound) {
    std::fprintf(stderr, "fuzz_zrle: held %zu heap bytes at once, more than %zu\n", held, bound);
    std::abort();
  }
  return 0;
}
