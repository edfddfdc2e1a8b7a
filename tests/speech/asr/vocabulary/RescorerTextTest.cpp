// The rescorer's text tools: word-boundary pieces, normalisation for similarity, similarity,
// normalised forms of terms and vocabularies, capitalisation, UTF-8 slicing and the alignment of
// transcript words to byte ranges of the transcript.
#include <gtest/gtest.h>

#include <cmath>

#include "speech/asr/vocabulary/rescorer/RescorerText.hpp"

namespace {

using namespace vocastrand::asr::vocabulary;
using vocastrand::asr::ctc::CustomVocabularyContext;
using vocastrand::asr::ctc::CustomVocabularyTerm;
using Strings = std::vector<std::string>;
using Ranges = std::vector<std::optional<IndexRange>>;

TEST(RescorerTextTest, WordBoundaryPieces) {
  EXPECT_TRUE(isWordBoundary("\u2581the"));
  EXPECT_TRUE(isWordBoundary(" the"));
  EXPECT_FALSE(isWordBoundary("the"));
  EXPECT_FALSE(isWordBoundary(""));
  EXPECT_EQ(stripWordBoundaryPrefix("\u2581the"), "the");
  EXPECT_EQ(stripWordBoundaryPrefix(" the"), "the");
  EXPECT_EQ(stripWordBoundaryPrefix("\u2581"), "");
  EXPECT_EQ(stripWordBoundaryPrefix("the"), "the");
  // The first character goes whole: a mark with a combining accent on it.
  EXPECT_EQ(stripWordBoundaryPrefix("\u2581\u0301x"), "x");
}

TEST(RescorerTextTest, NormalizationForSimilarity) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"  Hello\tWorld!! ", "hello world"},
      {"AT&T", "att"},
      {"e.g.", "eg"},
      {"rock-'n'-roll", "rock-'n'-roll"},
      {"O\u2019Neil", "oneil"},
      {"Dr. O'Neil-Smith,  M.D.", "dr o'neil-smith md"},
      {"a\r\nb", "a b"},          // the carriage return is dropped, the line feed is a space
      {"a \u00A0 b", "a b"},      // other white space is dropped without a space
      {"x - y", "x - y"},
      {" , word", "word"},
      {"\u0130STANBUL 2\u00BD", "i\u0307stanbul 2\u00BD"},
      {"Caf\u00E9 \u05E9\u05DC\u05D5\u05DD", "caf\u00E9 \u05E9\u05DC\u05D5\u05DD"},
      {"", ""},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(normalizeForSimilarity(input), expected) << input;
}

TEST(RescorerTextTest, SimilarityOverCharacters) {
  struct Case {
    std::string a, b;
    float expected;
  };
  const std::vector<Case> cases = {
      {"", "", 1.0F},
      {"Kitten", "sitting", 1.0F - 3.0F / 7.0F},
      {"ABC", "abc", 1.0F},
      {"", "abc", 0.0F},
      // One character each: an accented letter written two ways, a flag of two scalars.
      {"caf\u00E9", "cafe\u0301", 1.0F},
      {"\U0001F1E9\U0001F1EA", "x", 0.0F},
      {"\U0001F1E9\U0001F1EAab", "ab", 1.0F - 1.0F / 3.0F},
      {"\u0130", "i\u0307", 1.0F},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(stringSimilarity(c.a, c.b), c.expected, 1e-6) << c.a << " / " << c.b;
    EXPECT_NEAR(stringSimilarity(c.b, c.a), c.expected, 1e-6) << c.b << " / " << c.a;
  }
}

TEST(RescorerTextTest, NormalizedFormsOfATermAndItsAliases) {
  const auto forms = normalizedForms("OpenAI", {"open ai", "Open-AI", "openai", "!!", "Open AI"});
  EXPECT_EQ(forms, (std::vector<NormalizedForm>{
                       {"openai", 1, std::nullopt}, {"open ai", 2, "open ai"}, {"open-ai", 1, "Open-AI"}}));
  EXPECT_EQ(normalizedForms("...", {}), std::vector<NormalizedForm>{});
  EXPECT_EQ(normalizedForms("New  York City", {}), (std::vector<NormalizedForm>{{"new york city", 3, std::nullopt}}));
}

