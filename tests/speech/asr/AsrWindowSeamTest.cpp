// Word pieces and the rule that settles the seam between two stream windows: which pieces begin,
// continue and end a word, word cores, and how many tokens each side of a seam gives up.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "speech/asr/AsrManager.hpp"

namespace {

using vocastrand::asr::AsrManager;
using Pieces = std::vector<std::string>;

const std::string mark = "\u2581";

std::string marked(const std::string& text) { return mark + text; }

TEST(AsrWordPieces, PunctuationPiecesAreNonEmptyAndAllUnicodePunctuation) {
  const struct {
    std::string piece;
    bool punctuation;
  } cases[] = {
      {".", true},           {marked("."), true},   {marked(" ,"), true},     {"\u2026", true},  // ellipsis
      {"\u00BF", true},      {"-", true},           {"\u2019", true},        {marked(""), false},
      {" ", false},          {"$", false},          {marked("a"), false},    {".a", false},
      {marked("\u20AC"), false},  // currency sign: a symbol, not punctuation
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AsrManager::isPunctuationPiece(c.piece), c.punctuation) << c.piece;
  }
}

TEST(AsrWordPieces, WordStartsFollowTheMarkAndTheJoinerRule) {
  const struct {
    Pieces pieces;
    std::int64_t index;
    bool starts;
  } cases[] = {
      {{marked("the")}, 0, true},
      {{"cat"}, 0, false},
      {{" the"}, 0, true},                      // a space marks a word start too
      {{marked("'"), "s"}, 0, true},            // a marked joiner before an unmarked letter piece
      {{marked("\u2019"), "s"}, 0, true},
      {{marked("-"), "ish"}, 0, true},
      {{marked("'"), marked("s")}, 0, false},   // followed by a marked piece
      {{marked("'")}, 0, false},                // followed by nothing
      {{marked("'"), "."}, 0, false},           // followed by punctuation
      {{marked("."), "s"}, 0, false},           // a full stop never starts a word
      {{marked("the"), "s"}, 2, false},         // past the end
      {{marked("the")}, -1, false},             // before the start
      {{}, 0, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AsrManager::startsWordPiece(c.pieces, c.index), c.starts)
        << ::testing::PrintToString(c.pieces) << " at " << c.index;
  }
}

TEST(AsrWordPieces, WordExtentWalksOverJoinedPiecesAndStopsAtMarksAndPunctuation) {
  const struct {
    Pieces pieces;
    std::int64_t start;
    std::int64_t end;
  } cases[] = {
      {{marked("rock"), "-", "n", "-", "roll"}, 0, 5},
      {{marked("end"), ".", marked("next")}, 0, 1},
      {{marked("don"), "\u2019", "t", marked("go")}, 0, 3},
      {{marked("don"), "'", marked("t")}, 0, 1},  // a joiner before a marked piece ends the word
      {{marked("a"), "-"}, 0, 1},                 // a joiner at the end ends the word
      {{marked("he"), "llo", "", marked("x")}, 0, 3},
      {{marked("x")}, 0, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AsrManager::wordExtent(c.pieces, c.start), c.end) << ::testing::PrintToString(c.pieces);
  }
}

TEST(AsrWordPieces, WordCoresAreLowerCasedWithQuotesFoldedAndEdgesCut) {
  EXPECT_EQ(AsrManager::wordCore(Pieces{marked("Don"), "\u2019", "t"}), "don't");
  EXPECT_EQ(AsrManager::wordCore(Pieces{marked("don"), "'", "t"}), "don't");
  EXPECT_EQ(AsrManager::wordCore(Pieces{marked(".")}), "");
  EXPECT_EQ(AsrManager::wordCore(Pieces{marked("\u00C9t\u00E9"), ",", "\""}), "\u00E9t\u00E9");
  EXPECT_EQ(AsrManager::wordCore(Pieces{}), "");
}

