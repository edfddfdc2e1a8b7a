// The Nemotron 3 diarizer: streaming equal to the offline run, chunk emission of the "fast" preset,
// the speech mask, finishing once, a failure mid-call leaving the stream as it was, and segments.
#include "speech/diarization/Nemotron3Diarizer.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "speech/diarization/Nemotron3Error.hpp"
#include "tests/support/Nemotron3Forge.hpp"
#include "tests/support/TempDir.hpp"

namespace {

using namespace vocastrand::diarization;
using platform::ml::MLComputeUnits;

// Runs the Nemotron 3 diarizer on forged models whose answers encode the cache, FIFO and chunk
// lengths they were given, so that a wrong state shows up in the probabilities. Synthetic 16 kHz
// audio goes through processComplete in one call, or through appendAudio, processBufferedAudio and
// finishStream in that order, and both ways must give the same rows. Other tests cover masked
// chunks, the rollback after a failed prediction, and step, which takes a window prepared
// elsewhere.
std::vector<float> voiceLike(std::size_t samples) {
  std::vector<float> audio(samples);
  for (std::size_t n = 0; n < samples; ++n) {
    const double t = static_cast<double>(n) / 16000.0;
    audio[n] = static_cast<float>(0.3 * std::sin(2 * M_PI * 220 * t) + 0.1 * std::sin(2 * M_PI * 1870 * t));
  }
  return audio;
}

class Nemotron3DiarizerTest : public ::testing::Test {
 protected:
  // Each call writes its model set to a folder of its own (set1, set2 and so on), so one test can
  // hold two diarizers.
  Nemotron3Diarizer diarizer(const Nemotron3Config& config, const testsupport::Nemotron3ForgeOptions& options = {}) {
    const auto folder = dir / ("set" + std::to_string(++sets));
    return Nemotron3Diarizer(config, Nemotron3Models::load(config, testsupport::writeNemotron3Set(folder, config, options),
                                                           MLComputeUnits::cpuOnly));
  }
  testsupport::TempDir dir;
  int sets = 0;
};

// `into` is taken by value so that callers can move a vector in and assign the result back,
// growing it across calls.
std::vector<float> rowsOf(const std::vector<Nemotron3ChunkResult>& chunks, std::vector<float> into = {}) {
  for (const auto& chunk : chunks) into.insert(into.end(), chunk.probabilities.begin(), chunk.probabilities.end());
  return into;
}

TEST_F(Nemotron3DiarizerTest, StreamingMatchesTheOfflineRun) {
  auto d = diarizer(Nemotron3Config::fast);
  const auto audio = voiceLike(40000);  // 251 frames: three windows offline
  const auto offline = d.processComplete(audio);
  // 40000 / 160 + 1 = 251 frames. The core of a "fast" chunk is 9 * 8 = 72 frames, so three full
  // chunks cover 216 and a fourth holds the other 35.
  EXPECT_EQ(offline.frameCount, 251);
  EXPECT_EQ(d.lastProfile().chunkCount, 4);
  EXPECT_EQ(d.lastProfile().skippedChunks, 0);

  d.reset();
  std::vector<float> streamed;
  for (std::size_t at = 0; at < audio.size(); at += 1000) {
    d.appendAudio(std::span(audio).subspan(at, std::min<std::size_t>(1000, audio.size() - at)));
    const auto chunks = d.processBufferedAudio();
    for (const auto& chunk : chunks) EXPECT_EQ(chunk.frameCount, 72);
    streamed = rowsOf(chunks, std::move(streamed));
  }
  // Frame k is computed once 160 * k + 256 samples are in. That holds up to k = 248, so 249 frames
  // exist here and finishStream adds the last two.
  EXPECT_EQ(d.frontend().melFramesComputed(), (40000 - 256) / 160 + 1);
  streamed = rowsOf(d.finishStream(), std::move(streamed));
  EXPECT_TRUE(d.finishStream().empty());
  EXPECT_EQ(d.streamedFrameCount(), 251);
  ASSERT_EQ(streamed.size(), offline.probabilities.size());
  for (std::size_t i = 0; i < streamed.size(); ++i) ASSERT_NEAR(streamed[i], offline.probabilities[i], 1e-5) << i;
  // The forged model answers the cache and FIFO lengths it was given: they grew chunk by chunk.
  EXPECT_NEAR(offline.probabilities[0], 0.104F, 1e-5);
  // Frame 72 opens the second chunk, when the FIFO holds the 9 encoder frames of the first.
  EXPECT_NEAR(offline.probabilities[72 * 8], 9.104F, 1e-5);
  EXPECT_THROW(d.appendAudio(audio), Nemotron3Error);
}

TEST_F(Nemotron3DiarizerTest, ASpeechMaskSkipsSilentChunks) {
  auto d = diarizer(Nemotron3Config::fast);
  const auto audio = voiceLike(16000);
  const auto silent = d.processComplete(audio, std::vector<bool>(101, false));
  // Skipped chunks still yield rows, filled with zeros, so the frame count keeps matching the
  // audio: 72 + 29 = 101.
  EXPECT_EQ(silent.frameCount, 101);
  for (float value : silent.probabilities) ASSERT_EQ(value, 0.0F);
  EXPECT_EQ(d.lastProfile().chunkCount, 0);
  EXPECT_EQ(d.lastProfile().skippedChunks, 2);
  EXPECT_EQ(d.state(), Nemotron3StreamingState(Nemotron3Config::fast));
  // Speech only in the first chunk's core; a short mask leaves the rest silent.
  std::vector<bool> mask(10, false);
  mask[5] = true;
  const auto partly = d.processComplete(audio, mask);
  EXPECT_EQ(d.lastProfile().chunkCount, 1);
  EXPECT_EQ(d.lastProfile().skippedChunks, 1);
  EXPECT_NE(partly.probabilities[0], 0.0F);
  // Frame 80 lies in the second chunk, which the 10-entry mask does not reach.
  EXPECT_EQ(partly.probabilities[80 * 8], 0.0F);
  EXPECT_EQ(d.processComplete({}).frameCount, 0);
}

TEST_F(Nemotron3DiarizerTest, AFailureMidCallLeavesTheStreamAsItWas) {
  // The second chunk (FIFO holding the first chunk's 9 frames) fails.
  auto d = diarizer(Nemotron3Config::fast, {.failAtFifoLength = 9});
  const auto audio = voiceLike(40000);
  d.appendAudio(audio);
  const auto framesBefore = d.frontend().melFramesComputed();
  // The first chunk has already succeeded when the second throws, but its rows are lost with the
  // exception. State, frame count and read position must therefore go back to before the call, not
  // to a point between the chunks.
  EXPECT_THROW(d.processBufferedAudio(), std::exception);
  EXPECT_EQ(d.state(), Nemotron3StreamingState(Nemotron3Config::fast));
  EXPECT_EQ(d.streamedFrameCount(), 0);
  EXPECT_EQ(d.frontend().nextCoreMel(), 0);
  EXPECT_EQ(d.frontend().melFramesComputed(), framesBefore);
  EXPECT_EQ(d.frontend().samplesReceived(), 40000);
  EXPECT_THROW(d.processComplete(audio), std::exception);
  EXPECT_EQ(d.frontend().samplesReceived(), 40000);
}

TEST_F(Nemotron3DiarizerTest, StepRunsAPreparedWindowOnTheSameState) {
  auto streaming = diarizer(Nemotron3Config::fast);
  auto stepped = diarizer(Nemotron3Config::fast);
  Nemotron3StreamingFrontend frontend(Nemotron3Config::fast);
  const auto audio = voiceLike(24000);
  streaming.appendAudio(audio);
  frontend.append(audio);
  const auto chunks = streaming.processBufferedAudio();
  // 24000 samples give 149 frames: enough for the first window of 104, but the second would need
  // 72 + 104 = 176.
  ASSERT_EQ(chunks.size(), 1u);
  const auto window = frontend.nextChunk(false);
  ASSERT_TRUE(window);
  const auto result = stepped.step(window->features, window->length, window->leftOffset, window->rightOffset);
  EXPECT_EQ(result.frameCount, 72);
  EXPECT_EQ(result.probabilities, chunks[0].probabilities);
  EXPECT_EQ(stepped.state(), streaming.state());
  EXPECT_EQ(stepped.streamedFrameCount(), 0);
}

TEST(Nemotron3DiarizerSegmentsTest, RunsAboveTheThreshold) {
  // Two speakers, six frames of 0.5 s.
  const std::vector<float> p{0.9F, 0.1F, 0.9F, 0.5F, 0.1F, 0.8F, 0.7F, 0.8F, 0.7F, 0.1F, 0.2F, 0.6F};
  const auto segments = Nemotron3Diarizer::segments(p, 6, 2, 0.5F, 0.5F, 1.0F);
  ASSERT_EQ(segments.size(), 3u);
  // Segments of both speakers come in time order, and a run of exactly the minimum 1.0 s is kept.
  EXPECT_EQ(segments[0], (Nemotron3Segment{0, 0.0F, 1.0F}));
  EXPECT_EQ(segments[1], (Nemotron3Segment{1, 1.0F, 2.0F}));
  EXPECT_EQ(segments[2], (Nemotron3Segment{0, 1.5F, 2.5F}));
  // Shorter runs fall below the minimum duration; the open run at the end closes at frameCount.
  const auto all = Nemotron3Diarizer::segments(p, 6, 2, 0.5F, 0.5F, 0.5F);
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all.back(), (Nemotron3Segment{1, 2.5F, 3.0F}));
}

}  // namespace
