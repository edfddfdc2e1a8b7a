#include "speech/foundation/AudioConverter.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <random>
#include <vector>

#include "platform/audio/AudioFile.hpp"
#include "platform/core/DomainError.hpp"
#include "platform/audio/SampleRateConverter.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/TempDir.hpp"

namespace {

using namespace platform::audio;
using vocastrand::AudioConverter;
using vocastrand::AudioConverterError;
using Kind = vocastrand::AudioConverterErrorKind;

// Music-like test audio: tones across the speech band with a gliding one, all below 7 kHz so
// that every converter here keeps them in its passband.
std::vector<float> programme(std::size_t frames, double rate, std::uint32_t channels = 1) {
  std::vector<float> samples(frames * channels);
  for (std::size_t f = 0; f < frames; ++f) {
    const double t = f / rate;
    for (std::uint32_t c = 0; c < channels; ++c) {
      samples[f * channels + c] = static_cast<float>(
          0.25 * std::sin(2 * M_PI * (220 + 110 * c) * t) + 0.15 * std::sin(2 * M_PI * 1375 * t) +
          0.1 * std::sin(2 * M_PI * (300 + 2000 * t) * t) + 0.05 * std::sin(2 * M_PI * 6500 * t));
    }
  }
  return samples;
}

std::vector<float> readFloats(const std::filesystem::path& path) {
  AudioFileReader reader(path);
  std::vector<float> all(static_cast<std::size_t>(reader.length()) * reader.channelCount());
  all.resize(static_cast<std::size_t>(reader.readInterleaved(all.data(), reader.length())));
  return all;
}

// A 3-second FLAC file whose data is overwritten with junk part-way: it opens, then fails to decode.
void writeBrokenFlac(const std::filesystem::path& path) {
  {
    AudioFileWriter writer(path, 48000, 1);
    writer.write(programme(48000 * 3, 48000));
  }
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  file.seekp(60000);
  const std::vector<char> junk(4000, 0x33);
  file.write(junk.data(), static_cast<std::streamsize>(junk.size()));
}

// 48 kHz and 44.1 kHz files to 16 kHz and 24 kHz, against sox's own very-high-quality rate
// converter on the same file. Both are linear-phase band-limited resamplers, so the outputs
// line up sample by sample; they differ only by their filter designs.
TEST(AudioConverterTest, FileConversionAgreesWithSox) {
  if (!testsupport::programAvailable("sox")) GTEST_SKIP() << "sox is not installed";
  testsupport::TempDir dir;
  for (double from : {48000.0, 44100.0}) {
    for (std::uint32_t channels : {1u, 2u}) {
      const auto input = dir / ("in-" + std::to_string(int(from)) + "-" + std::to_string(channels) + ".wav");
      {
        AudioFileWriter writer(input, from, channels, AudioFileWriter::Encoding::float32);
        writer.write(programme(static_cast<std::size_t>(from * 1.5), from, channels));
      }
      for (double to : {16000.0, 24000.0}) {
        SCOPED_TRACE(std::to_string(from) + " Hz x" + std::to_string(channels) + " -> " + std::to_string(to));
        const auto ours = AudioConverter(to).resampleAudioFile(input);
        const auto reference = dir / "sox.wav";
        const auto run = testsupport::runProcess({"sox", input.string(), "-e", "floating-point", "-b", "32",
                                                  reference.string(), "remix", "-", "rate", "-v",
                                                  std::to_string(int(to))});
        ASSERT_EQ(run.exitStatus, 0) << run.standardError;
        auto theirs = readFloats(reference);
        // sox's remix "-" sums the channels at -6 dB per channel for stereo: the same mean.
        EXPECT_NEAR(double(ours.size()), double(theirs.size()), 1.0);
        const std::size_t n = std::min(ours.size(), theirs.size());
        double worst = 0, energy = 0, error = 0;
        // The first and last 10 ms hold the filters' edge transients, which the designs shape
        // differently; the body must agree closely.
        const auto edge = static_cast<std::size_t>(to / 100);
        for (std::size_t i = edge; i + edge < n; ++i) {
          const double d = double(ours[i]) - theirs[i];
          worst = std::max(worst, std::abs(d));
          error += d * d;
          energy += double(theirs[i]) * theirs[i];
        }
        EXPECT_LT(worst, 1e-4);
        const double snr = 10 * std::log10(energy / std::max(error, 1e-30));
        EXPECT_GT(snr, 80.0);
        std::printf("%5.0f Hz x%u -> %5.0f Hz: %zu samples, largest difference %.2g, agreement %.1f dB\n", from,
                    channels, to, n, worst, snr);
      }
    }
  }
}

// A whole file is converted block by block into a result reserved once: it equals the one-shot
// conversion of the file's mono samples and carries no spare capacity.
TEST(AudioConverterTest, FileConversionStreamsIntoAResultReservedOnce) {
  testsupport::TempDir dir;
  const auto stereo = programme(48000 * 20 + 123, 48000, 2);
  {
    AudioFileWriter writer(dir / "long.wav", 48000, 2, AudioFileWriter::Encoding::float32);
    writer.write(stereo);
  }
  std::vector<float> mono(stereo.size() / 2);
  for (std::size_t f = 0; f < mono.size(); ++f) mono[f] = (stereo[2 * f] + stereo[2 * f + 1]) / 2;
  const auto converted = AudioConverter(16000.0).resampleAudioFile(dir / "long.wav");
  const auto oneShot = SampleRateConverter::convert(mono, 48000, 16000);
  ASSERT_EQ(converted.size(), oneShot.size());
  for (std::size_t i = 0; i < converted.size(); ++i) ASSERT_NEAR(converted[i], oneShot[i], 1e-6) << i;
  EXPECT_EQ(converted.capacity(), converted.size());
}

TEST(AudioConverterTest, FileConversionStopsWhenAsked) {
  testsupport::TempDir dir;
  {
    AudioFileWriter writer(dir / "in.wav", 44100, 1, AudioFileWriter::Encoding::float32);
    writer.write(programme(44100 * 2, 44100));
  }
  std::stop_source stop;
  stop.request_stop();
  EXPECT_THROW(AudioConverter(16000.0).resampleAudioFile(dir / "in.wav", stop.get_token()), platform::CancellationError);
  EXPECT_EQ(AudioConverter(16000.0).resampleAudioFile(dir / "in.wav", std::stop_source().get_token()).size(), 32000u);
}

TEST(AudioConverterTest, FilesAtTheTargetRateAndEmptyFilesNeedNoConversion) {
  testsupport::TempDir dir;
  const auto samples = programme(16000, 16000);
  {
    AudioFileWriter writer(dir / "same.wav", 16000, 1, AudioFileWriter::Encoding::float32);
    writer.write(samples);
    AudioFileWriter empty(dir / "empty.wav", 44100, 1);
  }
  EXPECT_EQ(AudioConverter().resampleAudioFile(dir / "same.wav"), samples);
  EXPECT_TRUE(AudioConverter().resampleAudioFile(dir / "empty.wav").empty());
  EXPECT_THROW(AudioConverter().resampleAudioFile(dir / "absent.wav"), platform::DomainError);
}

// A file that fails to decode part-way fails the conversion; it is never returned shortened as
// if it were whole.
TEST(AudioConverterTest, APartlyUnreadableFileFails) {
  testsupport::TempDir dir;
  writeBrokenFlac(dir / "broken.flac");
  EXPECT_THROW(AudioConverter().resampleAudioFile(dir / "broken.flac"), platform::DomainError);
}

// The streamed file-to-file conversion writes exactly the samples the array form returns, for a
// rate change from stereo, a rate change across the block boundary's remainder, and no rate change.
TEST(AudioConverterTest, StreamedFileConversionWritesWhatTheArrayFormReturns) {
  testsupport::TempDir dir;
  struct Case {
    double from;
    std::uint32_t channels;
    double to;
    std::size_t frames;
  };
  for (const Case& c : {Case{48000, 2, 24000, 48000 * 7 + 321}, Case{44100, 1, 16000, 44100 * 3 + 7},
                        Case{16000, 1, 16000, 16000 * 2 + 5}}) {
    SCOPED_TRACE(std::to_string(c.from) + " Hz x" + std::to_string(c.channels) + " -> " + std::to_string(c.to));
    const auto input = dir / "in.wav";
    {
      AudioFileWriter writer(input, c.from, c.channels, AudioFileWriter::Encoding::float32);
      writer.write(programme(c.frames, c.from, c.channels));
    }
    const AudioConverter converter(c.to);
    const auto whole = converter.resampleAudioFile(input);
    const auto output = dir / "out.wav";
    EXPECT_EQ(converter.resampleAudioFile(input, output), static_cast<std::int64_t>(whole.size()));
    AudioFileReader written(output);
    EXPECT_EQ(written.sampleRate(), c.to);
    EXPECT_EQ(written.channelCount(), 1u);
    EXPECT_EQ(readFloats(output), whole);
  }
  // Only the finished file is left in the folder.
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) files += entry.is_regular_file();
  EXPECT_EQ(files, 2u);
}

