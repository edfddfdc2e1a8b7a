// Punctuation normalisation, the tokenizer file's reading and checks, and encoding edges.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "speech/tts/chatterbox/ChatterboxError.hpp"
#include "speech/tts/chatterbox/ChatterboxTokenizer.hpp"
#include "tests/support/ChatterboxForge.hpp"
#include "tests/support/TempDir.hpp"

namespace {

using vocastrand::tts::chatterbox::ChatterboxError;
using vocastrand::tts::chatterbox::ChatterboxTokenizer;
using Ids = std::vector<std::int64_t>;

TEST(ChatterboxTokenizerTest, PuncNormEdges) {
  // The spacing shows the order of steps. Runs of whitespace collapse before punctuation is
  // replaced, so "..." becoming ", " in front of an existing space leaves two spaces.
  // Capitalisation looks at the first character before trimming, so a text with leading spaces
  // stays in lower case. A full stop is added unless the text already ends a sentence, which the
  // ideographic full stop and full-width question mark do and a closing bracket or quote does not.
  const std::pair<std::string, std::string> cases[] = {
      {"", "You need to add some text for me to talk."},
      {"  hello   world", "hello world."},
      {"hello   world", "Hello world."},
      {"wait... what; ok", "Wait,  what,  ok."},
      {" \t\n ", "."},
      {"\u4F60\u597D\u3002", "\u4F60\u597D\u3002"},
      {"Really\uFF1F", "Really\uFF1F"},
      {"Is it (so)", "Is it (so)."},
      {"He said \u201Chi\u201D", "He said \"hi\"."},
      {"It\u2019s a\u2014b\u2013c: d \u2026 e - f ,g", "It's a-b-c, d,  e, f,g."},
      {"\u00E9t\u00E9", "\u00C9t\u00E9."},
      {"ends with space ", "Ends with space."},
      {"Done!", "Done!"},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(ChatterboxTokenizer::puncNorm(input), expected) << input;
}

TEST(ChatterboxTokenizerTest, EncodesTagsSpacesAndWordsWithTheForgedFile) {
  testsupport::TempDir dir;
  testsupport::writeChatterboxTokenizer(dir / "tokenizer.json");
  const ChatterboxTokenizer tokenizer(dir / "tokenizer.json");
  // The forged vocabulary gives [UNK] the id 1, the same number used as a fallback when a
  // vocabulary has no such entry.
  EXPECT_EQ(tokenizer.unkId(), 1);
  // [en] is 300 + 4; "hi" merges; "there" is five letters.
  EXPECT_EQ(tokenizer.encode("Hi there", "EN"), (Ids{304, 50, 2, 29, 17, 14, 27, 14}));
  // A tab produces nothing, a space "[SPACE]".
  EXPECT_EQ(tokenizer.encode("a\tb", "en"), (Ids{304, 10, 11}));
  // The language tag comes first, then a, the space token and b. Compared with the tab case, the
  // id 2 between the letters is the whole difference.
  EXPECT_EQ(tokenizer.encode("a b", "en"), (Ids{304, 10, 2, 11}));
  // Characters outside the vocabulary become [UNK]; "[" that starts no added token is text.
  EXPECT_EQ(tokenizer.encode("a?[x]", "fr"), (Ids{307, 10, 1, 1, 33, 1}));
  // Compatibility decomposition: the ligature becomes two letters, the accent a mark of its word.
  EXPECT_EQ(tokenizer.encode("\uFB01\u00E9", "en"), (Ids{304, 15, 18, 14, 1}));
  // The argument is a number of embedding rows, and an id is valid when it is below it.
  EXPECT_NO_THROW(tokenizer.validate(2454));
  try {
    // With 301 rows the valid ids run from 0 to 300, so [da] at 301 is the first one past the end.
    tokenizer.validate(301);
    ADD_FAILURE() << "validated";
  } catch (const ChatterboxError& error) {
    EXPECT_EQ(std::string(error.what()), "Chatterbox asset is malformed: tokenizer added-token id 301 for '[da]' outside 0..<301");
  }
}

TEST(ChatterboxTokenizerTest, MergeRanksAddedTokenOrderAndUnknownFallback) {
  // Merges may be written as pairs or as space-separated strings. A rank is the entry's index in
  // the list, and the stray 3 is skipped but still takes up index 2, so the repeated "a b" gets
  // rank 3.
  const auto pairs = ChatterboxTokenizer::fromJson(R"({"model": {"vocab": {"a": 5, "b": 6, "ab": 7, "abb": 8},
      "merges": [["a", "b"], ["ab", "b"], 3, ["a", "b"]]},
      "added_tokens": [{"content": "[x]", "id": 9}, {"content": "[xy]", "id": 10}, {"content": "[y]", "id": 11},
                       {"content": "zz", "id": 12}]})");
  const auto strings = ChatterboxTokenizer::fromJson(R"({"model": {"vocab": {"a": 5, "b": 6, "ab": 7, "abb": 8},
      "merges": ["a b", "ab b", 3, "a b"]}})");
  EXPECT_EQ(pairs.mergeRank(), strings.mergeRank());
  EXPECT_EQ(pairs.mergeRank().at("a b"), 3);  // the later duplicate wins
  EXPECT_EQ(pairs.mergeRank().at("ab b"), 1);
  // Added tokens are kept longest first and not in file order, so a search that takes the first
  // match prefers a longer token to a shorter one.
  EXPECT_EQ(pairs.addedTokens(), (std::vector<std::pair<std::string, std::int64_t>>{
                                     {"[xy]", 10}, {"[x]", 9}, {"[y]", 11}, {"zz", 12}}));
  // No "[UNK]": unknown symbols are 1. "abb": rank 1 ("ab b") applies only after "a b" (rank 3).
  EXPECT_EQ(pairs.unkId(), 1);
  // "[q]" is no added token here, so the language tag itself falls apart into three unknown
  // symbols, the leading 1, 1, 1. The text then merges a + b to ab and ab + b to abb, id 8.
  EXPECT_EQ(pairs.encode("abb", "q"), (Ids{1, 1, 1, 8}));
  // The longest added token wins at "["; "zz" does not start with "[" and stays text.
  EXPECT_EQ(pairs.encode("[xy]zz[x]", "q"), (Ids{1, 1, 1, 10, 1, 1, 9}));
}

