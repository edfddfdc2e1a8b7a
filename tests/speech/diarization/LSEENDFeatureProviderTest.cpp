// The LS-EEND front end: the chunk queue's windows, the queue geometry a model's metadata gives,
// warm-up masks, the tail silence, reset and rollback reproducing features, masks and state, and
// the streamed log10 mel with its running mean against NumPy.
#include "speech/diarization/LSEENDFeatureProvider.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>

#include "tests/support/ChildProcess.hpp"
#include "tests/support/LSEENDForge.hpp"
#include "tests/support/ProjectPaths.hpp"
#include "tests/support/TempDir.hpp"

namespace {

using namespace vocastrand::diarization;
using platform::ml::MLComputeUnits;

// A tone switching between two frequencies every 4000 samples over a little noise, so that every
// band holds some energy.
std::vector<float> speechLike(std::int64_t samples, double rate = 8000) {
  std::vector<float> audio(static_cast<std::size_t>(samples));
  std::uint32_t seed = 12345;
  for (std::int64_t n = 0; n < samples; ++n) {
    const double t = static_cast<double>(n) / rate;
    const double hertz = (n / 4000) % 2 == 0 ? 440.0 : 1500.0;
    seed = seed * 1664525U + 1013904223U;
    const double noise = static_cast<double>(seed >> 8) / static_cast<double>(1 << 24) - 0.5;
    audio[static_cast<std::size_t>(n)] = static_cast<float>(0.4 * std::sin(2 * M_PI * hertz * t) + 0.05 * noise);
  }
  return audio;
}

struct Emitted {
  std::vector<float> features;
  std::vector<float> mask;
  std::int64_t warmup = 0;
};

Emitted copyOf(const LSEENDInput& input) {
  Emitted e;
  const float* f = input.melFeatures()->data<float>();
  e.features.assign(f, f + input.melFeatures()->count());
  const float* m = input.decoderMask()->data<float>();
  e.mask.assign(m, m + input.decoderMask()->count());
  e.warmup = input.warmupFrames();
  return e;
}

std::vector<Emitted> drainAll(LSEENDFeatureProvider& provider, const LSEENDModel* model = nullptr) {
  std::vector<Emitted> all;
  while (auto* input = provider.emitNextChunk()) {
    all.push_back(copyOf(*input));
    if (model) model->predict(*input);
  }
  return all;
}

TEST(StreamingChunkQueueTest, WindowsOverlapByTheirContext) {
  StreamingChunkQueue queue(3, 2, 1, 2);  // chunks of 3 steps, 2 left and 1 right, 2 floats a step
  EXPECT_EQ(queue.chunkFloats(), 6);
  EXPECT_EQ(queue.contextFloats(), 6);
  EXPECT_EQ(queue.paddedChunkFloats(), 12);
  EXPECT_EQ(queue.unreadFloats(), 4);  // the left context as zeros
  EXPECT_FALSE(queue.isEmpty());
  EXPECT_FALSE(queue.popNextChunk());
  std::vector<float> steps(16);
  for (std::size_t i = 0; i < steps.size(); ++i) steps[i] = static_cast<float>(i + 1);
  queue.append(steps);  // 20 unread: one window of 12 and 8 more
  EXPECT_EQ(queue.readyChunks(), 2);
  const auto first = queue.popNextChunk();
  ASSERT_TRUE(first);
  EXPECT_EQ(std::vector<float>(first->begin(), first->end()),
            (std::vector<float>{0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8}));
  const auto rest = queue.popAllChunks();
  ASSERT_TRUE(rest);
  EXPECT_EQ(std::vector<float>(rest->begin(), rest->end()),
            (std::vector<float>{3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}));
  EXPECT_EQ(queue.readyChunks(), 0);
  // Appending past the buffer's room drops the consumed floats instead of growing.
  const auto capacity = queue.capacity();
  queue.appendRepeated(0.5F, 10);
  EXPECT_EQ(queue.capacity(), capacity);
  EXPECT_EQ(queue.head(), 0);
  EXPECT_EQ(queue.unreadFloats(), 18);
  queue.reset();
  EXPECT_EQ(queue.unreadFloats(), 4);
  EXPECT_EQ(queue.head(), 0);
}

TEST(LSEENDFeatureProviderTest, OneChunkOfAudioMakesTheFirstWindowWithWarmupMasks) {
  LSEENDFeatureProvider provider(testsupport::tinyLSEENDMetadata());
  // nFFT 256: the audio queue holds 128 zeros and needs 8000 + 256 − 80 samples for one block.
  EXPECT_EQ(provider.flushSampleCount(), 80 * (9 + 9 * 10) + 128);
  const auto audio = speechLike(24000);
  provider.enqueueAudio(std::span(audio).first(8047), std::nullopt, true);
  EXPECT_EQ(provider.readyChunks(), 0);
  EXPECT_EQ(provider.emitNextChunk(), nullptr);
  provider.enqueueAudio(std::span(audio).subspan(8047, 1), std::nullopt, true);
  EXPECT_EQ(provider.readyChunks(), 1);
  const auto* first = provider.emitNextChunk();
  ASSERT_NE(first, nullptr);
  // The first chunk carries the stream's nine warm-up frames, the second none (convDelay 9, chunk 10).
  EXPECT_EQ(first->warmupFrames(), 9);
  EXPECT_EQ(copyOf(*first).mask, (std::vector<float>{0, 0, 0, 0, 0, 0, 0, 0, 0, 1}));
  // The window starts with the nine left-context zero frames.
  for (std::int64_t i = 0; i < 9 * 23; ++i) ASSERT_EQ(first->melFeatures()->value(i), 0.0);
  provider.enqueueAudio(std::span(audio).subspan(8048, 8000), std::nullopt, true);
  const auto* second = provider.emitNextChunk();
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->warmupFrames(), 0);
  EXPECT_EQ(copyOf(*second).mask, std::vector<float>(10, 1.0F));
  EXPECT_EQ(provider.emitNextChunk(), nullptr);
}

