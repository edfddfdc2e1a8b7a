#include "app/core/InstallState.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "tests/app/core/AppCoreTestSupport.hpp"
#include "tests/support/TempDir.hpp"
#include "tests/support/VoiceFolderLayout.hpp"

namespace corvane::app {
namespace {

class InstallStateTest : public ::testing::Test {
 protected:
  void SetUp() override { apptest::ensureQtApp(); }
  testsupport::TempDir dir;
};

// `object` (a JSON object's text) with one more member, "deep", that takes the whole to `depth`
// levels of arrays and objects.
std::string nestedBeside(const std::string& object, std::size_t depth) {
  return object.substr(0, object.rfind('}')) + R"(,"deep":)" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
}

TEST_F(InstallStateTest, HookFilesAreConnectedByTheStopHookText) {
  struct Case {
    const char* text;
    bool connected;
  };
  const Case cases[] = {
      {R"({"hooks":{"Stop":[{"hooks":[{"command":"/opt/corvane/voice.sh stop-hook"}]}]}})", true},
      {R"({"command":"'/Applications/X.app/Contents/Resources/voice.sh' stop-hook"})", true},
      {R"({"command":"voice.sh  stop-hook"})", false},
      {R"({"command":"voice.sh stop"})", false},
      {"", false},
  };
  for (const Case& c : cases) {
    const auto path = dir.write(".claude/settings.json", c.text).string();
    EXPECT_EQ(hookFileConnected(path), c.connected) << c.text;
  }
  EXPECT_FALSE(hookFileConnected((dir / "missing.json").string()));
}

TEST_F(InstallStateTest, CodexTrustNeedsAnEntryForEachEventsVoiceHook) {
  const std::string hooksPath = (dir / ".codex/hooks.json").string();
  const auto header = [&](const char* word, int i, int j) {
    return "[hooks.state.\"" + hooksPath + ":" + word + ":" + std::to_string(i) + ":" + std::to_string(j) + "\"]\n";
  };
  const std::string bothHooks = R"({"hooks":{
      "UserPromptSubmit":[{"hooks":[{"command":"other"},{"command":"bash voice.sh prompt-hook"}]}],
      "Stop":[{"hooks":[{"command":"bash voice.sh stop-hook"}]}]}})";
  struct Case {
    std::string name;
    std::string hooks;
    std::string config;
    bool trusted;
  };
  const std::vector<Case> cases = {
      {"both trusted", bothHooks, header("user_prompt_submit", 0, 1) + header("stop", 0, 0), true},
      {"wrong hook index", bothHooks, header("user_prompt_submit", 0, 0) + header("stop", 0, 0), false},
      {"only stop trusted", bothHooks, header("stop", 0, 0), false},
      {"no config", bothHooks, "", false},
      {"voice hook only under Stop",
       R"({"hooks":{"Stop":[{"hooks":[{"command":"voice.sh stop-hook"}]}]}})",
       header("user_prompt_submit", 0, 0) + header("stop", 0, 0), false},
      {"empty event list", R"({"hooks":{"UserPromptSubmit":[],"Stop":[{"hooks":[{"command":"voice.sh"}]}]}})",
       header("stop", 0, 0), false},
      {"another event holds no list", R"({"hooks":{"Other":{"x":1},
          "UserPromptSubmit":[{"hooks":[{"command":"voice.sh"}]}],"Stop":[{"hooks":[{"command":"voice.sh"}]}]}})",
       header("user_prompt_submit", 0, 0) + header("stop", 0, 0), false},
      {"second group counts", R"({"hooks":{
          "UserPromptSubmit":[{"hooks":[{"command":"a"}]},{"hooks":[{"command":"voice.sh p"}]}],
          "Stop":[{"hooks":"not a list"},{"hooks":[{"command":7},{"command":"voice.sh s"}]}]}})",
       header("user_prompt_submit", 1, 0) + header("stop", 1, 1), true},
      {"not an object", "[1]", header("stop", 0, 0), false},
      {"broken JSON", "{", "", false},
      // A file nested deeper than a state file's JSON may is never parsed: it counts as unreadable.
      {"nested to the limit", nestedBeside(bothHooks, stateJsonNesting),
       header("user_prompt_submit", 0, 1) + header("stop", 0, 0), true},
      {"nested past the limit", nestedBeside(bothHooks, stateJsonNesting + 1),
       header("user_prompt_submit", 0, 1) + header("stop", 0, 0), false},
  };
  for (const Case& c : cases) {
    dir.write(".codex/hooks.json", c.hooks);
    EXPECT_EQ(codexTrusts(hooksPath, c.config), c.trusted) << c.name;
  }
  EXPECT_FALSE(codexTrusts((dir / "none.json").string(), header("stop", 0, 0)));
}

