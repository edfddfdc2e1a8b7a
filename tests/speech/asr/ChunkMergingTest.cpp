// Window merging at seams: the splice-safe and case-variant tables, the contiguous run against the
// longest common subsequence, the midpoint cut, gap filling, timing realignment, the word taken
// whole at the tail, monotonic timestamps and the collapse of seam word duplicates.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "speech/asr/ChunkProcessor.hpp"

namespace {

using namespace vocastrand;
using namespace vocastrand::asr;

using Pairs = std::vector<std::pair<std::int64_t, std::int64_t>>;  // (id, frame)

ChunkProcessor processor() { return ChunkProcessor(std::make_shared<ArrayAudioSampleSource>(std::vector<float>{})); }

TokenStream stream(const Pairs& tokens) {
  TokenStream built;
  for (const auto& [id, frame] : tokens) built.push_back({id, frame, 0.9F, 1});
  return built;
}

Pairs pairs(const TokenStream& tokens) {
  Pairs out;
  for (const auto& token : tokens) out.emplace_back(token.token, token.timestamp);
  return out;
}

std::vector<std::int64_t> ids(const TokenStream& tokens) {
  std::vector<std::int64_t> out;
  for (const auto& token : tokens) out.push_back(token.token);
  return out;
}

// Tokens at consecutive frames from `first`.
TokenStream run(const std::vector<std::int64_t>& tokenIds, std::int64_t first) {
  Pairs tokens;
  for (std::size_t k = 0; k < tokenIds.size(); ++k) tokens.emplace_back(tokenIds[k], first + static_cast<std::int64_t>(k));
  return stream(tokens);
}

TokenStream merge(const TokenStream& left, const TokenStream& right, std::optional<std::set<std::int64_t>> safe = {},
                  std::optional<std::map<std::int64_t, std::int64_t>> variants = {},
                  std::optional<SeamWindows> seam = {}) {
  return processor().mergeChunks(left, right, safe, variants, seam);
}

TEST(ChunkMerging, StreamsThatDoNotOverlapInTimeAreJoined) {
  const auto left = stream({{1, 5}, {2, 10}});
  const auto right = stream({{3, 20}, {4, 25}});
  EXPECT_EQ(pairs(merge(left, right)), (Pairs{{1, 5}, {2, 10}, {3, 20}, {4, 25}}));
  EXPECT_EQ(pairs(merge({}, right)), pairs(right));
  EXPECT_EQ(pairs(merge(left, {})), pairs(left));
}

TEST(ChunkMerging, TokensMatchWithinHalfTheOverlapAndThroughCaseVariants) {
  // The right window heard the same four tokens 12 frames (0.96 s) or 13 frames (1.04 s) earlier.
  const auto left = stream({{1, 30}, {2, 40}, {3, 50}, {4, 60}});
  const auto close = stream({{1, 18}, {2, 28}, {3, 38}, {4, 48}, {5, 65}});
  EXPECT_EQ(pairs(merge(left, close)), (Pairs{{1, 30}, {2, 40}, {3, 50}, {4, 60}, {5, 65}}));
  // Too far apart: nothing matches, and the streams are cut at the midpoint (3.12 s).
  const auto far = stream({{1, 17}, {2, 27}, {3, 37}, {4, 47}, {5, 65}});
  EXPECT_EQ(pairs(merge(left, far)), (Pairs{{1, 30}, {4, 47}, {5, 65}}));
  // Ids 5 and 7 are one word in two cases.
  const auto lower = stream({{1, 30}, {5, 40}, {2, 50}});
  const auto upper = stream({{1, 30}, {7, 40}, {2, 50}, {3, 60}});
  const std::map<std::int64_t, std::int64_t> variants{{5, 5}, {7, 5}};
  EXPECT_EQ(ids(merge(lower, upper, {}, variants)), (std::vector<std::int64_t>{1, 5, 2, 3}));
  // Without the map the run is the first token alone, and the right stream goes on after it.
  EXPECT_EQ(ids(merge(lower, upper)), (std::vector<std::int64_t>{1, 7, 2, 3}));
}

TEST(ChunkMerging, AShortContiguousRunGivesWayToTheLongestCommonSubsequence) {
  // Ten left overlap tokens: a run of four (below 10 / 2) falls back to the subsequence, whose
  // gap between 4 and 5 is filled from the longer (left) side.
  EXPECT_EQ(ids(merge(run({1, 2, 3, 4, 9, 8, 5, 6, 7, 10}, 100), run({1, 2, 3, 4, 11, 5, 6, 7, 20, 21}, 100))),
            (std::vector<std::int64_t>{1, 2, 3, 4, 9, 8, 5, 6, 7, 20, 21}));
  // A run of five is used as it is: the right stream goes on after it.
  EXPECT_EQ(ids(merge(run({1, 2, 3, 4, 13, 9, 8, 5, 6, 7}, 100), run({1, 2, 3, 4, 13, 11, 5, 6, 7, 20}, 100))),
            (std::vector<std::int64_t>{1, 2, 3, 4, 13, 11, 5, 6, 7, 20}));
  // Two runs of the same length: the first found (lowest left position) wins.
  EXPECT_EQ(ids(merge(run({1, 2, 7, 3, 4}, 100), run({3, 4, 8, 1, 2}, 100))), (std::vector<std::int64_t>{1, 2}));
}

TEST(ChunkMerging, GapsBetweenMatchesComeFromTheLongerSideTiesToTheLeft) {
  const auto left = run({1, 7, 8, 2}, 100);
  EXPECT_EQ(ids(merge(left, run({1, 9, 10, 11, 2}, 100))), (std::vector<std::int64_t>{1, 9, 10, 11, 2}));
  EXPECT_EQ(ids(merge(left, run({1, 9, 10, 2}, 100))), (std::vector<std::int64_t>{1, 7, 8, 2}));
}

TEST(ChunkMerging, AMidpointCutKeepsWordsWhole) {
  // One right token in the overlap: the cut lies at (1.12 + 0.88) / 2 = 1.00 s, inside ▁hel lo.
  enum : std::int64_t { hel = 1, lo = 2, world = 3 };
  const auto left = stream({{hel, 12}, {lo, 13}});
  const auto right = stream({{lo, 11}, {world, 40}});
  EXPECT_EQ(pairs(merge(left, right, std::set<std::int64_t>{hel, world})), (Pairs{{hel, 12}, {lo, 13}, {world, 40}}));
  EXPECT_EQ(pairs(merge(left, right)), (Pairs{{hel, 12}, {world, 40}}));
  // The right stream drops the continuation pieces after the cut up to its next word start.
  const auto continued = stream({{lo, 11}, {lo, 14}, {world, 40}});
  EXPECT_EQ(pairs(merge(stream({{hel, 12}, {world, 13}}), continued, std::set<std::int64_t>{hel, world})),
            (Pairs{{hel, 12}, {world, 40}}));
}

TEST(ChunkMerging, SeamWindowsGiveMatchedTokensTheTimingOfTheSideThatSawThemBetter) {
  const SeamWindows seam{{100, 200}, {180, 400}};
  auto right = stream({{1, 181}, {2, 183}});
  right[1].duration = 4;
  // 3 frames inside the right window, 10 before the end of the left one: the left timing stays.
  EXPECT_EQ(merge(stream({{1, 188}, {2, 190}}), right, {}, {}, seam)[1], (TokenTuple{2, 190, 0.9F, 1}));
  // 6 frames inside the right window: the right timing.
  right = stream({{1, 184}, {2, 186}});
  right[1].duration = 4;
  const auto merged = merge(stream({{1, 188}, {2, 190}}), right, {}, {}, seam);
  EXPECT_EQ(pairs(merged), (Pairs{{1, 188}, {2, 186}}));
  EXPECT_EQ(merged[1].duration, 4);
  // Without seam windows the left timing always stays.
  EXPECT_EQ(pairs(merge(stream({{1, 188}, {2, 190}}), right)), (Pairs{{1, 188}, {2, 190}}));
  // Gap tokens taken from the left move with their match and stay between the matches.
  const auto gapLeft = stream({{1, 178}, {7, 179}, {8, 190}, {2, 192}});
  const auto gapRight = stream({{1, 186}, {2, 192}});
  EXPECT_EQ(pairs(merge(gapLeft, gapRight, {}, {}, seam)), (Pairs{{1, 186}, {7, 187}, {8, 192}, {2, 192}}));
}

TEST(ChunkMerging, AWordCutByTheLastMatchIsTakenWholeFromTheRight) {
  enum : std::int64_t { a = 1, b = 2, c = 3, d = 4, e = 5 };  // a, b, e start words
  const std::set<std::int64_t> safe{a, b, e};
  const auto left = stream({{a, 100}, {b, 102}, {c, 103}});
  const auto right = stream({{a, 100}, {b, 101}, {d, 103}, {e, 105}});
  EXPECT_EQ(pairs(merge(left, right, safe)), (Pairs{{a, 100}, {b, 101}, {d, 103}, {e, 105}}));
  // Without a splice-safe set the tail is the right stream after the last match.
  EXPECT_EQ(pairs(merge(left, right)), (Pairs{{a, 100}, {b, 102}, {d, 103}, {e, 105}}));
  // A word start right after the last match: the right stream simply goes on.
  EXPECT_EQ(pairs(merge(left, stream({{a, 100}, {b, 101}, {e, 105}}), safe)), (Pairs{{a, 100}, {b, 102}, {e, 105}}));
}

TEST(ChunkMerging, TimestampsAreMadeMonotonic) {
  EXPECT_EQ(pairs(ChunkProcessor::enforceMonotonicTimestamps(stream({{1, 5}, {2, 3}, {3, 4}, {4, 7}}))),
            (Pairs{{1, 5}, {2, 5}, {3, 5}, {4, 7}}));
  EXPECT_TRUE(ChunkProcessor::enforceMonotonicTimestamps({}).empty());
}

TEST(ChunkMerging, SeamWordDuplicatesInAnotherCaseCollapse) {
  const TokenVocabulary vocabulary{{1, "\u2581the"}, {2, "\u2581The"}, {3, "\u2581cat"}, {4, "\u2581end"},
                                   {5, "."},         {6, "\u2581End"}, {7, "\u2581\u00C9t\u00E9"}, {8, "\u2581\u00E9t\u00E9"}};
  const struct {
    Pairs tokens;
    std::vector<std::int64_t> kept;
  } cases[] = {
      {{{1, 10}, {2, 12}, {3, 14}}, {1, 3}},          // the The cat: The goes
      {{{2, 10}, {1, 12}, {3, 14}}, {1, 3}},          // The the cat: the earlier The goes
      {{{1, 10}, {1, 12}, {3, 14}}, {1, 1, 3}},       // exact repetitions stay
      {{{2, 10}, {2, 12}, {3, 14}}, {2, 2, 3}},
      {{{4, 10}, {5, 11}, {6, 12}}, {4, 5, 6}},       // end. End: a new sentence
      {{{1, 10}, {2, 40}}, {1, 2}},                   // 30 frames apart (more than 25)
      {{{1, 10}, {2, 35}}, {1}},                      // 25 frames apart
      {{{7, 10}, {8, 12}}, {8}},                      // Été été
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ids(processor().collapseSeamWordDuplicates(stream(c.tokens), vocabulary)), c.kept);
  }
  EXPECT_EQ(ids(processor().collapseSeamWordDuplicates(stream({{1, 10}, {2, 12}}), {})), (std::vector<std::int64_t>{1, 2}));
}