// A streamed conversion that fails (an input that breaks part-way, a stop request) leaves the
// destination as it was and no partial file beside it.
TEST(AudioConverterTest, AFailedStreamedConversionLeavesTheDestinationAlone) {
  testsupport::TempDir dir;
  writeBrokenFlac(dir / "broken.flac");
  {
    AudioFileWriter writer(dir / "good.wav", 48000, 1);
    writer.write(programme(48000, 48000));
  }
  const auto destination = dir / "out.wav";
  std::ofstream(destination) << "earlier";
  EXPECT_THROW(AudioConverter(24000.0).resampleAudioFile(dir / "broken.flac", destination), platform::DomainError);
  std::stop_source stop;
  stop.request_stop();
  EXPECT_THROW(AudioConverter(24000.0).resampleAudioFile(dir / "good.wav", destination, stop.get_token()),
               platform::CancellationError);
  EXPECT_THROW(AudioConverter(24000.0).resampleAudioFile(dir / "absent.wav", destination), platform::DomainError);
  EXPECT_EQ(testsupport::readFile(destination), "earlier");
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) files += entry.is_regular_file();
  EXPECT_EQ(files, 3u);
}

TEST(AudioConverterTest, ResampleArrays) {
  const AudioConverter converter(16000.0);
  EXPECT_TRUE(converter.resample({}, 48000).empty());
  const std::vector<float> samples = {0.1f, -0.2f, 0.3f};
  EXPECT_EQ(converter.resample(samples, 16000), samples);
  EXPECT_EQ(converter.resample(programme(48000, 48000), 48000).size(), 16000u);
  try {
    converter.resample(samples, 0.0);
    FAIL();
  } catch (const AudioConverterError& error) {
    EXPECT_EQ(error.kind(), Kind::failedToCreateSourceFormat);
  }
  EXPECT_THROW(AudioConverter(0.0), std::invalid_argument);
  EXPECT_EQ(AudioConverter().targetFormat(), *AudioFormat::monoFloat(16000));
}

