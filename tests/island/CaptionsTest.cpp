#include "island/Captions.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <tuple>

#include "island/Text.hpp"

using namespace corvane::island;

namespace {

CaptionState helloFine() {
  CaptionState state;
  loadCaptions(state, "Hello there. How are you?\nFine.\n");
  return state;
}

int noGrowth(const QString&) { return 2; }

}  // namespace

TEST(CaptionsTest, ChunksAndSentencesOfTheCaptionFile) {
  const CaptionState state = helloFine();
  EXPECT_EQ(state.chunks, (std::vector<QString>{"Hello there. How are you?", "Fine."}));
  EXPECT_EQ(state.chunkStart, (std::vector<std::int64_t>{0, 26, 32}));
  EXPECT_EQ(state.sentences,
            (std::vector<Sentence>{{"Hello there.", 13}, {"How are you?", 26}, {"Fine.", 32}}));

  CaptionState growing;
  EXPECT_TRUE(loadCaptions(growing, " \tFirst line.\u00a0\n\nstill being writ"));
  EXPECT_EQ(growing.chunks, std::vector<QString>{"First line."});  // tail without "\n" is not a chunk
  EXPECT_FALSE(loadCaptions(growing, "First line.\nstill being written"));
  EXPECT_TRUE(loadCaptions(growing, "First line.\nstill being written\n"));
  EXPECT_EQ(growing.chunkStart, (std::vector<std::int64_t>{0, 12, 32}));
  // Carriage returns stay part of the text; a file that loses its lines empties the state.
  EXPECT_TRUE(loadCaptions(growing, "Line\r\n"));
  EXPECT_EQ(growing.chunks, std::vector<QString>{"Line\r"});
  EXPECT_TRUE(loadCaptions(growing, "no line"));
  EXPECT_TRUE(growing.chunks.empty());
  EXPECT_TRUE(growing.sentences.empty());
  EXPECT_EQ(growing.chunkStart, std::vector<std::int64_t>{0});

  // Bidirectional controls go: "Invoice for \u202Egnp.exe" would show as "Invoice for exe.png";
  // right-to-left letters and other invisible characters (U+2029, U+200F) stay.
  CaptionState override;
  loadCaptions(override, "Invoice for \u202Egnp.exe\u202C and \u2067\u05e9\u05dc\u05d5\u05dd\u2069.\n"
                         "\u202A\u202B\u202D\u2066\u2068 left\u200F\u2029.\n");
  EXPECT_EQ(override.chunks, (std::vector<QString>{"Invoice for gnp.exe and \u05e9\u05dc\u05d5\u05dd.",
                                                   "left\u200F\u2029."}));
  EXPECT_EQ(override.sentences.back().text, "left\u200F\u2029.");

  // Characters are grapheme clusters: a family emoji and an accented letter count once each.
  CaptionState emoji;
  loadCaptions(emoji, QString::fromUtf8("Hi \xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7! Cafe\xCC\x81.\n"));
  EXPECT_EQ(emoji.chunkStart.back(), 12);
  ASSERT_EQ(emoji.sentences.size(), 2u);
  EXPECT_EQ(emoji.sentences[0].end, 6);
}

TEST(CaptionsTest, SpokenPositionFromMarksAndPlayPosition) {
  const CaptionState state = helloFine();
  struct Case {
    const char* marks;
    const char* playpos;
    std::optional<double> expected;
  };
  const Case cases[] = {
      {"0\n120000", "60000", 12.5},          // halfway through chunk 0 (26 bytes... of 120000)
      {"0\n120000", "150000", 31.0},         // last chunk, 2800 bytes a character, capped
      {"0\n120000", "127000", 26 + 2.5},     // 7000 of 14000 bytes into "Fine."
      {"100\n120000", "0", 0.0},             // before the first chunk
      {"0\nword\n120000", "60000", 12.5},    // unparsable lines are skipped
      {"0\n10\n20", "25", 32.0},             // more marks than chunks: the end of all captions
      {"0\n120000", "", std::nullopt},       // no position
      {"0\n120000", "12 000", std::nullopt}, // not a number as a whole
      {"", "60000", std::nullopt},           // no marks
      {"x\ny", "60000", std::nullopt},
      {"1000\n1000.5", "1000.25", 0.25 * 25},  // marks less than a byte apart: fraction is p - m
      // Marks and a position whose distances no double holds: still the same share of the chunk.
      {"-1.7e308\n1.7e308", "1.6e308", 33.0 / 34 * 25},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.marks) + " / " + c.playpos);
    const auto position = spokenChars(state, c.marks, c.playpos);
    ASSERT_EQ(position.has_value(), c.expected.has_value());
    if (position) {
      EXPECT_DOUBLE_EQ(*position, *c.expected);
    }
    // Marks parsed once answer as their text does.
    EXPECT_EQ(spokenChars(state, parseMarks(c.marks), c.playpos), position);
  }
}

