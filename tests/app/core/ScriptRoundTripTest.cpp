// Round trips through the real hook script: a command sent by the app through the runner, the
// script storing it, and the reload that ends the run showing it in the model. The programs the
// script would start are the stand-ins of tests/app/stand-ins; no user file is touched (HOME is a
// temporary folder, systemd is left alone).

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <chrono>
#include <filesystem>
#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/core/Commands.hpp"
#include "app/core/HookScript.hpp"
#include "app/core/SharedTables.hpp"
#include "tests/app/core/AppCoreTestSupport.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/Network.hpp"
#include "tests/support/ProjectPaths.hpp"
#include "tests/support/TempDir.hpp"
#include "tests/support/VoiceFolderLayout.hpp"

namespace corvane::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string voiceScript() { return (testsupport::sourceDir() / "app/resources/voice.sh").string(); }

class ScriptRoundTripTest : public ::testing::Test {
 protected:
  void SetUp() override {
    apptest::ensureQtApp();
    fs::create_directories(root / "bin");
    fs::create_directories(root / "fixtures");
    testsupport::layOutVoiceFolder(root / "models");
    for (const auto& entry : fs::directory_iterator(testsupport::sourceDir() / "tests/app/stand-ins")) {
      fs::copy_file(entry.path(), root / "bin" / entry.path().filename());
    }
    ModelOptions options;
    options.paths.home = home().string();
    options.paths.stateDir = state().string();
    options.paths.serverPlist = (home() / ".config" / serverUnitRelative).string();
    options.providers.onDeviceCheck = std::make_shared<apptest::FakeCheck>();
    HookScriptRunnerOptions runnerOptions;
    runnerOptions.script = voiceScript();
    runnerOptions.context = &context;
    runnerOptions.afterRun = [this] {
      model->reload();
      ++reloads;
    };
    runnerOptions.frontApp = [] { return QString(); };
    runner = std::make_shared<HookScriptRunner>(runnerOptions);
    options.providers.runner = runner;
    model = std::make_unique<Model>(std::move(options));
    commands = std::make_unique<Commands>(*model, *runner);
  }

  void TearDown() override {
    if (HasFailure() && fs::exists(state() / "voice.log")) {
      std::cerr << "voice.log:\n" << testsupport::readFile(state() / "voice.log") << std::endl;
    }
    runAndWait([&] { commands->stop(); });
    // The stand-in speech server the script started, if it still runs.
    const fs::path server = state() / ".server";
    if (fs::exists(server)) {
      const std::string pid = testsupport::readFile(server);
      const fs::path cmdline = "/proc/" + pid + "/cmdline";
      if (!pid.empty() && fs::exists(cmdline) && testsupport::readFile(cmdline).find("corvane-rivaru") != std::string::npos) {
        ::kill(std::stoi(pid), SIGTERM);
      }
    }
  }

  fs::path home() const { return root / "home"; }
  fs::path state() const { return home() / ".local/share/Corvane"; }

  // Sends through `send` and waits for the reload that ends the run.
  void runAndWait(const std::function<void()>& send) {
    const int before = reloads;
    send();
    ASSERT_TRUE(apptest::waitUntil([&] { return reloads > before; })) << "the script did not finish";
  }

  testsupport::TempDir root;
  testsupport::ScopedEnv homeEnv{"HOME", (root / "home").c_str()};
  testsupport::ScopedEnv dataEnv{"XDG_DATA_HOME", nullptr};
  testsupport::ScopedEnv configEnv{"XDG_CONFIG_HOME", nullptr};
  testsupport::ScopedEnv systemdEnv{"VOICE_SYSTEMD", "off"};
  testsupport::ScopedEnv binEnv{"CORVANE_BIN", (root / "bin").c_str()};
  testsupport::ReservedLoopbackPort port;  // the speech server's
  testsupport::ScopedEnv portEnv{"CORVANE_PORT", std::to_string(port.number()).c_str()};
  testsupport::ScopedEnv modelsEnv{"CORVANE_MODELS", (root / "models").c_str()};
  testsupport::ScopedEnv fixturesEnv{"VOICE_FIXTURES", (root / "fixtures").c_str()};
  testsupport::ScopedEnv displayEnv{"DISPLAY", nullptr};
  testsupport::ScopedEnv waitEnv{"VOICE_WAIT", nullptr};
  QObject context;
  int reloads = 0;
  std::shared_ptr<HookScriptRunner> runner;
  std::unique_ptr<Model> model;
  std::unique_ptr<Commands> commands;
};

