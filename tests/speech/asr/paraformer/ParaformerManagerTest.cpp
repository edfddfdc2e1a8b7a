// The Paraformer recognizer over tiny forged bundles whose audio scripts the alphas and tokens:
// text and timed segments from samples and files, float16 outputs read widened, the encoder
// buckets and the truncation at 512 frames, the 128-token limit, outputs smaller than read, and the
// bundle's loading (packages, missing models, precisions, compute units).
#include "speech/asr/paraformer/ParaformerManager.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "platform/audio/AudioFile.hpp"
#include "speech/asr/ASRError.hpp"
#include "tests/support/ModelForge.hpp"
#include "tests/support/OfflineAsrForge.hpp"
#include "tests/support/RecordingLog.hpp"
#include "tests/support/TempDir.hpp"
#include "tests/support/Thrown.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vocastrand::asr;
using namespace vocastrand::asr::paraformer;
using platform::ml::MLComputeUnits;
using testsupport::OfflineForgeOptions;
using testsupport::ParaformerSpokenToken;
using testsupport::thrownBy;

// The static folder is created on first use and lives until the program ends, so a bundle forged
// by one test stays on disk for the tests after it.
testsupport::TempDir& forgeRoot() {
  static testsupport::TempDir root("corvane-paraformer");
  return root;
}

// A forged bundle, made once per program: the plain set with `change` applied to its folder.
const fs::path& forgedSet(const std::string& name, const OfflineForgeOptions& options = {},
                          const std::function<void(const fs::path&)>& change = {}) {
  // The name alone is the key: once a set is made, later calls with that name get the same folder
  // and their options and change are ignored, so sets with different contents need different
  // names. An entry is added only after the change has run, and std::map keeps the returned
  // reference valid as more sets are added.
  static std::map<std::string, fs::path> made;
  auto found = made.find(name);
  if (found != made.end()) return found->second;
  const fs::path folder = forgeRoot() / name;
  // Only the plain set passes true here. It is also the set whose copy must load with int8
  // precision, while "half" is expected to be incomplete for int8.
  testsupport::writeParaformerSet(folder, options, name == "plain");
  if (change) change(folder);
  return made.emplace(name, folder).first->second;
}

// Builds the audio from one frame per alpha of each token, then the silent frames, which come back
// from the encoder as alphas of 0.
std::vector<float> spoken(const std::vector<ParaformerSpokenToken>& tokens, std::size_t silentFrames = 0) {
  auto frames = testsupport::paraformerFrames(tokens);
  frames.insert(frames.end(), silentFrames, {0.0F, 0.0F});
  return testsupport::offlineScriptedAudio(frames);
}

// 中 over two frames, 文 over two, ▁hello over one and ▁world over three: alphas that add up to
// exactly one per token.
const std::vector<ParaformerSpokenToken> sentence = {
    {3, {0.5F, 0.5F}}, {4, {0.25F, 0.75F}}, {7, {1.0F}}, {8, {0.5F, 0.25F, 0.25F}}};

// Runs the same sentence through a plain bundle and one with float16 encoder and logit outputs,
// expecting equal results, then repeats it from a file.
TEST(ParaformerManager, TranscribesScriptedTokensFromSamplesAndFiles) {
  OfflineForgeOptions half;
  half.halfEncoder = true;
  half.halfLogits = true;
  for (const auto& [name, options] : std::vector<std::pair<std::string, OfflineForgeOptions>>{{"plain", {}}, {"half", half}}) {
    SCOPED_TRACE(name);
    ParaformerManager manager(ParaformerModels::load(forgedSet(name, options)));
    const auto audio = spoken(sentence, 3);
    EXPECT_EQ(manager.transcribe(audio), "中文 hello world");
    EXPECT_EQ(manager.transcribeWithTimestamps(audio).size(), 4U);
    const auto encoding = manager.encode(audio);
    // The four tokens take 2 + 2 + 1 + 3 = 8 frames and the silence adds 3. The bucket is larger,
    // but frames and alphas cover just the 11 real ones.
    EXPECT_EQ(encoding.frames, 11);
    EXPECT_EQ(encoding.bucket, 128);
    EXPECT_EQ(encoding.alphas, (std::vector<float>{0.5F, 0.5F, 0.25F, 0.75F, 1.0F, 0.5F, 0.25F, 0.25F, 0, 0, 0}));
    EXPECT_EQ(encoding.encoderRows->dataType(), platform::ml::MLMultiArrayDataType::float32);
    // Row 4 is the single frame of token 7, after two frames each for tokens 3 and 4; column 1
    // holds the id over 64. Since 7/64 is exact in binary16, an exact comparison works for both
    // bundles.
    EXPECT_EQ(encoding.encoderRows->value(4 * 512 + 1), 7.0 / 64.0);  // the token level, widened exactly
  }
  testsupport::TempDir dir;
  const auto audio = spoken(sentence);
  {
    // The inner block destroys the writer before the manager opens the file. Float32 samples are
    // stored without rounding, which lets the timed segments of the file be compared for equality
    // with those of the samples.
    platform::audio::AudioFileWriter writer(dir / "utterance.wav", 16000, 1,
                                            platform::audio::AudioFileWriter::Encoding::float32);
    writer.write(audio);
  }
  ParaformerManager manager(ParaformerModels::load(forgedSet("plain")));
  EXPECT_EQ(manager.transcribe(dir / "utterance.wav"), "中文 hello world");
  EXPECT_EQ(manager.transcribeWithTimestamps(dir / "utterance.wav"), manager.transcribeWithTimestamps(audio));
  EXPECT_THROW(manager.transcribe(dir / "missing.wav"), std::exception);
}

