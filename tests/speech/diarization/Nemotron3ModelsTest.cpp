// The Nemotron 3 model set: buffers of both graph layouts, the split packing against NumPy, the
// single-graph run, the backing-drop retry, float16 readout through row strides, the sidecar
// checks, and the hub cache with its weights marker.
#include "speech/diarization/Nemotron3Models.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "platform/ml/HalfConversion.hpp"
#include "speech/diarization/Nemotron3Error.hpp"
#include "tests/speech/diarization/PythonReference.hpp"
#include "tests/support/FakeHub.hpp"
#include "tests/support/Nemotron3Forge.hpp"
#include "tests/support/RecordingLog.hpp"
#include "tests/support/TempDir.hpp"
#include "tests/support/Thrown.hpp"

namespace {

using namespace vocastrand::diarization;
using platform::ml::MLComputeUnits;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using testsupport::thrownBy;
namespace fs = std::filesystem;

// Checks how a Nemotron 3 model set is loaded, fed and read back, with a single graph and with a
// split one. load sizes the input arrays and output backings; run passes chunk and state to the
// single graph, while runSplit projects the chunk itself and packs it with cache and FIFO into one
// array. A model object keeps its buffers between calls, and whether backings are still in use, so
// an earlier run can affect a later one. The other tests cover the sidecar files and a hub cache
// that is discarded when its marker is not the current one.
const Nemotron3Config& fast32Split() {
  static const Nemotron3Config config = *Nemotron3Config::preset("fast32-split");
  return config;
}

// Raw 32-bit floats in the machine's byte order, without a header, so the reader has to know the
// row counts from elsewhere.
void writeFloats(const fs::path& path, const std::vector<float>& values) {
  std::ofstream file(path, std::ios::binary);
  file.write(reinterpret_cast<const char*>(values.data()), static_cast<std::streamsize>(values.size() * 4));
}

// Values vary from row to row, so a misplaced row shows. The packing test gives each buffer its
// own scale, so swapped buffers show as well.
std::vector<float> ramp(std::size_t count, float scale) {
  std::vector<float> values(count);
  for (std::size_t i = 0; i < count; ++i) values[i] = scale * std::cos(0.37F * static_cast<float>(i));
  return values;
}

TEST(Nemotron3ModelsTest, BuffersOfBothLayouts) {
  testsupport::TempDir dir;
  const auto single = Nemotron3Models::load(Nemotron3Config::fast, testsupport::writeNemotron3Set(dir / "a", Nemotron3Config::fast,
                                                                                                  {.float16Embeddings = true}),
                                            MLComputeUnits::cpuOnly);
  EXPECT_EQ(single.chunkArray()->shape(), (std::vector<std::int64_t>{1, 104, 128}));
  EXPECT_FALSE(single.packedArray());
  const auto& backings = single.predictionOptions().outputBackings;
  EXPECT_EQ(backings.at("speaker_preds")->shape(), (std::vector<std::int64_t>{1, 317, 8}));
  // Eight fine rows for each packed row: 317 * 8 = 2536.
  EXPECT_EQ(backings.at("speaker_preds_10ms")->shape(), (std::vector<std::int64_t>{1, 2536, 8}));
  EXPECT_EQ(backings.at("chunk_pre_encode_embs")->dataType(), MLMultiArrayDataType::float16);
  EXPECT_EQ(backings.at("speaker_preds")->dataType(), MLMultiArrayDataType::float32);
  EXPECT_EQ(single.silenceEmbedding, testsupport::nemotron3SilenceEmbedding());
  EXPECT_FALSE(single.preEncodeProjection);

  const auto split = Nemotron3Models::load(fast32Split(), testsupport::writeNemotron3Set(dir / "b", fast32Split()),
                                           MLComputeUnits::cpuOnly);
  EXPECT_EQ(split.packedArray()->shape(), (std::vector<std::int64_t>{1, 340, 512}));
  EXPECT_EQ(split.attnBiasArray()->shape(), (std::vector<std::int64_t>{1, 1, 1, 340}));
  EXPECT_EQ(split.outputMaskArray()->shape(), (std::vector<std::int64_t>{1, 340, 1}));
  // With a split graph the chunk embeddings come from the projection applied in runSplit, so the
  // model has no such output to back.
  EXPECT_FALSE(split.predictionOptions().outputBackings.contains("chunk_pre_encode_embs"));
  // The graph layout is what gets refused here, not the empty chunk or the zero length.
  const auto error = thrownBy<Nemotron3Error>([&] {
    single.runSplit({}, 0, Nemotron3StreamingState(Nemotron3Config::fast), Nemotron3Config::fast);
  });
  ASSERT_TRUE(error);
  EXPECT_STREQ(error->what(), "Invalid Nemotron 3 diarization state: runSplit called on a non-split configuration");
}

TEST(Nemotron3ModelsTest, SplitPackingAgreesWithNumpy) {
  testsupport::TempDir dir;
  const auto& config = fast32Split();
  const auto models = Nemotron3Models::load(config, testsupport::writeNemotron3Set(dir / "m", config), MLComputeUnits::cpuOnly);
  Nemotron3StreamingState state(config);
  state.spkcache = ramp(state.spkcache.size(), 0.5F);
  state.fifo = ramp(state.fifo.size(), -0.25F);
  // All 264 cache rows hold ramp values but only 100 are declared valid, so packing rows past the
  // length would put non-zero values where others are expected.
  state.spkcacheLength = 100;
  state.fifoLength = 40;
  const auto chunk = ramp(static_cast<std::size_t>(config.chunkMelFrames() * 128), 1.0F);
  // 288 mel frames in groups of 8 give 36 chunk rows, so 100 + 40 + 36 = 176 of the 340 packed
  // rows are in use.
  const auto output = models.runSplit(chunk, 288, state, config);
  EXPECT_EQ(output.chunkLength, 36);

  writeFloats(dir / "chunk.f32", chunk);
  writeFloats(dir / "proj.f32", testsupport::nemotron3Projection());
  writeFloats(dir / "cache.f32", state.spkcache);
  writeFloats(dir / "fifo.f32", state.fifo);
  const std::string input = R"({"chunkFile": ")" + (dir / "chunk.f32").string() + R"(", "projectionFile": ")" +
                            (dir / "proj.f32").string() + R"(", "spkcacheFile": ")" + (dir / "cache.f32").string() +
                            R"(", "fifoFile": ")" + (dir / "fifo.f32").string() +
                            R"(", "spkcacheLength": 100, "fifoLength": 40, "chunkLength": 288, "rows": 36, "packedFrames": 340})";
  const auto expected = diarizationtest::pythonReference("nemotron3_reference.py", "split", input);
  // The reference is one flat list: 36 embedding rows, then 340 packed rows, then two vectors of
  // 340 values. Packed values are therefore looked up from offset 36 * 512.
  ASSERT_EQ(expected.size(), 36u * 512 + 340u * 512 + 340 + 340);
  // The projection sums 1,024 products in single precision.
  for (std::size_t i = 0; i < 36 * 512; ++i) ASSERT_NEAR(output.chunkEmbeddings[i], expected[i], 2e-3) << i;
  const auto& packed = *models.packedArray();
  for (std::int64_t i = 0; i < 340 * 512; ++i) {
    ASSERT_NEAR(packed.value(i), expected[36 * 512 + static_cast<std::size_t>(i)], 2e-3) << i;
  }
  // The unused rows must be exactly zero, so nothing from the state or an earlier run may remain;
  // hence no tolerance.
  for (std::int64_t i = 176 * 512; i < 340 * 512; ++i) ASSERT_EQ(packed.value(i), 0.0) << i;
  for (std::int64_t i = 0; i < 340; ++i) {
    // Used rows get bias 0 and mask 1. The others get mask 0 and -30000, which as an additive
    // attention bias leaves a row practically no weight after softmax.
    EXPECT_EQ(models.attnBiasArray()->value(i), i < 176 ? 0.0 : -30000.0) << i;
    EXPECT_EQ(models.outputMaskArray()->value(i), i < 176 ? 1.0 : 0.0) << i;
  }
  // The model's predictions come back row-major: the first eight values of the used packed rows.
  EXPECT_NEAR(output.predictions[8 * 5 + 3], state.spkcache[512 * 5 + 3], 1e-6);
  EXPECT_EQ(output.predictions[8 * 200], 0.0F);
  EXPECT_EQ(output.highResPredictions.size(), 340u * 8 * 8);
  // Fine row 8 * 5 + 7 = 47 is the last of the eight that belong to packed row 5, and it repeats
  // that row's value.
  EXPECT_EQ(output.highResPredictions[8 * 8 * 5 + 8 * 7 + 3], output.predictions[8 * 5 + 3]);

  // A state that does not fit the buffers is refused before anything is read.
  state.fifoLength = 41;
  EXPECT_THROW(models.runSplit(chunk, 288, state, config), Nemotron3Error);
}

