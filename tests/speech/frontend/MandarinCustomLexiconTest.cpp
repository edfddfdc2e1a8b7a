/*
 * Checks the user's Mandarin word list and the handling of the erhua suffix 儿. Text lines are
 * parsed into a map from word to tokens, each token being a pinyin Syllable or a verbatim Bopomofo
 * string; lexicons can then be merged and searched for the longest word at a position in a list of
 * graphemes. Faults surface as RivaruAneError with exact texts, which the tests compare in full.
 * The last two tests cover MandarinErhua, where isSuffix decides whether a final 儿 is a suffix and
 * merge folds marked suffixes into the syllable before.
 */
#include "speech/frontend/TTS/RivaruAne/G2P/Mandarin/MandarinCustomLexicon.hpp"

#include <gtest/gtest.h>

#include "speech/frontend/TTS/RivaruAne/RivaruAneError.hpp"
#include "speech/text/Graphemes.hpp"
#include "tests/support/TempDir.hpp"
#include "tests/support/Thrown.hpp"

namespace {

using vocastrand::text::graphemes;
using vocastrand::frontend::MandarinCustomLexicon;
using vocastrand::frontend::MandarinErhua;
using vocastrand::frontend::RivaruAneError;
using Syllable = vocastrand::frontend::MandarinPinyinNormalizer::Syllable;
using Bopomofo = MandarinCustomLexicon::Bopomofo;
using Tokens = MandarinCustomLexicon::Tokens;

// Gives the description of the error that parse throws, or "" when it accepts the text, so an
// unexpectedly accepted case shows up as a plain mismatch.
std::string failureOf(std::string_view text) {
  const auto error = testsupport::thrownBy<RivaruAneError>([&] { MandarinCustomLexicon::parse(text); });
  return error ? error->description() : "";
}

const std::string kPrefix = "RivaruAne input processing failed: MandarinCustomLexicon: ";

TEST(MandarinCustomLexiconTest, ParsesWordsWithPinyinAndBopomofoTokens) {
  const MandarinCustomLexicon lexicon = MandarinCustomLexicon::parse(
      "# my words\n"
      "\n"
      "  重庆\tchong2   qing4  \n"
      "行长 HANG2 zhang3\r\n"
      "绿 lü4\n"
      "卡拉OK ka3 la1 @ㄛ1ㄎ为1\n"
      "#号 hao4\n"
      "   # indented comment\n");
  // The four entries are 重庆, 行长, 绿 and 卡拉OK.
  EXPECT_EQ(lexicon.count(), 4u);  // "#号" is a comment line
  // Length is counted in characters, not bytes: 卡拉OK is 4 characters but 8 bytes in UTF-8.
  EXPECT_EQ(lexicon.maxKeyCharCount(), 4u);
  EXPECT_EQ(lexicon.entries().at("重庆"), (Tokens{Syllable{"chong", 2}, Syllable{"qing", 4}}));
  // Pinyin is lowercased, and the carriage return of the CRLF ending does not stick to the last
  // token.
  EXPECT_EQ(lexicon.entries().at("行长"), (Tokens{Syllable{"hang", 2}, Syllable{"zhang", 3}}));
  // The "@" only marks the token as bopomofo and is not stored; what follows is kept as written.
  EXPECT_EQ(lexicon.entries().at("卡拉OK"), (Tokens{Syllable{"ka", 3}, Syllable{"la", 1}, Bopomofo{"ㄛ1ㄎ为1"}}));
  // "ü" is stored as "v", so lü4 becomes the base "lv" with tone 4.
  EXPECT_EQ(lexicon.entries().at("绿"), (Tokens{Syllable{"lv", 4}}));
  EXPECT_TRUE(MandarinCustomLexicon::parse("").isEmpty());
  EXPECT_EQ(MandarinCustomLexicon::parse("# nothing\n\n"), MandarinCustomLexicon::empty());
}

TEST(MandarinCustomLexiconTest, FaultsNameTheirTrueLineWordAndToken) {
  struct Case {
    const char* text;
    std::string message;
  };
  const Case cases[] = {
      {"   \n# note\n好\n", "line 3 has no tokens: '好'"},
      {"  孤单  \n", "line 1 has no tokens: '孤单'"},
      {"你好 ni3 hao3\n\n\n\n你好 ni2 hao3\n", "duplicate word '你好' on line 5"},
      {"你 @\n", "'你' has a bare '@' token"},
      {"你 @ㄋx3\n", "'你' bopomofo token contains char 'x' that is not in the v1.1-zh vocab"},
      {"你 ni\n", "'你' has invalid pinyin token 'ni' (expected base+tone-digit, e.g. 'zi4')"},
      {"你 ni0\n", "'你' has invalid pinyin token 'ni0' (expected base+tone-digit, e.g. 'zi4')"},
      {"哟 yo1\n", "'哟' token 'yo1' parsed but MandarinBopomofoMap can't encode it"},
  };
  for (const Case& c : cases) EXPECT_EQ(failureOf(c.text), kPrefix + c.message) << c.text;

  // Entries given as token lists have no source lines, so these messages name the word alone.
  const auto noTokens = testsupport::thrownBy<RivaruAneError>(
      [] { MandarinCustomLexicon::fromTokenTexts({{"好", {}}}); });
  EXPECT_EQ(noTokens->description(), kPrefix + "'好' has no tokens");
  const auto emptyWord = testsupport::thrownBy<RivaruAneError>(
      [] { MandarinCustomLexicon::fromTokenTexts({{"", {"hao3"}}}); });
  EXPECT_EQ(emptyWord->description(), kPrefix + "empty word");
  const auto emptyToken = testsupport::thrownBy<RivaruAneError>(
      [] { MandarinCustomLexicon::fromTokenTexts({{"好", {""}}}); });
  EXPECT_EQ(emptyToken->description(), kPrefix + "'好' has an empty token");
}

TEST(MandarinCustomLexiconTest, LoadsFilesAndRefusesBadBytes) {
  testsupport::TempDir folder;
  EXPECT_EQ(MandarinCustomLexicon::load(folder.write("words.txt", "长城 chang2 cheng2\n")).count(), 1u);
  // The byte 0xFF cannot occur in UTF-8. It stands where a token would, yet the error concerns the
  // file's encoding and gives its path, not a pinyin fault.
  const auto bad = folder.write("bad.txt", "长城 \xFF\n");
  const auto error = testsupport::thrownBy<RivaruAneError>([&] { MandarinCustomLexicon::load(bad); });
  EXPECT_EQ(error->description(), kPrefix + "file is not valid UTF-8 at " + bad.string());
  // A missing file is reported by the filesystem exception, not wrapped in RivaruAneError.
  EXPECT_THROW(MandarinCustomLexicon::load(folder / "missing.txt"), std::filesystem::filesystem_error);
}

TEST(MandarinCustomLexiconTest, MergingAndLongestMatch) {
  const auto first = MandarinCustomLexicon::parse("银行 yin2 hang2\n银 yin2\n");
  const auto second = MandarinCustomLexicon::parse("银行 @ㄧ阴2ㄏㄤ2\n中国银行 zhong1 guo2 yin2 hang2\n");
  // On a shared word the argument wins: 银行 takes its bopomofo from second. The union is 银行, 银 and
  // 中国银行, and the last of these raises the longest key from 2 to 4.
  const auto merged = first.merged(second);
  EXPECT_EQ(merged.count(), 3u);
  EXPECT_EQ(merged.maxKeyCharCount(), 4u);
  EXPECT_EQ(merged.entries().at("银行"), (Tokens{Bopomofo{"ㄧ阴2ㄏㄤ2"}}));

  // The graphemes are views into this string, so it must outlive them. Their indices are 在 0, 银 1,
  // 行 2, 中 3, 国 4, 银 5, 行 6, 银 7.
  const std::string text = "在银行中国银行银";
  const auto chars = graphemes(text);
  const auto atBank = first.longestMatch(chars, 1);
  ASSERT_TRUE(atBank);
  EXPECT_EQ(atBank->length, 2u);  // 银行 wins over 银
  // At the last character 银行 no longer fits, so the shorter key 银 matches.
  EXPECT_EQ(first.longestMatch(chars, 7)->length, 1u);
  EXPECT_FALSE(first.longestMatch(chars, 0));
  // Index 8 is one past the end and gives no match instead of reading beyond the list.
  EXPECT_FALSE(first.longestMatch(chars, 8));
  EXPECT_EQ(merged.longestMatch(chars, 3)->length, 4u);
  EXPECT_FALSE(MandarinCustomLexicon::empty().longestMatch(chars, 1));
}

// The views point into the argument, which must outlive the result; the string literals passed
// here do.
std::vector<std::string_view> chars(const char* text) { return graphemes(text); }

TEST(MandarinCustomLexiconTest, ErhuaSuffixDecisions) {
  struct Case {
    const char* word;
    const char* preceding;
    bool suffix;
  };
  // With 儿 as the whole word, the text before it decides: 女 before it completes a listed word and
  // keeps the syllable, 一会 does not, and no context at all means no suffix. The form 兒 is treated
  // alike, so 我们女 plus 兒 is also kept.
  const Case cases[] = {
      {"女儿", "", false},      {"婴幼儿", "", false},   {"小婴幼儿", "", false},  // ends in a listed word
      {"花儿", "", false},      {"这儿", "", true},      {"玩儿", "", true},
      {"小院儿", "", true},     {"媳妇兒", "", true},    {"好", "", false},
      {"儿", "", false},        {"儿", "一会", true},    {"儿", "女", false},      // 女儿 from context
      {"兒", "我们女", false},  {"儿", "幼", false},     {"儿", "一点", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MandarinErhua::isSuffix(chars(c.word), chars(c.preceding)), c.suffix) << c.preceding << "|" << c.word;
  }
  EXPECT_FALSE(MandarinErhua::isSuffix({}, chars("你")));
}

TEST(MandarinCustomLexiconTest, ErhuaMergesSuffixesIntoTheSyllableBefore) {
  // The fourth field marks 儿 as a suffix on input; merge removes that syllable and sets the third
  // field on the one before, which keeps its own tone.
  std::vector<Syllable> hua = {{"hua", 1}, {"er", 2, false, true}};
  MandarinErhua::merge(hua);
  EXPECT_EQ(hua, (std::vector<Syllable>{{"hua", 1, true, false}}));

  // A suffix is not folded into a syllable that is itself "er", so both remain.
  std::vector<Syllable> erEr = {{"er", 2}, {"er", 2, false, true}};
  MandarinErhua::merge(erEr);
  EXPECT_EQ(erEr.size(), 2u);

  // The mark decides, not the spelling: an "er" without it stays a full syllable.
  std::vector<Syllable> unmarked = {{"nv", 3}, {"er", 2}};
  MandarinErhua::merge(unmarked);
  EXPECT_EQ(unmarked.size(), 2u);

  // Several suffixes merge in one pass, whatever their tone: five syllables become three.
  std::vector<Syllable> two = {{"yi", 1}, {"dian", 3}, {"er", 5, false, true}, {"wan", 2}, {"er", 2, false, true}};
  MandarinErhua::merge(two);
  EXPECT_EQ(two, (std::vector<Syllable>{{"yi", 1}, {"dian", 3, true, false}, {"wan", 2, true, false}}));

  // With no syllable in front to take it, a marked suffix stays in place.
  std::vector<Syllable> leading = {{"er", 2, false, true}, {"hao", 3}};
  MandarinErhua::merge(leading);
  EXPECT_EQ(leading.size(), 2u);
}

}  // namespace