TEST(ParaformerManager, TextKeepsContinuationMarksWhileTimestampsMergeThem) {
  ParaformerManager manager(ParaformerModels::load(forgedSet("plain")));
  const std::vector<ParaformerSpokenToken> tokens = {{5, {0.5F, 0.5F}}, {6, {1.0F}}, {4, {0.25F, 0.25F, 0.5F}}};
  const auto audio = spoken(tokens, 2);
  EXPECT_EQ(manager.transcribe(audio), "hel@@ lo文");
  const auto segments = manager.transcribeWithTimestamps(audio);
  ASSERT_EQ(segments.size(), 2U);
  EXPECT_EQ(segments[0].text, "hello");
  EXPECT_EQ(segments[1].text, "文");
  // The placement sees the encoder's alphas and the whole audio.
  const auto alphas = manager.encode(audio).alphas;
  EXPECT_EQ(segments, ParaformerTimestamps::mergeSegments(
                          ParaformerTimestamps::placeTokens({"hel@@", "\u2581lo", "文"}, alphas, audio)));
}

TEST(ParaformerManager, NothingFiredGivesNoTextAndRunsNoDecoder) {
  // Its decoder returns no rows: any decoder run would fail.
  OfflineForgeOptions noRows;
  noRows.logitRows = 0;
  ParaformerManager manager(ParaformerModels::load(forgedSet("no logit rows", noRows)));
  // The two frames add up to less than one, so no token fires and both calls have to return before
  // the decoder.
  const auto quiet = testsupport::offlineScriptedAudio({{0.3F / 4, 0.1F}, {0.2F / 4, 0.1F}});
  EXPECT_EQ(manager.transcribe(quiet), "");
  EXPECT_TRUE(manager.transcribeWithTimestamps(quiet).empty());
  const std::vector<float> tooShort(100, 0.5F);  // no feature frame at all
  EXPECT_EQ(manager.encode(tooShort).frames, 0);
  EXPECT_EQ(manager.transcribe(tooShort), "");
  // A single alpha of 1.0 does fire, so the decoder runs and its empty output raises the error.
  // This shows that the quiet calls above passed because they skipped the decoder, not because it
  // tolerates zero rows.
  EXPECT_THROW(manager.transcribe(spoken({{7, {1.0F}}})), ASRError);
}

// The encoder input takes the smallest of the buckets 128, 256 and 512 that holds the frames: 128
// frames still fit the first, 200 need 256 and 300 need 512. Longer audio is cut to 512 frames
// before the bucket is chosen.
TEST(ParaformerManager, EncoderBucketsFollowTheFramesUpTo512) {
  ParaformerManager manager(ParaformerModels::load(forgedSet("plain")));
  struct Case {
    std::size_t frames;
    std::int64_t processed;
    std::int64_t bucket;
    bool warned;
  };
  for (const Case& c : std::vector<Case>{{600, 512, 512, true}, {300, 300, 512, false}, {200, 200, 256, false},
                                         {128, 128, 128, false}, {1, 1, 128, false}}) {
    SCOPED_TRACE(c.frames);
    // A new log for each case keeps the warning of the 600-frame case from counting for the
    // shorter ones.
    testsupport::RecordingLog log;
    auto frames = testsupport::paraformerFrames({{7, std::vector<float>(c.frames, 0.5F)}});
    const auto encoding = manager.encode(testsupport::offlineScriptedAudio(frames));
    EXPECT_EQ(encoding.frames, c.processed);
    EXPECT_EQ(encoding.bucket, c.bucket);
    EXPECT_EQ(encoding.alphas.size(), static_cast<std::size_t>(c.processed));
    // Column 2 of the first row carries the bucket size over 4096, for example 256 / 4096 =
    // 0.0625, so this checks the size that reached the model and not just the number the manager
    // reports.
    EXPECT_EQ(encoding.encoderRows->value(2), static_cast<double>(c.bucket) / 4096.0);  // the bucket the encoder saw
    EXPECT_EQ(log.mentions("ParaformerManager", "audio too long (600 frames); truncating to 512"), c.warned);
  }
}

