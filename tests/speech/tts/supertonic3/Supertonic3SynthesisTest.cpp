// The Supertonic-3 pipeline over a tiny forged repository: tensors, the noise latent, one chunk
// through the synthesizer (noise, padding, steps, cropping, trimming) and whole texts through the
// manager, every sample predicted from the models' arithmetic.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/DomainError.hpp"
#include "platform/ml/MLMultiArray.hpp"
#include "speech/text/Utf8.hpp"
#include "speech/tts/supertonic3/Supertonic3Error.hpp"
#include "speech/tts/supertonic3/Supertonic3LatentSampler.hpp"
#include "speech/tts/supertonic3/Supertonic3Manager.hpp"
#include "speech/tts/supertonic3/Supertonic3MultiArray.hpp"
#include "speech/tts/supertonic3/Supertonic3ResourceDownloader.hpp"
#include "speech/tts/supertonic3/Supertonic3Synthesizer.hpp"
#include "tests/support/FakeHub.hpp"
#include "tests/support/ModelForge.hpp"
#include "tests/support/Supertonic3Forge.hpp"
#include "tests/support/TempDir.hpp"
#include "tests/support/Thrown.hpp"

namespace {

using namespace vocastrand::tts::supertonic3;
using platform::ml::MLComputeUnits;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using testsupport::thrownBy;
using Q = Supertonic3Quantization;
using VE = Supertonic3VectorEstimator;
namespace fs = std::filesystem;
namespace Arrays = Supertonic3MultiArray;
namespace Sampler = Supertonic3LatentSampler;

// The test's uniform draws: a fixed walk through [0, 1).
float walkValue(int k) { return static_cast<float>(std::fmod(0.1 + 0.618034 * k, 1.0)); }
// Each call of the factory hands out a source with its own counter starting at 0, so a chunk's
// noise can be predicted from walkValue(0) onwards. The counter sits behind a shared_ptr so that
// copies of one source go on with the same walk instead of repeating draws.
Supertonic3NoiseFactory walk() {
  return [] {
    auto k = std::make_shared<int>(0);
    return Supertonic3UniformSource([k] { return walkValue((*k)++); });
  };
}
// Written with the same float constants and order of operations as the sampler is expected to use,
// because the latent test compares the results with EXPECT_EQ. The floor on u1 keeps log away from
// 0, where it would give an infinite value.
float boxMuller(float u1, float u2) {
  return std::cos(6.283185F * u2) * std::sqrt(-2.0F * std::log(std::max(u1, 0.0001F)));
}

// The forged models' output for a chunk whose prepared text is `prepared` with the target
// estimator: frame t of channel c ends at c + 1 + 0.01 t + K, the vocoder mixes channels by c + 1.
std::vector<float> targetSamples(const std::string& prepared, const testsupport::Supertonic3ForgeOptions& options,
                                 float duration, float style0 = 0.25F) {
  double idSum = 0;
  for (const char32_t c : vocastrand::text::scalars(prepared)) {
    // A scalar beyond the table is encoded as -1, which the forged models clamp, so it adds
    // nothing to the sum. The others add their table value, scalar plus offset, as built by
    // processor() below.
    if (static_cast<std::int64_t>(c) < options.indexerSize) idSum += static_cast<double>(c) + options.indexerOffset;
  }
  // The constant K of the target: the text's ids and the style each shift it, so a wrong id row or
  // a wrong style changes all the samples. With four channels a sample in frame t comes to 30 + 10
  // K + 0.1 t.
  const double k = 0.001 * idSum + style0;
  const std::int64_t S = testsupport::supertonic3SamplesPerFrame(options);
  const std::int64_t C = testsupport::supertonic3Channels(options);
  // The length comes from the duration and not from whole frames, so a last frame that is only
  // partly needed is cropped.
  const std::int64_t W = Sampler::sampleCount(duration, options.sampleRate);
  std::vector<float> samples;
  for (std::int64_t i = 0; i < W; ++i) {
    // The division is between integers: the S samples of one frame share the same t, and the
    // expected signal is a staircase.
    const double t = static_cast<double>(i / S);
    double value = 0;
    for (std::int64_t c = 0; c < C; ++c) value += (c + 1) * (c + 1 + 0.01 * t + k);
    samples.push_back(static_cast<float>(value));
  }
  return samples;
}

// 0.01 per prepared scalar, scaled by the speed, at least 0.05 s.
float predictedDuration(const std::string& prepared, float speed) {
  // The tags and the added full stop count as well: "<en>Hi.</en>" has 12 scalars, which gives
  // 0.12 s at speed 1 and 2.4 s at the lowest speed of 0.05.
  return std::max(0.01F * static_cast<float>(vocastrand::text::scalarCount(prepared)) / std::max(speed, 0.05F), 0.05F);
}

// Sample by sample, within `tolerance` relative to the expected value (absolute below 1).
void expectSamples(const std::vector<float>& actual, const std::vector<float>& expected, float tolerance) {
  // A fatal assertion leaves only this helper, so a length mismatch stops the loop below from
  // reading past the end of `expected`, while the calling test carries on with its next statement.
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < actual.size(); ++i) {
    ASSERT_NEAR(actual[i], expected[i], tolerance * std::max(1.0F, std::abs(expected[i]))) << i;
  }
}