TEST(ChunkMerging, SpliceSafeAndCaseVariantTablesFromTheVocabulary) {
  EXPECT_EQ(ChunkProcessor::spliceSafeTokenIds({}), std::nullopt);
  EXPECT_EQ(ChunkProcessor::spliceSafeTokenIds({{1, "ab"}, {2, "cd"}}), std::set<std::int64_t>{});
  EXPECT_EQ(ChunkProcessor::spliceSafeTokenIds(
                {{1, "\u2581a"}, {2, " b"}, {3, ","}, {4, "?"}, {5, "%"}, {6, "$"}, {7, "x"}, {8, ""}, {9, "a,"}}),
            (std::set<std::int64_t>{1, 2, 3, 4, 5, 6}));
  EXPECT_TRUE(ChunkProcessor::isPunctuationOrSymbolPiece("\u00BF!"));
  EXPECT_FALSE(ChunkProcessor::isPunctuationOrSymbolPiece(""));

  EXPECT_EQ(ChunkProcessor::caseVariantCanonicalIds({}), std::nullopt);
  EXPECT_EQ(ChunkProcessor::caseVariantCanonicalIds({{1, "a"}, {2, "b"}}), std::nullopt);
  EXPECT_EQ(ChunkProcessor::caseVariantCanonicalIds({{9, "The"}, {4, "the"}, {2, "THE"}, {5, "cat"}}),
            (std::map<std::int64_t, std::int64_t>{{9, 4}, {4, 4}, {2, 4}}));
  EXPECT_EQ(ChunkProcessor::caseVariantCanonicalIds({{9, "The"}, {2, "THE"}}),
            (std::map<std::int64_t, std::int64_t>{{9, 2}, {2, 2}}));
}

