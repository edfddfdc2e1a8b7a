/*
 * Turns the text of the config file into typed settings and works out which engine speaks.
 * parseConfig builds a table of strings, readSettings gives the entries types and defaults, and
 * chosenEngine and then readingEngine combine the engine setting with what the caller knows about
 * keys and the local voice. Lines without a key and a value are skipped and unreadable numbers
 * become 1, so no error is reported. The results depend on the arguments alone.
 */
#include "app/core/ConfigFile.hpp"

#include <QRegularExpression>

#include <charconv>
#include <cmath>

#include "app/core/InstallState.hpp"
#include "app/core/StateFiles.hpp"

namespace corvane::app {

namespace {

// At most two non-empty pieces, cut at "=": empty pieces are skipped and the second piece is the
// rest of the line after the first cut.
std::optional<std::pair<std::string_view, std::string_view>> splitAssignment(std::string_view line) {
  // Tracing "=A=b=c": the first "=" only moves pieceStart to 1, the second ends the key "A", and
  // the value is "b=c". The returned views point into line and last no longer than its text.
  std::size_t pieceStart = 0;
  std::optional<std::string_view> key;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] != '=') continue;
    if (i > pieceStart) {
      key = line.substr(pieceStart, i - pieceStart);
      pieceStart = i + 1;
      break;
    }
    pieceStart = i + 1;
  }
  if (!key || pieceStart >= line.size()) return std::nullopt;
  return std::pair{*key, line.substr(pieceStart)};
}

// Only the exact text "off" switches the setting off; a missing key or any other value counts as
// on.
bool onUnlessOff(const ConfigTable& table, std::string_view key) {
  const auto it = table.find(key);
  return it == table.end() || it->second != "off";
}

bool onOnlyIfOn(const ConfigTable& table, std::string_view key) {
  const auto it = table.find(key);
  return it != table.end() && it->second == "on";
}

// The fallback covers a missing key only. A value stored as '' is present in the table and comes
// back as empty text.
QString textOr(const ConfigTable& table, std::string_view key, const char* fallback) {
  const auto it = table.find(key);
  return it == table.end() ? QString::fromUtf8(fallback) : fromUtf8(it->second);
}

double numberOr1(const ConfigTable& table, std::string_view key) {
  const auto it = table.find(key);
  if (it == table.end()) return 1.0;
  return parseDecimal(it->second).value_or(1.0);
}

bool isVoicePickKey(std::string_view key) {
  return key.starts_with("VX_") || key.starts_with("CX_") || key.starts_with("KK_");
}

}  // namespace

std::string unquoteConfigValue(std::string_view raw) {
  // This form holds no backslash, so without the test the two quotes would be kept as the value.
  if (raw == "''") return {};
  std::string value;
  value.reserve(raw.size());
  for (const char c : raw) {
    if (c != '\\') value.push_back(c);
  }
  return value;
}

ConfigTable parseConfig(std::string_view text) {
  ConfigTable table;
  for (std::string_view line : splitLines(text)) {
    // A file saved with CRLF line ends: the CR is no part of the value.
    if (line.ends_with('\r')) line.remove_suffix(1);
    const auto assignment = splitAssignment(line);
    if (!assignment) continue;
    // The last line of a key wins, but "A=" gives no assignment and so leaves an earlier "A=1" in
    // force; "A=''" does replace it with empty text.
    table.insert_or_assign(std::string(assignment->first), unquoteConfigValue(assignment->second));
  }
  return table;
}

