/*
 * Checks how LexiconAssetCache turns a JSON file of pronunciations into two tables, read from its
 * "lower" and "caseSensitive" objects. Each test writes its own us_lexicon_cache.json into a
 * temporary folder, calls ensureLoaded with a set of allowed tokens, and then looks at the tables,
 * the loaded flag, the error text or the log. Together they fix the contract that a failed load
 * leaves the cache unloaded and open to another try, while a successful one is final. The number
 * of "Loaded" log lines is the measure of how often the file was really loaded.
 */
#include "speech/frontend/TTS/Shared/LexiconAssetCache.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "speech/frontend/TTS/Shared/TTSError.hpp"
#include "tests/support/RecordingLog.hpp"
#include "tests/support/TempDir.hpp"

namespace {

using vocastrand::frontend::LexiconAssetCache;
using vocastrand::frontend::TTSError;
using Tokens = std::vector<std::string>;

class LexiconAssetCacheTest : public ::testing::Test {
 protected:
  void writeLexicon(const std::string& json) {
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before a load can read it. Opening also truncates, so a second call replaces the
    // earlier JSON.
    std::ofstream(dir.path() / "us_lexicon_cache.json", std::ios::binary) << json;
  }
  // The description ensureLoaded throws, or "" when it does not throw.
  std::string loadError(LexiconAssetCache& cache) {
    // Only TTSError is caught, so an exception of another type escapes and fails the test instead
    // of passing as an error text.
    try {
      cache.ensureLoaded(dir.path(), allowed);
    } catch (const TTSError& error) {
      EXPECT_EQ(error.kind(), vocastrand::frontend::TTSErrorKind::processingFailed);
      return error.what();
    }
    return "";
  }
  size_t loadLines() const {
    size_t count = 0;
    // The bool adds 0 or 1, so warnings or other messages of the same category do not count as
    // loads.
    for (const auto& message : log.messages("LexiconAssetCache")) count += message.starts_with("Loaded lexicon cache: ");
    return count;
  }

  testsupport::TempDir dir;
  testsupport::RecordingLog log;
  // Tokens are compared whole with these members: "ˈ" is allowed by itself, yet a token that joins
  // it to another character is not.
  std::unordered_set<std::string> allowed{"h", "ə", "l", "O", "w", "ɜ", "ɹ", "d", "ˈ", "ʊ"};
};

TEST_F(LexiconAssetCacheTest, FiltersTokensKeepingOrderDuplicatesAndEmptiedWords) {
  writeLexicon(R"({
    "lower": {"hello": ["h", "ə", "l", "O", "l"], "world": ["w", "ɜ", "ɹ", "l", "d"], "xyz": ["x", "y"],
              "stressed": ["ˈs", "t"]},
    "caseSensitive": {"Hello": ["h", "ɛ", "l"], "A": ["A"]},
    "ignored": 42
  })");
  LexiconAssetCache cache;
  // Reading before a load is allowed and gives empty tables. The copy is taken first because the
  // load below fills the cache.
  const auto before = cache.lexicons();
  EXPECT_TRUE(before.word.empty());
  EXPECT_TRUE(before.caseSensitive.empty());

  EXPECT_EQ(loadError(cache), "");
  const auto tables = cache.lexicons();
  EXPECT_EQ(tables.word.at("hello"), (Tokens{"h", "ə", "l", "O", "l"}));
  EXPECT_EQ(tables.word.at("world"), (Tokens{"w", "ɜ", "ɹ", "l", "d"}));
  EXPECT_EQ(tables.word.at("xyz"), Tokens{});      // every token outside the set: kept, empty
  EXPECT_EQ(tables.word.at("stressed"), Tokens{});  // "ˈs" is two characters, not a member
  // "ɛ" is not in the allowed set, so it is dropped from the middle and its neighbours close up in
  // order.
  EXPECT_EQ(tables.caseSensitive.at("Hello"), (Tokens{"h", "l"}));
  EXPECT_EQ(tables.caseSensitive.at("A"), Tokens{});
  EXPECT_TRUE(cache.isLoaded());
  // The logged number covers the "lower" table alone, emptied words included: hello, world, xyz
  // and stressed make 4, while Hello and A are not counted.
  EXPECT_EQ(log.messages("LexiconAssetCache"), std::vector<std::string>{"Loaded lexicon cache: 4 entries"});
}

TEST_F(LexiconAssetCacheTest, KeysAreStoredInNfcSoEitherSpellingFindsTheWord) {
  // "café" written with a combining acute accent in the file.
  writeLexicon("{\"lower\": {\"cafe\\u0301\": [\"h\"]}, \"caseSensitive\": {}}");
  LexiconAssetCache cache;
  cache.ensureLoaded(dir.path(), allowed);
  const auto tables = cache.lexicons();
  // The file spells the last letter as e plus U+0301; the lookup uses the single code point
  // U+00E9, which is a different byte string and matches only if the key was composed on loading.
  EXPECT_EQ(tables.word.count("caf\u00e9"), 1u);
}