TEST(ChunkMerging, WindowStreamsAreFoldedInOrder) {
  const auto merger = processor();
  const TokenVocabulary vocabulary{{1, "\u2581a"}, {2, "\u2581b"}, {3, "\u2581c"}, {4, "\u2581B"}};
  const std::vector<TokenStream> windows{stream({{1, 10}, {2, 20}}), stream({{2, 20}, {3, 30}}),
                                         stream({{4, 31}, {3, 40}})};
  const std::vector<WindowFrames> frames{{0, 25}, {15, 35}, {30, 50}};
  // The first seam matches b; the third window starts after the second ends, so it is appended;
  // B does not repeat c, so it stays.
  EXPECT_EQ(pairs(merger.joinWindowStreams(windows, frames, vocabulary, AsrModelVersion::v3, true)),
            (Pairs{{1, 10}, {2, 20}, {3, 30}, {4, 31}, {3, 40}}));
  EXPECT_EQ(pairs(merger.joinWindowStreams({stream({{1, 9}, {2, 3}})}, {{0, 20}}, vocabulary, AsrModelVersion::v3, true)),
            (Pairs{{1, 9}, {2, 9}}));
  EXPECT_TRUE(merger.joinWindowStreams({}, {}, vocabulary, AsrModelVersion::v3, true).empty());
}

