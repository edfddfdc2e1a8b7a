#include "app/panel/PanelTexts.hpp"

#include <QDateTime>
#include <QSet>
#include <cmath>

#include "app/core/Commands.hpp"
#include "app/core/SharedTables.hpp"
#include "app/ui/KitActions.hpp"

namespace corvane::panel {

namespace {

const QString voiceStartsSoon = QStringLiteral("The voice starts in a moment.");
// How the hook script's problem line begins when a reading found no voice to speak with.
const QString noVoiceProblem = QStringLiteral("no voice to speak with");

QDate localDay(app::Date when) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
  return QDateTime::fromMSecsSinceEpoch(ms).date();
}

}  // namespace

bool busy(const app::Model& m) { return m.talking().has_value() || m.thinking(); }

std::optional<QString> needs(const app::Model& m) {
  // The hook script's line for a reading that found no voice at all names the voice folder; the
  // panel says what can be done in the app instead (below), for the engine the app shows.
  const bool noVoice = m.voiceProblem().startsWith(noVoiceProblem);
  // Any other reading that could not get its voice, or could not be heard, says why.
  if (!m.voiceProblem().isEmpty() && !noVoice) {
    QString problem = m.voiceProblem();
    problem[0] = problem[0].toUpper();
    return problem.endsWith(u'.') ? problem : problem + u'.';
  }
  // The voice that will read: the cloud voice chosen without a key leaves the reading to the voice
  // on this computer when it is there, as the hook script does.
  const QString reads = m.readingEngine();
  if (reads == u"cloud") {
    const app::OptionalCount left = m.voiceTimeLeft();
    if (left && *left == 0) {
      return QStringLiteral("The free credits are used up. Add your own OpenRouter key in Settings to keep it talking.");
    }
    if (!m.hasVoiceKey() && !m.hasVoiceTime()) return QStringLiteral("Add an OpenRouter key in Settings, then it talks.");
    // The service turned the stored key down at the last reading (the local voice read instead).
    if (m.voiceRefused() == u"key") {
      return QStringLiteral("OpenRouter refused the key. Add a working key in Settings, then it talks.");
    }
    if (m.voiceRefused() == u"credits") {
      return QStringLiteral("The OpenRouter key has no credits left. Add credits or another key in Settings.");
    }
    if (noVoice) return QStringLiteral("Set up a voice in Settings: an OpenRouter key, or the voice on this computer.");
    return std::nullopt;
  }
  if (m.readingVoiceInstalled() && !noVoice) return std::nullopt;
  if (reads == u"rivaru") return QStringLiteral("Set up the voice in Settings, or choose the cloud voice there.");
  return QStringLiteral("Download the voice in Settings (2.4 GB).");
}

std::optional<QString> levelName(const QString& level) {
  for (const app::Level& known : app::levels()) {
    if (known.id == level) return known.label;
  }
  if (level == u"grind") return QStringLiteral("Grind");
  return std::nullopt;
}

std::optional<QString> nextLevel(const QString& level) {
  if (level == u"grind") return QStringLiteral("detailed");
  if (level == u"brief") return QStringLiteral("summary");
  if (level == u"summary") return QStringLiteral("detailed");
  if (level == u"detailed") return QStringLiteral("full");
  return std::nullopt;
}

Headline headline(const app::Model& m) {
  if (m.talking() && m.audible()) return {true, *m.talking() + QStringLiteral(",")};
  if (busy(m)) return {false, QStringLiteral("Getting the gist…")};
  // The last reading was made but could not be played (the script's problem line says so).
  if (m.voiceProblem().startsWith(QStringLiteral("there is no sound output"))) {
    return {false, QStringLiteral("Corvane has no sound output.")};
  }
  if (needs(m)) return {false, QStringLiteral("Corvane needs a voice.")};
  if (m.autoRead()) return {false, QStringLiteral("Listening for replies.")};
  return {false, QStringLiteral("Ready when you are.")};
}

