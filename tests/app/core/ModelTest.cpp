#include "app/core/Model.hpp"

#include <gtest/gtest.h>

#include <QSettings>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/core/Commands.hpp"
#include "app/core/InstallState.hpp"
#include "shared/duck/StateFolder.hpp"
#include "tests/app/core/AppCoreTestSupport.hpp"
#include "tests/support/ManualClock.hpp"
#include "tests/support/TempDir.hpp"
#include "tests/support/VoiceFolderLayout.hpp"

namespace corvane::app {
namespace {

using namespace std::chrono_literals;
using apptest::deliverQueued;
using apptest::setModified;

class ModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    apptest::ensureQtApp();
    std::filesystem::create_directories(home.path() / "state/replies");
    paths.home = home.path().string();
    paths.stateDir = (home.path() / "state").string();
    paths.serverPlist = (home.path() / "unit.service").string();
    defaults = std::make_shared<QSettings>(QString::fromStdString((home.path() / "defaults.ini").string()),
                                           QSettings::IniFormat);
  }

  std::unique_ptr<Model> makeModel(bool live = false) {
    ModelOptions options;
    options.paths = paths;
    options.providers = {presence, microphone, system, probe, check, runner};
    options.defaults = defaults;
    options.isDuckKind = &ModelOptions::namesDuckKind;
    options.loadHotkeys = [] { return ComboMap{{"read", Combo{15, 0x1800}}}; };
    options.live = live;
    return std::make_unique<Model>(std::move(options));
  }

  std::string state(const std::string& name) const { return paths.state(name); }
  void write(const std::string& name, const std::string& content) { home.write("state/" + name, content); }
  void remove(const std::string& name) { std::filesystem::remove(state(name)); }
  Date now() { return std::chrono::time_point_cast<Date::duration>(clockScope.clock.wallNow()); }
  void pollTimes(Model& model, int times) {
    for (int i = 0; i < times; ++i) model.poll();
  }

  testsupport::ManualClockScope clockScope;
  testsupport::TempDir home;
  // The voice is looked for where the hook script looks: the state folder's models/ here.
  testsupport::ScopedEnv modelsEnv{"CORVANE_MODELS", nullptr};
  testsupport::ScopedEnv pinsEnv{"VOCASTRAND_RIVARU_V3_PINS", nullptr};
  AppPaths paths;
  std::shared_ptr<QSettings> defaults;
  std::shared_ptr<apptest::FakePresence> presence = std::make_shared<apptest::FakePresence>();
  std::shared_ptr<apptest::FakeMicrophone> microphone = std::make_shared<apptest::FakeMicrophone>();
  std::shared_ptr<apptest::FakeSystem> system = std::make_shared<apptest::FakeSystem>();
  std::shared_ptr<apptest::FakeProbe> probe = std::make_shared<apptest::FakeProbe>();
  std::shared_ptr<apptest::FakeCheck> check = std::make_shared<apptest::FakeCheck>();
  std::shared_ptr<apptest::FakeRunner> runner = std::make_shared<apptest::FakeRunner>();
};

// ---- reload ---------------------------------------------------------------------------------

TEST_F(ModelTest, TheInitialValuesHoldUntilTheFirstReload) {
  auto model = makeModel();
  EXPECT_EQ(model->tick(), 0);
  EXPECT_FALSE(model->micOn());
  EXPECT_EQ(model->quackAt(), distantPast());
  EXPECT_EQ(model->appleAI(), "");
  EXPECT_EQ(model->summarizer(), "apple");  // no check answer yet
  EXPECT_EQ(model->cloud(), "openrouter");  // the first reload replaced "anthropic"
  EXPECT_EQ(model->hotkeys(), (ComboMap{{"read", Combo{15, 0x1800}}}));
  EXPECT_TRUE(model->micStop());
  EXPECT_TRUE(model->showPet());
  EXPECT_EQ(model->pet(), "corvane");
  EXPECT_EQ(model->panelLook(), "auto");
  EXPECT_EQ(check->pending.size(), 1u);  // the first reload started the on-device check
}