TEST_F(ScriptRoundTripTest, SettingsComeBackThroughTheReload) {
  runAndWait([&] { commands->speed(1.5); });
  EXPECT_EQ(model->speed(), 1.5);
  runAndWait([&] { commands->volume(0.8); });
  EXPECT_EQ(model->volume(), 0.8);
  runAndWait([&] { commands->level("detailed"); });
  EXPECT_EQ(model->mode(), "detailed");
  runAndWait([&] { commands->language("fr"); });
  EXPECT_EQ(model->language(), "fr");
  runAndWait([&] { commands->pill(false); });
  EXPECT_FALSE(model->pill());
  // A value the script refuses is not stored: the reload takes the shown value back.
  runAndWait([&] { commands->speed(9.0); });
  EXPECT_EQ(model->speed(), 1.5);
}

TEST_F(ScriptRoundTripTest, PresetsAreRecognisedByTheModel) {
  for (const char* preset : {"fast", "best", "mac", "fast"}) {
    runAndWait([&] { commands->preset(preset); });
    EXPECT_EQ(model->preset(), preset);
  }
  // A later single change leaves the preset.
  runAndWait([&] { commands->cloudModel("openrouter", "mistralai/mistral-small-2603"); });
  EXPECT_EQ(model->preset(), "custom");
}

TEST_F(ScriptRoundTripTest, ConnectingCodexMakesItConnectedAndTrusted) {
  runAndWait([&] { commands->connectAgent("codex"); });
  EXPECT_TRUE(model->codexConnected());
  EXPECT_TRUE(model->codexTrusted());
  runAndWait([&] { commands->connectAgent("claude"); });
  EXPECT_TRUE(model->claudeConnected());
  runAndWait([&] { commands->disconnectAgent("codex"); });
  EXPECT_FALSE(model->codexConnected());
  EXPECT_FALSE(model->codexTrusted());
  std::optional<bool> hooksGone;
  runAndWait([&] { commands->uninstall([&](bool gone) { hooksGone = gone; }); });
  EXPECT_EQ(hooksGone, true);
  EXPECT_FALSE(model->claudeConnected());
}

TEST_F(ScriptRoundTripTest, WarmCreatesAndRemovesTheServerUnit) {
  runAndWait([&] { commands->warm(true); });
  EXPECT_TRUE(model->warm());
  const std::string unit = testsupport::readFile(model->paths().serverPlist);
  EXPECT_NE(unit.find("ExecStart=\"" + (root / "bin/corvane-rivaru").string() + "\" \"" + (root / "models").string() + "\""),
            std::string::npos)
      << unit;
  // The server it starts writes its secret to the state folder the script reads it from.
  EXPECT_NE(unit.find("\nEnvironment=\"XDG_DATA_HOME=" + state().parent_path().string() + "\"\n"), std::string::npos)
      << unit;
  runAndWait([&] { commands->warm(false); });
  EXPECT_FALSE(model->warm());
  EXPECT_FALSE(fs::exists(model->paths().serverPlist));
}

