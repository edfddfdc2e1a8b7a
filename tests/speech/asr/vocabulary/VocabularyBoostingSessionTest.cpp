// The vocabulary boosting session over tiny CTC models whose encoder plants a term's tokens at a
// known time: construction (tokenizing, dropping, tiers), correcting transcripts end to end, the
// detected terms, and the configurations the environment shapes.
#include <gtest/gtest.h>

#include "speech/asr/vocabulary/VocabularyBoostingSession.hpp"
#include "tests/speech/asr/vocabulary/TokenizerFixture.hpp"
#include "tests/support/CtcForge.hpp"
#include "tests/support/RecordingLog.hpp"
#include "tests/support/TempDir.hpp"

namespace {

using namespace vocastrand::asr::vocabulary;
using vocastrand::asr::TokenTiming;
using vocastrand::asr::ctc::CtcKeywordSpotter;
using vocastrand::asr::ctc::CtcModels;
using vocastrand::asr::ctc::CustomVocabularyContext;
using vocastrand::asr::ctc::CustomVocabularyTerm;
using Config = VocabularyRescorer::Config;
namespace fs = std::filesystem;

// The audio helper multiplies a frame number by this to get a sample position, so a test can name
// a frame and the timings can name the matching seconds.
constexpr std::int64_t samplesPerFrame = testsupport::ctcForgeSamplesPerFrame;

class VocabularyBoostingSessionTest : public ::testing::Test {
 protected:
  // XDG_DATA_HOME has to point into the temporary folder before anything looks up the model cache.
  // It is therefore set in the initialiser list, ahead of the body that writes the models.
  VocabularyBoostingSessionTest() : data("XDG_DATA_HOME", (home / "data").c_str()) {
    testsupport::CtcForgeOptions options;
    options.pieces = vocabularytests::letterBlankId;  // the letter tokenizer's pieces; blank 54
    testsupport::writeCtcSet(cache(), options);
    // Written after the model set into the same folder, so this tokenizer.json is the one left
    // there whichever files the set brings.
    vocabularytests::writeLetterTokenizerJson(cache());
    tokenizer.emplace(CtcTokenizer::load(cache()));
  }
  // Tests here change the environment and rebuild the default configuration from it. Resetting
  // after each test keeps such a default from reaching the next one.
  ~VocabularyBoostingSessionTest() override { Config::resetDefault(); }

  fs::path cache() const { return home / "data" / "Vocastrand" / "Models" / "parakeet-ctc-110m-coreml"; }
  CtcModels models() const { return CtcModels::loadDirect(cache()); }
  // The terms carry text only, without CTC token ids, so the session has to tokenize them itself.
  static CustomVocabularyContext vocabulary(const std::vector<std::string>& texts) {
    CustomVocabularyContext context;
    for (const auto& text : texts) context.terms.emplace_back(text);
    return context;
  }
  // Three seconds of silence with the text's letter tokens one a frame from `frame` on.
  std::vector<float> audio(const std::vector<std::pair<std::int64_t, std::string>>& spoken) const {
    std::vector<testsupport::CtcAudioToken> tokens;
    for (const auto& [frame, text] : spoken) {
      // Each token takes the next frame. "kubernetes" from frame 13 encodes to ten tokens, the
      // boundary mark being merged with the k, and fills frames 13 to 22. At 0.08 s a frame that
      // is 1.04 to 1.84 s, inside the third word's 1.0 to 1.9 s.
      std::int64_t f = frame;
      for (std::int64_t token : tokenizer->encode(text)) tokens.push_back({f++ * samplesPerFrame, 1, token});
    }
    return testsupport::ctcScriptedAudio(48000, tokens);
  }
  // One piece a word: deploy 0.0–0.4 s, to 0.5–0.8 s, the third word 1.0–1.9 s, today 2.0–2.4 s.
  static std::vector<TokenTiming> timings(const std::string& third) {
    // The leading mark makes each piece a word of its own, so the four pieces line up with the
    // four words of the transcripts passed beside them.
    return {{"\u2581deploy", 0, 0.0, 0.4, 1}, {"\u2581to", 0, 0.5, 0.8, 1}, {"\u2581" + third, 0, 1.0, 1.9, 1},
            {"\u2581today", 0, 2.0, 2.4, 1}};
  }