TEST(Supertonic3SynthesisTest, TensorsAreBuiltCheckedAndReadBack) {
  const auto built = Arrays::makeFloat32({1, 2, 3, 4, 5, 6}, {2, 3});
  EXPECT_EQ(built->shape(), (std::vector<std::int64_t>{2, 3}));
  EXPECT_EQ(Arrays::extractFloats(*built), (std::vector<float>{1, 2, 3, 4, 5, 6}));
  // An empty shape has a product of 1, so it takes exactly one value.
  EXPECT_EQ(Arrays::makeFloat32({7}, {})->count(), 1);
  const auto floatError = thrownBy<Supertonic3Error>([] { Arrays::makeFloat32({1, 2, 3, 4, 5}, {2, 3}); });
  ASSERT_TRUE(floatError);
  EXPECT_STREQ(floatError->what(), "Supertonic3 makeFloat32 tensor shape mismatch: expected 6 (shape [2, 3]), got 5");
  const auto intError = thrownBy<Supertonic3Error>([] { Arrays::makeInt32({1}, {1, 128}); });
  ASSERT_TRUE(intError);
  EXPECT_STREQ(intError->what(), "Supertonic3 makeInt32 tensor shape mismatch: expected 128 (shape [1, 128]), got 1");
  // Integer tensors are read back through the same function and converted to float, with the sign
  // kept.
  EXPECT_EQ(Arrays::extractFloats(*Arrays::makeInt32({-1, 4}, {2})), (std::vector<float>{-1, 4}));

  // Other element types and strided storage read as floats in row-major order.
  const auto half = MLMultiArray::make({2}, MLMultiArrayDataType::float16);
  half->setValue(0, 0.5);
  half->setValue(1, -2.0);
  EXPECT_EQ(Arrays::extractFloats(*half), (std::vector<float>{0.5F, -2.0F}));
  const auto wide = MLMultiArray::make({2}, MLMultiArrayDataType::float64);
  // Element 0 is left unset on purpose: the check below also relies on a new array starting at
  // zero.
  wide->setValue(1, 3.25);
  EXPECT_EQ(Arrays::extractFloats(*wide), (std::vector<float>{0.0F, 3.25F}));
  // With strides {4, 1} row 1 starts at storage slot 4, so logical index 3 (row 1, column 1) lies
  // in slot 5. A reader that walked the storage straight through would return the gap in slots 2
  // and 3 instead of the second row.
  const auto padded = MLMultiArray::make({2, 2}, MLMultiArrayDataType::float32, {4, 1});
  padded->setValue(3, 9.0);
  EXPECT_EQ(Arrays::extractFloats(*padded), (std::vector<float>{0, 0, 0, 9}));

  // The working shape: the same array when it already fits, a float32 copy otherwise.
  EXPECT_EQ(Arrays::reshaped(built, {2, 3}, "vector_estimator"), built);
  const auto flat = Arrays::reshaped(built, {1, 6}, "vector_estimator");
  EXPECT_NE(flat, built);
  EXPECT_EQ(flat->shape(), (std::vector<std::int64_t>{1, 6}));
  // Here both the shape and the element type differ, and one call settles both: the result is
  // float32 whatever type came in.
  const auto widened = Arrays::reshaped(half, {1, 2}, "vector_estimator");
  EXPECT_EQ(widened->dataType(), MLMultiArrayDataType::float32);
  EXPECT_EQ(Arrays::extractFloats(*widened), (std::vector<float>{0.5F, -2.0F}));
  // The shape asks for 1 * 4 * 2 = 8 values and the array has 6. A new shape may regroup values
  // but not add or drop them.
  const auto countError = thrownBy<Supertonic3Error>([&] { Arrays::reshaped(built, {1, 4, 2}, "vector_estimator"); });
  ASSERT_TRUE(countError);
  EXPECT_TRUE(std::string(countError->what()).ends_with("count=6")) << countError->what();
}

