// What the panel says, worked out from the model: headline, second line, main button, the voice's
// set-up problem, level names, waiting names, the replies page's counts and the quick settings'
// labels, and ages in the user's language.
#include <gtest/gtest.h>

#include <functional>

#include "app/panel/PanelTexts.hpp"
#include "app/panel/RelativeTime.hpp"
#include "tests/app/ui/KitTestSupport.hpp"

namespace {

using namespace corvane;
using panel::MainAction;

// These tests feed known states and values to the panel's text functions and compare the returned
// strings exactly, with no widget involved. The status tests build a model with a working cloud
// voice, let each table row change it, then read the headline, second line and main button from
// that same model. The other tests pass plain values: level names, reply lists, histories, speeds,
// language codes and dates. Functions that depend on the time take the current moment as an
// argument, so no result hangs on the clock. Shortcut labels come from the action log held by the
// fixture.
app::Date atSeconds(double seconds) {
  // The count passes through a double, which is exact here: 1,800,000,000 seconds become 1.8e15
  // microseconds, below the 2^53 (about 9e15) up to which a double holds every whole number.
  return app::Date(std::chrono::microseconds(static_cast<qint64>(seconds * 1e6)));
}

class PanelTextsTest : public ::testing::Test {
 protected:
  PanelTextsTest() {
    kittest::ensureApp();
    // Engine and key together make a state in which needs() finds nothing missing. A test that
    // wants a problem has to take something away from it.
    m->setEngine(QStringLiteral("cloud"));
    m->setHasVoiceKey(true);
  }
  kittest::TestModel m;
  kittest::ActionLog kit;  // shortcuts read "<command>:Ctrl+Alt+G"
};

// One row of the status table: a change to the model and everything the panel must then say. What
// a row leaves alone keeps the starting state, a cloud voice with a key.
struct StatusCase {
  const char* name;
  std::function<void(app::Model&)> set;
  QString headline;
  // True just in the rows where the voice is audible. The headline text there is only the talking
  // name and a comma, so this flag has to tell the panel that the name is being read.
  bool outLoud;
  QString second;
  MainAction action;
  QString title;
  // No value means the button shows no shortcut at all, which is not the same as an empty string.
  // The rows that open the settings expect none.
  std::optional<QString> hint;
};

// The order matters when several states hold at once, and some rows set two on purpose. A missing
// key with a reading under way still gives the reading's headline and the Stop button, while a
// problem reported by a reading wins over a local voice marked as installed.
TEST_F(PanelTextsTest, StatusHeadlineSecondLineAndMainButtonFollowTheModelInOrder) {
  // The hook script's line for a reading without any voice: the panel says it for the engine shown.
  static const QString noVoice = QStringLiteral(
      "no voice to speak with in /home/u/.local/share/Corvane/models: set up the voice in Corvane's settings (Voice), "
      "or add an OpenRouter key there for the cloud voice");
  const std::vector<StatusCase> cases = {
      {"idle, auto-read on", [](app::Model&) {}, "Listening for replies.", false,
       "New replies are read out as they land.", MainAction::read, "Read this tab", "read:Ctrl+Alt+G"},
      {"idle, auto-read off", [](app::Model& x) { x.setAutoRead(false); }, "Ready when you are.", false,
       "Corvane naps until you ask. read:Ctrl+Alt+G works in any tab.", MainAction::read, "Read this tab",
       "read:Ctrl+Alt+G"},
      {"focused tab has a reply", [](app::Model& x) { x.setReadName(QStringLiteral("web")); }, "Listening for replies.",
       false, "New replies are read out as they land.", MainAction::read, "Read web", "read:Ctrl+Alt+G"},
      {"writing", [](app::Model& x) { x.setThinking(true); }, "Getting the gist…", false,
       "Writing the short version. The voice starts in a moment.", MainAction::stop, "Stop", "stop:Ctrl+Alt+G"},
      {"prepared, not audible", [](app::Model& x) { x.setTalking(QStringLiteral("api")); }, "Getting the gist…", false,
       "api is next. The voice starts in a moment.", MainAction::stop, "Stop", "stop:Ctrl+Alt+G"},
      {"speaking", [](app::Model& x) {
         x.setTalking(QStringLiteral("api"));
         // This flag alone moves the panel from "Getting the gist…" to "api,": the row above sets
         // the same talking name without it.
         x.setAudible(true);
       },
       "api,", true, "The pill up top shows the words. jump:Ctrl+Alt+G goes to its tab.", MainAction::stop, "Stop",
       "stop:Ctrl+Alt+G"},
      // The pill is not started while it is off, and shows no words while the captions are off.
      {"speaking, the pill off", [](app::Model& x) {
         x.setTalking(QStringLiteral("api"));
         x.setAudible(true);
         x.setPill(false);
       },
       "api,", true, "jump:Ctrl+Alt+G goes to its tab.", MainAction::stop, "Stop", "stop:Ctrl+Alt+G"},
      {"speaking, the captions off", [](app::Model& x) {
         x.setTalking(QStringLiteral("api"));
         x.setAudible(true);
         x.setCaptions(false);
       },
       "api,", true, "The pill up top shows who's talking. jump:Ctrl+Alt+G goes to its tab.", MainAction::stop, "Stop",
       "stop:Ctrl+Alt+G"},
      {"cloud voice without key or credits", [](app::Model& x) { x.setHasVoiceKey(false); }, "Corvane needs a voice.",
       false, "Add an OpenRouter key in Settings, then it talks.", MainAction::openSettings, "Open Settings",
       std::nullopt},
      // The hook script reads with the voice on this computer then: the panel says it listens.
      {"cloud voice without key or credits, the local voice there", [](app::Model& x) {
         x.setHasVoiceKey(false);
         x.setRivaruInstalled(true);
       },
       "Listening for replies.", false, "New replies are read out as they land.", MainAction::read, "Read this tab",
       "read:Ctrl+Alt+G"},
      {"cloud voice whose key the service refused", [](app::Model& x) { x.setVoiceRefused(QStringLiteral("key")); },
       "Corvane needs a voice.", false, "OpenRouter refused the key. Add a working key in Settings, then it talks.",
       MainAction::openSettings, "Open Settings", std::nullopt},
      {"cloud voice whose key has no credits left", [](app::Model& x) { x.setVoiceRefused(QStringLiteral("credits")); },
       "Corvane needs a voice.", false, "The OpenRouter key has no credits left. Add credits or another key in Settings.",
       MainAction::openSettings, "Open Settings", std::nullopt},
      {"a refusal noted for the cloud voice does not concern the local one", [](app::Model& x) {
         x.setEngine(QStringLiteral("rivaru"));
         x.setRivaruInstalled(true);
         x.setVoiceRefused(QStringLiteral("key"));
       },
       "Listening for replies.", false, "New replies are read out as they land.", MainAction::read, "Read this tab",
       "read:Ctrl+Alt+G"},
      {"speaking with a set-up problem: stop, without a hint", [](app::Model& x) {
         // Compare the prepared row above, which has a key and expects the hint "stop:Ctrl+Alt+G".
         // Without the key only the hint goes; the button must remain Stop, not Open Settings, so
         // that the reading can still be ended.
         x.setHasVoiceKey(false);
         x.setTalking(QStringLiteral("api"));
       },
       "Getting the gist…", false, "api is next. The voice starts in a moment.", MainAction::stop, "Stop", std::nullopt},
      {"rivaru not set up", [](app::Model& x) { x.setEngine(QStringLiteral("rivaru")); }, "Corvane needs a voice.",
       false, "Set up the voice in Settings, or choose the cloud voice there.", MainAction::openSettings, "Open Settings", std::nullopt},
      // Another language with a cloud voice picked for it, and a key: the cloud voice reads it, the
      // local voice is not needed.
      {"rivaru not set up, a cloud voice picked for French", [](app::Model& x) {
         x.setEngine(QStringLiteral("rivaru"));
         x.setLanguage(QStringLiteral("fr"));
         // The pick counts only together with the matching language and a key, which this row has
         // from the starting state. The local voice stays uninstalled, so without the pick this
         // would be the "rivaru not set up" case.
         x.setVoicePicks({{QStringLiteral("CX_FR"), QStringLiteral("kokoro-82m.ff_siwis")}});
       },
       "Listening for replies.", false, "New replies are read out as they land.", MainAction::read, "Read this tab",
       "read:Ctrl+Alt+G"},
      {"rivaru not set up, a cloud voice picked for French, no key", [](app::Model& x) {
         x.setEngine(QStringLiteral("rivaru"));
         // With the key gone the pick no longer helps. The advice is then the one for the chosen
         // engine, the local voice, and not the line that asks for an OpenRouter key.
         x.setHasVoiceKey(false);
         x.setLanguage(QStringLiteral("fr"));
         x.setVoicePicks({{QStringLiteral("CX_FR"), QStringLiteral("kokoro-82m.ff_siwis")}});
       },
       "Corvane needs a voice.", false, "Set up the voice in Settings, or choose the cloud voice there.",
       MainAction::openSettings, "Open Settings", std::nullopt},
      {"other local voice not downloaded", [](app::Model& x) { x.setEngine(QStringLiteral("kokoro")); },
       "Corvane needs a voice.", false, "Download the voice in Settings (2.4 GB).", MainAction::openSettings,
       "Open Settings", std::nullopt},
      {"a reading could not get the voice", [](app::Model& x) {
         x.setEngine(QStringLiteral("rivaru"));
         x.setRivaruInstalled(true);
         // An ordinary problem text is passed on nearly as it stands: the first letter becomes a
         // capital and a full stop is added, while the quotes and colons inside stay.
         x.setVoiceProblem(QStringLiteral("the speech server did not start: rivaru: modelNotLoaded(\"vocab.json\")"));
       },
       "Corvane needs a voice.", false, "The speech server did not start: rivaru: modelNotLoaded(\"vocab.json\").",
       MainAction::openSettings, "Open Settings", std::nullopt},
      // Instead of the script's advice to build the demo voice, the panel says what to do in the app.
      {"a reading found no voice at all (local voice)", [](app::Model& x) {
         x.setEngine(QStringLiteral("rivaru"));
         x.setVoiceProblem(noVoice);
       },
       "Corvane needs a voice.", false, "Set up the voice in Settings, or choose the cloud voice there.",
       MainAction::openSettings, "Open Settings", std::nullopt},
      {"a reading found no voice while the app believes the local voice installed", [](app::Model& x) {
         x.setEngine(QStringLiteral("rivaru"));
         // The reading's report has to win here. Without it, this engine and this flag give
         // "Listening for replies.", as the last row shows.
         x.setRivaruInstalled(true);
         x.setVoiceProblem(noVoice);
       },
       "Corvane needs a voice.", false, "Set up the voice in Settings, or choose the cloud voice there.",
       MainAction::openSettings, "Open Settings", std::nullopt},
      {"a reading found no voice, the cloud voice chosen without a key", [](app::Model& x) {
         x.setHasVoiceKey(false);
         x.setVoiceProblem(noVoice);
       },
       "Corvane needs a voice.", false, "Add an OpenRouter key in Settings, then it talks.", MainAction::openSettings,
       "Open Settings", std::nullopt},
      {"a reading found no voice, the cloud voice chosen with a key", [](app::Model& x) {
         // With the key in place neither voice can be named as the missing one, so the advice
         // offers both ways out. The row before, without a key, asks for the key alone.
         x.setVoiceProblem(noVoice);
       },
       "Corvane needs a voice.", false,
       "Set up a voice in Settings: an OpenRouter key, or the voice on this computer.", MainAction::openSettings,
       "Open Settings", std::nullopt},
      {"the cloud voice failed and the local one read", [](app::Model& x) {
         // The reply was read after all, by the local voice, yet the panel still reports the
         // problem, so that the failing cloud voice does not go unnoticed.
         x.setVoiceProblem(QStringLiteral("the cloud voice answered HTTP 404 (Not Found): reading with the local voice"));
       },
       "Corvane needs a voice.", false, "The cloud voice answered HTTP 404 (Not Found): reading with the local voice.",
       MainAction::openSettings, "Open Settings", std::nullopt},
      {"a reading that could not be heard", [](app::Model& x) {
         x.setEngine(QStringLiteral("rivaru"));
         x.setRivaruInstalled(true);
         // Engine and installed flag are the same as in the row with the speech server that did
         // not start. Only the wording of the problem differs, so the wording is what selects the
         // sound output headline. Changing this message where it is produced can change the
         // headline too.
         x.setVoiceProblem(QStringLiteral("there is no sound output (cannot start the sound output): nothing was heard; "
                                          "Corvane needs a running sound server (PulseAudio or PipeWire)"));
       },
       "Corvane has no sound output.", false,
       "There is no sound output (cannot start the sound output): nothing was heard; Corvane needs a running sound "
       "server (PulseAudio or PipeWire).",
       MainAction::openSettings, "Open Settings", std::nullopt},
      {"rivaru downloaded", [](app::Model& x) {
         x.setEngine(QStringLiteral("rivaru"));
         x.setRivaruInstalled(true);
       },
       "Listening for replies.", false, "New replies are read out as they land.", MainAction::read, "Read this tab",
       "read:Ctrl+Alt+G"},
  };
  for (const StatusCase& c : cases) {
    // A new model for each row keeps one row's talking name, problem or voice pick from leaking
    // into the next.
    kittest::TestModel fresh;
    fresh->setEngine(QStringLiteral("cloud"));
    fresh->setHasVoiceKey(true);
    // The row's change comes after the starting state, so it can take back the key or switch the
    // engine.
    c.set(*fresh);
    const panel::Headline line = panel::headline(*fresh);
    EXPECT_EQ(line.text, c.headline) << c.name;
    EXPECT_EQ(line.outLoud, c.outLoud) << c.name;
    EXPECT_EQ(panel::secondLine(*fresh), c.second) << c.name;
    const panel::MainButtonFace face = panel::mainButton(*fresh);
    EXPECT_EQ(face.action, c.action) << c.name;
    EXPECT_EQ(face.title, c.title) << c.name;
    EXPECT_EQ(face.hint, c.hint) << c.name;
  }
}

// A shortcut turned off is named nowhere: the sentence that would name it is left out.
TEST_F(PanelTextsTest, TheSecondLineNamesNoShortcutThatIsOff) {
  // The labels are emptied before any text is asked for, because the second line takes its
  // shortcut names from here.
  kit.shortcut.clear();
  struct Case {
    const char* name;
    std::function<void(app::Model&)> set;
    QString second;
  };
  const std::vector<Case> cases = {
      {"idle, auto-read off", [](app::Model& x) { x.setAutoRead(false); }, "Corvane naps until you ask."},
      {"speaking", [](app::Model& x) {
         x.setTalking(QStringLiteral("api"));
         x.setAudible(true);
       },
       "The pill up top shows the words."},
      {"speaking, the pill off", [](app::Model& x) {
         x.setTalking(QStringLiteral("api"));
         x.setAudible(true);
         // Pill off and no shortcut label: both sentences lose their ground, so the line is empty
         // and not a leftover fragment.
         x.setPill(false);
       },
       ""},
  };
  for (const Case& c : cases) {
    kittest::TestModel fresh;
    fresh->setEngine(QStringLiteral("cloud"));
    fresh->setHasVoiceKey(true);
    c.set(*fresh);
    EXPECT_EQ(panel::secondLine(*fresh), c.second) << c.name;
  }
}

TEST_F(PanelTextsTest, NeedsNamesWhatKeepsTheVoiceSilent) {
  EXPECT_EQ(panel::needs(*m), std::nullopt);
  // Free credits, some left: nothing missing; none left: the used-up line.
  m->setHasVoiceKey(false);
  m->setHasVoiceTime(true);
  // Without a key the remaining amount decides: 2.0 leaves nothing to ask for, 0.0 brings the
  // used-up line.
  m->setCredits({{QStringLiteral("limit_remaining"), 2.0}});
  EXPECT_EQ(panel::needs(*m), std::nullopt);
  m->setCredits({{QStringLiteral("limit_remaining"), 0.0}});
  const std::optional<QString> usedUp = panel::needs(*m);
  // Stops the test here if there is no text, since the next lines dereference it.
  ASSERT_TRUE(usedUp.has_value());
  EXPECT_TRUE(usedUp->startsWith(QStringLiteral("The free credits are used up."))) << *usedUp;
  EXPECT_TRUE(usedUp->contains(QStringLiteral("OpenRouter key in Settings"))) << *usedUp;
  // A missing voice is not work in progress. Being busy follows the writing state, even while the
  // credits are still used up.
  EXPECT_FALSE(panel::busy(*m));
  m->setThinking(true);
  EXPECT_TRUE(panel::busy(*m));
}

TEST_F(PanelTextsTest, LevelNamesAndTheNextLevelAreExactLookUps) {
  // Each entry holds a level, its name and the level after it. The chain runs brief, summary,
  // detailed, full and ends there; "grind" joins it at "detailed", and no level leads to "grind".
  // "Brief" with a capital finds nothing, so the look-up is case-sensitive.
  const std::vector<std::tuple<QString, std::optional<QString>, std::optional<QString>>> table = {
      {"brief", "Short", "summary"},       {"summary", "Summary", "detailed"}, {"detailed", "Detailed", "full"},
      {"full", "Full", std::nullopt},      {"grind", "Grind", "detailed"},     {"Brief", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
  };
  for (const auto& [level, name, next] : table) {
    EXPECT_EQ(panel::levelName(level), name) << level;
    EXPECT_EQ(panel::nextLevel(level), next) << level;
  }
  // The argument is the level the button leads to. "full" has its own wording here and in the
  // help; other known levels use their name, and an unknown one is shown as it came.
  EXPECT_EQ(panel::moreTitle(QStringLiteral("full")), QStringLiteral("Full reply"));
  EXPECT_EQ(panel::moreHelp(QStringLiteral("full")),
            QStringLiteral("Tell me more: this reply again, all of it  more:Ctrl+Alt+G"));
  EXPECT_EQ(panel::moreTitle(QStringLiteral("detailed")), QStringLiteral("Detailed"));
  EXPECT_EQ(panel::moreHelp(QStringLiteral("summary")),
            QStringLiteral("Tell me more: this reply again, Summary  more:Ctrl+Alt+G"));
  EXPECT_EQ(panel::moreTitle(QStringLiteral("odd")), QStringLiteral("odd"));
}

TEST_F(PanelTextsTest, WaitingNamesKeepTheFirstTwoDistinctNamesAndCountTheRest) {
  auto replies = [](QStringList names) {
    app::ReplyList list;
    for (const QString& name : names) list.push_back(app::Reply{name + "-key", name, {}, {}, false});
    return list;
  };
  // Five replies hold four distinct names: web and api are shown, cli and docs make the "+2". The
  // second web is not counted, so the number is of names and not of replies.
  EXPECT_EQ(panel::waitingNames(replies({"web", "api", "web", "cli", "docs"})), QStringLiteral("web, api +2"));
  EXPECT_EQ(panel::waitingNames(replies({"web", "web", "web"})), QStringLiteral("web"));
  EXPECT_EQ(panel::waitingNames(replies({"web", "api", "api"})), QStringLiteral("web, api"));
  EXPECT_EQ(panel::waitingNames(replies({"web", "api", "cli"})), QStringLiteral("web, api +1"));
  EXPECT_EQ(panel::waitingNames({}), QString());
}

TEST_F(PanelTextsTest, StatsCountTodayAndTheLastSevenDaysAndAddTodaysSpend) {
  // Noon local time, so "today" is the same calendar day whatever the time zone.
  const QDateTime noon(QDate(2026, 3, 10), QTime(12, 0));
  const app::Date now = atSeconds(static_cast<double>(noon.toSecsSinceEpoch()));
  const double nowSeconds = static_cast<double>(noon.toSecsSinceEpoch());
  app::History history;
  // Traced from noon: 1 minute and 1 hour ago are today. 13 hours ago is 23:00 the day before, so
  // it counts for the week only, as does 6 days 23 hours. Exactly 604800 seconds, seven full days,
  // is already out, like 30 days. That gives 2 today and 4 this week, the week being a running
  // span and not calendar days.
  for (const double ago : {60.0, 3600.0, 13 * 3600.0, 6 * 86400.0 + 23 * 3600.0, 604800.0, 30 * 86400.0}) {
    history.push_back(app::SpeechEntry{nowSeconds - ago, QStringLiteral("web"), QStringLiteral("text")});
  }
  EXPECT_EQ(panel::statsLine(history, {}, now), QStringLiteral("2 heard today · 4 this week"));
  // Selections read aloud are readings heard too, listed under the header: they count.
  app::History withSelections = history;
  // The entry 30 seconds old adds one to both counts, the one two days old only to the week: 2 and
  // 4 become 3 and 6.
  for (const double ago : {30.0, 2 * 86400.0}) {
    withSelections.push_back(
        app::SpeechEntry{nowSeconds - ago, QStringLiteral("Corvane"), QStringLiteral("text"), QStringLiteral("selection")});
  }
  EXPECT_EQ(panel::statsLine(withSelections, {}, now), QStringLiteral("3 heard today · 6 this week"));
  EXPECT_EQ(panel::statsLine(history, {{QStringLiteral("usage_daily"), 0.5}}, now),
            QStringLiteral("2 heard today · 4 this week · $0.50 spent today"));
  // Only the daily figure yields a spending part; a monthly one alone adds nothing. An empty
  // history still prints its zeros.
  EXPECT_EQ(panel::statsLine({}, {{QStringLiteral("usage_monthly"), 3.0}}, now),
            QStringLiteral("0 heard today · 0 this week"));
}

TEST_F(PanelTextsTest, SliderLabelsAndLanguageOptions) {
  // One decimal is the rule, so 1.05 becomes 1.1, and whole speeds drop it. 0.75 keeps both
  // digits, so a single one-decimal format would not pass.
  const std::vector<std::pair<double, QString>> speeds = {{1.05, "1.1×"}, {0.75, "0.75×"}, {1.0, "1×"}, {2.0, "2×"},
                                                          {1.2, "1.2×"}};
  for (const auto& [value, label] : speeds) EXPECT_EQ(panel::speedLabel(value), label) << value;
  // 1.125 is 112.5 percent and must round up to 113; rounding halves to the even number would give
  // 112.
  const std::vector<std::pair<double, QString>> volumes = {{1.2, "120%"}, {0.5, "50%"}, {3.0, "300%"}, {1.125, "113%"}};
  for (const auto& [value, label] : volumes) EXPECT_EQ(panel::volumeLabel(value), label) << value;

  using Options = std::vector<std::pair<QString, QString>>;
  // English comes first. The second place goes to the first argument if it is another known
  // language, and to the second argument if the first is English. German fills in when the code
  // consulted is unknown: "xx" with "fr" gives German, not French.
  EXPECT_EQ(panel::languageOptions("en", "fr"), (Options{{"en", "English"}, {"fr", "Français"}}));
  EXPECT_EQ(panel::languageOptions("es", "fr"), (Options{{"en", "English"}, {"es", "Español"}}));
  EXPECT_EQ(panel::languageOptions("xx", "fr"), (Options{{"en", "English"}, {"de", "Deutsch"}}));
  EXPECT_EQ(panel::languageOptions("en", "zz"), (Options{{"en", "English"}, {"de", "Deutsch"}}));
}

TEST_F(PanelTextsTest, TheLastHeardRowIsChosenByPosition) {
  // At most 30 rows are shown, so the last index is the smaller of the count and 30, less one. An
  // empty list gives -1, which is no valid row.
  EXPECT_EQ(panel::lastHeardRow(45), 29);
  EXPECT_EQ(panel::lastHeardRow(30), 29);
  EXPECT_EQ(panel::lastHeardRow(3), 2);
  EXPECT_EQ(panel::lastHeardRow(0), -1);
}

TEST_F(PanelTextsTest, AgesUseTheLargestWholeUnitInTheChosenLanguage) {
  const app::Date now = atSeconds(1'800'000'000);
  auto before = [&](double seconds) { return now - std::chrono::microseconds(static_cast<qint64>(seconds * 1e6)); };
  const std::vector<std::pair<double, QString>> english = {
      {12, "12 sec. ago"},     {5 * 60 + 59, "5 min. ago"},  {2 * 3600 + 10, "2 hr. ago"}, {3 * 86400, "3 days ago"},
      {15 * 86400, "2 wk. ago"}, {65 * 86400, "2 mo. ago"}, {800 * 86400, "2 yr. ago"},
  };
  for (const auto& [seconds, text] : english) EXPECT_EQ(panel::relativeTime(before(seconds), now, "en_US"), text) << seconds;
  // A moment after now is worded as the future, not as a negative age.
  EXPECT_EQ(panel::relativeTime(now + std::chrono::hours(2), now, "en_US"), QStringLiteral("in 2 hr."));
  EXPECT_EQ(panel::relativeTime(before(5 * 60), now, "de_DE"), QStringLiteral("vor 5 Min."));
}

}  // namespace
