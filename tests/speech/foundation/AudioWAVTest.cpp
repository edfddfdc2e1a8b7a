/*
 * Checks the bytes of a mono 16-bit PCM WAV built from float samples: the header fields, clamping
 * and truncation, peak normalisation and the sample rates that are refused. The small readers
 * decode fields straight from the returned bytes, so the first tests need no WAV reader. The last
 * test writes the bytes to a real file and hands it to soxi, where that is installed, and to
 * AudioFileReader.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <vector>

#include "platform/audio/AudioFile.hpp"
#include "speech/foundation/AudioConverter.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/TempDir.hpp"

namespace {

using vocastrand::AudioWAV::data;

// Puts the bytes together low first, whatever the host's byte order. The top byte is widened to
// unsigned before its shift, since a promoted int would carry bit 7 into the sign bit. There is no
// bounds check: at + 3 must lie inside the buffer.
std::uint32_t u32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (std::uint32_t(b[at + 3]) << 24);
}
std::uint16_t u16(const std::vector<std::uint8_t>& b, std::size_t at) { return std::uint16_t(b[at] | (b[at + 1] << 8)); }
// Samples follow the 44-byte header at two bytes each, so sample 2 is read at offset 48.
std::int16_t sample(const std::vector<std::uint8_t>& b, std::size_t i) { return std::int16_t(u16(b, 44 + 2 * i)); }

TEST(AudioWAVTest, HeaderLayout) {
  const auto empty = data({}, 16000, false);
  ASSERT_EQ(empty.size(), 44u);
  EXPECT_EQ(std::string(empty.begin(), empty.begin() + 4), "RIFF");
  // The RIFF size leaves out the tag and the size field itself: 44 - 8 = 36.
  EXPECT_EQ(u32(empty, 4), 36u);
  EXPECT_EQ(std::string(empty.begin() + 8, empty.begin() + 16), "WAVEfmt ");
  EXPECT_EQ(u32(empty, 16), 16u);
  EXPECT_EQ(u16(empty, 20), 1);
  EXPECT_EQ(u16(empty, 22), 1);
  EXPECT_EQ(std::string(empty.begin() + 36, empty.begin() + 40), "data");
  EXPECT_EQ(u32(empty, 40), 0u);

  const std::vector<float> three = {0, 0, 0};
  const auto wav = data(three, 24000, false);
  EXPECT_EQ(wav.size(), 50u);
  EXPECT_EQ(u32(wav, 4), 42u);
  EXPECT_EQ(u32(wav, 24), 24000u);
  // Bytes per second: 24000 frames of one channel at 2 bytes.
  EXPECT_EQ(u32(wav, 28), 48000u);
  EXPECT_EQ(u16(wav, 32), 2);
  EXPECT_EQ(u16(wav, 34), 16);
  EXPECT_EQ(u32(wav, 40), 6u);
  EXPECT_EQ(u32(data(three, 22050.9, false), 24), 22050u);  // rate truncated
}

TEST(AudioWAVTest, Quantisation) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<float> in = {1.5f, -1.5f, 0.5f, 1.0f, -1.0f, -0.5f, nan, 0.0f, 1e-6f};
  // Values are clamped to -1..1, scaled by 32767 and cut toward zero: 0.5 gives 16383.5 and is
  // stored as 16383. NaN comes out as positive full scale.
  const std::vector<std::int16_t> expected = {32767, -32767, 16383, 32767, -32767, -16383, 32767, 0, 0};
  const auto wav = data(in, 16000, false);
  for (std::size_t i = 0; i < in.size(); ++i) EXPECT_EQ(sample(wav, i), expected[i]) << i;

  // The peak is 0.5, so normalising doubles each value: 0.125 becomes 0.25, and 8191.75 is cut to
  // 8191.
  const auto loud = data(std::vector<float>{0.25f, -0.5f, 0.125f}, 16000, true);
  EXPECT_EQ(sample(loud, 0), 16383);
  EXPECT_EQ(sample(loud, 1), -32767);
  EXPECT_EQ(sample(loud, 2), 8191);
  // With a peak of zero there is nothing to scale by; 0 / 0 would give NaN, which the table above
  // turns into 32767.
  const auto silent = data(std::vector<float>{0.0f, 0.0f}, 16000, true);
  EXPECT_EQ(sample(silent, 0), 0);
  EXPECT_EQ(sample(silent, 1), 0);
}

TEST(AudioWAVTest, RejectsRatesTheHeaderCannotHold) {
  EXPECT_THROW(data({}, -1, false), std::invalid_argument);
  // 2^31 is one past the largest signed 32-bit value.
  EXPECT_THROW(data({}, 2147483648.0, false), std::invalid_argument);
  EXPECT_THROW(data({}, std::numeric_limits<double>::infinity(), false), std::invalid_argument);
}

// The bytes are a file soxi accepts with the right facts, and that reads back to the samples.
TEST(AudioWAVTest, SoxiAcceptsItAndItRoundTrips) {
  testsupport::TempDir dir;
  std::vector<float> samples(24000);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = float(0.8 * std::sin(i * 0.01));
  const auto wav = data(samples, 24000, false);
  const auto path = dir / "speech.wav";
  // The stream is a temporary, so the file is flushed and closed by the end of this statement,
  // before anything reads it.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(wav.data()), std::streamsize(wav.size()));

  if (testsupport::programAvailable("soxi")) {
    const auto facts = [&](const char* option) {
      const auto run = testsupport::runProcess({"soxi", option, path.string()});
      EXPECT_EQ(run.exitStatus, 0) << run.standardError;
      return run.standardOutput;
    };
    EXPECT_EQ(facts("-r"), "24000\n");
    EXPECT_EQ(facts("-c"), "1\n");
    EXPECT_EQ(facts("-b"), "16\n");
    EXPECT_EQ(facts("-s"), "24000\n");
    EXPECT_EQ(facts("-e"), "Signed Integer PCM\n");
  }
  platform::audio::AudioFileReader reader(path);
  EXPECT_EQ(reader.sampleRate(), 24000);
  EXPECT_EQ(reader.length(), 24000);
  std::vector<float> back(24000);
  ASSERT_EQ(reader.readInterleaved(back.data(), 24000), 24000);
  // Written as trunc(s * 32767), read back as that value / 32768.
  for (std::size_t i = 0; i < samples.size(); ++i) {
    // Exact comparison works because a 16-bit integer divided by a power of two has an exact float
    // value.
    ASSERT_EQ(back[i], float(std::int16_t(samples[i] * 32767.0f)) / 32768.0f) << i;
  }
}

}  // namespace
