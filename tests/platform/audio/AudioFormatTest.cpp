#include "platform/audio/AudioFormat.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>

namespace {

using namespace platform::audio;

TEST(AudioFormatTest, ValidatesAndDescribes) {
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
  EXPECT_THROW(planar->setFrameLength(5), std::out_of_range);
  planar->setFrameLength(2);
  auto channels = planar->floatChannelData();
  channels[0][0] = 0.3f, channels[1][0] = 0.6f, channels[2][0] = -0.3f;
  channels[0][1] = 1.0f, channels[1][1] = 1.0f, channels[2][1] = 1.0f;
  const auto mono = planar->monoMix();
  ASSERT_EQ(mono.size(), 2u);
  EXPECT_EQ(mono[0], (0.3f + 0.6f + -0.3f) * (1.0f / 3.0f));
  EXPECT_EQ(mono[1], 3.0f * (1.0f / 3.0f));

  auto interleaved = AudioPCMBuffer::make(*AudioFormat::make(SampleFormat::int16, 8000, 2, true), 3);
  ASSERT_TRUE(interleaved);
  EXPECT_EQ(interleaved->bufferCount(), 1u);
  EXPECT_TRUE(interleaved->floatChannelData().empty());
  interleaved->setFrameLength(3);
  std::int16_t* data = interleaved->int16ChannelData()[0];
  const std::int16_t values[] = {-32768, 32767, 16384, 0, 0, -16384};
  std::memcpy(data, values, sizeof values);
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
  EXPECT_EQ(sample.copyPCMData(1, 2, *buffer), 0);
  EXPECT_EQ(buffer->floatChannelData()[0][0], 2.0f);
  EXPECT_EQ(buffer->floatChannelData()[1][1], 30.0f);
  EXPECT_EQ(sample.copyPCMData(2, 2, *buffer), SampleBuffer::errorArrayTooSmall);

  SampleBuffer truncated = sample;
  truncated.data.resize(8);
  EXPECT_EQ(truncated.copyPCMData(0, 1, *buffer), SampleBuffer::errorArrayTooSmall);
  SampleBuffer formatless = sample;
  formatless.formatDescription.reset();
  EXPECT_EQ(formatless.copyPCMData(0, 1, *buffer), SampleBuffer::errorRequiredParameterMissing);
}

}  // namespace