TEST(ParaformerManager, MoreThan128TokensDecodeTheFirst128WithAWarning) {
  ParaformerManager manager(ParaformerModels::load(forgedSet("plain")));
  std::vector<ParaformerSpokenToken> tokens;
  std::string expected;
  for (std::int64_t i = 0; i < 130; ++i) {
    // The ids run from 9 to 63 and start over, staying inside the 64-entry vocabulary and clear of
    // the pieces used by the other tests: i = 54 gives 63, i = 55 gives 9 again.
    const std::int64_t id = 9 + i % 55;
    // One frame with alpha 1.0 fires one token, so 130 tokens need 130 frames, far below the
    // 512-frame cut; the token limit is the only one reached.
    tokens.push_back({id, {1.0F}});
    if (i < 128) expected += "p" + std::to_string(id);
  }
  testsupport::RecordingLog log;
  EXPECT_EQ(manager.transcribe(spoken(tokens)), expected);
  EXPECT_TRUE(log.mentions("ParaformerManager", "decoder takes at most 128 tokens; decoding the first 128 of 130"));
  // None of these pieces ends in "@@", so nothing merges and each decoded token keeps its own
  // segment.
  EXPECT_EQ(manager.transcribeWithTimestamps(spoken(tokens)).size(), 128U);
}

// Each bundle spoils one output, so the stages before it succeed and the error must name that
// output. The row minimums come from the audio, not the bucket: 8 frames need 8 encoder rows and
// alphas, and the 4 fired tokens need 4 logit rows.
TEST(ParaformerManager, OutputsSmallerThanReadFailNamingThem) {
  const auto audio = spoken(sentence);  // 8 frames, 4 tokens
  OfflineForgeOptions narrowFeatures, fewRows, narrowRows, fewAlphas, fewLogits;
  narrowFeatures.featureWidth = 500;
  fewRows.encoderFrames = 5;
  narrowRows.encoderWidth = 256;
  fewAlphas.alphaCount = 6;
  fewLogits.logitRows = 3;
  struct Case {
    std::string name;
    OfflineForgeOptions options;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"narrow features", narrowFeatures, "Model output \"features\" is float32 [1, 8, 500], expected float32 or float16 or double [1, *, 560]"},
      {"few encoder rows", fewRows, "Model output \"enc_out\" is float32 [1, 5, 512], expected float32 or float16 [1, >=8, 512]"},
      {"narrow encoder rows", narrowRows, "Model output \"enc_out\" is float32 [1, 128, 256], expected float32 or float16 [1, >=8, 512]"},
      {"few alphas", fewAlphas, "Model output \"alphas\" is float32 [1, 6], expected float32 or float16 or double [1, >=8]"},
      {"few logit rows", fewLogits, "Model output \"logits\" is float32 [1, 3, 64], expected float32 or float16 [1, >=4, >=1]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The case name is also the bundle's folder and cache key, so it must differ from the names of
    // the other sets.
    ParaformerManager manager(ParaformerModels::load(forgedSet(c.name, c.options)));
    const auto error = thrownBy<ASRError>([&] { manager.transcribe(audio); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), ASRErrorKind::processingFailed);
    EXPECT_EQ(std::string(error->what()), "ASR processing failed: " + c.message);
  }
  // An output that is not there at all.
  const fs::path& renamed = forgedSet("renamed features", {}, [](const fs::path& folder) {
    // Replaces the preprocessor of this set with one whose output has the right width but another
    // name. Loading still succeeds; the absent output is noticed when audio is transcribed.
    testsupport::ModelForge(R"(
def forward(self, waveform: Tensor) -> Dict[str, Tensor]:
    return {"feats": torch.zeros([1, 1, 560])}
)")
        .rangedInput("waveform", platform::ml::MLMultiArrayDataType::float32, {1, 960}, {{1, 1}, {1, -1}})
        .output("feats", platform::ml::MLMultiArrayDataType::float32, {1, 1, 560})
        .write(folder / "ParaformerPreprocessor.mlmodelc");
  });
  ParaformerManager manager(ParaformerModels::load(renamed));
  const auto error = thrownBy<ASRError>([&] { manager.transcribe(audio); });
  ASSERT_TRUE(error);
  EXPECT_EQ(std::string(error->what()), "ASR processing failed: Paraformer preprocessor produced no `features`");
}

