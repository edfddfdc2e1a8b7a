#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "speech/foundation/StringUtils.hpp"
#include "speech/text/Utf8.hpp"
#include "speech/tts/luxtts/frontend/LuxTtsG2p.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/PeerCheck.hpp"

namespace {

using vocastrand::luxtts::LuxTtsG2p;

// Every 97th plain lower-case word of the system word list (wamerican): about a thousand words of
// every kind, the same on every run.
std::vector<std::string> sampleWords() {
  std::ifstream list("/usr/share/dict/words");
  std::vector<std::string> words;
  std::size_t plain = 0;
  for (std::string word; std::getline(list, word);) {
    bool lower = !word.empty();
    for (char c : word) lower = lower && c >= 'a' && c <= 'z';
    if (lower && plain++ % 97 == 0) words.push_back(word);
  }
  return words;
}

std::string withoutStress(const std::string& phonemes) {
  std::string kept;
  for (const std::string& scalar : vocastrand::text::scalarStrings(phonemes)) {
    if (scalar != "ˈ" && scalar != "ˌ") kept += scalar;
  }
  return kept;
}

// espeak-ng is a plausibility peer only: its pronunciations differ in many details (stress on
// function words, vowel qualities), so the test asks for broad agreement and prints the rates.
TEST(LuxTtsG2pPeerTest, AgreesBroadlyWithEspeakOnAWordList) {
  CORVANE_REQUIRE_PEER(testsupport::programAvailable("espeak-ng"), "espeak-ng is not installed (scripts/setup)");
  const std::vector<std::string> words = sampleWords();
  ASSERT_GT(words.size(), 500u);
  std::string input;
  for (const std::string& word : words) input += word + "\n";
  testsupport::ProcessOptions options;
  options.standardInput = input;
  const auto peer = testsupport::runProcess({"espeak-ng", "-q", "--ipa", "-v", "en-us"}, options);
  ASSERT_EQ(peer.exitStatus, 0) << peer.standardError;
  std::vector<std::string> theirs;
  std::istringstream lines(peer.standardOutput);
  for (std::string line; std::getline(lines, line);) theirs.push_back(vocastrand::text::trimWhitespaceAndNewlines(line));
  ASSERT_EQ(theirs.size(), words.size());

  const LuxTtsG2p g2p;
  std::size_t exact = 0;
  std::size_t unstressedSame = 0;
  double similarity = 0;
  for (std::size_t k = 0; k < words.size(); ++k) {
    const std::string ours = g2p.phonemize(words[k]);
    if (ours == theirs[k]) ++exact;
    const auto a = vocastrand::text::scalarStrings(withoutStress(ours));
    const auto b = vocastrand::text::scalarStrings(withoutStress(theirs[k]));
    if (a == b) ++unstressedSame;
    const double longest = static_cast<double>(std::max(a.size(), b.size()));
    similarity += longest == 0 ? 1.0 : 1.0 - vocastrand::StringUtils::levenshteinDistance(a, b) / longest;
  }
  const double n = static_cast<double>(words.size());
  std::cout << "espeak-ng agreement over " << words.size() << " words: exact " << 100.0 * exact / n
            << " %, without stress marks " << 100.0 * unstressedSame / n << " %, mean symbol similarity "
            << 100.0 * similarity / n << " %\n";
  RecordProperty("exactPercent", std::to_string(100.0 * exact / n));
  RecordProperty("unstressedPercent", std::to_string(100.0 * unstressedSame / n));
  RecordProperty("similarityPercent", std::to_string(100.0 * similarity / n));
  // The word list, espeak-ng (1.51 on Debian 12) and the converter are fixed, so the rates are the
  // same on every run: 73.5 % mean similarity and 37.6 % equal without stress marks. The bounds sit
  // half a point below them, so that a rule that changes a few words in every hundred for the
  // worse fails here instead of passing under a margin of several points.
  EXPECT_GT(similarity / n, 0.73);
  EXPECT_GT(static_cast<double>(unstressedSame) / n, 0.37);
}

}  // namespace