  // Declared before the environment override, which is built from its path. Members are destroyed
  // in reverse order, so the folder outlives the override.
  testsupport::TempDir home;
  testsupport::ScopedEnv data;
  // Optional because it can only be loaded once the constructor body has written its file.
  std::optional<CtcTokenizer> tokenizer;
};

TEST_F(VocabularyBoostingSessionTest, AMisheardTermIsCorrectedWhereTheAudioHoldsIt) {
  const VocabularyBoostingSession session(vocabulary({"kubernetes"}), models());
  // "kubernetes" from frame 13 (1.04 s), inside the misheard word.
  const auto output = session.rescore("deploy to kubernetis today", timings("kubernetis"), audio({{13, "kubernetes"}}));
  // An assertion that stops the test, because the lines below dereference the optional.
  ASSERT_TRUE(output);
  EXPECT_EQ(output->text, "deploy to kubernetes today");
  EXPECT_TRUE(output->wasModified);
  EXPECT_EQ(output->detectedTerms, std::vector<std::string>{"kubernetes"});
  ASSERT_EQ(output->replacements.size(), 1u);
  EXPECT_EQ(output->replacements[0].originalWord, "kubernetis");
  EXPECT_EQ(output->replacements[0].replacementWord, "kubernetes");
  EXPECT_TRUE(output->replacements[0].shouldReplace);
}

TEST_F(VocabularyBoostingSessionTest, TextThatNeedsNoCorrectionComesBackUnchangedOrNotAtAll) {
  const VocabularyBoostingSession session(vocabulary({"kubernetes"}), models());
  // The term is detected but the transcript already has it.
  const auto detected = session.rescore("deploy to kubernetes today", timings("kubernetes"), audio({{13, "kubernetes"}}));
  ASSERT_TRUE(detected);
  // Compares the whole result: same text, no replacements, not modified, and the term still listed
  // as detected.
  EXPECT_EQ(*detected, (RescoreOutput{"deploy to kubernetes today", {}, false, {"kubernetes"}}));
  // The audio says the transcript's own, different word: the term scores too low to replace it
  // though it is still detected.
  const auto different = session.rescore("deploy to kobarnitas today", timings("kobarnitas"), audio({{13, "kobarnitas"}}));
  // Four of the ten letters differ from "kubernetes", a similarity of 0.6. The spelling is fairly
  // close, so it is the audio that has to speak for the transcript's word.
  ASSERT_TRUE(different);
  EXPECT_EQ(different->text, "deploy to kobarnitas today");
  EXPECT_FALSE(different->wasModified);
  // Nothing alike and nothing detected: no output.
  EXPECT_EQ(session.rescore("deploy to production today", timings("production"), audio({})), std::nullopt);
}

TEST_F(VocabularyBoostingSessionTest, EmptyInputsGiveNothingAndASpottingFailureIsLogged) {
  testsupport::RecordingLog log;
  const VocabularyBoostingSession session(vocabulary({"kubernetes"}), models());
  EXPECT_EQ(session.rescore("deploy to kubernetis today", timings("kubernetis"), {}), std::nullopt);
  EXPECT_EQ(session.rescore("deploy to kubernetis today", {}, audio({{13, "kubernetes"}})), std::nullopt);
  // The emptiness check comes first because back() on an empty vector is undefined. Missing audio
  // or timings must not be reported as a failure.
  EXPECT_TRUE(log.messages("VocabBoosting").empty() || log.messages("VocabBoosting").back().find("failed") == std::string::npos);

  // An encoder without its CTC head fails the spotting: logged, nothing returned.
  testsupport::CtcForgeOptions headless;
  headless.pieces = vocabularytests::letterBlankId;
  headless.rawHead = false;
  const fs::path broken = home / "broken";
  testsupport::writeCtcSet(broken, headless);
  // Construction succeeds even with the broken models; the failure only shows when rescore runs
  // the spotter.
  const VocabularyBoostingSession failing(vocabulary({"kubernetes"}), CtcModels::loadDirect(broken));
  EXPECT_EQ(failing.rescore("deploy to kubernetis today", timings("kubernetis"), audio({{13, "kubernetes"}})),
            std::nullopt);
  // The log has been recording since the start of the test, so only its last line is examined.
  // That line is also what tells a failure from empty input, as both return nullopt.
  const auto lines = log.messages("VocabBoosting");
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().rfind("Vocabulary rescoring failed: ", 0), 0u) << lines.back();
}