AudioPCMBuffer planarBuffer(double rate, std::uint32_t channels, const std::vector<std::vector<float>>& planes) {
  auto buffer = AudioPCMBuffer::make(*AudioFormat::make(SampleFormat::float32, rate, channels, false),
                                     static_cast<std::uint32_t>(planes[0].size()));
  buffer->setFrameLength(static_cast<std::uint32_t>(planes[0].size()));
  for (std::uint32_t c = 0; c < channels; ++c) std::copy(planes[c].begin(), planes[c].end(), buffer->floatChannelData()[c]);
  return std::move(*buffer);
}

TEST(AudioConverterTest, BuffersInTheTargetFormatAreCopied) {
  const AudioConverter converter;
  const std::vector<float> samples = {0.5f, 0.25f, -0.125f};
  EXPECT_EQ(converter.resampleBuffer(planarBuffer(16000, 1, {samples})), samples);
  auto empty = AudioPCMBuffer::make(*AudioFormat::monoFloat(16000), 8);
  EXPECT_TRUE(converter.resampleBuffer(*empty).empty());
  auto emptyStereo = AudioPCMBuffer::make(*AudioFormat::make(SampleFormat::float32, 44100, 2, false), 0);
  EXPECT_TRUE(converter.resampleBuffer(*emptyStereo).empty());
}

