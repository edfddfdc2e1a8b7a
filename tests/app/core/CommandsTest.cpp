// The command table: each command's exact words and argument formats (also under a German
// locale), the model field it sets first, its standard input and what its output handler does.

#include "app/core/Commands.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "shared/duck/StateFolder.hpp"
#include "tests/app/core/AppCoreTestSupport.hpp"
#include "tests/support/TempDir.hpp"

namespace corvane::app {
namespace {

// The decimal separator must stay a point: under a German locale 1.25 still has to give "1.2", not
// "1,2".
TEST(CommandArguments, NumbersAreFormattedAsTheScriptExpectsInEveryLocale) {
  apptest::ensureQtApp();  // applies the environment's locale (German in the de_DE. runs)
  // Whole speeds lose their decimals and 0.75 keeps both digits. The other values get one decimal,
  // with an exact tie going to the even digit: 1.25 gives 1.2, while 1.75 gives 1.8.
  const std::pair<double, const char*> speeds[] = {{1.0, "1"}, {1.25, "1.2"}, {1.5, "1.5"}, {2.0, "2"},
                                                   {0.75, "0.75"}, {1.75, "1.8"}, {0.5, "0.5"}, {3.0, "3"}};
  for (const auto& [value, text] : speeds) EXPECT_EQ(speedArgument(value), text) << value;
  // Unlike speeds, volumes keep one decimal even when whole, so 1.0 stays "1.0" and 1.96 rounds up
  // to "2.0".
  const std::pair<double, const char*> volumes[] = {{1.0, "1.0"}, {0.8, "0.8"}, {0.25, "0.2"}, {0.0, "0.0"}, {1.96, "2.0"}};
  for (const auto& [value, text] : volumes) EXPECT_EQ(volumeArgument(value), text) << value;
}

// Gives each test a fresh model and command table over one recording runner. Nothing is executed:
// a test reads the recorded arguments and input, then plays the script's part by calling the
// stored output callback itself.
class CommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    apptest::ensureQtApp();
    std::filesystem::create_directories(home.path() / "state/replies");
    ModelOptions options;
    options.paths.home = home.path().string();
    options.paths.stateDir = (home.path() / "state").string();
    options.paths.serverPlist = (home.path() / "unit.service").string();
    options.providers.runner = runner;
    // This fake only stores its completions, so no on-device answer arrives to change the model
    // during a test.
    options.providers.onDeviceCheck = std::make_shared<apptest::FakeCheck>();
    model = std::make_unique<Model>(std::move(options));
    // The sound callback records instead of playing, which lets a test compare the exact sequence.
    commands = std::make_unique<Commands>(*model, *runner, [this](Sound sound) { sounds.push_back(sound); });
  }

  // An empty list stands for "nothing ran", so a comparison fails cleanly instead of calling
  // back() on an empty vector.
  QStringList last() const { return runner->runs.empty() ? QStringList() : runner->runs.back(); }

  // Members are destroyed in reverse order: the commands go before the model and runner they were
  // built from, and the folder goes last.
  testsupport::TempDir home;
  std::shared_ptr<apptest::FakeRunner> runner = std::make_shared<apptest::FakeRunner>();
  std::unique_ptr<Model> model;
  std::unique_ptr<Commands> commands;
  std::vector<Sound> sounds;
};