QString secondLine(const app::Model& m) {
  if (m.talking() && m.audible()) {
    // The hook script starts the pill only while it is on, and gives it the words only while the
    // captions are on.
    const QString pill = !m.pill()       ? QString()
                         : m.captions() ? QStringLiteral("The pill up top shows the words. ")
                                        : QStringLiteral("The pill up top shows who's talking. ");
    return (pill + ui::keySentence(ui::shortcutLabel(QStringLiteral("jump")), QString(), QStringLiteral(" goes to its tab.")))
        .trimmed();
  }
  if (busy(m) && m.talking()) return *m.talking() + QStringLiteral(" is next. ") + voiceStartsSoon;
  if (busy(m)) return QStringLiteral("Writing the short version. ") + voiceStartsSoon;
  if (const std::optional<QString> problem = needs(m)) return *problem;
  if (!m.autoRead()) {
    return QStringLiteral("Corvane naps until you ask.") +
           ui::keySentence(ui::shortcutLabel(QStringLiteral("read")), QStringLiteral(" "), QStringLiteral(" works in any tab."));
  }
  return QStringLiteral("New replies are read out as they land.");
}

MainButtonFace mainButton(const app::Model& m) {
  const bool problem = needs(m).has_value();
  auto hint = [problem](const char* command) -> std::optional<QString> {
    if (problem) return std::nullopt;
    return ui::shortcutLabel(QString::fromLatin1(command));
  };
  if (busy(m)) return {MainAction::stop, QStringLiteral("Stop"), hint("stop")};
  if (problem) return {MainAction::openSettings, QStringLiteral("Open Settings"), std::nullopt};
  if (m.readName()) return {MainAction::read, QStringLiteral("Read ") + *m.readName(), hint("read")};
  return {MainAction::read, QStringLiteral("Read this tab"), hint("read")};
}

QString waitingNames(const app::ReplyList& waiting) {
  QStringList names;
  for (const app::Reply& reply : waiting) {
    if (!names.contains(reply.name)) names.push_back(reply.name);
  }
  QString text = names.mid(0, 2).join(QStringLiteral(", "));
  if (names.size() >= 3) text += QStringLiteral(" +") + QString::number(names.size() - 2);
  return text;
}

bool sameLocalDay(app::Date a, app::Date b) { return localDay(a) == localDay(b); }

QString statsLine(const app::History& history, const app::NumberMap& usage, app::Date now) {
  const app::Date weekAgo = now - std::chrono::seconds(604800);
  qsizetype today = 0, week = 0;
  for (const app::SpeechEntry& entry : history) {
    const app::Date at = entry.date();
    if (sameLocalDay(at, now)) ++today;
    if (at > weekAgo) ++week;
  }
  QString line = QString::number(today) + QStringLiteral(" heard today · ") + QString::number(week) +
                 QStringLiteral(" this week");
  const auto spent = usage.constFind(QStringLiteral("usage_daily"));
  if (spent != usage.constEnd()) line += QString::asprintf(" · $%.2f spent today", spent.value());
  return line;
}

QString catchUpHelp() {
  return QStringLiteral("Catch up: who needs you, what finished, what's still working  ") +
         ui::shortcutLabel(QStringLiteral("catchup"));
}

QString moreTitle(const QString& next) {
  if (next == u"full") return QStringLiteral("Full reply");
  return levelName(next).value_or(next);
}

QString moreHelp(const QString& next) {
  const QString what = next == u"full" ? QStringLiteral("all of it") : moreTitle(next);
  return QStringLiteral("Tell me more: this reply again, ") + what + QStringLiteral("  ") +
         ui::shortcutLabel(QStringLiteral("more"));
}

QString speedLabel(double speed) { return app::speedArgument(speed) + QStringLiteral("×"); }

QString volumeLabel(double volume) { return QString::number(std::lround(volume * 100)) + QStringLiteral("%"); }

std::vector<std::pair<QString, QString>> languageOptions(const QString& language, const QString& altLanguage) {
  const QString second = language == u"en" ? altLanguage : language;
  std::pair<QString, QString> other{QStringLiteral("de"), QStringLiteral("Deutsch")};
  for (const app::Language& row : app::languages()) {
    if (row.code == second) {
      other = {row.code, row.nativeName};
      break;
    }
  }
  return {{QStringLiteral("en"), QStringLiteral("English")}, other};
}

qsizetype lastHeardRow(qsizetype historySize) { return std::min(historySize, heardRowsShown) - 1; }

}  // namespace corvane::panel
