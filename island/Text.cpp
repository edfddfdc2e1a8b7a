/*
 * Cuts text between grapheme clusters, while QString itself counts UTF-16 code units. offsetAfter
 * translates a cluster count into a code-unit offset by walking from the start, and the leading,
 * dropping and trailing cuts all rest on it.
 */
#include "island/Text.hpp"

#include <QTextBoundaryFinder>

namespace corvane::island {
namespace {

// The code-unit offset just after the first `count` grapheme clusters (the whole length when
// the text has fewer).
qsizetype offsetAfter(const QString& text, qsizetype count) {
  // Needed for 0 and below: the loop's count starts at 1, would never match, and the whole length
  // would come back.
  if (count <= 0) return 0;
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  qsizetype seen = 0;
  while (finder.toNextBoundary() != -1) {
    if (++seen == count) return finder.position();
  }
  return text.size();
}

bool isSpaceOrTab(QChar c) { return c == u'\t' || c.category() == QChar::Separator_Space; }

}  // namespace

qsizetype graphemeCount(const QString& text) {
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  qsizetype count = 0;
  while (finder.toNextBoundary() != -1) ++count;
  return count;
}

QString leadingGraphemes(const QString& text, qsizetype count) { return text.left(offsetAfter(text, count)); }

QString droppingGraphemes(const QString& text, qsizetype count) { return text.mid(offsetAfter(text, count)); }

QString trailingGraphemes(const QString& text, qsizetype count) {
  // Of 5 clusters, a count of 2 drops 3; a count of 7 drops -2, which offsetAfter treats as none.
  return droppingGraphemes(text, graphemeCount(text) - std::max<qsizetype>(count, 0));
}

bool atGraphemeBoundary(const QString& text, qsizetype offset) {
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  finder.setPosition(offset);
  return finder.isAtBoundary();
}

QString trimSpacesAndTabs(const QString& text) {
  qsizetype first = 0, last = text.size();
  while (first < last && isSpaceOrTab(text[first])) ++first;
  while (last > first && isSpaceOrTab(text[last - 1])) --last;
  return text.mid(first, last - first);
}

}  // namespace corvane::island