// Long recordings: the join merges each seam on the stream's tail only; the outcome must be the
// plain fold of mergeChunks over the whole stream, on windows that see the same words with jitter,
// misses, extra pieces, word pieces that cannot begin a word, and case variants.
TEST(ChunkMerging, JoiningManyWindowsEqualsFoldingWholeStreams) {
  const auto merger = processor();
  const TokenVocabulary vocabulary{{1, "\u2581a"}, {2, "\u2581b"}, {3, "c"},  {4, "d"},   {5, "\u2581B"},
                                   {6, ","},       {7, "\u2581e"}, {8, "f"},  {9, "\u2581A"}, {10, "."}};
  // The right window heard a word start the left one missed, and the word runs on after the last
  // match: the seam word is taken whole from the right, and the left's tokens go back to its last
  // word start, well before the overlap.
  const TokenStream left = stream({{1, 60}, {3, 70}, {4, 101}, {8, 104}, {3, 107}});
  const TokenStream right = stream({{2, 100}, {4, 101}, {8, 104}, {3, 107}, {4, 110}});
  EXPECT_EQ(pairs(merger.joinWindowStreams({left, right}, {{0, 110}, {100, 200}}, vocabulary, AsrModelVersion::v3, false)),
            (Pairs{{2, 100}, {4, 101}, {8, 104}, {3, 107}, {4, 110}}));

  std::mt19937 random(11);
  const auto draw = [&](int below) { return static_cast<std::int64_t>(random() % static_cast<unsigned>(below)); };
  for (int trial = 0; trial < 60; ++trial) {
    // A spoken sequence, one token every few frames, which every window sees in part.
    const std::int64_t stride = 150 + draw(40), length = 187;
    const int windowCount = 3 + static_cast<int>(draw(12));
    // Word starts are common in some trials and rare in others (long words of many pieces).
    const int wordStartOdds = trial % 3 == 0 ? 40 : 3;
    const std::vector<std::int64_t> starts{1, 2, 5, 6, 7, 9, 10}, pieces{3, 4, 8};
    std::vector<std::pair<std::int64_t, std::int64_t>> spoken;  // (id, frame)
    for (std::int64_t frame = draw(4); frame < stride * windowCount + length; frame += 1 + draw(6)) {
      const bool wordStart = draw(wordStartOdds) == 0;
      spoken.emplace_back(wordStart ? starts[static_cast<std::size_t>(draw(7))] : pieces[static_cast<std::size_t>(draw(3))],
                          frame);
    }
    std::vector<TokenStream> windows;
    std::vector<WindowFrames> frames;
    for (int w = 0; w < windowCount; ++w) {
      const std::int64_t start = w * stride, end = start + length;
      TokenStream tokens;
      for (const auto& [id, frame] : spoken) {
        if (frame < start || frame >= end || draw(12) == 0) continue;  // outside, or missed
        // Seen a frame early or late, now and then much later (timestamps need not rise).
        const std::int64_t late = draw(25) == 0 ? 20 + draw(20) : 0;
        const std::int64_t seen = std::min(end - 1, std::max(start, frame + draw(3) - 1 + late));
        tokens.push_back({draw(8) == 0 && id == 2 ? 5 : id, seen, 0.9F, 1 + draw(3)});
        if (draw(15) == 0) tokens.push_back({3 + draw(2), seen + 1, 0.5F, 1});  // an extra piece
      }
      windows.push_back(tokens);
      frames.push_back({start, end});
    }
    for (const bool realign : {false, true}) {
      for (const AsrModelVersion version : {AsrModelVersion::v3, AsrModelVersion::tdtJa}) {
        const auto safe =
            version == AsrModelVersion::tdtJa ? std::nullopt : ChunkProcessor::spliceSafeTokenIds(vocabulary);
        const auto variants = ChunkProcessor::caseVariantCanonicalIds(vocabulary);
        TokenStream folded = windows.front();
        for (std::size_t i = 1; i < windows.size(); ++i) {
          std::optional<SeamWindows> seam;
          if (realign) seam = SeamWindows{frames[i - 1], frames[i]};
          folded = merger.mergeChunks(folded, windows[i], safe, variants, seam);
        }
        const TokenStream expected =
            merger.collapseSeamWordDuplicates(ChunkProcessor::enforceMonotonicTimestamps(folded), vocabulary);
        const TokenStream joined = merger.joinWindowStreams(windows, frames, vocabulary, version, realign);
        ASSERT_EQ(joined, expected) << "trial " << trial << (realign ? " realigned" : "");
      }
    }
  }
}

}  // namespace

