// The embedding extractor over forged FBANK and embedding models: binding from the models'
// descriptions, padded 589-frame weights, re-centring against NumPy, weight interpolation against
// np.interp, silent frames, and span embedding as the mean over window pieces.
#include "speech/diarization/OfflineEmbeddingExtractor.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <numeric>

#include "platform/core/DomainError.hpp"
#include "speech/diarization/OfflineDiarizationError.hpp"
#include "speech/foundation/MLModelConfigurationUtils.hpp"
#include "tests/speech/diarization/OfflineTestSupport.hpp"
#include "tests/support/RecordingLog.hpp"
#include "tests/support/Thrown.hpp"

namespace {

using namespace vocastrand;
using namespace vocastrand::diarization;
using platform::ml::MLModel;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using platform::ml::MLShapeRange;
using testsupport::thrownBy;

// One model window: 160000 samples, or ten seconds at the 16000 samples per second used throughout
// these tests.
constexpr std::int64_t W = testsupport::diarizationWindowSamples;

OfflineEmbeddingExtractor forgedExtractor(OfflineDiarizerConfig config = OfflineDiarizerConfig::defaultConfig) {
  return OfflineEmbeddingExtractor(offlinetest::forgedModel("FBank.mlmodelc"),
                                   offlinetest::forgedModel("Embedding.mlmodelc"), std::nullopt, std::move(config));
}

// `b` must be at least as long as `a`. An all-zero vector gives 0/0, which is NaN, and NaN fails
// both the greater-than and the less-than checks, so an empty embedding can't pass unnoticed.
double cosine(const std::vector<float>& a, const std::vector<float>& b) {
  double ab = 0, aa = 0, bb = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    ab += a[i] * b[i];
    aa += a[i] * a[i];
    bb += b[i] * b[i];
  }
  return ab / std::sqrt(aa * bb);
}

// A size mismatch returns from this helper only, before any element is read; the calling test
// carries on. A tolerance of zero asks for equal values.
void expectNear(const std::vector<float>& actual, const std::vector<float>& expected, float tolerance) {
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < actual.size(); ++i) EXPECT_NEAR(actual[i], expected[i], tolerance) << i;
}

// The two option sets and `batchSize` are what a case feeds in; the remaining fields are what the
// extractor must report. Cases are filled by position, so the field order matters.
struct BindingCase {
  const char* name;
  testsupport::FbankForgeOptions fbank;
  testsupport::EmbeddingForgeOptions embedding;
  std::int64_t batchSize;
  std::vector<std::int64_t> fbankShape;
  std::int64_t audioSamples;
  std::vector<std::int64_t> weightShape;
  std::int64_t weightFrames;
  std::int64_t batchLimit;
};

