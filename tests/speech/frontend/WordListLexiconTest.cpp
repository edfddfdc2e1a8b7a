// The lexicon and the phonemizer over the whole Debian word list (about 100,000 words), with a
// made-up pronunciation per word: every word must come back from the tables, never from the
// fallback.
#include <gtest/gtest.h>

#include <fstream>

#include "speech/frontend/TTS/RivaruAne/G2P/English/RivaruAneEnglishPhonemizer.hpp"
#include "speech/frontend/TTS/Shared/LexiconAssetCache.hpp"
#include "tests/support/TempDir.hpp"
#include "tests/support/WordListLexicon.hpp"

namespace {

using vocastrand::frontend::LexiconAssetCache;
using vocastrand::frontend::RivaruAneEnglishPhonemizer;

TEST(WordListLexicon, EveryListedWordResolvesFromTheTables) {
  const testsupport::WordListLexicon fixture = testsupport::buildWordListLexicon();
  ASSERT_GT(fixture.words.size(), 90000u);
  testsupport::TempDir dir;
  std::ofstream(dir.path() / "us_lexicon_cache.json") << fixture.json;

  LexiconAssetCache cache;
  cache.ensureLoaded(dir.path(), fixture.symbols);
  const auto tables = cache.lexicons();
  EXPECT_EQ(tables.word.size() + tables.caseSensitive.size(), fixture.words.size());

  const RivaruAneEnglishPhonemizer phonemizer(tables.word, tables.caseSensitive, {}, {"."});
  size_t fallbackCalls = 0;
  const RivaruAneEnglishPhonemizer::Fallback fallback = [&](const std::string&) {
    ++fallbackCalls;
    return std::optional<std::vector<std::string>>();
  };
  size_t checked = 0;
  for (const std::string& word : fixture.words) {
    if (word == "US" || word == "AI") continue;  // always spelled letter by letter
    const auto phonemes = phonemizer.resolveWord(word, true, fallback);
    ASSERT_EQ(phonemes, testsupport::WordListLexicon::phonemesOf(word)) << word;
    ++checked;
  }
  EXPECT_GT(checked, 90000u);
  EXPECT_EQ(fallbackCalls, 0u);

  // Whole texts of listed words, split and joined by phonemize.
  std::string text;
  std::string expected;
  for (size_t i = 0; i < 400; ++i) {
    const std::string& word = fixture.words[(i * 257) % fixture.words.size()];
    if (word == "US" || word == "AI") continue;
    text += word + " ";
    expected += (expected.empty() ? "" : " ") + testsupport::WordListLexicon::phonemesOf(word);
  }
  EXPECT_EQ(phonemizer.phonemize(text + ".", fallback), expected + ".");
  EXPECT_EQ(fallbackCalls, 0u);
}

}  // namespace
