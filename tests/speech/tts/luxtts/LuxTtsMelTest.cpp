// The LuxTTS prompt log-mel: frame counts, padding, window and filterbank, silence, and the values
// against torchaudio's MelSpectrogram with the engine's settings.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "speech/tts/common/ReflectPad.hpp"
#include "speech/tts/luxtts/LuxTtsMelExtractor.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/ProjectPaths.hpp"
#include "tests/support/TempDir.hpp"

namespace vocastrand::luxtts {
namespace {

TEST(LuxTtsMelTest, FrameCountsRoundTheHopHalfUp) {
  LuxTtsMelExtractor extractor;
  // The count is (samples + 128) / 256 rounded down: 383 gives 511 / 256 = 1 and 384 gives 512 /
  // 256 = 2. 127 samples give no frame at all, a case that callers have to handle.
  for (const auto& [samples, frames] : {std::pair{127, 0}, {128, 1}, {383, 1}, {384, 2}, {120000, 469}}) {
    EXPECT_EQ(LuxTtsMelExtractor::frameCount(samples), frames) << samples;
    const auto result = extractor.extract(std::vector<float>(static_cast<std::size_t>(samples), 0.1F));
    ASSERT_EQ(result.size(), static_cast<std::size_t>(frames)) << samples;
    for (const auto& frame : result) EXPECT_EQ(frame.size(), 100u);
  }
  EXPECT_TRUE(extractor.extract({}).empty());
}

TEST(LuxTtsMelTest, SilenceGivesTheLogOfTheFloorEverywhere) {
  LuxTtsMelExtractor extractor;
  const auto frames = extractor.extract(std::vector<float>(1000, 0.0F));
  // 1000 / 256 is 3.9, which rounds to 4 frames.
  ASSERT_EQ(frames.size(), 4u);
  for (const auto& frame : frames) {
    // The value is ln(1e-7). Energies are raised to that floor before the logarithm, since silence
    // would otherwise give minus infinity.
    for (const float value : frame) EXPECT_NEAR(value, -16.118095F, 1e-5F);
  }
}

TEST(LuxTtsMelTest, ShortInputsAreMirroredWithClampedIndices) {
  std::vector<float> audio(300);
  for (std::size_t i = 0; i < audio.size(); ++i) audio[i] = static_cast<float>(i);
  const auto padded = tts::reflectPad(audio, 512);
  // 300 samples with 512 added on each side.
  ASSERT_EQ(padded.size(), 1324u);
  // On the left, position k mirrors sample 512 - k. For k below 213 that index lies beyond the
  // last sample, 299, and is clamped to it.
  for (std::size_t k = 0; k <= 213; ++k) EXPECT_EQ(padded[k], 299.0F) << k;
  for (std::size_t k = 214; k < 512; ++k) EXPECT_EQ(padded[k], static_cast<float>(512 - k)) << k;
  for (std::size_t i = 0; i < 300; ++i) EXPECT_EQ(padded[512 + i], static_cast<float>(i));
  // On the right the mirror runs from sample 298 down to 0 at j = 298. Later positions would need
  // negative indices and stay at sample 0.
  for (std::size_t j = 0; j <= 298; ++j) EXPECT_EQ(padded[812 + j], static_cast<float>(298 - j)) << j;
  for (std::size_t j = 299; j < 512; ++j) EXPECT_EQ(padded[812 + j], 0.0F) << j;
}

TEST(LuxTtsMelTest, WindowAndFilterbankHaveTheirShape) {
  LuxTtsMelExtractor extractor;
  const auto& window = extractor.hannWindow();
  ASSERT_EQ(window.size(), 1024u);
  EXPECT_EQ(window[0], 0.0F);
  // A periodic window of 1024 peaks exactly at index 512. A symmetric one would peak between 511
  // and 512 and fail here.
  EXPECT_FLOAT_EQ(window[512], 1.0F);
  for (int k = 1; k < 512; ++k) EXPECT_NEAR(window[512 - k], window[512 + k], 1e-6F) << k;
  EXPECT_TRUE(LuxTtsMelExtractor::periodicHannWindow(0).empty());
  const auto& bank = extractor.melFilterbankFlat();
  // Stored band by band, with 513 = 1024 / 2 + 1 frequency bins each, so band m and bin k are at m
  // * 513 + k.
  ASSERT_EQ(bank.size(), 100u * 513u);
  EXPECT_EQ(bank[0], 0.0F);              // band 0 at 0 Hz
  EXPECT_EQ(bank[99 * 513 + 512], 0.0F);  // band 99 at 12 kHz
  float largest = 0;
  for (int m = 0; m < 100; ++m) {
    float rowLargest = 0;
    for (int k = 0; k < 513; ++k) rowLargest = std::max(rowLargest, bank[m * 513 + k]);
    // A narrow low band could fall between two bins and have no weight at all. Its mel channel
    // would then sit at the floor for any input.
    EXPECT_GT(rowLargest, 0.0F) << m;
    largest = std::max(largest, rowLargest);
  }
  EXPECT_LE(largest, 1.0F);
}

TEST(LuxTtsMelTest, ValuesMatchTorchaudio) {
  testsupport::TempDir dir{"luxtts-mel"};
  // Our counts are 2, 4, 30 and 94 frames against torchaudio's 3, 5, 31 and 94, so both an equal
  // and a shorter result are covered. 513 is also the shortest input that torch can reflect by 512
  // samples.
  for (const std::size_t length : {std::size_t{513}, std::size_t{1025}, std::size_t{7777}, std::size_t{24000}}) {
    std::vector<float> audio(length);
    std::uint32_t state = 4242;
    for (std::size_t i = 0; i < length; ++i) {
      // The unsigned arithmetic wraps at 32 bits by definition, so the noise is the same on every
      // run. The top 24 bits fit a float exactly and are scaled to within 0.01 of zero.
      state = state * 1664525U + 1013904223U;
      const float noise = (static_cast<float>(state >> 8) / 16777216.0F - 0.5F) * 0.02F;
      const float t = static_cast<float>(i) / 24000.0F;
      // A tone whose pitch rises from 150 Hz while it fades, so that energy moves through many mel
      // bands.
      audio[i] = 0.4F * std::sin(2.0F * 3.14159265F * (150.0F + 4000.0F * t) * t) * (1.0F - 0.5F * t) + noise;
    }
    std::string bytes(audio.size() * 4, '\0');
    std::memcpy(bytes.data(), audio.data(), bytes.size());
    dir.write("in.f32", bytes);
    const auto peer = testsupport::runProcess(
        {testsupport::systemPython(), (testsupport::sourceDir() / "tests/speech/tts/luxtts/luxtts-mel-peer.py").string(),
         (dir / "in.f32").string(), (dir / "out.f32").string()},
        testsupport::ProcessOptions{"", {}, std::nullopt, std::chrono::milliseconds(120000)});
    ASSERT_EQ(peer.exitStatus, 0) << peer.standardError;
    const auto frames = LuxTtsMelExtractor().extract(audio);
    // Our frame count rounds the hop half up; torchaudio's centred frames are n / 256 + 1, so ours
    // are its first ones.
    ASSERT_EQ(frames.size(), static_cast<std::size_t>(LuxTtsMelExtractor::frameCount(static_cast<long>(length))));
    EXPECT_EQ(std::to_string(length / 256 + 1) + "\n", peer.standardOutput) << length;
    const std::string expectedBytes = testsupport::readFile(dir / "out.f32");
    // The peer may write one frame more than we compare, hence "at least". The check must come
    // before the loop, which reads the bytes without a bounds test.
    ASSERT_GE(expectedBytes.size(), frames.size() * 100 * 4);
    double worst = 0.0;
    for (std::size_t t = 0; t < frames.size(); ++t) {
      for (std::size_t m = 0; m < 100; ++m) {
        float expected = 0;
        std::memcpy(&expected, expectedBytes.data() + 4 * (t * 100 + m), 4);
        // The error is relative for values above 1 in size and absolute below that, so values near
        // zero do not inflate it.
        worst = std::max(worst, std::fabs(double(frames[t][m]) - expected) / std::max(1.0, std::fabs(double(expected))));
      }
    }
    EXPECT_LE(worst, 1e-4) << length;
  }
}

}  // namespace
}  // namespace vocastrand::luxtts
