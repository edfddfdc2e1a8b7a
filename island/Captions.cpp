#include "island/Captions.hpp"

#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <limits>

#include "island/Text.hpp"
#include "shared/duck/ShownText.hpp"

namespace corvane::island {

bool loadCaptions(CaptionState& state, const QString& fileText) {
  // The reply's text may hold bidirectional controls that would show it in another order.
  QStringList pieces = duck::withoutBidiControls(fileText).split(u'\n');
  pieces.removeLast();  // the unterminated tail, or "" after a final line feed
  std::vector<QString> chunks;
  for (const QString& piece : pieces) {
    QString chunk = trimSpacesAndTabs(piece);
    if (!chunk.isEmpty()) chunks.push_back(std::move(chunk));
  }
  if (chunks == state.chunks) return false;

  state.chunks = std::move(chunks);
  state.chunkStart.assign(1, 0);
  for (const QString& chunk : state.chunks) state.chunkStart.push_back(state.chunkStart.back() + graphemeCount(chunk) + 1);

  static const QRegularExpression sentenceEnd(QStringLiteral("([.!?])\\s+"),
                                              QRegularExpression::UseUnicodePropertiesOption);
  QStringList joined;
  for (const QString& chunk : state.chunks) joined.append(chunk);
  const QString broken = joined.join(u' ').replace(sentenceEnd, QStringLiteral("\\1\n"));
  state.sentences.clear();
  std::int64_t end = 0;
  for (const QString& piece : broken.split(u'\n', Qt::SkipEmptyParts)) {
    QString sentence = trimSpacesAndTabs(piece);
    if (sentence.isEmpty()) continue;
    end += graphemeCount(sentence) + 1;
    state.sentences.push_back({std::move(sentence), end});
  }
  return true;
}

std::optional<double> parseNumber(const QString& text) {
  // Decimal numbers as the files hold them; no blanks, no hexadecimal, no "inf"/"nan" words. The
  // runs of digits never give digits back (possessive): a long line of digits that is no number is
  // refused in one pass instead of trying every split of its digits (quadratic time).
  static const QRegularExpression number(QStringLiteral("^[+-]?(?:\\d++(?:\\.\\d*+)?|\\.\\d++)(?:[eE][+-]?\\d++)?$"));
  if (!number.match(text).hasMatch()) return std::nullopt;
  bool ok = false;
  const double value = text.toDouble(&ok);
  if (!ok || !std::isfinite(value)) return std::nullopt;
  return value;
}

std::vector<double> parseMarks(const QString& marksText) {
  std::vector<double> marks;
  for (const QString& line : marksText.split(u'\n', Qt::SkipEmptyParts))
    if (const auto mark = parseNumber(line)) marks.push_back(*mark);
  return marks;
}

std::optional<double> spokenChars(const CaptionState& state, const QString& marksText, const QString& playposText) {
  return spokenChars(state, parseMarks(marksText), playposText);
}

std::optional<double> spokenChars(const CaptionState& state, const std::vector<double>& marks, const QString& playposText) {
  const auto position = parseNumber(playposText);
  if (!position || marks.empty()) return std::nullopt;
  const double p = *position;

  std::optional<std::size_t> found;
  for (std::size_t index = marks.size(); index-- > 0;) {
    if (marks[index] <= p) {
      found = index;
      break;
    }
  }
  if (!found) return 0.0;
  const std::size_t j = *found;
  if (j >= state.chunks.size()) return static_cast<double>(state.chunkStart.back());
  const auto n = static_cast<double>(graphemeCount(state.chunks[j]));
  const double m = marks[j];
  const double end = j + 1 < marks.size() ? marks[j + 1] : m + 2800.0 * n;
  const double d = end - m;
  // Halves before the differences: marks far apart (beyond half a double's range) would make both
  // infinite, and their quotient no number.
  const double fraction = d < 1 ? p - m : (p / 2 - m / 2) / (end / 2 - m / 2);
  return std::min(fraction, 1.0) * n + static_cast<double>(state.chunkStart[j]);
}

double estimatedChars(double secondsSinceOpening, double speed) {
  return std::max(secondsSinceOpening, 0.0) * 15.0 * speed;
}

std::optional<CaptionFrame> captionStep(const CaptionState& state, double x, std::int64_t shownLines, int maxLines,
                                        CaptionMemory& memory, const std::function<int(const QString&)>& linesFor) {
  if (state.sentences.empty()) return std::nullopt;
  // A position that is not a finite number in range (an absurd speed) is clamped, never trusted.
  constexpr double limit = 9.0e15;
  if (!std::isfinite(x)) x = x > 0 ? limit : 0;
  x = std::clamp(x, -limit, limit);

  std::size_t i = state.sentences.size() - 1;
  for (std::size_t index = 0; index < state.sentences.size(); ++index) {
    if (static_cast<double>(state.sentences[index].end) > x) {
      i = index;
      break;
    }
  }
  const QString& text = state.sentences[i].text;
  if (text != memory.lastSentence) {
    memory.lastSentence = text;
    memory.sentenceLines = linesFor(text);
  }
  CaptionFrame frame;
  if (shownLines < memory.sentenceLines && shownLines < maxLines) frame.growTo = std::min(maxLines, memory.sentenceLines);

  const std::int64_t start = i == 0 ? 0 : state.sentences[i - 1].end;
  const qsizetype length = graphemeCount(text);
  const auto k = static_cast<qsizetype>(
      std::clamp<std::int64_t>(static_cast<std::int64_t>(std::trunc(x)) - start, 0, static_cast<std::int64_t>(length)));
  QString spoken = leadingGraphemes(text, k);
  if (k < length) {
    // Cut after the last space that is a character of its own: one that a combining mark joins to
    // the next letter is no word break.
    qsizetype lastSpace = spoken.lastIndexOf(u' ');
    while (lastSpace >= 0 && !atGraphemeBoundary(text, lastSpace + 1)) {
      lastSpace = lastSpace == 0 ? -1 : spoken.lastIndexOf(u' ', lastSpace - 1);
    }
    if (lastSpace >= 0) spoken.truncate(lastSpace + 1);
  }
  const qsizetype spokenLength = graphemeCount(spoken);
  frame.rest = text.mid(spoken.size());

  const qsizetype keep = memory.sentenceLines > maxLines
                             ? (length * maxLines) / memory.sentenceLines - graphemeCount(frame.rest) - 1
                             : spokenLength;
  if (keep >= 1 && keep < spokenLength) {
    QString tail = trailingGraphemes(spoken, keep);
    const qsizetype tailStart = spoken.size() - tail.size();
    qsizetype firstSpace = tail.indexOf(u' ');
    while (firstSpace >= 0 && !atGraphemeBoundary(text, tailStart + firstSpace + 1)) {
      firstSpace = tail.indexOf(u' ', firstSpace + 1);
    }
    if (firstSpace >= 0) tail = tail.mid(firstSpace + 1);
    spoken = QStringLiteral("\u2026") + tail;
  }
  frame.spoken = std::move(spoken);
  return frame;
}

}  // namespace corvane::island