TEST(AsrWordPieces, WordsBeforeALimitCarryTheFrameOfTheirFirstPiece) {
  const Pieces pieces{"lo", marked("good"), marked("mor"), "ning", ".", marked(".")};
  const std::vector<std::int64_t> frames{1, 3, 5, 6, 7, 8};
  using Word = AsrManager::PieceWord;
  EXPECT_EQ(AsrManager::words(pieces, frames, 100), (std::vector<Word>{{"good", 3}, {"morning", 5}}));
  // The limit cuts a word short.
  EXPECT_EQ(AsrManager::words(pieces, frames, 3), (std::vector<Word>{{"good", 3}, {"mor", 5}}));
  // So do fewer frames than pieces.
  EXPECT_EQ(AsrManager::words(pieces, std::vector<std::int64_t>{1, 3}, 100), (std::vector<Word>{{"good", 3}}));
  EXPECT_EQ(AsrManager::firstWordPieces(pieces), (Pieces{marked("good")}));
  EXPECT_EQ(AsrManager::firstWordPieces(Pieces{"x", marked("mor"), "ning", "."}), (Pieces{marked("mor"), "ning"}));
  EXPECT_EQ(AsrManager::firstWordPieces(Pieces{"a", "b"}), Pieces{});
}

TEST(AsrWordPieces, TrailingWordStartIsTheLastMarkedPieceAfterTheFirst) {
  EXPECT_EQ(AsrManager::trailingWordStartIndex(Pieces{marked("the"), marked("cat"), "s"}), 1);
  EXPECT_EQ(AsrManager::trailingWordStartIndex(Pieces{marked("hello"), "world"}), std::nullopt);
  EXPECT_EQ(AsrManager::trailingWordStartIndex(Pieces{}), std::nullopt);
  EXPECT_EQ(AsrManager::trailingWordStartIndex(Pieces{"a", "b"}), std::nullopt);
  // The mark alone decides: a marked full stop counts.
  EXPECT_EQ(AsrManager::trailingWordStartIndex(Pieces{marked("end"), marked(".")}), 1);
}

// Token ids of the seam cases below, one per piece.
AsrManager::WindowSeam seam(const Pieces& previous, std::vector<std::int64_t> previousFrames, const Pieces& current,
                            std::vector<std::int64_t> currentFrames, std::vector<int> previousIds = {},
                            std::vector<int> currentIds = {}) {
  const auto ids = [](const Pieces& pieces) {
    std::vector<int> made;
    for (const auto& piece : pieces) made.push_back(static_cast<int>(std::hash<std::string>{}(piece) % 100000));
    return made;
  };
  AsrManager::WindowSeam made;
  made.previousPieces = previous;
  made.previousTokens = previousIds.empty() ? ids(previous) : previousIds;
  made.previousTimestamps = std::move(previousFrames);
  made.trailingWordStart = AsrManager::trailingWordStartIndex(previous).value_or(0);
  made.currentPieces = current;
  made.currentTokens = currentIds.empty() ? ids(current) : currentIds;
  made.currentTimestamps = std::move(currentFrames);
  return made;
}

using Decision = AsrManager::SeamDecision;

TEST(AsrWindowSeam, ACutOffLastWordGivesWayToTheNewWindowsLongerWord) {
  // The previous window ends in "hel"; the new one hears "hello" and reaches past its end.
  const auto extending = seam({marked("say"), marked("hel")}, {10, 20}, {marked("hello"), marked("there")}, {18, 30});
  EXPECT_EQ(AsrManager::reconcileFinalWindowSeam(extending), (Decision{1, 0}));
  // A new window that does not reach beyond the previous last frame + jitter keeps the old word.
  const auto short_ = seam({marked("say"), marked("hel")}, {10, 20}, {marked("hello"), marked("there")}, {18, 25});
  EXPECT_EQ(AsrManager::reconcileFinalWindowSeam(short_), (Decision{0, 0}));
  // So does a new first word that starts beyond the reach.
  const auto late = seam({marked("say"), marked("hel")}, {10, 20}, {marked("hello"), marked("there")}, {26, 30});
  EXPECT_EQ(AsrManager::reconcileFinalWindowSeam(late), (Decision{0, 0}));
}

TEST(AsrWindowSeam, RepeatedEarlierWordsAreSkippedBeforeTheLastWordIsCompared) {
  // "went" repeats a previous word at the same frame; "ho" then gives way to "home".
  const auto repeated = seam({marked("we"), marked("went"), marked("ho")}, {10, 14, 20},
                             {marked("went"), marked("home"), marked("now")}, {14, 19, 30});
  EXPECT_EQ(AsrManager::reconcileFinalWindowSeam(repeated), (Decision{1, 1}));
  // The same words far from the previous frames are not repeats.
  const auto distant = seam({marked("we"), marked("went"), marked("ho")}, {10, 14, 20},
                            {marked("went"), marked("home"), marked("now")}, {2, 19, 30});
  EXPECT_EQ(AsrManager::reconcileFinalWindowSeam(distant).droppedCurrent, 0);
}