TEST_F(ModelTest, ReloadMirrorsConfigKeyFilesHookFilesAndInstalls) {
  write("config",
        "MODE=detailed\nAUTO=on\nPILL=off\nSPEED=1.25\nVOLUME=0.5\nLANGUAGE=fr\nENGINE=rivaru\nKK_FR=ff_siwis\n"
        "PROJECT_VOICES=on\nGRIND=on\nMODEL=claude-sonnet\nCLOUD=anthropic\nWELCOME_LEVEL=brief\n");
  write("openrouter.key", "secret");
  write("anthropic.key", "secret");
  write("voice.refused", "credits\n");
  testsupport::layOutVoiceFolder(home / "state/models");
  write("install.log", "Fetching voice\xe2\x80\xa6\ndone\n");
  write("voice.problem", "no voice to speak with in /m: see the README\n");
  write("usage.json", R"({"usage_monthly": 1.5})");
  write("voicetime.json", R"({"limit_remaining": 2})");
  home.write(".claude/settings.json", R"({"command":"voice.sh stop-hook"})");
  home.write(".local/bin/mlx_audio.server", "");
  home.write("unit.service", "");
  system->trusted = true;
  system->login = true;
  auto model = makeModel();
  EXPECT_EQ(model->mode(), "detailed");
  EXPECT_TRUE(model->autoRead());
  EXPECT_FALSE(model->pill());
  EXPECT_EQ(model->speed(), 1.25);
  EXPECT_EQ(model->volume(), 0.5);
  EXPECT_EQ(model->language(), "fr");
  EXPECT_EQ(model->engine(), "rivaru");
  EXPECT_EQ(model->voicePicks(), (StringMap{{"KK_FR", "ff_siwis"}}));
  EXPECT_TRUE(model->projectVoices());
  EXPECT_TRUE(model->grind());
  EXPECT_TRUE(duck::grindOn);  // the process-wide flag follows every reload
  EXPECT_EQ(model->summarizer(), "cloud");
  EXPECT_TRUE(model->modelSaved());
  EXPECT_EQ(model->cloud(), "anthropic");
  EXPECT_EQ(model->cloudModel(), "claude-haiku-4-5");
  EXPECT_TRUE(model->hasKey());
  EXPECT_TRUE(model->hasVoiceKey());
  EXPECT_FALSE(model->hasVoiceTime());
  EXPECT_EQ(model->voiceRefused(), "credits");
  EXPECT_TRUE(model->rivaruInstalled());
  EXPECT_TRUE(model->engineInstalled());
  EXPECT_FALSE(model->voiceInstalled());  // the model folder is missing
  EXPECT_EQ(model->installStatus(), "done");
  EXPECT_EQ(model->voiceProblem(), "no voice to speak with in /m: see the README");
  EXPECT_EQ(model->usage(), (NumberMap{{"usage_monthly", 1.5}}));
  EXPECT_EQ(model->credits(), (NumberMap{{"limit_remaining", 2}}));
  EXPECT_TRUE(model->claudeConnected());
  EXPECT_FALSE(model->codexConnected());
  EXPECT_FALSE(model->codexTrusted());
  EXPECT_TRUE(model->axTrusted());
  EXPECT_TRUE(model->loginItem());
  EXPECT_TRUE(model->warm());
  EXPECT_EQ(model->welcomeLevel(), "brief");

  home.write(".cache/huggingface/hub/models--mlx-community--Voxtral-4B-TTS-2603-mlx-4bit/x", "");
  std::filesystem::remove(home / "unit.service");
  write("config", "CLOUD=openrouter\n");
  model->reload();
  EXPECT_TRUE(model->voiceInstalled());
  EXPECT_FALSE(model->warm());
  EXPECT_TRUE(model->hasKey());  // the chosen provider's key file is now openrouter.key
  EXPECT_EQ(model->mode(), "summary");
  EXPECT_FALSE(model->grind());
  EXPECT_FALSE(duck::grindOn);
  EXPECT_FALSE(model->modelSaved());

  // A key file that holds nothing, or only blanks and line ends, is no key, as the hook script
  // reads it: for the writer's provider too.
  for (const char* nothing : {"", " \n\t\n"}) {
    SCOPED_TRACE(testing::PrintToString(nothing));
    write("openrouter.key", nothing);
    write("voicetime.key", nothing);
    model->reload();
    EXPECT_FALSE(model->hasKey());
    EXPECT_FALSE(model->hasVoiceKey());
    EXPECT_FALSE(model->hasVoiceTime());
  }
  write("voicetime.key", "k");
  model->reload();
  EXPECT_TRUE(model->hasVoiceTime());
}

TEST_F(ModelTest, TheSummarizerFollowsTheOnDeviceCheckUnlessConfigNamesOne) {
  auto model = makeModel();
  ASSERT_EQ(check->pending.size(), 1u);
  EXPECT_EQ(model->summarizer(), "apple");
  check->pending[0]("off");
  deliverQueued();
  EXPECT_EQ(model->appleAI(), "off");
  EXPECT_EQ(model->summarizer(), "cloud");
  model->reload();  // not ready, but nothing changed: the check (a program's start) is not run again
  EXPECT_EQ(check->pending.size(), 1u);
  write("config", "MODE=brief\n");
  model->reload();  // not ready and the configuration changed: checked again
  ASSERT_EQ(check->pending.size(), 2u);
  EXPECT_EQ(model->summarizer(), "cloud");
  model->onDeviceShown();  // a view that shows the readiness appears: checked again
  ASSERT_EQ(check->pending.size(), 3u);
  check->pending[2]("off");
  deliverQueued();
  check->pending[1]("ready");
  deliverQueued();
  EXPECT_EQ(model->summarizer(), "apple");
  write("config", "MODE=full\n");
  model->reload();
  model->onDeviceShown();
  EXPECT_EQ(check->pending.size(), 3u);  // ready: no further check

  write("config", "MODEL=gemma4:e2b\n");
  auto saved = makeModel();
  ASSERT_EQ(check->pending.size(), 4u);
  check->pending[3]("off");
  deliverQueued();
  EXPECT_EQ(saved->appleAI(), "off");
  EXPECT_EQ(saved->summarizer(), "gemma4:e2b");  // a MODEL line always wins
}

TEST_F(ModelTest, ACheckThatPrintsNothingCountsAsUnsupported) {
  auto model = makeModel();
  int appleAIChanges = 0;
  QObject::connect(model.get(), &Model::appleAIChanged, [&] { ++appleAIChanges; });
  check->pending[0]("");
  deliverQueued();
  EXPECT_EQ(model->appleAI(), "unsupported");
  EXPECT_EQ(model->summarizer(), "cloud");
  model->onDeviceShown();
  check->pending[1]("unsupported");
  deliverQueued();
  EXPECT_EQ(appleAIChanges, 1);  // published only when the word changes
  model->reload();
  EXPECT_EQ(model->summarizer(), "cloud");  // the reload no longer reads "" as "no answer yet"
}

