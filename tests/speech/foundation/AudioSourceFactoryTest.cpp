/*
 * Checks how audio files become disk-backed sources: a mono PCM WAV at the target rate is mapped
 * directly, and other files are converted through a temporary raw file. Each test writes its own
 * input, calls makeDiskBackedSource and, where a source results, compares it with what
 * AudioConverter makes of the same file in memory. The fixture points TMPDIR at a private folder,
 * so counting files there shows whether a success, a stop or a failure left anything behind.
 */
#include "speech/foundation/AudioSourceFactory.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <vector>

#include "platform/audio/AudioFile.hpp"
#include "platform/core/DomainError.hpp"
#include "speech/foundation/AudioConverter.hpp"
#include "tests/support/TempDir.hpp"

namespace {

using namespace vocastrand;
using platform::audio::AudioFileWriter;
using Encoding = DiskBackedAudioSampleSource::Encoding;

// Returns interleaved samples, so channel c of frame f sits at f * channels + c. Each channel has
// its own low tone, 180 Hz for the first and 220 Hz for the second, plus a shared 2300 Hz tone.
// The amplitudes add up to 0.6 at most, so nothing clips.
std::vector<float> speechish(std::size_t frames, double rate, std::uint32_t channels) {
  std::vector<float> v(frames * channels);
  for (std::size_t f = 0; f < frames; ++f) {
    for (std::uint32_t c = 0; c < channels; ++c) {
      v[f * channels + c] = float(0.4 * std::sin(2 * M_PI * (180 + 40 * c) * f / rate) +
                                  0.2 * std::sin(2 * M_PI * 2300 * f / rate));
    }
  }
  return v;
}

std::filesystem::path writeAudio(const testsupport::TempDir& dir, const std::string& name, double rate,
                                 std::uint32_t channels, std::size_t frames) {
  const auto path = dir / name;
  AudioFileWriter writer(path, rate, channels);
  writer.write(speechish(frames, rate, channels));
  // The file must be complete before its path is handed to a reader.
  writer.close();
  return path;
}

// Temporary files go to a folder of the test's own, so that leftovers can be counted.
class AudioSourceFactoryTest : public ::testing::Test {
 protected:
  testsupport::TempDir temporary{"factory-tmp"};
  // Members are initialised in declaration order, so this must stay below the folder whose path it
  // uses.
  testsupport::ScopedEnv tmpdir{"TMPDIR", temporary.path().c_str()};
  testsupport::TempDir files{"factory-files"};

  std::size_t leftovers() const {
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(temporary.path())) {
      count += entry.path().filename().string().starts_with("vocastrand-streaming-") ? 1 : 0;
    }
    return count;
  }

  // Every window of the source equals the same window of the in-memory array.
  static void expectSameWindows(const AudioSampleSource& mapped, const std::vector<float>& memory) {
    const ArrayAudioSampleSource array(memory);
    // A failed ASSERT leaves this helper only; the calling test goes on.
    ASSERT_EQ(mapped.sampleCount(), array.sampleCount());
    const std::int64_t n = array.sampleCount();
    // The offsets cover a start before the first sample, inner windows, short windows at the end
    // and an empty one. With 40000 samples, n - 500 copies 500 values, and the other 1100 slots
    // must still hold 9 in both buffers.
    for (std::int64_t offset : {std::int64_t{-100}, std::int64_t{0}, std::int64_t{1}, n / 3, n - 500, n - 1, n}) {
      std::vector<float> a(1600, 9.0f), b(1600, 9.0f);
      EXPECT_EQ(mapped.copySamples(a.data(), offset, 1600), array.copySamples(b.data(), offset, 1600));
      EXPECT_EQ(a, b) << "window at " << offset;
    }
  }
};

TEST_F(AudioSourceFactoryTest, MonoPcmWavAtTheTargetRateIsMappedInPlace) {
  // The second name shows that the extension is matched whatever its case.
  for (const char* name : {"speech.wav", "SPEECH.WAV"}) {
    const auto path = writeAudio(files, name, 16000, 1, 40000);
    auto [source, duration] = AudioSourceFactory().makeDiskBackedSource(path, 16000);
    EXPECT_EQ(source.encoding(), Encoding::pcm16(44));
    EXPECT_FALSE(source.temporaryFileURL());
    EXPECT_EQ(source.sampleCount(), 40000);
    EXPECT_GE(duration, 0.0);
    source.cleanup();  // nothing to remove
    EXPECT_TRUE(std::filesystem::exists(path));
    // The same windows as the converter's in-memory result of the same file.
    expectSameWindows(source, AudioConverter(16000.0).resampleAudioFile(path));
  }
  EXPECT_EQ(leftovers(), 0u);
}