TEST(Supertonic3SynthesisTest, NoiseLatentSizesValuesAndMasks) {
  // Default configuration, 1 s: 44100 samples, 15 frames of 3072, 144 channels.
  int drawn = 0;
  // The 15 frames are 44100 / 3072 = 14.36 rounded up, with 3072 = 512 * 6 and 144 = 24 * 6. The
  // callback counts its calls, which gives the number of draws checked below.
  const auto latent = Sampler::sampleNoisyLatent({1.0F}, 44100, 512, 6, 24, [&] { return walkValue(drawn++); });
  EXPECT_EQ(latent.bsz, 1);
  EXPECT_EQ(latent.channels, 144);
  EXPECT_EQ(latent.length, 15);
  ASSERT_EQ(latent.noisyLatent.size(), 144u * 15u);
  EXPECT_EQ(drawn, 2 * 144 * 15);
  // Value i uses draws 2i and 2i + 1, running through the frames of one channel before the next
  // channel. Indices 14 and 15 lie on either side of the first channel's end, and 2159 is the last
  // value of 144 * 15.
  for (int i : {0, 1, 14, 15, 2159}) {
    EXPECT_EQ(latent.noisyLatent[static_cast<std::size_t>(i)], boxMuller(walkValue(2 * i), walkValue(2 * i + 1))) << i;
  }
  EXPECT_EQ(latent.latentMask, std::vector<float>(15, 1.0F));

  // u1 below 0.0001 counts as 0.0001; u2 = 0.25 puts the cosine at (nearly) 0.
  const float pair[] = {0.00001F, 0.25F, 2.0F, 0.0F};
  int next = 0;
  // One sample at one sample per frame gives a single frame, and two channels then take two pairs
  // of draws: exactly the four entries of `pair`. A larger shape would read past the array.
  const auto clamped = Sampler::sampleNoisyLatent({0.001F}, 1000, 1, 1, 2, [&] { return pair[next++]; });
  ASSERT_EQ(clamped.noisyLatent.size(), 2u);
  EXPECT_EQ(clamped.noisyLatent[0], std::cos(6.283185F * 0.25F) * std::sqrt(-2.0F * std::log(0.0001F)));
  EXPECT_NEAR(clamped.noisyLatent[0], 0.0F, 1e-5F);
  EXPECT_EQ(clamped.noisyLatent[1], 0.0F);  // a draw above 1 is held at 1: no NaN

  // Two items: the shorter one's frames past its own length are zero in every channel.
  const auto two = Sampler::sampleNoisyLatent({0.02F, 0.01F}, 1000, 4, 2, 2, [&] { return 0.5F; });
  EXPECT_EQ(two.length, 3);
  EXPECT_EQ(two.latentMask, (std::vector<float>{1, 1, 1, 1, 1, 0}));
  for (std::int64_t c = 0; c < 4; ++c) {
    // The layout is item, channel, frame: the second item starts at 4 * 3 = 12, and + 2 picks its
    // third frame, the one beyond its length.
    EXPECT_EQ(two.noisyLatent[static_cast<std::size_t>(4 * 3 + c * 3 + 2)], 0.0F);
    EXPECT_NE(two.noisyLatent[static_cast<std::size_t>(4 * 3 + c * 3 + 1)], 0.0F);
  }
  // A length above the row width is held at the width (9 fills a row of 3), and a length of 0
  // gives a row of zeros.
  EXPECT_EQ(Sampler::mask({2, 0, 9}, 3), (std::vector<float>{1, 1, 0, 0, 0, 0, 1, 1, 1}));
  EXPECT_EQ(Sampler::sampleNoisyLatent({}, 1000, 4, 2, 2).noisyLatent.size(), 0u);

  // The default source: a new seed each call, values in [0, 1).
  const auto a = Sampler::sampleNoisyLatent({1.0F}, 44100, 512, 6, 24);
  const auto b = Sampler::sampleNoisyLatent({1.0F}, 44100, 512, 6, 24);
  EXPECT_NE(a.noisyLatent, b.noisyLatent);
  // The floor on u1 bounds the noise: sqrt(-2 ln 0.0001) is about 4.29, so 4.5 leaves a little
  // room for rounding.
  for (const float v : a.noisyLatent) ASSERT_TRUE(std::isfinite(v) && std::abs(v) < 4.5F);
  const auto source = Sampler::systemSeededSource();
  for (int i = 0; i < 1000; ++i) {
    const float u = source();
    ASSERT_TRUE(u >= 0.0F && u < 1.0F);
  }
}

