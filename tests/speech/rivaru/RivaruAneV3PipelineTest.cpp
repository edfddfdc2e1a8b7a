/*
 * Runs the V3 speech pipeline on model sets written to a temporary folder and checks which models
 * ran, how many frames came out and what each frame holds. The synthesis tests pick token ids that
 * fix the durations, so frame counts can be worked out by hand. Timing names reveal the route:
 * bucketed models for short audio, base models beyond the largest decoder. Failures are compared
 * by message, kind or value, and the last tests cover what loading does with packages, damaged
 * bundles and absent files.
 */
#include "speech/rivaru/RivaruAneV3Pipeline.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <set>
#include <stop_token>

#include "platform/core/DomainError.hpp"
#include "platform/ml/Half.hpp"
#include "speech/rivaru/RivaruAneV3Error.hpp"
#include "tests/support/RivaruForge.hpp"
#include "tests/support/TempDir.hpp"
#include "tests/support/Thrown.hpp"

namespace vocastrand::rivaru {
namespace {

namespace fs = std::filesystem;
using testsupport::V3SetOptions;
using Ids = std::vector<std::int32_t>;
using Kind = RivaruAneV3ErrorKind;

// Style whose prosody half starts with 1.5: the forge's prosody gives F0 = 150 + the token id.
std::vector<float> style() {
  std::vector<float> values(256, 0.25f);
  values[128] = 1.5f;
  values[0] = 0.75f;
  return values;
}

// Owns a temporary folder holding a model set for one test. load can be called again on the same
// folder, so a test can damage or remove bundles between loads and see what an earlier load left
// on disk.
struct V3Set {
  testsupport::TempDir dir;
  explicit V3Set(const V3SetOptions& options = {}) { testsupport::writeV3ModelSet(dir.path(), options); }
  RivaruAneV3Pipeline load() const { return RivaruAneV3Pipeline(dir / "base", dir / "fast", dir / "decoder"); }
};

// Ids 0, then `tokens` copies of `id`, then 0.
Ids chunk(std::size_t tokens, std::int32_t id) {
  // The whole vector is filled with id before both ends are overwritten. A boundary 0 still takes
  // one frame, so chunk(2, 5) at speed 1 gives 1 + 5 + 5 + 1 = 12 frames.
  Ids ids(tokens + 2, id);
  ids.front() = 0;
  ids.back() = 0;
  return ids;
}

// When the body throws no V3 error, a missingModel error stands in for it, so the caller's
// comparison fails instead of reading an empty optional.
RivaruAneV3Error v3Error(const std::function<void()>& body) {
  return testsupport::thrownBy<RivaruAneV3Error>(body).value_or(RivaruAneV3Error::missingModel("nothing thrown"));
}

// Every frame's audio is its F0 (150 + the frame's token id, as a half) repeated 600 times.
void expectFrameAudio(const RivaruAneV3Pipeline::Result& result, const Ids& ids) {
  // The size is checked first because the loops index audio directly. On a mismatch ASSERT leaves
  // this helper only; the calling test goes on.
  ASSERT_EQ(result.audio.size(), static_cast<std::size_t>(600 * result.frameCount));
  std::size_t sample = 0;
  for (std::size_t token = 0; token < ids.size(); ++token) {
    const float f0 = platform::ml::halfToFloat(platform::ml::floatToHalf(150.0f + static_cast<float>(ids[token])));
    // sample runs on across token boundaries in steps of 600. Checking the first and last sample
    // of a frame shows a shift of even one sample wherever neighbouring tokens differ in F0.
    for (int frame = 0; frame < result.durations[token]; ++frame, sample += 600) {
      ASSERT_EQ(result.audio[sample], f0) << "token " << token;
      ASSERT_EQ(result.audio[sample + 599], f0) << "token " << token;
    }
  }
}

// Reduces the timings to the names of the stages that ran, including the bucket size, because the
// durations themselves vary from run to run and can only be checked for not being negative.
std::set<std::string> keys(const RivaruAneV3Pipeline::Result& result) {
  std::set<std::string> names;
  for (const auto& [key, ms] : result.timings) {
    names.insert(key);
    EXPECT_GE(ms, 0.0) << key;
  }
  return names;
}

// A size counts only as plain digits between the exact prefix and .mlmodelc or .mlpackage, and a
// size present in both forms counts once. 4294967416 is 2^32 + 120, so cutting it to 32 bits would
// invent a bucket of 120.
TEST(RivaruAneV3PipelineTest, BucketsComeFromFileNamesInNumericOrder) {
  testsupport::TempDir dir;
  for (const char* name : {"RivaruAlbert_32.mlmodelc", "RivaruAlbert_32.mlpackage", "RivaruAlbert_64.mlpackage",
                           "RivaruAlbert_x.mlpackage", "RivaruAlbert_.mlpackage", "RivaruAlbert_16.bin",
                           "rivaruAlbert_8.mlpackage", "RivaruAlbert_7b.mlmodelc", "RivaruDecoderPre_1000.mlpackage",
                           "RivaruDecoderPre_200.mlmodelc", "RivaruDecoderPre_30.mlmodelc",
                           // A sign or a size beyond Int makes a stray name too.
                           "RivaruAlbert_+48.mlpackage", "RivaruAlbert_-8.mlmodelc",
                           "RivaruDecoderPre_4294967416.mlpackage", "RivaruDecoderPre_ 90.mlpackage"}) {
    fs::create_directories(dir / name);
  }
  EXPECT_EQ(RivaruAneV3Pipeline::buckets(dir.path(), "RivaruAlbert_"), (std::vector<int>{32, 64}));
  // Text order would put 1000 before 200 and 200 before 30. In ascending numeric order the first
  // bucket that fits is also the smallest.
  EXPECT_EQ(RivaruAneV3Pipeline::buckets(dir.path(), "RivaruDecoderPre_"), (std::vector<int>{30, 200, 1000}));
  EXPECT_THROW(RivaruAneV3Pipeline::buckets(dir / "absent", "RivaruAlbert_"), fs::filesystem_error);
}

TEST(RivaruAneV3PipelineTest, BucketedRunPadsAlbertAndResizesForTheDecoder) {
  const V3Set set;
  RivaruAneV3Pipeline pipeline = set.load();
  EXPECT_EQ(pipeline.albertBuckets(), (std::vector<int>{32, 64}));
  EXPECT_EQ(pipeline.decoderBuckets(), (std::vector<int>{120, 200}));

  // 10 ids run Albert_32 with 22 padded positions. At speed 0.5 id 9 lasts 18 frames:
  // 1 + 8 * 18 + 1 = 146 frames, so Decoder_200 runs with a mask of 146 ones.
  const Ids ids = chunk(8, 9);
  const auto result = pipeline.synthesize(ids, style(), 0.5f);
  EXPECT_EQ(result.frameCount, 146);
  EXPECT_EQ(result.durations, (Ids{1, 18, 18, 18, 18, 18, 18, 18, 18, 1}));
  EXPECT_TRUE(result.usedFastVocoder);
  expectFrameAudio(result, ids);
  EXPECT_EQ(keys(result), (std::set<std::string>{"Albert_32", "PostAlbert", "Alignment", "Prosody", "NativeSource",
                                                 "Decoder_200", "SourceGenerator"}));

  // 64 ids fill Albert_64 exactly; 65 ids run the flexible Albert. The smallest decoder that fits.
  EXPECT_EQ(keys(pipeline.synthesize(chunk(62, 1), style(), 1.0f)),
            (std::set<std::string>{"Albert_64", "PostAlbert", "Alignment", "Prosody", "NativeSource", "Decoder_120",
                                   "SourceGenerator"}));
  // One id more than the largest Albert bucket gives a stage name without a size. That does not
  // force the base route, since 65 frames still fit Decoder_120.
  const auto flexible = pipeline.synthesize(chunk(63, 1), style(), 1.0f);
  EXPECT_TRUE(keys(flexible).contains("Albert"));
  EXPECT_TRUE(keys(flexible).contains("Decoder_120"));
  EXPECT_EQ(flexible.frameCount, 65);
}

// The vocoder route depends on the frame count, not the token count: these five ids still use
// Albert_32, but no decoder bucket holds their frames, so Noise, Vocoder and Tail run instead.
TEST(RivaruAneV3PipelineTest, BaseRouteRunsBeyondTheLargestDecoder) {
  const V3Set set;
  RivaruAneV3Pipeline pipeline = set.load();
  // 1 + 3 * 67 + 1 = 203 frames > 200.
  const Ids ids = chunk(3, 67);
  const auto result = pipeline.synthesize(ids, style(), 1.0f);
  EXPECT_EQ(result.frameCount, 203);
  EXPECT_FALSE(result.usedFastVocoder);
  expectFrameAudio(result, ids);
  EXPECT_EQ(keys(result), (std::set<std::string>{"Albert_32", "PostAlbert", "Alignment", "Prosody", "Noise", "Vocoder",
                                                 "Tail"}));
}

// Each generator form must give the same audio for the same 1 + 4 * 12 + 1 = 50 frames, whatever
// its inputs or weight layout. With toTail the Tail model runs too, yet the result still counts as
// the fast vocoder.
TEST(RivaruAneV3PipelineTest, BothGeneratorInputSetsAndTheirWeights) {
  struct Case {
    V3SetOptions::Generator generator;
    bool weights;
    bool channelFirst;
    bool tail;
  };
  const Case cases[] = {
      {V3SetOptions::Generator::referenceStyle, false, true, false},
      {V3SetOptions::Generator::referenceStyle, true, true, false},
      {V3SetOptions::Generator::referenceStyle, true, false, false},
      {V3SetOptions::Generator::audio, true, false, false},
      {V3SetOptions::Generator::toTail, false, true, true},
  };
  for (const Case& c : cases) {
    V3SetOptions options;
    options.generator = c.generator;
    options.generatorWeights = c.weights;
    options.weightsChannelFirst = c.channelFirst;
    const V3Set set(options);
    RivaruAneV3Pipeline pipeline = set.load();
    const Ids ids = chunk(4, 12);
    const auto result = pipeline.synthesize(ids, style(), 1.0f);
    SCOPED_TRACE(static_cast<int>(c.generator) * 10 + c.weights);
    EXPECT_TRUE(result.usedFastVocoder);
    expectFrameAudio(result, ids);
    EXPECT_EQ(keys(result).contains("Tail"), c.tail);
  }
}

// A duration is the token id divided by the speed, except for ids 170 to 176, for which the test
// models return special values. Id 5 is the telling case for rounding: 2.5 becomes 3, where
// rounding halves to even would give 2.
TEST(RivaruAneV3PipelineTest, DurationsAreRoundedHalvesAwayAndRaisedToOne) {
  const V3Set set;
  RivaruAneV3Pipeline pipeline = set.load();
  // At speed 2: id 1 -> 0.5 -> 1, id 3 -> 1.5 -> 2, id 5 -> 2.5 -> 3; id 175 -> 0.4 -> 1;
  // id 176 -> -0.0 -> 1; the boundary ids 0 -> 0 -> 1.
  const auto result = pipeline.synthesize({0, 1, 3, 5, 175, 176, 0}, style(), 2.0f);
  EXPECT_EQ(result.durations, (Ids{1, 1, 2, 3, 1, 1, 1}));
  EXPECT_EQ(result.frameCount, 10);

  struct Case {
    Ids ids;
    const char* message;
  };
  // Single durations are checked before the total: 2000.5 is refused as a duration, while 2000 is
  // accepted and then fails as 1 + 2000 + 1 = 2002 frames.
  const Case cases[] = {
      {{0, 170, 0}, "Invalid predicted durations"},            // NaN
      {{0, 171, 0}, "Invalid predicted durations"},            // -0.5
      {{0, 172, 0}, "Invalid predicted durations"},            // infinity
      {{0, 173, 0}, "Invalid predicted durations"},            // 2000.5
      {{0, 174, 0}, "Audio exceeds 2000-frame limit"},         // 2000 passes, plus two boundary frames
      {{174}, "Expected 2...512 valid tokens, finite 256-value style and positive speed"},
  };
  for (const Case& c : cases) EXPECT_STREQ(v3Error([&] { pipeline.synthesize(c.ids, style(), 2.0f); }).what(), c.message);
  // At speed 1, eleven tokens of id 177 and one of id 52 make 1 + 11 * 177 + 52 + 1 = 2001 frames.
  Ids sum2001 = chunk(11, 177);
  // Inserting before the last element keeps the closing boundary 0 in place and leaves the new
  // token at index size - 2, which the next case changes.
  sum2001.insert(sum2001.end() - 1, 52);
  EXPECT_STREQ(v3Error([&] { pipeline.synthesize(sum2001, style(), 1.0f); }).what(), "Audio exceeds 2000-frame limit");
  sum2001[sum2001.size() - 2] = 51;  // exactly 2000 frames
  EXPECT_EQ(pipeline.synthesize(sum2001, style(), 1.0f).frameCount, 2000);
}

// Lengths 1 and 513 and ids -1 and 178 lie just outside the accepted ranges. Speed is judged as a
// half: 1e-8 rounds to zero and 70000 overflows to infinity, so both fail although they are
// positive, finite floats.
TEST(RivaruAneV3PipelineTest, InputValidationBeforeAnyModel) {
  const V3Set set;
  RivaruAneV3Pipeline pipeline = set.load();
  std::vector<float> shortStyle(255, 0.1f);
  std::vector<float> nanStyle = style();
  nanStyle[17] = NAN;
  const std::tuple<Ids, std::vector<float>, float> bad[] = {
      {{0}, style(), 1.0f},
      {Ids(513, 1), style(), 1.0f},
      {{0, 178, 0}, style(), 1.0f},
      {{0, -1, 0}, style(), 1.0f},
      {{0, 1, 0}, shortStyle, 1.0f},
      {{0, 1, 0}, nanStyle, 1.0f},
      {{0, 1, 0}, style(), 0.0f},
      {{0, 1, 0}, style(), 1e-8f},
      {{0, 1, 0}, style(), 70000.0f},
      {{0, 1, 0}, style(), NAN},
  };
  for (const auto& [ids, styleRow, speed] : bad) {
    const auto error = v3Error([&] { pipeline.synthesize(ids, styleRow, speed); });
    EXPECT_EQ(error.kind(), Kind::invalidInput);
    EXPECT_STREQ(error.what(), "Expected 2...512 valid tokens, finite 256-value style and positive speed");
  }
  // 177 and the largest half speed pass validation (every duration then rounds up to 1 frame).
  EXPECT_EQ(pipeline.synthesize({0, 177, 0}, style(), 65504.0f).frameCount, 3);
}

// Which outputs are needed depends on the route, so each case brings its own ids: shortChunk gives
// 50 frames and takes the bucketed decoder, longChunk gives 203 and takes the base route.
TEST(RivaruAneV3PipelineTest, MissingOutputsAndWrongOutputsAreNamed) {
  struct Case {
    std::vector<std::string> absent;
    std::string expected;
    Ids ids;
  };
  const Ids shortChunk = chunk(4, 12);
  const Ids longChunk = chunk(3, 67);
  // The name reported can differ from the one removed. Without F0 and N the error names F0, and
  // without audio the bucketed route names x_pre, while the base route names audio itself.
  const Case cases[] = {
      {{"bert_dur"}, "bert_dur", shortChunk}, {{"duration"}, "duration", shortChunk}, {{"d"}, "d", shortChunk},
      {{"t_en"}, "t_en", shortChunk},         {{"asr"}, "asr", shortChunk},           {{"en"}, "en", shortChunk},
      {{"F0", "N"}, "F0", shortChunk},        {{"N"}, "N", shortChunk},               {{"features"}, "features", shortChunk},
      {{"audio"}, "x_pre", shortChunk},       {{"x_source_0"}, "x_source_0", longChunk},
      {{"x_source_1"}, "x_source_1", longChunk}, {{"x_pre"}, "x_pre", longChunk},   {{"audio"}, "audio", longChunk},
  };
  for (const Case& c : cases) {
    V3SetOptions options;
    options.absentOutputs = c.absent;
    const V3Set set(options);
    RivaruAneV3Pipeline pipeline = set.load();
    const auto error = v3Error([&] { pipeline.synthesize(c.ids, style(), 1.0f); });
    EXPECT_EQ(error.kind(), Kind::missingOutput) << c.expected;
    EXPECT_EQ(error.value(), c.expected);
    EXPECT_EQ(error.textForm(), "missingOutput(\"" + c.expected + "\")");
  }

  V3SetOptions float32Features;
  float32Features.decoderFeatures = platform::ml::MLMultiArrayDataType::float32;
  const V3Set wrongType(float32Features);
  RivaruAneV3Pipeline typed = wrongType.load();
  EXPECT_STREQ(v3Error([&] { typed.synthesize(shortChunk, style(), 1.0f); }).what(), "Invalid resize shape");

  // A shorter and a longer output are both refused, on either route, so the audio length must
  // match exactly and is not cut or padded.
  for (int delta : {-1, 1}) {
    V3SetOptions lengths;
    lengths.audioLengthDelta = delta;
    const V3Set set(lengths);
    RivaruAneV3Pipeline pipeline = set.load();
    EXPECT_STREQ(v3Error([&] { pipeline.synthesize(shortChunk, style(), 1.0f); }).what(), "Invalid audio output");
    EXPECT_STREQ(v3Error([&] { pipeline.synthesize(longChunk, style(), 1.0f); }).what(), "Invalid audio output");
  }
  // A pitch that the harmonic source refuses (an infinite F0) comes through as its error.
  std::vector<float> hugePitch = style();
  hugePitch[128] = 1e30f;
  // This pipeline's decoder features have the wrong type, but the pitch error comes first because
  // the harmonic source runs before the features are resized.
  EXPECT_STREQ(v3Error([&] { typed.synthesize(shortChunk, hugePitch, 1.0f); }).what(), "Expected 1...4000 finite F0 frames");
}

// The stop is requested before the call, so no timing is involved. The second call on the same
// pipeline shows that a cancelled run leaves nothing behind that blocks the next one.
TEST(RivaruAneV3PipelineTest, CancellationStopsBeforeTheNextPredictionAndThePipelineStaysUsable) {
  const V3Set set;
  RivaruAneV3Pipeline pipeline = set.load();
  std::stop_source stop;
  stop.request_stop();
  EXPECT_THROW(pipeline.synthesize(chunk(2, 5), style(), 1.0f, stop.get_token()), platform::CancellationError);
  EXPECT_EQ(pipeline.synthesize(chunk(2, 5), style(), 1.0f).frameCount, 12);
}

// The steps build on each other: each load works on the files that the previous load and the edits
// after it left in the same folder.
TEST(RivaruAneV3PipelineTest, LoadingCompilesPackagesAndKeepsShippedCompiledBundles) {
  V3SetOptions packages;
  packages.packages = true;
  V3Set set(packages);
  // A compiled folder without its description (an interrupted copy) beside a package.
  fs::create_directories(set.dir / "fast" / "RivaruAlbert_64.mlmodelc");
  // The folder has a program file but no coremldata.bin, so it must not pass for a compiled
  // bundle. Finding coremldata.bin there after the load shows that the package was compiled in its
  // place.
  std::ofstream(set.dir / "fast" / "RivaruAlbert_64.mlmodelc" / "model.pt") << "partial";
  {
    RivaruAneV3Pipeline pipeline = set.load();
    EXPECT_EQ(pipeline.synthesize(chunk(2, 5), style(), 1.0f).frameCount, 12);
  }
  for (const char* compiled : {"base/RivaruTail_v2.mlmodelc", "fast/RivaruAlbert_64.mlmodelc/coremldata.bin",
                               "fast/RivaruSourceGenerator.mlmodelc", "decoder/RivaruDecoderPre_200.mlmodelc"}) {
    EXPECT_TRUE(fs::exists(set.dir / compiled)) << compiled;
  }
  // No staging folders are left behind.
  for (const auto& entry : fs::recursive_directory_iterator(set.dir.path())) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".")) << entry.path();
  }

  // A compiled bundle that fails to load while its package exists is rebuilt from the package.
  // (The compiled program may share its file with the package's: replace it, do not write into it.)
  const auto corrupt = [&] {
    const auto program = set.dir / "base" / "RivaruProsody_v2.mlmodelc" / "model.pt";
    fs::remove(program);
    std::ofstream(program) << "corrupt";
  };
  corrupt();
  EXPECT_NO_THROW(set.load());

  // Without a package, a compiled bundle that fails to load is kept (it may be all there is) and
  // its load error is reported.
  fs::remove_all(set.dir / "base" / "RivaruProsody_v2.mlpackage");
  // The load above rebuilt the program from its package, so it has to be damaged again.
  corrupt();
  EXPECT_ANY_THROW(set.load());
  EXPECT_TRUE(fs::exists(set.dir / "base" / "RivaruProsody_v2.mlmodelc" / "coremldata.bin"));
}

