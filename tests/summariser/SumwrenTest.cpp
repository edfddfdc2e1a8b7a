#include "summariser/Sumwren.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>

#include "corvane/Version.hpp"

namespace corvane::summariser {
namespace {

namespace lm = platform::ondevice_lm;

// The program with a scripted model: snapshots to deliver, optionally a failure after them.
struct Scripted {
  lm::Availability availability = lm::Availability::available();
  std::vector<std::string> snapshots;
  bool failAfter = false;
  std::string input = "prompt";
  std::optional<std::string> configurationProblem;
  std::vector<std::string> logged;
  std::optional<std::string> outputLost;  // why standard output takes nothing, when it does not

  bool inputRead = false;
  std::string prompt;
  std::vector<std::string> writes;
  std::vector<std::string> errors;

  int run(const std::vector<std::string>& arguments) {
    Environment environment;
    environment.availability = [&] { return availability; };
    environment.stream = [&](const std::string& p, const std::function<void(const std::string&)>& onSnapshot) {
      prompt = p;
      for (const auto& snapshot : snapshots) onSnapshot(snapshot);
      if (failAfter) throw lm::LanguageModelError("stream broke");
    };
    environment.readInput = [&] {
      inputRead = true;
      return input;
    };
    environment.write = [&](std::string_view bytes) { writes.emplace_back(bytes); };
    environment.writeError = [&](std::string_view bytes) { errors.emplace_back(bytes); };
    environment.outputLost = [&] { return outputLost; };
    environment.configurationProblem = configurationProblem;
    environment.logFailure = [&](const std::string& message) { logged.push_back(message); };
    return summariser::run(arguments, environment);
  }
};

TEST(SumwrenTest, CheckPrintsTheModelsStateWhereverTheFlagStands) {
  struct Case {
    lm::Availability availability;
    std::string word;
  };
  const std::vector<Case> cases = {
      {lm::Availability::available(), "ready\n"},
      {lm::Availability::unavailable(lm::UnavailableReason::appleIntelligenceNotEnabled), "off\n"},
      {lm::Availability::unavailable(lm::UnavailableReason::modelNotReady), "downloading\n"},
      {lm::Availability::unavailable(lm::UnavailableReason::deviceNotEligible), "unsupported\n"},
  };
  for (const Case& c : cases) {
    for (const auto& arguments : {std::vector<std::string>{"--check"}, std::vector<std::string>{"foo", "--check", "bar"}}) {
      Scripted program;
      program.availability = c.availability;
      EXPECT_EQ(program.run(arguments), 0);
      EXPECT_EQ(program.writes, std::vector<std::string>{c.word});
      EXPECT_FALSE(program.inputRead);
    }
  }
}

// -h/--help and --version answer on standard output and an unknown option on standard error,
// before the model is asked or the prompt read (a terminal would otherwise wait for one).
TEST(SumwrenTest, HelpVersionAndUnknownOptionsNeitherReadThePromptNorAskTheModel) {
  const struct {
    std::vector<std::string> arguments;
    int status;
    std::string output;
    std::string error;
  } cases[] = {
      {{"--help"}, 0, usageText, ""},
      {{"--check", "-h"}, 0, usageText, ""},
      {{"--version"}, 0, "sumwren " + std::string(corvane::kVersion) + "\n", ""},
      {{"--chek"}, 2, "", "sumwren: unknown option --chek\n" + std::string(usageText)},
  };
  for (const auto& c : cases) {
    Scripted program;
    program.availability = lm::Availability::available();
    program.snapshots = {"an answer"};
    EXPECT_EQ(program.run(c.arguments), c.status) << c.arguments.back();
    EXPECT_EQ(program.writes, c.output.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.output});
    EXPECT_EQ(program.errors, c.error.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.error});
    EXPECT_FALSE(program.inputRead) << c.arguments.back();
    EXPECT_EQ(program.prompt, "") << c.arguments.back();
  }
  EXPECT_EQ(std::string(usageText).rfind("usage: sumwren [--check]\n", 0), 0u);
}

