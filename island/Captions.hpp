#pragma once
// The caption side of the island: the caption file's chunks and sentences, the spoken position
// from `marks` and `playpos`, and the step that turns a position into the shown caption.
// Positions count grapheme clusters in the chunks joined with one space; every chunk and every
// sentence counts as its length + 1.

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace corvane::island {

struct Sentence {
  QString text;
  std::int64_t end = 0;  // character offset just past the sentence and its separator
  bool operator==(const Sentence&) const = default;
};

struct CaptionState {
  std::vector<QString> chunks;
  std::vector<std::int64_t> chunkStart{0};  // one entry more than chunks
  std::vector<Sentence> sentences;
};

// Rebuilds the state from the caption file's text (complete lines only). False when the chunks
// did not change.
bool loadCaptions(CaptionState& state, const QString& fileText);

// Parses the whole trimmed text as a number, as the files hold them; nullopt otherwise.
std::optional<double> parseNumber(const QString& text);

// The numbers of the text of `marks`, one a line (lines that are no number skipped).
std::vector<double> parseMarks(const QString& marksText);

// The character offset the audio has reached, from the texts of `marks` and `playpos` (both
// already trimmed); nullopt when there is no position.
std::optional<double> spokenChars(const CaptionState& state, const QString& marksText, const QString& playposText);
// The same from marks already parsed (parseMarks), so that a reader that asks again and again
// parses marks only when they change.
std::optional<double> spokenChars(const CaptionState& state, const std::vector<double>& marks, const QString& playposText);

// The tick's memory from one tick to the next.
struct CaptionMemory {
  QString lastSentence;
  int sentenceLines = 2;
};

struct CaptionFrame {
  QString spoken;
  QString rest;
  std::optional<int> growTo;  // grow the island to this many caption lines first
};

// One caption tick for position `x`: nullopt when there are no sentences.
std::optional<CaptionFrame> captionStep(const CaptionState& state, double x, std::int64_t shownLines, int maxLines,
                                        CaptionMemory& memory, const std::function<int(const QString&)>& linesFor);

// The time estimate: 15 characters a second at speed 1, counted from the opening.
double estimatedChars(double secondsSinceOpening, double speed);

}  // namespace corvane::island