TEST(RivaruAneV3PipelineTest, MissingBundlesAndBuckets) {
  {
    V3Set set;
    fs::remove_all(set.dir / "base" / "RivaruTail_v2.mlmodelc");
    const auto error = v3Error([&] { set.load(); });
    EXPECT_EQ(error.kind(), Kind::missingModel);
    EXPECT_EQ(error.value(), "RivaruTail_v2");
  }
  {
    V3Set set;
    fs::remove_all(set.dir / "decoder");
    // The folder is made again, but empty: an absent folder makes the bucket listing throw a
    // file-system error, while one without buckets gives this error.
    fs::create_directories(set.dir / "decoder");
    EXPECT_EQ(v3Error([&] { set.load(); }).value(), "Static buckets");
  }
  {
    V3Set set;
    // Both sizes have to go, since one remaining bucket would keep the list from being empty. The
    // flexible Albert does not stand in for them.
    fs::remove_all(set.dir / "fast" / "RivaruAlbert_32.mlmodelc");
    fs::remove_all(set.dir / "fast" / "RivaruAlbert_64.mlmodelc");
    EXPECT_EQ(v3Error([&] { set.load(); }).value(), "Static buckets");
  }
  {
    V3Set set;
    fs::remove(set.dir / "fast" / "native-source.json");
    EXPECT_THROW(set.load(), fs::filesystem_error);
  }
}

}  // namespace
}  // namespace vocastrand::rivaru