// Builds the parts of one synthesizer by hand, without a manager: forged model files in a
// temporary folder, a store loaded from them, a voice style and a text processor. No test here
// publishes to a hub, so the files have to be written before the store is loaded. The options
// passed to loadedStore() and to processor() must be the same, or ids and models no longer match
// the predictions.
class Supertonic3ChunkTest : public ::testing::Test {
 protected:
  std::shared_ptr<Supertonic3ModelStore> loadedStore(const testsupport::Supertonic3ForgeOptions& options, VE variant) {
    testsupport::writeSupertonic3Repository(dir / "supertonic-3", options);
    // The store is given the parent folder and finds "supertonic-3" beneath it.
    auto store = std::make_shared<Supertonic3ModelStore>(dir.path(), MLComputeUnits::cpuOnly, variant);
    store->loadIfNeeded();
    return store;
  }
  Supertonic3VoiceStyle style() const {
    const auto file = dir.write("M1.json", testsupport::supertonic3VoiceStyleJson());
    return Supertonic3VoiceStyle::load(file);
  }
  Supertonic3UnicodeProcessor processor(const testsupport::Supertonic3ForgeOptions& options) const {
    std::vector<std::int64_t> table;
    // This has to agree with the id sum in targetSamples(): scalar v maps to v plus the offset,
    // for v below the table size.
    for (std::int64_t v = 0; v < options.indexerSize; ++v) table.push_back(v + options.indexerOffset);
    return Supertonic3UnicodeProcessor(table);
  }
  testsupport::TempDir dir;
  testsupport::ScopedEnv registry{"REGISTRY_URL", "http://127.0.0.1:9"};
};

TEST_F(Supertonic3ChunkTest, NoiseIsPaddedMaskedAndCroppedAroundTheEstimator) {
  // The pass-through estimator returns the noise plus 0.001 per masked frame per step, and also
  // whatever lies in the padding: the vocoder then hears exactly the noise when the padding is
  // zero and the mask marks it.
  struct Case {
    const char* name;
    std::string variant;
    VE option;
    // The length in frames to which the latent is padded, or 0 when the estimator takes the latent
    // at its own length.
    std::int64_t working;
  };
  const Case cases[] = {
      {"bucketed", "ane-int4", VE::defaultChoice(), 128},
      {"flexible", "dyn-int8", VE::dynamic(Q::int8), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a folder of its own, so the second store cannot find the estimator variant
    // written for the first.
    testsupport::TempDir folder;
    testsupport::Supertonic3ForgeOptions options;
    options.estimatorVariants = {c.variant};
    options.math = testsupport::Supertonic3EstimatorMath::passThrough;
    testsupport::writeSupertonic3Repository(folder / "supertonic-3", options);
    auto store = std::make_shared<Supertonic3ModelStore>(folder.path(), MLComputeUnits::cpuOnly, c.option);
    store->loadIfNeeded();
    const Supertonic3Synthesizer synthesizer(store, processor(options), walk());
    const auto result = synthesizer.infer("Hi", "en", style(), 2, 1.0F);
    const float duration = predictedDuration("<en>Hi.</en>", 1.0F);
    EXPECT_FLOAT_EQ(result.duration, duration);
    const std::int64_t S = 8, C = 4;
    const std::int64_t W = Sampler::sampleCount(duration, 1000);
    const std::int64_t T = (W + S - 1) / S;
    EXPECT_EQ(T, 15);
    // For the bucketed case 128 - 15 = 113 frames are padding. The estimator adds 0.001 for each
    // of them per step, so two steps raise a channel by 0.226; the flexible case adds nothing. A
    // wrong mask therefore shows up in every sample.
    const std::int64_t masked = c.working == 0 ? 0 : c.working - T;
    std::vector<float> expected;
    for (std::int64_t i = 0; i < W; ++i) {
      const std::int64_t t = i / S;
      float value = 0;
      for (std::int64_t ch = 0; ch < C; ++ch) {
        // The draws are indexed by the 15 real frames and not by the working length. Noise drawn
        // after padding would put channel ch at ch * 128 + t and fail here from the second channel
        // on.
        const int draw = static_cast<int>(2 * (ch * T + t));
        value += static_cast<float>(ch + 1) *
                 (boxMuller(walkValue(draw), walkValue(draw + 1)) + 2 * 0.001F * static_cast<float>(masked));
      }
      expected.push_back(value);
    }
    expectSamples(result.samples, expected, 1e-5F);
  }
}

TEST_F(Supertonic3ChunkTest, StepsReachTheTargetWhateverTheNoise) {
  testsupport::Supertonic3ForgeOptions options;
  const auto store = loadedStore(options, VE::defaultChoice());
  const Supertonic3Synthesizer synthesizer(store, processor(options));  // kernel-seeded noise
  struct Case {
    std::string text;
    float speed;
    std::string prepared;
  };
  const Case cases[] = {
      {"Hello world", 1.0F, "<en>Hello world.</en>"},
      {"Hello world", 2.0F, "<en>Hello world.</en>"},
      {"Hi", 0.0F, "<en>Hi.</en>"},    // speed at most 0.05 counts as 0.05
      {"Hi", -1.0F, "<en>Hi.</en>"},
      {"\u3042\u3044", 1.0F, "<ja>\u3042\u3044.</ja>"},  // ids of -1 reach the models, which clamp them
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + " at " + std::to_string(c.speed));
    // The two letters inside the opening tag are the language code, so a case need not state it
    // twice.
    const std::string language = c.prepared.substr(1, 2);
    const auto result = synthesizer.infer(c.text, language, style(), 8, c.speed);
    const float duration = predictedDuration(c.prepared, c.speed);
    EXPECT_FLOAT_EQ(result.duration, duration);
    // The noise differs from run to run, yet the samples can be predicted: after the last step the
    // forged estimator has reached its target, which depends on text and style alone.
    expectSamples(result.samples, targetSamples(c.prepared, options, duration), 1e-5F);
  }
  EXPECT_FLOAT_EQ(predictedDuration("<en>Hi.</en>", 0.0F), 0.12F / 0.05F);
  // The runs at speed 1 and 2 need at most 27 frames and fit the bucket of 128. Those held at
  // speed 0.05 last 2.4 s, which is 2400 / 8 = 300 frames, and need the bucket of 512.
  EXPECT_EQ(store->loadedBuckets(), (std::vector<std::int64_t>{128, 512}));
}