TEST(LSEENDFeatureProviderTest, TailSilenceLeavesNoPartialChunk) {
  LSEENDFeatureProvider provider(testsupport::tinyLSEENDMetadata());
  const auto audio = speechLike(13000);
  provider.enqueueAudio(audio, 8000.0, false);
  provider.drainRightContextWithSilence(true);
  // 128 + 13000 + 8048 samples, padded to whole 8000-sample chunks past the 176 of context.
  const auto ready = provider.readyChunks();
  EXPECT_EQ(ready, 3);
  EXPECT_EQ(static_cast<std::int64_t>(drainAll(provider).size()), ready);
  provider.drainRightContextWithSilence(false);
  EXPECT_EQ(provider.readyChunks(), 0);
}

TEST(LSEENDFeatureProviderTest, ResetAndRollbackReproduceFeaturesMasksAndState) {
  testsupport::TempDir dir;
  const LSEENDModel model(testsupport::writeLSEENDModel(dir / "m.mlmodelc"), MLComputeUnits::cpuOnly);
  const auto audio = speechLike(41000);
  LSEENDFeatureProvider provider(model.metadata());

  provider.enqueueAudio(std::span(audio).first(20000), std::nullopt, true);
  const auto start = drainAll(provider, &model);
  auto snapshot = provider.takeSnapshot();
  provider.enqueueAudio(std::span(audio).subspan(20000), std::nullopt, true);
  const auto first = drainAll(provider, &model);
  const auto firstState = testsupport::lseendStateValues(provider.input().state());
  ASSERT_EQ(first.size(), 3u);

  provider.rollback(std::move(snapshot), false);
  provider.enqueueAudio(std::span(audio).subspan(20000), std::nullopt, true);
  const auto again = drainAll(provider, &model);
  ASSERT_EQ(again.size(), first.size());
  for (std::size_t i = 0; i < first.size(); ++i) {
    EXPECT_EQ(again[i].features, first[i].features) << i;
    EXPECT_EQ(again[i].mask, first[i].mask) << i;
    EXPECT_EQ(again[i].warmup, first[i].warmup) << i;
  }
  EXPECT_EQ(testsupport::lseendStateValues(provider.input().state()), firstState);

  // A reset provider fed the same audio reproduces a new provider's windows, normalisation included.
  provider.reset();
  for (float value : testsupport::lseendStateValues(provider.input().state())) ASSERT_EQ(value, 0.0F);
  provider.enqueueAudio(audio, std::nullopt, true);
  const auto afterReset = drainAll(provider);
  LSEENDFeatureProvider fresh(model.metadata());
  fresh.enqueueAudio(audio, std::nullopt, true);
  const auto fromFresh = drainAll(fresh);
  ASSERT_EQ(afterReset.size(), fromFresh.size());
  ASSERT_EQ(afterReset.size(), start.size() + first.size());
  for (std::size_t i = 0; i < fromFresh.size(); ++i) {
    EXPECT_EQ(afterReset[i].features, fromFresh[i].features) << i;
    EXPECT_EQ(afterReset[i].mask, fromFresh[i].mask) << i;
  }
}

