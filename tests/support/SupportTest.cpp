#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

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

// Each of fifty short sleeps of this thread is a wake-up of this process; a process asleep for good
// does not wake, and a reaped one has no figure.
TEST(SupportTest, RunningThreadsVoluntarySwitchesCountsWakeUps) {
  const double before = runningThreadsVoluntarySwitches(::getpid());
  for (int i = 0; i < 50; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_GE(runningThreadsVoluntarySwitches(::getpid()) - before, 50);
  BackgroundProcess idle({"sleep", "30"});
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_LE(runningThreadsVoluntarySwitches(idle.pid()), 3);
  idle.stop();
  EXPECT_EQ(runningThreadsVoluntarySwitches(idle.pid()), 0.0) << "a reaped process has no figure";
}

TEST(SupportTest, BackgroundProcessReadsLinesAndStops) {
  BackgroundProcess process({"sh", "-c", "echo ready; exec sleep 30"});
  EXPECT_EQ(process.readLine(std::chrono::seconds(5)), "ready");
  EXPECT_TRUE(process.running());
  EXPECT_EQ(process.stop(), 128 + 15);
}

TEST(SupportTest, ProjectPaths) {
  EXPECT_TRUE(std::filesystem::exists(sourceDir() / "CMakeLists.txt"));
  EXPECT_TRUE(std::filesystem::exists(binaryDir() / "CMakeCache.txt"));
}

// A reserved port refuses connections and cannot be bound by a socket without SO_REUSEADDR (as
// the kernel's own choices of port avoid it); a server with that option listens on it, and once
// that server has gone the port refuses connections again.
TEST(SupportTest, AReservedPortIsTakenOnlyByAServerGivenItsNumber) {
  const ReservedLoopbackPort reserved;
  const ReservedLoopbackPort other;
  const int port = reserved.number();
  EXPECT_GT(port, 0);
  EXPECT_LT(port, 65536);
  EXPECT_NE(other.number(), port);
  EXPECT_THROW(LoopbackConnection{port}, std::runtime_error);

  const sockaddr_in address{AF_INET, htons(static_cast<std::uint16_t>(port)), {htonl(INADDR_LOOPBACK)}, {}};
  const auto bindSocket = [&](bool reuseAddress) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    if (reuseAddress) ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    return std::pair{fd, bound ? 0 : errno};
  };
  const auto [plain, plainError] = bindSocket(false);
  EXPECT_EQ(plainError, EADDRINUSE);
  ::close(plain);

  const auto [server, serverError] = bindSocket(true);
  ASSERT_EQ(serverError, 0);
  ASSERT_EQ(::listen(server, 4), 0);
  {
    LoopbackConnection connection(port);
    EXPECT_TRUE(connection.send("x"));
    const int accepted = ::accept(server, nullptr, nullptr);
    ASSERT_GE(accepted, 0);
    char byte = 0;
    EXPECT_EQ(::recv(accepted, &byte, 1, 0), 1);
    EXPECT_EQ(byte, 'x');
    ::close(accepted);
  }
  ::close(server);
  EXPECT_THROW(LoopbackConnection{port}, std::runtime_error);
}

}  // namespace
}  // namespace testsupport