TEST_F(ModelTest, EveryReloadNotifiesEveryMirroredField) {
  auto model = makeModel();
  int changes = 0;
  int modeChanges = 0;
  QObject::connect(model.get(), &Model::changed, [&] { ++changes; });
  QObject::connect(model.get(), &Model::modeChanged, [&] { ++modeChanges; });
  model->reload();
  const int first = changes;
  model->reload();
  // Every field the reload mirrors (41 without a history file), each time.
  EXPECT_EQ(first, 41);
  EXPECT_EQ(changes, 2 * first);
  EXPECT_EQ(modeChanges, 2);
}

TEST_F(ModelTest, HistoryStaysWhenItsFileGoesAway) {
  write("history.jsonl",
        "{\"at\":1,\"project\":\"a\",\"text\":\"one\"}\n{\"at\":2,\"project\":\"b\",\"text\":\"two\"}\n");
  auto model = makeModel();
  ASSERT_EQ(model->history().size(), 2);
  EXPECT_EQ(model->history()[0].text, "two");
  remove("history.jsonl");
  model->reload();
  EXPECT_EQ(model->history().size(), 2);
  write("history.jsonl", "{\"at\":3,\"project\":\"c\",\"text\":\"three\"}\n");
  model->reload();
  ASSERT_EQ(model->history().size(), 1);
  write("history.jsonl", "\xff\xfe");  // not UTF-8: unreadable, the list stays
  model->reload();
  EXPECT_EQ(model->history().size(), 1);
}

TEST_F(ModelTest, RepliesAndTheLastReadingLoadWithTheReload) {
  write("replies/r1.txt", "## Fixed **the** bug\n");
  write("replies/r1.name", "corvane");
  write("replies/r1.app", "org.gnome.Terminal");
  write("replies/r2.txt", "second");
  setModified(state("replies/r1.txt"), now() - 20s);
  setModified(state("replies/r2.txt"), now() - 10s);
  write("lastsrc", state("replies/r1.txt") + "\nbrief\n");
  auto model = makeModel();
  ASSERT_EQ(model->waiting().size(), 2);
  EXPECT_EQ(model->waiting()[0].key, "r2");
  EXPECT_EQ(model->waiting()[1].gist, "Fixed the bug");
  EXPECT_TRUE(model->waiting()[1].canJump);
  ASSERT_TRUE(model->lastPlayed());
  EXPECT_EQ(model->lastPlayed()->name, "corvane");
  EXPECT_EQ(model->lastLevel(), "brief");
  EXPECT_TRUE(model->lastPlayedAt());
}

// While the user's selected text is read, the played card's record is that text; once the reading
// ends, the last reply again.
TEST_F(ModelTest, TheSelectedTextBeingReadIsWhatWasLastPlayed) {
  write("replies/r1.txt", "The parser works.");
  write("lastsrc", state("replies/r1.txt") + "\nbrief\n");
  write("selection.txt", "\n**Selected** words to hear\nand more\n");
  write("replies/selection.name", "Corvane");
  auto model = makeModel();
  model->poll();
  ASSERT_TRUE(model->lastPlayed());
  EXPECT_EQ(model->lastPlayed()->key, "r1");
  write("speaking", "selection\n");
  model->poll();
  ASSERT_TRUE(model->lastPlayed());
  EXPECT_EQ(model->lastPlayed()->key, "selection");
  EXPECT_EQ(model->lastPlayed()->name, "Selected text");
  EXPECT_EQ(model->lastPlayed()->gist, "Selected words to hear");
  EXPECT_FALSE(model->lastPlayed()->canJump);
  EXPECT_EQ(model->lastLevel(), "full");
  write("speaking", "");
  model->poll();
  ASSERT_TRUE(model->lastPlayed());
  EXPECT_EQ(model->lastPlayed()->key, "r1");
  EXPECT_EQ(model->lastLevel(), "brief");
}

// File times are coarse: the reload trusts a file's stamp only once its last change is more than
// a second old, and reads everything again while one is younger.
void letFileTimesSettle() { std::this_thread::sleep_for(1100ms); }

TEST_F(ModelTest, TheTickReloadIsSkippedWhileNothingItReadsChanged) {
  write("config", "MODE=brief\n");
  write("replies/r1.txt", "a reply");
  home.write(".claude/settings.json", R"({"command":"voice.sh stop-hook"})");
  letFileTimesSettle();
  auto model = makeModel();
  int changes = 0;
  QObject::connect(model.get(), &Model::changed, [&] { ++changes; });
  pollTimes(*model, 24);
  EXPECT_EQ(model->tick(), 24);
  EXPECT_EQ(changes, 0) << "an unchanged state folder was reloaded";
  EXPECT_EQ(probe->pending.size(), 2u);  // the probe still runs every twelfth tick
  // The system's facts have no file: they are asked at every twelfth tick all the same.
  system->login = true;
  pollTimes(*model, 12);
  EXPECT_TRUE(model->loginItem());
  EXPECT_EQ(changes, 1);
}