TEST(LSEENDFeatureProviderTest, RollbackKeepingStateLeavesTheLiveState) {
  testsupport::TempDir dir;
  const LSEENDModel model(testsupport::writeLSEENDModel(dir / "m.mlmodelc"), MLComputeUnits::cpuOnly);
  LSEENDFeatureProvider provider(model.metadata());
  const auto audio = speechLike(17000);
  auto snapshot = provider.takeSnapshot();
  provider.enqueueAudio(audio, std::nullopt, true);
  EXPECT_EQ(drainAll(provider, &model).size(), 2u);
  provider.rollback(std::move(snapshot), true);
  for (float value : testsupport::lseendStateValues(provider.input().state())) ASSERT_EQ(value, 2.0F);
  EXPECT_EQ(provider.readyChunks(), 0);
  // The restored snapshot's decoder-mask position: the next stream starts with warm-up frames again.
  provider.enqueueAudio(audio, std::nullopt, true);
  const auto* input = provider.emitNextChunk();
  ASSERT_NE(input, nullptr);
  EXPECT_EQ(input->warmupFrames(), 9);
}

TEST(LSEENDFeatureProviderTest, ResampledAudioAndEmptyInput) {
  LSEENDFeatureProvider provider(testsupport::tinyLSEENDMetadata());
  provider.enqueueAudio({}, 16000.0, true);
  EXPECT_EQ(provider.readyChunks(), 0);
  // Two seconds at 16 kHz become two seconds at 8 kHz: one window without right-context audio.
  provider.enqueueAudio(speechLike(32000, 16000), 16000.0, true);
  EXPECT_EQ(provider.readyChunks(), 1);
}

TEST(LSEENDFeatureProviderTest, StreamedFeaturesAgreeWithNumpy) {
  const auto m = testsupport::tinyLSEENDMetadata();
  const auto audio = speechLike(30000);
  LSEENDFeatureProvider provider(m);
  // Fed in uneven pieces, so blocks of several chunks and single chunks both occur.
  for (std::size_t at = 0, piece = 777; at < audio.size(); at += piece, piece = piece * 3 % 9001 + 500) {
    provider.enqueueAudio(std::span(audio).subspan(at, std::min(piece, audio.size() - at)), std::nullopt, at % 2 == 0);
  }
  const auto windows = drainAll(provider);
  ASSERT_EQ(windows.size(), 3u);
  // The chunk frames of each window, in stream order.
  const std::int64_t chunkFrames = m.chunkSize * m.subsampling;
  std::vector<float> frames;
  for (const auto& w : windows) {
    const auto first = w.features.begin() + m.contextSize * m.nMels;
    frames.insert(frames.end(), first, first + chunkFrames * m.nMels);
  }

  testsupport::TempDir dir("lseend-mel");
  std::vector<float> padded(static_cast<std::size_t>(m.nFFT() / 2), 0.0F);
  padded.insert(padded.end(), audio.begin(), audio.end());
  {
    std::ofstream file(dir / "audio.f32", std::ios::binary);
    file.write(reinterpret_cast<const char*>(padded.data()), static_cast<std::streamsize>(padded.size() * 4));
  }
  const std::string settings = R"({"sampleRate": 8000, "nMels": 23, "nFFT": 256, "hop": 80, "win": 200, "preemph": 0.0,)"
                               R"( "last": 0.0, "logFloor": 1e-10, "clamped": true, "periodic": true,)"
                               R"( "mode": "prePadded", "runningMean": true, "frames": )" +
                               std::to_string(frames.size() / 23) + "}";
  const auto script = testsupport::sourceDir() / "tests/speech/foundation/mel_reference.py";
  const auto run = testsupport::runProcess({"/usr/bin/python3", script.string(), settings, (dir / "audio.f32").string(),
                                            (dir / "mel.f64").string()});
  ASSERT_EQ(run.exitStatus, 0) << run.standardError;
  const std::string bytes = testsupport::readFile(dir / "mel.f64");
  ASSERT_EQ(bytes.size(), frames.size() * 8);
  std::vector<double> expected(frames.size());
  std::memcpy(expected.data(), bytes.data(), bytes.size());
  // Single-precision features against a double-precision reference, in log10 units.
  for (std::size_t i = 0; i < frames.size(); ++i) {
    ASSERT_NEAR(frames[i], expected[i], 2e-4) << "frame " << i / 23 << " band " << i % 23;
  }
}

}  // namespace
