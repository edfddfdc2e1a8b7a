// The Canary keyword booster on forged CTC models whose audio spells the terms letter by letter
// (a letter tokenizer: "▁k" then "u", "b", "e" for "kube"): the best detection of each term is
// kept, similar transcript words are replaced, a missed term is inserted where it was heard.
#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <utility>

#include "speech/asr/canary/CanaryKeywordBooster.hpp"
#include "tests/speech/asr/vocabulary/TokenizerFixture.hpp"
#include "tests/support/CtcForge.hpp"
#include "tests/support/FakeHub.hpp"
#include "tests/support/TempDir.hpp"

namespace vocastrand::asr::canary {
// Failures show the three fields.
void PrintTo(const CanaryKeywordBooster::Result& result, std::ostream* out) {
  const auto list = [](const std::vector<std::string>& items) {
    std::string text;
    for (const auto& item : items) text += (text.empty() ? "\"" : ", \"") + item + "\"";
    return "[" + text + "]";
  };
  *out << "{\"" << result.text << "\", detected " << list(result.detected) << ", applied " << list(result.applied) << "}";
}
}  // namespace vocastrand::asr::canary

namespace {

namespace fs = std::filesystem;
using namespace vocastrand::asr;
using namespace vocastrand::asr::canary;
using ctc::CustomVocabularyContext;
using ctc::CustomVocabularyTerm;
using Result = CanaryKeywordBooster::Result;

constexpr std::int64_t frame = testsupport::ctcForgeSamplesPerFrame;
constexpr std::int64_t second = 16000;

// The letter tokenizer's ids: "▁" + letter at the start of a word, the letter itself after it.
std::vector<testsupport::CtcAudioToken> spelled(const std::string& text, std::int64_t startSample) {
  std::vector<testsupport::CtcAudioToken> tokens;
  bool wordStart = true;
  for (const char c : text) {
    if (c == ' ') {
      wordStart = true;
      continue;
    }
    tokens.push_back({startSample, 1, (wordStart ? 28 : 2) + (c - 'a')});
    startSample += frame;
    wordStart = false;
  }
  return tokens;
}

class CanaryKeywordBoosterTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new testsupport::TempDir();
    testsupport::CtcForgeOptions options;
    options.pieces = vocabularytests::letterBlankId;
    testsupport::writeCtcSet(folder_->path(), options);
    vocabularytests::writeLetterTokenizerJson(folder_->path());
  }
  static void TearDownTestSuite() {
    delete folder_;
    folder_ = nullptr;
  }

  static CanaryKeywordBooster booster(bool insertOnMiss = false, float minSimilarity = 0.5F) {
    static const auto spotter = std::make_shared<const ctc::CtcKeywordSpotter>(
        ctc::CtcModels::loadDirect(folder_->path()), vocabularytests::letterBlankId);
    return CanaryKeywordBooster(spotter, vocabulary::CtcTokenizer::load(folder_->path()), -3.0F, minSimilarity, 0.97F,
                                insertOnMiss, -3.0F);
  }
  static CustomVocabularyContext terms(const std::vector<std::string>& texts) {
    CustomVocabularyContext context;
    context.minTermLength = 1;
    for (const auto& text : texts) {
      // The CTC ids of the text as the audio spells it (lower case).
      std::string lower = text;
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      std::vector<std::int64_t> ids;
      for (const auto& token : spelled(lower, 0)) ids.push_back(token.token);
      context.terms.emplace_back(text, std::nullopt, std::nullopt, std::nullopt, ids);
    }
    return context;
  }
  // `seconds` of audio with each (text, at seconds) spelled in.
  static std::vector<float> audio(double seconds, const std::vector<std::pair<std::string, double>>& spoken) {
    std::vector<testsupport::CtcAudioToken> tokens;
    for (const auto& [text, at] : spoken) {
      const auto start = static_cast<std::int64_t>(at * second) / frame * frame;
      const auto word = spelled(text, start);
      tokens.insert(tokens.end(), word.begin(), word.end());
    }
    return testsupport::ctcScriptedAudio(static_cast<std::int64_t>(seconds * second), tokens);
  }

  static testsupport::TempDir* folder_;
};

