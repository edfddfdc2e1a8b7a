// The next chunk's mel and encoder run ahead on the prefetch worker while a chunk decodes, on
// scripted variants whose plain encoder records a digest of every input in its time cache: the
// encoder is fed the same mel, caches, length and prompt with and without the run-ahead, and the
// tokens are the same; quiet chunks and stateful encoders are not run ahead; a failing run-ahead
// only costs the next chunk its own encoder run.
#include <gtest/gtest.h>

#include "platform/ml/MLError.hpp"
#include "speech/asr/streaming/multilingual/StreamingNemotronMultilingualAsrManager.hpp"
#include "tests/support/MultilingualScriptForge.hpp"
#include "tests/support/TempDir.hpp"

namespace {

using namespace vocastrand::asr::streaming;
using namespace testsupport::multilingual;
using platform::ml::MLMultiArray;
using vocastrand::asr::TokenTiming;
using Manager = StreamingNemotronMultilingualAsrManager;
namespace fs = std::filesystem;

// The run-ahead switch (nullptr: unset, so on), the gate's threshold, blank-span tracking off.
class Switches : public ScopedSwitches {
 public:
  Switches(const char* disableTripleStage, const char* gate)
      : ScopedSwitches({{"VOCASTRAND_DISABLE_TRIPLE_STAGE", disableTripleStage},
                        {"VOCASTRAND_VAD_RMS_THRESHOLD", gate},
                        {"VOCASTRAND_DISABLE_BLANK_RESCUE", "1"}}) {}
};

std::vector<double> valuesOf(const std::shared_ptr<MLMultiArray>& array) {
  std::vector<double> values;
  if (!array) return values;
  for (std::int64_t i = 0; i < array->count(); ++i) values.push_back((*array)[i]);
  return values;
}

struct StreamRun {
  std::string text;
  std::vector<TokenTiming> timings;
  std::vector<double> cacheChannel, cacheTime, cacheLen, melCache;
  std::int64_t prefetched = 0;
  std::int64_t processed = 0;
};

StreamRun decode(const fs::path& folder, const char* disableTripleStage, const char* gate, const std::vector<float>& samples) {
  const Switches switches(disableTripleStage, gate);
  Manager manager;
  manager.loadModels(folder);
  manager.process(samples);
  StreamRun run;
  const auto state = manager.streamState();
  run.cacheChannel = valuesOf(state.cacheChannel);
  run.cacheTime = valuesOf(state.cacheTime);
  run.cacheLen = valuesOf(state.cacheLen);
  run.melCache = valuesOf(state.melCache);
  run.prefetched = manager.counters().prefetchedChunks;
  run.processed = manager.processedChunks();
  std::tie(run.text, run.timings) = manager.finishWithTokenTimings();
  return run;
}

fs::path writeVariant(const fs::path& folder, std::set<std::string> models, bool stateful = false) {
  ScriptedLayout layout;
  layout.models = std::move(models);
  layout.models.insert("encoder");
  layout.statefulEncoder = stateful;
  layout.recordingEncoder = true;
  writeScriptedVariant(folder, layout);
  return folder;
}

// Eight chunks: words on about one frame in three.
std::vector<int> plantedCodes() {
  std::vector<int> codes;
  for (int frame = 0; frame < 8 * 14; ++frame) codes.push_back(frame % 3 == 1 ? 0 : 1 + (frame * 7) % 10);
  return codes;
}

TEST(MultilingualPrefetch, TheEncoderIsFedTheSameInputsAndTheTokensAreTheSame) {
  testsupport::TempDir dir("multilingual-prefetch");
  const auto samples = scriptedSamples(plantedCodes());
  const std::vector<std::pair<const char*, std::set<std::string>>> variants{
      {"per-frame B1", {"decoder_joint"}},
      {"speculative", {"decoder", "joint", "joint_noencproj_batched", "decoder_joint_noencproj"}},
  };
  for (const auto& [name, models] : variants) {
    SCOPED_TRACE(name);
    const auto folder = writeVariant(dir / name, models);
    const StreamRun alone = decode(folder, "0", nullptr, samples);
    const StreamRun ahead = decode(folder, nullptr, nullptr, samples);
    EXPECT_EQ(alone.prefetched, 0);
    EXPECT_EQ(decode(folder, "", nullptr, samples).prefetched, 0);
    EXPECT_EQ(ahead.prefetched, 7);  // every chunk after the first
    EXPECT_EQ(ahead.processed, 8);
    ASSERT_FALSE(alone.timings.empty());
    EXPECT_EQ(ahead.text, alone.text);
    EXPECT_EQ(ahead.timings, alone.timings);
    // The time cache sums a digest of every input of every encoder run.
    ASSERT_EQ(alone.cacheTime.size(), 16U);
    EXPECT_NE(alone.cacheTime[0], 8.0);
    EXPECT_EQ(ahead.cacheTime, alone.cacheTime);
    EXPECT_EQ(ahead.cacheChannel, alone.cacheChannel);
    EXPECT_EQ(ahead.cacheLen, alone.cacheLen);
    EXPECT_EQ(ahead.melCache, alone.melCache);
  }
}

TEST(MultilingualPrefetch, QuietChunksAndStatefulEncodersAreNotRunAhead) {
  testsupport::TempDir dir("multilingual-prefetch-quiet");
  const std::vector<int> loud(14, 9);
  const std::vector<int> quiet(14, 0);
  std::vector<int> codes = loud;
  for (const auto* chunk : {&quiet, &loud, &loud}) codes.insert(codes.end(), chunk->begin(), chunk->end());
  const auto samples = scriptedSamples(codes);
  const auto plain = writeVariant(dir / "plain", {"decoder_joint"});
  // The quiet chunk is decoded (within the gate's hangover) but computes its own encoder output.
  const StreamRun gated = decode(plain, nullptr, "0.01", samples);
  const StreamRun alone = decode(plain, "1", "0.01", samples);
  EXPECT_EQ(gated.processed, 4);
  EXPECT_EQ(gated.prefetched, 2);
  EXPECT_EQ(gated.text, alone.text);
  EXPECT_EQ(gated.cacheTime, alone.cacheTime);
  EXPECT_EQ(decode(plain, nullptr, nullptr, samples).prefetched, 3);
  const StreamRun stateful = decode(writeVariant(dir / "stateful", {"decoder_joint"}, true), nullptr, nullptr, samples);
  EXPECT_EQ(stateful.prefetched, 0);
  EXPECT_EQ(stateful.text, alone.text);
}

TEST(MultilingualPrefetch, AFailingRunAheadLeavesTheDecodedChunkCommitted) {
  testsupport::TempDir dir("multilingual-prefetch-failing");
  const Switches switches(nullptr, nullptr);
  Manager manager;
  manager.loadModels(writeVariant(dir / "variant", {"decoder_joint"}));
  manager.setPromptId(kScriptedFailingEncoderPrompt);  // the encoder fails on the endless code
  std::vector<int> codes(28, 0);
  codes[2] = 1;
  codes[14 + 3] = kEndlessCode;
  // The run-ahead of the second chunk fails while the first decodes: the first chunk stays
  // decoded; the second then fails in its own encoder run and stays pending.
  EXPECT_THROW(manager.process(scriptedSamples(codes)), platform::ml::MLModelError);
  EXPECT_EQ(manager.processedChunks(), 1);
  EXPECT_EQ(manager.pendingSamples(), static_cast<std::size_t>(kScriptedChunkSamples));
  EXPECT_EQ(manager.getPartialTranscript(), "the");
  EXPECT_EQ(manager.counters().prefetchedChunks, 0);
  manager.setPromptId(1);
  manager.process({});
  EXPECT_EQ(manager.getPartialTranscript(), "the!!!!!!!!!!");
}

}  // namespace