TEST_F(InstallStateTest, OllamaModelsAreFoundByTheirManifests) {
  const std::string home = dir.path().string();
  EXPECT_TRUE(installedOllamaModels(home).isEmpty());
  dir.write(".ollama/models/manifests/registry.ollama.ai/library/gemma4/12b", "{}");
  EXPECT_EQ(installedOllamaModels(home), QSet<QString>{"gemma4:12b"});
  dir.write(".ollama/models/manifests/registry.ollama.ai/library/gemma4/e2b", "{}");
  EXPECT_EQ(installedOllamaModels(home), (QSet<QString>{"gemma4:12b", "gemma4:e2b"}));
}

TEST_F(InstallStateTest, InstallStatusIsTheLastProgressOrEndLine) {
  struct Case {
    const char* log;
    const char* status;
  };
  const Case cases[] = {
      {"Downloading model\xe2\x80\xa6\nsome noise", "Downloading model\xe2\x80\xa6"},
      {"Downloading\xe2\x80\xa6\nfailed\nnoise", "failed"},
      {"a\xe2\x80\xa6\ndone", "done"},
      {"done \nfailed.", ""},
      {"Fetching...", ""},  // three full stops are not the ellipsis
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(installStatusFrom(c.log), QString::fromUtf8(c.status)) << c.log;
}

// Why a set-up failed: the line just before its "failed", when that is no status line itself.
TEST_F(InstallStateTest, TheProblemIsTheLineBeforeTheLastFailure) {
  struct Case {
    const char* log;
    const char* problem;
  };
  const Case cases[] = {
      {"Starting\xe2\x80\xa6\nthe download failed: no host\nfailed\n", "the download failed: no host"},
      {"old reason\nfailed\nStarting\xe2\x80\xa6\n", ""},  // a new try is running
      {"Starting\xe2\x80\xa6\nfailed", ""},                  // nothing said why
      {"no host\nfailed\nStarting\xe2\x80\xa6\ndone\n", ""},
      {"failed", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(installProblemFrom(c.log), QString::fromUtf8(c.problem)) << c.log;
}

// What setting up the local voice offers depends on the copy: a built copy has the demo-voice maker
// among its programs, an installed one has not and can only take a voice folder put in place.
TEST_F(InstallStateTest, TheLocalVoiceOfferSaysWhatThisCopyCanSetUp) {
  const std::string programs = (dir / "bin").string();
  std::filesystem::create_directories(programs);
  EXPECT_FALSE(demoVoiceMakerPresent(programs));
  const std::filesystem::path maker = dir.write("bin/make-demo-voice", "#!/bin/sh\n");
  EXPECT_FALSE(demoVoiceMakerPresent(programs)) << "a maker that cannot run makes nothing";
  std::filesystem::permissions(maker, std::filesystem::perms::owner_exec, std::filesystem::perm_options::add);
  EXPECT_TRUE(demoVoiceMakerPresent(programs));

  const QString built = localVoiceOffer(true, "/home/u/.local/share/Corvane/models");
  const QString installed = localVoiceOffer(false, "/home/u/.local/share/Corvane/models");
  EXPECT_TRUE(built.contains("makes the demo voice")) << built.toStdString();
  EXPECT_FALSE(installed.contains("demo voice")) << installed.toStdString();
  for (const QString& text : {built, installed}) {
    EXPECT_TRUE(text.contains("/home/u/.local/share/Corvane/models")) << "says where a voice folder goes";
    EXPECT_FALSE(text.contains("README")) << "a user of an installed copy has no README at hand";
  }
}

// The answers kept between the reload's looks at a voice folder are the answers worked out anew,
// through every kind of change of the folder: a listed file removed, created empty and then
// written in place (as a copy grows), a voice file added, a listed folder removed, the manifest
// rewritten or removed, and another folder. Before each change the folder's times have settled,
// so the kept answers are trusted and only a change of what they rest on has them worked out
// again.
TEST_F(InstallStateTest, KeptVoiceFolderAnswersFollowEveryChangeOfTheFolder) {
  namespace fs = std::filesystem;
  const fs::path models = dir / "models";
  const fs::path other = dir / "other";
  testsupport::layOutVoiceFolder(models);
  testsupport::layOutVoiceFolder(other);
  const fs::path voice = models / "voices/af_heart.bin";
  const std::string voiceBytes = testsupport::voiceFolderFiles().back().content;
  ASSERT_EQ(fs::path(testsupport::voiceFolderFiles().back().path).filename(), "af_heart.bin");
  const std::string manifest = testsupport::readFile(models / "manifest.json");
  StampedAnswer<bool> complete;
  StampedAnswer<std::string> voices;
  struct Step {
    const char* what;
    std::function<void()> change;
    bool complete;
    const fs::path* folder;
  };
  const std::vector<Step> steps = {
      {"as laid out", [] {}, true, &models},
      {"a voice file removed", [&] { fs::remove(voice); }, false, &models},
      {"created empty", [&] { std::ofstream(voice).flush(); }, false, &models},
      {"written in place", [&] { std::ofstream(voice, std::ios::app) << voiceBytes; }, true, &models},
      {"another voice beside it", [&] { std::ofstream(models / "voices/am_adam.bin") << "x"; }, true, &models},
      {"a voice at the top", [&] { std::ofstream(models / "bf_emma.bin") << "x"; }, true, &models},
      {"a listed folder removed", [&] { fs::remove_all(models / "fast/RivaruFast.mlpackage"); }, false, &models},
      {"laid out again", [&] { testsupport::layOutVoiceFolder(models); }, true, &models},
      {"the manifest rewritten with another size",
       [&] {
         std::string changed = manifest;
         const std::string size = "\"bytes\": " + std::to_string(voiceBytes.size());
         changed.replace(changed.find(size), size.size(), "\"bytes\": " + std::to_string(voiceBytes.size() + 1));
         std::ofstream(models / "manifest.json") << changed;
       },
       false, &models},
      {"the manifest removed", [&] { fs::remove(models / "manifest.json"); }, false, &models},
      {"another folder", [] {}, true, &other},
  };
  const fs::path* before = &models;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    // Stamps taken within a second of a change are not trusted: once the last change has settled,
    // the answers for the folder looked at last are kept with stamps that are, before this change.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    exportedVoiceComplete(before->string(), complete);
    localVoicesKey(before->string(), voices);
    before = step.folder;
    const std::string folder = step.folder->string();
    step.change();
    EXPECT_EQ(exportedVoiceComplete(folder, complete), step.complete);
    EXPECT_EQ(exportedVoiceComplete(folder), step.complete);
    EXPECT_EQ(localVoicesKey(folder, voices), localVoicesKey(folder));
  }
}

// An exported voice is complete when every file its manifest lists is a file of the folder of the
// listed size; a path that leaves the folder, or that holds a NUL (the system would read it only up
// to the NUL, and so check base/a), counts as missing.
TEST_F(InstallStateTest, AnExportedVoiceIsCompleteWhenEveryListedFileIsThere) {
  const std::filesystem::path voice = dir.path() / "models";
  dir.write("models/base/a", "");
  dir.write("models/fast/b", "bbb");
  dir.write("models/decoder/c", "cccccccccc");
  dir.write("outside", "ooooo");
  struct Case {
    std::string manifest;
    bool complete;
  };
  const Case cases[] = {
      {R"({"files":[{"path":"base/a","bytes":0},{"path":"fast/b","bytes":3},{"path":"decoder/c","bytes":10}]})", true},
      {R"({"files":[{"path":"fast/b","bytes":3}],"language":"en"})", true},
      {R"({"files":[{"path":"fast/b","bytes":4}]})", false},
      {R"({"files":[{"path":"fast/b","bytes":3.0}]})", false},
      {R"({"files":[{"path":"fast/b","bytes":3},{"path":"fast/missing","bytes":0}]})", false},
      {R"({"files":[{"path":"fast"," bytes":0}]})", false},
      {R"({"files":[{"path":"../outside","bytes":5}]})", false},
      {R"({"files":[{"path":"base/../../outside","bytes":5}]})", false},
      {"{\"files\":[{\"path\":\"" + voice.string() + "/fast/b\",\"bytes\":3}]}", false},
      {R"({"files":[{"path":"base/a\u0000x","bytes":0}]})", false},
      {R"({"files":[{"path":"fast\\b","bytes":3}]})", false},
      {R"({"files":[]})", false},
      {R"({"files":{"path":"fast/b","bytes":3}})", false},
      {R"([{"path":"fast/b","bytes":3}])", false},
      {"", false},
      {nestedBeside(R"({"files":[{"path":"fast/b","bytes":3}]})", stateJsonNesting), true},
      {nestedBeside(R"({"files":[{"path":"fast/b","bytes":3}]})", stateJsonNesting + 1), false},
  };
  for (const Case& c : cases) {
    dir.write("models/manifest.json", c.manifest);
    EXPECT_EQ(exportedVoiceComplete(voice.string()), c.complete) << c.manifest;
  }
}

TEST_F(InstallStateTest, NumberFilesCountOnlyWhenEveryValueIsANumber) {
  struct Case {
    const char* json;
    QMap<QString, double> numbers;
  };
  const Case cases[] = {
      {R"({"usage_daily": 0.5, "usage_monthly": 1.5, "limit": 10, "limit_remaining": 8.5})",
       {{"usage_daily", 0.5}, {"usage_monthly", 1.5}, {"limit", 10}, {"limit_remaining", 8.5}}},
      {R"({"usage_monthly": 1.5, "note": "x"})", {}},
      {R"({"usage_monthly": 1.5, "limit": null})", {}},
      {R"({"usage_monthly": 1.5, "limit": {}})", {}},
      {R"({"usage_monthly": true})", {}},
      {R"([1.5])", {}},
      {R"({"usage_monthly": 1.5)", {}},
      {"{}", {}},
  };
  const std::string path = (dir / "usage.json").string();
  for (const Case& c : cases) {
    dir.write("usage.json", c.json);
    EXPECT_EQ(readNumberMap(path), c.numbers) << c.json;
  }
  EXPECT_TRUE(readNumberMap((dir / "none.json").string()).isEmpty());
}

}  // namespace
}  // namespace corvane::app