TEST(RescorerTextTest, VocabularyFormsPoolAliasesOfTheSameLowerCasedText) {
  CustomVocabularyContext vocabulary;
  vocabulary.terms = {CustomVocabularyTerm("Kube", 1.0F, Strings{"cube"}),
                      CustomVocabularyTerm("kube", 1.0F, Strings{"coob"}),
                      CustomVocabularyTerm("Helm")};
  const NormalizedFormMap forms = prepareNormalizedForms(vocabulary);
  ASSERT_EQ(forms.size(), 3u);
  // Each term's list: the pooled aliases of "kube", then its own again (repeats skipped).
  EXPECT_EQ(forms.at(TermFormKey{"Kube", {"cube"}}),
            (std::vector<NormalizedForm>{{"kube", 1, std::nullopt}, {"cube", 1, "cube"}, {"coob", 1, "coob"}}));
  EXPECT_EQ(forms.at(TermFormKey{"kube", {"coob"}}), forms.at(TermFormKey{"Kube", {"cube"}}));
  EXPECT_EQ(forms.at(TermFormKey{"Helm", {}}), (std::vector<NormalizedForm>{{"helm", 1, std::nullopt}}));
  EXPECT_EQ(pooledAliases(vocabulary, "kube"), (Strings{"cube", "coob"}));
  EXPECT_TRUE(pooledAliases(vocabulary, "helm").empty());
  // Keys compare text and aliases in order.
  EXPECT_FALSE(forms.contains(TermFormKey{"Kube", {}}));
  EXPECT_NE(TermFormKeyHash{}(TermFormKey{"a", {"b", "c"}}), TermFormKeyHash{}(TermFormKey{"a", {"c", "b"}}));
}

