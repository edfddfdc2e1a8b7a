// Line breaks through nemo_tn_fst: every line is normalized on its own and the breaks between
// lines come back as written, so bullet lists and paragraphs keep their lines.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "normalization/nemo.h"

namespace {

std::optional<std::string> normalize(const std::string& text, const char* language) {
  char* result = nemo_tn_fst(text.c_str(), language);
  if (result == nullptr) return std::nullopt;
  std::string copy(result);
  nemo_free_string(result);
  return copy;
}

TEST(GrammarLinesTest, LineBreaksBetweenLinesComeBackAsWritten) {
  struct Case {
    const char* written;
    const char* spoken;
  };
  const std::vector<Case> cases = {
      {"one\n- two", "one\n- two"},
      {"I have $5.\nYou have $6.", "I have five dollars.\nYou have six dollars."},
      {"Steps:\n- 3 files\n- 12 tests", "Steps:\n- three files\n- twelve tests"},
      {"a\n\nb", "a\n\nb"},
      {"a\r\nb\rc", "a\r\nb\rc"},
      // White space around a break goes with it; only the breaks stay.
      {"a  \n\t \n  b", "a\n\nb"},
      {"a \xE2\x80\xA8 b\xE2\x80\xA9" "c\xC2\x85" "d\x0B" "e\x0C" "f", "a\xE2\x80\xA8" "b\xE2\x80\xA9" "c\xC2\x85" "d\x0B" "e\x0C" "f"},
      // Breaks at the ends are trimmed like any surrounding white space.
      {"\n\nI have $5.\n", "I have five dollars."},
      {"\n one \n two \n", "one\ntwo"},
  };
  for (const Case& c : cases) EXPECT_EQ(normalize(c.written, "en"), c.spoken) << c.written;
}

TEST(GrammarLinesTest, EachLineReadsAsItDoesAlone) {
  const std::vector<std::string> lines = {
      "Done. I fixed the flaky test in `tests/net/RetryTest.cpp` and bumped the timeout from 30 to 45 seconds.",
      "- Ran `ctest -j8` 3 times: 181/181 passed at 3:30 PM.",
      "- Memory stayed under 512 MB; peak was 498.7 MB on the 4th run.",
      "Paid $1,250.50 on 3/14/2024 (a 50% discount).",
  };
  for (const char* language : {"en", "de", "es", "fr", "hi", "ja", "zh"}) {
    std::string text, expected;
    for (size_t i = 0; i < lines.size(); ++i) {
      const std::optional<std::string> alone = normalize(lines[i], language);
      ASSERT_TRUE(alone.has_value()) << language << ": " << lines[i];
      text += lines[i];
      expected += *alone;
      if (i + 1 < lines.size()) {
        text += "\n";
        expected += "\n";
      }
    }
    EXPECT_EQ(normalize(text, language), expected) << language;
  }
}

TEST(GrammarLinesTest, JapaneseAndChineseKeepTheWhiteSpaceAroundBreaks) {
  // Their grammars keep white space as written, so the runs around line breaks stay whole.
  const std::string first = "\xE4\xBB\x8A\xE6\x97\xA5 3\xE6\x99\x82";
  const std::string second = "\xE6\x99\xB4\xE3\x82\x8C 12";
  for (const char* language : {"ja", "zh"}) {
    const std::optional<std::string> a = normalize(first, language);
    const std::optional<std::string> b = normalize(second, language);
    ASSERT_TRUE(a && b) << language;
    EXPECT_EQ(normalize(first + " \n\t\n " + second, language), *a + " \n\t\n " + *b) << language;
  }
}

TEST(GrammarLinesTest, SpacesBetweenWordsStillSqueezeToOne) {
  EXPECT_EQ(normalize("I  have \t $5.", "en"), "I have five dollars.");
}

}  // namespace
