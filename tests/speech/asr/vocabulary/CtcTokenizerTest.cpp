// The CTC tokenizer of vocabulary text: loading from a model folder, its error texts, the default
// folder and the three encodings.
#include <gtest/gtest.h>

#include <fstream>

#include "speech/asr/vocabulary/CtcTokenizer.hpp"
#include "tests/speech/asr/vocabulary/TokenizerFixture.hpp"
#include "tests/support/TempDir.hpp"
#include "tests/support/Thrown.hpp"

namespace {

using namespace vocastrand::asr::vocabulary;
using Ids = std::vector<std::int64_t>;
namespace fs = std::filesystem;

// Exercises the tokenizer through its public calls, comparing exact ids, error kinds and message
// texts. Each test works in its own temporary folder: a fixture writes tokenizer.json there, load
// reads it, and the encodings are checked against the ids that vocabulary gives. The error cases
// call load on an empty folder or on broken contents and inspect the caught exception. The last
// test points XDG_DATA_HOME at a temporary folder before anything asks for the default path, so a
// real user's models are not touched.
TEST(CtcTokenizerTest, EncodesWithAndWithoutTheWordBoundary) {
  testsupport::TempDir dir;
  vocabularytests::writeTokenizerJson(dir.path());
  const CtcTokenizer tokenizer = CtcTokenizer::load(dir.path());
  struct Case {
    std::string text;
    Ids withBoundary, without;
    std::vector<Ids> variants;
  };
  // Id 8 is "ab" with its boundary, while 2 and 3 are the same letters without one. In "c ab" only
  // the first word changes (7 or 4), because the inner space gives "ab" its boundary both ways.
  // Empty text still yields the lone boundary, id 1.
  const std::vector<Case> cases = {
      {"ab", {8}, {2, 3}, {{8}, {2, 3}}},
      {"AB", {8}, {2, 3}, {{8}, {2, 3}}},       // lower-cased first
      {"\uFF41b", {8}, {2, 3}, {{8}, {2, 3}}},  // full-width a folds under NFKC
      {"c ab", {7, 8}, {4, 8}, {{7, 8}, {4, 8}}},
      {"", {1}, {}, {{1}, {}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(tokenizer.encode(c.text), c.withBoundary);
    EXPECT_EQ(tokenizer.encodeWithoutBoundary(c.text), c.without);
    EXPECT_EQ(tokenizer.encodeVariants(c.text), c.variants);
  }
  // A text that starts with a space encodes the same either way: one list.
  EXPECT_EQ(tokenizer.encodeVariants(" ab"), (std::vector<Ids>{{1, 8}, {8}}));
  // The space in the text itself supplies the boundary, so "c" becomes 7 here and not 4.
  EXPECT_EQ(tokenizer.encodeWithoutBoundary(" c"), (Ids{7}));
  EXPECT_EQ(tokenizer.encodeVariants("\u2581c"), (std::vector<Ids>{{1, 7}, {7}}));
  // Copies share the loaded tokenizer.
  const CtcTokenizer copy = tokenizer;
  // Comparing addresses shows that both refer to one object, which equal encodings could not
  // prove.
  EXPECT_EQ(&copy.bpeTokenizer(), &tokenizer.bpeTokenizer());
}

TEST(CtcTokenizerTest, TheTextsOfItsErrors) {
  testsupport::TempDir dir;
  // The folder is still empty, so this covers the absent file before any contents are parsed.
  const auto missing = testsupport::thrownBy<CtcTokenizerError>([&] { CtcTokenizer::load(dir.path()); });
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->kind(), CtcTokenizerErrorKind::tokenizerNotFound);
  EXPECT_EQ(std::string(missing->what()), "tokenizer.json not found at " + dir.path().string());

  struct Case {
    std::string contents;
    // Left empty when the detail comes from the JSON parser; then only the fixed prefix is
    // checked.
    std::string underlying;
  };
  const std::vector<Case> cases = {
      {R"({"model": {"type": "WordPiece", "vocab": {}, "merges": []}})",
       "Unsupported tokenizer type: WordPiece. Only 'BPE' is supported."},
      {R"({"model": {"type": "BPE", "vocab": {}}})", "Missing required field: model.merges"},
      {R"([1])", "Invalid JSON: Root is not a dictionary"},
      {R"({"model": )", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.contents);
    // The temporary stream closes at the end of this statement, so the contents are on disk before
    // load runs.
    std::ofstream(dir / "tokenizer.json", std::ios::trunc) << c.contents;
    const auto failed = testsupport::thrownBy<CtcTokenizerError>([&] { CtcTokenizer::load(dir.path()); });
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->kind(), CtcTokenizerErrorKind::initializationFailed);
    const std::string text = failed->what();
    EXPECT_TRUE(text.starts_with("Failed to initialize HuggingFace tokenizer: ")) << text;
    if (!c.underlying.empty()) {
      EXPECT_EQ(text, "Failed to initialize HuggingFace tokenizer: " + c.underlying);
    }
  }

  EXPECT_EQ(std::string(CtcTokenizerError::missingFile("vocab.json", dir.path()).what()),
            "Missing required file 'vocab.json' in " + dir.path().string());
  EXPECT_EQ(std::string(CtcTokenizerError::applicationSupportNotFound().what()), "Application Support directory not found");
  // The text form differs from what(): it names the case and quotes the path.
  EXPECT_EQ(CtcTokenizerError::tokenizerNotFound("/m").textForm(), "tokenizerNotFound(url: \"/m\")");
}

TEST(CtcTokenizerTest, TheDefaultFolderIsTheSmallCtcModelsFolder) {
  testsupport::TempDir home;
  // Must be set before the first ctcModelDirectory call below, since the expected path starts from
  // this folder.
  testsupport::ScopedEnv data("XDG_DATA_HOME", (home / "data").c_str());
  EXPECT_EQ(CtcTokenizer::ctcModelDirectory(), home / "data" / "Vocastrand" / "Models" / "parakeet-ctc-110m-coreml");
  const auto missing = testsupport::thrownBy<CtcTokenizerError>([] { CtcTokenizer::load(); });
  ASSERT_TRUE(missing);
  EXPECT_EQ(std::string(missing->what()), "tokenizer.json not found at " + CtcTokenizer::ctcModelDirectory().string());
  // A failed load must not leave the folder behind. This has to be checked before the next line
  // creates it.
  EXPECT_FALSE(fs::exists(CtcTokenizer::ctcModelDirectory()));
  vocabularytests::writeTokenizerJson(CtcTokenizer::ctcModelDirectory());
  EXPECT_EQ(CtcTokenizer::load().encode("c"), (Ids{7}));
}

}  // namespace
