#pragma once
// App-wide tables that many views share: the summary levels, the speech languages, the voices the
// hook script offers (with their order and display names) and the first-run flag. The brand
// colours belong to the pond look (app/ui/Look.hpp).

#include <QSettings>
#include <QString>
#include <QStringList>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace corvane::app {

struct Level {
  QString id;     // what MODE holds and the sub-command word
  QString label;  // what the level picker shows
};
const std::vector<Level>& levels();

struct Language {
  QString code;  // what LANGUAGE / ALT_LANGUAGE hold and "lang" receives
  QString flag;  // a pair of regional-indicator letters
  QString nativeName;
  QString englishName;
};
const std::vector<Language>& languages();

// One voice line of `voice.sh voices`: exactly seven fields (language, engine, voice id, badge,
// name, description, price; price "0" marks a free voice).
using VoiceRow = QStringList;

// The seven-field lines of a voice listing, in output order; every other line is dropped.
std::vector<VoiceRow> parseVoiceTable(const QString& listing);

struct VoiceListing {
  std::vector<VoiceRow> rows;
  // The listing ended by itself; a run that could not start or ran out of time has not.
  bool complete = false;
};

// Runs `bash script voices` with standard input on the null device and the caller's environment,
// for at most `timeout`; keeps the rows read so far when the time runs out.
VoiceListing readVoiceListing(const std::string& bash, const std::string& script,
                              std::chrono::milliseconds timeout = std::chrono::seconds(5));

// The table of the app's hook script, read on first use (blocking the caller up to 5 s), and again
// when the voice folder's voices change (localVoicesKey). A read that did not complete is not
// kept: the next use reads again.
const std::vector<VoiceRow>& voiceTable();

// What the cloud writer costs at least, as the settings and the tour both say it: the price of the
// cheapest model of the cloud list (Gemini 2.5 Flash-Lite, "$0.0002 a reply").
inline constexpr const char* cloudWriterFromPrice = "From $0.0002 a reply";

bool isFreeVoice(const VoiceRow& row);
// Free voices first; within each group by name as a file manager sorts (case-insensitive, numbers
// by value, in the user's locale). Use with a stable sort.
bool voiceOrder(const VoiceRow& a, const VoiceRow& b);
// The name to show: a free voice's name without its " · Free" marks.
QString voiceName(const VoiceRow& row);

// True when the defaults hold no true "setupShown".
bool setupNotShown(const QSettings* defaults);
// setupNotShown of the app's user defaults the first time it is asked; the same all process long.
bool firstRun();

}  // namespace corvane::app