TEST_F(ScriptRoundTripTest, KeysAreKeptPrivateAndRemovedByAnEmptyInput) {
  runAndWait([&] { commands->apiKey("openrouter", " sk-or-v1-abc\n"); });
  EXPECT_TRUE(model->hasVoiceKey());
  struct stat info {};
  ASSERT_EQ(::stat((state() / "openrouter.key").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(testsupport::readFile(state() / "openrouter.key"), "sk-or-v1-abc");
  runAndWait([&] { commands->cloudProvider("anthropic"); });
  runAndWait([&] { commands->apiKey("anthropic", "sk-ant"); });
  EXPECT_TRUE(model->hasKey());
  runAndWait([&] { commands->apiKey("openrouter", ""); });
  EXPECT_FALSE(model->hasVoiceKey());
  // A provider word that is no file name is refused.
  runAndWait([&] { commands->apiKey("../evil", "x"); });
  EXPECT_FALSE(fs::exists(home() / ".local/share/evil.key"));
}

TEST_F(ScriptRoundTripTest, UsageOfTheUsersKeyBecomesTheUsageLine) {
  root.write("fixtures/key.json",
             R"({"data":{"label":"k","usage":9.1,"usage_daily":0.25,"usage_monthly":3.5,"limit":10,"limit_remaining":6.5}})");
  testsupport::ScopedEnv url("CORVANE_OPENROUTER_KEY_URL", ("file://" + (root / "fixtures/key.json").string()).c_str());
  runAndWait([&] { commands->apiKey("openrouter", "sk-or"); });
  runAndWait([&] { commands->usage(); });
  EXPECT_EQ(model->usageLine(), QString::fromUtf8("$3.50 this month \xC2\xB7 $6.50 left of $10 on your OpenRouter key"));
  // An unlimited key has no limit: those figures are left out, the others stay numbers.
  root.write("fixtures/key.json", R"({"data":{"usage_daily":0,"usage_monthly":1,"limit":null,"limit_remaining":null}})");
  runAndWait([&] { commands->usage(); });
  EXPECT_EQ(model->usageLine(), QString("$1.00 this month on your OpenRouter key"));
  // A service that cannot be reached fails the command (status 1): the figures shown stay the last
  // ones known.
  fs::remove(root / "fixtures/key.json");
  runAndWait([&] { commands->usage(); });
  EXPECT_EQ(model->usageLine(), QString("$1.00 this month on your OpenRouter key"));
  // Without the key there are no figures to show.
  runAndWait([&] { commands->apiKey("openrouter", ""); });
  runAndWait([&] { commands->usage(); });
  EXPECT_EQ(model->usageLine(), std::nullopt);
}

TEST_F(ScriptRoundTripTest, DownloadsReportTheirEndInTheInstallLog) {
  runAndWait([&] { commands->engine("cloud"); });
  runAndWait([&] { commands->install(); });
  EXPECT_EQ(model->installStatus(), "failed");  // the larger local voice needs a Mac

  // The Rivaru voice: one in the model folder the app looks in (the state folder's) is taken as it
  // is, and the app sees it installed.
  testsupport::ScopedEnv models("CORVANE_MODELS", (state() / "models").c_str());
  testsupport::layOutVoiceFolder(state() / "models");
  runAndWait([&] { commands->engine("rivaru"); });
  runAndWait([&] { commands->install(); });
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (model->installStatus() != "done" && model->installStatus() != "failed" &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(50ms);
    model->reload();
  }
  EXPECT_EQ(model->installStatus(), "done");
  EXPECT_TRUE(fs::exists(state() / "models/rivaru.ok"));
  EXPECT_TRUE(model->rivaruInstalled());
}

// Whether the Rivaru voice is there, and which voice reads, the app and the script answer alike on
// every kind of folder: the one they look in (CORVANE_MODELS, else the state folder's models/; a
// relative one from the state folder, whatever folder either runs in), what counts as a voice there
// (every file its manifest lists, with its size) and, with no engine stored and no key, the local
// voice when it is there. The script's answers are `voice.sh __has-voice` and `__engine`
// themselves, so the two cannot drift apart.
TEST_F(ScriptRoundTripTest, TheAppsVoiceStateIsTheScriptsOnEveryFolder) {
  const fs::path own = state() / "models";
  const fs::path elsewhere = root / "elsewhere";
  const auto voice = [](const fs::path& folder) { testsupport::layOutVoiceFolder(folder); };
  const auto marker = [](const fs::path& folder) {
    fs::create_directories(folder);
    std::ofstream(folder / "rivaru.ok").flush();
  };
  const auto download = [&](const std::string& version) {
    fs::create_directories(elsewhere / "rivaru-82m-coreml/ANE-v3" / version / "en");
    std::ofstream(elsewhere / "rivaru-82m-coreml/ANE-v3" / version / "en/manifest.json") << "{}";
  };
  const auto manifest = [&](const std::string& text) {
    voice(elsewhere);
    std::ofstream(elsewhere / "manifest.json") << text;
  };
  struct Case {
    std::string name;
    const char* models;  // CORVANE_MODELS; nullptr: unset
    std::function<void()> lay;
    bool voiceThere;
    const char* pins = nullptr;
  };
  std::vector<Case> cases = {
      {"unset: a voice with its marker", nullptr, [&] { voice(own), marker(own); }, true},
      {"unset: the marker without a voice", nullptr, [&] { marker(own); }, false},
      {"unset: a voice without the marker", nullptr, [&] { voice(own); }, true},
      {"unset: a voice elsewhere is not looked at", nullptr, [&] { voice(elsewhere), marker(elsewhere); }, false},
      {"set: a voice there and none in the state folder", elsewhere.c_str(), [&] { voice(elsewhere), marker(elsewhere); }, true},
      {"set: the marker without a voice", elsewhere.c_str(), [&] { marker(elsewhere); }, false},
      {"set: a voice without the marker", elsewhere.c_str(), [&] { voice(elsewhere); }, true},
      {"set: the state folder's voice is not looked at", elsewhere.c_str(), [&] { voice(own), marker(own); }, false},
      {"set but empty: the state folder's", "", [&] { voice(own); }, true},
      {"relative: from the state folder", "models", [&] { voice(own); }, true},
      {"relative: not from the current folder", "elsewhere", [&] { voice(elsewhere); }, false},
      {"a finished download", elsewhere.c_str(), [&] { download("v1"); }, true},
      {"a download in a hidden folder", elsewhere.c_str(), [&] { download(".partial"); }, false},
      {"a manifest without base/", elsewhere.c_str(), [&] { voice(elsewhere), fs::remove_all(elsewhere / "base"); }, false},
      {"a manifest without fast/", elsewhere.c_str(), [&] { voice(elsewhere), fs::remove_all(elsewhere / "fast"); }, false},
      {"a manifest without decoder/", elsewhere.c_str(),
       [&] { voice(elsewhere), fs::remove_all(elsewhere / "decoder"); }, false},
      {"the model folders without a manifest", elsewhere.c_str(),
       [&] { voice(elsewhere), fs::remove(elsewhere / "manifest.json"); }, false},
      {"a pinned set the server downloads", elsewhere.c_str(), [] {}, true, "pins.json"},
      {"a manifest that lists no files", elsewhere.c_str(), [&] { manifest("{}"); }, false},
      {"a manifest that is no JSON", elsewhere.c_str(), [&] { manifest("{\"files\": ["); }, false},
      {"a manifest whose file has no size", elsewhere.c_str(), [&] { manifest("{\"files\": [{\"path\": \"vocab.json\"}]}"); },
       false},
      {"a listed file outside the folder", elsewhere.c_str(),
       [&] { manifest("{\"files\": [{\"path\": \"../elsewhere/vocab.json\", \"bytes\": 16}]}"); }, false},
      {"an extra file beside the listed ones", elsewhere.c_str(),
       [&] { voice(elsewhere), std::ofstream(elsewhere / "voices/am_adam.bin") << "x"; }, true},
  };
  // Every file of the voice missing in turn, then cut short, then a folder in its place.
  for (const testsupport::VoiceFolderFile& file : testsupport::voiceFolderFiles()) {
    const fs::path listed = elsewhere / file.path;
    cases.push_back({std::string("missing: ") + file.path, elsewhere.c_str(), [&, listed] { voice(elsewhere), fs::remove(listed); }, false});
    cases.push_back({std::string("cut short: ") + file.path, elsewhere.c_str(),
                     [&, listed] { voice(elsewhere), fs::resize_file(listed, fs::file_size(listed) - 1); }, false});
    cases.push_back({std::string("a folder: ") + file.path, elsewhere.c_str(),
                     [&, listed] { voice(elsewhere), fs::remove(listed), fs::create_directories(listed); }, false});
  }
  // Both run in another folder than the state folder: a relative CORVANE_MODELS must not follow it.
  const fs::path before = fs::current_path();
  fs::current_path(root.path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(own);
    fs::remove_all(elsewhere);
    testsupport::ScopedEnv models("CORVANE_MODELS", c.models);
    testsupport::ScopedEnv pins("VOCASTRAND_RIVARU_V3_PINS", c.pins);
    c.lay();
    const bool scriptSays = testsupport::runProcess({"bash", voiceScript(), "__has-voice"}).exitStatus == 0;
    const std::string scriptEngine = testsupport::runProcess({"bash", voiceScript(), "__engine"}).standardOutput;
    model->reload();
    EXPECT_EQ(model->rivaruInstalled(), scriptSays);
    EXPECT_EQ(scriptSays, c.voiceThere);
    // No engine stored, no key: the local voice reads when it is there.
    EXPECT_EQ(model->engine().toStdString() + "\n", scriptEngine);
    EXPECT_EQ(scriptEngine, c.voiceThere ? "rivaru\n" : "cloud\n");
  }
  fs::current_path(before);
}

// Which voice is chosen: the engine stored, else the cloud voice with a key, else the local voice
// when it is there; and which voice reads: the chosen one, except that the cloud voice without a
// key leaves the reading to the local voice when it is there, and that a cloud voice picked for a
// language other than English reads it whatever the engine when a key can pay. A key is the key
// file's first line as the script reads it (bash drops NUL bytes; at most 4096 bytes are read; one
// CR at its end goes, for a key saved with CRLF line ends): one that is empty, or holds a blank or a
// control character, is no key, so a file of blanks and line ends holds none. The app shows what the script decides (`__engine`, `__reads`), on every
// combination; the feedback details name the voice that reads.
TEST_F(ScriptRoundTripTest, TheAppShowsTheEngineTheScriptReadsWith) {
  using namespace std::string_literals;
  const char* const key = "sk-or-test\n";
  const char* const frenchPick = "LANGUAGE=fr\nCX_FR=kokoro-82m.ff_siwis\n";
  struct Case {
    const char* stored;  // ENGINE in config; nullptr: none
    const char* key;     // the key file written; nullptr: none
    bool voice;
    const char* engine;  // chosen
    const char* reads;
    std::string keyText = "sk-or-test\n";  // what the key file holds
    const char* config = "";               // config's lines after ENGINE
  };
  const Case cases[] = {
      {nullptr, nullptr, true, "rivaru", "rivaru"},
      {nullptr, nullptr, false, "cloud", "cloud"},
      {nullptr, "openrouter.key", true, "cloud", "cloud"},
      {nullptr, "voicetime.key", true, "cloud", "cloud"},
      {"voxtral", nullptr, true, "rivaru", "rivaru"},
      {"voxtral", "openrouter.key", true, "cloud", "cloud"},
      {"cloud", nullptr, true, "cloud", "rivaru"},
      {"cloud", nullptr, false, "cloud", "cloud"},
      {"cloud", "openrouter.key", false, "cloud", "cloud"},
      {"cloud", "voicetime.key", true, "cloud", "cloud"},
      {"rivaru", "openrouter.key", false, "rivaru", "rivaru"},
      {"rivaru", nullptr, false, "rivaru", "rivaru"},
      {"rivaru", "openrouter.key", true, "rivaru", "rivaru"},
      // An empty key file: no key, for the engine chosen and for the voice that reads.
      {nullptr, "openrouter.key", true, "rivaru", "rivaru", ""},
      {nullptr, "voicetime.key", true, "rivaru", "rivaru", ""},
      {"cloud", "openrouter.key", true, "cloud", "rivaru", ""},
      {"cloud", "voicetime.key", true, "cloud", "rivaru", ""},
      {"cloud", "openrouter.key", false, "cloud", "cloud", ""},
      // Blanks and line ends only: no key either.
      {nullptr, "openrouter.key", true, "rivaru", "rivaru", " \n\t\n"},
      {nullptr, "voicetime.key", true, "rivaru", "rivaru", "\n"},
      {"cloud", "openrouter.key", true, "cloud", "rivaru", "  \r\n"},
      {"rivaru", "voicetime.key", true, "rivaru", "rivaru", "\n\n", frenchPick},
      // The first line is the key: one after an empty line, or with a blank or a control character
      // in it, is none; a NUL byte is dropped; bytes past ASCII are a key's own.
      {nullptr, "openrouter.key", true, "rivaru", "rivaru", "\nsk-or-test\n"},
      {nullptr, "openrouter.key", true, "rivaru", "rivaru", " sk-or-test\n"},
      {nullptr, "openrouter.key", true, "rivaru", "rivaru", "sk-or test"},
      {nullptr, "voicetime.key", true, "rivaru", "rivaru", "sk-or\x7ftest"},
      {nullptr, "openrouter.key", true, "cloud", "cloud", "sk-or\0test\n"s},
      {nullptr, "openrouter.key", true, "cloud", "cloud", "sk-or-t\xc3\xabst\n"},
      // A key saved with a CRLF line end (a Windows editor) is a key: one CR at the line's end is
      // taken off; any other control character, a second CR or one inside the key included, is not.
      {nullptr, "openrouter.key", true, "cloud", "cloud", "sk-or-test\r\n"},
      {nullptr, "voicetime.key", true, "cloud", "cloud", "sk-or-test\r"},
      {"cloud", "openrouter.key", true, "cloud", "cloud", "sk-or-test\r\nsecond line\r\n"},
      {nullptr, "openrouter.key", true, "cloud", "cloud", "sk-or-test\r\0\n"s},
      {nullptr, "openrouter.key", true, "rivaru", "rivaru", "sk-or-test\r\r\n"},
      {nullptr, "openrouter.key", true, "rivaru", "rivaru", "sk-or\rtest\n"},
      {nullptr, "voicetime.key", true, "rivaru", "rivaru", "\rsk-or-test\n"},
      {nullptr, "openrouter.key", true, "rivaru", "rivaru", "\r\n"},
      {nullptr, "openrouter.key", true, "rivaru", "rivaru", "sk-or-test\t\r\n"},
      // Only the first 4096 bytes of the line are read: a blank after them is not seen.
      {nullptr, "openrouter.key", true, "cloud", "cloud", std::string(4096, 'k') + " x\n"},
      {nullptr, "openrouter.key", true, "rivaru", "rivaru", std::string(4095, 'k') + " x\n"},
      {nullptr, "openrouter.key", true, "cloud", "cloud", std::string(4095, 'k') + "\r\n"},
      {nullptr, "openrouter.key", true, "cloud", "cloud", std::string(4096, 'k') + "\r\n"},
      // A cloud voice picked for a language the local voice does not speak: it reads with a key.
      {"rivaru", "openrouter.key", true, "rivaru", "cloud", key, frenchPick},
      {"rivaru", "voicetime.key", false, "rivaru", "cloud", key, "LANGUAGE=de\nCX_DE=gpt-4o-mini-tts.nova\n"},
      {"rivaru", "openrouter.key", true, "rivaru", "cloud", key, "LANGUAGE=fr\nCX_FR=no-such-voice\n"},
      {nullptr, "openrouter.key", true, "cloud", "cloud", key, "LANGUAGE=fr\n"},
      {nullptr, nullptr, true, "rivaru", "rivaru", key, frenchPick},
      {"rivaru", nullptr, false, "rivaru", "rivaru", key, frenchPick},
      {"rivaru", "openrouter.key", true, "rivaru", "rivaru", "", frenchPick},
      {"rivaru", "openrouter.key", true, "rivaru", "rivaru", key, "LANGUAGE=fr\n"},
      {"rivaru", "openrouter.key", true, "rivaru", "rivaru", key, "LANGUAGE=fr\nCX_FR=''\n"},
      {"rivaru", "openrouter.key", true, "rivaru", "rivaru", key, "LANGUAGE=fr\nCX_DE=gpt-4o-mini-tts.nova\n"},
      {"rivaru", "openrouter.key", true, "rivaru", "rivaru", key, "LANGUAGE=en\nCX_EN=gpt-4o-mini-tts.nova\n"},
      // A language that is no code of small letters is English to the script.
      {"rivaru", "openrouter.key", true, "rivaru", "rivaru", key, "LANGUAGE=FR\nCX_FR=kokoro-82m.ff_siwis\n"},
      {"rivaru", "openrouter.key", true, "rivaru", "rivaru", key, "LANGUAGE=fr_fr\nCX_FR_FR=gpt-4o-mini-tts.nova\n"},
  };
  testsupport::ScopedEnv models("CORVANE_MODELS", nullptr);
  for (const Case& c : cases) {
    const std::string held = testing::PrintToString(c.keyText.substr(0, 40)) + " (" + std::to_string(c.keyText.size()) + " bytes)";
    SCOPED_TRACE(std::string(c.stored ? c.stored : "none") + " / " + (c.key ? c.key + (" holding " + held) : "no key") +
                 " / " + (c.voice ? "voice" : "no voice") + " / " + c.config);
    fs::remove_all(state() / "models");
    fs::remove(state() / "openrouter.key");
    fs::remove(state() / "voicetime.key");
    if (c.voice) testsupport::layOutVoiceFolder(state() / "models");
    if (c.key) std::ofstream(state() / c.key) << c.keyText;
    std::ofstream(state() / "config") << (c.stored ? std::string("ENGINE=") + c.stored + "\n" : std::string())
                                      << c.config;
    const std::string scriptEngine = testsupport::runProcess({"bash", voiceScript(), "__engine"}).standardOutput;
    const std::string scriptReads = testsupport::runProcess({"bash", voiceScript(), "__reads"}).standardOutput;
    model->reload();
    EXPECT_EQ(scriptEngine, std::string(c.engine) + "\n");
    EXPECT_EQ(model->engine().toStdString(), c.engine);
    EXPECT_EQ(scriptReads, std::string(c.reads) + "\n");
    EXPECT_EQ(model->readingEngine().toStdString(), c.reads);
    // The app details a feedback message carries name the voice that reads too: checked where it is
    // not the one chosen, and on the first two rows, where it is.
    if (std::string_view(c.engine) != c.reads || &c < cases + 2) {
      const std::string details = testsupport::runProcess({"bash", voiceScript(), "feedback", "details"}).standardOutput;
      EXPECT_NE(details.find(std::string("\nEngine: ") + c.reads + " \u00B7 "), std::string::npos) << details;
    }
  }
}

TEST_F(ScriptRoundTripTest, FeedbackAndVoicesAnswerFromFixtures) {
  std::optional<bool> sent;
  const auto answered = [&](const FeedbackAnswer& answer) { sent = answer.outcome == FeedbackAnswer::Outcome::sent; };
  runAndWait([&] { commands->feedback("idea", "  me@example.org ", false, "Grüße,\nmore ducks", answered); });
  EXPECT_EQ(sent, true);
  const auto request = nlohmann::json::parse(testsupport::readFile(root / "fixtures/feedback.jsonl"));
  EXPECT_EQ(request["kind"], "idea");
  EXPECT_EQ(request["email"], "me@example.org");
  EXPECT_EQ(request["message"], "Grüße,\nmore ducks");
  EXPECT_FALSE(request.contains("details"));
  root.write("fixtures/feedback-answer", "failed\n");
  runAndWait([&] { commands->feedback("bug", "", true, "x", answered); });
  EXPECT_EQ(sent, false);

  std::optional<QString> details;
  runAndWait([&] { commands->feedbackDetails([&](QString d) { details = d; }); });
  ASSERT_TRUE(details);
  EXPECT_TRUE(details->startsWith("Corvane on Linux ")) << details->toStdString();

  root.write("fixtures/voices.txt", "en|rivaru|af_test|b|Test|d|0\nbroken|line\n");
  EXPECT_EQ(readVoiceListing("/bin/bash", voiceScript()).rows.size(), 1u);
  fs::remove(root / "fixtures/voices.txt");
  {
    testsupport::ScopedEnv real("VOICE_FIXTURES", nullptr);
    const VoiceListing listing = readVoiceListing("/bin/bash", voiceScript());
    EXPECT_TRUE(listing.complete);
    bool heart = false;
    std::map<QString, std::vector<VoiceRow>> cloud;  // by language, in table order
    for (const VoiceRow& row : listing.rows) {
      if (row[1] == "rivaru") {
        EXPECT_EQ(row[0], "en") << "the local voice speaks English only";
        EXPECT_TRUE(isFreeVoice(row));
        heart = heart || (row[2] == "af_heart" && row[4] == "Heart");
      } else {
        ASSERT_EQ(row[1], "cloud") << row.join('|').toStdString();
        cloud[row[0]].push_back(row);
      }
    }
    EXPECT_TRUE(heart);
    // Every language the app offers has cloud voices; a free one is marked so in its name and its
    // price, shows without the mark, and sorts before every priced one.
    ASSERT_EQ(cloud.size(), languages().size());
    for (const Language& language : languages()) {
      std::vector<VoiceRow> rows = cloud[language.code];
      ASSERT_FALSE(rows.empty()) << language.code.toStdString();
      for (const VoiceRow& row : rows) {
        const bool marked = row[4].endsWith(QString::fromUtf8(" \xC2\xB7 Free"));
        EXPECT_EQ(isFreeVoice(row), marked) << row.join('|').toStdString();
        EXPECT_FALSE(voiceName(row).contains(QStringLiteral("Free")));
        if (!isFreeVoice(row)) {
          EXPECT_GT(row[6].toDouble(), 0.0) << row.join(QLatin1Char('|')).toStdString();
        }
      }
      std::stable_sort(rows.begin(), rows.end(), voiceOrder);
      const auto firstPriced = std::find_if(rows.begin(), rows.end(), [](const VoiceRow& r) { return !isFreeVoice(r); });
      EXPECT_TRUE(std::all_of(firstPriced, rows.end(), [](const VoiceRow& r) { return !isFreeVoice(r); }));
    }
    // The free voices come first in the table too: they are what a fresh pick speaks with.
    EXPECT_TRUE(isFreeVoice(cloud[QStringLiteral("en")].front()));
    EXPECT_EQ(cloud[QStringLiteral("en")].front()[2], "kokoro-82m.af_heart");
    EXPECT_FALSE(isFreeVoice(cloud[QStringLiteral("de")].front())) << "no free voice speaks German";
  }
}

TEST_F(ScriptRoundTripTest, FocusedAnswersWhileAReadingRunsInTheBackground) {
  root.write("home/.local/share/Corvane/replies/pts-4.txt", "A long reply. " + std::string(4000, 'a'));
  testsupport::ScopedEnv slow("FAKE_SPEECH_DELAY", "30");
  runAndWait([&] { commands->read("pts-4"); });
  // The speaker (a background process of the script) now waits for the slow server.
  const fs::path speaker = state() / ".speaker";
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!fs::exists(speaker) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(fs::exists(speaker));
  const std::string pid = testsupport::readFile(speaker);
  model->setReadName(QString("before"));
  runAndWait([&] { commands->focused(); });
  EXPECT_EQ(model->readName(), std::nullopt);  // no display: no focused terminal
  EXPECT_TRUE(fs::exists("/proc/" + pid));     // and the reading still runs
}

}  // namespace
}  // namespace corvane::app
