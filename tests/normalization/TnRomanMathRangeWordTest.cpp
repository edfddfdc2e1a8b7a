/*
 * Checks the parsers for abbreviations, roman numerals, equations, ranges and words containing
 * symbols or digits. Each gets a table of written text and expected words, with kDeclines where
 * the parser must leave the text to others. The roman helpers is_canonical_upper and numeral_value
 * are also tested on their own, because the rule for names depends on both the spelling and the
 * value of a numeral.
 */
#include <gtest/gtest.h>

#include "normalization/src/tn/en/date.hpp"
#include "normalization/src/tn/en/math.hpp"
#include "normalization/src/tn/en/range.hpp"
#include "normalization/src/tn/en/roman.hpp"
#include "normalization/src/tn/en/whitelist.hpp"
#include "normalization/src/tn/en/word.hpp"
#include "tests/normalization/TnClassCases.hpp"

using tn_test::kDeclines;

namespace {

// Entries match by exact case, so "Dr." reads and "dr." does not, while outer spaces are ignored.
// Initials are a separate pattern: at least two capitals, each followed by a dot, with spaces
// allowed between them. That is why "A." and "U.SA." decline.
TN_CLASS_TABLE(Whitelist, tn::en::whitelist::parse,
               {"Dr.", "doctor"}, {"Dr", "doctor"}, {"Mrs.", "misses"}, {"e.g.", "for example"},
               {"401(k)", "four oh one k"}, {"approx.", "approximately"}, {"tv", "TV"}, {"ssn", "SSN"},
               {" Ltd. ", "limited"}, {"dr.", kDeclines}, {"U.S.A.", "USA"}, {"U. S. A.", "USA"},
               {"J.R.R.", "JRR"}, {"U.S.", "US"}, {"U.s.", kDeclines}, {"U.SA.", kDeclines}, {"A", kDeclines},
               {"A.", kDeclines}, {"", kDeclines});

// Two rules apply. After a section word such as "Chapter", a numeral in either case and in loose
// spelling gives a cardinal: "IIX" is eight. After a capitalised name, the numeral gives an
// ordinal and must be canonical, upper case and longer than one letter, so "Henry V" declines
// although "Part I" reads.
TN_CLASS_TABLE(Roman, tn::en::roman::parse,
               {"Chapter IV", "Chapter four"}, {"Part I", "Part one"}, {"SECTION xii", "SECTION twelve"},
               {"Chapter iv", "Chapter four"}, {"article IIX", "article eight"}, {"Class IC", "Class ninety nine"},
               {"paragraph IIII", "paragraph four"}, {"Henry VIII", "Henry eighth"},
               {"Louis XIV", "Louis fourteenth"}, {"Elizabeth II", "Elizabeth second"},
               {"Henry V", kDeclines}, {"HENRY VIII", kDeclines}, {"henry VIII", kDeclines},
               {"World War II", kDeclines}, {"Chapter", kDeclines}, {"Chapter IVa", kDeclines},
               {"Chapter ", kDeclines},
               // Names take an ordinal only after an upper-case, canonically formed numeral: ordinary
               // words made of roman letters are not numerals.
               {"He did", kDeclines}, {"We mix", kDeclines}, {"He DID", kDeclines}, {"Henry viii", kDeclines},
               {"Louis IIX", kDeclines}, {"Louis IC", kDeclines}, {"Louis IIII", kDeclines},
               {"Louis MMMM", kDeclines}, {"Pope MCMXCIX", "Pope one thousand nine hundred ninety ninth"});

TEST(Roman, CanonicalNumeralsAreTheStandardSpellingsOfOneToThirtyNineNinetyNine) {
  // This is 3000 + 900 + 90 + 9 = 3999, the highest canonical value.
  EXPECT_TRUE(tn::en::roman::is_canonical_upper("MMMCMXCIX"));
  EXPECT_TRUE(tn::en::roman::is_canonical_upper("XL"));
  EXPECT_FALSE(tn::en::roman::is_canonical_upper("xl"));
  EXPECT_FALSE(tn::en::roman::is_canonical_upper("XXXX"));
  EXPECT_FALSE(tn::en::roman::is_canonical_upper("VX"));
  EXPECT_FALSE(tn::en::roman::is_canonical_upper(""));
  // Value and form are separate questions: numeral_value ignores case and canonical order, so this
  // gives 500 - 1 + 500. Only the canonical check keeps such words from being read as numerals
  // after a name.
  EXPECT_EQ(tn::en::roman::numeral_value("did"), 999);
  EXPECT_EQ(tn::en::roman::numeral_value("IIX"), 8);
  EXPECT_EQ(tn::en::roman::numeral_value("IXa"), std::nullopt);
}

// An equals sign is required, so "2+2" declines here. Operands are whole numbers or single
// letters, which rules out "1.5" and "mc2". A leading minus is spoken with the same word as
// subtraction.
TN_CLASS_TABLE(Math, tn::en::math::parse,
               {"2+2=4", "two plus two equals four"}, {"x=y-1", "x equals y minus one"},
               {"10/2 = 5", "ten divided by two equals five"}, {"-1=-1", "minus one equals minus one"},
               {"3*4=12", "three times four equals twelve"}, {"=", "equals"}, {"a = b", "a equals b"},
               {"E=mc2", kDeclines}, {"1.5+1=2.5", kDeclines}, {"2+2", kDeclines},
               {"99999999999999999999=1", kDeclines}, {"x=\xC3\xA9", kDeclines});

// The joining word depends on the sides. Plain numbers keep a spoken hyphen ("five - ten"), while
// years, decades, times, money and measures use "to". In "2020-21" the short right side is read as
// "twenty one". Money needs its sign on both sides, so "$5-10" declines. Both sides must be
// readable, or the whole range is refused.
TN_CLASS_TABLE(Range, tn::en::range::parse,
               {"5-10", "five - ten"}, {"1,000-2,000", "one thousand - two thousand"},
               {"1990-1995", "nineteen ninety to nineteen ninety five"}, {"2020-21", "twenty twenty to twenty one"},
               {"$5-$10", "five dollars to ten dollars"}, {"3-5 kg", "three to five kilograms"},
               {"1920x1080", "one thousand nine hundred and twenty x one thousand eighty"}, {"1+1", "one plus one"},
               {"mid-1990s", "mid nineteen nineties"}, {"7:00-9:30", "seven o'clock to nine thirty"},
               {"1990s-2000s", "nineteen nineties to two thousands"}, {"mid-abc", kDeclines}, {"+5", kDeclines},
               {"5-", kDeclines}, {"a-b", kDeclines}, {"1+a", kDeclines}, {"5x", kDeclines}, {"$5-10", kDeclines},
               {"2020-abc", kDeclines}, {"3-5 parsecs", kDeclines}, {"a-5 kg", kDeclines}, {"", kDeclines},
               // A side beyond the number-word tables declines the range.
               {"1-99,999,999,999,999,999,999,999", kDeclines}, {"1+-99999999999999999999999", kDeclines});

// Symbols become words and digits are spoken singly, so "50%" is "five zero percent" here but
// "fifty percent" as a measure. Text of letters alone or digits alone declines, since there is
// nothing to turn. The byte FF cannot occur in UTF-8, so the last word with it declines too.
TN_CLASS_TABLE(Word, tn::en::word::parse,
               {"C#", "C hash"}, {"AT&T", "AT and T"}, {"mp3", "mp three"}, {"50%", "five zero percent"},
               {"&", "and"}, {"a/b", "a slash b"}, {"\xC2\xA9", "copyright"}, {"x\xE2\x84\xA2", "x trademark"},
               {"R2D2", kDeclines}, {"A1", kDeclines}, {"abc", kDeclines}, {"123", kDeclines},
               {"e-mail", kDeclines}, {"AND/OR", kDeclines}, {"and/or", kDeclines}, {"C# 7", kDeclines},
               {"a\xFF", kDeclines}, {"", kDeclines});

}  // namespace