TEST_F(ModelTest, AChangeOfAnythingTheReloadReadsIsReloadedAtTheNextTwelfthTick) {
  write("replies/r1.txt", "first reply");
  write("replies/r1.heard", "");
  setModified(state("replies/r1.txt"), now() - 20s);
  setModified(state("replies/r1.heard"), now() - 30s);  // written after it was heard: waiting
  auto model = makeModel();
  ASSERT_EQ(model->waiting().size(), 1);
  struct Case {
    const char* what;
    std::function<void()> change;
    std::function<bool()> seen;
  };
  const std::vector<Case> cases = {
      {"config rewritten", [&] { write("config", "MODE=detailed\n"); }, [&] { return model->mode() == "detailed"; }},
      {"a key file created", [&] { write("openrouter.key", "k"); }, [&] { return model->hasVoiceKey(); }},
      {"a new reply", [&] { write("replies/r2.txt", "second reply"); },
       [&] { return model->waiting().size() == 2; }},
      // Touching a file that exists changes no listing of its folder, only the file's own times.
      {"a reply heard again", [&] { setModified(state("replies/r1.heard"), now() + 5s); },
       [&] { return model->waiting().size() == 1 && model->waiting()[0].key == "r2"; }},
      {"the spending file", [&] { write("usage.json", R"({"usage_monthly": 3})"); },
       [&] { return model->usage().value("usage_monthly") == 3; }},
      {"the local voice put in place", [&] { testsupport::layOutVoiceFolder(home / "state/models"); },
       [&] { return model->rivaruInstalled(); }},
      // A file deep in the voice folder: only the folder that holds it changes.
      {"a file of the local voice removed",
       [&] { std::filesystem::remove(home / "state/models" / testsupport::voiceFolderFiles().front().path); },
       [&] { return !model->rivaruInstalled(); }},
      {"an agent's hook file", [&] { home.write(".claude/settings.json", R"({"command":"voice.sh stop-hook"})"); },
       [&] { return model->claudeConnected(); }},
      {"the server unit", [&] { home.write("unit.service", ""); }, [&] { return model->warm(); }},
      {"a writer model pulled", [&] { home.write(ollamaManifest("", "gemma4:e2b").substr(1), "{}"); },
       [&] { return model->ollamaModels().contains("gemma4:e2b"); }},
  };
  for (const Case& c : cases) {
    // Once the last change has settled, a tick's reload takes stamps it can trust...
    letFileTimesSettle();
    pollTimes(*model, 12);
    ASSERT_FALSE(c.seen()) << c.what;
    // ...and so only a change of the item itself makes the next one read again.
    c.change();
    pollTimes(*model, 12);
    EXPECT_TRUE(c.seen()) << c.what;
  }
}

// "Set up the voice" runs in the background of the script, which ends at once: its end is seen at
// the tick after install.log says it, with the voice it made, not at the next twelfth tick.
TEST_F(ModelTest, AFinishedVoiceSetUpShowsAtTheNextTickNotAtTheNextReload) {
  write("config", "ENGINE=rivaru\n");
  write("install.log", "Making the demo voice\xe2\x80\xa6\nfailed\n");  // an earlier try
  letFileTimesSettle();
  auto model = makeModel();
  Commands commands(*model, *runner);
  pollTimes(*model, 12);  // the twelfth tick is past: the next eleven reload nothing by themselves
  ASSERT_FALSE(model->engineInstalled());

  commands.install();
  ASSERT_EQ(runner->runs.back(), QStringList{"install-rivaru"});
  // Until the script has written its own start, the earlier try's end is not shown again.
  pollTimes(*model, 1);
  EXPECT_EQ(model->installStatus(), "Starting\xe2\x80\xa6");
  std::ofstream(state("install.log"), std::ios::app) << "Starting\xe2\x80\xa6\nMaking the demo voice\xe2\x80\xa6\n";
  pollTimes(*model, 1);
  EXPECT_EQ(model->installStatus(), "Making the demo voice\xe2\x80\xa6");
  EXPECT_FALSE(model->engineInstalled());

  // The set-up puts the voice in place, marks it and says "done": one tick shows it ready.
  testsupport::layOutVoiceFolder(home / "state/models");
  write("models/rivaru.ok", "");
  std::ofstream(state("install.log"), std::ios::app) << "done\n";
  pollTimes(*model, 1);
  EXPECT_EQ(model->tick() % 12, 3);
  EXPECT_EQ(model->installStatus(), "done");
  EXPECT_TRUE(model->rivaruInstalled());
  EXPECT_TRUE(model->engineInstalled());
}

TEST_F(ModelTest, AReplyReachingTheWaitLimitStopsWaitingWithoutAnyFileChanging) {
  write("replies/r1.txt", "an old reply");
  setModified(state("replies/r1.txt"), now() - replyWaitLimit + 20s);
  letFileTimesSettle();
  auto model = makeModel();
  ASSERT_EQ(model->waiting().size(), 1);
  pollTimes(*model, 12);
  EXPECT_EQ(model->waiting().size(), 1u);
  clockScope.clock.advance(30s);
  pollTimes(*model, 12);
  EXPECT_TRUE(model->waiting().isEmpty());
}

// ---- poll -----------------------------------------------------------------------------------

TEST_F(ModelTest, PollMirrorsTheSpeakingState) {
  auto model = makeModel();
  model->poll();
  EXPECT_EQ(model->speakingKey(), std::nullopt);
  EXPECT_EQ(model->talking(), std::nullopt);

  write("speaking", "k1\n");
  model->poll();
  EXPECT_EQ(model->speakingKey(), "k1");
  EXPECT_EQ(model->talking(), "Claude");  // no .name yet
  write("replies/k1.name", "proj\n");
  model->poll();
  EXPECT_EQ(model->talking(), "proj\n");  // the name is taken exactly as read

  write("speaking", "");
  model->poll();
  EXPECT_EQ(model->speakingKey(), "");  // an empty file still means speaking
  EXPECT_EQ(model->talking(), "Claude");

  write("speaking", "\xff");
  model->poll();
  EXPECT_EQ(model->speakingKey(), std::nullopt);  // unreadable counts as silence
  // Larger than any key (the hook script reads no more of it either): unreadable.
  write("speaking", std::string(wordFileBytes, 'k'));
  model->poll();
  EXPECT_EQ(model->speakingKey(), QString(wordFileBytes, u'k'));
  write("speaking", std::string(wordFileBytes + 1, 'k'));
  model->poll();
  EXPECT_EQ(model->speakingKey(), std::nullopt);
  write("thinking", std::string(wordFileBytes + 1, 'w'));
  model->poll();
  EXPECT_FALSE(model->thinking());
  write("thinking", std::string(wordFileBytes, 'w'));
  model->poll();
  EXPECT_TRUE(model->thinking());
  remove("thinking");
  model->poll();

  write("thinking", "");
  write("playpos", "4800");
  model->poll();
  EXPECT_TRUE(model->thinking());
  EXPECT_TRUE(model->audible());
  remove("thinking");
  remove("playpos");
  model->poll();
  EXPECT_FALSE(model->thinking());
  EXPECT_FALSE(model->audible());
}