TEST(AsrWindowSeam, TheSameLastWordInBothWindowsIsDroppedFromTheNewOneWithItsPunctuation) {
  const auto same = seam({marked("good"), marked("day"), "."}, {5, 20, 22}, {marked("day"), ".", marked("and")},
                         {21, 22, 40});
  EXPECT_EQ(AsrManager::reconcileFinalWindowSeam(same), (Decision{0, 2}));
  // Without punctuation at the end of the previous window the new full stop stays: no retained
  // token holds it.
  const auto unpunctuated = seam({marked("good"), marked("day")}, {5, 20}, {marked("day"), ".", marked("and")},
                                 {21, 30, 40}, {1, 2}, {2, 5, 6});
  EXPECT_EQ(AsrManager::reconcileFinalWindowSeam(unpunctuated), (Decision{0, 1}));
}

TEST(AsrWindowSeam, AWordTheDecoderWithheldIsNotDroppedAgain) {
  // The new window spells the last word with other tokens ("da" + "y"), so only the word rule
  // (not the token rule) can drop it.
  auto spelled = seam({marked("good"), marked("day"), "."}, {5, 20, 22}, {marked("da"), "y", ".", marked("and")},
                      {21, 21, 22, 40}, {1, 2, 5}, {7, 8, 5, 6});
  EXPECT_EQ(AsrManager::reconcileFinalWindowSeam(spelled), (Decision{0, 3}));
  spelled.suppressedPieces = {marked("day")};
  spelled.suppressedTimestamps = {19};
  EXPECT_EQ(AsrManager::reconcileFinalWindowSeam(spelled), (Decision{0, 0}));
  // A withheld copy far from the word's frame does not count.
  spelled.suppressedTimestamps = {40};
  EXPECT_EQ(AsrManager::reconcileFinalWindowSeam(spelled), (Decision{0, 3}));
}

TEST(AsrWindowSeam, LeadingTokensTheRetainedTokensHoldAreDropped) {
  // The new window's "." has the id and frame of the previous window's.
  const auto held = seam({marked("good"), marked("day"), "."}, {5, 20, 22}, {".", marked("and")}, {22, 40}, {1, 2, 5},
                         {5, 6});
  EXPECT_EQ(AsrManager::reconcileFinalWindowSeam(held), (Decision{0, 1}));
  // Another id, or the same id frames away, is not held.
  const auto otherId = seam({marked("good"), marked("day"), "."}, {5, 20, 22}, {".", marked("and")}, {22, 40},
                            {1, 2, 5}, {9, 6});
  EXPECT_EQ(AsrManager::reconcileFinalWindowSeam(otherId), (Decision{0, 0}));
  // A tail of a word begun in the previous window is skipped first.
  const auto tail = seam({marked("good"), marked("mor")}, {5, 20}, {"ning", marked("all")}, {21, 40}, {1, 2}, {3, 4});
  EXPECT_EQ(AsrManager::reconcileFinalWindowSeam(tail), (Decision{0, 1}));
}

TEST(AsrWindowSeam, InputsThatDoNotFitTogetherDropNothing) {
  const auto good = seam({marked("say"), marked("hel")}, {10, 20}, {marked("hello"), marked("there")}, {18, 30});
  ASSERT_EQ(AsrManager::reconcileFinalWindowSeam(good), (Decision{1, 0}));
  std::vector<AsrManager::WindowSeam> broken(8, good);
  broken[0].previousTimestamps = {10};
  broken[1].currentTimestamps = {18};
  broken[2].currentPieces.pop_back();
  broken[3].previousPieces.pop_back();
  broken[4].trailingWordStart = 0;
  broken[5].trailingWordStart = 2;
  broken[6].currentTokens.clear();
  broken[6].currentTimestamps.clear();
  broken[6].currentPieces.clear();
  broken[7].trailingWordStart = -1;
  for (std::size_t k = 0; k < broken.size(); ++k) {
    EXPECT_EQ(AsrManager::reconcileFinalWindowSeam(broken[k]), (Decision{0, 0})) << "case " << k;
  }
}

}  // namespace