TEST_F(AudioSourceFactoryTest, OtherFilesAreConvertedThroughATemporaryFileThatIsRemoved) {
  struct Case {
    std::string name;
    double rate;
    std::uint32_t channels;
    std::int64_t target;
    std::int64_t expectedSamples;
  };
  // Every input lasts 2.5 s, so the expected count is 2.5 times the target rate: 60000 at 24 kHz,
  // 40000 at 16 kHz. The first two rows differ from a mappable file in one respect each, the rate
  // or the channel count.
  const std::vector<Case> cases = {
      {"mono16k-to-24k.wav", 16000, 1, 24000, 60000},
      {"stereo16k.wav", 16000, 2, 16000, 40000},
      {"music44k.flac", 44100, 2, 16000, 40000},  // 110250 frames at 44.1 kHz
      {"voice48k.ogg", 48000, 1, 16000, 40000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t frames = static_cast<std::size_t>(2.5 * c.rate);
    const auto path = writeAudio(files, c.name, c.rate, c.channels, frames);
    auto [source, duration] = AudioSourceFactory().makeDiskBackedSource(path, c.target);
    EXPECT_EQ(source.encoding(), Encoding::float32());
    // ASSERT, because the lines below dereference the optional. The source keeps reporting the
    // path even though the file itself is already gone.
    ASSERT_TRUE(source.temporaryFileURL());
    EXPECT_TRUE(source.temporaryFileURL()->filename().string().starts_with("vocastrand-streaming-"));
    EXPECT_EQ(source.temporaryFileURL()->extension(), ".raw");
    EXPECT_EQ(source.temporaryFileURL()->parent_path(), temporary.path());
    EXPECT_EQ(leftovers(), 0u);  // removed as soon as it was mapped
    EXPECT_EQ(source.sampleCount(), c.expectedSamples);

    // Streaming in chunks gives what converting the whole file at once gives.
    const auto whole = AudioConverter(double(c.target)).resampleAudioFile(path);
    ASSERT_EQ(whole.size(), static_cast<std::size_t>(source.sampleCount()));
    std::vector<float> streamed(whole.size());
    source.copySamples(streamed.data(), 0, source.sampleCount());
    double worst = 0;
    for (std::size_t i = 0; i < whole.size(); ++i) worst = std::max(worst, double(std::abs(streamed[i] - whole[i])));
    // Resampling in chunks may round differently from one pass over the whole file, so a small
    // difference is allowed here. The window check that follows is exact because it compares the
    // source with its own samples.
    EXPECT_LT(worst, 1e-5);
    expectSameWindows(source, streamed);
    source.cleanup();
  }
}

TEST_F(AudioSourceFactoryTest, AStoppedConversionIsCancelledAndLeavesNoFileBehind) {
  const auto path = writeAudio(files, "long48k.flac", 48000, 2, 48000 * 3);
  std::stop_source stop;
  // Stopping before the call makes the outcome independent of timing.
  stop.request_stop();
  EXPECT_THROW(AudioSourceFactory().makeDiskBackedSource(path, 16000, stop.get_token()), platform::CancellationError);
  EXPECT_EQ(leftovers(), 0u);
  // No stop is ever requested through this token, so the same file converts fully: 3 s at 16 kHz
  // is 48000 samples.
  EXPECT_EQ(AudioSourceFactory().makeDiskBackedSource(path, 16000, std::stop_source().get_token()).source.sampleCount(),
            16000 * 3);
}

TEST_F(AudioSourceFactoryTest, FailuresAreProcessingFailedAndLeaveNoFileBehind) {
  // The text begins with a valid RIFF tag but lacks WAVE at byte 8, so a check of the first four
  // bytes alone would accept it.
  files.write("words.wav", "RIFF but not really a wave file at all");
  files.write("words.mp3", "not an mp3 either");
  for (const char* name : {"words.wav", "words.mp3", "absent.flac", "absent.wav"}) {
    SCOPED_TRACE(name);
    try {
      AudioSourceFactory().makeDiskBackedSource(files / name, 16000);
      FAIL() << "made a source";
    } catch (const AudioSourceError& error) {
      EXPECT_EQ(error.kind(), AudioSourceErrorKind::processingFailed);
      EXPECT_TRUE(std::string(error.what()).starts_with("Processing failed: "));
      EXPECT_NE(error.message().find(name), std::string::npos) << error.message();
    }
  }

  // A FLAC file that breaks part-way: the read failure ends the call and the partial temporary
  // file is removed.
  const auto broken = writeAudio(files, "broken.flac", 48000, 1, 48000 * 3);
  {
    // Opening for both input and output keeps the existing content; output alone would truncate
    // the file.
    std::fstream file(broken, std::ios::in | std::ios::out | std::ios::binary);
    // The damage starts well past the beginning, so the file still opens and the error comes
    // during reading, as the message checked below shows.
    file.seekp(60000);
    const std::vector<char> junk(4000, 0x33);
    file.write(junk.data(), static_cast<std::streamsize>(junk.size()));
  }
  try {
    AudioSourceFactory().makeDiskBackedSource(broken, 16000);
    FAIL() << "made a source from a broken file";
  } catch (const AudioSourceError& error) {
    EXPECT_TRUE(error.message().starts_with("Failed while reading audio: ")) << error.message();
  }
  EXPECT_EQ(leftovers(), 0u);
}

TEST(AudioSourceErrorTest, Texts) {
  // The buffer name is given as "Input" but appears in lower case within the sentence.
  EXPECT_STREQ(AudioSourceError::failedToAllocateBuffer("Input", 16384).what(),
               "Processing failed: Failed to allocate input buffer (16384 frames)");
  EXPECT_EQ(AudioSourceError::processingFailed("x").textForm(), "processingFailed(\"x\")");
}

}  // namespace