TEST(OfflineEmbeddingExtractorTest, BindingReadsDeclaredEnumeratedAndRangedShapes) {
  testsupport::EmbeddingForgeOptions zeroFrames;
  // A declared frame count of zero must be raised to one, giving the shape {1, 1}.
  zeroFrames.weightsShape = {1, 0};
  testsupport::EmbeddingForgeOptions noSize;
  noSize.weightsShape = {};
  testsupport::EmbeddingForgeOptions enumerated;
  // Of the two allowed shapes the extractor must settle on {1, 300}, the one listed first, even
  // though {1, 589} is offered too.
  enumerated.weightsEnumerated = {{1, 300}, {1, 589}};
  testsupport::EmbeddingForgeOptions ranged;
  ranged.weightsShape = {};
  // The second range gives no usable frame count, so the expected result is 589, the same as for
  // weights without a size.
  ranged.weightsRanges = {MLShapeRange{1, 1}, MLShapeRange{0, -1}};
  testsupport::FbankForgeOptions longer;
  // The declared input shape is kept at 200000 samples, but the audio count is capped at one
  // window. The shorter model below keeps its 80000, so the count is the smaller of the two.
  longer.audioShape = {1, 200000};
  testsupport::FbankForgeOptions shorter;
  shorter.audioShape = {1, 1, 80000};
  // The batch sizes also test the limits: 0 is raised to 1, 64 is cut to 32, and 7 passes
  // unchanged.
  const std::vector<BindingCase> cases = {
      {"declared shapes", {}, {}, 32, {1, 1, W}, W, {1, 589}, 589, 32},
      {"weights [1, 0]", {}, zeroFrames, 0, {1, 1, W}, W, {1, 1}, 1, 1},
      {"weights without a size", {}, noSize, 64, {1, 1, W}, W, {1, 589}, 589, 32},
      {"enumerated weights", {}, enumerated, 7, {1, 1, W}, W, {1, 300}, 300, 7},
      {"ranged weights", {}, ranged, 32, {1, 1, W}, W, {1, 589}, 589, 32},
      {"audio longer than a window", longer, {}, 32, {1, 200000}, W, {1, 589}, 589, 32},
      {"audio shorter than a window", shorter, {}, 32, {1, 1, 80000}, 80000, {1, 589}, 589, 32},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TempDir dir;
    OfflineDiarizerConfig config;
    config.embedding.batchSize = c.batchSize;
    const OfflineEmbeddingExtractor extractor(
        MLModel::load(testsupport::writeOfflineFbankModel(dir / "FBank.mlmodelc", c.fbank)),
        MLModel::load(testsupport::writeOfflineEmbeddingModel(dir / "Embedding.mlmodelc", c.embedding)), std::nullopt,
        config);
    EXPECT_EQ(extractor.fbankInputShape(), c.fbankShape);
    EXPECT_EQ(extractor.audioSampleCount(), c.audioSamples);
    EXPECT_EQ(extractor.weightInputShape(), c.weightShape);
    EXPECT_EQ(extractor.weightFrameCount(), c.weightFrames);
    EXPECT_EQ(extractor.modelBatchLimit(), c.batchLimit);
    // The names are the same for every case, because the shape variations must not affect how
    // inputs and outputs are found.
    EXPECT_EQ(extractor.fbankInputName(), "audio");
    EXPECT_EQ(extractor.weightInputName(), "weights");
    EXPECT_EQ(extractor.embeddingOutputName(), "embedding");
  }
}

TEST(OfflineEmbeddingExtractorTest, ModelsWithoutTheExpectedFeaturesAreRefused) {
  testsupport::RecordingLog log;
  testsupport::FbankForgeOptions noAudio;
  noAudio.omitAudioInput = true;
  testsupport::FbankForgeOptions otherFeatures;
  otherFeatures.outputName = "features";
  testsupport::EmbeddingForgeOptions noWeights;
  noWeights.omitWeightsInput = true;
  testsupport::EmbeddingForgeOptions otherEmbedding;
  otherEmbedding.outputName = "vector";
  // Each pair has a single defect, so the expected message doesn't depend on the order in which
  // the constructor checks the two models.
  const std::vector<std::tuple<testsupport::FbankForgeOptions, testsupport::EmbeddingForgeOptions, std::string>> cases = {
      {noAudio, {}, "FBANK model is missing `audio` multiarray input; required for offline pipeline"},
      {otherFeatures, {}, "FBANK model missing `fbank_features` multiarray output"},
      {{}, noWeights, "Embedding model missing `weights` multiarray input"},
      {{}, otherEmbedding, "Embedding model missing `embedding` multiarray output"},
  };
  for (const auto& [fbank, embedding, message] : cases) {
    SCOPED_TRACE(message);
    testsupport::TempDir dir;
    // Both models load outside the lambda, so the error caught below can only come from
    // constructing the extractor.
    const auto fbankModel = MLModel::load(testsupport::writeOfflineFbankModel(dir / "FBank.mlmodelc", fbank));
    const auto embeddingModel =
        MLModel::load(testsupport::writeOfflineEmbeddingModel(dir / "Embedding.mlmodelc", embedding));
    auto error = thrownBy<OfflineDiarizationError>(
        [&] { OfflineEmbeddingExtractor(fbankModel, embeddingModel, std::nullopt, OfflineDiarizerConfig::defaultConfig); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), OfflineDiarizationErrorKind::modelNotLoaded);
    EXPECT_EQ(error->message(), message);
    EXPECT_TRUE(log.mentions("OfflineEmbedding", message));
  }
  // The embedding model's feature input is not the FBANK model's output.
  auto swapped = thrownBy<OfflineDiarizationError>([&] {
    // The first argument is a valid FBANK model, so the refusal has to come from the same model in
    // the embedding position, where it offers `fbank_features` as an output and not as an input.
    OfflineEmbeddingExtractor(offlinetest::forgedModel("FBank.mlmodelc"), offlinetest::forgedModel("FBank.mlmodelc"),
                              std::nullopt, OfflineDiarizerConfig::defaultConfig);
  });
  ASSERT_TRUE(swapped);
  EXPECT_EQ(swapped->message(), "Embedding model missing `fbank_features` multiarray input");
}

