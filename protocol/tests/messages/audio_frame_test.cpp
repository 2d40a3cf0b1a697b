/*
 * Checks how one audio frame travels between JSON text and the AudioFrame struct. The same kFrame
 * serves as the expected result of reading and as the input of writing, so both directions are
 * held to one value. Refusals are compared by message and by the beginning of the input that had
 * been taken when the fault was found. The last test runs a reused AudioFrameReader next to
 * decode_audio_frame, which acts as the reference for values and errors alike.
 */
#include "tessary/protocol/audio_frame.hpp"

#include <gtest/gtest.h>

#include "error_case.hpp"

namespace tessary::protocol {
namespace {

using testing::ErrorCase;

// The values follow the struct's declaration order, which is also the element order of the array
// form: seq, codec, sample_rate, channels, samples_per_channel, payload_len, payload. Reordering
// the struct would break this initializer and the array cases together.
const AudioFrame kFrame{9, AudioCodec::PcmS16le, 48000, 2, 960, 4, {1, 0, 255, 127}};

TEST(AudioFrame, ReadsObjectInAnyOrderAndArrayForm) {
  // Unknown members are skipped whatever their nesting, and may even repeat, as "x" does; only
  // known members are held to one occurrence. The codec reads as a plain string or as an object
  // with the variant name as key and null as value. The last row puts the integer fields at the
  // maximum of their width, for example 255 for the u8 channels.
  const struct {
    std::string_view text;
    AudioFrame frame;
  } cases[] = {
      {R"({"seq":9,"codec":"pcm_s16le","sample_rate":48000,"channels":2,"samples_per_channel":960,)"
       R"("payload_len":4,"payload":[1,0,255,127]})",
       kFrame},
      {R"({"payload":[1,0,255,127],"payload_len":4,"samples_per_channel":960,"channels":2,"sample_rate":48000,)"
       R"("codec":"pcm_s16le","seq":9})",
       kFrame},
      {R"({"seq":9,"x":{"y":[[],{"z":null}]},"codec":"pcm_s16le","sample_rate":48000,"channels":2,)"
       R"("samples_per_channel":960,"payload_len":4,"payload":[1,0,255,127],"x":"again"})",
       kFrame},
      {R"([9,"pcm_s16le",48000,2,960,4,[1,0,255,127]])", kFrame},
      {R"([9,{"pcm_s16le":null},48000,2,960,4,[1,0,255,127]])", kFrame},
      // Nothing is compared at this layer: an opus frame, zeros and a wrong length all read.
      {R"({"seq":0,"codec":"opus","sample_rate":0,"channels":0,"samples_per_channel":0,"payload_len":7,)"
       R"("payload":[]} )",
       {0, AudioCodec::Opus, 0, 0, 0, 7, {}}},
      {R"([18446744073709551615,"opus",4294967295,255,4294967295,18446744073709551615,[]])",
       {18446744073709551615u, AudioCodec::Opus, 4294967295u, 255, 4294967295u, 18446744073709551615u, {}}},
  };
  for (const auto& c : cases) {
    const auto r = decode_audio_frame(c.text);
    // The assertion has to stop the test here, because the next line dereferences the result.
    ASSERT_TRUE(r) << c.text << ": " << r.error().display();
    EXPECT_EQ(*r, c.frame) << c.text;
  }
}

TEST(AudioFrame, WrittenFormKeepsDeclarationOrderAndReadsBack) {
  const std::string text = json::write(kFrame).value();
  EXPECT_EQ(text, R"({"seq":9,"codec":"pcm_s16le","sample_rate":48000,"channels":2,"samples_per_channel":960,)"
                  R"("payload_len":4,"payload":[1,0,255,127]})");
  EXPECT_EQ(*decode_audio_frame(text), kFrame);
}

TEST(AudioFrame, RefusesWithExactTextsAndPositions) {
  // The third text is the part of the input consumed at the refusal. A repeated key stops right
  // after its second name, while a missing field shows only once the closing brace is read. With
  // both seq and payload absent, seq is named, being declared first. A short array is refused
  // after its bracket with its length, 6 here, but an eighth element is refused at its first
  // character as trailing.
  const ErrorCase cases[] = {
      {R"({"seq":1,"codec":"opus","sample_rate":1,"channels":1,"samples_per_channel":1,"payload":[]})",
       "missing field `payload_len`",
       R"({"seq":1,"codec":"opus","sample_rate":1,"channels":1,"samples_per_channel":1,"payload":[]})"},
      {R"({"codec":"opus","sample_rate":1,"channels":1,"samples_per_channel":1,"payload_len":0})",
       "missing field `seq`", R"({"codec":"opus","sample_rate":1,"channels":1,"samples_per_channel":1,"payload_len":0})"},
      {R"({"seq":1,"seq":2})", "duplicate field `seq`", R"({"seq":1,"seq")"},
      {R"({"channels":256})", "invalid value: integer `256`, expected u8", R"({"channels":256)"},
      {R"({"sample_rate":48000.0})", "invalid type: floating point `48000.0`, expected u32", R"({"sample_rate":48000.0)"},
      {R"({"payload_len":-1})", "invalid value: integer `-1`, expected usize", R"({"payload_len":-1)"},
      {R"({"seq":null})", "invalid type: null, expected u64", R"({"seq":null)"},
      {R"({"payload":[1,256]})", "invalid value: integer `256`, expected u8", R"({"payload":[1,256)"},
      {R"({"payload":[-1]})", "invalid value: integer `-1`, expected u8", R"({"payload":[-1)"},
      {R"({"payload":"AQID"})", R"(invalid type: string "AQID", expected a sequence)", R"({"payload":"AQID")"},
      {R"({"seq":1,"codec":"PCM_S16LE"})", "unknown variant `PCM_S16LE`, expected `opus` or `pcm_s16le`",
       R"({"seq":1,"codec":"PCM_S16LE")"},
      {R"({"codec":{"flac":null}})", "unknown variant `flac`, expected `opus` or `pcm_s16le`", R"({"codec":{"flac")"},
      {R"({"codec":{"opus":1}})", "invalid type: integer `1`, expected unit", R"({"codec":{"opus":1)"},
      {R"({"codec":1})", "expected value", R"({"codec":1)"},
      {R"({"codec":null})", "expected value", R"({"codec":n)"},
      {R"({"codec":[]})", "expected value", R"({"codec":[)"},
      {R"({"codec":{}})", "expected value", R"({"codec":{})"},
      {R"({"codec":{"opus":null,"opus":null}})", "expected value", R"({"codec":{"opus":null)"},
      {R"({"codec":{1:null}})", "key must be a string", R"({"codec":{1)"},
      {R"([1,"opus",48000,2,960,4])", "invalid length 6, expected struct AudioFrame with 7 elements",
       R"([1,"opus",48000,2,960,4])"},
      {R"([1,"opus",48000,2,960,4,[],8])", "trailing characters", R"([1,"opus",48000,2,960,4,[],8)"},
      {R"("frame")", R"(invalid type: string "frame", expected struct AudioFrame)", R"("frame")"},
      {R"([1,"opus",1,1,1,0,[]] {})", "trailing characters", R"([1,"opus",1,1,1,0,[]] {)"},
  };
  testing::expect_errors(cases, decode_audio_frame);
}

TEST(AudioFrame, OneReaderForAStreamReadsEachFrameAsDecodeDoes) {
  // Refused texts sit between accepted ones, so that a reader keeping state from a failure would
  // differ on the next frame. The last two rows go from a ten-byte payload to an empty one: bytes
  // left over from the longer frame would show up in the comparison.
  const std::string_view stream[] = {
      R"([9,"pcm_s16le",48000,2,960,4,[1,0,255,127]])",
      R"({"seq":1,"seq":2})",
      R"({"seq":3,"codec":"opus","sample_rate":8000,"channels":1,"samples_per_channel":1,"payload_len":1,"payload":[7]})",
      R"([1,"opus",1,1,1,0,[]] {})",
      R"([9,"pcm_s16le",48000,2,960,4,[1,0,255,127,9,9,9,9,9,9]])",
      R"([9,"pcm_s16le",48000,2,960,4,[]])",
  };
  // One reader must live across the whole loop; constructing it inside would test nothing beyond a
  // single read.
  AudioFrameReader reader;
  for (const auto text : stream) {
    const auto expected = decode_audio_frame(text);
    const AudioFrame* got = reader.read(text);
    // A null pointer is the reader's sign of refusal. Stopping on a mismatch keeps the lines below
    // from taking a value or an error that the other side does not have.
    ASSERT_EQ(got != nullptr, expected.ok()) << text;
    if (got != nullptr) EXPECT_EQ(*got, *expected) << text;
    else EXPECT_EQ(reader.error(), expected.error()) << text;
  }
}

}  // namespace
}  // namespace tessary::protocol
