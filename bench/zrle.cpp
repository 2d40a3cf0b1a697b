// ZRLE decoding of full 1920 × 1080 frames captured from Xvnc at run time, against bare zlib
// inflate of the same compressed bytes. Rectangles are decoded the way the client decodes them,
// in place into a picture of the screen's size that is reused from one update to the next.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "tessary/rfb/handshake.hpp"
#include "tessary/rfb/messages.hpp"
#include "tessary/rfb/update.hpp"
#include "tessary/rfb/zrle.hpp"
#include "tessary/testing/env.hpp"
#include "tessary/testing/xvnc.hpp"

namespace {

namespace asio = boost::asio;
using namespace tessary;

constexpr std::uint16_t kWidth = 1920, kHeight = 1080;

struct Rect {
  std::uint16_t x, y, w, h;
  std::vector<std::uint8_t> data;
};
using Frame = std::vector<Rect>;

// One full-screen update as the server sent it: the ZRLE rectangles' compressed blocks.
asio::awaitable<std::optional<Frame>> capture(asio::ip::tcp::socket& s) {
  auto init = co_await rfb::client_handshake(s);
  if (!init) co_return std::nullopt;
  const auto req = rfb::encode_update_request(false, kWidth, kHeight);
  if (!co_await rfb::write_all(s, req)) co_return std::nullopt;
  for (;;) {
    std::uint8_t type;
    if (!co_await rfb::read_exact(s, std::span(&type, 1))) co_return std::nullopt;
    if (type == 2) continue;
    if (type != 0) co_return std::nullopt;
    std::uint8_t head[3];
    if (!co_await rfb::read_exact(s, head)) co_return std::nullopt;
    Frame frame;
    for (std::uint16_t i = 0, n = rfb::wire::u16(head + 1); i < n; ++i) {
      std::uint8_t r[12];
      if (!co_await rfb::read_exact(s, r)) co_return std::nullopt;
      Rect rect{rfb::wire::u16(r), rfb::wire::u16(r + 2), rfb::wire::u16(r + 4), rfb::wire::u16(r + 6), {}};
      const std::int32_t enc = rfb::wire::s32(r + 8);
      std::size_t skip = 0;
      if (enc == 16) {
        std::uint8_t len[4];
        if (!co_await rfb::read_exact(s, len)) co_return std::nullopt;
        rect.data.resize(rfb::wire::u32(len));
        if (!co_await rfb::read_exact(s, std::span(rect.data))) co_return std::nullopt;
        frame.push_back(std::move(rect));
      } else if (enc == -239) {
        skip = rect.w && rect.h ? std::size_t{rect.h} * (rect.w * 4u + (rect.w + 7u) / 8) : 0;
      } else if (enc == -308) {
        std::uint8_t screens[4];
        if (!co_await rfb::read_exact(s, screens)) co_return std::nullopt;
        skip = std::size_t{screens[0]} * 16;
      } else if (enc != -223) {
        co_return std::nullopt;
      }
      std::vector<std::uint8_t> sink(skip);
      if (skip && !co_await rfb::read_exact(s, std::span(sink))) co_return std::nullopt;
    }
    if (!frame.empty()) co_return frame;
    // Xvnc answers a full request with the screen layout alone first; the pixels follow the next request.
    const auto more = rfb::encode_update_request(true, kWidth, kHeight);
    if (!co_await rfb::write_all(s, more)) co_return std::nullopt;
  }
}

std::optional<Frame> capture_screen(const testing::Xvnc& xvnc, testing::ImageKind kind) {
  testing::TempDir dir;
  const std::string path = (dir.path() / "screen.xwd").string();
  if (!testing::make_test_image(path, kWidth, kHeight, kind)) return std::nullopt;
  auto window = xvnc.show_image(path);
  if (!xvnc.settled_screenshot([](const testing::RgbImage& i) { return i.rgb[0] != 0 || i.rgb[1] != 0; }))
    return std::nullopt;
  asio::io_context io;
  asio::ip::tcp::socket s(io);
  boost::system::error_code ec;
  s.connect({asio::ip::address_v4::loopback(), xvnc.port()}, ec);
  if (ec) return std::nullopt;
  std::optional<Frame> frame;
  asio::co_spawn(io, [&]() -> asio::awaitable<void> { frame = co_await capture(s); }, asio::detached);
  io.run();
  return frame;
}

std::size_t compressed_bytes(const Frame& f) {
  std::size_t n = 0;
  for (const Rect& r : f) n += r.data.size();
  return n;
}

void decode(benchmark::State& state, const Frame& frame) {
  rfb::StagedPicture picture;
  picture.reshape({kWidth, kHeight});
  for (auto _ : state) {
    rfb::ZrleDecoder dec;
    for (const Rect& r : frame) {
      auto out = dec.decode_into(r.w, r.h, r.data, picture.at(r.x, r.y), picture.stride());
      if (!out) {
        state.SkipWithError(out.error().text.c_str());
        return;
      }
    }
    benchmark::DoNotOptimize(picture.at(0, 0));
  }
  state.counters["Mpx/s"] = benchmark::Counter(double(kWidth) * kHeight / 1e6, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["compressed_KiB"] = double(compressed_bytes(frame)) / 1024;
  state.counters["rects"] = double(frame.size());
}

void inflate_only(benchmark::State& state, const Frame& frame) {
  std::vector<std::uint8_t> out(1 << 16);
  std::size_t inflated = 0;
  for (auto _ : state) {
    z_stream z{};
    inflateInit(&z);
    inflated = 0;
    for (const Rect& r : frame) {
      z.next_in = const_cast<Bytef*>(r.data.data());
      z.avail_in = static_cast<uInt>(r.data.size());
      do {
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        if (inflate(&z, Z_NO_FLUSH) < 0) {
          state.SkipWithError("inflate failed");
          inflateEnd(&z);
          return;
        }
        inflated += out.size() - z.avail_out;
      } while (z.avail_in > 0 || z.avail_out == 0);
    }
    inflateEnd(&z);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["Mpx/s"] = benchmark::Counter(double(kWidth) * kHeight / 1e6, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["inflated_KiB"] = double(inflated) / 1024;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  std::vector<std::pair<std::string, Frame>> frames;
  {
    testing::Xvnc xvnc(kWidth, kHeight);
    if (!xvnc.running()) {
      std::fprintf(stderr, "Xvnc did not start\n");
      return 1;
    }
    for (auto [name, kind] : {std::pair{"desktop", testing::ImageKind::Desktop}, {"photo", testing::ImageKind::Photo}}) {
      auto frame = capture_screen(xvnc, kind);
      if (!frame) {
        std::fprintf(stderr, "could not capture the %s screen\n", name);
        return 1;
      }
      frames.emplace_back(name, std::move(*frame));
    }
  }
  for (const auto& [name, frame] : frames) {
    benchmark::RegisterBenchmark(("zrle_decode/" + name).c_str(), decode, std::cref(frame))->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("zlib_inflate/" + name).c_str(), inflate_only, std::cref(frame))->Unit(benchmark::kMillisecond);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
