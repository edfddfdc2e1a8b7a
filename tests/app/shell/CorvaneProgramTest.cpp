// The `Corvane` program on a private desktop (Xvfb and a session bus) with a logging stand-in of
// the hook script: what it runs at start, the first run's "setupShown", one instance per session.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "tests/support/ChildProcess.hpp"
#include "tests/support/DesktopSession.hpp"
#include "tests/support/ProjectPaths.hpp"
#include "tests/support/TempDir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Logs each run's arguments as a line to $STANDIN_LOG.
constexpr std::string_view loggingScript = R"SH(
cat >/dev/null
printf '%s\n' "$*" >>"$STANDIN_LOG"
)SH";

bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit = 20s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return condition();
}

class CorvaneProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testsupport::DesktopSession::available()) GTEST_SKIP() << "Xvfb or dbus-daemon is missing";
    session = std::make_unique<testsupport::DesktopSession>();
    fs::create_directories(dir / "home");
    environment = session->clientEnvironment();
    environment["HOME"] = (dir / "home").string();
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"}) {
      environment[name] = std::nullopt;
    }
    environment["CORVANE_VOICE_SH"] = dir.write("voice.sh", loggingScript).string();
    environment["STANDIN_LOG"] = (dir / "standin.log").string();
  }

  std::string logText() const {
    return fs::exists(dir / "standin.log") ? testsupport::readFile((dir / "standin.log").string()) : std::string();
  }

  std::string defaultsText() const {
    const fs::path file = dir / "home/.config/com.morvessa.corvane.ini";
    return fs::exists(file) ? testsupport::readFile(file.string()) : std::string();
  }

  std::vector<std::string> corvane(std::vector<std::string> arguments = {}) const {
    arguments.insert(arguments.begin(), (testsupport::binaryDir() / "bin/Corvane").string());
    return arguments;
  }

  testsupport::ProcessOptions options() const {
    testsupport::ProcessOptions o;
    o.environment = environment;
    o.timeout = 30s;
    return o;
  }

  testsupport::TempDir dir;
  std::unique_ptr<testsupport::DesktopSession> session;
  std::map<std::string, std::optional<std::string>> environment;
};

TEST_F(CorvaneProgramTest, AFirstStartRunsRelinkFirstAndRecordsThatSettingsWereShown) {
  {
    testsupport::BackgroundProcess app(corvane(), options());
    ASSERT_TRUE(waitFor([&] { return !logText().empty(); })) << "nothing run";
    EXPECT_EQ(logText().rfind("relink\n", 0), 0u) << logText();
    ASSERT_TRUE(waitFor([&] { return defaultsText().find("setupShown=true") != std::string::npos; }))
        << defaultsText();
    EXPECT_TRUE(app.running());

    // A second start in the same session leaves at once and runs nothing.
    const std::string before = logText();
    const testsupport::ProcessResult second = testsupport::runProcess(corvane(), options());
    EXPECT_EQ(second.exitStatus, 0);
    EXPECT_NE(second.standardError.find("Corvane is already running."), std::string::npos) << second.standardError;
    EXPECT_EQ(logText(), before) << "the second instance ran something";
  }
  // The next start also runs relink first.
  fs::remove(dir / "standin.log");
  testsupport::BackgroundProcess again(corvane(), options());
  ASSERT_TRUE(waitFor([&] { return !logText().empty(); }));
  EXPECT_EQ(logText().rfind("relink\n", 0), 0u) << logText();
}

TEST_F(CorvaneProgramTest, SwitchesThatOnlyDrawRefuseClearlyUntilTheirViewsExist) {
  for (const char* argument : {"--snapshot", "--snapshot-quib", "--preview-quib"}) {
    const testsupport::ProcessResult result = testsupport::runProcess(corvane({argument, (dir / "out.png").string()}),
                                                                      options());
    EXPECT_EQ(result.exitStatus, 2) << argument;
    EXPECT_NE(result.standardError.find("no panel or quick-controls view"), std::string::npos) << argument;
    EXPECT_TRUE(logText().empty()) << argument << " ran " << logText();
  }
}

}  // namespace