namespace {

TEST(ChunkDecoding, HypothesesBecomeTokenTuples) {
  vocastrand::asr::TdtHypothesis hypothesis;
  hypothesis.ySequence = {4, 5, 6};
  hypothesis.timestamps = {10, 11, 12};
  hypothesis.tokenConfidences = {0.5F, 0.6F, 0.7F};
  hypothesis.tokenDurations = {1, 2};  // one short: all count as 0
  EXPECT_EQ(ChunkProcessor::alignedTokens(hypothesis, 20),
            (TokenStream{{4, 10, 0.5F, 0}, {5, 11, 0.6F, 0}, {6, 12, 0.7F, 0}}));
  hypothesis.tokenDurations = {1, 2, 3};
  EXPECT_EQ(ChunkProcessor::alignedTokens(hypothesis, 20)->back(), (TokenTuple{6, 12, 0.7F, 3}));
  EXPECT_EQ(ChunkProcessor::alignedTokens(hypothesis, 0), TokenStream{});  // no encoder frames
  hypothesis.tokenConfidences = {0.5F, 0.6F};
  EXPECT_EQ(ChunkProcessor::alignedTokens(hypothesis, 20), std::nullopt);
  hypothesis.ySequence.clear();
  EXPECT_EQ(ChunkProcessor::alignedTokens(hypothesis, 20), TokenStream{});
}

}  // namespace