std::optional<double> parseDecimal(std::string_view text) {
  // from_chars takes no leading "+", so one is stepped over here when a number follows it.
  if (text.size() > 1 && text.front() == '+' && text[1] != '-' && text[1] != '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  const char first = text.front();
  const bool startsLikeNumber = (first >= '0' && first <= '9') || first == '.' || first == '-';
  if (!startsLikeNumber) return std::nullopt;  // also refuses "inf", "nan" and hexadecimal forms
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
  // Each test catches something different: the error code a number out of range such as "1e999",
  // the end pointer trailing text as in "1,5", and isfinite "-inf", which passes the
  // first-character test because of its sign.
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

ConfigSettings readSettings(const ConfigTable& table) {
  ConfigSettings s;
  const auto mode = table.find("MODE");
  // MODE=off is not kept as a mode: it becomes "summary" with autoRead false, even when AUTO is
  // on.
  const bool modeOff = mode != table.end() && mode->second == "off";
  s.mode = (mode == table.end() || modeOff) ? QStringLiteral("summary") : fromUtf8(mode->second);
  s.autoRead = onUnlessOff(table, "AUTO") && !modeOff;
  s.pill = onUnlessOff(table, "PILL");
  s.captions = onUnlessOff(table, "CAPTIONS");
  s.speed = numberOr1(table, "SPEED");
  s.volume = numberOr1(table, "VOLUME");
  s.language = textOr(table, "LANGUAGE", "en");
  s.altLanguage = textOr(table, "ALT_LANGUAGE", "de");
  for (const auto& [key, value] : table) {
    // Empty picks are left out, so a key found in voicePicks always has a voice.
    if (isVoicePickKey(key) && !value.empty()) s.voicePicks.insert(fromUtf8(key), fromUtf8(value));
  }
  const auto engine = table.find("ENGINE");
  if (engine != table.end() && (engine->second == "rivaru" || engine->second == "cloud")) s.engine = fromUtf8(engine->second);
  s.alerts = onUnlessOff(table, "ALERTS");
  s.projectVoices = onOnlyIfOn(table, "PROJECT_VOICES");
  s.duck = onUnlessOff(table, "DUCK");
  s.welcome = onUnlessOff(table, "WELCOME");
  s.welcomeLevel = textOr(table, "WELCOME_LEVEL", "summary");
  s.grind = onOnlyIfOn(table, "GRIND");
  if (const auto model = table.find("MODEL"); model != table.end()) {
    // An Apple-silicon MLX tag stored earlier names the same Ollama model as its Linux tag.
    std::string_view id = model->second;
    // The suffix goes first, so the "claude-" test and the stored name both work on the shortened
    // id.
    if (id.ends_with(mlxSuffix)) id.remove_suffix(mlxSuffix.size());
    s.model = id.starts_with("claude-") ? QStringLiteral("cloud") : fromUtf8(id);
  }
  s.cloud = textOr(table, "CLOUD", "openrouter");
  // Has to follow the reading of s.cloud, since the default model depends on the provider. Unlike
  // textOr, an empty value counts as missing here.
  const auto cloudModel = table.find("CLOUD_MODEL");
  if (cloudModel != table.end() && !cloudModel->second.empty()) {
    s.cloudModel = fromUtf8(cloudModel->second);
  } else {
    s.cloudModel = s.cloud == QLatin1String("openrouter") ? QStringLiteral("google/gemini-2.5-flash-lite")
                                                         : QStringLiteral("claude-haiku-4-5");
  }
  return s;
}

QString chosenEngine(const QString& stored, bool keyStored, bool localVoice) {
  if (!stored.isEmpty()) return stored;
  // With nothing stored, "rivaru" needs both no key and a local voice; the other three
  // combinations give "cloud".
  return keyStored || !localVoice ? QStringLiteral("cloud") : QStringLiteral("rivaru");
}

bool cloudVoicePickedFor(const QString& language, const QMap<QString, QString>& picks) {
  static const QRegularExpression code(QStringLiteral("^[a-z]{2,3}$"));
  if (language == QLatin1String("en") || !code.match(language).hasMatch()) return false;
  // For "de" the key looked up is "CX_DE". A missing pick and an empty one both give false.
  return !picks.value(QStringLiteral("CX_") + language.toUpper()).isEmpty();
}

QString readingEngine(const QString& chosen, bool keyStored, bool localVoice, bool cloudPicked) {
  // The key is required in both cases, so a cloud pick without one changes nothing. With a key, a
  // cloud pick wins even when the chosen engine is "rivaru"; without one, a chosen "cloud" falls
  // to the local voice if it is there.
  if ((chosen == QLatin1String("cloud") || cloudPicked) && keyStored) return QStringLiteral("cloud");
  if (localVoice) return QStringLiteral("rivaru");
  return chosen;
}

}  // namespace corvane::app
