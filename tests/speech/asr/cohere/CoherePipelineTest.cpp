// The Cohere recognizer on forged models: loading the three decoder variants (cache length and
// data type from the decoder's description), decoding with the caches held outside the model,
// the masks each variant needs, the step cap, the score penalties with the prompt in the history,
// byte pieces, failures, and long audio in 35-s windows merged at the seams.
#include "speech/asr/cohere/CoherePipeline.hpp"

#include "platform/core/DomainError.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <regex>

#include "tests/support/CohereForge.hpp"
#include "tests/support/ModelForge.hpp"
#include "tests/support/RecordingLog.hpp"
#include "tests/support/SpeechLikeSignal.hpp"
#include "tests/support/TempDir.hpp"

namespace {

using namespace vocastrand::asr::cohere;
using testsupport::CohereCacheConstraint;
using testsupport::CohereForgeOptions;
using testsupport::CohereForgeVariant;
using Ids = std::vector<std::int64_t>;
using Variant = CoherePipeline::DecoderVariant;
using platform::ml::MLComputeUnits;
using platform::ml::MLMultiArrayDataType;
namespace fs = std::filesystem;

// Width of each score row and the vocabulary size these tests count on, so a token id in a plan
// must lie in 0 ... 255.
constexpr std::int64_t V = 256;
// The highest id, 255, is what the forged decoder answers when its inputs are not what it demands.
// Plans must leave this id alone, or a wrong mask could pass for a wanted token.
constexpr std::int64_t fault = V - 1;
// Choosing this id ends the window, and it does not appear in the returned token ids.
constexpr std::int64_t eos = 3;

// A row of V scores: `base` everywhere but at the ids given.
std::vector<float> scores(std::initializer_list<std::pair<std::int64_t, float>> picked, float base = 0.0f) {
  // The ids are not range-checked: one outside 0 ... 255 would write past the row. An id listed
  // twice keeps its last score.
  std::vector<float> row(V, base);
  for (const auto& [id, score] : picked) row[static_cast<std::size_t>(id)] = score;
  return row;
}

// Plan rows for steps 0 ... 8 (the prompt; their choice is ignored) and then one row per
// generated token.
std::vector<std::vector<float>> plan(std::vector<std::vector<float>> generated) {
  // The end of sequence scores 50 in the nine prompt rows, so a pipeline that acted on one of
  // these choices would stop with no tokens. Row 9 is the first whose choice counts.
  std::vector<std::vector<float>> rows(9, scores({{eos, 50.0f}}));
  rows.insert(rows.end(), generated.begin(), generated.end());
  return rows;
}

// Gives each token the only raised score of its step, then lets the end of sequence win. Two
// tokens make 9 + 2 + 1 = 12 rows; with a 16-slot cache at most six tokens fit before the closing
// row.
std::vector<std::vector<float>> spelling(const Ids& tokens) {
  std::vector<std::vector<float>> rows;
  for (const auto token : tokens) rows.push_back(scores({{token, 10.0f}}));
  rows.push_back(scores({{eos, 10.0f}}));
  return plan(rows);
}

// Maps the forge's enum to the pipeline's. v1 leaves the switch and shares the final return, so a
// variant added to the forge without a case here would be loaded as v1.
Variant pipelineVariant(CohereForgeVariant variant) {
  switch (variant) {
    case CohereForgeVariant::v3: return Variant::v3;
    case CohereForgeVariant::v2: return Variant::v2;
    case CohereForgeVariant::v1: break;
  }
  return Variant::v1;
}

std::shared_ptr<CohereMelSpectrogram> referenceMel() {
  return std::make_shared<CohereMelSpectrogram>(CohereMelSpectrogram::defaultConfig());
}

// The resize makes the length exact, cutting or padding with zeros, because the tests count
// samples: 0.01 s must be 160 of them. Rounding keeps a product that lands just below a whole
// number from losing one.
std::vector<float> speech(double seconds, unsigned seed = 1) {
  auto audio = testsupport::speechLikeSignal(seconds, seed, 16000);
  audio.resize(static_cast<std::size_t>(std::llround(seconds * 16000)));
  return audio;
}

class CoherePipelineTest : public ::testing::Test {
 protected:
  // Forges encoder, decoder and vocabulary into one folder and loads them from there. The variant
  // to load is taken from the same options that shaped the decoder, so the file looked for is the
  // one just written.
  CoherePipeline::LoadedModels load(const CohereForgeOptions& options,
                                    const std::map<std::int64_t, std::string>& pieces = {}) {
    // The counter gives each call its own folder (set0, set1, ...), so a test that loads several
    // sets never finds files of an earlier one.
    const fs::path folder = dir_ / ("set" + std::to_string(sets_++));
    testsupport::writeCohereSet(folder, options, pieces);
    return CoherePipeline::loadModels(folder, folder, folder, pipelineVariant(options.variant));
  }