// The runner's output callbacks are not called here, so a changed model value can only come from
// the command itself, before any answer.
TEST_F(CommandsTest, SettingsShowAtOnceAndSendTheirExactWords) {
  struct Case {
    std::function<void()> send;
    QStringList args;
    std::function<bool()> shownFirst;
  };
  // The rows share one model and run in order. The voice row depends on the earlier
  // language("fr"), which supplies its third argument and the KK_FR key, and the install row on
  // engine("rivaru") just before it.
  const Case cases[] = {
      {[&] { commands->speed(1.25); }, {"speed", "1.2"}, [&] { return model->speed() == 1.25; }},
      {[&] { commands->volume(1.0); }, {"volume", "1.0"}, [&] { return model->volume() == 1.0; }},
      {[&] { commands->language("fr"); }, {"lang", "fr"}, [&] { return model->language() == "fr"; }},
      {[&] { commands->autoRead(false); }, {"off"}, [&] { return !model->autoRead(); }},
      {[&] { commands->level("brief"); }, {"brief"}, [&] { return model->mode() == "brief"; }},
      {[&] { commands->pill(false); }, {"pill", "off"}, [&] { return !model->pill(); }},
      {[&] { commands->captions(false); }, {"captions", "off"}, [&] { return !model->captions(); }},
      {[&] { commands->projectVoices(true); }, {"project-voices", "on"}, [&] { return model->projectVoices(); }},
      {[&] { commands->alerts(false); }, {"alerts", "off"}, [&] { return !model->alerts(); }},
      {[&] { commands->duck(false); }, {"duck", "off"}, [&] { return !model->duck(); }},
      {[&] { commands->warm(true); }, {"warm", "on"}, [&] { return model->warm(); }},
      {[&] { commands->welcome(false); }, {"welcome", "off"}, [&] { return !model->welcome(); }},
      {[&] { commands->welcomeLevel("detailed"); }, {"welcome", "detailed"}, [&] { return model->welcomeLevel() == "detailed"; }},
      {[&] { commands->summaryWriter("gemma4:e2b"); }, {"model", "gemma4:e2b"}, [&] { return model->summarizer() == "gemma4:e2b"; }},
      {[&] { commands->cloudProvider("anthropic"); }, {"cloud", "anthropic"}, [&] { return model->cloud() == "anthropic"; }},
      {[&] { commands->cloudModel("openrouter", "my model id"); }, {"cloud", "openrouter", "my model id"}, [&] { return model->cloudModel() == "my model id"; }},
      {[&] { commands->engine("rivaru"); }, {"engine", "rivaru"}, [&] { return model->engine() == "rivaru"; }},
      {[&] { commands->install(); }, {"install-rivaru"}, [&] { return model->installStatus() == QString::fromUtf8("Starting\xE2\x80\xA6"); }},
      {[&] { commands->voice("af_bella"); }, {"vx", "af_bella", "fr"}, [&] { return model->voicePicks().value("KK_FR") == "af_bella"; }},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    cases[i].send();
    EXPECT_EQ(last(), cases[i].args) << i;
    EXPECT_TRUE(cases[i].shownFirst()) << i;
    // No input at all is different from an empty string, which would also fail here.
    EXPECT_EQ(runner->inputs.back(), std::nullopt) << i;
  }
  // The custom model's "Save" sends the typed id without showing it first.
  const QString shown = model->cloudModel();
  commands->cloudModel("openrouter", "typed/model", false);
  EXPECT_EQ(last(), (QStringList{"cloud", "openrouter", "typed/model"}));
  EXPECT_EQ(model->cloudModel(), shown);
  // With the cloud engine the download is the other voice's.
  commands->engine("cloud");
  commands->install();
  EXPECT_EQ(last(), QStringList{"install-voice"});
}

TEST_F(CommandsTest, ReadingsAndPlaybackSendTheirWordAndKey) {
  struct Case {
    std::function<void()> send;
    QStringList args;
  };
  // An optional key becomes a second argument only when it is given, and hotkey sends its own
  // argument as the command word. Neighbouring rows expect different arguments, so a command that
  // sent nothing would leave the previous run in last() and fail.
  const Case cases[] = {
      {[&] { commands->read(); }, {"read"}},         {[&] { commands->read("pts-4"); }, {"read", "pts-4"}},
      {[&] { commands->jump(); }, {"jump"}},         {[&] { commands->jump("pts-4"); }, {"jump", "pts-4"}},
      {[&] { commands->more(); }, {"more"}},         {[&] { commands->again(); }, {"again"}},
      {[&] { commands->catchup(); }, {"catchup"}},   {[&] { commands->stop(); }, {"stop"}},
      {[&] { commands->relink(); }, {"relink"}},     {[&] { commands->test(); }, {"test"}},
      {[&] { commands->hello(); }, {"hello"}},       {[&] { commands->usage(); }, {"usage"}},
      {[&] { commands->preset("best"); }, {"preset", "best"}},
      {[&] { commands->connectAgent("codex"); }, {"connect", "codex"}},
      {[&] { commands->disconnectAgent("claude"); }, {"disconnect", "claude"}},
      {[&] { commands->hotkey("cycle"); }, {"cycle"}},
  };
  for (const Case& c : cases) {
    c.send();
    EXPECT_EQ(last(), c.args);
  }
}

TEST_F(CommandsTest, TextGoesOnStandardInput) {
  commands->readText("");
  EXPECT_TRUE(runner->runs.empty());  // an empty text sends nothing
  commands->readText("  selected text \n");
  EXPECT_EQ(last(), QStringList{"read-text"});
  EXPECT_EQ(runner->inputs.back(), QString("  selected text \n"));  // untrimmed
  commands->apiKey("openrouter", "sk-or-1");
  // The exact comparison also proves that the key itself is not among the arguments; it may appear
  // only in the input.
  EXPECT_EQ(last(), (QStringList{"apikey", "openrouter"}));
  EXPECT_EQ(runner->inputs.back(), QString("sk-or-1"));
}

TEST_F(CommandsTest, GrindFlipsTheModelTheSharedFlagAndPlaysTheMatchingSound) {
  // The flag in duck is a global that outlives the fixture, so both sides are set to a known state
  // first. The two toggles bring them back to false for whichever test runs next.
  model->setGrind(false);
  duck::grindOn = false;
  commands->toggleGrind();
  EXPECT_TRUE(model->grind());
  EXPECT_TRUE(duck::grindOn);
  commands->toggleGrind();
  EXPECT_FALSE(model->grind());
  EXPECT_FALSE(duck::grindOn);
  // Stops the test before runs[0] and runs[1] could be read out of range. Exactly two runs also
  // means that setGrind above sent nothing.
  ASSERT_EQ(runner->runs.size(), 2u);
  EXPECT_EQ(runner->runs[0], (QStringList{"grind", "on"}));
  EXPECT_EQ(runner->runs[1], (QStringList{"grind", "off"}));
  // Switching on plays grind and switching off plays quack, in that order.
  EXPECT_EQ(sounds, (std::vector<Sound>{Sound::grind, Sound::quack}));
}