// The key in `speaking` is read from a file anyone who can write the state folder may fill: the
// name shown is read only from a ".name" file of the replies folder itself, as the panel's replies
// are. A key that is a path, or that a NUL byte would cut short to another file's name, names no
// reply, so the name is "Claude" whatever lies where it points.
TEST_F(ModelTest, ASpeakingKeyThatIsNoFileNameReadsNoNameFromElsewhere) {
  using namespace std::string_literals;
  write("secret.name", "state folder");
  home.write("outside.name", "home folder");
  write("replies/sub/inner.name", "a subfolder");
  write("replies/.name", "dot name");
  write("replies/..name", "dot dot name");
  write("replies/...name", "three dots name");
  write("replies/k1.txt", "the reply's text");
  write("replies/k1.name", "parser");
  const std::string hostile[] = {
      "../secret", "../../outside", "./../secret", "sub/inner", "/sub/inner", "", ".", "..", "k1.txt\0"s,
      "../secret\n",
  };
  auto model = makeModel();
  for (const std::string& key : hostile) {
    SCOPED_TRACE(testing::PrintToString(key));
    write("speaking", key);
    model->poll();
    ASSERT_TRUE(model->speakingKey().has_value());
    EXPECT_EQ(model->talking().value_or("(none)").toStdString(), "Claude");
  }
  write("speaking", "k1\n");  // the same poll still reads a reply's own name
  model->poll();
  EXPECT_EQ(model->talking(), "parser");
}

TEST_F(ModelTest, AnUnchangedPollNotifiesNobody) {
  write("speaking", "k1");
  write("thinking", "writing");
  auto model = makeModel();
  model->poll();
  int changes = 0;
  QObject::connect(model.get(), &Model::changed, [&] { ++changes; });
  pollTimes(*model, 5);  // ticks 2 to 6: no reload among them
  EXPECT_EQ(changes, 0);
  write("replies/k1.name", "p");
  model->poll();
  EXPECT_EQ(changes, 1);  // only talking
}

TEST_F(ModelTest, RepliesAreReReadExactlyWhenTheSpokenKeyChanges) {
  auto model = makeModel();
  model->poll();
  write("replies/new.txt", "hello");
  model->poll();
  EXPECT_TRUE(model->waiting().isEmpty());  // same key (none): not re-read
  write("speaking", "new");
  model->poll();
  ASSERT_EQ(model->waiting().size(), 1);
  EXPECT_EQ(model->waiting()[0].key, "new");
}

TEST_F(ModelTest, LoadingLastsFromTheAnnouncementToTheFirstSound) {
  auto model = makeModel();
  write("speaking", "k");
  write("thinking", "loading\n");
  model->poll();
  EXPECT_FALSE(model->loading());  // exact comparison: the line feed spoils it
  write("thinking", "loading");
  model->poll();
  EXPECT_TRUE(model->loading());
  write("thinking", "writing");
  model->poll();
  EXPECT_TRUE(model->loading());  // still talking, nothing audible yet
  write("playpos", "100");
  model->poll();
  EXPECT_TRUE(model->loading());  // audible only from this tick on: one more tick of loading
  EXPECT_TRUE(model->audible());
  model->poll();
  EXPECT_FALSE(model->loading());

  remove("playpos");
  write("thinking", "loading");
  model->poll();
  EXPECT_TRUE(model->loading());
  remove("thinking");
  remove("speaking");
  model->poll();
  EXPECT_FALSE(model->loading());  // speaking ended before any sound
}

TEST_F(ModelTest, EveryTwelfthTickReloadsAndProbes) {
  auto model = makeModel();
  write("config", "MODE=brief");
  pollTimes(*model, 11);
  EXPECT_EQ(model->mode(), "summary");
  EXPECT_TRUE(probe->pending.empty());
  EXPECT_EQ(system->clipboardWatches, 11);
  model->poll();
  EXPECT_EQ(model->tick(), 12);
  EXPECT_EQ(model->mode(), "brief");
  ASSERT_EQ(probe->pending.size(), 1u);
  int serverChanges = 0;
  QObject::connect(model.get(), &Model::serverUpChanged, [&] { ++serverChanges; });
  probe->pending[0](true);
  deliverQueued();
  EXPECT_TRUE(model->serverUp());
  pollTimes(*model, 12);
  ASSERT_EQ(probe->pending.size(), 2u);
  probe->pending[1](true);
  deliverQueued();
  EXPECT_EQ(serverChanges, 1);  // unchanged answers are not published
  model->checkServer();
  probe->pending[2](false);
  deliverQueued();
  EXPECT_FALSE(model->serverUp());
}

// ---- microphone -----------------------------------------------------------------------------