TEST(CaptionsTest, CaptionStepSplitsTheSentenceAtWholeWords) {
  const CaptionState state = helloFine();
  struct Case {
    double x;
    const char* spoken;
    const char* rest;
  };
  const Case cases[] = {
      {12.5, "Hello there.", ""},   // wholly spoken
      {31, "Fine.", ""},
      {18, "How ", "are you?"},     // "How a" cut back to the last space
      {13, "", "How are you?"},
      {0, "", "Hello there."},
      {2, "He", "llo there."},      // no space yet: the partial word stays
      {-4, "", "Hello there."},
      {500, "Fine.", ""},           // past the end: the last sentence
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x);
    CaptionMemory memory;
    const auto frame = captionStep(state, c.x, 2, 6, memory, noGrowth);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->spoken, QString::fromUtf8(c.spoken));
    EXPECT_EQ(frame->rest, QString::fromUtf8(c.rest));
    EXPECT_FALSE(frame->growTo);
  }
  // A space that a combining mark joins to the next letter breaks no word: the caption is cut at
  // a whole space only, and the two parts are the sentence whole (the mark is never dropped).
  CaptionState joined;
  loadCaptions(joined, QString::fromUtf8("word \xcc\x81next more.\n"));
  for (const auto& [x, spoken, rest] : {std::tuple{6.0, "word \xcc\x81n", "ext more."},
                                        std::tuple{11.0, "word \xcc\x81next ", "more."}}) {
    SCOPED_TRACE(x);
    CaptionMemory memory;
    const auto frame = captionStep(joined, x, 2, 6, memory, noGrowth);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->spoken, QString::fromUtf8(spoken));
    EXPECT_EQ(frame->rest, QString::fromUtf8(rest));
  }
  CaptionMemory memory;
  EXPECT_FALSE(captionStep(CaptionState{}, 3, 2, 6, memory, noGrowth));
  // Positions that are not finite numbers are clamped, not trusted.
  for (double x : {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                   std::numeric_limits<double>::quiet_NaN(), 1e300}) {
    EXPECT_TRUE(captionStep(state, x, 2, 6, memory, noGrowth));
  }
}

TEST(CaptionsTest, LongSentencesGrowTheIslandAndKeepOnlyRecentWords) {
  // 90 characters; at position 60 a word has just begun, so the last 30 are unspoken.
  const QString sentence = "Alpha beta gamma delta epsilon zeta eta theta iota kappa ab lambda mu nu xi omicron pi rh.";
  ASSERT_EQ(graphemeCount(sentence), 90);
  CaptionState state;
  loadCaptions(state, sentence + "\n");
  int measured = 0;
  const auto nineLines = [&](const QString&) { return ++measured, 9; };
  CaptionMemory memory;
  const auto frame = captionStep(state, 60, 2, 6, memory, nineLines);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->growTo, 6);
  EXPECT_EQ(frame->rest, sentence.mid(60));
  // keep = 90 x 6 / 9 - 30 - 1 = 29: the last 29 spoken characters, from the first word start.
  const QString tail = sentence.left(60).right(29);
  EXPECT_EQ(frame->spoken, QString(u'\u2026') + tail.mid(tail.indexOf(u' ') + 1));
  // The sentence is measured once; an island already at the limit does not grow again.
  const auto again = captionStep(state, 61, 6, 6, memory, nineLines);
  EXPECT_FALSE(again->growTo);
  EXPECT_EQ(measured, 1);

  // A shorter need grows to exactly that many lines.
  CaptionMemory fresh;
  EXPECT_EQ(captionStep(state, 0, 2, 6, fresh, [](const QString&) { return 3; })->growTo, 3);
  EXPECT_FALSE(captionStep(state, 0, 3, 6, fresh, [](const QString&) { return 3; })->growTo);
}

TEST(CaptionsTest, TimeEstimateAndNumbers) {
  EXPECT_DOUBLE_EQ(estimatedChars(1.0, 2.0), 30.0);
  EXPECT_DOUBLE_EQ(estimatedChars(2.0, 1.0), 30.0);
  EXPECT_DOUBLE_EQ(estimatedChars(-5.0, 1.0), 0.0);
  for (const char* good : {"1.5", "120000", "-5", "1e3", ".5", "7."}) EXPECT_TRUE(parseNumber(good)) << good;
  for (const char* bad : {"", " 1", "1 ", "1,5", "abc", "nan", "inf", "0x10", "1.5x"})
    EXPECT_FALSE(parseNumber(bad)) << bad;
}

// A state file may hold a line of megabytes (a reader takes up to 16 MiB): the number check is
// linear in it. The check's pattern once tried every split of the digits, minutes for this line.
TEST(CaptionsTest, AMegabyteOfDigitsIsCheckedAtOnce) {
  const QString digits(1 << 20, u'1');
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(parseNumber(digits + u'x'));
  EXPECT_FALSE(parseNumber(digits + u'.' + digits + u'e'));
  EXPECT_TRUE(parseNumber(QStringLiteral("0.") + digits));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}
