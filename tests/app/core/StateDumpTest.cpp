// corvane-statedump run as a program on a home folder made for the test.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>

#include "corvane/Version.hpp"
#include "tests/app/core/AppCoreTestSupport.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/ProjectPaths.hpp"
#include "tests/support/TempDir.hpp"

namespace {

namespace fs = std::filesystem;

// Every path under `root` with its size and modification time, links not followed.
std::map<std::string, std::pair<std::uintmax_t, std::int64_t>> snapshot(const fs::path& root) {
  std::map<std::string, std::pair<std::uintmax_t, std::int64_t>> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    struct stat info {};
    ::lstat(entry.path().c_str(), &info);
    files[entry.path().string()] = {static_cast<std::uintmax_t>(info.st_size),
                                    info.st_mtim.tv_sec * 1'000'000'000LL + info.st_mtim.tv_nsec};
  }
  return files;
}

class StateDumpTest : public ::testing::Test {
 protected:
  // With `fullDisk` its standard output is /dev/full, where every write fails.
  testsupport::ProcessResult dump(const std::vector<std::string>& args, bool fullDisk = false) {
    std::vector<std::string> argv = {(testsupport::programDir() / "corvane-statedump").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    if (fullDisk) argv = testsupport::withOutputOnFullDisk(argv);
    testsupport::ProcessOptions options;
    // The on-device check runs the real sumwren beside the program; without an endpoint it
    // answers "unsupported".
    options.environment = {{"SUMWREN_URL", std::nullopt}, {"SUMWREN_MODEL", std::nullopt}, {"HOME", "/nonexistent"}};
    return testsupport::runProcess(argv, options);
  }

  testsupport::TempDir home;
};

TEST_F(StateDumpTest, PrintsEveryPropertyOfTheHomeFoldersState) {
  const std::string state = ".local/share/Corvane/";
  home.write(state + "config", "MODE=brief\nSPEED=1.5\nLANGUAGE=de\nENGINE=rivaru\nKK_DE=dm_voice\nGRIND=on\n");
  home.write(state + "voicetime.key", "k");
  home.write(state + "voicetime.json", R"({"limit_remaining": 1.5})");
  home.write(state + "usage.json", R"({"usage_monthly": 2.25})");
  home.write(state + "history.jsonl", "{\"at\": 1700000000.5, \"project\": \"p\", \"text\": \"hi\"}\n");
  home.write(state + "replies/k1.txt", "# Done");
  home.write(state + "speaking", "k1");
  home.write(state + "mic", "");
  home.write(".claude/settings.json", "bash voice.sh stop-hook");
  const auto before = snapshot(home.path());

  const auto result = dump({"--home", home.path().string()});
  ASSERT_EQ(result.exitStatus, 0) << result.standardError;
  const auto json = nlohmann::json::parse(result.standardOutput);
  EXPECT_EQ(json["mode"], "brief");
  EXPECT_EQ(json["auto"], true);
  EXPECT_EQ(json["speed"], 1.5);  // a decimal point under every locale
  EXPECT_NE(result.standardOutput.find("\"speed\": 1.5,"), std::string::npos);
  EXPECT_EQ(json["voicePicks"], nlohmann::json({{"KK_DE", "dm_voice"}}));
  EXPECT_EQ(json["voiceKey"], "KK_DE");
  EXPECT_EQ(json["grind"], true);
  EXPECT_EQ(json["appleAI"], "unsupported");
  EXPECT_EQ(json["summarizer"], "cloud");
  EXPECT_EQ(json["claudeConnected"], true);
  // 1.5 / (0.005 writing with the default cloud model + 2 characters × 0.000016 speaking) = 298.09
  EXPECT_EQ(json["creditsLeft"], 298);
  EXPECT_EQ(json["onVoiceTime"], true);
  EXPECT_EQ(json["usageLine"], "About 298 read-outs of credits left");
  EXPECT_EQ(json["history"][0]["id"], "1700000000.5-p-hi");
  EXPECT_EQ(json["waiting"][0]["gist"], "Done");
  EXPECT_EQ(json["speakingKey"], nullptr);  // only a poll reads the speaking state
  EXPECT_EQ(json["talking"], nullptr);
  EXPECT_EQ(json["lastPlayed"], nullptr);
  EXPECT_EQ(json["quackAt"], "0001-01-01T00:00:00.000000Z");
  EXPECT_EQ(json["install"], nlohmann::json({{"cmd", "install-rivaru"}, {"size", ""}}));
  for (const char* name : {"mode", "auto", "voicePicks", "micStop", "settingsPage", "hotkeys", "hotkeysTaken",
                           "ollamaModels", "quackAt", "history", "lastPlayedAt", "readName", "usage", "credits",
                           "onVoiceTime", "voiceTimeLeft", "avgChars", "engineInstalled", "preset", "tick"}) {
    EXPECT_TRUE(json.contains(name)) << name;
  }
  EXPECT_EQ(snapshot(home.path()), before);  // nothing created, changed or removed
}

// What stands at a state file's name cannot hang the reader or make it take gigabytes: a FIFO
// without a writer reads as missing, and of a huge (sparse) history only its end is read.
TEST_F(StateDumpTest, AFifoOrAHugeFileInTheStateFolderIsReadSafely) {
  const fs::path state = home / ".local/share/Corvane";
  fs::create_directories(state);
  ASSERT_EQ(::mkfifo((state / "config").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((state / "speaking").c_str(), 0600), 0);
  home.write(".local/share/Corvane/history.jsonl", "");
  ASSERT_EQ(::truncate((state / "history.jsonl").c_str(), 1LL << 30), 0);
  std::ofstream(state / "history.jsonl", std::ios::app)
      << "\n{\"at\": 1700000000.5, \"project\": \"p\", \"text\": \"last\"}\n";

  const auto result = dump({"--home", home.path().string()});
  ASSERT_FALSE(result.timedOut);
  ASSERT_EQ(result.exitStatus, 0) << result.standardError;
  const auto json = nlohmann::json::parse(result.standardOutput);
  EXPECT_EQ(json["mode"], "summary");  // config read as missing
  ASSERT_EQ(json["history"].size(), 1u);
  EXPECT_EQ(json["history"][0]["text"], "last");
}

TEST_F(StateDumpTest, AnEmptyHomeGivesTheDefaultsAndBadArgumentsAreRefused) {
  const auto result = dump({"--home", home.path().string()});
  ASSERT_EQ(result.exitStatus, 0) << result.standardError;
  const auto json = nlohmann::json::parse(result.standardOutput);
  EXPECT_EQ(json["mode"], "summary");
  EXPECT_EQ(json["cloudModel"], "google/gemini-2.5-flash-lite");
  EXPECT_EQ(json["history"], nlohmann::json::array());
  EXPECT_EQ(json["creditsLeft"], nullptr);
  EXPECT_TRUE(fs::is_empty(home.path()));

  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--home"}, {"--home", ""}, {"--state", "x"}, {"extra"}}) {
    const auto refused = dump(args);
    EXPECT_EQ(refused.exitStatus, 2);
    EXPECT_EQ(refused.standardOutput, "");
    EXPECT_NE(refused.standardError.find("usage: corvane-statedump"), std::string::npos);
  }
  // The usage and the version are asked for: standard output, status 0.
  const auto help = dump({"--help"});
  EXPECT_EQ(help.exitStatus, 0);
  EXPECT_EQ(help.standardOutput.rfind("usage: corvane-statedump [--home DIR]\n", 0), 0u) << help.standardOutput;
  EXPECT_EQ(help.standardError, "");
  const auto version = dump({"--version"});
  EXPECT_EQ(version.exitStatus, 0);
  EXPECT_EQ(version.standardOutput, "corvane-statedump " + std::string(corvane::kVersion) + "\n");
  EXPECT_EQ(dump({"--state", "x"}).standardError.rfind("corvane-statedump: unknown option --state\n", 0), 0u);
  // What cannot be written (a full disk) ends 1, saying so: the dump, the usage, the version.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--home", home.path().string()}, {"--help"}, {"--version"}}) {
    SCOPED_TRACE(args.front());
    const auto lost = dump(args, true);
    EXPECT_EQ(lost.exitStatus, 1);
    // The reason is the system's words, in the user's language once the dump has set its locale.
    EXPECT_EQ(lost.standardError.rfind("corvane-statedump: standard output could not be written (", 0), 0u)
        << lost.standardError;
    EXPECT_EQ(lost.standardError.find(")\n"), lost.standardError.size() - 2) << lost.standardError;
  }
}

}  // namespace