  testsupport::TempDir dir_;
  int sets_ = 0;
  // The models are passed to each call and the pipeline is const, so tests that decode twice with
  // the same models would notice caches or history surviving from the first call.
  const CoherePipeline pipeline_{referenceMel()};
};

// Runs one plan through four decoders that differ in mask handling, cache constraint and data
// types, and expects the same tokens from each.
TEST_F(CoherePipelineTest, EachVariantDecodesThePlanWithItsMasksAndTheCachesFedBack) {
  struct Case {
    const char* what;
    CohereForgeVariant variant;
    CohereCacheConstraint constraint;
    MLMultiArrayDataType cacheType;
    MLMultiArrayDataType logitsType;
  };
  // The rows pair each variant with a different way of declaring the cache length. Float16 logits
  // and float32 caches appear once each, so a failure points to one conversion.
  const std::vector<Case> cases = {
      {"v3, ranged float16 caches", CohereForgeVariant::v3, CohereCacheConstraint::range, MLMultiArrayDataType::float16,
       MLMultiArrayDataType::float32},
      {"v2, enumerated caches, float16 logits", CohereForgeVariant::v2, CohereCacheConstraint::enumerated,
       MLMultiArrayDataType::float16, MLMultiArrayDataType::float16},
      {"v1, growing mask", CohereForgeVariant::v1, CohereCacheConstraint::fixed, MLMultiArrayDataType::float16,
       MLMultiArrayDataType::float32},
      {"v3, float32 caches", CohereForgeVariant::v3, CohereCacheConstraint::range, MLMultiArrayDataType::float32,
       MLMultiArrayDataType::float32},
  };
  const auto audio = speech(2.0);
  for (const Case& c : cases) {
    CohereForgeOptions options;
    options.variant = c.variant;
    options.cacheConstraint = c.constraint;
    options.cacheType = c.cacheType;
    options.logitsType = c.logitsType;
    // Four tokens and the end of sequence use steps 9 ... 13, five of the seven choices a 16-slot
    // cache allows, which is why no window counts as capped below.
    options.plan = spelling({20, 21, 22, 21});
    const auto models = load(options);
    // The options leave the cache length at the forge's default, so 16 has to be read back from
    // the decoder's description, whichever constraint form it uses.
    EXPECT_EQ(models.cacheLength, 16) << c.what;
    EXPECT_EQ(models.cacheDataType, c.cacheType) << c.what;
    EXPECT_EQ(models.decoderVariant, pipelineVariant(c.variant)) << c.what;
    const auto result = pipeline_.transcribe(audio, models, CohereAsrConfig::Language::english);
    EXPECT_EQ(result.tokenIds, (Ids{20, 21, 22, 21})) << c.what;  // the fault token would show a bad input
    EXPECT_EQ(result.text, "w20 w21 w22 w21") << c.what;
    EXPECT_EQ(result.cappedWindows, 0) << c.what;
    EXPECT_GT(result.encoderSeconds, 0.0) << c.what;
    EXPECT_GT(result.decoderSeconds, 0.0) << c.what;
    // Only a lower bound: the total may also hold time spent outside the two models.
    EXPECT_GE(result.totalSeconds, result.encoderSeconds + result.decoderSeconds) << c.what;
  }
}

TEST_F(CoherePipelineTest, ShortAudioMasksTheEncoderFramesItDoesNotFill) {
  // 0.5 s: 50 valid mel frames of 3500, so ⌈50 × 438 / 3500⌉ = 7 encoder frames are attended; the
  // forged decoder answers the fault token unless the cross mask says exactly that.
  CohereForgeOptions options;
  options.plan = spelling({30});
  const auto models = load(options);
  EXPECT_EQ(pipeline_.transcribe(speech(0.5), models, CohereAsrConfig::Language::german).tokenIds, (Ids{30}));
  // 160 samples are exactly one hop and give one valid mel frame. ⌈1 × 438 / 3500⌉ = 1, so one
  // encoder frame is still attended; rounding down would leave the decoder none.
  EXPECT_EQ(pipeline_.transcribe(speech(0.01), models, CohereAsrConfig::Language::german).tokenIds, (Ids{30}));
  // Caught by hand because EXPECT_THROW would check the type alone, while kind and text matter
  // here too. Another exception type escapes the handler and fails the test.
  try {
    pipeline_.transcribe(speech(0.009), models, CohereAsrConfig::Language::german);
    ADD_FAILURE() << "159 samples were transcribed";
  } catch (const CohereAsrError& error) {
    EXPECT_EQ(error.kind(), CohereAsrErrorKind::invalidInput);
    EXPECT_EQ(std::string(error.what()), "Invalid input: Audio too short to extract mel features");
  }
}

TEST_F(CoherePipelineTest, DecodingStopsAtTheStepCapWithAWarning) {
  CohereForgeOptions options;
  // The plan ends at step 9, yet seven 40s are expected, so steps past the last row must go on
  // answering 40.
  options.plan = plan({scores({{40, 1.0f}})});  // never the end of sequence
  const auto models = load(options);
  struct Case {
    // Without a value the cache alone sets the cap.
    std::optional<std::int64_t> maxNewTokens;
    std::size_t tokens;
    const char* warning;
  };
  // The first choice comes at step 9, so 16 slots leave 16 - 9 = 7 choices. A setting can only
  // lower that: 2 gives 2, 100 is held to 7, and -3 counts as 0.
  const std::vector<Case> cases = {
      {std::nullopt, 7, "Window hit the 7-token decode cap without EOS (16-slot cache); trailing speech in this window was dropped."},
      {2, 2, "Window hit the 2-token decode cap without EOS (16-slot cache); trailing speech in this window was dropped."},
      {0, 0, "Window hit the 0-token decode cap without EOS (16-slot cache); trailing speech in this window was dropped."},
      {-3, 0, "Window hit the 0-token decode cap without EOS (16-slot cache); trailing speech in this window was dropped."},
      {100, 7, "Window hit the 7-token decode cap without EOS (16-slot cache); trailing speech in this window was dropped."},
  };
  const auto audio = speech(1.0);
  for (const Case& c : cases) {
    // Created after loading and anew for each case. Loading writes to the same category, and the
    // comparison below accepts exactly one message.
    testsupport::RecordingLog log;
    CoherePipeline::DecodeSettings settings;
    settings.maxNewTokens = c.maxNewTokens;
    const auto result = pipeline_.transcribe(audio, models, CohereAsrConfig::Language::english, settings);
    // The parentheses matter: Ids(7, 40) is seven copies of 40, while braces would make the
    // two-element list 7, 40.
    EXPECT_EQ(result.tokenIds, Ids(c.tokens, 40)) << c.tokens;
    // A cap of 0 also counts as a capped window, although nothing was decoded.
    EXPECT_EQ(result.cappedWindows, 1);
    EXPECT_EQ(log.messages("CoherePipeline"), std::vector<std::string>{c.warning});
  }
}

TEST_F(CoherePipelineTest, RepetitionPenaltyReachesThePromptAndEachTokenTwoStepsAfterItsChoice) {
  // Step 9 chooses with the first nine prompt ids in the history: English's 62 (2.4) loses to 30
  // (2.3) under 1.2. Step 10: 30 was chosen but is fed only now, so it is not yet penalised and
  // wins again over the last prompt id 13, which is. Step 11: 30 and 13 are both penalised and 42
  // wins. Step 12: the prompt's 5 at -2.4 becomes -2.88 and loses to 51 at -2.6.
  CohereForgeOptions options;
  // Positive scores are divided by 1.2 and negative ones multiplied. Step 9: 2.4 becomes 2.0,
  // under 2.3. Step 10: 13 falls to 1.96, under 30's untouched 2.4. Step 11: 13 falls to 2.0 and
  // 30 to 1.92, both under 2.1. The last contest is between negative scores, so its row has a base
  // of -10; with the usual 0 an unlisted id would win.
  options.plan = plan({scores({{62, 2.4f}, {30, 2.3f}}), scores({{30, 2.4f}, {13, 2.35f}, {41, 2.1f}}),
                       scores({{13, 2.4f}, {42, 2.1f}, {30, 2.3f}}), scores({{5, -2.4f}, {51, -2.6f}}, -10.0f),
                       scores({{eos, 10.0f}})});
  const auto models = load(options);
  const auto audio = speech(1.0);
  CoherePipeline::DecodeSettings penalised;
  penalised.repetitionPenalty = 1.2f;
  EXPECT_EQ(pipeline_.transcribe(audio, models, CohereAsrConfig::Language::english, penalised).tokenIds,
            (Ids{30, 30, 42, 51}));
  // Without a penalty the highest raw score wins at each step, which shows that the difference
  // above comes from the setting and not from the plan.
  EXPECT_EQ(pipeline_.transcribe(audio, models, CohereAsrConfig::Language::english).tokenIds, (Ids{62, 30, 13, 5}));
}

TEST_F(CoherePipelineTest, NoRepeatNgramBansTheRepeatOfAPairAlreadyGenerated) {
  // Generated 20 21 20 30: a token joins the history when it is fed, one step after its choice,
  // so the fifth choice sees the history end in 20 21 20, and with bigrams banned 21 may not follow
  // 20 again: 22 comes instead. (The fourth choice saw only 20 21: nothing to ban.)
  CohereForgeOptions options;
  // Only the fifth row offers a real choice: 21 leads 22 by 5 to 4, so 22 can come out only when
  // 21 is banned. The other rows have a single raised score, which a ban must not touch.
  options.plan = plan({scores({{20, 9.0f}}), scores({{21, 9.0f}}), scores({{20, 9.0f}}), scores({{30, 9.0f}}),
                       scores({{21, 5.0f}, {22, 4.0f}}), scores({{eos, 10.0f}})});
  const auto models = load(options);
  const auto audio = speech(1.0);
  CoherePipeline::DecodeSettings banned;
  // The value is the length of the sequence that may not occur twice, here a pair.
  banned.noRepeatNgram = 2;
  EXPECT_EQ(pipeline_.transcribe(audio, models, CohereAsrConfig::Language::english, banned).tokenIds,
            (Ids{20, 21, 20, 30, 22}));
  EXPECT_EQ(pipeline_.transcribe(audio, models, CohereAsrConfig::Language::english).tokenIds, (Ids{20, 21, 20, 30, 21}));
}

TEST_F(CoherePipelineTest, BytePiecesBecomeOneLetter) {
  CohereForgeOptions options;
  // Six tokens and the end of sequence fill steps 9 ... 15, the last slots of the cache. One token
  // more would end at the cap instead.
  options.plan = spelling({22, 20, 21, 23, 20, 24});
  // C3 A9 is the UTF-8 form of é, so the two byte pieces must be joined before decoding. The
  // second C3 is followed by a plain letter and stays incomplete: it becomes U+FFFD and the j
  // survives. The mark U+2581 turns into a space, except at the start of the text.
  const auto models = load(options, {{20, "<0xC3>"}, {21, "<0xA9>"}, {22, "\u2581caf"}, {23, "\u2581d"}, {24, "j"}});
  const auto result = pipeline_.transcribe(speech(1.0), models, CohereAsrConfig::Language::french);
  EXPECT_EQ(result.tokenIds, (Ids{22, 20, 21, 23, 20, 24}));
  EXPECT_EQ(result.text, "caf\u00e9 d\uFFFDj");
}

TEST_F(CoherePipelineTest, LoadingReadsTheCacheLengthAndRefusesDecodersThatDoNotFit) {
  // Loadable: a cache of 16 slots whatever the form of its constraint; v1 takes any mask.
  struct Good {
    CohereForgeVariant variant;
    CohereCacheConstraint constraint;
    std::int64_t maskLength;
  };
  for (const Good& g : std::vector<Good>{{CohereForgeVariant::v3, CohereCacheConstraint::range, 0},
                                         {CohereForgeVariant::v2, CohereCacheConstraint::enumerated, 0},
                                         {CohereForgeVariant::v1, CohereCacheConstraint::range, 0},
                                         {CohereForgeVariant::v1, CohereCacheConstraint::fixed, 0}}) {
    CohereForgeOptions options;
    options.variant = g.variant;
    options.cacheConstraint = g.constraint;
    EXPECT_EQ(load(options).cacheLength, 16);
  }
  // A static-mask decoder whose mask is shorter than its cache is refused.
  for (const auto variant : {CohereForgeVariant::v3, CohereForgeVariant::v2}) {
    CohereForgeOptions options;
    options.variant = variant;
    // One position against 16 cache slots. A static mask has to cover the whole cache, so the
    // mismatch is reported at load time and not in the middle of a decode.
    options.attentionMaskLength = 1;
    // Written without the fixture's load(), because the expected message quotes the decoder's path
    // and the test therefore has to know the folder.
    const fs::path folder = dir_ / ("short-mask" + std::to_string(static_cast<int>(variant)));
    testsupport::writeCohereSet(folder, options);
    const std::string name(CoherePipeline::variantName(pipelineVariant(variant)));
    try {
      CoherePipeline::loadModels(folder, folder, folder, pipelineVariant(variant));
      ADD_FAILURE() << name << " with a 1-long mask was loaded";
    } catch (const CohereAsrError& error) {
      // The kind is decodingFailed although the error comes from loading; callers that sort errors
      // by kind see it that way.
      EXPECT_EQ(error.kind(), CohereAsrErrorKind::decodingFailed);
      EXPECT_EQ(std::string(error.what()),
                "Decoding failed: Decoder at " +
                    (folder / testsupport::cohereDecoderFileName(variant)).string() +
                    ": static attention_mask length does not match the 16-slot KV cache (variant " + name + ").");
    }
  }
  // No decoder file for the variant asked for.
  const fs::path folder = dir_ / "v3-only";
  // The default options forge a v3 decoder. Encoder and vocabulary are there too, so the missing
  // v2 file is the only thing left to complain about.
  testsupport::writeCohereSet(folder);
  try {
    CoherePipeline::loadModels(folder, folder, folder, Variant::v2);
    ADD_FAILURE() << "a missing decoder was loaded";
  } catch (const CohereAsrError& error) {
    EXPECT_EQ(std::string(error.what()), "Model not found: Decoder not found at " +
                                             (folder / "cohere_decoder_cache_external_v2.mlmodelc").string() +
                                             " (variant: v2).");
  }
  // A decoder without a cache input.
  const fs::path bare = dir_ / "bare";
  // Encoder and vocabulary are valid, so the refusal has to come from inspecting the decoder. The
  // v1 file name carries no version suffix, which is why the forged model below is loaded as v1.
  testsupport::writeCohereEncoder(bare);
  testsupport::writeCohereVocabulary(bare, V);
  testsupport::ModelForge(R"(
def forward(self, input_id: Tensor) -> Dict[str, Tensor]:
    return {"logits": input_id.float()}
)")
      .input("input_id", MLMultiArrayDataType::int32, {1, 1})
      .output("logits", MLMultiArrayDataType::float32, {1, 1})
      .write(bare / "cohere_decoder_cache_external.mlmodelc");
  try {
    CoherePipeline::loadModels(bare, bare, bare, Variant::v1);
    ADD_FAILURE() << "a decoder without caches was loaded";
  } catch (const CohereAsrError& error) {
    EXPECT_EQ(std::string(error.what()), "Decoding failed: Decoder at " +
                                             (bare / "cohere_decoder_cache_external.mlmodelc").string() +
                                             " is not cache-external (missing rank-4 k_cache_0).");
  }
}

// Needs no fixture: the constructor itself throws, before any model is involved.
TEST(CoherePipeline, RefusesAFrontEndWhoseFramesTheEncoderCannotRead) {
  struct Case {
    // A plain function pointer is enough because the lambdas capture nothing; each changes a
    // single field.
    void (*spoil)(CohereMelSpectrogram::Config&);
    const char* given;
  };
  for (const Case& c : std::vector<Case>{{[](auto& m) { m.nMels = 80; }, "80 bands, hop 160, 16000 Hz"},
                                         {[](auto& m) { m.hopLength = 320; }, "128 bands, hop 320, 16000 Hz"},
                                         {[](auto& m) { m.sampleRate = 8000; }, "128 bands, hop 160, 8000 Hz"}}) {
    // A fresh default for each case, so that one spoiled field does not carry over and the message
    // shows the other two at their proper values.
    auto config = CohereMelSpectrogram::defaultConfig();
    c.spoil(config);
    try {
      CoherePipeline pipeline(std::make_shared<CohereMelSpectrogram>(config));
      ADD_FAILURE() << c.given << " was accepted";
    } catch (const std::invalid_argument& error) {
      EXPECT_EQ(std::string(error.what()), std::string("CoherePipeline needs a mel front end of at least 128 bands at "
                                                       "160-sample hops of 16 kHz audio (given ") + c.given + ")");
    }
  }
  // The band count is a minimum: 160 bands are accepted where 80 were refused.
  auto wider = CohereMelSpectrogram::defaultConfig();
  wider.nMels = 160;
  EXPECT_NO_THROW(CoherePipeline(std::make_shared<CohereMelSpectrogram>(wider)));
}

TEST_F(CoherePipelineTest, AStoppedCallThrowsTheCancellationError) {
  CohereForgeOptions options;
  options.plan = spelling({20});
  const auto models = load(options);
  std::stop_source source;
  // Stopped before the calls begin, so the outcome does not depend on timing.
  source.request_stop();
  EXPECT_THROW(pipeline_.transcribe(speech(1.0), models, CohereAsrConfig::Language::english, {}, source.get_token()),
               platform::CancellationError);
  // 36 s is more than one window, so this call takes the windowed path, which has to honour the
  // token as well.
  EXPECT_THROW(pipeline_.transcribeLong(speech(36.0), models, CohereAsrConfig::Language::english, {}, source.get_token()),
               platform::CancellationError);
  // The same models decode normally afterwards: a cancelled call leaves nothing behind in them.
  EXPECT_EQ(pipeline_.transcribe(speech(1.0), models, CohereAsrConfig::Language::english).tokenIds, (Ids{20}));
}

TEST_F(CoherePipelineTest, ComputeUnitsFollowTheGeneralChoiceUnlessAModelHasItsOwn) {
  const fs::path folder = dir_ / "units";
  testsupport::writeCohereSet(folder);
  testsupport::RecordingLog log;
  // The general choice comes first, then the encoder's and the decoder's own. The encoder has none
  // and falls back to cpuOnly, while the decoder's own value, all, overrides it.
  const auto mixed = CoherePipeline::loadModels(folder, folder, folder, Variant::v3, MLComputeUnits::cpuOnly,
                                                std::nullopt, MLComputeUnits::all);
  EXPECT_EQ(mixed.encoderComputeUnits, MLComputeUnits::cpuOnly);
  EXPECT_EQ(mixed.decoderComputeUnits, MLComputeUnits::all);
  // The fields above only report the choice; the configuration of the loaded model shows that it
  // was really passed on.
  EXPECT_EQ(mixed.encoder->configuration().computeUnits, MLComputeUnits::cpuOnly);
  EXPECT_EQ(mixed.decoder->configuration().computeUnits, MLComputeUnits::all);
  // The whole list is compared, so the order is fixed too: encoder, decoder, cache length,
  // vocabulary. A further message in this category during loading would need an entry here.
  EXPECT_EQ(log.messages("CoherePipeline"),
            (std::vector<std::string>{"Loading encoder from " + (folder / "cohere_encoder.mlmodelc").string() + " (cpu-only)",
                                      "Loading decoder from " + (folder / "cohere_decoder_cache_external_v3.mlmodelc").string() +
                                          " (all)",
                                      "Decoder v3: 16-slot KV cache", "Loaded vocabulary with 256 tokens"}));
  const auto plain = CoherePipeline::loadModels(folder, folder, folder, Variant::v3);
  EXPECT_EQ(plain.encoder->configuration().computeUnits, MLComputeUnits::cpuAndNeuralEngine);
  EXPECT_EQ(plain.decoder->configuration().computeUnits, MLComputeUnits::cpuAndNeuralEngine);
}

TEST_F(CoherePipelineTest, TheVocabularyMustBeAnObjectOfStrings) {
  const fs::path folder = dir_ / "vocabulary";
  testsupport::writeCohereEncoder(folder);
  testsupport::writeCohereDecoder(folder);
  // A key counts only if all of it is an integer, with a sign allowed: "007" becomes 7 and "+9"
  // becomes 9, while "abc" and "1 " are skipped without an error. The values are kept as they are,
  // word mark included.
  dir_.write("vocabulary/vocab.json", R"({"abc": "x", "007": "\u2581seven", "-2": "minus", "+9": "plus", "1 ": "spaced"})");
  const auto models = CoherePipeline::loadModels(folder, folder, folder, Variant::v3);
  EXPECT_EQ(models.vocabulary, (CoherePipeline::Vocabulary{{7, "\u2581seven"}, {-2, "minus"}, {9, "plus"}}));
  // Well-formed JSON of the wrong shape: an array, a number as value, an object as value. Unlike a
  // bad key, a bad value rejects the whole file.
  for (const char* json : {R"(["a", "b"])", R"({"1": 2})", R"({"1": {"a": "b"}})"}) {
    dir_.write("vocabulary/vocab.json", json);
    try {
      CoherePipeline::loadModels(folder, folder, folder, Variant::v3);
      ADD_FAILURE() << json << " was read as a vocabulary";
    } catch (const CohereAsrError& error) {
      EXPECT_EQ(error.kind(), CohereAsrErrorKind::modelNotFound) << json;
      EXPECT_EQ(std::string(error.what()), "Model not found: Invalid vocab.json format") << json;
    }
  }
  // For text that is not JSON, and below for an absent file, only a std::runtime_error is
  // required, not a particular message.
  dir_.write("vocabulary/vocab.json", "{not json");
  EXPECT_THROW(CoherePipeline::loadModels(folder, folder, folder, Variant::v3), std::runtime_error);
  fs::remove(folder / "vocab.json");
  EXPECT_THROW(CoherePipeline::loadModels(folder, folder, folder, Variant::v3), std::runtime_error);
}

TEST_F(CoherePipelineTest, MissingModelOutputsFailWithTheirNames) {
  struct Case {
    const char* what;
    void (*spoil)(CohereForgeOptions&);
    const char* message;
  };
  // The layer number in the message is the one given to the forge, with no shift between the two
  // countings.
  const std::vector<Case> cases = {
      {"no logits", [](CohereForgeOptions& o) { o.logitsOutput = false; }, "Decoding failed: Decoder output missing 'logits'"},
      {"no updated cache of layer 3", [](CohereForgeOptions& o) { o.layerWithoutUpdatedCache = 3; },
       "Decoding failed: Missing updated cache for layer 3"},
  };
  const auto audio = speech(1.0);
  for (const Case& c : cases) {
    CohereForgeOptions options;
    options.plan = spelling({20});
    c.spoil(options);
    // Loading stays outside the try block: a missing output does not stop the load and shows only
    // once a step has run.
    const auto models = load(options);
    try {
      pipeline_.transcribe(audio, models, CohereAsrConfig::Language::english);
      ADD_FAILURE() << c.what;
    } catch (const CohereAsrError& error) {
      EXPECT_EQ(std::string(error.what()), c.message) << c.what;
    }
  }
  const fs::path folder = dir_ / "encoder-without-states";
  testsupport::writeCohereSet(folder);
  // Replaces the encoder just written, so it must come after writeCohereSet. Its output has the
  // declared 1 × 438 × 4 shape and only the name is wrong, which leaves the name as the cause of
  // the failure.
  testsupport::ModelForge(R"(
def forward(self, input_features: Tensor, feature_length: Tensor) -> Dict[str, Tensor]:
    return {"hidden": input_features[:, :4, :438].transpose(1, 2)}
)")
      .input("input_features", MLMultiArrayDataType::float32, {1, 128, 3500})
      .input("feature_length", MLMultiArrayDataType::int32, {1})
      .output("hidden", MLMultiArrayDataType::float32, {1, 438, 4})
      .write(folder / "cohere_encoder.mlmodelc");
  const auto models = CoherePipeline::loadModels(folder, folder, folder, Variant::v3);
  try {
    pipeline_.transcribe(audio, models, CohereAsrConfig::Language::english);
    ADD_FAILURE() << "an encoder without hidden states ran";
  } catch (const CohereAsrError& error) {
    EXPECT_EQ(std::string(error.what()), "Encoding failed: Encoder output missing 'hidden_states'");
  }
}

// The audio decides: each step's scores lean on the mean the encoder hands over, so windows of
// different audio decode differently.
CohereForgeOptions audioDriven(std::int64_t cacheLength, unsigned seed) {
  // The engine's numbers are fixed by the standard, but those of normal_distribution may differ
  // between libraries. Tests using these options therefore compare one decode with another and
  // never with literal ids.
  std::mt19937 random(seed);
  std::normal_distribution<float> normal(0.0f, 1.0f);
  CohereForgeOptions options;
  options.cacheLength = cacheLength;
  // One row and one lean for each cache slot, prompt steps included, so no step runs past the end
  // of the plan.
  for (std::int64_t s = 0; s < cacheLength; ++s) {
    std::vector<float> row(V);
    std::vector<float> lean(V);
    for (auto& v : row) v = normal(random);
    // The factor 40 lets differences in the audio outweigh the fixed row, whose scores have a
    // spread of only 1.
    for (auto& v : lean) v = 40.0f * normal(random);
    // At -100 with no lean, neither the end of sequence nor the fault token can win a step.
    // Windows therefore run to the cap, and a fault token in a result means that an input was
    // wrong.
    row[eos] = -100.0f;
    row[fault] = -100.0f;
    lean[eos] = 0.0f;
    lean[fault] = 0.0f;
    options.plan.push_back(row);
    options.audioPlan.push_back(lean);
  }
  return options;
}

TEST_F(CoherePipelineTest, AudioLongerThanOneWindowIsCutToItsFirst35SecondsWithAWarning) {
  const auto models = load(audioDriven(16, 5));
  const auto audio = speech(40.0, 3);
  testsupport::RecordingLog log;
  const auto result = pipeline_.transcribe(audio, models, CohereAsrConfig::Language::english);
  // Seven tokens, the cap of a 16-slot cache, since the end of sequence cannot win here.
  EXPECT_EQ(result.tokenIds.size(), 7u);
  EXPECT_EQ(std::count(result.tokenIds.begin(), result.tokenIds.end(), fault), 0);
  const auto messages = log.messages("CoherePipeline");
  ASSERT_FALSE(messages.empty());
  // Only the first message is compared, because the window also reaches the cap and warns about
  // that later.
  EXPECT_EQ(messages.front(), "Audio of 40.00 s is longer than one 35 s window: only its first 35 s are transcribed "
                              "(transcribeLong takes any length).");
}

TEST_F(CoherePipelineTest, LongAudioIsDecodedIn35SecondWindowsEvery30AndMergedAtTheSeams) {
  // 32 slots leave 32 - 9 = 23 choices for each window, enough material for the seam to be
  // matched.
  const auto models = load(audioDriven(32, 9));
  // 30-s periodic audio: the second window [30 s, 65 s) hears what the first heard, so its tokens
  // are the first window's and the seam keeps them once.
  const auto period = speech(30.0, 4);
  std::vector<float> audio;
  // Three periods are 1,440,000 samples, cut below to 1,040,000 = 65 s. That is one 35-s window of
  // 560,000 plus a 30-s step of 480,000, so exactly two windows fit.
  for (int k = 0; k < 3; ++k) audio.insert(audio.end(), period.begin(), period.end());
  audio.resize(1040000);
  const std::span<const float> all(audio);
  const auto first = pipeline_.transcribe(all.first(560000), models, CohereAsrConfig::Language::english);
  // Guards the comparison below: with fewer than four tokens the seam could not reach the 4 that
  // mergeTokenStreams is given further down.
  ASSERT_GE(first.tokenIds.size(), 4u);
  {
    testsupport::RecordingLog log;
    const auto twoWindows = pipeline_.transcribeLong(all, models, CohereAsrConfig::Language::english);
    EXPECT_EQ(twoWindows.tokenIds, first.tokenIds);
    EXPECT_EQ(twoWindows.text, first.text);
    std::vector<std::string> messages;
    for (const auto& message : log.messages("CoherePipeline")) {
      // Cap warnings also begin with "Window " but hold no bracket, so this keeps just the one
      // report for each window.
      if (message.starts_with("Window ") && message.find('[') != std::string::npos) messages.push_back(message);
    }
    ASSERT_EQ(messages.size(), 2u);
    // Timings and token counts vary between runs and libraries, so only their form is checked, and
    // the cap note is optional.
    const std::regex window0(R"(Window 0 \[0s, 35s\): \d+ tokens, encoder \d+\.\d\ds, decoder \d+\.\d\ds(, hit cap)?)");
    const std::regex window1(R"(Window 1 \[30s, 65s\): \d+ tokens, encoder \d+\.\d\ds, decoder \d+\.\d\ds(, hit cap)?)");
    EXPECT_TRUE(std::regex_match(messages[messages.size() - 2], window0)) << messages[messages.size() - 2];
    EXPECT_TRUE(std::regex_match(messages.back(), window1)) << messages.back();
  }
  // One sample more: a third window [60 s, 65 s + 1 sample) of its own.
  audio.push_back(0.25f);
  // A new span is needed to include the added sample. The old one stays usable: the vector once
  // held 1,440,000 samples and resize keeps that capacity, so the append does not move the data.
  const std::span<const float> longer(audio);
  // Sample 960,000 is 60 s, which leaves 80,001 samples for the third window.
  const auto third = pipeline_.transcribe(longer.subspan(960000), models, CohereAsrConfig::Language::english);
  const auto threeWindows = pipeline_.transcribeLong(longer, models, CohereAsrConfig::Language::english);
  // The first two windows merge to first.tokenIds, as shown above, so only the last seam is
  // rebuilt here. 48 and 4 must match what transcribeLong passes, or the two results drift apart.
  const Ids expected = CoherePipeline::mergeTokenStreams(first.tokenIds, third.tokenIds, 48, 4);
  EXPECT_EQ(threeWindows.tokenIds, expected);
  EXPECT_EQ(threeWindows.text, CoherePipeline::convertTokensToText(expected, models.vocabulary));
  // The second window decodes like the first, so its cap counts twice. Merging drops repeated
  // tokens but not capped windows.
  EXPECT_EQ(threeWindows.cappedWindows, first.cappedWindows * 2 + third.cappedWindows);
  EXPECT_GE(threeWindows.totalSeconds, threeWindows.encoderSeconds + threeWindows.decoderSeconds);
  // Up to 35 s is one window, as transcribe takes it.
  const auto single = pipeline_.transcribeLong(all.first(560000), models, CohereAsrConfig::Language::english);
  EXPECT_EQ(single.tokenIds, first.tokenIds);
}

}  // namespace