TEST(RescorerTextTest, CapitalizationIsCarriedToTheFirstCharacterOnly) {
  struct Case {
    std::string original, replacement, expected;
  };
  const std::vector<Case> cases = {
      {"Kubernetes", "kubectl", "Kubectl"},
      {"kubernetes", "kubectl", "kubectl"},
      {"", "kubectl", "kubectl"},
      {"Kuber", "iPhone", "IPhone"},
      {"Kuber", "Kubernetes", "Kubernetes"},
      {"Kuber", "3d", "3d"},
      {"\u00C9cole", "\u00E9t\u00E9", "\u00C9t\u00E9"},
      {"Stra\u00DFe", "\u00DFtra", "SStra"},   // full upper-casing of the first character
      {"\u01C5a", "dz", "dz"},                 // a title-case letter is not upper case
      {"123", "abc", "abc"},
      {"Abc", "", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(preserveCapitalization(c.original, c.replacement), c.expected) << c.original;
}

TEST(RescorerTextTest, SlicingByUtf8Offsets) {
  const std::string text = "a\u00E9\U0001F1E9\U0001F1EAb";  // a é 🇩🇪 b: bytes 0, 1-2, 3-10, 11
  EXPECT_EQ(substring(text, {0, 1}), std::optional<std::string_view>("a"));
  EXPECT_EQ(substring(text, {1, 11}), std::optional<std::string_view>("\u00E9\U0001F1E9\U0001F1EA"));
  EXPECT_EQ(substring(text, {12, 12}), std::optional<std::string_view>(""));
  EXPECT_EQ(substring(text, {2, 3}), std::nullopt);    // inside é
  EXPECT_EQ(substring(text, {3, 7}), std::nullopt);    // between the two halves of the flag
  EXPECT_EQ(substring(text, {-1, 1}), std::nullopt);
  EXPECT_EQ(substring(text, {0, 13}), std::nullopt);
  EXPECT_EQ(substring(text, {3, 1}), std::nullopt);
}

TEST(RescorerTextTest, WordsAlignToByteRangesOnlyWhenTheAlignmentIsUnique) {
  struct Case {
    std::string text;
    Strings words;
    Ranges expected;
  };
  const auto r = [](std::int64_t a, std::int64_t b) { return std::optional<IndexRange>(IndexRange{a, b}); };
  const std::optional<IndexRange> none;
  const std::vector<Case> cases = {
      {"Hello, world.", {"Hello,", "world"}, {r(0, 5), r(7, 12)}},
      {"a a", {"a"}, {none}},
      {"a a", {"a", "a"}, {r(0, 1), r(2, 3)}},
      {"world hello", {"hello", "world"}, {none, none}},
      {"anything", {}, {}},
      {"a b", {"a", ""}, {none, none}},
      // Wrapping quotation marks and trailing punctuation are trimmed from the range.
      {"\u201CHello,\u201D she said", {"\u201CHello,\u201D", "she", "said"}, {r(3, 8), r(13, 16), r(17, 21)}},
      {"\u00ABoui\u00BB;", {"\u00ABoui\u00BB;"}, {r(2, 5)}},
      // Parentheses are not safe edges: the word is placed but has no range.
      {"(note) it", {"(note)", "it"}, {none, r(7, 9)}},
      // Technical punctuation, math and currency symbols are safe edges.
      {"C# costs $5 +", {"C#", "costs", "$5", "+"}, {r(0, 2), r(3, 8), r(9, 11), r(12, 13)}},
      // A word may begin with characters that are neither letters nor numbers.
      {"-- x", {"-- x"}, {r(0, 4)}},
      {"-- x", {"--", "x"}, {r(0, 2), r(3, 4)}},
      {"(( x", {"((", "x"}, {none, r(3, 4)}},
      // A letter may not be skipped, before the first word or between words.
      {"z hello", {"hello"}, {none}},
      {"hello z world", {"hello", "world"}, {none, none}},
      // A match must end on a character boundary.
      {"cafe\u0301", {"cafe"}, {none}},
      {"caf\u00E9 ok", {"caf\u00E9", "ok"}, {r(0, 5), r(6, 8)}},
      // Two alignments of the same words: ambiguous.
      {"a--b", {"a", "-", "b"}, {none, none, none}},
      {"a-b", {"a", "-", "b"}, {r(0, 1), r(1, 2), r(2, 3)}},
      {"", {"x"}, {none}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const Ranges ranges = alignBaseWordsToUTF8Ranges(c.text, c.words);
    ASSERT_EQ(ranges.size(), c.expected.size());
    for (std::size_t i = 0; i < ranges.size(); ++i) {
      EXPECT_EQ(ranges[i].has_value(), c.expected[i].has_value()) << "word " << i;
      if (ranges[i] && c.expected[i]) {
        EXPECT_EQ(ranges[i]->lowerBound, c.expected[i]->lowerBound) << "word " << i;
        EXPECT_EQ(ranges[i]->upperBound, c.expected[i]->upperBound) << "word " << i;
      }
    }
  }
}

TEST(RescorerTextTest, AlignmentOfManyRepeatedWordsStaysBounded) {
  // Every "-" may sit on either dash of its pair, so there are 2^60 ways to place the words before
  // the missing "b" fails them all; a state that failed once is never expanded again.
  std::string text;
  Strings words;
  for (int i = 0; i < 60; ++i) {
    text += "a--";
    words.insert(words.end(), {"a", "-"});
  }
  words.push_back("b");
  const Ranges ranges = alignBaseWordsToUTF8Ranges(text, words);
  ASSERT_EQ(ranges.size(), words.size());
  for (const auto& range : ranges) EXPECT_FALSE(range);
}

TEST(RescorerTextTest, PreparedSimilarityMatchesTheTextFormAndStopsOnlyBelowTheFloor) {
  const Strings texts = {"", "a", "kubernetes", "Kubernetis", "cuber netties", "kube", "Ärger", "ärgerlich",
                         "e\u0301te", "\u00e9te", "kubernetesxyzkubernetes", "netes"};
  SimilarityScratch scratch;
  for (const std::string& a : texts) {
    for (const std::string& b : texts) {
      const float exact = stringSimilarity(a, b);
      EXPECT_FLOAT_EQ(scratch.similarity(SimilarityText(a), SimilarityText(b)), exact) << a << " / " << b;
      for (float floor : {0.3F, 0.5F, 0.55F, 0.9F, 1.0F}) {
        const float bounded = scratch.similarityAtLeast(SimilarityText(a), SimilarityText(b), floor);
        if (exact >= floor) {
          EXPECT_FLOAT_EQ(bounded, exact) << a << " / " << b << " at " << floor;
        } else {
          EXPECT_LT(bounded, floor) << a << " / " << b << " at " << floor;
        }
      }
    }
  }
  // Canonically equivalent characters are equal; lower-casing comes first.
  EXPECT_FLOAT_EQ(stringSimilarity("e\u0301te", "\u00c9TE"), 1.0F);
}

}  // namespace
