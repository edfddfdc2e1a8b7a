#pragma once
// What the drop-down panel says, worked out from the model alone: the status headline and the
// line under it, the main button, the set-up problem that keeps the voice silent, level names,
// the names of the waiting replies, the replies page's counts and the quick settings' labels.

#include <QString>
#include <optional>
#include <utility>
#include <vector>

#include "app/core/Model.hpp"

namespace corvane::panel {

// A reply is being spoken (or about to be), or a writer is making the short version.
bool busy(const app::Model& m);
// The set-up problem that stops the voice, or none.
std::optional<QString> needs(const app::Model& m);

// "brief" -> "Short", ..., "grind" -> "Grind"; any other text (compared exactly) -> none.
std::optional<QString> levelName(const QString& level);
// What "more" asks for after a reply spoken at `level`; none after "full" and unknown levels.
std::optional<QString> nextLevel(const QString& level);

struct Headline {
  // The talking name with its comma, followed by the "out loud." badge.
  bool outLoud = false;
  QString text;
};
Headline headline(const app::Model& m);
// The muted line under the headline.
QString secondLine(const app::Model& m);

enum class MainAction { stop, openSettings, read };
struct MainButtonFace {
  MainAction action;
  QString title;
  // The shortcut of the command, or none when the button shows no hint.
  std::optional<QString> hint;
};
MainButtonFace mainButton(const app::Model& m);

// The names of the waiting replies: the first two distinct ones, then " +N" for the others.
QString waitingNames(const app::ReplyList& waiting);
// "<n> heard today · <m> this week" (every reading of the history, as the list under it shows them:
// agents' replies and selections read aloud), then " · $x.xx spent today" when the spend is known.
QString statsLine(const app::History& history, const app::NumberMap& usage, app::Date now);
// Whether a moment falls on the same local calendar day as `now`.
bool sameLocalDay(app::Date a, app::Date b);

// The help text of the "Play all" buttons, with the catch-up shortcut.
QString catchUpHelp();

// The played card's "more" button: title and help text for the next level.
QString moreTitle(const QString& next);
QString moreHelp(const QString& next);

// The quick settings' slider labels: "1.2×" and "120%".
QString speedLabel(double speed);
QString volumeLabel(double volume);
// English and the second language (the alternate while English is chosen), German for a code the
// language table lacks.
std::vector<std::pair<QString, QString>> languageOptions(const QString& language, const QString& altLanguage);

// The position of the heard row that has no divider under it: the last of the rows shown.
// Rows are told apart by position, since entries may share an id.
qsizetype lastHeardRow(qsizetype historySize);
inline constexpr qsizetype heardRowsShown = 30;

}  // namespace corvane::panel
