#pragma once
// The `config` file of the state folder: KEY=VALUE lines written by the hook script, read here
// into a table and then into the settings the app shows. Parsing and formatting of numbers never
// depend on the process's locale.

#include <QMap>
#include <QString>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::app {

using ConfigTable = std::map<std::string, std::string, std::less<>>;

// Splits `text` into lines (a CR that ends a line is taken off), each line at its first usable "="
// (a leading "=" and one that would leave an empty piece are skipped; a line must give a non-empty
// key and a non-empty value), unquotes the value and keeps the last line of each key.
ConfigTable parseConfig(std::string_view text);

// Undoes the writer's printf %q quoting as far as the app reads it: "''" is the empty text; from
// any other value every backslash is removed.
std::string unquoteConfigValue(std::string_view raw);

// A decimal floating-point number spelled over the whole text (an optional sign, digits with an
// optional fraction, an optional exponent); none for anything else, spaces and non-finite values
// included.
std::optional<double> parseDecimal(std::string_view text);

// Every setting the app takes from `config`, defaulted and normalised. The summarizer is not
// here: without a MODEL line it follows the on-device model check (see Model::reload).
struct ConfigSettings {
  QString mode = QStringLiteral("summary");
  bool autoRead = true;
  bool pill = true;
  bool captions = true;
  double speed = 1.0;
  double volume = 1.0;
  QString language = QStringLiteral("en");
  QString altLanguage = QStringLiteral("de");
  QMap<QString, QString> voicePicks;
  // ENGINE when it is "rivaru" or "cloud"; "" when none is stored (an old "voxtral", or any other
  // value, counts as none): chosenEngine then decides.
  QString engine;
  bool alerts = true;
  bool projectVoices = false;
  bool duck = true;
  bool welcome = true;
  QString welcomeLevel = QStringLiteral("summary");
  bool grind = false;
  std::optional<QString> model;  // the MODEL value, "claude-…" read as "cloud", without an "-mlx" end
  QString cloud = QStringLiteral("openrouter");
  QString cloudModel = QStringLiteral("google/gemini-2.5-flash-lite");
};

ConfigSettings readSettings(const ConfigTable& table);

// The voice that reads, as the hook script's chosen_engine decides it: the engine `stored` (see
// ConfigSettings::engine) when there is one; with none, "cloud" when a key can pay for it
// (`keyStored`: openrouter.key or voicetime.key holds a key, holdsKey), else "rivaru" when the voice on
// this computer is there (`localVoice`), else "cloud", which asks for a key.
QString chosenEngine(const QString& stored, bool keyStored, bool localVoice);

// Whether a cloud voice is picked for the spoken `language` while that is not English, as the hook
// script's cloud_choice tests it: a `language` other than two or three small letters counts as
// English, and the pick is CX_ and the language in capitals in `picks` (the voice picks of config).
bool cloudVoicePickedFor(const QString& language, const QMap<QString, QString>& picks);

// The voice a reading speaks with, as the hook script's __reads decides it: the cloud voice when
// the `chosen` engine (chosenEngine) is the cloud or a cloud voice is picked for a language the
// local voice does not speak (`cloudPicked`, cloudVoicePickedFor), and a key can pay for it
// (`keyStored`); else the voice on this computer when it is there (`localVoice`); else the chosen
// engine, which asks to be set up.
QString readingEngine(const QString& chosen, bool keyStored, bool localVoice, bool cloudPicked);

}  // namespace corvane::app
