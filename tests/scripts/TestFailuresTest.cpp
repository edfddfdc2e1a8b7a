// The failure digest printed after a failed test run: for each failed test of ctest's log, its
// failure messages, or the end of its output when it printed none; passed tests stay out.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/ChildProcess.hpp"
#include "tests/support/ProjectPaths.hpp"
#include "tests/support/TempDir.hpp"

namespace {

// One test's record in the layout ctest writes to Testing/Temporary/LastTest.log.
std::string record(int index, const std::string& name, const std::string& output, const std::string& verdict) {
  const std::string rule = "----------------------------------------------------------\n";
  return std::to_string(index) + "/4 Testing: " + name + "\n" + std::to_string(index) + "/4 Test: " + name +
         "\nCommand: \"/b/tests/x\" \"--gtest_filter=" + name + "\"\nDirectory: /b\n\"" + name +
         "\" start time: Dec 15 15:35 UTC\nOutput:\n" + rule + output + "<end of output>\nTest time =   0.21 sec\n" +
         rule + verdict + "\n\"" + name + "\" end time: Dec 15 15:35 UTC\n" + rule + "\n";
}

testsupport::ProcessResult digest(const std::string& logFile) {
  return testsupport::runProcess({"bash", (testsupport::sourceDir() / "scripts/test-failures").string(), logFile});
}

TEST(TestFailures, NamesEachFailedTestWithItsMessagesOrItsLastLines) {
  std::string quiet;
  for (int line = 1; line <= 20; ++line) quiet += "step " + std::to_string(line) + "\n";
  const std::string log =
      "Start testing: Dec 15 15:35 UTC\n----------------------------------------------------------\n" +
      record(1, "Suite.Passes", "[ RUN      ] Suite.Passes\n[       OK ] Suite.Passes (1 ms)\n", "Test Passed.") +
      record(2, "Suite.Fails",
             "[ RUN      ] Suite.Fails\nnoise before\n/src/a.cpp:31: Failure\nValue of: shown\n  Actual: false\n"
             "Expected: true\nno menu\n[  FAILED  ] Suite.Fails (20 ms)\n",
             "Test Failed.") +
      record(3, "Suite.Crashes", quiet, "Test Failed.") +
      record(4, "Suite.Skipped", "[  SKIPPED ] no display\n", "Test Passed.") + "End testing: Dec 15 15:36 UTC\n";
  testsupport::TempDir dir;
  const testsupport::ProcessResult result = digest(dir.write("LastTest.log", log).string());
  EXPECT_EQ(result.exitStatus, 0) << result.standardError;
  const std::string& out = result.standardOutput;
  EXPECT_EQ(out.find("Suite.Passes"), std::string::npos) << out;
  EXPECT_EQ(out.find("Suite.Skipped"), std::string::npos) << out;
  EXPECT_EQ(out.find("noise before"), std::string::npos) << out;
  // The failure message with the lines that explain it.
  const auto fails = out.find("== Suite.Fails\n");
  ASSERT_NE(fails, std::string::npos) << out;
  EXPECT_NE(out.find("/src/a.cpp:31: Failure\n   Value of: shown\n     Actual: false\n   Expected: true\n   no menu\n", fails),
            std::string::npos)
      << out;
  // Without messages: its last twelve lines, none before them.
  const auto crashes = out.find("== Suite.Crashes\n");
  ASSERT_NE(crashes, std::string::npos) << out;
  EXPECT_NE(out.find("   step 9\n", crashes), std::string::npos) << out;
  EXPECT_NE(out.find("   step 20\n", crashes), std::string::npos) << out;
  EXPECT_EQ(out.find("   step 8\n", crashes), std::string::npos) << out;
}

TEST(TestFailures, AMissingLogPrintsNothing) {
  testsupport::TempDir dir;
  const testsupport::ProcessResult result = digest((dir.path() / "none.log").string());
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.standardOutput, "");
}

}  // namespace