TEST_F(Supertonic3ChunkTest, HalfPrecisionEstimatorOutputsAreWidened) {
  testsupport::Supertonic3ForgeOptions options;
  options.estimatorOutputsHalf = true;
  const auto store = loadedStore(options, VE::defaultChoice());
  const Supertonic3Synthesizer synthesizer(store, processor(options));
  const auto result = synthesizer.infer("Hi", "en", style(), 3, 1.0F);
  const float duration = predictedDuration("<en>Hi.</en>", 1.0F);
  // The tolerance is much wider than elsewhere because half precision keeps 11 significant bits, a
  // relative step of about 0.001, and the latent passes through it at each of the three steps.
  expectSamples(result.samples, targetSamples("<en>Hi.</en>", options, duration), 5e-3F);
}

TEST_F(Supertonic3ChunkTest, FailuresOfAChunk) {
  testsupport::Supertonic3ForgeOptions options;
  const auto store = loadedStore(options, VE::defaultChoice());
  const Supertonic3Synthesizer synthesizer(store, processor(options));
  const auto voice = style();

  // A style whose values do not fill its dims.
  auto thin = voice;
  // Ten values are left where the dims call for 1 * 50 * 256 = 12800. The change is made on a copy
  // because `voice` is still needed intact below.
  thin.ttlValues.resize(10);
  const auto shape = thrownBy<Supertonic3Error>([&] { synthesizer.infer("Hi", "en", thin, 1, 1.0F); });
  ASSERT_TRUE(shape);
  EXPECT_TRUE(std::string(shape->what()).starts_with("Supertonic3 tensor tensor shape mismatch: expected [1, 50, 256], got len=10 ("))
      << shape->what();

  // Too long for the largest bucket: 0.24 s at speed 0.05 is 4.8 s, 600 frames of 8 samples.
  const auto bucket = thrownBy<Supertonic3Error>([&] { synthesizer.infer("Hello world, x", "en", voice, 1, 0.05F); });
  ASSERT_TRUE(bucket);
  EXPECT_TRUE(std::string(bucket->what()).starts_with("Supertonic3 vector_estimator inference failed: latent length "))
      << bucket->what();

  const auto language = thrownBy<Supertonic3Error>([&] { synthesizer.infer("Hi", "xx", voice, 1, 1.0F); });
  ASSERT_TRUE(language);
  EXPECT_EQ(language->kind(), Supertonic3ErrorKind::unsupportedLanguage);
  // 130 letters, the added full stop and 9 characters of tags make 140. The processor cuts its id
  // row at 128 but reports the uncut length, which is what lets this text be refused rather than
  // spoken in part.
  const auto tooLong = thrownBy<Supertonic3Error>([&] { synthesizer.infer(std::string(130, 'a'), "en", voice, 1, 1.0F); });
  ASSERT_TRUE(tooLong);
  EXPECT_STREQ(tooLong->what(), "Supertonic3 input chunk has 140 chars; max chunk length is 128.");
  // A negative step count is a caller's mistake and comes as std::invalid_argument, outside the
  // Supertonic3Error kinds.
  EXPECT_THROW(synthesizer.infer("Hi", "en", voice, -1, 1.0F), std::invalid_argument);

  // Zero steps: the masked noise goes to the vocoder as it is.
  const auto raw = synthesizer.infer("Hi", "en", voice, 0, 1.0F);
  // 0.12 s at 1000 Hz, which is 15 full frames of 8 samples.
  EXPECT_EQ(raw.samples.size(), 120u);

  // This comes last because the synthesizer shares the store: once it is unloaded, further calls
  // on this synthesizer fail.
  store->unload();
  const auto unloaded = thrownBy<Supertonic3Error>([&] { synthesizer.infer("Hi", "en", voice, 1, 1.0F); });
  ASSERT_TRUE(unloaded);
  EXPECT_EQ(unloaded->kind(), Supertonic3ErrorKind::notInitialized);
}

