// The Unicode layer under the vocabulary tools (normalisation forms, lower case, grapheme clusters,
// character edit distance) and the rescorer's normalisation and similarity against Python's own
// Unicode support (unicodedata, str.lower, \X of Debian's python3-regex) on a generated table of
// hard strings: combining marks, emoji sequences, dotted and dotless i, full-width forms.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "speech/asr/vocabulary/rescorer/RescorerText.hpp"
#include "speech/foundation/StringUtils.hpp"
#include "speech/text/CanonicalText.hpp"
#include "speech/text/Graphemes.hpp"
#include "speech/text/Utf8.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/ProjectPaths.hpp"

namespace {

using namespace vocastrand;

// Pieces that are hard for at least one of the operations; strings are made of one to six of them.
// (No Indic conjunct such as क्ष: ICU keeps it as one cluster, as Unicode 15.1 does, where the
// Unicode 14 rules of Debian's Python split it after the virama.)
const std::vector<std::string> atoms = {
    "a", "Z", " ", "-", "'", "\t", "\r\n", "\n",
    "e\u0301", "\u00E9", "A\u030A", "\u212B", "a\u0308\u0301", "x\u20DD",              // combining marks
    "\u0130", "\u0131", "I", "i", "i\u0307", "\u0130\u0301",                              // dotted and dotless i
    "\uFF21", "\uFF42", "\uFF11", "\u3000", "\uFF8A\uFF9F", "\uFB01", "\u00BD", "\u2163",  // full-width, compatibility
    "\u00DF", "\u1E9E", "\u03A3", "\u03C2", "\u0391\u03A3", "\u01C5", "\u2126",          // case mapping
    "\U0001F469\u200D\U0001F4BB", "\U0001F1E9\U0001F1EA", "\U0001F44D\U0001F3FD", "\u2764\uFE0F",  // emoji
    "\u1112\u1161\u11AB", "\uD55C", "\u0915\u093F", "\u0645\u064E", "\u05E9\u05C1",  // other scripts
    "\u2019", "\u00A0", ".", "&",
};

std::vector<std::string> hardStrings() {
  std::vector<std::string> strings(atoms);
  std::uint32_t state = 12345;
  auto next = [&state](std::uint32_t bound) {
    state = state * 1664525u + 1013904223u;
    return (state >> 8) % bound;
  };
  for (int i = 0; i < 400; ++i) {
    std::string text;
    for (std::uint32_t n = 1 + next(6); n > 0; --n) text += atoms[next(static_cast<std::uint32_t>(atoms.size()))];
    strings.push_back(text);
  }
  return strings;
}

std::string escaped(const std::string& text) { return nlohmann::json(text).dump(); }

TEST(UnicodeTextPeerTest, NormalisationCaseClustersAndDistanceAgreeWithPython) {
  const auto probe = testsupport::runProcess({testsupport::systemPython(), "-c", "import regex"});
  if (probe.exitStatus != 0) GTEST_SKIP() << "python3-regex is not installed (scripts/setup installs it)";

  const std::vector<std::string> strings = hardStrings();
  testsupport::ProcessOptions process;
  process.standardInput = nlohmann::json(strings).dump();
  const auto result = testsupport::runProcess(
      {testsupport::systemPython(), (testsupport::sourceDir() / "tests/speech/asr/vocabulary/unicode-text-peer.py").string()},
      process);
  ASSERT_EQ(result.exitStatus, 0) << result.standardError;
  std::vector<nlohmann::json> answers;
  std::istringstream lines(result.standardOutput);
  for (std::string line; std::getline(lines, line);) answers.push_back(nlohmann::json::parse(line));
  ASSERT_EQ(answers.size(), strings.size());

  for (std::size_t i = 0; i < strings.size(); ++i) {
    const std::string& text = strings[i];
    const std::string& following = strings[(i + 1) % strings.size()];
    const nlohmann::json& expected = answers[i];
    SCOPED_TRACE(escaped(text) + " then " + escaped(following));
    EXPECT_EQ(escaped(text::nfc(text)), escaped(expected["nfc"].get<std::string>()));
    EXPECT_EQ(escaped(text::nfkc(text)), escaped(expected["nfkc"].get<std::string>()));
    EXPECT_EQ(escaped(text::nfd(text)), escaped(expected["nfd"].get<std::string>()));
    EXPECT_EQ(escaped(text::lowercased(text)), escaped(expected["lower"].get<std::string>()));
    std::vector<std::string> clusters;
    for (std::string_view cluster : text::graphemes(text)) clusters.emplace_back(cluster);
    EXPECT_EQ(nlohmann::json(clusters).dump(), expected["clusters"].dump());
    EXPECT_EQ(text::graphemeCount(text), clusters.size());
    EXPECT_EQ(escaped(asr::vocabulary::normalizeForSimilarity(text)), escaped(expected["normalized"].get<std::string>()));
    EXPECT_EQ(StringUtils::levenshteinDistance(text, following), expected["distanceToNext"].get<int>());
    EXPECT_NEAR(asr::vocabulary::stringSimilarity(text, following), expected["similarityToNext"].get<double>(), 1e-6);
  }
}

}  // namespace
