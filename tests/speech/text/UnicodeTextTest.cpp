/*
 * Checks the Unicode text helpers against expectations written out by hand: grapheme clusters and
 * scalars, canonical equality and the four normalization forms, repair of ill-formed UTF-8,
 * trimming, character categories, and a regex wrapper that takes and returns UTF-8. Four constants
 * give the tests multi-byte input where bytes, scalars and clusters all differ in number. They are
 * spelled as byte escapes, so the composed and decomposed forms of one letter stay distinct. Most
 * tests run a table of rows through one or two calls. They change no shared state, so their order
 * does not matter.
 */
#include <gtest/gtest.h>

#include "speech/text/CanonicalText.hpp"
#include "speech/text/Graphemes.hpp"
#include "speech/text/IcuRegex.hpp"
#include "speech/text/Utf8.hpp"

namespace vocastrand::text {
namespace {

const std::string kEAcuteComposed = "\xC3\xA9";       // é
const std::string kEAcuteDecomposed = "e\xCC\x81";    // e + U+0301
const std::string kFamily = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";  // ZWJ family
const std::string kFlag = "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7";  // regional indicators F R

// The two counts differ wherever one visible character takes several scalars. CR LF is one
// cluster, so "a\r\nb" gives 3 clusters from 4 scalars. The family is three emoji joined by two
// U+200D, 5 scalars, and x and y around it make 7. Regional indicators pair up from the left, so
// two flags in a row are 2 clusters and not one run of 4 scalars.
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
  // ASSERT rather than EXPECT, since the next lines index into the result.
  ASSERT_EQ(parts.size(), 4u);
  EXPECT_EQ(parts[1], kEAcuteDecomposed);
  EXPECT_EQ(parts[2], kFamily);
  // Start and length both count clusters: from cluster 1, two clusters are the accented e and the
  // whole family. A length past the end is cut to what is left, and a start past the end gives an
  // empty string.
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

TEST(CanonicalTextTest, TheFourNormalizationForms) {
  struct Case {
    const char* name;
    std::string text, nfc, nfd, nfkc, nfkd;
  };
  const std::string ligature = "\xEF\xAC\x81";             // U+FB01 fi
  const std::string fullWidthA = "\xEF\xBC\xA1";           // U+FF21
  const std::string circledOne = "\xE2\x91\xA0";           // U+2460
  const std::string angstrom = "\xE2\x84\xAB";             // U+212B, canonically Å
  const std::string ringA = "\xC3\x85", aRing = "A\xCC\x8A";
  // The literal is split because "e" is a hex digit: written in one piece, the \xB2 escape would
  // swallow it.
  const std::string superTwoAcute = "\xC2\xB2" "e\xCC\x81";  // superscript two, e + acute
  // In the singleton row even NFC changes the text: U+212B decomposes to A plus ring and
  // recomposes to U+00C5, not to itself. The last row shows that a byte that is not UTF-8 becomes
  // U+FFFD in each form, so normalizing also repairs.
  const Case cases[] = {
      {"ASCII", "abc", "abc", "abc", "abc", "abc"},
      {"precomposed", kEAcuteComposed, kEAcuteComposed, kEAcuteDecomposed, kEAcuteComposed, kEAcuteDecomposed},
      {"decomposed", kEAcuteDecomposed, kEAcuteComposed, kEAcuteDecomposed, kEAcuteComposed, kEAcuteDecomposed},
      {"ligature", ligature, ligature, ligature, "fi", "fi"},
      {"full width", fullWidthA, fullWidthA, fullWidthA, "A", "A"},
      {"circled digit", circledOne, circledOne, circledOne, "1", "1"},
      {"singleton", angstrom, ringA, aRing, ringA, aRing},
      {"superscript and accent", superTwoAcute, "\xC2\xB2" + kEAcuteComposed, superTwoAcute, "2" + kEAcuteComposed,
       "2" + kEAcuteDecomposed},
      {"ill-formed byte", "a\xFF", "a\xEF\xBF\xBD", "a\xEF\xBF\xBD", "a\xEF\xBF\xBD", "a\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(nfc(c.text), c.nfc);
    EXPECT_EQ(nfd(c.text), c.nfd);
    EXPECT_EQ(nfkc(c.text), c.nfkc);
    EXPECT_EQ(nfkd(c.text), c.nfkd);
  }
}

TEST(Utf8Test, RepairsIllFormedBytesAndKeepsWellFormedText) {
  EXPECT_TRUE(isValidUtf8("caf" + kEAcuteComposed + kFamily));
  // In order: a lead byte without its continuation, an overlong encoding of "/", an encoded
  // surrogate (U+D800), a value above U+10FFFF, and a byte that UTF-8 does not use at all.
  const std::string broken[] = {"\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xF5\x80\x80\x80", "a\xFF" "b"};
  for (const std::string& text : broken) {
    EXPECT_FALSE(isValidUtf8(text));
    const std::string repaired = repairUtf8(text);
    EXPECT_TRUE(isValidUtf8(repaired));
    EXPECT_NE(repaired.find("\xEF\xBF\xBD"), std::string::npos);
  }
  // One bad byte gives exactly one replacement character, and its neighbours are untouched.
  EXPECT_EQ(repairUtf8("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
}

TEST(Utf8Test, TrimsAndLowercasesByUnicodeRules) {
  EXPECT_EQ(trimSpacesAndTabs("\t\xC2\xA0 x y \t"), "x y");  // no-break space is a space separator
  EXPECT_EQ(trimSpacesAndTabs("\nx\n"), "\nx\n");             // line breaks stay
  // U+2028, the line separator, counts as a newline here and goes together with the space before
  // it.
  EXPECT_EQ(trimWhitespaceAndNewlines("\n\r x \xE2\x80\xA8"), "x");
  EXPECT_EQ(lowercased("CARDINAL"), "cardinal");
  EXPECT_EQ(lowercased("\xC3\x89T\xC3\x89"), "\xC3\xA9t\xC3\xA9");  // ÉTÉ
}

TEST(Utf8Test, PunctuationIsTheUnicodePunctuationCategories) {
  for (const char32_t c : {U'.', U'_', U'-', U'(', U')', U'\u00AB', U'\u00BB', U'\u2019', U'\u00BF', U'\u3002', U'\u2026'}) {
    EXPECT_TRUE(isPunctuation(c)) << static_cast<std::uint32_t>(c);
  }
  // "$", "+" and "^" are punctuation to the C function ispunct in the default locale, but Unicode
  // files them under symbols, so they must be refused here and accepted by isSymbol below.
  for (const char32_t c : {U'a', U'7', U' ', U'$', U'\u20AC', U'+', U'^', U'\u2581'}) {
    EXPECT_FALSE(isPunctuation(c)) << static_cast<std::uint32_t>(c);  // letters, digits, spaces, symbols
  }
}

TEST(Utf8Test, SymbolsAreTheUnicodeSymbolCategories) {
  for (const char32_t c : {U'$', U'\u20AC', U'+', U'^', U'<', U'\u00A9', U'\u2581', U'\u221E'}) {
    EXPECT_TRUE(isSymbol(c)) << static_cast<std::uint32_t>(c);
  }
  // The reverse of the trap above: "%" and "," look like symbols but belong to the punctuation
  // categories.
  for (const char32_t c : {U'a', U'7', U' ', U'.', U'%', U',', U'\u00E9'}) {
    EXPECT_FALSE(isSymbol(c)) << static_cast<std::uint32_t>(c);  // letters, digits, spaces, punctuation
  }
}

TEST(Utf8Test, PrefixesOfScalarsAndAsciiText) {
  struct Case {
    std::string text;
    std::size_t count;
    std::string prefix;
    bool ascii;
  };
  // The count is in scalars: 4 of them in the accented word take 5 bytes. A count above the length
  // returns the whole text. The ill-formed byte is passed through as it stands, not repaired.
  const Case cases[] = {
      {"", 3, "", true},
      {"abc", 2, "ab", true},
      {"abc", 9, "abc", true},
      {"caf" + kEAcuteComposed + "!", 4, "caf" + kEAcuteComposed, false},
      {kFamily, 1, "\xF0\x9F\x91\xA8", false},  // scalars, not clusters
      {"a\xFF" "bc", 2, "a\xFF", false},         // an ill-formed byte counts as one
  };
  for (const Case& c : cases) {
    EXPECT_EQ(scalarPrefix(c.text, c.count), c.prefix) << c.text;
    EXPECT_EQ(isAscii(c.text), c.ascii) << c.text;
  }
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
  // begin() must be a byte offset for substr to work. The family takes 18 bytes, " 42 " 4, the
  // accented letter 2, "7 " 2 and the emoji 4, so "99" starts at byte 30. In UTF-16 units the same
  // place is 17, which would cut the string far too early.
  EXPECT_EQ(text.substr(matches[2].begin()), "99");
}

TEST(IcuRegexTest, RewritesFromTheLastMatchAndKeepsDeclinedMatches) {
  // The lookbehind keeps the 2 of "a2" from matching. Group 2 is optional: where the x is absent
  // the callback receives an empty string, hence "<1|>" in the result.
  const IcuRegex number("(?<![A-Za-z])([0-9]+)(x)?");
  const std::string text = "\xF0\x9F\x98\x80" "1 a2 33x 4";
  const std::string out = number.rewrite(text, [](const std::vector<std::string>& groups) -> std::optional<std::string> {
    // An empty optional declines the match, and its text stays in the output as it was.
    if (groups[1] == "4") return std::nullopt;
    return "<" + groups[1] + "|" + groups[2] + ">";
  });
  EXPECT_EQ(out, "\xF0\x9F\x98\x80" "<1|> a2 <33|x> 4");
}

TEST(IcuRegexTest, SupportsIcuSyntaxAndOptions) {
  // \p{L} covers letters outside ASCII, so the accented e in front of the parenthesis blocks the
  // match just as a plain letter would.
  const IcuRegex letters("(?<!\\p{L})\\(([ivx]{1,7})\\)");
  EXPECT_TRUE(letters.firstMatch("see (iv) now").has_value());
  EXPECT_FALSE(letters.firstMatch(kEAcuteComposed + "(iv)").has_value());
  const IcuRegex lineStart("^x", IcuRegex::multiline);
  // With multiline, ^ also matches after a line feed. The third line begins with a space, so only
  // two of the three x count.
  EXPECT_EQ(lineStart.findAll("x\nx\n x").size(), 2u);
  const IcuRegex tag("<sub>", IcuRegex::caseInsensitive);
  EXPECT_TRUE(tag.matchesWhole("<SUB>"));
  EXPECT_FALSE(tag.matchesWhole("<SUB> "));
  // A bad pattern is reported by the constructor, before there is any text to search.
  EXPECT_THROW(IcuRegex("(unclosed"), std::invalid_argument);
}

}  // namespace
}  // namespace vocastrand::text
