#include <gtest/gtest.h>

#include "speech/text/CanonicalText.hpp"
#include "speech/text/Graphemes.hpp"
#include "speech/text/IcuRegex.hpp"
#include "speech/text/Utf8.hpp"

namespace vocastrand::frontend {
namespace {

const std::string kEAcuteComposed = "\xC3\xA9";       // é
const std::string kEAcuteDecomposed = "e\xCC\x81";    // e + U+0301
const std::string kFamily = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";  // ZWJ family
const std::string kFlag = "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7";  // regional indicators F R

TEST(GraphemesTest, CountsUserPerceivedCharacters) {
  struct Case {
    std::string text;
    std::size_t clusters;
    std::size_t scalars;
  };
  const Case cases[] = {
      {"", 0, 0},
      {"abc", 3, 3},
      {"a\r\nb", 3, 4},
      {kEAcuteDecomposed, 1, 2},
      {"x" + kFamily + "y", 3, 7},
      {kFlag + kFlag, 2, 4},
      {"\xE0\xA4\xA8\xE0\xA4\xBF", 1, 2},  // Devanagari ni: consonant + vowel sign
  };
  for (const Case& c : cases) {
    EXPECT_EQ(graphemeCount(c.text), c.clusters) << c.text;
    EXPECT_EQ(scalarCount(c.text), c.scalars) << c.text;
  }
}

TEST(GraphemesTest, SlicesWholeClusters) {
  const std::string text = "a" + kEAcuteDecomposed + kFamily + "z";
  const auto parts = graphemes(text);
  ASSERT_EQ(parts.size(), 4u);
  EXPECT_EQ(parts[1], kEAcuteDecomposed);
  EXPECT_EQ(parts[2], kFamily);
  EXPECT_EQ(graphemeSlice(text, 1, 2), kEAcuteDecomposed + kFamily);
  EXPECT_EQ(graphemeSlice(text, 3, 10), "z");
  EXPECT_EQ(graphemeSlice(text, 9, 1), "");
}

TEST(CanonicalTextTest, EquivalentSpellingsCompareEqualAndShareAKey) {
  EXPECT_TRUE(canonicallyEqual(kEAcuteComposed, kEAcuteDecomposed));
  EXPECT_EQ(nfcKey(kEAcuteDecomposed), kEAcuteComposed);
  EXPECT_EQ(nfcKey("caf" + kEAcuteDecomposed), "caf" + kEAcuteComposed);
  EXPECT_FALSE(canonicallyEqual("e", kEAcuteComposed));
  // Compatibility forms are not canonical equivalents: the "fi" ligature stays itself.
  EXPECT_FALSE(canonicallyEqual("\xEF\xAC\x81", "fi"));
}

TEST(Utf8Test, RepairsIllFormedBytesAndKeepsWellFormedText) {
  EXPECT_TRUE(isValidUtf8("caf" + kEAcuteComposed + kFamily));
  const std::string broken[] = {"\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xF5\x80\x80\x80", "a\xFF" "b"};
  for (const std::string& text : broken) {
    EXPECT_FALSE(isValidUtf8(text));
    const std::string repaired = repairUtf8(text);
    EXPECT_TRUE(isValidUtf8(repaired));
    EXPECT_NE(repaired.find("\xEF\xBF\xBD"), std::string::npos);
  }
  EXPECT_EQ(repairUtf8("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
}

TEST(Utf8Test, TrimsAndLowercasesByUnicodeRules) {
  EXPECT_EQ(trimSpacesAndTabs("\t\xC2\xA0 x y \t"), "x y");  // no-break space is a space separator
  EXPECT_EQ(trimSpacesAndTabs("\nx\n"), "\nx\n");             // line breaks stay
  EXPECT_EQ(trimWhitespaceAndNewlines("\n\r x \xE2\x80\xA8"), "x");
  EXPECT_EQ(lowercased("CARDINAL"), "cardinal");
  EXPECT_EQ(lowercased("\xC3\x89T\xC3\x89"), "\xC3\xA9t\xC3\xA9");  // ÉTÉ
}

TEST(IcuRegexTest, ReportsUtf8OffsetsAcrossMultiByteAndAstralText) {
  // Each emoji is two UTF-16 units and four UTF-8 bytes; the offsets must still land on bytes.
  const std::string text = kFamily + " 42 " + kEAcuteComposed + "7 \xF0\x9F\x98\x80" "99";
  const IcuRegex digits("([0-9]+)");
  const auto matches = digits.findAll(text);
  ASSERT_EQ(matches.size(), 3u);
  EXPECT_EQ(matches[0].group(text, 1), "42");
  EXPECT_EQ(matches[1].group(text, 0), "7");
  EXPECT_EQ(matches[2].group(text, 0), "99");
  EXPECT_EQ(text.substr(matches[2].begin()), "99");
}

TEST(IcuRegexTest, RewritesFromTheLastMatchAndKeepsDeclinedMatches) {
  const IcuRegex number("(?<![A-Za-z])([0-9]+)(x)?");
  const std::string text = "\xF0\x9F\x98\x80" "1 a2 33x 4";
  const std::string out = number.rewrite(text, [](const std::vector<std::string>& groups) -> std::optional<std::string> {
    if (groups[1] == "4") return std::nullopt;
    return "<" + groups[1] + "|" + groups[2] + ">";
  });
  EXPECT_EQ(out, "\xF0\x9F\x98\x80" "<1|> a2 <33|x> 4");
}

TEST(IcuRegexTest, SupportsIcuSyntaxAndOptions) {
  const IcuRegex letters("(?<!\\p{L})\\(([ivx]{1,7})\\)");
  EXPECT_TRUE(letters.firstMatch("see (iv) now").has_value());
  EXPECT_FALSE(letters.firstMatch(kEAcuteComposed + "(iv)").has_value());
  const IcuRegex lineStart("^x", IcuRegex::multiline);
  EXPECT_EQ(lineStart.findAll("x\nx\n x").size(), 2u);
  const IcuRegex tag("<sub>", IcuRegex::caseInsensitive);
  EXPECT_TRUE(tag.matchesWhole("<SUB>"));
  EXPECT_FALSE(tag.matchesWhole("<SUB> "));
  EXPECT_THROW(IcuRegex("(unclosed"), std::invalid_argument);
}

}  // namespace
}  // namespace vocastrand::frontend
