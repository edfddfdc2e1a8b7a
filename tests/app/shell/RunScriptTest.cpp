// `make run`'s script over a build folder of stand-ins (the speech server and the player of
// tests/app/stand-ins, a demo-voice maker that writes one file), with a private sound server and
// no display: the sample reply is spoken, and the voice it spoke with is the one the app is told
// about.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <string>

#include "tests/support/ChildProcess.hpp"
#include "tests/support/Network.hpp"
#include "tests/support/ProjectPaths.hpp"
#include "tests/support/PulseServer.hpp"
#include "tests/support/TempDir.hpp"

namespace {

namespace fs = std::filesystem;

class RunScriptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_ / "build/bin");
    fs::create_directories(dir_ / "home");
    for (const char* program : {"corvane-rivaru", "purlsound"}) {
      fs::copy_file(testsupport::sourceDir() / "tests/app/stand-ins" / program, dir_ / "build/bin" / program);
    }
    // Lays out a voice folder as the real maker does (the stand-in server reads none of it).
    const fs::path maker = dir_.write("build/bin/make-demo-voice",
                                      "#!/bin/sh\nmkdir -p \"$1/base\" \"$1/fast\" \"$1/decoder\" && echo demo >\"$1/vocab.json\" &&"
                                      " echo '{\"files\": [{\"path\": \"vocab.json\", \"bytes\": 5}]}' >\"$1/manifest.json\"\n");
    fs::permissions(maker, fs::perms::owner_all, fs::perm_options::add);
    environment_ = pulse_.clientEnvironment();
    environment_.insert_or_assign("HOME", (dir_ / "home").string());
    environment_.insert_or_assign("XDG_DATA_HOME", (dir_ / "data").string());
    environment_.insert_or_assign("BUILD_DIR", (dir_ / "build").string());
    environment_.insert_or_assign("CORVANE_PORT", std::to_string(port_.number()));
    environment_.insert_or_assign("FAKE_PLAYER_LOG", (dir_ / "player.log").string());
    environment_.insert_or_assign("FAKE_CAPTURE", (dir_ / "capture.raw").string());
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "CORVANE_MODELS", "CORVANE_BIN", "VOICE_WAIT"}) {
      environment_.insert_or_assign(name, std::nullopt);
    }
  }

  void TearDown() override {
    const fs::path server = state() / ".server";
    if (!fs::exists(server)) return;
    const std::string pid = testsupport::readFile(server.string());
    if (!pid.empty() && fs::exists("/proc/" + pid)) ::kill(std::stoi(pid), SIGTERM);
  }

  fs::path state() const { return dir_ / "data/Corvane"; }

  testsupport::ProcessResult runScript() const {
    testsupport::ProcessOptions options;
    options.environment = environment_;
    options.timeout = std::chrono::seconds(120);
    return testsupport::runProcess({"/bin/bash", (testsupport::sourceDir() / "scripts/run").string()}, options);
  }

  std::string voiceScript(const std::string& command, const std::string& argument) const {
    testsupport::ProcessOptions options;
    options.environment = environment_;
    return testsupport::runProcess(
               {"/bin/bash", (testsupport::sourceDir() / "app/resources/voice.sh").string(), command, argument}, options)
        .standardError;
  }

  std::string config() const { return testsupport::readFile((state() / "config").string()); }

  testsupport::PulseServer pulse_;
  testsupport::TempDir dir_{"run-script"};
  testsupport::ReservedLoopbackPort port_;  // the speech server's
  std::map<std::string, std::optional<std::string>> environment_;
};

TEST_F(RunScriptTest, TheDemoVoiceSpeaksTheSampleAndIsTheRivaruVoiceTheAppSees) {
  const testsupport::ProcessResult first = runScript();
  ASSERT_EQ(first.exitStatus, 0) << first.standardOutput << first.standardError;
  EXPECT_NE(first.standardOutput.find("making the demo voice"), std::string::npos) << first.standardOutput;
  EXPECT_TRUE(fs::exists(state() / "models/vocab.json"));
  EXPECT_NE(testsupport::readFile((state() / "history.jsonl").string()).find("I finished the refactor of the parser."),
            std::string::npos);
  EXPECT_GT(fs::file_size(dir_ / "capture.raw"), 0u);
  // The app shows a voice as installed by this marker, and speaks of the engine named in config.
  EXPECT_TRUE(fs::exists(state() / "models/rivaru.ok"));
  EXPECT_NE(("\n" + config()).find("\nENGINE=rivaru\n"), std::string::npos) << config();

  // A later start keeps the demo voice and the engine the user chose since.
  EXPECT_EQ(voiceScript("engine", "cloud"), "");
  const testsupport::ProcessResult second = runScript();
  ASSERT_EQ(second.exitStatus, 0) << second.standardOutput << second.standardError;
  EXPECT_NE(second.standardOutput.find("Voice: the demo voice in"), std::string::npos) << second.standardOutput;
  EXPECT_NE(("\n" + config()).find("\nENGINE=cloud\n"), std::string::npos) << config();
  EXPECT_TRUE(fs::exists(state() / "models/rivaru.ok"));
}