TEST_F(Supertonic3ChunkTest, AMissingOutputIsNamed) {
  testsupport::Supertonic3ForgeOptions options;
  testsupport::writeSupertonic3Repository(dir / "supertonic-3", options);
  // Replaces the vocoder of the repository just written, so it has to come after that write and
  // before the store loads. The model runs, but it calls its output "audio"; the wrong name is
  // noticed during inference and not while loading.
  testsupport::ModelForge(R"(
def forward(self, latent: Tensor) -> Dict[str, Tensor]:
    return {"audio": latent.sum(dim=1)}
)")
      .rangedInput("latent", platform::ml::MLMultiArrayDataType::float32, {1, 4, 16},
                   {platform::ml::MLShapeRange{1, 1}, platform::ml::MLShapeRange{4, 4}, platform::ml::MLShapeRange{1, -1}})
      .output("audio", platform::ml::MLMultiArrayDataType::float32, {1, 16})
      .write(dir / "supertonic-3/Vocoder.mlmodelc");
  auto store = std::make_shared<Supertonic3ModelStore>(dir.path(), MLComputeUnits::cpuOnly, VE::defaultChoice());
  store->loadIfNeeded();
  const Supertonic3Synthesizer synthesizer(store, processor(options));
  const auto error = thrownBy<Supertonic3Error>([&] { synthesizer.infer("Hi", "en", style(), 1, 1.0F); });
  ASSERT_TRUE(error);
  EXPECT_STREQ(error->what(), "Supertonic3 vocoder inference failed: missing 'wav' output");
}

// Runs the whole path from a published repository to samples: publish() forges the files in
// `source` and hands them to the fake hub, a manager initializes itself into `models`, and voice()
// reads the style from there. The two folders are separate, so what a manager finds in `models`
// has come through the hub. Tests publish before they initialize, and call voice() afterwards.
class Supertonic3ManagerTest : public ::testing::Test {
 protected:
  void publish(const testsupport::Supertonic3ForgeOptions& options) {
    testsupport::publishSupertonic3(hub, testsupport::writeSupertonic3Repository(source / "published", options));
  }
  Supertonic3VoiceStyle voice() const { return Supertonic3ResourceDownloader::loadVoiceStyle(Supertonic3Voice::m1, models.path()); }

  testsupport::FakeHub hub;
  testsupport::TempDir source;
  testsupport::TempDir models;
  // Declared after `hub` because its initializer asks the hub for its URL, and members are built
  // in the order of their declaration.
  testsupport::ScopedEnv registry{"REGISTRY_URL", hub.baseURL().c_str()};
};