TEST(Nemotron3ModelsTest, SingleGraphRunAndTheBackingDropRetry) {
  testsupport::TempDir dir;
  const auto& config = Nemotron3Config::fast;
  const auto models = Nemotron3Models::load(config, testsupport::writeNemotron3Set(dir / "m", config, {.float16Embeddings = true}),
                                            MLComputeUnits::cpuOnly);
  Nemotron3StreamingState state(config);
  state.spkcacheLength = 3;
  state.fifoLength = 4;
  // A short chunk is zero-padded.
  const auto chunk = ramp(1024 * 2 + 5, 1.0F);
  const auto first = models.run(chunk, 9, state, config);
  // A partly filled group counts as an encoder frame, so 9 mel frames make 2. Embeddings still
  // come back for all 13 rows, and chunkLength tells how many are valid.
  EXPECT_EQ(first.chunkLength, 2);
  ASSERT_EQ(first.chunkEmbeddings.size(), 13u * 512);
  // Float16 embeddings read back through their rows: rounding to half precision only.
  EXPECT_NEAR(first.chunkEmbeddings[512 + 7], chunk[1024 + 7], 1e-3);
  // Row 3 corresponds to inputs from 3072 on, past the 2053 values given, so it sees only padding.
  EXPECT_EQ(first.chunkEmbeddings[512 * 3], 0.0F);
  // Cache 3 + FIFO 4 + 9 mel frames / 1000.
  EXPECT_NEAR(first.predictions[0], 7.009F, 1e-5);
  EXPECT_TRUE(models.usesOutputBackings());
  for (const auto& [length, encoder] : {std::pair{0, 0}, {1, 1}, {9, 2}}) {
    EXPECT_EQ(models.run(chunk, length, state, config).chunkLength, encoder);
  }

  testsupport::RecordingLog log;
  // The injected failure hits a prediction that uses backings. run must repeat it without them,
  // return the same values and stay without them afterwards.
  models.failNextPredictionWithBackings();
  const auto retried = models.run(chunk, 9, state, config);
  EXPECT_FALSE(models.usesOutputBackings());
  EXPECT_EQ(retried.predictions, first.predictions);
  EXPECT_EQ(retried.chunkEmbeddings, first.chunkEmbeddings);
  const auto warnings = log.messages("Nemotron3Models");
  ASSERT_FALSE(warnings.empty());
  EXPECT_NE(warnings.back().find("; retrying without them"), std::string::npos);
  // Later runs read every output from the prediction results.
  state.fifoLength = 5;
  // 3 + 5 + 0.009 = 8.009, read at row 1. Buffers left over from the earlier runs would still show
  // 7.009, so this catches a stale readout.
  EXPECT_NEAR(models.run(chunk, 9, state, config).predictions[8], 8.009F, 1e-5);
}