TEST(ParaformerModels, LoadCompilesPackagesAndNamesMissingModels) {
  testsupport::TempDir dir;
  const fs::path folder = dir / "paraformer-large-zh";
  // Works on a copy because the steps below rename and delete models, which would break the shared
  // plain set for the other tests.
  fs::copy(forgedSet("plain"), folder, fs::copy_options::recursive);
  testsupport::RecordingLog log;
  const auto loaded = ParaformerModels::load(folder);
  // The preprocessor runs on the CPU alone; the three other models may also use the Neural Engine.
  EXPECT_EQ(loaded.preprocessor->configuration().computeUnits, MLComputeUnits::cpuOnly);
  for (const auto& model : {loaded.encoder, loaded.cifAlphas, loaded.decoder}) {
    EXPECT_EQ(model->configuration().computeUnits, MLComputeUnits::cpuAndNeuralEngine);
  }
  EXPECT_EQ(loaded.encoder->folder(), folder / "ParaformerEncoder.mlmodelc");
  EXPECT_EQ(loaded.vocabulary.at(5), "hel@@");
  EXPECT_TRUE(log.mentions("ParaformerModels", "Loaded Paraformer (encoder/decoder: fp16, vocab: 64)"));
  EXPECT_EQ(ParaformerModels::load(folder, ParaformerPrecision::int8).decoder->folder(),
            folder / "ParaformerDecoder_int8.mlmodelc");

  // Only the package: compiled at each load into a temporary folder, nothing added to the bundle.
  fs::rename(folder / "ParaformerEncoder.mlmodelc", folder / "ParaformerEncoder.mlpackage");
  // A package does not count as an existing model here, although load accepts it, so a false
  // answer does not mean that loading would fail.
  EXPECT_FALSE(ParaformerModels::modelsExist(folder));
  ParaformerManager manager(ParaformerModels::load(folder));
  EXPECT_EQ(manager.transcribe(spoken(sentence)), "中文 hello world");
  EXPECT_FALSE(fs::exists(folder / "ParaformerEncoder.mlmodelc"));
  // The folder compiled from the package is already gone while the manager still holds the model,
  // so its folder() must not be used to read files.
  EXPECT_FALSE(fs::exists(manager.models().encoder->folder()));

  // With neither the compiled model nor the package left, load has nothing to fall back on and
  // names the model without an extension.
  fs::remove_all(folder / "ParaformerEncoder.mlpackage");
  const auto missing = thrownBy<ASRError>([&] { ParaformerModels::load(folder); });
  ASSERT_TRUE(missing);
  EXPECT_EQ(std::string(missing->what()), "ASR processing failed: Paraformer model not found: ParaformerEncoder");

  // A bundle of the other precision is not complete.
  testsupport::TempDir single;
  // Only the file names matter in this check. The options passed here take effect just when no
  // earlier test has made "half".
  fs::copy(forgedSet("half", {}), single.path(), fs::copy_options::recursive);
  EXPECT_TRUE(ParaformerModels::modelsExist(single.path(), ParaformerPrecision::fp16));
  EXPECT_FALSE(ParaformerModels::modelsExist(single.path(), ParaformerPrecision::int8));
  // Only the encoder and decoder names carry the precision suffix; the preprocessor, the alpha
  // model and the vocabulary are shared by both precisions.
  EXPECT_EQ(ParaformerModels::requiredFiles(ParaformerPrecision::int8),
            (std::set<std::string>{"ParaformerPreprocessor.mlmodelc", "ParaformerEncoder_int8.mlmodelc",
                                   "ParaformerCifAlphas.mlmodelc", "ParaformerDecoder_int8.mlmodelc", "vocab.json"}));
}

}  // namespace