TEST(OfflineEmbeddingExtractorTest, PaddedWeightRowsOf589FramesReachTheModelIntact) {
  const auto extractor = forgedExtractor();
  // 600 values go in and 589 are kept, so the last 11 must be dropped. The steps of 0.25 are exact
  // in floating point, and the period of five makes a shifted row visible.
  std::vector<float> weights(600);
  for (std::size_t i = 0; i < weights.size(); ++i) weights[i] = static_cast<float>(i % 5) * 0.25F;
  const auto prepared = extractor.prepareWeightsInput(weights);
  ASSERT_EQ(prepared->shape(), (std::vector<std::int64_t>{1, 589}));
  // Read through the index operator and not a raw pointer, so the check holds however the row is
  // padded in memory.
  for (std::int64_t i = 0; i < 589; ++i) EXPECT_EQ((*prepared)[i], weights[static_cast<std::size_t>(i)]) << i;

  // The same values in a dense array give the same embedding.
  auto dense = MLMultiArray::make({1, 589}, MLMultiArrayDataType::float32);
  // A dense row can be filled through its pointer, but only with 589 values; copying all 600 would
  // write past its end.
  std::copy(weights.begin(), weights.begin() + 589, dense->data<float>());
  const auto audio = testsupport::toneAudio(10.0, {{1.0, 4.0, 300.0}, {5.0, 9.0, 1200.0}});
  // The count is five more than the window holds, so this call relies on prepareFbankInput
  // stopping at W samples.
  const auto features = extractor.runFbankModel(extractor.prepareFbankInput(audio.data(), W + 5));
  // Zero tolerance: the padded and the dense layout must give the same embedding, which fails if
  // the model reads padding as weights.
  expectNear(extractor.runEmbeddingModel(features, prepared), extractor.runEmbeddingModel(features, dense), 0.0F);

  // A short input leaves the rest of the window at zero.
  const auto shortInput = extractor.prepareFbankInput(audio.data(), 20000);
  // Index 19999 is the last sample copied and lies inside the first tone, which starts at sample
  // 16000; index 20000 is the first one left at zero.
  EXPECT_EQ((*shortInput)[19999], audio[19999]);
  EXPECT_EQ((*shortInput)[20000], 0.0);
}