testsupport::TempDir* CanaryKeywordBoosterTest::folder_ = nullptr;

TEST_F(CanaryKeywordBoosterTest, WithoutADetectionTheTranscriptComesBackByteForByte) {
  const std::string transcript = "  we  deploy on cubernetes ";
  EXPECT_EQ(booster(true).boost(transcript, audio(6, {}), terms({"kubernetes"})), (Result{transcript, {}, {}}));
  // Heard, but not a term of the vocabulary.
  EXPECT_EQ(booster(true).boost(transcript, audio(6, {{"kube", 1}}), terms({"kubernetes"})),
            (Result{transcript, {}, {}}));
}

TEST_F(CanaryKeywordBoosterTest, TheMostSimilarWindowIsReplacedInTheTermsOwnSpelling) {
  const struct {
    std::string transcript;
    std::vector<std::string> vocabulary;
    std::vector<std::pair<std::string, double>> spoken;
    Result result;
  } cases[] = {
      // One letter off a ten-letter term (similarity 0.9); spaces become single.
      {"we  deploy on  cubernetes today", {"Kubernetes"}, {{"kubernetes", 1}},
       {"we deploy on Kubernetes today", {"Kubernetes"}, {"Kubernetes"}}},
      // Punctuation of the window does not count against it and goes with it.
      {"it runs cubernetes, mostly", {"kubernetes"}, {{"kubernetes", 1}},
       {"it runs kubernetes mostly", {"kubernetes"}, {"kubernetes"}}},
      // Already there, inside a longer word too: detected, not applied.
      {"my kubernetesish cluster", {"kubernetes"}, {{"kubernetes", 1}},
       {"my kubernetesish cluster", {"kubernetes"}, {}}},
      // The two-word term goes first; the one-word term is then already in the text.
      {"the cube roxy is down", {"kube", "kube proxy"}, {{"kube proxy", 1}},
       {"the kube proxy is down", {"kube", "kube proxy"}, {"kube proxy"}}},
      // Two spellings of one term share one entry.
      {"the cube is here", {"Kube", "kube"}, {{"kube", 1}}, {"the Kube is here", {"Kube"}, {"Kube"}}},
      // A window alike from 0.97 on ("ku-be" normalises to "kube") is left as it is, without an insertion.
      {"the ku-be is here", {"kube"}, {{"kube", 1}}, {"the ku-be is here", {"kube"}, {}}},
      // Detections but no words: nothing to replace.
      {"   ", {"kube"}, {{"kube", 1}}, {"", {"kube"}, {}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.transcript);
    EXPECT_EQ(booster(true).boost(c.transcript, audio(6, c.spoken), terms(c.vocabulary)), c.result);
  }
  // The bound itself: three letters off a hundred-letter term is a similarity of exactly 0.97,
  // which is left as it is; four letters off (0.96) is replaced.
  std::string term;
  for (int k = 0; k < 10; ++k) term += "abcdefghij";
  for (const auto& [letters, replaced] : {std::pair{3, false}, std::pair{4, true}}) {
    std::string window = term;
    for (int k = 0; k < letters; ++k) window[static_cast<std::size_t>(10 * k)] = 'z';
    const std::string transcript = "say " + window + " now";
    const Result expected = replaced ? Result{"say " + term + " now", {term}, {term}} : Result{transcript, {term}, {}};
    SCOPED_TRACE(letters);
    EXPECT_EQ(booster(true).boost(transcript, audio(12, {{term, 1}}), terms({term})), expected);
  }
}

TEST_F(CanaryKeywordBoosterTest, AMissedTermIsInsertedAtTheWordPositionOfItsTime) {
  const std::string ten = "one two three four five six seven eight nine ten";
  const struct {
    double at;
    double seconds;
    std::string text;
  } cases[] = {
      {3.0, 6.0, "one two three four five kube six seven eight nine ten"},
      {0.0, 6.0, "kube one two three four five six seven eight nine ten"},
      {5.5, 6.0, "one two three four five six seven eight nine kube ten"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.at);
    EXPECT_EQ(booster(true).boost(ten, audio(c.seconds, {{"kube", c.at}}), terms({"kube"})),
              (Result{c.text, {"kube"}, {"kube"}}));
  }
  // Heard twice as well: of equal scores the earlier detection stays, with its time.
  EXPECT_EQ(booster(true).boost(ten, audio(6.0, {{"kube", 5.5}, {"kube", 0.0}}), terms({"kube"})),
            (Result{"kube " + ten, {"kube"}, {"kube"}}));
  // Insertion off: detected, the words rejoined, nothing inserted.
  EXPECT_EQ(booster(false).boost(ten, audio(6, {{"kube", 3}}), terms({"kube"})), (Result{ten, {"kube"}, {}}));
  // Heard in the second half of a one-word transcript's audio: appended.
  EXPECT_EQ(booster(true).boost("a", audio(1.0, {{"kube", 0.6}}), terms({"kube"})).text, "a kube");
}

TEST_F(CanaryKeywordBoosterTest, TermsWithoutCtcTokensGetTheirTextsEncodingAndNormalisationDropsPunctuation) {
  CustomVocabularyContext context = terms({"kube", "ab"});
  context.terms[1].ctcTokenIds = std::vector<std::int64_t>{99};
  context.alpha = 0.7F;
  const auto tokenized = booster().tokenized(context);
  ASSERT_EQ(tokenized.terms.size(), 2U);
  EXPECT_EQ(tokenized.terms[0].ctcTokenIds, (std::vector<std::int64_t>{38, 22, 3, 6}));
  EXPECT_EQ(tokenized.terms[0].textLowercased, "kube");
  EXPECT_EQ(tokenized.terms[1].ctcTokenIds, (std::vector<std::int64_t>{99}));
  EXPECT_EQ(tokenized.alpha, 0.7F);
  EXPECT_EQ(CanaryKeywordBooster::normalize("Dr. O'Neil-Smith, \u00BFS\u00ED? $5 + x"), "dr oneilsmith s\u00ED $5 + x");
}

TEST(CanaryKeywordBoosterLoadTest, LoadingFetchesTheSmallCtcModelsAndTheirTokenizer) {
  testsupport::FakeHub hub;
  testsupport::TempDir home;
  testsupport::ScopedEnv registry("REGISTRY_URL", hub.baseURL().c_str());
  testsupport::ScopedEnv data("XDG_DATA_HOME", (home / "data").c_str());
  testsupport::CtcForgeOptions options;
  options.pieces = CanaryKeywordBooster::blankId;
  testsupport::writeCtcSet(home / "forged", options);
  hub.addFolder("Orvantide/parakeet-ctc-110m-coreml", home / "forged");
  vocabularytests::writeLetterTokenizerJson(vocabulary::CtcTokenizer::ctcModelDirectory());
  const CanaryKeywordBooster booster = CanaryKeywordBooster::load(-3.0F, 0.5F, true, -2.0F);
  EXPECT_EQ(booster.maxSimilarity(), 0.97F);
  EXPECT_EQ(booster.minScore(), -3.0F);
  EXPECT_EQ(booster.insertScoreFloor(), -2.0F);
  CustomVocabularyContext context;
  context.terms.emplace_back("kube");
  const auto spoken = testsupport::ctcScriptedAudio(6 * second, spelled("kube", 2 * second));
  EXPECT_EQ(booster.boost("the cube is here", spoken, context), (Result{"the kube is here", {"kube"}, {"kube"}}));
}

}  // namespace
