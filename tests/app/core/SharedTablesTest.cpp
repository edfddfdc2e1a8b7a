// The shared tables: levels and languages, the voice table read from the hook script (parsing,
// time-out, order, names) and the first-run flag.

#include "app/core/SharedTables.hpp"

#include <gtest/gtest.h>

#include <QSettings>
#include <algorithm>
#include <chrono>

#include "tests/app/core/AppCoreTestSupport.hpp"
#include "tests/support/TempDir.hpp"

namespace corvane::app {
namespace {

using namespace std::chrono_literals;

// Calls the shared-table functions directly and checks their results against literal values. There
// is no fixture: tests that need a script or a settings file make one in their own temporary
// folder. The voice tests follow a listing from raw text through parsing and sorting to the name
// shown, then from a real script run under a time limit. The last test depends on process-wide
// state, because the first call of `firstRun` settles its answer.
TEST(SharedTables, LevelsAndLanguagesInTheirOrder) {
  // Each entry is joined into one string, so a single list comparison checks the count, the order
  // and every field.
  QStringList ids;
  for (const Level& level : levels()) ids << level.id + "=" + level.label;
  EXPECT_EQ(ids, (QStringList{"brief=Short", "summary=Summary", "detailed=Detailed", "full=Full"}));

  QStringList rows;
  for (const Language& language : languages()) {
    rows << language.code + " " + language.flag + " " + language.nativeName + " " + language.englishName;
  }
  // The literal for French is split before "ais" because a hex escape takes every hex digit that
  // follows it, and "a" is one.
  EXPECT_EQ(rows, (QStringList{
                      QString::fromUtf8("de \xF0\x9F\x87\xA9\xF0\x9F\x87\xAA Deutsch German"),
                      QString::fromUtf8("en \xF0\x9F\x87\xBA\xF0\x9F\x87\xB8 English English"),
                      QString::fromUtf8("es \xF0\x9F\x87\xAA\xF0\x9F\x87\xB8 Espa\xC3\xB1ol Spanish"),
                      QString::fromUtf8("fr \xF0\x9F\x87\xAB\xF0\x9F\x87\xB7 Fran\xC3\xA7" "ais French"),
                      QString::fromUtf8("it \xF0\x9F\x87\xAE\xF0\x9F\x87\xB9 Italiano Italian"),
                      QString::fromUtf8("nl \xF0\x9F\x87\xB3\xF0\x9F\x87\xB1 Nederlands Dutch"),
                      QString::fromUtf8("pt \xF0\x9F\x87\xA7\xF0\x9F\x87\xB7 Portugu\xC3\xAAs Portuguese"),
                  }));
}

TEST(SharedTables, OnlyLinesOfExactlySevenFieldsMakeTheVoiceTable) {
  // Three of the seven lines count: the first, the one whose empty name still makes a seventh
  // field, and the last, which has no line break. The blank line and those of eight, one and six
  // fields are dropped.
  const QString listing = QString::fromUtf8(
      "en|rivaru|af_heart|A|Heart \xC2\xB7 Free|warm|0\n"
      "\n"
      "en|cloud|c1|B||empty name kept|0.5\n"
      "en|cloud|c2|B|Eight|a|b|1\n"
      "just one field\n"
      "de|cloud|c3|C|Six|x\n"
      "fr|rivaru|ff_siwis|D|Siwis|French|0");
  const std::vector<VoiceRow> rows = parseVoiceTable(listing);
  // Stops the test here on a wrong count, since the checks below index three rows.
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0][2], "af_heart");
  EXPECT_EQ(rows[1][4], "");
  EXPECT_EQ(rows[2][2], "ff_siwis");
  EXPECT_TRUE(parseVoiceTable("").empty());
}

