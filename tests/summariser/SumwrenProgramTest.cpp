// sumwren as a program against a fake OpenAI-compatible endpoint on loopback.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "summariser/Sumwren.hpp"
#include "tests/platform/ondevice_lm/FakeChatServer.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/Network.hpp"
#include "tests/support/ProjectPaths.hpp"

namespace corvane::summariser {
namespace {

using testsupport::FakeChatServer;

std::string sumwren() { return (testsupport::programDir() / "sumwren").string(); }

testsupport::ProcessResult runSumwren(const std::vector<std::string>& arguments, const std::optional<std::string>& url,
                                      const std::string& input = "", bool fullDisk = false) {
  testsupport::ProcessOptions options;
  options.environment = {{"SUMWREN_URL", url}, {"SUMWREN_MODEL", url ? std::optional<std::string>("tiny") : std::nullopt}};
  options.standardInput = input;
  options.timeout = std::chrono::seconds(120);
  std::vector<std::string> argv = {sumwren()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  // With `fullDisk` standard output is /dev/full: every write fails.
  return testsupport::runProcess(fullDisk ? testsupport::withOutputOnFullDisk(argv) : argv, options);
}

TEST(SumwrenProgramTest, StreamsTheAnswerFollowedByANewline) {
  FakeChatServer server;
  auto reply = FakeChatServer::streamOf({"The agent ", "fixed the ", "build."});
  reply.gap = std::chrono::milliseconds(10);
  server.setChat(reply);
  const auto result = runSumwren({}, server.url(), "Summarise: the build was fixed.");
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.standardOutput, "The agent fixed the build.\n");
  EXPECT_EQ(result.standardError, "");
  ASSERT_EQ(server.requests().size(), 2u);  // the availability probe, then the answer
  EXPECT_NE(server.requests()[1].body.find("Summarise: the build was fixed."), std::string::npos);

  const auto check = runSumwren({"--check"}, server.url());
  EXPECT_EQ(check.exitStatus, 0);
  EXPECT_EQ(check.standardOutput, "ready\n");
}

// An answer, a --check word, a usage or a version that standard output does not take (a full
// disk) ends 1; only the usage and the version, asked for at a terminal, say so there.
TEST(SumwrenProgramTest, WhatStandardOutputDoesNotTakeEndsOne) {
  FakeChatServer server;
  server.setChat(FakeChatServer::streamOf({"The agent ", "fixed the build."}));
  const auto answer = runSumwren({}, server.url(), "Summarise.", true);
  EXPECT_EQ(answer.exitStatus, 1);
  EXPECT_EQ(answer.standardError, "");
  const auto check = runSumwren({"--check"}, server.url(), "", true);
  EXPECT_EQ(check.exitStatus, 1);
  EXPECT_EQ(check.standardError, "");
  for (const char* asked : {"--help", "--version"}) {
    const auto lost = runSumwren({asked}, server.url(), "", true);
    EXPECT_EQ(lost.exitStatus, 1) << asked;
    EXPECT_EQ(lost.standardError, "sumwren: standard output could not be written (No space left on device)\n") << asked;
  }
}

// Standard input past the prompt's bound is not read on: the program ends 1 having asked the
// model nothing (the endpoint hears only the availability probe).
TEST(SumwrenProgramTest, APromptPastItsBoundIsRefusedAndNeverSent) {
  FakeChatServer server;
  server.setChat(FakeChatServer::streamOf({"Never."}));
  const auto result = runSumwren({}, server.url(), std::string(mostPromptBytes + 1, 'p'));
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(result.standardOutput, "");
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST(SumwrenProgramTest, NoAnswerExitsOne) {
  FakeChatServer server;
  server.setChat(FakeChatServer::json(500, "{}"));
  const auto result = runSumwren({}, server.url(), "prompt");
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(result.standardOutput + result.standardError, "");
}

// A stream that breaks off (in the middle of an event, between two, or at the answer's bound) gave
// only the answer's beginning: status 3 says so, whatever was written already.
TEST(SumwrenProgramTest, AnAnswerThatBrokeOffIsNotReportedAsWhole) {
  FakeChatServer server;
  auto midEvent = FakeChatServer::streamOf({"The agent ", "fixed"});
  midEvent.chunks.back() = "data: {\"choices\":[{\"delta\":{\"content\":\" the bu";
  auto betweenEvents = FakeChatServer::streamOf({"The agent ", "fixed"});
  betweenEvents.chunks.pop_back();
  auto overBound = FakeChatServer::streamOf({std::string(70000, 'a')});
  const struct {
    const char* what;
    FakeChatServer::Reply reply;
    std::string output;
  } cases[] = {
      {"cut in the middle of an event", midEvent, "The agent fixed\n"},
      {"cut between events", betweenEvents, "The agent fixed\n"},
      {"cut at the answer's bound", overBound, std::string(65536, 'a') + "\n"},
  };
  for (const auto& c : cases) {
    server.setChat(c.reply);
    const auto result = runSumwren({}, server.url(), "prompt");
    EXPECT_EQ(result.exitStatus, 3) << c.what;
    EXPECT_EQ(result.standardOutput, c.output) << c.what;
    EXPECT_EQ(result.standardError, "") << c.what;
  }

  // A stream whose last event gives its finish reason is whole without "[DONE]".
  auto finished = FakeChatServer::streamOf({"Done."});
  finished.chunks.back() = "data: {\"choices\":[{\"delta\":{},\"finish_reason\":\"stop\"}]}\n\n";
  server.setChat(finished);
  const auto whole = runSumwren({}, server.url(), "prompt");
  EXPECT_EQ(whole.exitStatus, 0);
  EXPECT_EQ(whole.standardOutput, "Done.\n");
}

TEST(SumwrenProgramTest, AServerThatIsDownIsOff) {
  const testsupport::ReservedLoopbackPort nothingListens;
  const std::string url = "http://127.0.0.1:" + std::to_string(nothingListens.number());
  const auto check = runSumwren({"--check"}, url);
  EXPECT_EQ(check.exitStatus, 0);
  EXPECT_EQ(check.standardOutput, "off\n");
  const auto answer = runSumwren({}, url, "prompt");
  EXPECT_EQ(answer.exitStatus, 2);
  EXPECT_EQ(answer.standardOutput + answer.standardError, "");
}

TEST(SumwrenProgramTest, WithoutConfigurationItIsUnsupportedAndNeverReadsInput) {
  const auto check = runSumwren({"foo", "--check"}, std::nullopt);
  EXPECT_EQ(check.exitStatus, 0);
  EXPECT_EQ(check.standardOutput, "unsupported\n");
  EXPECT_EQ(check.standardError, "");

  // Standard input stays open and empty: a program that read it would wait forever.
  int input[2];
  ASSERT_EQ(::pipe(input), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(input[0], STDIN_FILENO);
    ::close(input[1]);
    ::unsetenv("SUMWREN_URL");
    ::unsetenv("SUMWREN_MODEL");
    const std::string program = sumwren();
    ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(input[0]);
  int status = 0;
  pid_t done = 0;
  for (int i = 0; i < 6000 && done == 0; ++i) {  // up to a minute
    done = ::waitpid(pid, &status, WNOHANG);
    if (done == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (done == 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  ::close(input[1]);
  ASSERT_NE(done, 0) << "sumwren waited for standard input";
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 2);
}

}  // namespace
}  // namespace corvane::summariser