TEST_F(ModelTest, TheMicrophoneCountsAfterFourPollsAndHushesOnce) {
  auto model = makeModel();
  microphone->busy = true;
  pollTimes(*model, 3);
  microphone->busy = false;
  model->poll();
  EXPECT_FALSE(std::filesystem::exists(state("mic")));
  EXPECT_TRUE(runner->runs.empty());

  write("speaking", "k");
  microphone->busy = true;
  pollTimes(*model, 3);
  EXPECT_FALSE(model->micOn());
  model->poll();
  EXPECT_TRUE(model->micOn());
  EXPECT_TRUE(std::filesystem::exists(state("mic")));
  ASSERT_EQ(runner->runs.size(), 1u);
  EXPECT_EQ(runner->runs[0], QStringList{"hush"});
  pollTimes(*model, 5);
  EXPECT_EQ(runner->runs.size(), 1u);  // once per stretch of use
  EXPECT_TRUE(std::filesystem::exists(state("mic")));
  microphone->busy = false;
  model->poll();
  EXPECT_FALSE(std::filesystem::exists(state("mic")));
  EXPECT_FALSE(model->micOn());
}

TEST_F(ModelTest, NoHushWhenNothingIsSpokenAtTheFourthPoll) {
  auto model = makeModel();
  microphone->busy = true;
  pollTimes(*model, 4);
  EXPECT_TRUE(model->micOn());
  write("speaking", "k");  // a reply that starts later in the same stretch gets no hush
  pollTimes(*model, 3);
  EXPECT_TRUE(runner->runs.empty());
}

TEST_F(ModelTest, SwitchingMicStopOffRemovesTheMarkerAndStopsAsking) {
  auto model = makeModel();
  microphone->busy = true;
  pollTimes(*model, 4);
  ASSERT_TRUE(std::filesystem::exists(state("mic")));
  model->setMicStop(false);
  EXPECT_FALSE(std::filesystem::exists(state("mic")));
  EXPECT_FALSE(model->micOn());
  EXPECT_EQ(defaults->value("micStop").toString(), "false");
  const int queries = microphone->queries;
  pollTimes(*model, 6);
  EXPECT_EQ(microphone->queries, queries);
  EXPECT_FALSE(std::filesystem::exists(state("mic")));
}

TEST_F(ModelTest, AMarkerLeftByAnEarlierRunIsTakenOverAndRemoved) {
  write("mic", "");
  {
    auto model = makeModel(/*live=*/true);
    EXPECT_TRUE(model->micOn());
    model->poll();  // no microphone in use: the leftover goes at once
    EXPECT_FALSE(std::filesystem::exists(state("mic")));
  }
  write("mic", "");
  {
    microphone->busy = true;  // still talking into the microphone: the marker stays, no new hush
    write("speaking", "k");
    auto model = makeModel(true);
    model->poll();
    EXPECT_TRUE(std::filesystem::exists(state("mic")));
    EXPECT_TRUE(runner->runs.empty());
    model->prepareToQuit();  // a normal quit removes it
    EXPECT_FALSE(std::filesystem::exists(state("mic")));
  }
  write("mic", "");
  defaults->setValue("micStop", false);
  {
    auto model = makeModel(true);  // pausing is not allowed: the leftover goes at start
    EXPECT_FALSE(std::filesystem::exists(state("mic")));
  }
  write("mic", "");
  {
    auto model = makeModel(/*live=*/false);  // an inspecting model touches nothing
    EXPECT_TRUE(std::filesystem::exists(state("mic")));
  }
}

// ---- presence -------------------------------------------------------------------------------

TEST_F(ModelTest, ComingBackAfterFiveMinutesSendsOneWelcome) {
  auto model = makeModel();
  presence->idle = 299;
  model->backCheck();
  presence->idle = 0.5;
  model->backCheck();
  EXPECT_TRUE(runner->runs.empty());
  EXPECT_FALSE(model->awaySince());

  presence->idle = 300;
  model->backCheck();
  ASSERT_TRUE(model->awaySince());
  EXPECT_EQ(*model->awaySince(), now() - 300s);
  clockScope.clock.advance(100s);
  presence->idle = 400;
  model->backCheck();
  EXPECT_EQ(*model->awaySince(), now() - 400s);  // the first moment is kept
  presence->idle = 5;
  model->backCheck();  // between 2 and 300 seconds: nothing
  EXPECT_TRUE(runner->runs.empty());
  presence->idle = 1;
  model->backCheck();
  ASSERT_EQ(runner->runs.size(), 1u);
  EXPECT_EQ(runner->runs[0], (QStringList{"welcome", "400"}));
  EXPECT_FALSE(model->awaySince());
  model->backCheck();
  EXPECT_EQ(runner->runs.size(), 1u);
}

// While the user is present only reaching the away threshold changes anything: the desktop is not
// asked while it can rule that out. Once away, every check asks, since the user may be back.
TEST_F(ModelTest, WhilePresentTheIdleTimeIsAskedOnlyWhenTheAwayThresholdIsWithinReach) {
  auto model = makeModel();
  presence->surelyUnder = true;
  presence->idle = 400;  // not asked, so not seen
  for (int check = 0; check < 3; ++check) model->backCheck();
  EXPECT_EQ(presence->asked, 0);
  EXPECT_EQ(presence->threshold, 300);
  EXPECT_FALSE(model->awaySince());

  presence->surelyUnder = false;
  presence->idle = 300;
  model->backCheck();
  EXPECT_EQ(presence->asked, 1);
  ASSERT_TRUE(model->awaySince());

  presence->surelyUnder = true;
  clockScope.clock.advance(100s);
  presence->idle = 1;
  model->backCheck();
  EXPECT_EQ(presence->asked, 2);
  ASSERT_EQ(runner->runs.size(), 1u);
  EXPECT_EQ(runner->runs[0], (QStringList{"welcome", "400"}));
}

