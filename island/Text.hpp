#pragma once
// Text measured the way it is displayed: in grapheme clusters.

#include <QString>

namespace corvane::island {

qsizetype graphemeCount(const QString& text);
// The first `count` grapheme clusters.
QString leadingGraphemes(const QString& text, qsizetype count);
// Without its first `count` grapheme clusters.
QString droppingGraphemes(const QString& text, qsizetype count);
// The last `count` grapheme clusters.
QString trailingGraphemes(const QString& text, qsizetype count);
// Whether the code-unit offset lies between two grapheme clusters of `text` (or at an end).
bool atGraphemeBoundary(const QString& text, qsizetype offset);
// Without space characters (category Zs) and tabs at both ends; other characters stay.
QString trimSpacesAndTabs(const QString& text);

}  // namespace corvane::island
