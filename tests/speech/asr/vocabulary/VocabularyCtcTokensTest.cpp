// Loading a vocabulary together with the CTC models: the models come through the fake hub into
// their cache folder, and every term gets the CTC token ids of its text from the folder's
// tokenizer.
#include <gtest/gtest.h>

#include <fstream>

#include "speech/asr/ctc/CtcModels.hpp"
#include "speech/asr/ctc/CustomVocabulary.hpp"
#include "speech/asr/vocabulary/CtcTokenizer.hpp"
#include "tests/speech/asr/vocabulary/TokenizerFixture.hpp"
#include "tests/support/CtcForge.hpp"
#include "tests/support/FakeHub.hpp"
#include "tests/support/TempDir.hpp"
#include "tests/support/Thrown.hpp"

namespace {

using namespace vocastrand::asr::ctc;
using vocastrand::asr::vocabulary::CtcTokenizerError;
using vocastrand::asr::vocabulary::CtcTokenizerErrorKind;
using Ids = std::vector<std::int64_t>;
namespace fs = std::filesystem;

class VocabularyCtcTokensTest : public ::testing::Test {
 protected:
  // The environment variables are set in the initializer list, before the body runs, so a load
  // inside a test fetches from hub and caches below home. The forged set reaches the cache only by
  // way of the hub, and such a load leaves no tokenizer.json there, which is why tests write one
  // into cache() themselves.
  VocabularyCtcTokensTest()
      : registry("REGISTRY_URL", hub.baseURL().c_str()), data("XDG_DATA_HOME", (home / "data").c_str()) {
    testsupport::writeCtcSet(home / "forged");
    hub.addFolder("Orvantide/parakeet-ctc-110m-coreml", home / "forged");
  }
  // Must equal the folder the loader derives from XDG_DATA_HOME; a tokenizer written anywhere else
  // would not be found.
  fs::path cache() const { return home / "data" / "Vocastrand" / "Models" / "parakeet-ctc-110m-coreml"; }
  // Each call overwrites the same file, so a path from an earlier call then leads to the new
  // contents. The stream is a temporary that closes at the end of its statement, so the text is
  // written out before the path is returned.
  std::string vocabularyFile(const std::string& contents) {
    const fs::path file = home / "vocabulary.json";
    std::ofstream(file, std::ios::trunc) << contents;
    return file.string();
  }

  // Members are initialized in this order, and registry and data read hub and home in their
  // initializers, so those two must stay first.
  testsupport::FakeHub hub;
  testsupport::TempDir home;
  testsupport::ScopedEnv registry;
  testsupport::ScopedEnv data;
};

TEST_F(VocabularyCtcTokensTest, TermsGetTheTokensOfTheirTextAndTheModelsComeAlong) {
  vocabularytests::writeTokenizerJson(cache());
  const std::string path = vocabularyFile(R"({"alpha": 0.3, "minTermLength": 2, "terms": [
      {"text": "AB", "weight": 2, "aliases": ["a b"], "tokenIds": [1, 2, 3], "minSimilarity": 0.7},
      {"text": "c ab", "ctcTokenIds": [99]}]})");
  const auto [vocabulary, models] = CustomVocabularyContext::loadWithCtcTokens(path, CtcModelVariant::ctc110m);
  ASSERT_EQ(vocabulary.terms.size(), 2u);
  // Ids written in the file do not survive: tokenIds [1, 2, 3] ends up absent, and in the next
  // term [99] gives way to computed ids. The fixture tokenizer maps "ab" to 8 and "c" to 7, so "c
  // ab" becomes 7, 8, and upper-case "AB" also gets 8.
  EXPECT_EQ(vocabulary.terms[0], CustomVocabularyTerm("AB", 2.0F, std::vector<std::string>{"a b"}, std::nullopt, Ids{8}, 0.7F));
  EXPECT_EQ(vocabulary.terms[1], CustomVocabularyTerm("c ab", std::nullopt, std::nullopt, std::nullopt, Ids{7, 8}));
  EXPECT_FLOAT_EQ(vocabulary.alpha, 0.3F);
  EXPECT_EQ(vocabulary.minTermLength, 2);
  EXPECT_FLOAT_EQ(vocabulary.minSimilarity, 0.52F);
  ASSERT_TRUE(models.melSpectrogram && models.encoder);
  EXPECT_EQ(models.vocabulary.size(), 16u);
  EXPECT_EQ(models.variant, CtcModelVariant::ctc110m);
  EXPECT_TRUE(CtcModels::modelsExist(cache()));

  // The simple format is chosen by the file's first byte, as everywhere.
  const auto simple = CustomVocabularyContext::loadWithCtcTokens(vocabularyFile("c: see\n"), CtcModelVariant::ctc110m);
  ASSERT_EQ(simple.first.terms.size(), 1u);
  // Only the text before the colon is encoded; "see" adds no ids.
  EXPECT_EQ(simple.first.terms[0].ctcTokenIds, (Ids{7}));
  EXPECT_EQ(simple.first.terms[0].weight, 10.0F);
}

TEST_F(VocabularyCtcTokensTest, AMissingTokenizerOrVocabularyFileFails) {
  const std::string path = vocabularyFile(R"({"terms": [{"text": "ab"}]})");
  const auto missing = testsupport::thrownBy<CtcTokenizerError>(
      [&] { CustomVocabularyContext::loadWithCtcTokens(path, CtcModelVariant::ctc110m); });
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->kind(), CtcTokenizerErrorKind::tokenizerNotFound);
  EXPECT_EQ(std::string(missing->what()), "tokenizer.json not found at " + cache().string());

  // With a tokenizer in place, the two remaining failures come from the vocabulary file: first it
  // does not exist, then its terms are not a list.
  vocabularytests::writeTokenizerJson(cache());
  EXPECT_THROW(CustomVocabularyContext::loadWithCtcTokens((home / "none.txt").string(), CtcModelVariant::ctc110m),
               fs::filesystem_error);
  EXPECT_THROW(CustomVocabularyContext::loadWithCtcTokens(vocabularyFile("{\"terms\": 1}"), CtcModelVariant::ctc110m),
               CustomVocabularyError);
}

}  // namespace