// A standard output that takes nothing (a full disk, a closed pipe) ends 1 whatever was asked: the
// usage and the version say so on standard error, the --check word and the answer in the log.
TEST(SumwrenTest, WhatStandardOutputDidNotTakeEndsOne) {
  const std::string why = "No space left on device";
  const struct {
    std::vector<std::string> arguments;
    std::vector<std::string> snapshots;
    bool failAfter;
    std::vector<std::string> errors;
    std::vector<std::string> logged;
  } cases[] = {
      {{"--help"}, {}, false, {"sumwren: standard output could not be written (" + why + ")\n"}, {}},
      {{"--version"}, {}, false, {"sumwren: standard output could not be written (" + why + ")\n"}, {}},
      {{"--check"}, {}, false, {}, {"check: ready: standard output could not be written (" + why + ")"}},
      {{}, {"Whole"}, false, {}, {"no answer: standard output could not be written (" + why + ")"}},
      {{}, {"Half"}, true, {}, {"the answer broke off: stream broke", "no answer: standard output could not be written (" + why + ")"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments.empty() ? c.snapshots.front() : c.arguments.front());
    Scripted program;
    program.snapshots = c.snapshots;
    program.failAfter = c.failAfter;
    program.outputLost = why;
    EXPECT_EQ(program.run(c.arguments), 1);
    EXPECT_EQ(program.errors, c.errors);
    EXPECT_EQ(program.logged, c.logged);
  }
}

TEST(SumwrenTest, OnlyGrowingTextReachesTheOutput) {
  struct Case {
    std::vector<std::string> snapshots;
    std::vector<std::string> writes;
  };
  const std::vector<Case> cases = {
      {{"Hel", "Hello", "Hello wor", "Hello world"}, {"Hel", "lo", " wor", "ld", "\n"}},
      {{"Hello", "Help me", "Hello there"}, {"Hello", " there", "\n"}},  // a revision is skipped
      {{"Hello!", "Hello", "Hello!!"}, {"Hello!", "!", "\n"}},            // so is a shortening
      {{"Hello", "Hello"}, {"Hello", "\n"}},
      // Multi-byte characters are never split: each write ends where the last snapshot did.
      {{"caf\xC3\xA9", "caf\xC3\xA9 \xE2\x9C\x93"}, {"caf\xC3\xA9", " \xE2\x9C\x93", "\n"}},
  };
  for (const Case& c : cases) {
    Scripted program;
    program.snapshots = c.snapshots;
    EXPECT_EQ(program.run({}), 0);
    EXPECT_EQ(program.writes, c.writes);
  }
}

TEST(SumwrenTest, ExitStatusesSayWhatHappened) {
  Scripted unavailable;
  unavailable.availability = lm::Availability::unavailable(lm::UnavailableReason::appleIntelligenceNotEnabled);
  EXPECT_EQ(unavailable.run({}), 2);
  EXPECT_FALSE(unavailable.inputRead);  // standard input is not read
  EXPECT_TRUE(unavailable.writes.empty());

  Scripted silent;  // the stream ended without text
  EXPECT_EQ(silent.run({}), 1);
  EXPECT_TRUE(silent.writes.empty());

  Scripted failedEarly;
  failedEarly.failAfter = true;
  EXPECT_EQ(failedEarly.run({}), 1);
  EXPECT_TRUE(failedEarly.writes.empty());

  Scripted failedLate;  // what was written stays written, but the status says it is only a beginning
  failedLate.snapshots = {"Half an"};
  failedLate.failAfter = true;
  EXPECT_EQ(failedLate.run({}), 3);
  EXPECT_EQ(failedLate.writes, (std::vector<std::string>{"Half an", "\n"}));

  Scripted empty;  // an empty prompt is still sent
  empty.input = "";
  empty.snapshots = {"?"};
  EXPECT_EQ(empty.run({}), 0);
  EXPECT_EQ(empty.prompt, "");
}

// Nothing reaches the terminal, so every failure leaves its reason in the log.
TEST(SumwrenTest, FailuresAreLoggedWithTheirReason) {
  using Reason = lm::UnavailableReason;
  const struct {
    std::vector<std::string> arguments;
    std::optional<Reason> reason;
    std::optional<std::string> configurationProblem;
    std::vector<std::string> snapshots;
    bool failAfter;
    std::vector<std::string> logged;
  } cases[] = {
      {{"--check"}, Reason::deviceNotEligible, "SUMWREN_MODEL is not set: it names the model", {}, false,
       {"check: unsupported: SUMWREN_MODEL is not set: it names the model"}},
      {{"--check"}, Reason::appleIntelligenceNotEnabled, std::nullopt, {}, false,
       {"check: off: the chat server at SUMWREN_URL does not answer"}},
      {{"--check"}, Reason::modelNotReady, std::nullopt, {}, false,
       {"check: downloading: the chat server at SUMWREN_URL is still loading its model"}},
      {{"--check"}, std::nullopt, std::nullopt, {}, false, {}},
      {{}, Reason::deviceNotEligible, std::nullopt, {}, false,
       {"no answer: the chat server at SUMWREN_URL does not serve the model named by SUMWREN_MODEL"}},
      {{}, std::nullopt, std::nullopt, {}, false, {"no answer: the model returned no text"}},
      {{}, std::nullopt, std::nullopt, {}, true, {"no answer: stream broke"}},
      {{}, std::nullopt, std::nullopt, {"Half"}, true, {"the answer broke off: stream broke"}},
      {{}, std::nullopt, std::nullopt, {"Whole"}, false, {}},
  };
  for (const auto& c : cases) {
    Scripted program;
    if (c.reason) program.availability = lm::Availability::unavailable(*c.reason);
    program.configurationProblem = c.configurationProblem;
    program.snapshots = c.snapshots;
    program.failAfter = c.failAfter;
    program.run(c.arguments);
    EXPECT_EQ(program.logged, c.logged);
  }
}

// A prompt up to its bound is the model's; one byte more is refused before the model is asked.
TEST(SumwrenTest, APromptLargerThanItsBoundIsRefusedWithoutAskingTheModel) {
  const struct {
    std::size_t bytes;
    int status;
    std::vector<std::string> logged;
  } cases[] = {
      {mostPromptBytes, 0, {}},
      {mostPromptBytes + 1, 1, {"no answer: the prompt is larger than 33554432 bytes"}},
  };
  for (const auto& c : cases) {
    Scripted program;
    program.input = std::string(c.bytes, 'p');
    program.snapshots = {"Short."};
    EXPECT_EQ(program.run({}), c.status) << c.bytes;
    EXPECT_EQ(program.logged, c.logged) << c.bytes;
    EXPECT_EQ(program.prompt.size(), c.status == 0 ? c.bytes : 0u) << c.bytes;
  }
}

TEST(SumwrenTest, ThePromptIsRepairedUtf8) {
  struct Case {
    std::string bytes;
    std::string text;
  };
  const std::string bad = "\xEF\xBF\xBD";
  const std::vector<Case> cases = {
      {"plain \xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "plain \xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"a\xFF" "b", "a" + bad + "b"},                  // a byte that starts nothing
      {"a\xC3", "a" + bad},                            // cut short at the end
      {"\xE2\x82" "x", bad + "x"},                     // a truncated sequence is one replacement
      {"\xC0\xAF", bad + bad},                         // overlong: each byte on its own
      {"\xED\xA0\x80", bad + bad + bad},               // a surrogate
      {"\xF4\x90\x80\x80", bad + bad + bad + bad},     // above U+10FFFF
      {"\x80\x80", bad + bad},                         // stray continuations
  };
  for (const Case& c : cases) EXPECT_EQ(repairUtf8(c.bytes), c.text) << c.text;

  Scripted program;
  program.input = "tr\xC3\xA8s\xFF";
  program.snapshots = {"ok"};
  program.run({});
  EXPECT_EQ(program.prompt, "tr\xC3\xA8s" + bad);
}

}  // namespace
}  // namespace corvane::summariser