TEST_F(ModelTest, SleepAndALockedScreenDelayTheWelcome) {
  auto model = makeModel();
  model->noteSleep();
  const Date slept = now();
  clockScope.clock.advance(600s);
  model->noteSleep();  // the displays slept later: the earlier moment counts
  clockScope.clock.advance(600s);
  presence->idle = 0.2;
  presence->locked = true;
  model->backCheck();
  EXPECT_TRUE(runner->runs.empty());
  EXPECT_EQ(model->awaySince(), slept);
  clockScope.clock.advance(std::chrono::milliseconds(1500));
  presence->locked = false;
  model->backCheck();
  ASSERT_EQ(runner->runs.size(), 1u);
  EXPECT_EQ(runner->runs[0], (QStringList{"welcome", "1201"}));
}

TEST_F(ModelTest, AShortSleepSendsNoWelcome) {
  auto model = makeModel();
  model->noteSleep();
  clockScope.clock.advance(299s);
  presence->idle = 0;
  model->backCheck();
  EXPECT_TRUE(runner->runs.empty());
  EXPECT_FALSE(model->awaySince());
}

// ---- user defaults --------------------------------------------------------------------------

TEST_F(ModelTest, TheStoredPetMustNameOneOfTheSharedDuckKinds) {
  const std::pair<const char*, bool> kinds[] = {
      {"corvane", true}, {"rubber", true},    {"white", true}, {"mallard", true},
      {"goose", false},  {"Mallard", false}, {"", false},     {"mallard ", false},
  };
  for (const auto& [kind, known] : kinds) EXPECT_EQ(ModelOptions::namesDuckKind(kind), known) << kind;
  // The user's own model checks the stored "pet" with the same rule.
  const ModelOptions user = ModelOptions::forUser();
  ASSERT_TRUE(user.isDuckKind);
  EXPECT_TRUE(user.isDuckKind("rubber"));
  EXPECT_FALSE(user.isDuckKind("goose"));
}

TEST_F(ModelTest, UserDefaultsAreReadByTypeAndSavedOnEveryWrite) {
  struct Case {
    std::map<QString, QVariant> stored;
    bool micStop;
    bool showPet;
    const char* pet;
    const char* panelLook;
  };
  const Case cases[] = {
      {{}, true, true, "corvane", "auto"},
      {{{"micStop", false}, {"showPet", false}, {"pet", "mallard"}, {"panelLook", "night"}}, false, false, "mallard", "night"},
      {{{"micStop", "yes"}, {"showPet", 0}, {"pet", "goose"}, {"panelLook", 3}}, true, true, "corvane", "auto"},
  };
  for (const Case& c : cases) {
    defaults->clear();
    for (const auto& [key, value] : c.stored) defaults->setValue(key, value);
    defaults->sync();
    auto model = makeModel();
    EXPECT_EQ(model->micStop(), c.micStop);
    EXPECT_EQ(model->showPet(), c.showPet);
    EXPECT_EQ(model->pet(), c.pet);
    EXPECT_EQ(model->panelLook(), c.panelLook);
  }
  defaults->clear();
  defaults->setValue("pet", "goose");
  auto model = makeModel();
  EXPECT_EQ(model->pet(), "corvane");
  EXPECT_EQ(defaults->value("pet").toString(), "goose");  // not written back until the next write
  model->setPet("white");
  model->setShowPet(false);
  model->setPanelLook("day");
  defaults->sync();
  const QSettings reread(defaults->fileName(), QSettings::IniFormat);
  EXPECT_EQ(reread.value("pet").toString(), "white");
  EXPECT_EQ(reread.value("showPet").toString(), "false");
  EXPECT_EQ(reread.value("panelLook").toString(), "day");
}

// ---- computed values ------------------------------------------------------------------------

TEST_F(ModelTest, AverageCharactersCountUserPerceivedCharacters) {
  auto model = makeModel();
  EXPECT_EQ(model->avgChars(), 600);
  model->setHistory({SpeechEntry{1, "p", QString(1200, u'a')}, SpeechEntry{2, "p", QString(301, u'b')}});
  EXPECT_EQ(model->avgChars(), 750);
  // A flag is one character; so is a carriage return with its line feed.
  model->setHistory({SpeechEntry{1, "p", QString::fromUtf8("\xf0\x9f\x87\xa9\xf0\x9f\x87\xaa" "ab")},
                     SpeechEntry{2, "p", QStringLiteral("x\r\ny")}});
  EXPECT_EQ(model->avgChars(), 3);
}

