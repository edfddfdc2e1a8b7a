/*
 * Holds the fixed level and language tables and gets the voice list by running the hook script.
 * voiceTable works out a key for the local voices; when that key is new or the last read did not
 * complete, readVoiceListing runs the script and parseVoiceTable turns its text into rows.
 * voiceOrder compares such rows, free voices first and then names run by run. The voice table is
 * refilled in place, so iterators and row references into it do not outlast a later read.
 */
#include "app/core/SharedTables.hpp"

#include <QCollator>
#include <QLocale>

#include "app/core/HookScript.hpp"
#include "app/core/InstallState.hpp"
#include "app/core/ScriptProcess.hpp"
#include "shared/duck/StateFolder.hpp"

namespace corvane::app {

namespace {

constexpr qsizetype voiceFields = 7;

// The letters must be ASCII capitals, since each one is an offset from A: "DE" gives offsets 3 and
// 4, hence U+1F1E9 and U+1F1EA, which are shown together as one flag.
QString flagOf(const char* country) {
  QString flag;
  for (const char* letter = country; *letter; ++letter) {
    const char32_t indicator = U'\U0001F1E6' + static_cast<char32_t>(*letter - 'A');
    flag += QString::fromUcs4(&indicator, 1);
  }
  return flag;
}

// Runs of digits compare by their value, the text between them by the user's locale without
// regard to case (the C locale has no collation of its own: then by code points, case folded).
int fileManagerCompare(const QString& a, const QString& b) {
  static QCollator collator = [] {
    QCollator c{QLocale()};
    c.setCaseSensitivity(Qt::CaseInsensitive);
    return c;
  }();
  static const bool plain = QLocale().language() == QLocale::C;
  // Needs `at` inside the text, which the loop below checks first. The run it finds has at least
  // one character, so runA[0] and runB[0] exist and the loop always moves on.
  auto runEnd = [](const QString& text, qsizetype at) {
    const bool digits = text[at].isDigit();
    while (at < text.size() && text[at].isDigit() == digits) ++at;
    return at;
  };
  qsizetype i = 0;
  qsizetype j = 0;
  while (i < a.size() && j < b.size()) {
    const qsizetype endA = runEnd(a, i);
    const qsizetype endB = runEnd(b, j);
    const QStringView runA = QStringView(a).mid(i, endA - i);
    const QStringView runB = QStringView(b).mid(j, endB - j);
    int order = 0;
    // Numbers are compared as text, so a long one cannot overflow. Leading zeros go, except for a
    // last digit: "007" against "12" becomes "7" against "12", and the shorter one is the smaller.
    // "2" and "02" come out equal.
    if (runA[0].isDigit() && runB[0].isDigit()) {
      qsizetype zerosA = 0;
      qsizetype zerosB = 0;
      while (zerosA + 1 < runA.size() && runA[zerosA] == u'0') ++zerosA;
      while (zerosB + 1 < runB.size() && runB[zerosB] == u'0') ++zerosB;
      const QStringView valueA = runA.mid(zerosA);
      const QStringView valueB = runB.mid(zerosB);
      order = valueA.size() != valueB.size() ? (valueA.size() < valueB.size() ? -1 : 1) : valueA.compare(valueB);
    } else {
      order = plain ? runA.compare(runB, Qt::CaseInsensitive) : collator.compare(runA, runB);
    }
    if (order != 0) return order;
    i = endA;
    j = endB;
  }
  // All shared runs were equal, so the name with something left goes last: "Voice" comes before
  // "Voice2".
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  return 0;
}

}  // namespace

const std::vector<Level>& levels() {
  static const std::vector<Level> table = {
      {QStringLiteral("brief"), QStringLiteral("Short")},
      {QStringLiteral("summary"), QStringLiteral("Summary")},
      {QStringLiteral("detailed"), QStringLiteral("Detailed")},
      {QStringLiteral("full"), QStringLiteral("Full")},
  };
  return table;
}

const std::vector<Language>& languages() {
  // The French literal is split in two because a hex escape takes in every hex digit after it, and
  // the "a" of "ais" is one.
  static const std::vector<Language> table = {
      {QStringLiteral("de"), flagOf("DE"), QStringLiteral("Deutsch"), QStringLiteral("German")},
      {QStringLiteral("en"), flagOf("US"), QStringLiteral("English"), QStringLiteral("English")},
      {QStringLiteral("es"), flagOf("ES"), QString::fromUtf8("Espa\xC3\xB1ol"), QStringLiteral("Spanish")},
      {QStringLiteral("fr"), flagOf("FR"), QString::fromUtf8("Fran\xC3\xA7" "ais"), QStringLiteral("French")},
      {QStringLiteral("it"), flagOf("IT"), QStringLiteral("Italiano"), QStringLiteral("Italian")},
      {QStringLiteral("nl"), flagOf("NL"), QStringLiteral("Nederlands"), QStringLiteral("Dutch")},
      {QStringLiteral("pt"), flagOf("BR"), QString::fromUtf8("Portugu\xC3\xAAs"), QStringLiteral("Portuguese")},
  };
  return table;
}

std::vector<VoiceRow> parseVoiceTable(const QString& listing) {
  std::vector<VoiceRow> rows;
  for (const QString& line : listing.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
    // Empty fields are kept so that the later ones hold their index; a blank description must not
    // move the price away from index 6.
    VoiceRow fields = line.split(QLatin1Char('|'), Qt::KeepEmptyParts);
    if (fields.size() == voiceFields) rows.push_back(std::move(fields));
  }
  return rows;
}

VoiceListing readVoiceListing(const std::string& bash, const std::string& script, std::chrono::milliseconds timeout) {
  ScriptProcessRequest request;
  request.argv = {bash, script, "voices"};
  request.captureOutput = true;
  request.timeout = timeout;
  const ScriptProcessResult result = runScriptProcess(request);
  // Without a line feed lastIndexOf gives -1, so the cut after a time-out leaves nothing rather
  // than half a row.
  QByteArray output = result.output;
  // Cut off after a time-out: only whole lines count.
  if (result.timedOut) output.truncate(output.lastIndexOf('\n') + 1);
  // A run that ended by itself counts as complete even when it gave no rows, and voiceTable then
  // keeps the empty table.
  return {parseVoiceTable(QString::fromUtf8(output)), result.started && !result.timedOut};
}

const std::vector<VoiceRow>& voiceTable() {
  static std::vector<VoiceRow> table;
  static bool kept = false;
  // The local voices listed follow the voice folder: a voice set up, or another folder, is read anew.
  static std::string keptFor;
  // Worked out again only when the voice folder changed: the Voice page asks at every rebuild.
  static StampedAnswer<std::string> localKey;
  // Taken before the script runs: if the key changes during the run, keptFor holds the older one
  // and the next call reads again.
  const std::string local = localVoicesKey(voiceModelsFolder(duck::voiceDir()), localKey);
  if (!kept || local != keptFor) {
    VoiceListing listing = readVoiceListing("/bin/bash", voiceSh());
    table = std::move(listing.rows);
    // After an incomplete read the partial rows are still returned this time, but `kept` stays
    // false, so the next call runs the script again whatever the key.
    kept = listing.complete;
    keptFor = local;
  }
  return table;
}

bool isFreeVoice(const VoiceRow& row) { return row.size() == voiceFields && row[6] == QLatin1String("0"); }

bool voiceOrder(const VoiceRow& a, const VoiceRow& b) {
  const bool freeA = isFreeVoice(a);
  const bool freeB = isFreeVoice(b);
  if (freeA != freeB) return freeA;
  // A row too short to have a name compares as an empty one and so comes first among the voices
  // that are not free.
  const QString nameA = a.size() > 4 ? a[4] : QString();
  const QString nameB = b.size() > 4 ? b[4] : QString();
  return fileManagerCompare(nameA, nameB) < 0;
}

QString voiceName(const VoiceRow& row) {
  if (row.size() <= 4) return {};
  QString name = row[4];
  if (isFreeVoice(row)) name.remove(QString::fromUtf8(" \xC2\xB7 Free"));
  return name;
}

bool setupNotShown(const QSettings* defaults) {
  // Without settings, or without the entry, the setup counts as not shown.
  if (!defaults) return true;
  const QVariant shown = defaults->value(QStringLiteral("setupShown"));
  // The INI file keeps a Boolean as the text "true".
  const bool isTrue = (shown.typeId() == QMetaType::Bool && shown.toBool()) ||
                      (shown.typeId() == QMetaType::QString && shown.toString() == QLatin1String("true"));
  return !isTrue;
}

bool firstRun() {
  static const bool value = setupNotShown(duck::openUserDefaults(duck::appDefaultsDomain).get());
  return value;
}

}  // namespace corvane::app
