/*
 * Loads lexicon cache JSON files written into a temporary folder and checks the resulting tables
 * or the error thrown. Each good file goes through load, and the tests then look words up with
 * find, which searches the one table it is given. The "lower" key is required, while the other two
 * tables may be absent and are then empty. Bad files must fail with one error kind and a message
 * that names the file and the cause.
 */
#include "speech/frontend/TTS/RivaruAne/G2P/RivaruAneLexicon.hpp"

#include <gtest/gtest.h>

#include "speech/frontend/TTS/RivaruAne/RivaruAneError.hpp"
#include "tests/support/TempDir.hpp"

namespace {

using vocastrand::frontend::RivaruAneError;
using vocastrand::frontend::RivaruAneErrorKind;
using vocastrand::frontend::RivaruAneLexicon;

TEST(RivaruAneLexiconTest, JoinsEachWordsPiecesAndReadsTheOptionalTables) {
  testsupport::TempDir folder;
  const auto file = folder.write("fr_lexicon_cache.json", R"({
    "lower": {"ami": ["a", "m", "ˈi"], "vide": [], "e\u0301te\u0301": ["etˈe"]},
    "caseSensitive": {"Paris": ["paʁˈi"]},
    "hAspire": ["haricot", "héros", "haricot"],
    "version": 3
  })");
  const RivaruAneLexicon lexicon = RivaruAneLexicon::load(file);
  ASSERT_EQ(lexicon.lower.size(), 3u);
  EXPECT_EQ(*RivaruAneLexicon::find(lexicon.lower, "ami"), "amˈi");
  // A word with no pieces is kept as an entry with an empty string, so callers must tell a null
  // pointer (unknown word) from an empty result.
  ASSERT_NE(RivaruAneLexicon::find(lexicon.lower, "vide"), nullptr);
  EXPECT_EQ(*RivaruAneLexicon::find(lexicon.lower, "vide"), "");
  // A key written with combining accents is found under its precomposed spelling.
  ASSERT_NE(RivaruAneLexicon::find(lexicon.lower, "été"), nullptr);
  EXPECT_EQ(RivaruAneLexicon::find(lexicon.lower, "paris"), nullptr);
  EXPECT_EQ(*RivaruAneLexicon::find(lexicon.caseSensitive, "Paris"), "paʁˈi");
  // The file lists three words but "haricot" twice, and the duplicate collapses, leaving two.
  EXPECT_EQ(lexicon.hAspireWords.size(), 2u);
  EXPECT_TRUE(lexicon.hAspireWords.contains("héros"));
}

TEST(RivaruAneLexiconTest, AnEmptyLowerTableIsTheEmptyLexicon) {
  testsupport::TempDir folder;
  const RivaruAneLexicon lexicon = RivaruAneLexicon::load(folder.write("es_lexicon_cache.json", R"({"lower": {}})"));
  EXPECT_TRUE(lexicon.lower.empty());
  EXPECT_TRUE(lexicon.caseSensitive.empty());
  EXPECT_TRUE(lexicon.hAspireWords.empty());
  EXPECT_TRUE(RivaruAneLexicon::empty().lower.empty());
}

TEST(RivaruAneLexiconTest, BadFilesFailWithTheFileNameAndCause) {
  testsupport::TempDir folder;
  struct Case {
    const char* contents;  // nullptr: no file at all
    const char* cause;     // expected part of the message after the prefix
  };
  const Case cases[] = {
      {nullptr, "couldn't be read"},
      {R"({"caseSensitive": {}, "hAspire": []})", "the key \"lower\" is missing"},
      {R"({"lower": {"a": "a"}})", "\"lower\" is not an object of arrays of strings"},
      {R"({"lower": {"a": [1]}})", "\"lower\" is not an object of arrays of strings"},
      {R"({"lower": {}, "caseSensitive": []})", "\"caseSensitive\" is not an object of arrays of strings"},
      {R"({"lower": {}, "hAspire": {"h": 1}})", "\"hAspire\" is not an array of strings"},
      {R"({"lower": {)", "isn't in the correct format"},
      {R"(["lower"])", "top level is not an object"},
  };
  for (const Case& c : cases) {
    const auto file = folder / "es_lexicon_cache.json";
    // Without this the row with no contents would read the file left by the row before it.
    // Removing a file that does not exist is not an error, so the first pass is fine too.
    std::filesystem::remove(file);
    if (c.contents != nullptr) folder.write("es_lexicon_cache.json", c.contents);
    try {
      RivaruAneLexicon::load(file);
      ADD_FAILURE() << "accepted " << (c.contents ? c.contents : "a missing file");
    } catch (const RivaruAneError& error) {
      EXPECT_EQ(error.kind(), RivaruAneErrorKind::inputProcessingFailed);
      const std::string message = error.what();
      // rfind with position 0 can only match at the start, so this is a prefix test. The prefix
      // holds the bare file name, not the temporary path.
      EXPECT_EQ(message.rfind("RivaruAne input processing failed: Failed to load lexicon cache es_lexicon_cache.json: ", 0), 0u)
          << message;
      EXPECT_NE(message.find(c.cause), std::string::npos) << message;
    }
  }
}

}  // namespace