TEST_F(ModelTest, CreditsLeftAndTheUsageLine) {
  auto model = makeModel();
  struct Case {
    bool voiceKey;
    bool voiceTime;
    NumberMap credits;
    const char* summarizer;
    const char* cloud;
    const char* cloudModel;
    History history;
    OptionalCount creditsLeft;
    OptionalCount voiceTimeLeft;
  };
  const History empty;
  const History blank = {SpeechEntry{1, "p", ""}};
  const Case cases[] = {
      {false, true, {{"limit_remaining", 1.5}}, "apple", "openrouter", "x", empty, 156, 156},
      {false, true, {{"limit_remaining", 1.5}}, "cloud", "openrouter", "anthropic/claude-haiku-4.5", empty, 50, 50},
      {false, true, {{"limit_remaining", 1.5}}, "cloud", "openrouter", "google/gemini-2.5-flash-lite", empty, 102, 102},
      {false, true, {{"limit_remaining", 1.5}}, "cloud", "anthropic", "claude-haiku-4-5", empty, 156, 156},
      {false, true, {{"limit_remaining", -3}}, "apple", "openrouter", "x", empty, 0, 0},
      {false, true, {{"limit_remaining", 0}}, "apple", "openrouter", "x", blank, 0, 0},
      {false, true, {{"limit_remaining", 5}}, "apple", "openrouter", "x", blank, std::nullopt, std::nullopt},  // no cost
      {false, true, {{"limit_remaining", 1e300}}, "apple", "openrouter", "x", empty,
       std::numeric_limits<qint64>::max(), std::numeric_limits<qint64>::max()},
      {false, true, {}, "apple", "openrouter", "x", empty, std::nullopt, std::nullopt},
      {false, false, {{"limit_remaining", 1.5}}, "apple", "openrouter", "x", empty, std::nullopt, std::nullopt},
      {true, true, {{"limit_remaining", 1.5}}, "apple", "openrouter", "x", empty, 156, std::nullopt},
  };
  for (const Case& c : cases) {
    model->setHasVoiceKey(c.voiceKey);
    model->setHasVoiceTime(c.voiceTime);
    model->setCredits(c.credits);
    model->setSummarizer(c.summarizer);
    model->setCloud(c.cloud);
    model->setCloudModel(c.cloudModel);
    model->setHistory(c.history);
    SCOPED_TRACE(std::string(c.summarizer) + " " + c.cloudModel);
    EXPECT_EQ(model->creditsLeft(), c.creditsLeft);
    EXPECT_EQ(model->voiceTimeLeft(), c.voiceTimeLeft);
    EXPECT_EQ(model->onVoiceTime(), !c.voiceKey && c.voiceTime);
  }

  model->setHasVoiceKey(false);
  model->setHasVoiceTime(true);
  model->setCredits({{"limit_remaining", 0.0012}});
  model->setHistory({SpeechEntry{1, "p", QString(75, u'a')}});  // 0.0012 / 0.0012 = 1
  model->setSummarizer("apple");
  EXPECT_EQ(model->usageLine(), "About 1 read-outs of credits left");
  model->setHasVoiceTime(false);
  model->setUsage({{"usage_monthly", 1.234}});
  EXPECT_EQ(model->usageLine(), "$1.23 this month on your OpenRouter key");
  model->setUsage({{"usage_monthly", 1.234}, {"limit_remaining", 8.5}, {"limit", 10}});
  EXPECT_EQ(model->usageLine(), QString::fromUtf8("$1.23 this month \xc2\xb7 $8.50 left of $10 on your OpenRouter key"));
  model->setUsage({{"usage_monthly", 1234.5}, {"limit", 10.5}});
  EXPECT_EQ(model->usageLine(), "$1234.50 this month on your OpenRouter key");
  model->setUsage({{"usage_daily", 1}});
  EXPECT_EQ(model->usageLine(), std::nullopt);
}

TEST_F(ModelTest, VoiceKeyPresetAndInstallFollowTheEngine) {
  auto model = makeModel();
  struct Case {
    const char* engine;
    const char* summarizer;
    const char* cloud;
    const char* cloudModel;
    const char* voiceKey;
    const char* preset;
    const char* installCmd;
  };
  const Case cases[] = {
      {"rivaru", "apple", "openrouter", "x", "KK_EN", "mac", "install-rivaru"},
      {"voxtral", "apple", "openrouter", "x", "VX_EN", "mac", "install-voice"},
      {"rivaru", "cloud", "openrouter", "x", "KK_EN", "custom", "install-rivaru"},
      {"cloud", "cloud", "openrouter", "google/gemini-2.5-flash-lite", "CX_EN", "fast", "install-voice"},
      {"cloud", "cloud", "openrouter", "anthropic/claude-haiku-4.5", "CX_EN", "best", "install-voice"},
      {"cloud", "cloud", "openrouter", "mistral/large", "CX_EN", "custom", "install-voice"},
      {"cloud", "cloud", "anthropic", "anthropic/claude-haiku-4.5", "CX_EN", "custom", "install-voice"},
      {"cloud", "apple", "openrouter", "x", "CX_EN", "custom", "install-voice"},
      {"other", "apple", "openrouter", "x", "VX_EN", "custom", "install-voice"},
  };
  for (const Case& c : cases) {
    model->setEngine(c.engine);
    model->setSummarizer(c.summarizer);
    model->setCloud(c.cloud);
    model->setCloudModel(c.cloudModel);
    model->setLanguage("en");
    SCOPED_TRACE(c.engine);
    EXPECT_EQ(model->voiceKey(), c.voiceKey);
    EXPECT_EQ(model->preset(), c.preset);
    EXPECT_EQ(model->install().cmd, c.installCmd);
    EXPECT_EQ(model->install().size, QString(c.installCmd) == "install-rivaru" ? "" : "2.4 GB");
  }
  model->setLanguage("pt");
  model->setEngine("rivaru");
  EXPECT_EQ(model->voiceKey(), "KK_PT");
  model->setRivaruInstalled(true);
  model->setVoiceInstalled(false);
  EXPECT_TRUE(model->engineInstalled());
  model->setEngine("cloud");
  EXPECT_FALSE(model->engineInstalled());
  // The cloud voice without a key: the local voice reads, and it is the one asked about.
  model->setHasVoiceKey(false);
  model->setHasVoiceTime(false);
  EXPECT_EQ(model->readingEngine(), "rivaru");
  EXPECT_TRUE(model->readingVoiceInstalled());
  model->setRivaruInstalled(false);
  EXPECT_FALSE(model->readingVoiceInstalled());
  // Another local engine reads itself, with its own voice.
  model->setEngine("other");
  model->setVoiceInstalled(true);
  EXPECT_EQ(model->readingEngine(), "other");
  EXPECT_TRUE(model->readingVoiceInstalled());
}

}  // namespace
}  // namespace corvane::app