TEST(ChatterboxTokenizerTest, RefusesMalformedFiles) {
  // A vocab of the wrong JSON type is reported as missing, and a fractional id is refused instead
  // of being rounded. An added token has to carry its id as well as its content.
  const std::pair<std::string, std::string> cases[] = {
      {R"({})", "tokenizer json missing model.vocab"},
      {R"({"model": {}})", "tokenizer json missing model.vocab"},
      {R"({"model": {"vocab": []}})", "tokenizer json missing model.vocab"},
      {R"({"model": {"vocab": {"a": 1.5}}})", "tokenizer json: non-integer id for vocab entry 'a'"},
      {R"({"model": {"vocab": {"a": 1}}, "added_tokens": [{"content": "[x]"}]})",
       "tokenizer json: malformed added_tokens entry"},
      {R"({"model": {"vocab": {"a": 1}}, "added_tokens": [{}]})", "tokenizer json: malformed added_tokens entry"},
  };
  for (const auto& [json, text] : cases) {
    try {
      (void)ChatterboxTokenizer::fromJson(json);
      ADD_FAILURE() << json;
    } catch (const ChatterboxError& error) {
      EXPECT_EQ(std::string(error.what()), "Chatterbox asset is malformed: " + text) << json;
    }
  }
  // Added tokens that are not a list of objects are ignored.
  EXPECT_TRUE(ChatterboxTokenizer::fromJson(R"({"model": {"vocab": {"a": 1}}, "added_tokens": [1]})").addedTokens().empty());
  // Text that is not JSON at all is tested just for throwing; unlike the cases above, neither type
  // nor message is fixed.
  EXPECT_THROW((void)ChatterboxTokenizer::fromJson("{"), std::exception);

  // Parsing and range checking are separate steps, because the number of rows comes from the
  // caller and not from the tokenizer file.
  const auto outOfRange = [](const std::string& json, std::int64_t rows) -> std::string {
    try {
      ChatterboxTokenizer::fromJson(json).validate(rows);
    } catch (const ChatterboxError& error) {
      return error.what();
    }
    return "valid";
  };
  // Four rows allow ids 0 to 3, so an id equal to the row count is already too large.
  EXPECT_EQ(outOfRange(R"({"model": {"vocab": {"a": 4}}})", 4),
            "Chatterbox asset is malformed: tokenizer vocab id 4 for 'a' outside 0..<4");
  // The sole vocabulary entry fits in one row, but the fallback id 1 for unknown symbols needs a
  // second. Without this check, an unknown character would index past the table.
  EXPECT_EQ(outOfRange(R"({"model": {"vocab": {"a": 0}}})", 1),
            "Chatterbox asset is malformed: tokenizer [UNK] id 1 out of range");
  EXPECT_EQ(outOfRange(R"({"model": {"vocab": {"a": 0}}})", 2), "valid");
}

}  // namespace