TEST_F(LexiconAssetCacheTest, ErrorsHaveTheirExactTexts) {
  LexiconAssetCache cache;
  // This must run before the first writeLexicon, while the folder has no lexicon file.
  EXPECT_EQ(loadError(cache), "Processing failed: Missing lexicon cache (expected us_lexicon_cache.json)");

  // Case-sensitive entries do not rescue a load: "A" keeps its allowed token "h", but with "lower"
  // empty the file still counts as having no entries.
  writeLexicon(R"({"lower": {}, "caseSensitive": {"A": ["h"]}})");
  EXPECT_EQ(loadError(cache), "Processing failed: us_lexicon_cache.json had no entries within the allowed token set");

  struct Case {
    const char* json;
    const char* cause;
  };
  const Case malformed[] = {
      {"not json", "isn't in the correct format"},
      {R"({"lower": {"a": ["h"]}})", "\"caseSensitive\" is missing"},
      {R"({"caseSensitive": {}})", "\"lower\" is missing"},
      {R"({"lower": [], "caseSensitive": {}})", "\"lower\" is not an object"},
      {R"({"lower": {"a": "h"}, "caseSensitive": {}})", "not an array of strings"},
      {R"({"lower": {"a": [1]}, "caseSensitive": {}})", "not an array of strings"},
      {R"([1, 2])", "top level is not an object"},
  };
  // One cache serves all the cases. That works because a failed load does not mark it loaded, so
  // the next call reads the new file.
  for (const Case& c : malformed) {
    SCOPED_TRACE(c.json);
    writeLexicon(c.json);
    const std::string error = loadError(cache);
    EXPECT_TRUE(error.starts_with("Processing failed: Failed to load lexicon cache: ")) << error;
    // Only a fragment of the cause is matched, after the fixed prefix, so the wording around it
    // may vary.
    EXPECT_NE(error.find(c.cause), std::string::npos) << error;
    EXPECT_FALSE(cache.isLoaded());
  }
  EXPECT_EQ(loadLines(), 0u);
}

// Once a load succeeded the cache never reads the file again: not when its case-sensitive table is
// empty (formerly every call re-read the file), and so a later broken file cannot wipe the tables.
TEST_F(LexiconAssetCacheTest, ALoadedCacheKeepsItsTablesEvenWithAnEmptyCaseSensitiveTable) {
  writeLexicon(R"({"lower": {"hello": ["h", "ə"]}, "caseSensitive": {}})");
  LexiconAssetCache cache;
  cache.ensureLoaded(dir.path(), allowed);
  cache.ensureLoaded(dir.path(), allowed);
  EXPECT_EQ(loadLines(), 1u);

  // Loading this file afresh would fail, so an empty error here shows that it was not read;
  // removing the file below makes the same point for a missing one.
  writeLexicon(R"({"lower": {"hello": ["h"]}})");  // "caseSensitive" missing
  EXPECT_EQ(loadError(cache), "");
  std::filesystem::remove(dir.path() / "us_lexicon_cache.json");
  EXPECT_EQ(loadError(cache), "");
  EXPECT_TRUE(cache.isLoaded());
  EXPECT_EQ(cache.lexicons().word.at("hello"), (Tokens{"h", "ə"}));
  EXPECT_EQ(loadLines(), 1u);
}

TEST_F(LexiconAssetCacheTest, AFailedLoadLeavesEarlierStateAndALaterLoadCanSucceed) {
  LexiconAssetCache cache;
  writeLexicon("{broken");
  EXPECT_NE(loadError(cache), "");
  // Well-formed JSON with no words is the second way to fail, and it must leave the cache just as
  // retryable as the parse error above.
  writeLexicon(R"({"lower": {}, "caseSensitive": {}})");
  EXPECT_NE(loadError(cache), "");
  EXPECT_FALSE(cache.isLoaded());
  writeLexicon(R"({"lower": {"world": ["w"]}, "caseSensitive": {"W": ["d"]}})");
  EXPECT_EQ(loadError(cache), "");
  EXPECT_EQ(cache.lexicons().caseSensitive.at("W"), Tokens{"d"});
}

TEST_F(LexiconAssetCacheTest, ConcurrentLoadsReadTheFileOnce) {
  writeLexicon(R"({"lower": {"hello": ["h"]}, "caseSensitive": {}})");
  LexiconAssetCache cache;
  std::vector<std::thread> threads;
  // An exception leaving a thread would end the whole process, so the JSON above has to be
  // loadable.
  for (int i = 0; i < 8; ++i) threads.emplace_back([&] { cache.ensureLoaded(dir.path(), allowed); });
  // All threads must be joined before the count is read and before the cache they hold by
  // reference goes away.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(loadLines(), 1u);
}

}  // namespace