TEST_F(CommandsTest, FocusedNamesTheReplyOfThePrintedKey) {
  // The reply's name comes from the .name file beside its text, so printing pts-4 yields "parser".
  home.write("state/replies/pts-4.txt", "Done.");
  home.write("state/replies/pts-4.name", "parser");
  struct Case {
    QString output;
    OptionalText readName;
  };
  // A key without files, an empty output and a key containing a path must all give no name.
  const Case cases[] = {{"pts-4", QString("parser")}, {"pts-9", std::nullopt}, {"", std::nullopt}, {"../state/replies/pts-4", std::nullopt}};
  for (const Case& c : cases) {
    // Seeding a value shows that the handler really clears the name; otherwise an untouched empty
    // one would pass as nullopt.
    model->setReadName(QString("before"));
    commands->focused();
    EXPECT_EQ(last(), QStringList{"focused"});
    runner->outputs.back()(c.output);
    EXPECT_EQ(model->readName(), c.readName) << c.output.toStdString();
  }
}

TEST_F(CommandsTest, FeedbackCountsOnlyTheExactAnswerSent) {
  using Outcome = FeedbackAnswer::Outcome;
  struct Case {
    QString output;
    FeedbackAnswer answer;
  };
  // The match is exact and case-sensitive, and "kept in " counts only with a path after it. The
  // last row is still a failure, because the text does not begin with "kept in ", yet its path is
  // passed on so that it can be shown.
  const Case cases[] = {{"sent", {Outcome::sent, ""}},
                        {"Sent", {Outcome::failed, ""}},
                        {"", {Outcome::failed, ""}},
                        {"kept in /s/feedback", {Outcome::kept, "/s/feedback"}},
                        {"kept in ", {Outcome::failed, ""}},
                        {"not sent: kept in /s/feedback", {Outcome::failed, "/s/feedback"}}};
  for (const Case& c : cases) {
    // Declared inside the loop so that a handler that never fires leaves it empty and fails the
    // row, rather than passing on an earlier answer.
    std::optional<FeedbackAnswer> answer;
    // The contact is trimmed of spaces and tabs before it becomes an argument, true becomes "on",
    // and the message keeps its final newline on standard input.
    commands->feedback("bug", " \tme@example.org \t", true, "It crashed.\n", [&](const FeedbackAnswer& a) { answer = a; });
    EXPECT_EQ(last(), (QStringList{"feedback", "bug", "me@example.org", "on"}));
    EXPECT_EQ(runner->inputs.back(), QString("It crashed.\n"));
    runner->outputs.back()(c.output);
    EXPECT_EQ(answer, c.answer) << c.output.toStdString();
  }
  std::optional<QString> details;
  commands->feedbackDetails([&](QString d) { details = d; });
  EXPECT_EQ(last(), (QStringList{"feedback", "details"}));
  runner->outputs.back()("Corvane on Linux");
  EXPECT_EQ(details, QString("Corvane on Linux"));
}

// The result comes from the agents' settings files and not from the script's words, since the
// output is empty in every row.
TEST_F(CommandsTest, UninstallSaysWhetherTheAgentsHooksAreGone) {
  struct Case {
    const char* claude;
    const char* codex;
    bool gone;
  };
  // A missing file and an empty hooks object both count as gone. One remaining voice.sh stop-hook
  // command in either agent's file is enough for false, with or without a full path.
  const Case cases[] = {
      {nullptr, nullptr, true},
      {R"({"hooks":{}})", R"({"hooks":{}})", true},
      {R"({"hooks":{"Stop":[{"hooks":[{"command":"/bin/bash '/x/voice.sh' stop-hook"}]}]}})", nullptr, false},
      {nullptr, R"({"hooks":{"Stop":[{"hooks":[{"command":"voice.sh stop-hook"}]}]}})", false},
  };
  for (const Case& c : cases) {
    // The rows share one home folder. Without this, the third row's .claude file would survive
    // into the fourth and hide whether the .codex file is looked at.
    std::filesystem::remove_all(home.path() / ".claude");
    std::filesystem::remove_all(home.path() / ".codex");
    if (c.claude) home.write(".claude/settings.json", c.claude);
    if (c.codex) home.write(".codex/hooks.json", c.codex);
    std::optional<bool> gone;
    commands->uninstall([&](bool g) { gone = g; });
    EXPECT_EQ(last(), QStringList{"uninstall"});
    runner->outputs.back()("");
    EXPECT_EQ(gone, c.gone);
  }
}

}  // namespace
}  // namespace corvane::app