TEST(OfflineEmbeddingExtractorTest, FeaturesAreRecentredOnTheFramesThatHoldSignal) {
  const auto extractor = forgedExtractor();
  const auto fbank = offlinetest::forgedModel("FBank.mlmodelc");
  struct Case {
    const char* name;
    std::vector<float> audio;
    bool recentred;
  };
  std::vector<float> noise(W);
  // The offset makes the first sample 0.01 where the sine alone would give an exact zero, which
  // would count as padding.
  for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = 0.01F + 0.2F * static_cast<float>(std::sin(0.013 * i * i));
  // Re-centring is expected only where silent frames and signal share a window. Without silence
  // there is nothing to correct, and without signal there are no frames to take a mean from. The
  // first case supplies nine seconds, so its silence comes from padding.
  const std::vector<Case> cases = {
      {"last second is padding", testsupport::toneAudio(9.0, {{0.0, 9.0, 300.0}, {3.0, 6.0, 1200.0}}), true},
      {"a gap in the middle", testsupport::toneAudio(10.0, {{0.0, 4.0, 300.0, 0.3F}, {6.5, 10.0, 1200.0}}), true},
      {"no exact zero", noise, false},
      {"nothing but zeros", std::vector<float>(W, 0.0F), false},
  };
  // Every case's raw features and window go to the reference in one run.
  testsupport::TempDir dir;
  std::vector<std::vector<float>> raws;
  nlohmann::json specs = nlohmann::json::array();
  for (std::size_t k = 0; k < cases.size(); ++k) {
    const auto& audio = cases[k].audio;
    const auto input = extractor.prepareFbankInput(audio.data(), static_cast<std::int64_t>(audio.size()));
    // Calls the model directly, bypassing runFbankModel, to get the features before re-centring;
    // both the reference and the `changed` check start from these.
    const auto raw = fbank->prediction(ZeroCopyDiarizerFeatureProvider({{"audio", MLFeatureValue(input)}}))
                         .multiArray("fbank_features");
    std::vector<float> values(static_cast<std::size_t>(raw->count()));
    // Copying by index drops any row padding, so the reference file is a plain run of 80 × 998 =
    // 79840 floats.
    for (std::int64_t i = 0; i < raw->count(); ++i) values[static_cast<std::size_t>(i)] = static_cast<float>((*raw)[i]);
    std::vector<float> window(audio);
    // The reference must see the same trailing zeros as the model: nine seconds are 144000
    // samples, filled up here to 160000.
    window.resize(W, 0.0F);
    const auto audioFile = dir / ("audio" + std::to_string(k) + ".f32");
    const auto featuresFile = dir / ("features" + std::to_string(k) + ".f32");
    offlinetest::writeFloats(audioFile, window);
    offlinetest::writeFloats(featuresFile, values);
    specs.push_back({{"audioFile", audioFile.string()}, {"featuresFile", featuresFile.string()}, {"bins", 80}, {"frames", 998}});
    raws.push_back(std::move(values));
  }
  const auto expected = offlinetest::reference("recenter", specs.dump());
  ASSERT_EQ(expected.size(), cases.size() * 80 * 998);
  for (std::size_t k = 0; k < cases.size(); ++k) {
    SCOPED_TRACE(cases[k].name);
    const auto& raw = raws[k];
    // The results lie one after another in case order, so case 2 starts at value 2 × 79840 =
    // 159680.
    const double* reference = expected.data() + k * 80 * 998;
    const auto recentred = extractor.runFbankModel(
        extractor.prepareFbankInput(cases[k].audio.data(), static_cast<std::int64_t>(cases[k].audio.size())));
    ASSERT_EQ(recentred->shape(), (std::vector<std::int64_t>{1, 1, 80, 998}));
    bool changed = false;
    // The bin means are sums of about a thousand 32-bit values in frame order: within 1e-3 of the
    // feature's size of the double-precision reference (a missed re-centring is off by whole units).
    for (std::size_t i = 0; i < raw.size(); ++i) {
      const double value = (*recentred)[static_cast<std::int64_t>(i)];
      // The tolerance grows with the raw value but not below 0.001: a raw value of -12 allows
      // 0.012, one of 0.3 allows 0.001.
      EXPECT_NEAR(value, reference[i], 1e-3 * std::max(1.0F, std::fabs(raw[i]))) << i;
      // Compared exactly, so one altered value is enough to set the flag, and a case that expects
      // no re-centring must return every raw value untouched.
      changed = changed || value != raw[i];
    }
    EXPECT_EQ(changed, cases[k].recentred);
  }
  // Rank 3 or half-precision features are left alone.
  auto rankThree = MLMultiArray::make({1, 80, 998}, MLMultiArrayDataType::float32);
  rankThree->setValue(5, 2.5);
  const auto silence = MLMultiArray::make({1, 1, W}, MLMultiArrayDataType::float32);
  // One non-zero sample gives this window both signal and silent frames, so it would qualify for
  // re-centring. The features below stay as they are because of their rank or type, not for want
  // of signal.
  silence->setValue(0, 1.0);
  OfflineEmbeddingExtractor::recenterOnSignal(*rankThree, *silence);
  EXPECT_EQ((*rankThree)[5], 2.5);
  auto half = MLMultiArray::make({1, 1, 80, 998}, MLMultiArrayDataType::float16);
  half->setValue(5, 2.5);
  OfflineEmbeddingExtractor::recenterOnSignal(*half, *silence);
  EXPECT_EQ((*half)[5], 2.5);
}

