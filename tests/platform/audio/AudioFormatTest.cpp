/*
 * Checks the conversion of float samples to 16 bits, the validation and description of formats,
 * and the layout of PCM buffers with their mono mix. The last test copies frames out of a sample
 * buffer into a PCM buffer and checks the error codes for bad requests. Many comparisons are
 * exact, so the expected values repeat the arithmetic in the order the result depends on.
 */
#include "platform/audio/AudioFormat.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace {

using namespace platform::audio;

// Float samples to 16 bits, the four- or eight-at-a-time way and the one-at-a-time tail alike: each
// sample as the rule says, whatever its place in the run (the table's samples are shifted through
// every lane of the widest, and the run's length leaves a tail), and interleaved by a stride.
TEST(AudioFormatTest, FloatSamplesBecomeSixteenBitOnesRoundedAndClipped) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  // One output step as a float, so that rows can sit just below, on or just above a rounding
  // boundary.
  const float step = 1.0f / 32767.0f;
  struct Row {
    float in;
    std::int16_t out;
  };
  // Halves round away from zero: 0.5 * 32767 = 16383.5 becomes 16384, and its negative -16384. The
  // scale is symmetric, so -1 gives -32767 and -32768 never appears; a NaN becomes 0.
  const std::vector<Row> table = {
      {0.0f, 0},          {-0.0f, 0},          {nan, 0},           {-nan, 0},          {1.0f, 32767},
      {-1.0f, -32767},    {1.5f, 32767},       {-7.0f, -32767},    {inf, 32767},       {-inf, -32767},
      {0.5f, 16384},      {-0.5f, -16384},     {0.49f * step, 0},  {-0.49f * step, 0}, {0.51f * step, 1},
      {-0.51f * step, -1}, {1e-30f, 0},        {-1e-30f, 0},       {0.25f, 8192},      {-0.25f, -8192},
      {2.5f * step, 3},   {-2.5f * step, -3},  {32766.6f * step, 32767}};
  for (std::size_t shift = 0; shift < 8; ++shift) {
    std::vector<float> in(shift, 0.1f);
    for (const Row& row : table) in.push_back(row.in);
    // The filler value exposes a slot that the conversion failed to write.
    std::vector<std::int16_t> out(in.size(), 12345);
    toInt16(in, out.data());
    for (std::size_t i = 0; i < table.size(); ++i) {
      EXPECT_EQ(out[shift + i], table[i].out) << "sample " << table[i].in << " at " << shift + i;
    }
    for (std::size_t i = 0; i < shift; ++i) EXPECT_EQ(out[i], 3277);  // 0.1 * 32767 = 3276.7
  }
  // Random samples against the rule written out, and a stride that leaves the other channel be.
  std::mt19937 random(7);
  // Reaches past full scale on both sides so that some samples clip.
  std::uniform_real_distribution<float> spread(-1.3f, 1.3f);
  std::vector<float> in(1001);
  for (float& x : in) x = spread(random);
  std::vector<std::int16_t> out(2 * in.size(), -5);
  toInt16(in, out.data(), 2);
  std::vector<std::int16_t> packed(in.size());
  toInt16(in, packed.data());
  for (std::size_t i = 0; i < in.size(); ++i) {
    // Clamp first, then scale, then add a half carrying the sample's own sign and truncate. Adding
    // a plain +0.5 would turn -16383.5 into -16383 where -16384 is wanted.
    const float scaled = std::fmax(-1.0f, std::fmin(1.0f, in[i])) * 32767.0f;
    const auto expected = static_cast<std::int16_t>(std::trunc(scaled + std::copysign(0.5f, scaled)));
    ASSERT_EQ(out[2 * i], expected) << in[i];
    ASSERT_EQ(out[2 * i + 1], -5);
    ASSERT_EQ(packed[i], expected) << in[i];
  }
}

TEST(AudioFormatTest, ValidatesAndDescribes) {
  // A rate must be positive and finite and there must be at least one channel; otherwise no format
  // is made.
  EXPECT_FALSE(AudioFormat::make(SampleFormat::float32, 0, 1, false));
  EXPECT_FALSE(AudioFormat::make(SampleFormat::float32, -16000, 1, false));
  EXPECT_FALSE(AudioFormat::make(SampleFormat::float32, std::numeric_limits<double>::infinity(), 1, false));
  EXPECT_FALSE(AudioFormat::make(SampleFormat::float32, 16000, 0, false));
  const auto format = AudioFormat::make(SampleFormat::int16, 44100, 2, true);
  ASSERT_TRUE(format);
  EXPECT_EQ(format->description(), "2 ch, 44100 Hz, Int16, interleaved");
  EXPECT_EQ(AudioFormat::monoFloat(16000)->description(), "1 ch, 16000 Hz, Float32, deinterleaved");
}

