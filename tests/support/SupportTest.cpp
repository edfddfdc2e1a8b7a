#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "tests/support/BuiltFixture.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/Network.hpp"
#include "tests/support/PeerCheck.hpp"
#include "tests/support/ProcessCpuTime.hpp"
#include "tests/support/ProjectPaths.hpp"
#include "tests/support/TempDir.hpp"

namespace testsupport {
namespace {

void requireMissingPeer() { CORVANE_REQUIRE_PEER(false, "the peer is not installed"); }
void requirePresentPeer() { CORVANE_REQUIRE_PEER(true, "the peer is not installed"); }

// Under CI=true a missing peer fails its test; elsewhere it only skips it (not run here: a skip
// would end this test too). A peer that is there neither fails nor skips.
TEST(SupportTest, AMissingPeerFailsItsTestUnderCi) {
  {
    ScopedEnv ci("CI", "true");
    EXPECT_TRUE(missingPeerFails());
    EXPECT_FATAL_FAILURE(requireMissingPeer(), "the peer is not installed (needed under CI=true)");
  }
  for (const char* value : {static_cast<const char*>(nullptr), "false", ""}) {
    ScopedEnv ci("CI", value);
    EXPECT_FALSE(missingPeerFails());
  }
  ScopedEnv ci("CI", "true");
  requirePresentPeer();
  EXPECT_FALSE(IsSkipped());
}

TEST(SupportTest, TempDirHoldsFilesAndIsRemoved) {
  std::filesystem::path kept;
  {
    TempDir dir;
    kept = dir.path();
    const auto file = dir.write("a/b.txt", "hello");
    EXPECT_EQ(readFile(file), "hello");
  }
  EXPECT_FALSE(std::filesystem::exists(kept));
}

TEST(SupportTest, BuiltFixtureIsWrittenOncePerBuildAndReplacesEarlierOnes) {
  const std::string name = "support-test-" + std::to_string(::getpid());
  const auto folder = binaryDir() / "tests" / "fixtures";
  std::filesystem::create_directories(folder / (name + "-1"));  // a fixture of an earlier build
  int writes = 0;
  const auto write = [&](const std::filesystem::path& root) {
    ++writes;
    std::ofstream(root / "data.txt") << "forged";
  };
  const auto first = builtFixture(name, write);
  const auto second = builtFixture(name, write);
  EXPECT_EQ(writes, 1);
  EXPECT_EQ(first, second);
  EXPECT_EQ(first.parent_path(), folder);
  EXPECT_EQ(readFile(first / "data.txt"), "forged");
  EXPECT_FALSE(std::filesystem::exists(folder / (name + "-1")));
  std::filesystem::remove_all(first);
}

TEST(SupportTest, RunProcessCapturesOutputsStatusAndInput) {
  ProcessOptions withInput;
  withInput.standardInput = "in";
  const auto result = runProcess({"sh", "-c", "cat; echo err >&2; exit 3"}, withInput);
  EXPECT_EQ(result.standardOutput, "in");
  EXPECT_EQ(result.standardError, "err\n");
  EXPECT_EQ(result.exitStatus, 3);
  EXPECT_FALSE(result.timedOut);

  ProcessOptions options;
  options.environment["SUPPORT_VALUE"] = "v";
  EXPECT_EQ(runProcess({"sh", "-c", "printf %s \"$SUPPORT_VALUE\""}, options).standardOutput, "v");
  // A short time-out only where it must end the program: on a busy machine a shell may take
  // longer than 100 ms to start.
  options.timeout = std::chrono::milliseconds(100);
  EXPECT_TRUE(runProcess({"sleep", "5"}, options).timedOut);
  EXPECT_EQ(runProcess({"/nonexistent/program"}).exitStatus, 127);
}

TEST(SupportTest, ProcessCpuSecondsCountsWhatAChildSpends) {
  BackgroundProcess idle({"sleep", "30"});
  BackgroundProcess busy({"sh", "-c", "while :; do :; done"});
  const auto start = std::chrono::steady_clock::now();
  while (processCpuSeconds(busy.pid()) < 0.2 && std::chrono::steady_clock::now() - start < std::chrono::seconds(20)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_GE(processCpuSeconds(busy.pid()), 0.2);
  EXPECT_LT(processCpuSeconds(idle.pid()), 0.1);
  busy.stop();
  EXPECT_EQ(processCpuSeconds(busy.pid()), 0.0) << "a reaped process has no figure";
}

TEST(SupportTest, BackgroundProcessReadsLinesAndStops) {
  BackgroundProcess process({"sh", "-c", "echo ready; exec sleep 30"});
  EXPECT_EQ(process.readLine(std::chrono::seconds(5)), "ready");
  EXPECT_TRUE(process.running());
  EXPECT_EQ(process.stop(), 128 + 15);
}

TEST(SupportTest, FreePortAndProjectPaths) {
  const int port = freeLoopbackPort();
  EXPECT_GT(port, 0);
  EXPECT_LT(port, 65536);
  EXPECT_TRUE(std::filesystem::exists(sourceDir() / "CMakeLists.txt"));
  EXPECT_TRUE(std::filesystem::exists(binaryDir() / "CMakeCache.txt"));
}

}  // namespace
}  // namespace testsupport