TEST(OfflineEmbeddingExtractorTest, SilentFramesFollowTheFbankGeometry) {
  std::vector<float> audio(1000, 0.0F);
  audio[500] = 0.1F;  // in frames 1 ([160, 560)), 2 ([320, 720)) and 3 ([480, 880)) only
  // Frame i covers samples [160i, 160i + 400). Frame 0 ends at 400 and frame 4 starts at 640, so
  // neither reaches sample 500; frame 7 starts at 1120, beyond the 1000 samples, and still gets an
  // entry.
  const auto silent = SilenceAwareFbank::silentFrames(audio, 8);
  EXPECT_EQ(silent, (std::vector<bool>{true, false, false, false, true, true, true, true}));  // past the end: silent
  EXPECT_TRUE(SilenceAwareFbank::silentFrames(audio, 0).empty());
}

TEST(OfflineEmbeddingExtractorTest, WeightInterpolationAgreesWithNumpy) {
  using WeightInterpolation::InterpolationCoefficients;
  const std::vector<float> pair{2.0F, 6.0F};
  // Output i reads position (i + 0.5) × 2/4 - 0.5, held within the input: -0.25, 0.25, 0.75 and
  // 1.25 become 0, 0.25, 0.75 and 1. Between 2 and 6 that gives 2, 3, 5 and 6.
  EXPECT_EQ(InterpolationCoefficients(2, 4).interpolate(pair), (std::vector<float>{2.0F, 3.0F, 5.0F, 6.0F}));
  std::vector<float> frames(589);
  for (std::size_t i = 0; i < frames.size(); ++i) frames[i] = static_cast<float>(std::sin(0.05 * i) + 0.001 * i);
  // With equal lengths every position falls on an input value, so the result must be identical and
  // not merely close.
  EXPECT_EQ(InterpolationCoefficients(589, 589).interpolate(frames), frames);
  // Empty input gives an empty result whatever the configured length, whereas the two values
  // below, given to coefficients made for three, are an error.
  EXPECT_TRUE(InterpolationCoefficients(589, 998).interpolate({}).empty());
  auto tooShort = thrownBy<OfflineDiarizationError>([&] { InterpolationCoefficients(3, 5).interpolate(pair); });
  ASSERT_TRUE(tooShort);
  EXPECT_EQ(tooShort->kind(), OfflineDiarizationErrorKind::processingFailed);

  // The pairs cover stretching, shrinking, a tiny input, and a single value that has no neighbour
  // to blend with and so is repeated five times.
  const std::vector<std::pair<std::int64_t, std::int64_t>> sizes{{589, 998}, {589, 200}, {7, 3}, {1, 5}};
  nlohmann::json specs = nlohmann::json::array();
  for (const auto& [n, m] : sizes) {
    specs.push_back({{"values", std::vector<float>(frames.begin(), frames.begin() + n)}, {"outputLength", m}});
  }
  const auto expected = offlinetest::reference("interp", specs.dump());
  // All results come back in one list of 998 + 200 + 3 + 5 = 1206 values in the order of `sizes`;
  // `at` marks where the current pair begins.
  ASSERT_EQ(expected.size(), 998u + 200 + 3 + 5);
  std::size_t at = 0;
  for (const auto& [n, m] : sizes) {
    SCOPED_TRACE(std::to_string(n) + " -> " + std::to_string(m));
    const auto actual = InterpolationCoefficients(n, m).interpolate(std::span<const float>(frames).first(n));
    ASSERT_EQ(static_cast<std::int64_t>(actual.size()), m);
    for (std::size_t i = 0; i < actual.size(); ++i) EXPECT_NEAR(actual[i], expected[at + i], 2e-5) << i;
    at += actual.size();
  }
}