TEST_F(Supertonic3ManagerTest, SynthesizesTextsOfOneAndTwoChunksFromTheHub) {
  testsupport::Supertonic3ForgeOptions options;
  publish(options);
  Supertonic3Manager manager(models.path(), MLComputeUnits::cpuOnly);
  EXPECT_FALSE(manager.isAvailable());
  // The style is empty too, yet the error has to be about the manager not being ready.
  const auto early = thrownBy<Supertonic3Error>([&] { manager.synthesize("Hi", "en", Supertonic3VoiceStyle{}); });
  ASSERT_TRUE(early);
  EXPECT_EQ(early->kind(), Supertonic3ErrorKind::notInitialized);
  manager.initialize();
  EXPECT_TRUE(manager.isAvailable());
  const auto store = manager.store();
  manager.initialize();  // ready: nothing is reloaded
  EXPECT_EQ(manager.store(), store);
  const auto style = voice();

  const auto one = manager.synthesize("Hello there", "en", style);
  // The call gives no speed, so this also pins the default of 1.05.
  const float d = predictedDuration("<en>Hello there.</en>", 1.05F);
  EXPECT_FLOAT_EQ(one.duration, d);
  expectSamples(one.samples, targetSamples("<en>Hello there.</en>", options, d), 1e-5F);

  // Two paragraphs: two chunks joined by 0.05 s of silence (50 samples at 1000 Hz).
  const auto two = manager.synthesize("First part.\n\nSecond one!", "en", style);
  const float d0 = predictedDuration("<en>First part.</en>", 1.05F);
  const float d1 = predictedDuration("<en>Second one!</en>", 1.05F);
  auto expected = targetSamples("<en>First part.</en>", options, d0);
  expected.insert(expected.end(), 50, 0.0F);
  const auto second = targetSamples("<en>Second one!</en>", options, d1);
  expected.insert(expected.end(), second.begin(), second.end());
  expectSamples(two.samples, expected, 1e-5F);
  // The reported duration includes the silence between the chunks, in step with the samples.
  EXPECT_FLOAT_EQ(two.duration, d0 + d1 + 0.05F);

  // A negative silence inserts nothing and shortens nothing.
  const auto negative = manager.synthesize("First part.\n\nSecond one!", "en", style, 8, 1.05F, -0.5F);
  EXPECT_EQ(negative.samples.size(), two.samples.size() - 50);
  EXPECT_FLOAT_EQ(negative.duration, d0 + d1);
  // Silences that cannot be turned into a number of samples. The text has two paragraphs so that a
  // silence is really due between them.
  for (const float bad : {std::nanf(""), INFINITY, 1e30F}) {
    EXPECT_THROW(manager.synthesize("a.\n\nb.", "en", style, 8, 1.05F, bad), std::invalid_argument) << bad;
  }
  EXPECT_THROW(manager.synthesize("Hi", "en", style, -2), std::invalid_argument);

  // Japanese is chunked at 57 characters, English at 70: a 68-character text is one chunk in
  // English and two in Japanese (one second of silence between them).
  const std::string sixtyEight = "The quick brown fox jumps over it. Then the lazy dog sleeps all day.";
  // In English the text is 68 + 9 = 77 scalars, or 0.77 s. In Japanese the pieces of 34 and 33
  // characters make 43 + 42 scalars, 0.85 s, and the silence takes that to 1.85 s. One step is
  // enough, as only the durations are compared.
  EXPECT_LT(manager.synthesize(sixtyEight, "en", style, 1, 1.0F, 1.0F).duration, 1.0F);
  EXPECT_GT(manager.synthesize(sixtyEight, "ja", style, 1, 1.0F, 1.0F).duration, 1.0F);

  // White space alone leaves no chunk to speak, and this is reported as an error rather than as
  // empty audio.
  const auto empty = thrownBy<Supertonic3Error>([&] { manager.synthesize(" \n ", "en", style); });
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->kind(), Supertonic3ErrorKind::emptyText);
  const auto language = thrownBy<Supertonic3Error>([&] { manager.synthesize("Hi", "xx", style); });
  ASSERT_TRUE(language);
  EXPECT_EQ(language->kind(), Supertonic3ErrorKind::unsupportedLanguage);
}

TEST_F(Supertonic3ManagerTest, SynthesesRunAtOnceAndStopWhenAsked) {
  testsupport::Supertonic3ForgeOptions options;
  publish(options);
  Supertonic3Manager manager(models.path(), MLComputeUnits::cpuOnly);
  manager.initialize();
  const auto style = voice();
  const std::string texts[] = {"One two three.\n\nFour five.", "Six seven eight nine.\n\nTen."};
  std::vector<float> expected[2];
  // Reference results from one call after another, against which the concurrent ones are measured.
  for (int k = 0; k < 2; ++k) expected[k] = manager.synthesize(texts[k], "en", style).samples;
  std::vector<float> results[4];
  {
    // The inner scope matters: a jthread joins when it is destroyed, so `results` is complete
    // before it is read below.
    std::vector<std::jthread> threads;
    for (int k = 0; k < 4; ++k) {
      // `k` is captured by value because the loop goes on changing it. Each thread writes a slot
      // of its own, so the results need no lock; two threads share each text.
      threads.emplace_back([&, k] { results[k] = manager.synthesize(texts[k % 2], "en", style).samples; });
    }
  }
  for (int k = 0; k < 4; ++k) expectSamples(results[k], expected[k % 2], 1e-6F);

  std::stop_source stop;
  // The stop is requested before the call starts, so the outcome does not depend on timing.
  stop.request_stop();
  EXPECT_THROW(manager.synthesize(texts[0], "en", style, 8, 1.05F, 0.05F, stop.get_token()), platform::CancellationError);
}

