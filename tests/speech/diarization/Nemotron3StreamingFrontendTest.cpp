// The Nemotron 3 streaming front end: frame counts, window geometry of the "fast" preset, and
// streamed frames equal to the whole recording's frames whatever the piece size.
#include "speech/diarization/Nemotron3StreamingFrontend.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace vocastrand::diarization;

// The signal is a 220 Hz tone whose level swings between half and one and a half times 0.3, three
// times a second, plus a steady 1870 Hz tone at 0.1, so it peaks at no more than 0.55. It depends
// on the sample index alone, so repeated calls agree.
std::vector<float> voiceLike(std::size_t samples) {
  std::vector<float> audio(samples);
  for (std::size_t n = 0; n < samples; ++n) {
    const double t = static_cast<double>(n) / 16000.0;
    audio[n] = static_cast<float>(0.3 * std::sin(2 * M_PI * 220 * t) * (1 + 0.5 * std::sin(2 * M_PI * 3 * t)) +
                                  0.1 * std::sin(2 * M_PI * 1870 * t));
  }
  return audio;
}

// The whole recording at once: pre-emphasis over the signal, then centred frames.
std::vector<float> offlineFrames(const std::vector<float>& audio) {
  // The difference needs the untouched previous sample, hence a second buffer; in place, each step
  // would subtract an already changed value.
  std::vector<float> emphasised(audio.size());
  for (std::size_t n = 0; n < audio.size(); ++n) emphasised[n] = n == 0 ? audio[0] : audio[n] - 0.97F * audio[n - 1];
  vocastrand::AudioMelSpectrogram mel(16000, 128, 512, 160, 400, 0.0F, 1);
  const auto frames = mel.computeFlatTransposed(emphasised, 0.0F, vocastrand::AudioMelSpectrogram::PaddingMode::center);
  return std::vector<float>(frames.mel.begin(), frames.mel.begin() + frames.melLength * 128);
}

TEST(Nemotron3StreamingFrontendTest, FrameCountsWaitForWholeAnalysisFrames) {
  Nemotron3StreamingFrontend frontend(Nemotron3Config::fast);
  const auto audio = voiceLike(16000);
  // A frame centred on sample 160t reaches to 160t + 256, so even frame 0 needs 256 samples and
  // 255 is one short.
  frontend.append(std::span(audio).first(255));
  EXPECT_FALSE(frontend.nextChunk(false));
  EXPECT_EQ(frontend.melFramesComputed(), 0);
  Nemotron3StreamingFrontend tail(Nemotron3Config::fast);
  tail.append(std::span(audio).first(255));
  ASSERT_TRUE(tail.nextChunk(true));
  EXPECT_EQ(tail.melFramesComputed(), 3);
  frontend.append(std::span(audio).subspan(255));
  EXPECT_FALSE(frontend.nextChunk(false));
  // Frame 98 ends at 98 × 160 + 256 = 15936 and fits in 16000 samples; frame 99 would need 16096
  // and has to wait for the final call.
  EXPECT_EQ(frontend.melFramesComputed(), 99);
  EXPECT_LT(frontend.bufferedSamples(), 512u);
  const auto first = frontend.nextChunk(true);
  ASSERT_TRUE(first);
  EXPECT_EQ(frontend.melFramesComputed(), 101);
  // No window was cut before: cores [0, 72) and [72, 101).
  EXPECT_EQ(first->length, 101);
  EXPECT_EQ(first->leftOffset, 0);
  EXPECT_EQ(first->rightOffset, 29);
  const auto second = frontend.nextChunk(true);
  ASSERT_TRUE(second);
  // The last window holds just its 29 core frames: nothing from before frame 72 is repeated as
  // left context.
  EXPECT_EQ(second->length, 29);
  EXPECT_EQ(second->rightOffset, 0);
  EXPECT_FALSE(frontend.nextChunk(true));
  frontend.reset();
  EXPECT_FALSE(frontend.nextChunk(true));
  EXPECT_EQ(frontend.samplesReceived(), 0);
}

TEST(Nemotron3StreamingFrontendTest, FirstWindowWaitsForItsRightContext) {
  Nemotron3StreamingFrontend frontend(Nemotron3Config::fast);
  const auto audio = voiceLike(160 * 103 + 256);  // exactly 104 frames, not final
  // 104 frames are a core of 72 plus 32 of right context. Frame 103 needs sample 16736, the very
  // last one, so holding it back leaves 103 frames and no window.
  frontend.append(std::span(audio).first(audio.size() - 1));
  EXPECT_FALSE(frontend.nextChunk(false));
  frontend.append(std::span(audio).last(1));
  const auto window = frontend.nextChunk(false);
  ASSERT_TRUE(window);
  EXPECT_EQ(window->length, 104);
  EXPECT_EQ(window->leftOffset, 0);
  EXPECT_EQ(window->rightOffset, 32);
  // The position moves on by the core, not by the window length: the 32 context frames are still
  // to come as core frames.
  EXPECT_EQ(frontend.nextCoreMel(), 72);
  EXPECT_EQ(window->features.size(), 104u * 128);
}

TEST(Nemotron3StreamingFrontendTest, StreamedFramesEqualTheWholeRecordingForAnyPieceSize) {
  const auto audio = voiceLike(16000);
  const auto expected = offlineFrames(audio);
  ASSERT_EQ(expected.size(), 101u * 128);
  for (std::size_t piece : {std::size_t{1}, std::size_t{160}, std::size_t{16000}}) {
    SCOPED_TRACE(piece);
    Nemotron3StreamingFrontend frontend(Nemotron3Config::fast);
    std::vector<float> cores;
    const auto take = [&](const Nemotron3StreamingFrontend::Window& w) {
      // Context frames are cut off on both sides, so the joined cores should hold each frame once;
      // a gap or a repeat shows up in the size check below.
      const std::int64_t core = w.length - w.leftOffset - w.rightOffset;
      const auto begin = w.features.begin() + w.leftOffset * 128;
      cores.insert(cores.end(), begin, begin + core * 128);
    };
    for (std::size_t at = 0; at < audio.size(); at += piece) {
      frontend.append(std::span(audio).subspan(at, std::min(piece, audio.size() - at)));
      while (auto w = frontend.nextChunk(false)) take(*w);
    }
    while (auto w = frontend.nextChunk(true)) take(*w);
    ASSERT_EQ(cores.size(), expected.size());
    for (std::size_t i = 0; i < cores.size(); ++i) ASSERT_NEAR(cores[i], expected[i], 1e-4) << i / 128;
  }
}

}  // namespace
