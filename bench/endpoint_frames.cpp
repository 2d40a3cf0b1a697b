// Endpoint frames to RGBA: our decode path against bare libpng and TurboJPEG calls on the same
// bytes, and the BGRA swizzle.
#include "tessary/keln/endpoint_frame.hpp"
#include "tessary/testing/images.hpp"

#include <benchmark/benchmark.h>
#include <png.h>
#include <turbojpeg.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

constexpr std::uint32_t kW = 1920, kH = 1080;

// Desktop-like: flat panels, window bars and rows of small text-like marks.
std::vector<std::uint8_t> desktop_rgba() {
  std::vector<std::uint8_t> px(std::size_t(kW) * kH * 4);
  // A fixed seed gives the same picture, and so the same PNG size, in every run.
  std::mt19937 rng(7);
  for (std::uint32_t y = 0; y < kH; ++y) {
    for (std::uint32_t x = 0; x < kW; ++x) {
      std::uint8_t* p = &px[(std::size_t(y) * kW + x) * 4];
      // The pattern repeats every 640 x 360 pixels, which makes 3 x 3 windows. Each spans columns
      // 41 to 599 and rows 31 to 329 of its tile.
      const bool window = (x % 640) > 40 && (x % 640) < 600 && (y % 360) > 30 && (y % 360) < 330;
      const bool bar = window && (y % 360) < 52;
      // The random number is drawn only where the earlier tests hold, so reordering them would
      // change the picture. About one pixel in five turns dark in the first 11 of every 18 rows.
      const bool mark = window && !bar && (y % 18) < 11 && (rng() % 5 == 0);
      const std::uint8_t v = mark ? 30 : bar ? 60 : window ? 242 : 0;
      p[0] = window ? v : 58;
      p[1] = window ? v : 110;
      // Only the blue part differs for a bar, giving 60, 60, 110. Outside a window v is not used
      // and the background colour stands.
      p[2] = window ? (bar ? 110 : v) : 165;
      p[3] = 255;
    }
  }
  return px;
}

const std::vector<std::uint8_t>& png_bytes() {
  // Encoded once, on the first call. Callers fetch the bytes before their timed loop, so neither
  // drawing nor encoding is measured, even when the benchmark function is run again with more
  // iterations.
  static const std::vector<std::uint8_t> bytes = tessary::testing::make_rgba_png(kW, kH, desktop_rgba());
  return bytes;
}

const std::vector<std::uint8_t>& jpeg_bytes() {
  // A photo-like picture rather than the desktop one, so the PNG and JPEG times are not for the
  // same image.
  static const std::vector<std::uint8_t> bytes =
      tessary::testing::make_jpeg(kW, kH, tessary::testing::photo_rgb(kW, kH), TJSAMP_420, 85);
  return bytes;
}

void run_decode(benchmark::State& state, std::string_view codec, const std::vector<std::uint8_t>& bytes) {
  const tessary::keln::FrameView frame{1, codec, kW, kH, bytes};
  for (auto _ : state) {
    auto r = tessary::keln::decode_endpoint_frame(frame);
    // A failed decode marks the whole run as an error, so the time of an early refusal is not
    // reported as a decode time.
    if (!std::holds_alternative<tessary::keln::EndpointFrame>(r)) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(r);
  }
  state.counters["input_bytes"] = double(bytes.size());
}

void BM_DecodePng(benchmark::State& state) { run_decode(state, "png", png_bytes()); }
void BM_DecodeJpeg(benchmark::State& state) { run_decode(state, "jpeg", jpeg_bytes()); }

void BM_BarePng(benchmark::State& state) {
  const auto& bytes = png_bytes();
  for (auto _ : state) {
    png_image image{};
    // libpng checks this field first and refuses the image if it does not match its own version.
    image.version = PNG_IMAGE_VERSION;
    png_image_begin_read_from_memory(&image, bytes.data(), bytes.size());
    // The read call above fills in the format found in the file, so the wanted one is set after
    // it. It must also come before PNG_IMAGE_SIZE, which works out the buffer from it: 1920 * 1080
    // * 4 = 8,294,400 bytes.
    image.format = PNG_FORMAT_RGBA;
    std::vector<std::uint8_t> out(PNG_IMAGE_SIZE(image));
    png_image_finish_read(&image, nullptr, out.data(), 0, nullptr);
    benchmark::DoNotOptimize(out.data());
  }
}

void BM_BareJpeg(benchmark::State& state) {
  const auto& bytes = jpeg_bytes();
  // The handle is made once and reused, while the header read and the output buffer are part of
  // each timed iteration.
  tjhandle tj = tjInitDecompress();
  for (auto _ : state) {
    int w = 0, h = 0, ss = 0, cs = 0;
    tjDecompressHeader3(tj, const_cast<unsigned char*>(bytes.data()), bytes.size(), &w, &h, &ss, &cs);
    std::vector<std::uint8_t> out(std::size_t(w) * h * 4);
    // A pitch of 0 means rows without padding, w * 4 bytes each, which is how the buffer was
    // sized.
    tjDecompress2(tj, const_cast<unsigned char*>(bytes.data()), bytes.size(), out.data(), w, 0, h, TJPF_RGBA, 0);
    benchmark::DoNotOptimize(out.data());
  }
  tjDestroy(tj);
}

void BM_SwizzleBgra(benchmark::State& state) {
  // Both buffers are allocated before the loop, so only the swap is timed.
  std::vector<std::uint8_t> in(std::size_t(kW) * kH * 4, 7), out(in.size());
  for (auto _ : state) {
    tessary::keln::swap_red_blue(in, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(in.size()));
}

BENCHMARK(BM_DecodePng)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BarePng)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeJpeg)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareJpeg)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SwizzleBgra)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
