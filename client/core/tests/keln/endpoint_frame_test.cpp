/*
 * Feeds small hand-made frames to decode_endpoint_frame, which returns either RGBA pixels or a
 * text reason, and then to apply_endpoint_frame, which stores that outcome in a KelnRelayState.
 * The decoding tests cover raw pixels, PNG and JPEG, with exact refusal texts and size limits
 * checked against headers that claim far more than they carry. The applying tests send several
 * frames through one state, because what matters there is what a frame leaves behind: picture,
 * status, error, generation and the record of logged frames.
 */
#include "tessary/keln/endpoint_frame.hpp"

#include "tessary/log.hpp"
#include "tessary/testing/images.hpp"

#include <gtest/gtest.h>

#include <zlib.h>

#include <cstdlib>

namespace tessary::keln {
namespace {

using tessary::testing::make_flat_jpeg;
using tessary::testing::make_png;
using tessary::testing::make_rgba_png;

// The codec is only a view, so the caller's string must outlive the result. The tests therefore
// decode in the same expression that builds the view.
FrameView view(std::string_view codec, std::uint32_t w, std::uint32_t h, const std::vector<std::uint8_t>& payload,
               std::uint64_t frame_id = 7) {
  return FrameView{frame_id, codec, w, h, payload};
}

// Turns a success into a fixed text, so comparing it with an expected reason fails with a readable
// message instead of throwing on the wrong alternative.
std::string reason(const std::variant<EndpointFrame, std::string>& r) {
  const auto* s = std::get_if<std::string>(&r);
  return s ? *s : "<decoded>";
}

TEST(DecodeEndpointFrame, RefusalsCarryTheirReason) {
  // A 2x1 picture takes 2 x 1 x 4 = 8 bytes, so eight fits, seven is one short and empty has none.
  const std::vector<std::uint8_t> seven(7), eight(8), empty;
  // The expected texts show how names are treated: they are lower-cased, "rgba" and "bgra" are
  // reported as raw-rgba and raw-bgra, and an unknown name is cut to 1,024 characters plus an
  // ellipsis. The last rows straddle the pixel limit: 16,384 x 4,097 is 67,125,248, over 2^26,
  // while 16,384 x 4,096 is exactly 2^26 and goes on to fail on its length.
  struct Case {
    std::string codec;
    std::uint32_t w, h;
    const std::vector<std::uint8_t>* payload;
    std::string want;
  } cases[] = {
      {"rgba", 0, 1, &eight, "empty frame dimensions"},
      {"rgba", 1, 0, &eight, "empty frame dimensions"},
      {"webp", 2, 1, &eight, "unsupported frame codec: webp"},
      {"raw_rgba", 2, 1, &eight, "unsupported frame codec: raw_rgba"},
      {"RGB", 2, 1, &eight, "unsupported frame codec: rgb"},
      {std::string(5000, 'X'), 2, 1, &eight, "unsupported frame codec: " + std::string(1024, 'x') + "\u2026"},
      {"raw-rgba", 2, 1, &seven, "raw-rgba payload length mismatch: expected 8, got 7"},
      {"BGRA", 2, 1, &seven, "raw-bgra payload length mismatch: expected 8, got 7"},
      {"rgba", 2, 1, &empty, "raw-rgba payload length mismatch: expected 8, got 0"},
      {"JPEG", 2, 1, &empty, "jpeg decode: empty image data"},
      {"png", 2, 1, &eight, "png decode: unrecognised image format"},
      // 2^31 x 2^31 pixels: only the final multiplication by four overflows.
      {"rgba", 0x80000000u, 0x80000000u, &eight, "frame dimensions overflow"},
      // Raw pictures keep to the decoded images' limits: 16,384 a side and 2^26 pixels.
      {"rgba", 4194304, 1, &eight, "raw-rgba image too large: 4194304x1"},
      {"bgra", 1, 16385, &eight, "raw-bgra image too large: 1x16385"},
      {"rgba", 16384, 4097, &eight, "raw-rgba image too large: 16384x4097"},
      {"rgba", 16384, 4096, &eight, "raw-rgba payload length mismatch: expected 268435456, got 8"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(reason(decode_endpoint_frame(view(c.codec, c.w, c.h, *c.payload))), c.want) << c.codec;
  }
}

TEST(DecodeEndpointFrame, RawCodecsInAnyCase) {
  const std::vector<std::uint8_t> pixel = {10, 20, 30, 40};
  for (std::string codec : {"RAW-RGBA", "Rgba"}) {
    auto r = decode_endpoint_frame(view(codec, 1, 1, pixel, 3));
    ASSERT_TRUE(std::holds_alternative<EndpointFrame>(r)) << reason(r);
    EXPECT_EQ(std::get<EndpointFrame>(r).rgba, pixel);
    EXPECT_EQ(std::get<EndpointFrame>(r).frame_id, 3u);
  }
  for (std::string codec : {"raw-bgra", "BGRA"}) {
    auto r = decode_endpoint_frame(view(codec, 1, 1, pixel));
    ASSERT_TRUE(std::holds_alternative<EndpointFrame>(r)) << reason(r);
    // Only the first and third bytes trade places: 10, 20, 30, 40 becomes 30, 20, 10, 40, with
    // green and alpha where they were.
    EXPECT_EQ(std::get<EndpointFrame>(r).rgba, (std::vector<std::uint8_t>{30, 20, 10, 40}));
  }
}

TEST(DecodeEndpointFrame, SwizzleHandlesEveryPixelOfALongRow) {
  // 37 pixels leave a remainder for any loop working in blocks of 4, 8 or 16, so the tail is
  // tested too. The 148 bytes all hold different values, so a byte taken from the wrong place
  // shows up.
  std::vector<std::uint8_t> in(4 * 37), out(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) in[i] = static_cast<std::uint8_t>(i);
  swap_red_blue(in, out);
  for (std::size_t p = 0; p < 37; ++p) {
    EXPECT_EQ(out[p * 4], in[p * 4 + 2]);
    EXPECT_EQ(out[p * 4 + 1], in[p * 4 + 1]);
    EXPECT_EQ(out[p * 4 + 2], in[p * 4]);
    EXPECT_EQ(out[p * 4 + 3], in[p * 4 + 3]);
  }
}

TEST(DecodeEndpointFrame, PngColourTypesBecomeRgba) {
  // Grey is copied to all three colours, and alpha is 255 where the image has none. In the palette
  // case the indices 1, 0 pick blue with alpha 64, then red with alpha 255. The 16-bit sample
  // 0x8080 comes out as 128.
  struct Case {
    const char* name;
    testing::PngSpec spec;
    std::vector<std::uint8_t> want;
  } cases[] = {
      {"rgba", {2, 1, 8, PNG_COLOR_TYPE_RGBA, {1, 2, 3, 4, 250, 251, 252, 253}, {}, {}},
       {1, 2, 3, 4, 250, 251, 252, 253}},
      {"grey", {2, 1, 8, PNG_COLOR_TYPE_GRAY, {0, 200}, {}, {}}, {0, 0, 0, 255, 200, 200, 200, 255}},
      {"grey with alpha", {1, 1, 8, PNG_COLOR_TYPE_GRAY_ALPHA, {90, 128}, {}, {}}, {90, 90, 90, 128}},
      {"palette with tRNS",
       {2, 1, 8, PNG_COLOR_TYPE_PALETTE, {1, 0}, {{255, 0, 0}, {0, 0, 255}}, {255, 64}},
       {0, 0, 255, 64, 255, 0, 0, 255}},
      {"16-bit rgb",
       {1, 1, 16, PNG_COLOR_TYPE_RGB, {0xff, 0xff, 0x00, 0x00, 0x80, 0x80}, {}, {}},
       {255, 0, 128, 255}},
  };
  for (const auto& c : cases) {
    auto r = decode_endpoint_frame(view("png", c.spec.width, c.spec.height, make_png(c.spec)));
    ASSERT_TRUE(std::holds_alternative<EndpointFrame>(r)) << c.name << ": " << reason(r);
    const auto& f = std::get<EndpointFrame>(r);
    EXPECT_EQ(f.rgba, c.want) << c.name;
    EXPECT_EQ(f.rgba.size(), f.width * f.height * 4) << c.name;
  }
}

TEST(DecodeEndpointFrame, FormatComesFromTheBytesNotTheCodecName) {
  const auto png = make_rgba_png(1, 1, {9, 8, 7, 6});
  auto r = decode_endpoint_frame(view("jpeg", 1, 1, png));
  ASSERT_TRUE(std::holds_alternative<EndpointFrame>(r)) << reason(r);
  EXPECT_EQ(std::get<EndpointFrame>(r).rgba, (std::vector<std::uint8_t>{9, 8, 7, 6}));

  // A broken image still names the codec that was sent, lower-cased.
  auto truncated = png;
  // Thirty bytes keep the signature and the header fields but end one byte into the header's
  // checksum. The data is still recognised as PNG, so the failure comes from decoding.
  truncated.resize(30);
  EXPECT_EQ(reason(decode_endpoint_frame(view("JPG", 1, 1, truncated))).rfind("jpg decode: ", 0), 0u);
}

TEST(DecodeEndpointFrame, JpegKeepsItsOwnSizeWhenTheMetadataDiffers) {
  log::Capture capture;
  const auto jpeg = make_flat_jpeg(800, 600, 200, 100, 50);
  auto r = decode_endpoint_frame(view("jpg", 1024, 768, jpeg));
  ASSERT_TRUE(std::holds_alternative<EndpointFrame>(r)) << reason(r);
  const auto& f = std::get<EndpointFrame>(r);
  EXPECT_EQ(f.width, 800u);
  EXPECT_EQ(f.height, 600u);
  ASSERT_EQ(f.rgba.size(), 800u * 600u * 4u);
  // Samples the first, a middle and the last pixel; half of 1,920,000 is divisible by four, so it
  // falls on a pixel's start. JPEG is lossy, hence the tolerance of 2 on the colours, while alpha
  // is exactly 255.
  for (std::size_t i : {std::size_t{0}, f.rgba.size() / 2, f.rgba.size() - 4}) {
    EXPECT_NEAR(f.rgba[i], 200, 2);
    EXPECT_NEAR(f.rgba[i + 1], 100, 2);
    EXPECT_NEAR(f.rgba[i + 2], 50, 2);
    EXPECT_EQ(f.rgba[i + 3], 255);
  }
  auto events = capture.with_message("keln-support: compressed frame dimensions differ from metadata");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(*events[0].field("expected_width"), "1024");
  EXPECT_EQ(*events[0].field("actual_height"), "600");
}

// IHDR only: a decoder that trusted it would reserve about 16 GB before finding no image data.
std::vector<std::uint8_t> png_header_only(std::uint32_t w, std::uint32_t h) {
  testing::PngSpec spec{1, 1, 8, PNG_COLOR_TYPE_RGBA, {0, 0, 0, 0}, {}, {}};
  auto png = make_png(spec);
  // PNG numbers are big-endian: 65,000 is written as 00 00 fd e8. Width sits at byte 16, after the
  // 8-byte signature and the chunk's length and type, and height at byte 20. The checksum must be
  // redone afterwards, or the decoder could refuse the file for that instead of its size.
  auto put32 = [&](std::size_t at, std::uint32_t v) {
    png[at] = std::uint8_t(v >> 24), png[at + 1] = std::uint8_t(v >> 16), png[at + 2] = std::uint8_t(v >> 8),
    png[at + 3] = std::uint8_t(v);
  };
  put32(16, w);
  put32(20, h);
  // The IHDR checksum covers the chunk type and data (bytes 12..28).
  put32(29, static_cast<std::uint32_t>(crc32(0, png.data() + 12, 17)));
  return png;
}

TEST(DecodeEndpointFrame, OversizedImagesAreRefusedFromTheirHeader) {
  EXPECT_EQ(reason(decode_endpoint_frame(view("png", 1, 1, png_header_only(65000, 65000)))),
            "png decode: image too large");
  EXPECT_EQ(reason(decode_endpoint_frame(view("png", 1, 1, png_header_only(16385, 1)))),
            "png decode: image too large");
  // 16,384 x 4,097 is within each side's limit but over 2^26 pixels.
  EXPECT_EQ(reason(decode_endpoint_frame(view("png", 1, 1, png_header_only(16384, 4097)))),
            "png decode: image too large");

  // A JPEG whose frame header claims 60,000 x 60,000.
  auto jpeg = make_flat_jpeg(8, 8, 1, 2, 3);
  // Starts after the two-byte start marker and stops while eight more bytes remain, so the writes
  // stay inside the buffer. 0xea60 is 60,000. If no such header were found, the image would remain
  // a valid 8x8 one and the check below would report "<decoded>".
  for (std::size_t i = 2; i + 8 < jpeg.size(); ++i) {
    if (jpeg[i] == 0xff && jpeg[i + 1] == 0xc0) {  // SOF0: length(2) precision(1) height(2) width(2)
      jpeg[i + 5] = 0xea, jpeg[i + 6] = 0x60, jpeg[i + 7] = 0xea, jpeg[i + 8] = 0x60;
      break;
    }
  }
  EXPECT_EQ(reason(decode_endpoint_frame(view("jpeg", 8, 8, jpeg))), "jpeg decode: image too large");
}

// The state lives for one test and carries over between its apply calls, so each frame meets what
// the previous ones left.
class ApplyEndpointFrame : public ::testing::Test {
 protected:
  KelnRelayState state;
  void apply(std::string_view codec, std::uint32_t w, std::uint32_t h, const std::vector<std::uint8_t>& payload,
             std::uint64_t id) {
    apply_endpoint_frame(view(codec, w, h, payload, id), state, "e", "s", "j");
  }
};

TEST_F(ApplyEndpointFrame, AFailureKeepsThePictureAndTheNextFrameClearsIt) {
  apply("rgba", 1, 1, {1, 2, 3, 4}, 0);
  const auto first = state.frame;
  ASSERT_TRUE(first);
  EXPECT_EQ(state.status, "Receiving video: 1x1 frame 0");
  EXPECT_EQ(state.frame_generation, 1u);

  apply("webp", 1, 1, {1, 2, 3, 4}, 1);
  EXPECT_EQ(state.error, "Frame decode failed: unsupported frame codec: webp");
  // A refused frame sets the error and nothing else: the old picture, its status and its
  // generation all stay.
  EXPECT_EQ(state.frame, first);
  EXPECT_EQ(state.status, "Receiving video: 1x1 frame 0");
  EXPECT_EQ(state.frame_generation, 1u);

  // The same frame id again, with new pixels, is a new picture.
  apply("rgba", 1, 1, {5, 6, 7, 8}, 0);
  EXPECT_FALSE(state.error);
  ASSERT_TRUE(state.frame);
  EXPECT_EQ(state.frame->rgba, (std::vector<std::uint8_t>{5, 6, 7, 8}));
  // The generation counts accepted pictures, not ids, so it moves from 1 to 2 although both frames
  // have id 0. A reader comparing ids would miss the change.
  EXPECT_EQ(state.frame_generation, 2u);
}

TEST_F(ApplyEndpointFrame, ARawFrameOverTheSideLimitIsRefusedNotShown) {
  // 16 MiB of pixels, as the payload cap lets through, in one row.
  apply("raw-rgba", 4194304, 1, std::vector<std::uint8_t>(std::size_t{16} << 20, 0x7f), 0);
  EXPECT_EQ(state.error, "Frame decode failed: raw-rgba image too large: 4194304x1");
  EXPECT_FALSE(state.frame);
  EXPECT_EQ(state.status, "Connecting to endpoint relay");
  EXPECT_EQ(state.frame_generation, 0u);
}

TEST_F(ApplyEndpointFrame, StatusNamesTheAnnouncedSizeAndTheFrameKeepsItsOwn) {
  apply("jpeg", 1024, 768, make_flat_jpeg(800, 600, 0, 0, 0), 42);
  EXPECT_EQ(state.status, "Receiving video: 1024x768 frame 42");
  ASSERT_TRUE(state.frame);
  EXPECT_EQ(state.frame->width, 800u);
  EXPECT_EQ(state.frame->height, 600u);
  EXPECT_EQ(state.frame->frame_id, 42u);
}

TEST_F(ApplyEndpointFrame, OnlyTheFirstFramesAndEvery120thAreLoggedEachOnce) {
  log::Capture capture;
  const std::vector<std::uint8_t> pixel = {1, 2, 3, 4};
  // Repeated and earlier ids are frames like any other, but log nothing more.
  for (std::uint64_t id : {0, 1, 2, 3, 4, 119, 120, 121, 240, 0, 0, 3, 3, 120, 240, 240, 241})
    apply("rgba", 1, 1, pixel, id);
  EXPECT_EQ(state.frame_generation, 17u);
  std::vector<std::string> logged;
  for (const auto& e : capture.with_message("keln-support: received native endpoint frame")) {
    logged.push_back(*e.field("frame_id"));
    EXPECT_EQ(*e.field("endpoint_id"), "e");
    EXPECT_EQ(*e.field("codec"), "rgba");
  }
  EXPECT_EQ(logged, (std::vector<std::string>{"0", "1", "2", "3", "120", "240"}));

  // A new connection starts the sampling over.
  state.logged_frames = {};
  capture.clear();
  for (std::uint64_t id : {0, 0, 120}) apply("rgba", 1, 1, pixel, id);
  EXPECT_EQ(capture.with_message("keln-support: received native endpoint frame").size(), 2u);
}

}  // namespace
}  // namespace tessary::keln