TEST(SharedTables, FreeVoicesComeFirstThenNamesAsAFileManagerSortsThem) {
  apptest::ensureQtApp();
  auto row = [](const char* name, const char* price) {
    return VoiceRow{"en", "cloud", name, "", QString::fromUtf8(name), "", price};
  };
  std::vector<VoiceRow> rows = {row("voice 10", "1"), row("Zed", "0"),   row("voice 9", "1"), row("alpha", "1"),
                                row("Bravo", "0"),    row("Alpha", "1"), row("voice 09b", "1")};
  // "alpha" and "Alpha" compare as equal, so only a stable sort is bound to keep their order. In
  // "voice 09b" the digits count as 9 and the "b" puts it after "voice 9".
  std::stable_sort(rows.begin(), rows.end(), voiceOrder);
  QStringList names;
  for (const VoiceRow& r : rows) names << r[4];
  // Case does not order ("alpha" and "Alpha" keep their table order); 9 comes before 10.
  EXPECT_EQ(names, (QStringList{"Bravo", "Zed", "alpha", "Alpha", "voice 9", "voice 09b", "voice 10"}));

  const QString dot = QString::fromUtf8(" \xC2\xB7 Free");
  EXPECT_EQ(voiceName(VoiceRow{"en", "rivaru", "a", "", "Heart" + dot, "", "0"}), "Heart");
  // The mark goes wherever it stands in the name, not just at the end.
  EXPECT_EQ(voiceName(VoiceRow{"en", "rivaru", "a", "", "Heart" + dot + " Two" + dot, "", "0"}), "Heart Two");
  // The price decides: at 0.2 the same mark stays part of the name.
  EXPECT_EQ(voiceName(VoiceRow{"en", "cloud", "a", "", "Paid" + dot, "", "0.2"}), "Paid" + dot);
}

TEST(SharedTables, TheVoiceListingIsReadWithABoundedWait) {
  testsupport::TempDir dir;
  struct Case {
    const char* script;
    std::size_t rows;
    // True when the script ended by itself, even with status 3; false when time ran out.
    bool complete;
  };
  const Case cases[] = {
      // Standard input is the null device: a script that reads it does not wait for the app's.
      {"read -r line; printf 'en|rivaru|a|b|c|d|0\\nfr|rivaru|a|b|c|d|0\\n'", 2, true},
      {"exit 3", 0, true},
      // Two whole lines, a cut third, then silence: the lines read so far are kept.
      {"printf 'en|rivaru|a|b|c|d|0\\nen|rivaru|e|b|c|d|0\\nen|rivaru|cut'; sleep 60", 2, false},
  };
  for (const Case& c : cases) {
    const std::string script = dir.write("voice.sh", c.script).string();
    const auto started = std::chrono::steady_clock::now();
    const VoiceListing listing = readVoiceListing("/bin/bash", script, 1500ms);
    // Far above the 1.5 seconds allowed, to spare slow machines, yet below the script's 60-second
    // sleep, so waiting for its end would fail.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s) << c.script;
    EXPECT_EQ(listing.rows.size(), c.rows) << c.script;
    EXPECT_EQ(listing.complete, c.complete) << c.script;
  }
  // A shell that cannot be started gives no rows either, but unlike "exit 3" it counts as
  // incomplete.
  const VoiceListing missing = readVoiceListing("/nonexistent/bash", "voice.sh", 1500ms);
  EXPECT_TRUE(missing.rows.empty());
  EXPECT_FALSE(missing.complete);
}

TEST(SharedTables, SetupShownMustBeATrueValue) {
  testsupport::TempDir dir;
  QSettings defaults(QString::fromStdString((dir / "d.ini").string()), QSettings::IniFormat);
  EXPECT_TRUE(setupNotShown(nullptr));
  EXPECT_TRUE(setupNotShown(&defaults));
  defaults.setValue("setupShown", false);
  EXPECT_TRUE(setupNotShown(&defaults));
  // `QVariant::toBool` turns any text but "", "0" and "false" into true, so a plain conversion
  // would accept "yes".
  defaults.setValue("setupShown", "yes");
  EXPECT_TRUE(setupNotShown(&defaults));
  defaults.setValue("setupShown", true);
  EXPECT_FALSE(setupNotShown(&defaults));
  defaults.sync();
  const QSettings reread(defaults.fileName(), QSettings::IniFormat);  // kept as the text "true"
  EXPECT_FALSE(setupNotShown(&reread));
}

TEST(SharedTables, FirstRunIsDecidedOnceForTheProcess) {
  testsupport::TempDir dir;
  // Must be set before `firstRun` is first called, or the answer would come from another config
  // folder.
  testsupport::ScopedEnv config("XDG_CONFIG_HOME", dir.path().c_str());
  const bool first = firstRun();
  EXPECT_TRUE(first);
  QSettings written(QString::fromStdString((dir / "com.morvessa.corvane.ini").string()), QSettings::IniFormat);
  // Read afresh, this value would mean that setup was shown, so the second call can only be true
  // if the first answer was kept.
  written.setValue("setupShown", true);
  written.sync();
  EXPECT_TRUE(firstRun());  // still true until the app quits
}

}  // namespace
}  // namespace corvane::app