TEST(AudioConverterTest, ManyChannelsAreAveragedThenInterpolated) {
  // Six channels at 48 kHz: frame i of channel c holds i + c, so the mean is i + 2.5; positions
  // 3 * i pick every third mean exactly.
  std::vector<std::vector<float>> planes(6, std::vector<float>(48000));
  for (std::uint32_t c = 0; c < 6; ++c) {
    for (std::size_t i = 0; i < 48000; ++i) planes[c][i] = float(i % 1000) / 1000.0f + float(c) * 0.01f;
  }
  const auto six = planarBuffer(48000, 6, planes);
  const auto result = AudioConverter().resampleBuffer(six);
  ASSERT_EQ(result.size(), 16000u);
  const auto mean = six.monoMix();
  for (std::size_t i = 0; i < result.size(); ++i) ASSERT_EQ(result[i], mean[3 * i]) << i;

  // Three channels at the target rate: only the mean.
  const auto three = planarBuffer(16000, 3, {{0.3f, 0.6f}, {0.0f, 0.3f}, {0.3f, 0.0f}});
  EXPECT_EQ(AudioConverter().resampleBuffer(three), three.monoMix());

  // A fractional ratio interpolates between neighbours: 3 channels at 24 kHz to 16 kHz.
  const auto ramp = planarBuffer(24000, 3, {{0, 1, 2, 3, 4, 5}, {0, 1, 2, 3, 4, 5}, {0, 1, 2, 3, 4, 5}});
  EXPECT_EQ(AudioConverter().resampleBuffer(ramp), (std::vector<float>{0.0f, 1.5f, 3.0f, 4.5f}));
}

TEST(AudioConverterTest, StereoAndIntegerBuffersGoThroughTheRateConverter) {
  const auto left = programme(44100, 44100);
  std::vector<float> right(left.size());
  for (std::size_t i = 0; i < right.size(); ++i) right[i] = -0.5f * left[i];
  const auto stereo = planarBuffer(44100, 2, {left, right});
  const auto result = AudioConverter(22050.0).resampleBuffer(stereo);
  const auto mono = AudioConverter(22050.0).resample(stereo.monoMix(), 44100);
  EXPECT_EQ(result, mono);  // the channel mean, then the same converter
  EXPECT_EQ(result.size(), 22050u);

  auto integers = AudioPCMBuffer::make(*AudioFormat::make(SampleFormat::int16, 16000, 1, true), 2);
  integers->setFrameLength(2);
  integers->int16ChannelData()[0][0] = 16384;
  integers->int16ChannelData()[0][1] = -32768;
  EXPECT_EQ(AudioConverter().resampleBuffer(*integers), (std::vector<float>{0.5f, -1.0f}));
}