TEST_F(Supertonic3ManagerTest, LongUnpunctuatedJapaneseIsSpokenWhole) {
  testsupport::Supertonic3ForgeOptions options;
  publish(options);
  Supertonic3Manager manager(models.path(), MLComputeUnits::cpuOnly);
  manager.initialize();
  // 300 kana in one run: three pieces of 118, 118 and 64 characters (tags and full stop make
  // 128, 128 and 74 scalars), none cut.
  const std::string run = [] {
    std::string text;
    for (int i = 0; i < 300; ++i) text += "\u304B";
    return text;
  }();
  // Without silence the duration measures the text alone: 300 characters plus 10 scalars of tags
  // and full stop for each of three pieces make 330 scalars, or 3.3 s. A lost character would
  // shorten it by 0.01 s.
  const auto result = manager.synthesize(run, "ja", voice(), 8, 1.0F, 0.0F);
  EXPECT_NEAR(result.duration, 1.28F + 1.28F + 0.74F, 1e-5F);
}

TEST_F(Supertonic3ManagerTest, DefaultConfigurationJoinsChunksWith2205Samples) {
  const auto options = testsupport::supertonic3DefaultConfiguration();
  publish(options);
  Supertonic3Manager manager(models.path(), MLComputeUnits::cpuOnly);
  manager.initialize();
  const auto result = manager.synthesize("Hi.\n\nYo.", "en", voice());
  const float d = predictedDuration("<en>Hi.</en>", 1.05F);
  // "Hi." and "Yo." both prepare to 12 scalars, so one count serves for the two chunks: 0.12 /
  // 1.05 s at 44100 Hz, about 5040 samples.
  const auto n = static_cast<std::size_t>(Sampler::sampleCount(d, 44100));
  ASSERT_EQ(result.samples.size(), n + 2205 + n);
  for (std::size_t i = n; i < n + 2205; ++i) ASSERT_EQ(result.samples[i], 0.0F) << i;
  // The neighbours on both sides must sound, which fixes the silence to exactly 0.05 * 44100 =
  // 2205 samples and shows that neither chunk was left with zeros at its edge.
  EXPECT_NE(result.samples[n - 1], 0.0F);
  EXPECT_NE(result.samples[n + 2205], 0.0F);
  EXPECT_FLOAT_EQ(result.duration, d + d + 0.05F);
  const auto single = manager.synthesize("Hi.", "en", voice());
  expectSamples(single.samples, targetSamples("<en>Hi.</en>", options, d), 1e-5F);
}

TEST_F(Supertonic3ManagerTest, CleanupAndInitializeAgainWithoutTheHub) {
  testsupport::Supertonic3ForgeOptions options;
  publish(options);
  auto manager = Supertonic3Manager::downloadAndCreate(models.path(), MLComputeUnits::cpuOnly);
  EXPECT_TRUE(manager->isAvailable());
  // Loaded before the cleanup and used again after it: the style is a value of its own and does
  // not depend on the manager's state.
  const auto style = voice();
  manager->cleanup();
  EXPECT_FALSE(manager->isAvailable());
  const auto error = thrownBy<Supertonic3Error>([&] { manager->synthesize("Hi", "en", style); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind(), Supertonic3ErrorKind::notInitialized);

  // From here on the registry no longer points at the fake hub, so the second initialize() has to
  // manage with the files already in `models`.
  testsupport::ScopedEnv gone("REGISTRY_URL", "http://127.0.0.1:9");
  manager->initialize();
  EXPECT_TRUE(manager->isAvailable());
  EXPECT_FALSE(manager->synthesize("Hi", "en", style).samples.empty());

  // A character table that does not decode leaves a fresh manager unready.
  std::ofstream(models.path() / "supertonic-3/unicode_indexer.json") << R"({"a": 1})";
  Supertonic3Manager broken(models.path(), MLComputeUnits::cpuOnly);
  const auto indexer = thrownBy<Supertonic3Error>([&] { broken.initialize(); });
  ASSERT_TRUE(indexer);
  EXPECT_TRUE(std::string(indexer->what()).starts_with("Supertonic3 unicode_indexer.json load failed: ")) << indexer->what();
  // A failed initialize() must not leave the manager half ready.
  EXPECT_FALSE(broken.isAvailable());
}

}  // namespace
