// Hostile audio files against every file conversion (the array form, the streamed file-to-file
// form and the disk-backed source): audio whose converted length passes the four-hour bound, and
// samples that are not finite, are refused with an error naming the file and the cause, and the
// streamed form leaves no output behind.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "platform/audio/AudioFile.hpp"
#include "speech/foundation/AudioConverter.hpp"
#include "speech/foundation/AudioFileBounds.hpp"
#include "speech/foundation/AudioSourceFactory.hpp"
#include "tests/support/TempDir.hpp"

namespace {

using namespace vocastrand;
using platform::audio::AudioFileWriter;

// One row of the table below. An empty expected text selects the success checks; otherwise it must
// appear in the error of every conversion.
struct HostileFile {
  std::string name;
  double rate;
  std::uint32_t channels;
  std::size_t frames;
  // Interleaved sample index and value written over the quiet tone (none when empty).
  std::vector<std::pair<std::size_t, float>> poison;
  std::string expected;  // in the error's description; empty: the file converts
};

// Poison indices count interleaved samples, not frames, and must stay below frames * channels
// because nothing checks them here.
std::filesystem::path write(const testsupport::TempDir& dir, const HostileFile& file) {
  const auto path = dir / (file.name + ".wav");
  std::vector<float> samples(file.frames * file.channels);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = 0.1f * static_cast<float>(std::sin(0.05 * double(i)));
  for (const auto& [index, value] : file.poison) samples[index] = value;
  // Float encoding lets NaN and infinity reach the file unchanged; integer samples could not
  // represent them.
  AudioFileWriter writer(path, file.rate, file.channels, AudioFileWriter::Encoding::float32);
  writer.write(samples);
  writer.close();
  return path;
}

const float nan = std::numeric_limits<float>::quiet_NaN();
const float inf = std::numeric_limits<float>::infinity();

TEST(AudioFileBoundsTest, HostileFilesAreRefusedByEveryFileConversion) {
  testsupport::TempDir dir;
  // 4 hours at 16 Hz are 230,400 frames: at 16 kHz, 230 million samples.
  const std::size_t fourHoursAt16Hz = 4 * 3600 * 16;
  // The long row has 230,416 frames, which become 230,416,000 samples at 16 kHz, just over the
  // 230,400,000 allowed. Errors count frames, not interleaved samples: in the stereo row, index
  // 201 is the right channel of frame 100.
  const std::vector<HostileFile> files{
      {"tiny-rate-long", 16, 1, fourHoursAt16Hz + 16, {}, "lasts longer than 4 hours, the longest a file may be (4.0 hours at 16000.0 Hz)"},
      {"tiny-rate-short", 16, 1, 160, {}, ""},
      {"nan", 44100, 1, 44100, {{5, nan}}, "holds a sample that is not a finite number (nan at frame 5)"},
      {"positive-infinity-late", 44100, 1, 44100 * 2, {{44100 + 7, inf}}, "(inf at frame 44107)"},
      {"negative-infinity", 16000, 1, 16000, {{0, -inf}}, "(-inf at frame 0)"},
      {"infinity-right-channel", 48000, 2, 48000, {{2 * 100 + 1, inf}}, "(inf at frame 100)"},
  };
  for (const auto& file : files) {
    SCOPED_TRACE(file.name);
    const auto path = write(dir, file);
    const AudioConverter converter(16000.0);
    const auto output = dir / (file.name + "-converted.wav");
    if (file.expected.empty()) {
      // Going from 16 Hz to 16 kHz multiplies the length by 1000, so 160 frames give 160,000
      // samples. The factor is fixed, so a row that should convert must also use 16 Hz.
      EXPECT_EQ(converter.resampleAudioFile(path).size(), file.frames * 1000);
      EXPECT_EQ(converter.resampleAudioFile(path, output), static_cast<std::int64_t>(file.frames * 1000));
      EXPECT_EQ(AudioSourceFactory().makeDiskBackedSource(path, 16000).source.sampleCount(),
                static_cast<std::int64_t>(file.frames * 1000));
      continue;
    }
    for (const bool streamed : {false, true}) {
      try {
        if (streamed) {
          converter.resampleAudioFile(path, output);
        } else {
          converter.resampleAudioFile(path);
        }
        // Reached only if nothing was thrown. The failure is recorded without leaving the loop, so
        // the remaining checks still run.
        ADD_FAILURE() << "converted (streamed: " << streamed << ")";
      } catch (const AudioConverterError& error) {
        EXPECT_EQ(error.kind(), AudioConverterErrorKind::conversionFailed);
        const std::string text = error.what();
        // A search backwards from position 0 can match only at the start, so this requires the
        // message to begin with this prefix and the full path.
        EXPECT_EQ(text.rfind("Audio conversion failed: The audio of " + path.string(), 0), 0u) << text;
        EXPECT_NE(text.find(file.expected), std::string::npos) << text;
      }
      // The output name comes from the row's name, so names must be unique or another row's file
      // could be found here.
      EXPECT_FALSE(std::filesystem::exists(output));
    }
    try {
      AudioSourceFactory().makeDiskBackedSource(path, 16000);
      ADD_FAILURE() << "a disk-backed source was made";
    } catch (const AudioSourceError& error) {
      EXPECT_NE(error.message().find(file.expected), std::string::npos) << error.message();
    }
  }
}

TEST(AudioFileBoundsTest, TheBoundScalesWithTheTargetRate) {
  // Four hours are 14,400 seconds, and 14,400 * 16,000 = 230,400,000.
  EXPECT_EQ(AudioFileBounds::maximumSamples(16000), 230400000);
  EXPECT_EQ(AudioFileBounds::maximumSamples(24000), 345600000);
  EXPECT_NO_THROW(AudioFileBounds::requireWithinLimit(230400000, 16000, "a.wav"));
  // The limit is inclusive: exactly four hours pass, one sample more throws.
  EXPECT_THROW(AudioFileBounds::requireWithinLimit(230400001, 16000, "a.wav"), platform::DomainError);
  // The largest float and the smallest subnormal are still finite, so extreme magnitude alone must
  // not cause a refusal.
  const std::vector<float> finite{0.0f, -1.0f, std::numeric_limits<float>::max(), std::numeric_limits<float>::denorm_min()};
  EXPECT_NO_THROW(AudioFileBounds::requireFinite(finite, 0, "a.wav"));
}

}  // namespace