// Rates more than 1,024 times from the target are refused at once with the converter error, for
// every channel count, instead of hanging in filter design or asking for terabytes of output.
TEST(AudioConverterTest, RatesTooFarFromTheTargetAreRefused) {
  for (const double rate : {1e15, 1e-6, 16000.0 * 1025, 16000.0 / 1025}) {
    for (const std::uint32_t channels : {1u, 2u, 3u}) {
      const auto buffer = planarBuffer(rate, channels, std::vector<std::vector<float>>(channels, {0.1f, 0.2f}));
      try {
        AudioConverter().resampleBuffer(buffer);
        ADD_FAILURE() << rate << " Hz, " << channels << " channels was converted";
      } catch (const AudioConverterError& error) {
        EXPECT_EQ(error.kind(), Kind::failedToCreateConverter) << rate << " Hz, " << channels << " channels";
      }
    }
    EXPECT_THROW(AudioConverter().resample(std::vector<float>{0.1f, 0.2f}, rate), AudioConverterError) << rate;
  }
  // The furthest rates allowed still convert: 1,024 times the target and a 1,024th of it.
  EXPECT_EQ(AudioConverter().resample(std::vector<float>(1024, 0.1f), 16000.0 * 1024).size(), 1u);
  EXPECT_EQ(AudioConverter().resample(std::vector<float>{0.1f}, 16000.0 / 1024).size(), 1024u);
  EXPECT_FALSE(SampleRateConverter::supportsRates(16000, 16000 * 1024.5));
  EXPECT_TRUE(SampleRateConverter::supportsRates(8000, 192000));
}

TEST(AudioConverterTest, SampleBuffers) {
  const AudioConverter converter;
  SampleBuffer missing;
  missing.sampleCount = 4;
  try {
    converter.resampleSampleBuffer(missing);
    FAIL();
  } catch (const AudioConverterError& error) {
    EXPECT_EQ(error.kind(), Kind::sampleBufferFormatMissing);
    EXPECT_STREQ(error.what(), "Sample buffer is missing a valid audio format description.");
  }

  // Interleaved 16-bit stereo capture at 48 kHz.
  const auto format = *AudioFormat::make(SampleFormat::int16, 48000, 2, true);
  SampleBuffer capture{format, 4800, std::vector<std::byte>(4800 * 4)};
  auto* pcm = reinterpret_cast<std::int16_t*>(capture.data.data());
  for (int i = 0; i < 4800; ++i) pcm[2 * i] = pcm[2 * i + 1] = static_cast<std::int16_t>(8000 * std::sin(i * 0.05));
  const auto copy = converter.extractAVAudioPCMBuffer(capture);
  EXPECT_EQ(copy.format(), format);
  EXPECT_EQ(copy.frameLength(), 4800u);
  EXPECT_EQ(converter.resampleSampleBuffer(capture).size(), 1600u);

  SampleBuffer shortData = capture;
  shortData.data.resize(100);
  try {
    converter.resampleSampleBuffer(shortData);
    FAIL();
  } catch (const AudioConverterError& error) {
    EXPECT_EQ(error.kind(), Kind::sampleBufferCopyFailed);
    EXPECT_EQ(error.status(), SampleBuffer::errorArrayTooSmall);
    EXPECT_EQ(std::string(error.what()), "Failed to copy samples from CMSampleBuffer (status: -12737)");
  }
}

TEST(AudioConverterTest, ErrorTexts) {
  EXPECT_STREQ(AudioConverterError::conversionFailed(nullptr).what(), "Audio conversion failed: Unknown error");
  const auto wrapped = AudioConverterError::conversionFailed(std::make_exception_ptr(std::runtime_error("boom")));
  EXPECT_STREQ(wrapped.what(), "Audio conversion failed: boom");
  EXPECT_STREQ(AudioConverterError::failedToCreateConverter().what(), "Failed to create audio converter");
  EXPECT_STREQ(AudioConverterError::failedToCreateBuffer().what(), "Failed to create conversion buffer");
  EXPECT_STREQ(AudioConverterError::failedToCreateSourceFormat().what(),
               "Failed to create a source audio format description for CMSampleBuffer.");
  EXPECT_EQ(AudioConverterError::sampleBufferCopyFailed(-5).textForm(), "sampleBufferCopyFailed(status: -5)");
}

}  // namespace