// A reading before the first run can leave a download's empty folders behind: they are no voice,
// so the demo voice is made. What was spoken is shown as text, and the recording in seconds.
TEST_F(RunScriptTest, AnEmptyDownloadFolderIsNoVoiceAndTheSampleIsShownAsText) {
  fs::create_directories(state() / "models/rivaru-82m-coreml/ANE-v3/0000000000000000000000000000000000000000/en");
  const testsupport::ProcessResult run = runScript();
  ASSERT_EQ(run.exitStatus, 0) << run.standardOutput << run.standardError;
  EXPECT_NE(run.standardOutput.find("making the demo voice"), std::string::npos) << run.standardOutput;
  EXPECT_TRUE(fs::exists(state() / "models/manifest.json"));
  EXPECT_NE(run.standardOutput.find("\nSpoken: I finished the refactor of the parser."), std::string::npos)
      << run.standardOutput;
  EXPECT_EQ(run.standardOutput.find("{\"at\""), std::string::npos) << run.standardOutput;
}

// A speech server that cannot start, or a player that cannot play (the voice.sh reading ends with
// status 1): the run ends with status 1, the reason in the script's own words and that the sample
// could not be spoken, not a bare status.
TEST_F(RunScriptTest, ASampleThatCannotBeSpokenIsExplained) {
  struct Case {
    std::string name;
    std::string server;  // the stand-in server's replacement, if any
    std::map<std::string, std::optional<std::string>> environment;
    std::string reason;
  };
  const Case cases[] = {
      {"server cannot start", "#!/bin/sh\necho 'rivaru: modelNotLoaded(\"vocab.json\")' >&2\nexit 1\n", {},
       "the speech server did not start: rivaru: modelNotLoaded(\"vocab.json\")"},
      {"player cannot play", "", {{"FAKE_PLAYER_FAIL", "1"}}, "nothing was heard"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path server = dir_ / "build/bin/corvane-rivaru";
    fs::remove(server);
    if (c.server.empty()) {
      fs::copy_file(testsupport::sourceDir() / "tests/app/stand-ins/corvane-rivaru", server);
    } else {
      dir_.write("build/bin/corvane-rivaru", c.server);
      fs::permissions(server, fs::perms::owner_all, fs::perm_options::add);
    }
    for (const auto& [name, value] : c.environment) environment_.insert_or_assign(name, value);
    const testsupport::ProcessResult run = runScript();
    EXPECT_EQ(run.exitStatus, 1) << run.standardOutput;
    EXPECT_NE(run.standardError.find(c.reason), std::string::npos) << run.standardError;
    EXPECT_NE(run.standardError.find("could not be spoken"), std::string::npos) << run.standardError;
    for (const auto& [name, value] : c.environment) environment_.insert_or_assign(name, std::nullopt);
  }
}

// Run before the programs are built (the script alone, or a build folder without them): nothing
// can be spoken, so the run fails and says what to build, for each program the road needs.
TEST_F(RunScriptTest, AProgramNotBuiltFailsSayingWhatToBuild) {
  for (const char* program : {"corvane-rivaru", "purlsound"}) {
    SCOPED_TRACE(program);
    const fs::path binary = dir_ / "build/bin" / program;
    fs::rename(binary, dir_ / program);
    const testsupport::ProcessResult run = runScript();
    fs::rename(dir_ / program, binary);
    EXPECT_EQ(run.exitStatus, 1) << run.standardOutput;
    EXPECT_NE(run.standardError.find("run: the speech road needs corvane-rivaru, purlsound and make-demo-voice in " +
                                     (dir_ / "build/bin").string() + ", and not all are built: build them with make run"),
              std::string::npos)
        << run.standardError;
    EXPECT_NE(run.standardOutput.find("  " + std::string(program) + ": not built yet\n"), std::string::npos)
        << run.standardOutput;
    EXPECT_FALSE(fs::exists(state() / "history.jsonl"));
  }
}

// `make run` builds only the programs it starts (no test programs, no benchmarks) and says, before
// a first build, how long it takes and that JOBS sets the parallelism.
TEST_F(RunScriptTest, MakeRunBuildsOnlyWhatItRunsAndSaysHowLong) {
  testsupport::ProcessOptions options;
  options.workingDirectory = testsupport::sourceDir().string();
  const testsupport::ProcessResult plan =
      testsupport::runProcess({"make", "-n", "run", "JOBS=3", "BUILD_DIR=" + (dir_ / "fresh").string()}, options);
  ASSERT_EQ(plan.exitStatus, 0) << plan.standardError;
  EXPECT_NE(plan.standardOutput.find("cmake --build " + (dir_ / "fresh").string() +
                                     " -j 3 --target corvane-rivaru purlsound sumwren brimlight Corvane make-demo-voice"
                                     " corvane_torch_cpu_trimmed\n"),
            std::string::npos)
      << plan.standardOutput;
  EXPECT_EQ(plan.standardOutput.find("_tests"), std::string::npos);
  EXPECT_EQ(plan.standardOutput.find("-j 3\n"), std::string::npos) << "a build of everything";
  EXPECT_NE(plan.standardOutput.find("Building the programs make run starts (6 of them, no tests)"), std::string::npos);
  EXPECT_NE(plan.standardOutput.find("The first build takes"), std::string::npos);
  EXPECT_NE(plan.standardOutput.find("JOBS=n sets how many compile at once (now 3)"), std::string::npos);
}

}  // namespace