TEST(OfflineEmbeddingExtractorTest, TonesOfOnePitchPointTheSameWay) {
  const auto extractor = forgedExtractor();
  const ArrayAudioSampleSource source(testsupport::toneAudio(
      40.0, {{0.0, 10.0, 300.0, 0.5F}, {10.0, 20.0, 1200.0, 0.5F}, {20.0, 30.0, 300.0, 0.2F}, {30.0, 40.0, 1200.0, 0.3F}}));
  // Each span is exactly one window, so no averaging takes part. Spans 0 and 2 share a pitch but
  // differ in loudness, as do 1 and 3, so a high cosine shows that direction follows pitch and not
  // level.
  const auto spans = extractor.embedSpans(source, {{0.0, 10.0}, {10.0, 20.0}, {20.0, 30.0}, {30.0, 40.0}});
  ASSERT_EQ(spans.size(), 4u);
  ASSERT_EQ(spans[0].size(), 256u);
  EXPECT_GT(cosine(spans[0], spans[2]), 0.95);
  EXPECT_GT(cosine(spans[1], spans[3]), 0.95);
  EXPECT_LT(cosine(spans[0], spans[1]), 0.5);
}

TEST(OfflineEmbeddingExtractorTest, SpansAreTheMeanOfWindowPieces) {
  const auto extractor = forgedExtractor();
  const auto audio = testsupport::toneAudio(
      40.0, {{0.0, 13.0, 300.0}, {11.0, 27.0, 1200.0, 0.2F}, {25.0, 40.0, 300.0, 0.3F}});
  const ArrayAudioSampleSource source(audio);
  // Equal weights on every frame make the hand-built reference count the whole window, which is
  // what the span methods are compared with.
  const auto ones = extractor.prepareWeightsInput(std::vector<float>(589, 1.0F));
  // The embedding of `count` samples from `start`, looped to one window.
  const auto windowEmbedding = [&](std::int64_t start, std::int64_t count) {
    std::vector<float> window(W);
    // The remainder repeats the piece: with a count of 16000, sample 16000 of the window is again
    // the one at `start`. With a count of W nothing repeats.
    for (std::int64_t i = 0; i < W; ++i) window[static_cast<std::size_t>(i)] = audio[static_cast<std::size_t>(start + i % count)];
    return extractor.runEmbeddingModel(extractor.runFbankModel(extractor.prepareFbankInput(window.data(), W)), ones);
  };
  // A plain average, with no scaling to unit length before or after; a normalising step in
  // embedSpans would show up as a difference. The list must not be empty, since the first part
  // sets the size.
  const auto mean = [](std::vector<std::vector<float>> parts) {
    std::vector<float> sum(parts[0].size(), 0.0F);
    for (const auto& part : parts) {
      for (std::size_t i = 0; i < sum.size(); ++i) sum[i] += part[i];
    }
    for (float& v : sum) v /= static_cast<float>(parts.size());
    return sum;
  };

  // Seconds 2 to 12 are samples 32000 to 192000, exactly one window, so neither looping nor
  // averaging is involved.
  expectNear(extractor.embedSpan(source, 2.0, 12.0), windowEmbedding(32000, W), 1e-3F);
  expectNear(extractor.embedSpan(source, 1.0, 31.0), windowEmbedding(16000, W), 1e-3F);  // first window only
  const auto spans = extractor.embedSpans(source, {{1.0, 31.0}, {20.0, 35.0}, {36.0, 37.0}});
  ASSERT_EQ(spans.size(), 3u);
  // Thirty seconds are 480000 samples and split into three full windows starting at 16000, 176000
  // and 336000. embedSpan above, given the same span, uses just the first.
  expectNear(spans[0], mean({windowEmbedding(16000, W), windowEmbedding(16000 + W, W), windowEmbedding(16000 + 2 * W, W)}),
             1e-3F);
  // Fifteen seconds are 240000 samples, or one and a half windows. They are split into two equal
  // pieces of 120000, not a full window and a remainder of 80000, and each piece is looped to fill
  // its window.
  expectNear(spans[1], mean({windowEmbedding(320000, 120000), windowEmbedding(440000, 120000)}), 1e-3F);
  expectNear(spans[2], windowEmbedding(576000, 16000), 1e-3F);  // a short piece loops until the window is full
  // A negative start is moved to the first sample; an end past the audio is cut at its end.
  expectNear(extractor.embedSpan(source, -5.0, 3.0), windowEmbedding(0, 48000), 1e-3F);
  // The audio ends at sample 640000, so 32000 samples remain from 608000, and they repeat five
  // times to fill the window.
  expectNear(extractor.embedSpan(source, 38.0, 50.0), windowEmbedding(608000, 32000), 1e-3F);
  EXPECT_TRUE(extractor.embedSpans(source, {}).empty());
}