TEST_F(VocabularyBoostingSessionTest, TermsGetTokensOrAreDroppedAndThresholdsFollowTheVocabularySize) {
  {
    testsupport::RecordingLog log;
    // (The byte-pair tokenizer always gives at least the word-boundary piece, so no term of it is
    // ever dropped for want of tokens.)
    CustomVocabularyContext context = vocabulary({"kube", "cube"});
    // These are the ids the letter tokenizer would give for "cube": 28 + 2 for the marked c, then
    // 22, 3 and 6 for u, b and e. The count of 1 in the log is thus what shows that this term was
    // not tokenized again.
    context.terms[1].ctcTokenIds = std::vector<std::int64_t>{30, 22, 3, 6};
    const VocabularyBoostingSession session(context, models());
    ASSERT_EQ(session.vocabulary().terms.size(), 2u);
    EXPECT_EQ(session.vocabulary().terms[0].ctcTokenIds, tokenizer->encode("kube"));
    EXPECT_EQ(session.vocabulary().terms[1].ctcTokenIds, (std::vector<std::int64_t>{30, 22, 3, 6}));
    EXPECT_EQ(log.messages("VocabBoosting"),
              std::vector<std::string>{"Tokenized 1 vocabulary term(s) with the CTC tokenizer"});
  }
  {
    // Every term has ids: no tokenizing step. No usable term: a warning, and rescoring is a no-op.
    testsupport::RecordingLog log;
    const VocabularyBoostingSession empty(CustomVocabularyContext{}, models());
    EXPECT_EQ(log.messages("VocabBoosting"),
              std::vector<std::string>{"Vocabulary boosting configured with no usable terms; rescoring will be a no-op"});
    EXPECT_EQ(empty.rescore("deploy to kubernetis today", timings("kubernetis"), audio({{13, "kubernetes"}})),
              std::nullopt);
  }
  struct Case {
    std::size_t terms;
    float vocabularyMinimum;
    float tier;
    float effective;
  };
  // The effective threshold is the larger of the tier's and the vocabulary's own: 0.52 beats 0.5
  // at ten terms, 0.3 does not, and from eleven terms the tier's 0.55 beats 0.52. Ten and eleven
  // terms pin the edge between the first two tiers.
  for (const Case& c : std::vector<Case>{{10, 0.52F, 0.5F, 0.52F}, {10, 0.3F, 0.5F, 0.5F}, {11, 0.52F, 0.55F, 0.55F},
                                         {101, 0.52F, 0.6F, 0.6F}}) {
    SCOPED_TRACE(c.terms);
    CustomVocabularyContext context;
    for (std::size_t i = 0; i < c.terms; ++i) {
      // Ids are supplied so that no term needs tokenizing. All terms can share one id because only
      // thresholds are read here.
      context.terms.emplace_back("term" + std::to_string(i), std::nullopt, std::nullopt, std::nullopt,
                                 std::vector<std::int64_t>{40});
    }
    context.minSimilarity = c.vocabularyMinimum;
    const VocabularyBoostingSession session(context, models());
    EXPECT_FLOAT_EQ(session.vocabSizeConfig().minSimilarity, c.tier);
    EXPECT_FLOAT_EQ(session.vocabSizeConfig().cbw, 4.5F);
    EXPECT_FLOAT_EQ(session.effectiveMinSimilarity(), c.effective);
  }
}

TEST_F(VocabularyBoostingSessionTest, DetectedTermsAreOrderedByTimeAndKeptOncePerLowerCasedText) {
  auto detection = [](const std::string& text, double start) {
    CtcKeywordSpotter::KeywordDetection d;
    d.term = CustomVocabularyTerm(text);
    d.startTime = start;
    return d;
  };
  // Sorted by start the order is kubernetes 1.0, Helm 1.5, Kubernetes 2.0. The last repeats the
  // first in lower case and is dropped, so the earliest detection decides the spelling kept.
  EXPECT_EQ(VocabularyBoostingSession::detectedTermTexts(
                {detection("Kubernetes", 2.0), detection("kubernetes", 1.0), detection("Helm", 1.5)}),
            (std::vector<std::string>{"kubernetes", "Helm"}));
  EXPECT_TRUE(VocabularyBoostingSession::detectedTermTexts({}).empty());
}

TEST_F(VocabularyBoostingSessionTest, TheEnvironmentShapesTheDefaultButNotTheRescueSimilaritiesOfTheItnConfig) {
  {
    testsupport::ScopedEnv rescue("VOCAS_SPOTTER_RESCUE", "off");
    // The default is kept between calls, so it must be reset after the variable is set for the new
    // value to be read.
    Config::resetDefault();
    EXPECT_FALSE(Config::defaultConfig().spotterRescueEnabled);
    EXPECT_FALSE(VocabularyBoostingSession::itnDefaultConfig().spotterRescueEnabled);
  }
  {
    testsupport::ScopedEnv similarity("VOCAS_SPOTTER_MIN_SIM", "0.7");
    Config::resetDefault();
    EXPECT_FLOAT_EQ(Config::defaultConfig().spotterRescueMinSimilarity, 0.7F);
    const Config itn = VocabularyBoostingSession::itnDefaultConfig();
    // The variable moved the default to 0.7, yet this configuration keeps its own 0.3.
    EXPECT_FLOAT_EQ(itn.spotterRescueMinSimilarity, 0.3F);
    EXPECT_FLOAT_EQ(itn.spotterRescueMultiWordMinSimilarity, 0.5F);
    EXPECT_TRUE(itn.spotterRescueEnabled);
    // Otherwise the two agree.
    Config expected = Config::defaultConfig();
    expected.spotterRescueMinSimilarity = 0.3F;
    expected.spotterRescueMultiWordMinSimilarity = 0.5F;
    EXPECT_EQ(itn, expected);
  }
  // Done outside the blocks, when both overrides have ended, so the 0.7 read above does not stay
  // in the default.
  Config::resetDefault();
}

}  // namespace
