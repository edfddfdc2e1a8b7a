// SIGTERM ends the island even while its only thread is blocked where the event loop cannot run.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "island/IslandApp.hpp"

namespace {

using namespace std::chrono_literals;

TEST(TerminationTest, ABlockedIslandStillEndsWithStatusZeroSoonAfterSigterm) {
  int wake[2];
  int never[2];  // a pipe whose writer stays open: reading it blocks for ever
  int ready[2];  // the child says that it catches SIGTERM now
  ASSERT_EQ(::pipe(wake), 0);
  ASSERT_EQ(::pipe(never), 0);
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    corvane::island::catchTermination(wake[1], 1);
    [[maybe_unused]] auto told = ::write(ready[1], "r", 1);
    char byte;
    while (true) [[maybe_unused]] auto got = ::read(never[0], &byte, 1);
  }
  ::close(wake[1]);
  ::close(ready[1]);
  char caught = 0;
  ASSERT_EQ(::read(ready[0], &caught, 1), 1) << "the child never caught SIGTERM";
  const auto sent = std::chrono::steady_clock::now();
  ::kill(child, SIGTERM);

  int status = 0;
  pid_t done = 0;
  while ((done = ::waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() - sent < 10s) {
    std::this_thread::sleep_for(10ms);
  }
  if (done == 0) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    FAIL() << "still running 10 s after SIGTERM";
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_GE(std::chrono::steady_clock::now() - sent, 900ms);  // the event loop had its grace time
  char byte = 0;
  EXPECT_EQ(::read(wake[0], &byte, 1), 1);  // and was woken
  ::close(wake[0]);
  ::close(never[0]);
  ::close(never[1]);
}

}  // namespace
