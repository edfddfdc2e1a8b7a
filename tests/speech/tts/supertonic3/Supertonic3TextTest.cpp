// Supertonic-3 text preparation: chunking, the prepared form of a text, id rows and masks, and
// the second split that keeps every chunk inside the model's 128-scalar row.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "speech/text/Graphemes.hpp"
#include "speech/text/Utf8.hpp"
#include "speech/tts/supertonic3/Supertonic3Error.hpp"
#include "speech/tts/supertonic3/Supertonic3TextChunker.hpp"
#include "speech/tts/supertonic3/Supertonic3UnicodeProcessor.hpp"
#include "tests/support/Thrown.hpp"

namespace {

using namespace vocastrand::tts::supertonic3;
namespace text = vocastrand::text;
using Chunks = std::vector<std::string>;
using testsupport::thrownBy;

std::string repeated(std::string_view piece, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += piece;
  return out;
}

TEST(Supertonic3TextTest, ChunksAtParagraphsSentencesCommasAndWords) {
  const std::string twoSentences = "The quick brown fox jumps over it. Then the lazy dog sleeps all day.";
  const std::string commas = "alpha beta gamma delta epsilon, zeta eta theta iota kappa lambda, mu nu xi omicron pi rho sigma";
  const std::string url = "https://example.com/" + repeated("abcdefghij", 6);  // 80 characters, one word
  const std::string japanese = repeated("\u3042\u3044\u3046\u3048\u304A", 30);  // 150 kana, no spaces or ASCII marks
  struct Case {
    const char* name;
    std::string text;
    std::size_t maxLen;
    Chunks chunks;
  };
  const Case cases[] = {
      {"empty", "", 70, {}},
      {"white space only", " \n\t \n", 70, {}},
      {"two sentences that fit", twoSentences, 70, {twoSentences}},
      {"two sentences over the CJK limit", twoSentences, 57,
       {"The quick brown fox jumps over it.", "Then the lazy dog sleeps all day."}},
      {"abbreviation", "Dr. Smith arrived. He sat down.", 20, {"Dr. Smith arrived.", "He sat down."}},
      {"mark without white space", "Hello world.Next", 15, {"Hello", "world.Next"}},
      {"doubled marks", "Wow!! Really", 8, {"Wow!!", "Really"}},
      {"paragraphs are never joined", "First.\n   \nSecond.", 70, {"First.", "Second."}},
      {"a single newline keeps one chunk", "First.\nSecond.", 70, {"First.\nSecond."}},
      {"commas", commas, 70,
       {"alpha beta gamma delta epsilon, zeta eta theta iota kappa lambda", "mu nu xi omicron pi rho sigma"}},
      {"long word stays whole", url, 70, {url}},
      {"Japanese without spaces", japanese, 57, {japanese}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Supertonic3TextChunker::chunk(c.text, c.maxLen), c.chunks);
  }
  EXPECT_EQ(text::graphemeCount(url), 80u);
  // Lengths are characters as read: 60 e's with a combining accent fit a limit of 60.
  const std::string accented = repeated("e\u0301", 60);
  EXPECT_EQ(Supertonic3TextChunker::chunk(accented, 60), Chunks{accented});
}

TEST(Supertonic3TextTest, PreparesTexts) {
  struct Case {
    const char* name;
    std::string text;
    std::string prepared;
  };
  const Case cases[] = {
      {"emoji dropped, spaces collapsed, full stop added", "Hello \U0001F600 world", "<en>Hello world.</en>"},
      {"curly quotes become straight, no full stop", "He said \u201Chi\u201D", "<en>He said \"hi\"</en>"},
      {"expansion", "e.g., this is it", "<en>for example, this is it.</en>"},
      {"space before marks", "a , b !", "<en>a, b!</en>"},
      {"empty", "", "<en></en>"},
      {"at sign and symbols", "mail@home \u00A9 [x] a\\b", "<en>mail at home x ab.</en>"},
      {"doubled quotes collapse after the space before them goes", "say ''yes''", "<en>say'yes'</en>"},
      {"dashes and arrows", "a\u2013b\u2014c \u2192 d", "<en>a-b-c d.</en>"},
      // NFKD first: U+2011 becomes U+2010 (kept), the acute accent a space and a combining
      // accent, the ellipsis three full stops.
      {"non-breaking hyphen", "a\u2011b", "<en>a\u2010b.</en>"},
      {"acute accent", "a\u00B4", "<en>a \u0301.</en>"},
      {"ellipsis", "wait\u2026", "<en>wait...</en>"},
      {"full width and ligature", "\uFF21\uFB01", "<en>Afi.</en>"},
      {"CJK end mark", "\u3053\u3093\u306B\u3061\u306F\u3002", "<ja>\u3053\u3093\u306B\u3061\u306F\u3002</ja>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string language = c.prepared.substr(1, 2);
    EXPECT_EQ(Supertonic3UnicodeProcessor::preprocess(c.text, language), c.prepared);
  }
  EXPECT_EQ(Supertonic3UnicodeProcessor::preparedLength("", "en"), 9u);
  // A Korean syllable decomposes into three jamo.
  EXPECT_EQ(Supertonic3UnicodeProcessor::preparedLength("\uD55C", "ko"), 9u + 3u + 1u);
}

TEST(Supertonic3TextTest, EncodesIdsPerScalarWithMaskAndMinusOneOutsideTheTable) {
  // The table maps scalar v to 1000 + v below 0x80; everything else is outside it.
  std::vector<std::int64_t> indexer(0x80);
  for (std::size_t v = 0; v < indexer.size(); ++v) indexer[v] = 1000 + static_cast<std::int64_t>(v);
  const Supertonic3UnicodeProcessor processor(indexer);
  const auto encoded = processor.encode({"Hi", "\u00E9"}, {"en", "fr"});
  ASSERT_EQ(encoded.ids.size(), 2u);
  ASSERT_EQ(encoded.ids[0].size(), 128u);
  const std::string first = "<en>Hi.</en>";
  for (std::size_t i = 0; i < 128; ++i) {
    const std::int64_t expected = i < first.size() ? 1000 + first[i] : 0;
    EXPECT_EQ(encoded.ids[0][i], expected) << i;
    EXPECT_EQ(encoded.mask[0].size(), 1u);
    EXPECT_EQ(encoded.mask[0][0][i], i < first.size() ? 1.0F : 0.0F) << i;
  }
  // é decomposes into e and U+0301, which lies outside the table.
  const std::vector<std::int64_t> second{1000 + '<', 1000 + 'f', 1000 + 'r', 1000 + '>', 1000 + 'e', -1, 1000 + '.'};
  EXPECT_EQ(std::vector<std::int64_t>(encoded.ids[1].begin(), encoded.ids[1].begin() + 7), second);
  EXPECT_EQ(encoded.preparedLengths, (std::vector<std::size_t>{first.size(), 12u}));

  // Over 128 scalars: cut at 128 in ids and mask; the uncut length is reported.
  const auto long_ = processor.encode({repeated("a", 200)}, {"en"});
  EXPECT_EQ(long_.preparedLengths[0], 4u + 200u + 1u + 5u);
  EXPECT_EQ(long_.ids[0][127], 1000 + 'a');
  EXPECT_EQ(long_.mask[0][0], std::vector<float>(128, 1.0F));

  for (const char* language : {"xx", "EN"}) {
    const auto error = thrownBy<Supertonic3Error>([&] { processor.encode({"a", "b"}, {"en", language}); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), Supertonic3ErrorKind::unsupportedLanguage);
    EXPECT_TRUE(std::string(error->what()).starts_with("Supertonic3 unsupported language '" + std::string(language) + "'"));
  }
  EXPECT_THROW(processor.encode({"a", "b"}, {"en"}), std::invalid_argument);
  EXPECT_EQ(Supertonic3UnicodeProcessor::mask({0, 3, 9}, 4),
            (std::vector<std::vector<std::vector<float>>>{{{0, 0, 0, 0}}, {{1, 1, 1, 0}}, {{1, 1, 1, 1}}}));
}

TEST(Supertonic3TextTest, LongChunksAreSplitAgainWithoutLosingText) {
  const auto measure = [](std::string_view piece) { return Supertonic3UnicodeProcessor::preparedLength(piece, "ja"); };
  const std::string clause = repeated("\u3042\u3044\u3046\u3048\u304A", 8) + "\u3001";  // 41 characters
  const std::string clauses = repeated(clause, 5);                                       // 205 characters
  const std::string unbroken = repeated("\u304B", 300);
  const std::string words = repeated("word ", 40);
  struct Case {
    const char* name;
    std::string chunk;
    std::size_t pieces;
  };
  const Case cases[] = {
      {"fits", "\u3042\u3044", 1},
      {"at clause marks", clauses, 3},   // two clauses (82 + 9 + 1 scalars) fit, three do not
      {"between clusters", unbroken, 3},  // 118 characters per piece
      {"between words", words, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto pieces = Supertonic3TextChunker::fitted({c.chunk}, 128, measure);
    EXPECT_EQ(pieces.size(), c.pieces);
    std::string joined;
    for (const auto& piece : pieces) {
      EXPECT_LE(measure(piece), 128u) << piece;
      joined += piece;
    }
    std::string expected = c.chunk;
    if (c.chunk == words) {  // words come back joined by single spaces, the trailing one trimmed
      std::erase(expected, ' ');
      std::erase(joined, ' ');
    }
    EXPECT_EQ(joined, expected);
  }
  // A chunk that fits is not touched, and the order of chunks is kept.
  EXPECT_EQ(Supertonic3TextChunker::fitted({"b", clauses, "c"}, 128, measure).front(), "b");
  EXPECT_EQ(Supertonic3TextChunker::fitted({"b", clauses, "c"}, 128, measure).back(), "c");

  // One character too long on its own: nothing to split.
  const std::string stacked = "a" + repeated("\u0301", 130);
  const auto error = thrownBy<Supertonic3Error>([&] { Supertonic3TextChunker::fitted({stacked}, 128, measure); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind(), Supertonic3ErrorKind::textTooLong);
  EXPECT_STREQ(error->what(), "Supertonic3 input chunk has 141 chars; max chunk length is 128.");
}

}  // namespace
