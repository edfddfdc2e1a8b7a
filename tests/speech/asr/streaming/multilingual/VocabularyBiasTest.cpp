// The custom vocabulary as a logit bonus: usable surfaces, piece forms, fresh starts and
// continuations, and token selection in the recognizer (with its log line).
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "speech/asr/streaming/multilingual/NemotronMultilingualEnvironment.hpp"
#include "speech/asr/streaming/multilingual/NemotronVocabularyBias.hpp"
#include "speech/asr/streaming/multilingual/StreamingNemotronMultilingualAsrManager.hpp"
#include "tests/support/RecordingLog.hpp"
#include "tests/support/TempDir.hpp"

namespace {

using namespace vocastrand::asr::streaming;
using vocastrand::asr::ctc::CustomVocabularyTerm;
using Bias = NemotronVocabularyBias;

const std::string kMark = "\u2581";

// A small vocabulary: word starts, word pieces, the word mark alone and special pieces.
const std::map<std::int64_t, std::string>& pieces() {
  static const std::map<std::int64_t, std::string> table{
      {0, "<unk>"}, {1, kMark + "k"},   {2, kMark + "ku"}, {3, kMark + "kub"}, {4, "er"},   {5, "n"},
      {6, "ne"},    {7, "net"},         {8, "netes"},      {9, "k"},           {10, kMark}, {11, "<de>"},
      {12, "tes"},  {13, kMark + "GPU"}, {14, kMark + "new"}, {15, kMark + "york"}, {16, "東京"}, {17, "e"},
      {18, "s"},    {19, "t"},
  };
  return table;
}

std::map<std::int64_t, float> asMap(const std::vector<Bias::Candidate>& candidates) {
  std::map<std::int64_t, float> map;
  for (const auto& c : candidates) map[c.tokenId] = c.boost;
  return map;
}

TEST(VocabularyBias, UsableSurfacesCountVisibleCharacters) {
  const auto usable = [](std::string text, std::vector<std::string> aliases = {}) {
    return Bias::usableSurfaces(CustomVocabularyTerm(std::move(text), std::nullopt, std::move(aliases)));
  };
  EXPECT_TRUE(usable("AI").empty());
  EXPECT_TRUE(usable("A I").empty());  // blanks do not count
  EXPECT_EQ(usable("GPU"), std::vector<std::string>{"GPU"});
  EXPECT_EQ(usable("東京"), std::vector<std::string>{"東京"});
  EXPECT_EQ(usable("서울"), std::vector<std::string>{"서울"});
  EXPECT_TRUE(usable("東").empty());
  // Grapheme clusters, not scalars: e + combining acute twice is two characters.
  EXPECT_TRUE(usable("e\u0301e\u0301").empty());
  EXPECT_EQ(usable("Kubernetes", {"k8s", "kb", "K 8"}), (std::vector<std::string>{"Kubernetes", "k8s"}));
}

TEST(VocabularyBias, PieceFormsMarkWordsUnlessTheTextStartsWithCjk) {
  EXPECT_EQ(Bias::pieceForm("New  York"), U"\u2581new\u2581york");
  EXPECT_EQ(Bias::pieceForm(" GPU\t"), U"\u2581gpu");
  EXPECT_EQ(Bias::pieceForm("東京 タワー"), U"東京タワー");
  EXPECT_EQ(Bias::pieceForm("Cafe\u0301"), U"\u2581caf\u00e9");  // NFC
}

TEST(VocabularyBias, EffectiveBoostsAndUnusableTerms) {
  EXPECT_EQ(Bias::effectiveBoost(CustomVocabularyTerm("x", 8.0F), 4.5F), 4.5F);
  EXPECT_EQ(Bias::effectiveBoost(CustomVocabularyTerm("x", 6.0F), 4.5F), 6.0F);
  EXPECT_EQ(Bias::effectiveBoost(CustomVocabularyTerm("x"), 4.5F), 4.5F);
  for (const float weight : {0.0F, -1.0F}) {
    EXPECT_EQ(Bias::make({CustomVocabularyTerm("Kubernetes", weight)}, pieces(), 4.5F), nullptr) << weight;
  }
  EXPECT_EQ(Bias::make({CustomVocabularyTerm("AI")}, pieces(), 4.5F), nullptr);
  const auto aliases = Bias::make({CustomVocabularyTerm("GPU", 2.0F, std::vector<std::string>{"New York"})}, pieces(), 4.5F);
  ASSERT_NE(aliases, nullptr);
  EXPECT_EQ(aliases->entryCount(), 2U);
  EXPECT_EQ(aliases->tailCap(), 9U);  // ▁new▁york
  const auto fresh = asMap(aliases->candidates());
  EXPECT_EQ(fresh, (std::map<std::int64_t, float>{{13, 2.0F}, {14, 2.0F}}));  // ▁GPU lower-cased meets ▁gpu
}

TEST(VocabularyBias, FreshStartsAndContinuations) {
  auto bias = Bias::make({CustomVocabularyTerm("Kubernetes", 3.0F)}, pieces(), 4.5F);
  ASSERT_NE(bias, nullptr);
  // ▁k (a word mark and one letter) would boost every k-word; ▁ku and ▁kub start the term.
  EXPECT_EQ(asMap(bias->candidates()), (std::map<std::int64_t, float>{{2, 3.0F}, {3, 3.0F}}));

  bias->observe(10);  // a lone word mark: "k" continues it
  EXPECT_EQ(asMap(bias->candidates()), (std::map<std::int64_t, float>{{2, 3.0F}, {3, 3.0F}, {9, 3.0F}}));

  bias->resetMatchState();
  bias->observe(3);  // ▁kub
  bias->observe(4);  // er
  EXPECT_EQ(asMap(bias->candidates()), (std::map<std::int64_t, float>{
                                           {2, 3.0F}, {3, 3.0F}, {5, 3.0F}, {6, 3.0F}, {7, 3.0F}, {8, 3.0F}}));
  bias->observe(7);  // net: "es" is not a piece, "e" is
  EXPECT_EQ(asMap(bias->candidates()), (std::map<std::int64_t, float>{{2, 3.0F}, {3, 3.0F}, {17, 3.0F}}));

  // Blank, tags and ids outside the vocabulary change neither the tail nor the cached answer.
  const auto* before = &bias->candidates();
  for (const std::int64_t id : {11, 0, 13087, -1}) bias->observe(id);
  EXPECT_EQ(&bias->candidates(), before);
  EXPECT_EQ(asMap(bias->candidates()), (std::map<std::int64_t, float>{{2, 3.0F}, {3, 3.0F}, {17, 3.0F}}));

  bias->resetMatchState();
  EXPECT_EQ(asMap(bias->candidates()), (std::map<std::int64_t, float>{{2, 3.0F}, {3, 3.0F}}));
}

TEST(VocabularyBias, TheLargestBonusWinsAndTheTailIsCapped) {
  auto bias = Bias::make({CustomVocabularyTerm("kubes", 1.0F), CustomVocabularyTerm("kubernetes", 5.0F)}, pieces(), 4.5F);
  ASSERT_NE(bias, nullptr);
  EXPECT_EQ(bias->tailCap(), 11U);
  EXPECT_EQ(asMap(bias->candidates())[3], 5.0F);
  for (int i = 0; i < 10; ++i) bias->observe(8);  // "netes" many times: the tail keeps 11 scalars
  bias->observe(3);
  EXPECT_EQ(asMap(bias->candidates()).count(4), 1U);  // ▁kub → er continues "kubernetes"
}

TEST(VocabularyBiasEnvironment, SwitchesParseTheirValues) {
  using namespace NemotronMultilingualEnvironment;
  for (const char* value : {"0", "1", "-0.5", "2", "abc", "0.01 ", " 0.01", "", "nan"}) {
    EXPECT_EQ(parseVadRmsThreshold(std::string(value)), 0.0F) << value;
  }
  EXPECT_EQ(parseVadRmsThreshold(std::string("0.02")), 0.02F);
  EXPECT_EQ(parseVadRmsThreshold(std::nullopt), 0.0F);
  for (const char* value : {"0", "-3", "x", "", "1.5", " 3"}) EXPECT_EQ(parseVadHangoverChunks(std::string(value)), 2) << value;
  EXPECT_EQ(parseVadHangoverChunks(std::string("+3")), 3);
  EXPECT_EQ(parseVadHangoverChunks(std::string("1")), 1);
  EXPECT_EQ(parseVadHangoverChunks(std::nullopt), 2);
  for (const char* value : {"1", "yes", "TRUE", "on", "00"}) EXPECT_TRUE(parseBiasLog(std::string(value))) << value;
  for (const char* value : {"", "0", "false", "FaLsE"}) EXPECT_FALSE(parseBiasLog(std::string(value))) << value;
  EXPECT_FALSE(parseBiasLog(std::nullopt));

  // Read once, kept until reset.
  {
    testsupport::ScopedEnv threshold("VOCASTRAND_VAD_RMS_THRESHOLD", "0.25");
    testsupport::ScopedEnv hangover("VOCASTRAND_VAD_HANGOVER_CHUNKS", "4");
    resetEnvironmentSwitches();
    EXPECT_EQ(vadRmsThreshold(), 0.25F);
    EXPECT_EQ(vadHangoverChunks(), 4);
  }
  EXPECT_EQ(vadRmsThreshold(), 0.25F);
  resetEnvironmentSwitches();
  EXPECT_EQ(vadRmsThreshold(), 0.0F);
  EXPECT_EQ(vadHangoverChunks(), 2);
}

}  // namespace