TEST(Nemotron3ModelsTest, FloatsFollowRowStridesAndTypes) {
  // The row stride is 16 for 8 values, so half of each row is padding. Logical value 9 (row 1,
  // column 1) sits at storage position 17, and a flat copy of 40 elements would pick up the gaps.
  const auto half = MLMultiArray::make({1, 5, 8}, MLMultiArrayDataType::float16, {80, 16, 1});
  for (std::int64_t i = 0; i < 40; ++i) half->setValue(i, 0.5 * static_cast<double>(i));
  const auto values = Nemotron3Models::floats(*half);
  ASSERT_EQ(values.size(), 40u);
  // Steps of 0.5 up to 19.5 are exact in half precision, so the values can be compared for
  // equality.
  for (std::size_t i = 0; i < 40; ++i) EXPECT_EQ(values[i], 0.5F * static_cast<float>(i));
  const auto wide = MLMultiArray::make({2, 3, 2}, MLMultiArrayDataType::float64);
  for (std::int64_t i = 0; i < 12; ++i) wide->setValue(i, static_cast<double>(i) - 3);
  const auto read = Nemotron3Models::floats(*wide);
  ASSERT_EQ(read.size(), 12u);
  EXPECT_EQ(read[11], 8.0F);
}

TEST(Nemotron3ModelsTest, SidecarsAreChecked) {
  testsupport::TempDir dir;
  const auto folder = testsupport::writeNemotron3Set(dir / "m", fast32Split());
  // 2051 bytes are 512 floats and 3 bytes over. The incomplete float at the end is accepted, while
  // the 2044 bytes below make only 511 floats and are refused.
  std::string silence(2051, '\0');
  std::ofstream(folder / "learnable_sil_emb.bin", std::ios::binary) << silence;
  EXPECT_NO_THROW(Nemotron3Models::load(fast32Split(), folder, MLComputeUnits::cpuOnly));
  std::ofstream(folder / "learnable_sil_emb.bin", std::ios::binary | std::ios::trunc) << std::string(2044, '\0');
  auto error = thrownBy<Nemotron3Error>([&] { Nemotron3Models::load(fast32Split(), folder, MLComputeUnits::cpuOnly); });
  ASSERT_TRUE(error);
  EXPECT_STREQ(error->what(), "Failed to load Nemotron 3 diarization model: learnable_sil_emb.bin has 511 floats, expected 512");
  // The silence file is made valid again first, since its own error could otherwise hide the
  // projection's.
  std::ofstream(folder / "learnable_sil_emb.bin", std::ios::binary | std::ios::trunc) << silence;
  // One float more than 1024 * 512 is already refused: the projection's size has to match exactly.
  std::ofstream(folder / "pre_encode_proj_t.bin", std::ios::binary | std::ios::app) << std::string(4, '\0');
  error = thrownBy<Nemotron3Error>([&] { Nemotron3Models::load(fast32Split(), folder, MLComputeUnits::cpuOnly); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message(), "Split-graph mode requires pre_encode_proj_t.bin ([1024,512] fp32) in " + folder.string());
  error = thrownBy<Nemotron3Error>([&] { Nemotron3Models::load(Nemotron3Config::fast, folder, MLComputeUnits::cpuOnly); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message(), "Neither Nemotron3Diarizer_fast.mlmodelc nor its .mlpackage found at " + folder.string());
}

TEST(Nemotron3ModelsTest, StaleCachesAreDiscardedByTheirMarker) {
  testsupport::TempDir dir;
  testsupport::RecordingLog log;
  const fs::path folder = dir / "nemotron-3-diarization";
  struct Case {
    const char* name;
    std::optional<std::string> marker;
    bool kept;
    const char* logged;
  };
  const Case cases[] = {
      {"current with trailing space", "ga-2026-09-23 \n", true, nullptr},
      {"current", "ga-2026-09-23\n", true, nullptr},
      {"another release", "ga-2025-01-01\n", false,
       "Cached Nemotron 3 models are from ga-2025-01-01; replacing with ga-2026-09-23."},
      {"no marker", std::nullopt, false, "Cached Nemotron 3 models are from an earlier release; replacing with ga-2026-09-23."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A subfolder and a file at the top show that the whole folder is removed, not just the
    // marker.
    fs::create_directories(folder / "split");
    std::ofstream(folder / "learnable_sil_emb.bin") << "x";
    if (c.marker) std::ofstream(folder / ".vocastrand-nemotron3-weights") << *c.marker;
    Nemotron3Models::discardStaleCache(folder);
    EXPECT_EQ(fs::exists(folder), c.kept);
    if (c.logged) {
      // The log gathers lines over all cases, so the newest one is compared.
      const auto lines = log.messages("Nemotron3Models");
      ASSERT_FALSE(lines.empty());
      EXPECT_EQ(lines.back(), c.logged);
    }
    fs::remove_all(folder);
  }
  EXPECT_NO_THROW(Nemotron3Models::discardStaleCache(folder));
}

TEST(Nemotron3ModelsTest, HubFetchesTheModelThenOnlyMissingSidecars) {
  testsupport::FakeHub hub;
  testsupport::TempDir dir;
  testsupport::TempDir home;
  testsupport::ScopedEnv registry("REGISTRY_URL", hub.baseURL().c_str());
  const auto& config = fast32Split();
  testsupport::publishNemotron3Set(hub, testsupport::writeNemotron3Set(dir / "set", config), config);
  const auto models = Nemotron3Models::loadFromHuggingFace(config, home.path(), MLComputeUnits::cpuOnly);
  const fs::path folder = home.path() / "nemotron-3-diarization";
  EXPECT_TRUE(fs::exists(folder / "split" / config.modelFileName / "coremldata.bin"));
  std::ifstream markerFile(folder / ".vocastrand-nemotron3-weights");
  // This is the text discardStaleCache accepts. Without it, the next load would discard the cache
  // and fetch everything again.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(markerFile), {}), "ga-2026-09-23\n");
  EXPECT_EQ(models.preEncodeProjection, testsupport::nemotron3Projection());

  // Only the projection is missing: it alone is fetched, without progress reports.
  fs::remove(folder / "pre_encode_proj_t.bin");
  // Clears the requests of the first download, so that the counts below belong to the second load
  // alone.
  hub.clearLog();
  int progressReports = 0;
  Nemotron3Models::loadFromHuggingFace(config, home.path(), MLComputeUnits::cpuOnly,
                                       [&](const auto&) { ++progressReports; });
  EXPECT_TRUE(fs::exists(folder / "pre_encode_proj_t.bin"));
  // The model and the silence file are still in the cache, so neither may be requested again.
  EXPECT_EQ(hub.requestsMentioning("coremldata.bin"), 0u);
  EXPECT_EQ(hub.requestsMentioning("learnable_sil_emb.bin"), 0u);
  EXPECT_GE(hub.requestsMentioning("pre_encode_proj_t.bin"), 1u);
  EXPECT_EQ(progressReports, 0);
}

}  // namespace