TEST(OfflineEmbeddingExtractorTest, BadSpansFailBeforeAnyModelRuns) {
  const auto extractor = forgedExtractor();
  const ArrayAudioSampleSource source(std::vector<float>(16000 * 4, 0.25F));
  struct Case {
    double start;
    double end;
    OfflineDiarizationErrorKind kind;
    std::string message;
  };
  // The end is exclusive, so a start exactly at 4.0s is already outside. In the last case the
  // times are in order, but 16000.16 and 16000.32 samples land on the same index, which is a
  // processing failure and not an invalid span.
  const std::vector<Case> cases = {
      {4.0, 5.0, OfflineDiarizationErrorKind::invalidSpan, "span [4.0s, 5.0s) starts after the audio ends (4.0s)"},
      {1.0, std::nan(""), OfflineDiarizationErrorKind::invalidSpan, "span [1.0s, nans) is not finite"},
      {2.25, 0.1, OfflineDiarizationErrorKind::invalidSpan, "span [2.25s, 0.1s) ends before it starts"},
      {1.00001, 1.00002, OfflineDiarizationErrorKind::processingFailed, "embedSpan: empty span [1.00001s, 1.00002s)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    auto error = thrownBy<OfflineDiarizationError>([&] { extractor.embedSpan(source, c.start, c.end); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), c.kind);
    EXPECT_EQ(error->message(), c.message);
    // A valid span comes first, so one bad entry must fail the whole list, with the same message
    // as a single call.
    auto many = thrownBy<OfflineDiarizationError>([&] { extractor.embedSpans(source, {{0.0, 1.0}, {c.start, c.end}}); });
    ASSERT_TRUE(many);
    EXPECT_EQ(many->message(), c.message);
  }
  std::stop_source stop;
  stop.request_stop();
  // The span itself is valid and the token is already stopped, so cancellation is the only reason
  // to throw.
  EXPECT_THROW(extractor.embedSpans(source, {{0.0, 1.0}}, stop.get_token()), platform::CancellationError);
  EXPECT_NO_THROW(extractor.performEmbeddingWarmup());
}

}  // namespace
