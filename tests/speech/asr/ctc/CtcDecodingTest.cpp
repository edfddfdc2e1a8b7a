// The CTC decoders against brute-force enumeration of every alignment on tiny frame sets (greedy:
// the best single path; prefix beam search without a language model and with a full beam: the
// label sequence of highest total probability; the keyword programme: the best alignment of the
// keyword ending at each frame), and the edge cases of each.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <fstream>
#include <random>

#include "platform/ml/MLMultiArray.hpp"
#include "speech/asr/ctc/CtcBeamSearch.hpp"
#include "speech/asr/ctc/CtcDPAlgorithm.hpp"
#include "speech/asr/ctc/CtcGreedyDecoder.hpp"
#include "tests/support/TempDir.hpp"

namespace {

using namespace vocastrand::asr::ctc;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
namespace DP = CtcDPAlgorithm;
constexpr float inf = std::numeric_limits<float>::infinity();

// Random log-probability rows (log-softmax of uniform logits).
LogProbRows randomRows(std::mt19937& random, std::size_t frames, std::size_t tokens) {
  std::uniform_real_distribution<float> logit(-3.0F, 3.0F);
  LogProbRows rows(frames, std::vector<float>(tokens));
  for (auto& row : rows) {
    double sum = 0;
    for (auto& value : row) sum += std::exp(value = logit(random));
    for (auto& value : row) value -= static_cast<float>(std::log(sum));
  }
  return rows;
}

// Calls `visit` with every path of `frames` labels over `tokens` labels.
void everyPath(std::size_t frames, std::size_t tokens, const std::function<void(const std::vector<std::int64_t>&)>& visit) {
  std::vector<std::int64_t> path(frames, 0);
  for (;;) {
    visit(path);
    std::size_t i = 0;
    while (i < frames && ++path[i] == static_cast<std::int64_t>(tokens)) path[i++] = 0;
    if (i == frames) return;
  }
}

TokenIds collapse(const std::vector<std::int64_t>& path, std::int64_t blank) {
  TokenIds labels;
  std::int64_t previous = -1;
  for (const auto label : path) {
    if (label != blank && label != previous) labels.push_back(label);
    previous = label;
  }
  return labels;
}

double pathScore(const LogProbRows& rows, const std::vector<std::int64_t>& path, std::size_t from = 0) {
  double score = 0;
  for (std::size_t t = 0; t < path.size(); ++t) score += rows[from + t][path[t]];
  return score;
}

CtcVocabulary letters(std::size_t tokens) {
  CtcVocabulary vocabulary;
  for (std::size_t v = 0; v < tokens; ++v) vocabulary[static_cast<std::int64_t>(v)] = std::string(1, static_cast<char>('a' + v));
  return vocabulary;
}

TEST(CtcDecodingTest, GreedyDecodingCollapsesTheBestSingleAlignment) {
  std::mt19937 random(7);
  for (int trial = 0; trial < 60; ++trial) {
    const std::size_t frames = 1 + trial % 6, tokens = 2 + trial % 3;
    const std::int64_t blank = static_cast<std::int64_t>(tokens) - 1;
    const auto rows = randomRows(random, frames, tokens);
    double best = -inf;
    TokenIds bestLabels;
    everyPath(frames, tokens, [&](const auto& path) {
      if (const double score = pathScore(rows, path); score > best) {
        best = score;
        bestLabels = collapse(path, blank);
      }
    });
    const auto vocabulary = letters(tokens);
    EXPECT_EQ(ctcGreedyDecode(rows, vocabulary, blank), decodeCtcTokenIds(bestLabels, vocabulary)) << trial;
  }
}

TEST(CtcDecodingTest, BeamSearchWithAFullBeamFindsTheMostProbableLabelling) {
  std::mt19937 random(11);
  int checked = 0;
  for (int trial = 0; trial < 80; ++trial) {
    const std::size_t frames = 1 + trial % 6, tokens = 2 + trial % 3;
    const std::int64_t blank = trial % 2 == 0 ? static_cast<std::int64_t>(tokens) - 1 : 0;
    const auto rows = randomRows(random, frames, tokens);
    std::map<TokenIds, double> probability;
    everyPath(frames, tokens, [&](const auto& path) { probability[collapse(path, blank)] += std::exp(pathScore(rows, path)); });
    std::vector<std::pair<double, TokenIds>> ranked;
    for (const auto& [labels, p] : probability) ranked.emplace_back(p, labels);
    std::sort(ranked.rbegin(), ranked.rend());
    if (ranked.size() > 1 && ranked[0].first - ranked[1].first < 1e-5) continue;  // a near tie
    ++checked;
    // Letters that no two label sequences share as text, so the text names the labelling.
    CtcVocabulary vocabulary = letters(tokens);
    for (auto& [id, piece] : vocabulary) piece = "\u2581" + piece;
    const std::string expected = decodeCtcTokenIds(ranked[0].second, vocabulary);
    const std::size_t everything = 1000;
    EXPECT_EQ(ctcBeamSearch(rows, vocabulary, nullptr, everything, 0.0F, 0.0F, blank, static_cast<std::int64_t>(tokens)),
              expected)
        << trial;
    // Without a language model the weight and the bonus change nothing.
    EXPECT_EQ(ctcBeamSearch(rows, vocabulary, nullptr, everything, 5.0F, -3.0F, blank, static_cast<std::int64_t>(tokens)),
              expected)
        << trial;
  }
  EXPECT_GT(checked, 60);
}

// The best score of an alignment of `keyword` that starts in its first token at some frame and has
// consumed frames up to t, per frame count t, by enumerating every labelling of every span.
std::vector<double> bruteForceTerminalScores(const LogProbRows& rows, const TokenIds& keyword, std::int64_t blank,
                                             std::size_t tokens) {
  std::vector<double> best(rows.size() + 1, -inf);
  for (std::size_t start = 0; start < rows.size(); ++start) {
    for (std::size_t end = start + 1; end <= rows.size(); ++end) {
      everyPath(end - start, tokens, [&](const auto& path) {
        if (path.front() == blank || collapse(path, blank) != keyword) return;
        best[end] = std::max(best[end], pathScore(rows, path, start));
      });
    }
  }
  return best;
}

TEST(CtcDecodingTest, TheKeywordProgrammeFindsTheBestAlignmentEndingAtEveryFrame) {
  std::mt19937 random(3);
  const std::vector<TokenIds> keywords{{0}, {1, 0}, {0, 0}, {1, 2, 1}, {2, 2, 0}};
  for (int trial = 0; trial < 40; ++trial) {
    const std::size_t frames = 1 + trial % 6, tokens = 4;
    const std::int64_t blank = 3;
    const auto rows = randomRows(random, frames, tokens);
    for (const auto& keyword : keywords) {
      const auto expected = bruteForceTerminalScores(rows, keyword, blank, tokens);
      const auto found = DP::terminalStates(rows, keyword, blank);
      ASSERT_EQ(found.scores.size(), frames + 1);
      for (std::size_t t = 1; t <= frames; ++t) {
        if (expected[t] == -inf) {
          EXPECT_EQ(found.scores[t], impossibleScore) << trial << " t=" << t;
        } else {
          EXPECT_NEAR(found.scores[t], expected[t], 1e-4) << trial << " t=" << t;
        }
      }
    }
  }
}

TEST(CtcDecodingTest, GreedyEdgeCases) {
  const CtcVocabulary vocabulary{{0, "\u2581hel"}, {1, "lo"}, {2, "\u2581world"}, {3, "x"}, {9, "<b>"}};
  const std::int64_t blank = 9;
  // Each frame names its best token.
  const auto frames = [](std::vector<int> best) {
    LogProbRows rows;
    for (const int b : best) {
      std::vector<float> row(10, -5.0F);
      row[b] = -0.1F;
      rows.push_back(row);
    }
    return rows;
  };
  EXPECT_EQ(ctcGreedyDecode(LogProbRows{}, vocabulary, blank), "");
  EXPECT_EQ(ctcGreedyDecode(frames({3, 3, 9, 3, 1, 1}), vocabulary, blank), "xxlo");
  EXPECT_EQ(ctcGreedyDecode(frames({9, 9}), vocabulary, blank), "");
  EXPECT_EQ(ctcGreedyDecode(frames({0, 1, 9, 2}), vocabulary, blank), "hello world");
  // Equal maxima pick the lower index; an empty frame is skipped and keeps the previous token.
  LogProbRows tied(2, std::vector<float>(10, -9.0F));
  tied[0][3] = tied[0][5] = tied[1][3] = tied[1][5] = -1.0F;
  EXPECT_EQ(ctcGreedyDecode(tied, vocabulary, blank), "x");
  auto gapped = frames({3});
  gapped.push_back({});
  gapped.push_back(frames({3})[0]);
  EXPECT_EQ(ctcGreedyDecode(gapped, vocabulary, blank), "x");

  // The array form reads (batch, frames, tokens); a frame of -inf picks token 0.
  auto array = MLMultiArray::make({1, 3, 10}, MLMultiArrayDataType::float32);
  for (std::int64_t i = 0; i < 30; ++i) array->setValue(i, -inf);
  array->setValue(10 + 2, 0.0);
  array->setValue(20 + 9, 0.0);
  EXPECT_EQ(ctcGreedyDecode(*array, vocabulary, blank), "hel world");
  EXPECT_THROW(ctcGreedyDecode(*MLMultiArray::make({3, 10}, MLMultiArrayDataType::float32), vocabulary, blank),
               std::invalid_argument);
}

TEST(CtcDecodingTest, TokenIdsBecomeTextThroughTheVocabulary) {
  const CtcVocabulary vocabulary{{0, "\u2581hel"}, {1, "lo"}, {2, "\u2581world"}, {4, "\u2581\u2581"}, {5, "\n"},
                                 {6, "\t"}, {9, "<b>"}};
  EXPECT_EQ(decodeCtcTokenIds({}, vocabulary), "");
  EXPECT_EQ(decodeCtcTokenIds({0, 1, 2}, vocabulary), "hello world");
  EXPECT_EQ(decodeCtcTokenIds({0, 7, 1}, vocabulary), "hello");             // 7 has no piece
  EXPECT_EQ(decodeCtcTokenIds({0, 9}, vocabulary), "hel<b>");               // the blank is not filtered
  EXPECT_EQ(decodeCtcTokenIds({6, 0, 4, 2, 6}, vocabulary), "hel   world");  // inner runs stay
  EXPECT_EQ(decodeCtcTokenIds({5, 0, 5}, vocabulary), "\n hel\n");          // line breaks stay
}

TEST(CtcDecodingTest, BeamSearchEdgeCases) {
  const CtcVocabulary vocabulary{{0, "a"}, {1, "b"}};
  const LogProbRows aBlankA{{-0.1F, -5.0F, -3.0F}, {-5.0F, -5.0F, -0.01F}, {-0.1F, -5.0F, -3.0F}};
  EXPECT_EQ(ctcBeamSearch(LogProbRows{}, vocabulary, nullptr, 4, 0, 0, 2, 3), "");
  EXPECT_EQ(ctcBeamSearch(LogProbRows{{}}, vocabulary, nullptr, 4, 0, 0, 2, 3), "");
  EXPECT_EQ(ctcBeamSearch(aBlankA, vocabulary, nullptr, 4, 0, 0, 2, 0), "");
  EXPECT_EQ(ctcBeamSearch(aBlankA, vocabulary, nullptr, 4, 0, 0, 2, 3), "aa");
  EXPECT_EQ(ctcBeamSearch(aBlankA, vocabulary, nullptr, 1, 0, 0, 2, 3), "aa");
  const LogProbRows aA{aBlankA[0], aBlankA[2]};
  EXPECT_EQ(ctcBeamSearch(aA, vocabulary, nullptr, 4, 0, 0, 2, 3), "a");
  // A blank id outside the frames: blanks never carry probability, so the middle frame is a token.
  const CtcVocabulary withDash{{0, "a"}, {1, "b"}, {2, "-"}};
  EXPECT_EQ(ctcBeamSearch(aBlankA, withDash, nullptr, 4, 0, 0, 7, 3), "a-a");
  EXPECT_THROW(ctcBeamSearch(aA, vocabulary, nullptr, -1, 0, 0, 2, 3), std::invalid_argument);
  EXPECT_THROW(ctcBeamSearch(LogProbRows{{0, 0, 0}, {0}}, vocabulary, nullptr, 1, 0, 0, 2, 3), std::invalid_argument);
  auto array = MLMultiArray::make({1, 3, 3}, MLMultiArrayDataType::float32);
  for (std::int64_t t = 0; t < 3; ++t) {
    for (std::int64_t v = 0; v < 3; ++v) array->setValue(t * 3 + v, aBlankA[t][v]);
  }
  EXPECT_EQ(ctcBeamSearch(*array, vocabulary, nullptr, 4, 0, 0, 2, 3), "aa");
  EXPECT_FLOAT_EQ(logAddExp(std::log(0.2F), std::log(0.3F)), std::log(0.5F));
  EXPECT_EQ(logAddExp(-inf, -2.0F), -2.0F);
  EXPECT_EQ(logAddExp(-2.0F, -inf), -2.0F);
}

TEST(CtcDecodingTest, TheLanguageModelScoresEachCompletedWord) {
  testsupport::TempDir dir;
  // "red" is likely, "rod" is not; the acoustic frames slightly prefer "rod".
  std::ofstream(dir / "lm.arpa") << "\\data\\\nngram 1=2\n\n\\1-grams:\n-0.1\tred\n-3\trod\n\\end\\\n";
  const auto lm = ARPALanguageModel::load(dir / "lm.arpa");
  const CtcVocabulary vocabulary{{0, "\u2581r"}, {1, "e"}, {2, "o"}, {3, "d"}};
  const LogProbRows frames{{-0.01F, -9, -9, -9, -9},
                           {-9, -0.8F, -0.6F, -9, -9},
                           {-9, -9, -9, -0.01F, -9}};
  EXPECT_EQ(ctcBeamSearch(frames, vocabulary, nullptr, 8, 1.0F, 0.0F, 4, 5), "rod");
  EXPECT_EQ(ctcBeamSearch(frames, vocabulary, &lm, 8, 1.0F, 0.0F, 4, 5), "red");
  // With weight 0 the model adds only the same bonus to every word: the acoustics decide.
  EXPECT_EQ(ctcBeamSearch(frames, vocabulary, &lm, 8, 0.0F, 2.0F, 4, 5), "rod");
}

TEST(CtcDecodingTest, KeywordProgrammeEdgeCases) {
  const std::int64_t blank = 3;
  // Token 1 is best only in frame 5; the blank elsewhere.
  LogProbRows rows(9, std::vector<float>{-9, -9, -9, -0.01F});
  rows[5] = {-9, -0.01F, -9, -9};
  const auto single = DP::terminalStates(rows, {1}, blank);
  EXPECT_EQ(single.starts[6], 5);
  EXPECT_EQ(single.ends[6], 6);
  EXPECT_EQ(single.ends[9], 6);  // the trailing blank keeps the end
  EXPECT_NEAR(single.scores[6], -0.01F, 1e-6);

  const auto none = DP::terminalStates(rows, {}, blank);
  EXPECT_EQ(none.scores, std::vector<float>(10, 0.0F));
  EXPECT_EQ(none.starts, std::vector<std::int64_t>(10, 0));
  EXPECT_TRUE(DP::ctcWordSpotMultiple(rows, {}, -100, true, blank).empty());
  EXPECT_EQ(DP::terminalStates({}, {1}, blank).scores.size(), 1u);
  EXPECT_TRUE(DP::ctcWordSpotMultiple({}, {1}, -100, true, blank).empty());
  EXPECT_TRUE(DP::ctcWordSpotMultiple(LogProbRows(2, rows[5]), {1, 2, 1}, -100, true, blank).empty());

  // Two equal neighbouring tokens need a blank frame between them: the middle frame must pay for
  // the blank.
  const LogProbRows repeated(3, std::vector<float>{-9, -0.01F, -9, -9});
  EXPECT_NEAR(DP::terminalStates(repeated, {1, 1}, blank).scores[3], -9.02F, 1e-5);
  EXPECT_EQ(DP::terminalStates(LogProbRows(1, repeated[0]), {1, 1}, blank).scores[1], impossibleScore);
  const LogProbRows separated{{-9, -0.01F, -9, -9}, {-9, -9, -9, -0.01F}, {-9, -0.01F, -9, -9}};
  EXPECT_NEAR(DP::terminalStates(separated, {1, 1}, blank).scores[3], -0.03F, 1e-5);

  // A wildcard takes at least one frame of anything at no cost, and its frames count toward the end.
  const LogProbRows wild{{-0.01F, -9, -9, -9}, {-9, -9, -5, -9}, {-9, -9, -6, -9}, {-9, -0.02F, -9, -9}};
  const auto withWildcard = DP::terminalStates(wild, {0, -1, 1}, blank);
  EXPECT_NEAR(withWildcard.scores[4], -0.03F, 1e-5);
  EXPECT_EQ(withWildcard.starts[4], 0);
  const auto trailingWildcard = DP::terminalStates(wild, {0, -1}, blank);
  EXPECT_EQ(trailingWildcard.ends[4], 4);
  EXPECT_EQ(DP::nonWildcardCount({0, -1, 1, 2}), 3);
  // Scores are divided by the non-wildcard tokens; a keyword of wildcards only by 1.
  const auto divided = DP::ctcWordSpotMultiple(wild, {0, -1, 1}, -100, false, blank);
  ASSERT_FALSE(divided.empty());
  EXPECT_NEAR(divided.back().score, -0.03F / 2, 1e-5);
  // Two wildcards cannot skip into each other: a blank frame (−9 here) lies between them; the
  // score is divided by 1.
  const auto wildOnly = DP::ctcWordSpotMultiple(wild, {-1, -1}, -100, false, blank);
  ASSERT_FALSE(wildOnly.empty());
  EXPECT_EQ(wildOnly.front().score, -9.0F);

  // A blank id outside the frames makes blank frames free.
  const LogProbRows noBlank{{-9, -0.5F, -9}, {-3, -3, -3}, {-9, -0.5F, -9}};
  EXPECT_NEAR(DP::terminalStates(noBlank, {1, 1}, 7).scores[3], -1.0F, 1e-6);
}

TEST(CtcDecodingTest, DetectionsArePeaksAboveTheThreshold) {
  const std::int64_t blank = 2;
  const LogProbRows rows{{-9, -9, -0.01F}, {-2, -9, -5}, {-2.5F, -9, -4}, {-1, -9, -9}, {-9, -9, -0.01F}};
  // A threshold above every peak finds nothing; the best frame stands in when there is no peak.
  EXPECT_TRUE(DP::ctcWordSpotMultiple(rows, {0}, 0.0F, true, blank).empty());
  const LogProbRows flat(3, std::vector<float>{-1, -9, -9});
  const auto plateau = DP::ctcWordSpotMultiple(flat, {0}, -100, false, blank);
  ASSERT_EQ(plateau.size(), 1u);
}

TEST(CtcDecodingTest, MergingFoldsOverlappingAndTouchingDetections) {
  using D = DP::Detection;
  const struct {
    std::vector<D> in, out;
  } cases[] = {
      {{{-2, 0, 5}, {-1, 3, 8}}, {{-1, 3, 8}}},
      {{{-1, 3, 8}, {-2, 0, 5}}, {{-1, 3, 8}}},               // ordered by start first
      {{{-1, 0, 3}, {-2, 3, 6}}, {{-1, 0, 6}}},               // touching
      {{{-1, 0, 3}, {-1, 2, 6}}, {{-1, 0, 6}}},               // equal scores keep the earlier start
      {{{-3, 0, 4}, {-2, 4, 6}, {-1, 6, 9}}, {{-1, 6, 9}}},   // a chain folds into one
      {{{-3, 0, 2}, {-2, 3, 6}}, {{-3, 0, 2}, {-2, 3, 6}}},   // apart
      {{}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(DP::mergeOverlapping(c.in), c.out);
}

}  // namespace