TEST(AudioPCMBufferTest, LayoutsSamplesAndMonoMix) {
  auto planar = AudioPCMBuffer::make(*AudioFormat::make(SampleFormat::float32, 8000, 3, false), 4);
  ASSERT_TRUE(planar);
  EXPECT_EQ(planar->bufferCount(), 3u);
  EXPECT_EQ(planar->frameLength(), 0u);
  // The capacity is 4 frames, so a length of 5 is refused.
  EXPECT_THROW(planar->setFrameLength(5), std::out_of_range);
  planar->setFrameLength(2);
  auto channels = planar->floatChannelData();
  channels[0][0] = 0.3f, channels[1][0] = 0.6f, channels[2][0] = -0.3f;
  channels[0][1] = 1.0f, channels[1][1] = 1.0f, channels[2][1] = 1.0f;
  const auto mono = planar->monoMix();
  ASSERT_EQ(mono.size(), 2u);
  // The sum is multiplied by a rounded third. Dividing by 3 could differ in the last bit and fail
  // this exact comparison.
  EXPECT_EQ(mono[0], (0.3f + 0.6f + -0.3f) * (1.0f / 3.0f));
  EXPECT_EQ(mono[1], 3.0f * (1.0f / 3.0f));

  auto interleaved = AudioPCMBuffer::make(*AudioFormat::make(SampleFormat::int16, 8000, 2, true), 3);
  ASSERT_TRUE(interleaved);
  EXPECT_EQ(interleaved->bufferCount(), 1u);
  // Float access to an int16 buffer gives an empty list, not converted samples.
  EXPECT_TRUE(interleaved->floatChannelData().empty());
  interleaved->setFrameLength(3);
  std::int16_t* data = interleaved->int16ChannelData()[0];
  // Three stereo frames, left then right: (-32768, 32767), (16384, 0), (0, -16384). The second
  // mixes to (0.5 + 0) * 0.5 = 0.25.
  const std::int16_t values[] = {-32768, 32767, 16384, 0, 0, -16384};
  std::memcpy(data, values, sizeof values);
  // Reading divides by 32768, unlike toInt16, which multiplies by 32767; the lowest value is
  // therefore exactly -1.
  EXPECT_EQ(interleaved->sampleAsFloat(0, 0), -1.0f);
  EXPECT_EQ(interleaved->sampleAsFloat(1, 0), 32767.0f / 32768.0f);
  EXPECT_EQ(interleaved->monoMix(), (std::vector<float>{(-1.0f + 32767.0f / 32768.0f) * 0.5f, 0.25f, -0.25f}));
}

TEST(SampleBufferTest, CopiesIntoABufferOfItsFormat) {
  const auto format = *AudioFormat::make(SampleFormat::float32, 16000, 2, false);
  SampleBuffer sample{format, 3, {}};
  const float planes[] = {1, 2, 3, 10, 20, 30};  // channel 0 then channel 1
  sample.data.resize(sizeof planes);
  std::memcpy(sample.data.data(), planes, sizeof planes);

  auto buffer = AudioPCMBuffer::make(format, 2);
  // Copies two frames starting at frame 1, so channel 0 receives 2, 3 and channel 1 receives 20,
  // 30.
  EXPECT_EQ(sample.copyPCMData(1, 2, *buffer), 0);
  EXPECT_EQ(buffer->floatChannelData()[0][0], 2.0f);
  EXPECT_EQ(buffer->floatChannelData()[1][1], 30.0f);
  // Frames 2 and 3 are asked for, but the sample ends after frame 2.
  EXPECT_EQ(sample.copyPCMData(2, 2, *buffer), SampleBuffer::errorArrayTooSmall);

  SampleBuffer truncated = sample;
  // Eight bytes hold two floats, while three stereo frames need 24, so even a one-frame copy is
  // refused.
  truncated.data.resize(8);
  EXPECT_EQ(truncated.copyPCMData(0, 1, *buffer), SampleBuffer::errorArrayTooSmall);
  SampleBuffer formatless = sample;
  formatless.formatDescription.reset();
  EXPECT_EQ(formatless.copyPCMData(0, 1, *buffer), SampleBuffer::errorRequiredParameterMissing);
}

}  // namespace
