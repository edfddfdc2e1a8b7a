// The StyleTTS2 reference mel: its window, filterbank, padding and frame layout, and its values
// against torchaudio's MelSpectrogram with the engine's settings.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "speech/tts/styletts2/StyleTTS2MelExtractor.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/ProjectPaths.hpp"
#include "tests/support/TempDir.hpp"

namespace vocastrand::tts::styletts2 {
namespace {

// Checks the log-mel extractor from its parts to its full result: the static window, filterbank
// and padding helpers run on small inputs, and compute() runs on silence, chosen lengths, a
// half-silent tone and a chirp that a Python peer process also transforms. The tests share this
// constant and no other state. Zero energy is held at 1e-5 before the natural log, and the log is
// then shifted by 4 and divided by 4, which gives (-11.5129 + 4) / 4 = -1.87823.
const float kSilence = (std::log(1e-5F) + 4.0F) / 4.0F;

TEST(StyleTTS2MelTest, EmptyAndSilentAudioGiveTheValueOfZeroEnergy) {
  const auto extractor = StyleTTS2MelExtractor::makeDefault();
  const auto empty = extractor->compute({});
  ASSERT_EQ(empty.frames, 1);
  ASSERT_EQ(empty.mel.size(), 80u);
  for (const float value : empty.mel) EXPECT_NEAR(value, -1.8782314F, 1e-6F);
  const auto silent = extractor->compute(std::vector<float>(2400, 0.0F));
  // Exact equality holds because silence lands on the log floor itself, with no rounding left over
  // from the transform.
  for (const float value : silent.mel) EXPECT_EQ(value, kSilence);
}

TEST(StyleTTS2MelTest, FrameCountsFollowTheHop) {
  const auto extractor = StyleTTS2MelExtractor::makeDefault();
  // The count is 1 + samples / 300 in whole numbers: 299 gives 1, 300 gives 2 and 24000 gives 81.
  for (const auto& [samples, frames] : {std::pair{299, 1}, {300, 2}, {24000, 81}, {1, 1}}) {
    const auto result = extractor->compute(std::vector<float>(static_cast<std::size_t>(samples), 0.1F));
    EXPECT_EQ(result.frames, frames) << samples;
    EXPECT_EQ(result.mel.size(), static_cast<std::size_t>(80 * frames));
  }
}

TEST(StyleTTS2MelTest, WindowAndFilterbankHaveTheirShape) {
  const auto window = StyleTTS2MelExtractor::hannWindowPadded(1200, 2048);
  ASSERT_EQ(window.size(), 2048u);
  // The 1200-sample window sits centred in 2048, so (2048 - 1200) / 2 = 424 zeros lie on each
  // side.
  for (int i = 0; i < 424; ++i) {
    EXPECT_EQ(window[i], 0.0F);
    EXPECT_EQ(window[2047 - i], 0.0F);
  }
  // Index 424 is the Hann window's own first value, which is zero; its peak lies 600 samples
  // later, at 1024.
  EXPECT_EQ(window[424], 0.0F);
  EXPECT_FLOAT_EQ(window[1024], 1.0F);
  for (int k = 1; k < 600; ++k) EXPECT_NEAR(window[1024 - k], window[1024 + k], 1e-6F) << k;
  // Each band holds 2048 / 2 + 1 = 1025 bins, stored band after band.
  const auto bank = StyleTTS2MelExtractor::htkMelFilterbank(80, 2048, 16000.0F, 0.0F, 8000.0F);
  ASSERT_EQ(bank.size(), 80u * 1025u);
  float largest = 0.0F;
  for (int b = 0; b < 80; ++b) {
    EXPECT_EQ(bank[b * 1025], 0.0F) << b;  // 0 Hz
    for (int k = 0; k < 1025; ++k) largest = std::max(largest, bank[b * 1025 + k]);
  }
  // A peak close to 1 shows that the triangles are not scaled down by their width. It may stay
  // below 1 because a bin need not fall on a triangle's tip.
  EXPECT_LE(largest, 1.0F);
  EXPECT_GT(largest, 0.9F);
}

TEST(StyleTTS2MelTest, PaddingReflectsWithoutTheEdgeSample) {
  const std::vector<float> x{1, 2, 3, 4};
  EXPECT_EQ(StyleTTS2MelExtractor::reflectPad(x, 2), (std::vector<float>{3, 2, 1, 2, 3, 4, 3, 2}));
  // One sample has no neighbour to reflect, so it is repeated; empty input gives 2 x pad zeros.
  EXPECT_EQ(StyleTTS2MelExtractor::reflectPad(std::vector<float>{5}, 2), (std::vector<float>{5, 5, 5, 5, 5}));
  EXPECT_EQ(StyleTTS2MelExtractor::reflectPad({}, 2), (std::vector<float>(4, 0.0F)));
  EXPECT_EQ(StyleTTS2MelExtractor::reflectPad(x, 0), x);
}

TEST(StyleTTS2MelTest, OutputIsBandMajor) {
  // A tone at 1 kHz in the first half and silence after: the band holding 1 kHz (on the 16 kHz
  // filterbank's scale) is loud in the first frames and quiet in the last ones.
  std::vector<float> audio(9000, 0.0F);
  for (int i = 0; i < 4500; ++i) audio[i] = 0.5F * std::sin(2.0F * 3.14159265F * 1000.0F * i / 16000.0F);
  const auto extractor = StyleTTS2MelExtractor::makeDefault();
  const auto result = extractor->compute(audio);
  const auto& bank = extractor->melFilterbankFlat();
  int band = 0;
  for (int b = 0; b < 80; ++b) {
    if (bank[b * 1025 + 128] > bank[band * 1025 + 128]) band = b;  // bin 128 = 1000 Hz at 16 kHz
  }
  const std::int64_t frames = result.frames;
  // 9000 samples make 31 frames. Frame 2 is centred on sample 600, inside the tone, and the last
  // on sample 9000, in the silence. A gap of 1.0 after the division by 4 is 4 natural-log units.
  EXPECT_GT(result.mel[band * frames + 2], result.mel[band * frames + frames - 1] + 1.0F);
}

TEST(StyleTTS2MelTest, MatchesTorchaudio) {
  testsupport::TempDir dir;
  // A chirp with a little noise and a fade, from just over 1024 samples to one second.
  for (const std::size_t length : {std::size_t{1025}, std::size_t{7777}, std::size_t{24000}}) {
    // 1025 is the shortest input that PyTorch can reflect by 1024 samples, since its padding must
    // be smaller than the input.
    std::vector<float> audio(length);
    std::uint32_t state = 12345;
    for (std::size_t i = 0; i < length; ++i) {
      // The state wraps at 32 bits, so the noise is the same on every run. Its top 24 bits fit a
      // float exactly and scale to -0.01 up to 0.01.
      state = state * 1664525U + 1013904223U;
      const float noise = (static_cast<float>(state >> 8) / 16777216.0F - 0.5F) * 0.02F;
      const float t = static_cast<float>(i) / 24000.0F;
      audio[i] = 0.4F * std::sin(2.0F * 3.14159265F * (200.0F + 3000.0F * t) * t) * (1.0F - 0.5F * t) + noise;
    }
    std::string bytes(audio.size() * 4, '\0');
    std::memcpy(bytes.data(), audio.data(), bytes.size());
    dir.write("in.f32", bytes);
    const auto peer = testsupport::runProcess(
        {testsupport::systemPython(), (testsupport::sourceDir() / "tests/speech/tts/styletts2/styletts2-mel-peer.py").string(),
         (dir / "in.f32").string(), (dir / "out.f32").string()},
        testsupport::ProcessOptions{"", {}, std::nullopt, std::chrono::milliseconds(120000)});
    ASSERT_EQ(peer.exitStatus, 0) << peer.standardError;
    const auto result = StyleTTS2MelExtractor::makeDefault()->compute(audio);
    // The peer prints its frame count and a newline on standard output and writes the mel itself
    // to out.f32.
    EXPECT_EQ(std::to_string(result.frames) + "\n", peer.standardOutput);
    const std::string expectedBytes = testsupport::readFile(dir / "out.f32");
    // A size mismatch must end the test here, or the copies below could read past the peer's
    // bytes.
    ASSERT_EQ(expectedBytes.size(), result.mel.size() * 4);
    double worst = 0.0;
    for (std::size_t i = 0; i < result.mel.size(); ++i) {
      float expected = 0;
      std::memcpy(&expected, expectedBytes.data() + 4 * i, 4);
      // The error is absolute for values within 1 of zero and relative beyond that, so values near
      // zero do not inflate it.
      worst = std::max(worst, std::fabs(double(result.mel[i]) - expected) / std::max(1.0, std::fabs(double(expected))));
    }
    EXPECT_LE(worst, 1e-4) << length;
  }
}

}  // namespace
}  // namespace vocastrand::tts::styletts2
