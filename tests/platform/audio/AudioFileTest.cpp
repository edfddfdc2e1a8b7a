/*
 * Writes generated tones to temporary files and reads them back, checking format, length and
 * samples for several containers. It then covers reads into planar buffers, files that cannot be
 * opened, and files cut short or damaged. A writer is closed or destroyed before its file is read
 * or altered, so that the file is complete by then.
 */
#include "platform/audio/AudioFile.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <vector>

#include "tests/support/TempDir.hpp"

namespace {

using namespace platform::audio;

// Returns interleaved samples, channel c holding a sine of 440 * (c + 1) Hz, so swapped channels
// would show up as wrong samples. Frame 2 of channel 1 in a stereo tone is at index 2 * 2 + 1 = 5.
std::vector<float> tone(std::size_t frames, std::uint32_t channels, double rate) {
  std::vector<float> samples(frames * channels);
  for (std::size_t f = 0; f < frames; ++f) {
    for (std::uint32_t c = 0; c < channels; ++c) {
      samples[f * channels + c] = static_cast<float>(0.5 * std::sin(2 * M_PI * (440.0 * (c + 1)) * f / rate));
    }
  }
  return samples;
}

// Reads until a call returns 0 frames. The count is in frames, so it is multiplied by the channels
// before appending; a short last block adds only its filled part. An exception from the reader
// passes on to the caller.
std::vector<float> readAll(AudioFileReader& reader) {
  std::vector<float> all;
  std::vector<float> block(4096 * reader.channelCount());
  while (const auto got = reader.readInterleaved(block.data(), 4096)) {
    all.insert(all.end(), block.begin(), block.begin() + got * reader.channelCount());
  }
  return all;
}

TEST(AudioFileTest, WritesAndReadsEveryContainer) {
  testsupport::TempDir dir;
  struct Case {
    const char* name;
    double tolerance;  // lossy codecs change the waveform; lossless ones only quantise
  };
  // The writer gets just a path, rate and channel count here, so the name's extension has to
  // select the container, in capitals too.
  for (const Case& c : {Case{"a.wav", 1.0 / 32768}, Case{"b.WAV", 1.0 / 32768}, Case{"c.flac", 1.0 / 32768},
                        Case{"d.ogg", 0.05}, Case{"e.mp3", 0.1}}) {
    SCOPED_TRACE(c.name);
    const auto path = dir / c.name;
    const auto samples = tone(24000, 2, 48000);
    AudioFileWriter writer(path, 48000, 2);
    writer.write(samples);
    writer.close();

    AudioFileReader reader(path);
    EXPECT_EQ(reader.sampleRate(), 48000);
    EXPECT_EQ(reader.channelCount(), 2u);
    EXPECT_EQ(reader.length(), 24000);
    EXPECT_EQ(reader.processingFormat(), (AudioFormat{SampleFormat::float32, 48000, 2, false}));
    const auto read = readAll(reader);
    // Holds for the lossy codecs as well: no padding frames may be left in. It must stop the test
    // on failure, because the loops below index both vectors.
    ASSERT_EQ(read.size(), samples.size());
    EXPECT_EQ(reader.framePosition(), 24000);
    if (c.tolerance < 0.01) {
      for (std::size_t i = 0; i < read.size(); ++i) ASSERT_NEAR(read[i], samples[i], c.tolerance) << i;
    } else {
      // Lossy: compare the energy of the decoded middle second with the original's.
      double original = 0, decoded = 0;
      // The indices count interleaved samples, so this span is frames 4000 to 19999, away from
      // both ends.
      for (std::size_t i = 8000; i < 40000; ++i) {
        original += samples[i] * samples[i];
        decoded += read[i] * read[i];
      }
      EXPECT_NEAR(decoded / original, 1.0, c.tolerance);
    }
  }
}

TEST(AudioFileTest, ReadsIntoPlanarBuffers) {
  testsupport::TempDir dir;
  const auto samples = tone(5000, 2, 16000);
  {
    // Float encoding stores the samples unrounded, which is why the checks below can demand
    // equality. Leaving the scope finishes the file.
    AudioFileWriter writer(dir / "s.wav", 16000, 2, AudioFileWriter::Encoding::float32);
    writer.write(samples);
  }
  AudioFileReader reader(dir / "s.wav");
  auto buffer = AudioPCMBuffer::make(reader.processingFormat(), 4096);
  ASSERT_TRUE(buffer);
  EXPECT_EQ(reader.read(*buffer, 10000), 4096u);  // at most the capacity
  EXPECT_EQ(buffer->frameLength(), 4096u);
  // Frame 7 of channel 1 is interleaved sample 15.
  EXPECT_EQ(buffer->floatChannelData()[1][7], samples[7 * 2 + 1]);
  // 5000 - 4096 = 904 frames remain, so the last frame, 4999, lands at index 903.
  EXPECT_EQ(reader.read(*buffer, 4096), 904u);
  EXPECT_EQ(buffer->floatChannelData()[0][903], samples[4999 * 2]);
  EXPECT_EQ(reader.read(*buffer, 4096), 0u);

  // The reader delivers float32, and a buffer of another sample format is refused, not converted.
  auto wrong = AudioPCMBuffer::make(AudioFormat{SampleFormat::int16, 16000, 2, false}, 16);
  EXPECT_THROW(reader.read(*wrong, 16), platform::DomainError);
}

TEST(AudioFileTest, OpenFailuresNameTheFile) {
  testsupport::TempDir dir;
  try {
    AudioFileReader reader(dir / "missing.wav");
    FAIL() << "opened a missing file";
  } catch (const platform::DomainError& error) {
    EXPECT_EQ(error.domain(), audioFileErrorDomain);
    EXPECT_NE(error.description().find("missing.wav"), std::string::npos);
  }
  dir.write("text.wav", "this is not audio at all, just some words in a file");
  EXPECT_THROW(AudioFileReader(dir / "text.wav"), platform::DomainError);
  EXPECT_THROW(AudioFileWriter(dir / "no/such/folder/x.wav", 16000, 1), platform::DomainError);
}

// A file whose data ends before its header says: the reader delivers what is there and reports
// the real count; a file that fails to decode part-way throws instead of ending short.
TEST(AudioFileTest, ShortFilesReportTheRealLengthAndBrokenOnesFail) {
  testsupport::TempDir dir;
  const auto samples = tone(48000, 1, 48000);
  {
    AudioFileWriter writer(dir / "cut.wav", 48000, 1);
    writer.write(samples);
  }
  // Keeps the 44 header bytes, 30000 two-byte samples and one stray byte; that half sample must
  // not be counted as a frame.
  std::filesystem::resize_file(dir / "cut.wav", 44 + 2 * 30000 + 1);
  AudioFileReader cut(dir / "cut.wav");
  EXPECT_EQ(readAll(cut).size(), 30000u);

  {
    AudioFileWriter writer(dir / "broken.flac", 48000, 1);
    writer.write(tone(48000 * 3, 1, 48000));
  }
  {
    // Opening for input as well as output keeps the existing contents; output alone would empty
    // the file.
    std::fstream file(dir / "broken.flac", std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(40000);
    const std::vector<char> junk(3000, 0x5a);
    file.write(junk.data(), static_cast<std::streamsize>(junk.size()));
  }
  AudioFileReader broken(dir / "broken.flac");
  try {
    readAll(broken);
    FAIL() << "a corrupt FLAC stream read as complete";
  } catch (const platform::DomainError& error) {
    EXPECT_EQ(error.code(), audioFileReadFailed);
    EXPECT_NE(error.description().find("broken.flac"), std::string::npos);
    // The position still tells how many frames were decoded before the failure, somewhere between
    // none and all 144000.
    EXPECT_GT(broken.framePosition(), 0);
    EXPECT_LT(broken.framePosition(), 48000 * 3);
  }
}

}  // namespace
