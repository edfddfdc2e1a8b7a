/*
 * Runs the whole synthesis chain on forged models whose outputs follow from the token ids, so
 * durations, samples and error texts can be worked out by hand. A LegacySet writes the models to a
 * temporary directory, loads them and hands synthesize a look-up callback that counts its calls.
 * Since the chain asks for a model just as it reaches that stage, the count also shows how far a
 * failing run got. Expected errors are caught by value and compared by kind or text.
 */
#include "speech/rivaru/RivaruAneSynthesizer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "platform/core/DomainError.hpp"
#include "platform/ml/Half.hpp"
#include "speech/rivaru/RivaruAneError.hpp"
#include "tests/support/RivaruForge.hpp"
#include "tests/support/TempDir.hpp"
#include "tests/support/Thrown.hpp"

namespace vocastrand::rivaru {
namespace {

using Ids = std::vector<std::int32_t>;
using platform::ml::MLModel;
using platform::ml::MLModelPtr;

// The legacy set of the forge, loaded per stage; counts the look-ups.
struct LegacySet {
  // Declared before the models, so that on destruction the loaded models go first and the
  // directory they were read from goes last.
  testsupport::TempDir dir;
  std::map<RivaruAneStage, MLModelPtr> models;
  int lookups = 0;

  explicit LegacySet(const testsupport::V3SetOptions& options = {}) {
    testsupport::writeLegacyModelSet(dir.path(), options);
    for (RivaruAneStage stage : allStages()) models[stage] = MLModel::load(dir / std::string(bundleName(stage)));
  }
  // The callback keeps a pointer to this set, so the set must outlive it. The counter rises before
  // the search, which means a look-up that throws is counted too.
  RivaruAneSynthesizer::StageModels lookup() {
    return [this](RivaruAneStage stage) {
      ++lookups;
      const auto found = models.find(stage);
      if (found == models.end()) throw RivaruAneError::modelNotLoaded(std::string(bundleName(stage)));
      return found->second;
    };
  }
};

std::vector<float> styleS() {
  std::vector<float> values(128, 0.1f);
  values[0] = 1.5f;  // the forge's prosody: F0 = 150 + the token id
  return values;
}
const std::vector<float> kTimbre(128, 0.3f);

template <class Body>
RivaruAneError caught(Body&& body) {
  // When nothing is thrown, the stand-by error says so in its text, and the caller's expectation
  // fails with a readable message.
  return testsupport::thrownBy<RivaruAneError>(body).value_or(RivaruAneError::modelNotLoaded("nothing thrown"));
}

TEST(RivaruAneSynthesizerTest, SevenStagesTurnAChunkIntoAudio) {
  LegacySet set;
  const Ids ids{0, 7, 3, 0};
  const auto result = RivaruAneSynthesizer::synthesize(ids, styleS(), kTimbre, 1.0f, set.lookup());
  EXPECT_EQ(set.lookups, 7);
  // Ids 7 and 3 give 7 and 3 frames and each boundary 0 gives the minimum of 1, so 1 + 7 + 3 + 1 =
  // 12 frames.
  EXPECT_EQ(result.predictedDurations, (Ids{1, 7, 3, 1}));
  EXPECT_EQ(result.acousticFrames, 12);
  EXPECT_EQ(result.encoderTokens, 4);
  EXPECT_EQ(result.inputIds, ids);
  EXPECT_EQ(result.sampleRate, 24000);
  EXPECT_FALSE(result.usedFastVocoder);
  EXPECT_FALSE(result.normalizedText.has_value());
  EXPECT_EQ(result.phonemes, "");
  ASSERT_EQ(result.samples.size(), 12u * 600u);
  // Each frame's audio is its F0: 150 + the frame's token id.
  std::size_t sample = 0;
  for (std::size_t token = 0; token < ids.size(); ++token) {
    // The sample index runs on across tokens and moves 600 per frame, so the first sample of each
    // frame is compared; for id 7 that is 157.
    for (int frame = 0; frame < result.predictedDurations[token]; ++frame, sample += 600) {
      EXPECT_EQ(result.samples[sample], 150.0f + static_cast<float>(ids[token]));
    }
  }
  const auto& t = result.timings;
  for (double ms : {t.albert, t.postAlbert, t.alignment, t.prosody, t.noise, t.vocoder, t.tail}) EXPECT_GT(ms, 0.0);
  EXPECT_EQ(t.nativeSource, 0.0);
  EXPECT_EQ(t.decoder, 0.0);
  EXPECT_EQ(t.generator, 0.0);
}

TEST(RivaruAneSynthesizerTest, FrameCountsAreRoundedAndClamped) {
  // Halves round away from zero (2.5 gives 3, not 2), then the result is held between 1 and 2000.
  EXPECT_EQ(RivaruAneSynthesizer::predictedDurations({1.4f, 1.5f, -3.0f, 2500.0f, 0.5f, 2.5f}), (Ids{1, 2, 1, 2000, 1, 3}));
  EXPECT_TRUE(RivaruAneSynthesizer::predictedDurations({}).empty());
  // Finiteness has to be tested before clamping, which would turn INFINITY into an ordinary 2000.
  for (float bad : {NAN, INFINITY, -INFINITY}) {
    const auto error = caught([&] { RivaruAneSynthesizer::predictedDurations({1.0f, bad}); });
    EXPECT_EQ(error.kind(), RivaruAneErrorKind::nonFiniteModelOutput);
    EXPECT_EQ(error.textForm(), "nonFiniteModelOutput(stage: \"postAlbert\", output: \"duration\")");
  }
}

TEST(RivaruAneSynthesizerTest, FrameCapAndNonFiniteDurations) {
  LegacySet set;
  // 1 + 11 * 177 + 51 + 1 = 2000 frames pass; one more fails.
  Ids ids(13, 177);
  ids.front() = 0;
  ids.back() = 0;
  ids.insert(ids.end() - 1, 51);
  EXPECT_EQ(RivaruAneSynthesizer::synthesize(ids, styleS(), kTimbre, 1.0f, set.lookup()).acousticFrames, 2000);
  // The last entry but one is the 51 inserted above; raising it by one makes the total 2001.
  ids[ids.size() - 2] = 52;
  const auto cap = caught([&] { RivaruAneSynthesizer::synthesize(ids, styleS(), kTimbre, 1.0f, set.lookup()); });
  EXPECT_EQ(cap.kind(), RivaruAneErrorKind::acousticFramesExceedCap);
  EXPECT_STREQ(cap.what(), "RivaruAne PostAlbert produced T_a=2001 frames > MAX_FRAMES=2000. Chunk the input.");
  // 2000.5 becomes 2000 after clamping, and the boundaries push the total to 2002.
  EXPECT_STREQ(caught([&] { RivaruAneSynthesizer::synthesize({0, 173, 0}, styleS(), kTimbre, 1.0f, set.lookup()); }).what(),
               "RivaruAne PostAlbert produced T_a=2002 frames > MAX_FRAMES=2000. Chunk the input.");
  EXPECT_EQ(caught([&] { RivaruAneSynthesizer::synthesize({0, 170, 0}, styleS(), kTimbre, 1.0f, set.lookup()); }).kind(),
            RivaruAneErrorKind::nonFiniteModelOutput);
}

TEST(RivaruAneSynthesizerTest, StyleHalvesAreCheckedBeforeAnyModel) {
  LegacySet set;
  const std::vector<float> short127(127, 0.1f);
  // With both halves wrong, style_s is the one reported, so it is checked first.
  const auto both = caught([&] { RivaruAneSynthesizer::synthesize({0, 1, 0}, short127, short127, 1.0f, set.lookup()); });
  EXPECT_STREQ(both.what(), "RivaruAne voice pack is invalid: style_s must be length 128, got 127");
  const auto timbre = caught([&] { RivaruAneSynthesizer::synthesize({0, 1, 0}, styleS(), short127, 1.0f, set.lookup()); });
  EXPECT_STREQ(timbre.what(), "RivaruAne voice pack is invalid: style_timbre must be length 128, got 127");
  EXPECT_EQ(set.lookups, 0);
}

TEST(RivaruAneSynthesizerTest, StageFailuresNameTheirStage) {
  {
    LegacySet set;
    set.models.erase(RivaruAneStage::prosody);
    const auto error = caught([&] { RivaruAneSynthesizer::synthesize({0, 2, 0}, styleS(), kTimbre, 1.0f, set.lookup()); });
    EXPECT_STREQ(error.what(), "RivaruAne model 'RivaruProsody_v2.mlmodelc' not loaded. Call initialize() first.");
    // Three successful look-ups plus the one that threw for prosody make four.
    EXPECT_EQ(set.lookups, 4) << "stages 1 to 3 ran first";
  }
  {
    LegacySet set;
    set.models[RivaruAneStage::albert] = set.models[RivaruAneStage::tail];  // takes no input_ids
    const auto error = caught([&] { RivaruAneSynthesizer::synthesize({0, 2, 0}, styleS(), kTimbre, 1.0f, set.lookup()); });
    EXPECT_EQ(error.kind(), RivaruAneErrorKind::predictionFailed);
    EXPECT_EQ(error.values()[0], "albert");
    EXPECT_TRUE(error.underlying() != nullptr);
    // rfind with position 0 is a prefix test; the rest of the text comes from the underlying error
    // and is left open.
    EXPECT_EQ(std::string(error.what()).rfind("RivaruAne stage 'albert' failed: ", 0), 0u) << error.what();
  }
  {
    testsupport::V3SetOptions options;
    options.absentOutputs = {"x_pre"};
    LegacySet set(options);
    const auto error = caught([&] { RivaruAneSynthesizer::synthesize({0, 2, 0}, styleS(), kTimbre, 1.0f, set.lookup()); });
    EXPECT_STREQ(error.what(), "RivaruAne stage 'vocoder' returned unexpected shape (expected MLMultiArray for 'x_pre', got nil).");
  }
  {
    LegacySet set;
    std::stop_source stop;
    // The stop is requested before the call, and it surfaces as a CancellationError, not wrapped
    // as a failed stage.
    stop.request_stop();
    EXPECT_THROW(RivaruAneSynthesizer::synthesize({0, 2, 0}, styleS(), kTimbre, 1.0f, set.lookup(), stop.get_token()),
                 platform::CancellationError);
  }
}

}  // namespace
}  // namespace vocastrand::rivaru
