// make bench's script over a build folder of stand-in benchmarks: one that fails, one that
// measures, and no programs for the latency script. What failed is said after the summary and the
// run ends 1; a folder without benchmarks ends 1 saying what to build.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/ChildProcess.hpp"
#include "tests/support/ProjectPaths.hpp"
#include "tests/support/TempDir.hpp"

namespace {

namespace fs = std::filesystem;

testsupport::ProcessResult runBench(const fs::path& build) {
  testsupport::ProcessOptions options;
  options.timeout = std::chrono::seconds(120);
  options.environment = {{"VOICE_LATENCY_JSON", std::nullopt}};
  return testsupport::runProcess({"/bin/bash", (testsupport::sourceDir() / "scripts/bench").string(), build.string()},
                                 options);
}

TEST(BenchScriptTest, WhatFailedIsSaidAfterTheSummaryAndTheRunEndsOne) {
  const testsupport::TempDir dir{"bench-script"};
  // A benchmark that measures (its figures file, as Google Benchmark writes one) and one that fails.
  const fs::path good = dir.write("build/bench/a_measures",
                                  "#!/bin/sh\nfor a; do case $a in --benchmark_out=*) echo '{\"benchmarks\": []}' "
                                  ">\"${a#--benchmark_out=}\" ;; esac; done\n");
  const fs::path bad = dir.write("build/bench/b_fails", "#!/bin/sh\necho 'b_fails: no model' >&2\nexit 1\n");
  for (const fs::path& program : {good, bad}) fs::permissions(program, fs::perms::owner_all);
  fs::create_directories(dir / "build/bin");

  const testsupport::ProcessResult run = runBench(dir / "build");
  EXPECT_EQ(run.exitStatus, 1) << run.standardOutput;
  EXPECT_NE(run.standardOutput.find("== summary"), std::string::npos) << run.standardOutput;
  EXPECT_NE(run.standardOutput.find("b_fails failed\n"), std::string::npos) << run.standardOutput;
  EXPECT_EQ(run.standardOutput.find("a_measures failed"), std::string::npos) << run.standardOutput;
  const std::string said = "bench: 2 failed, their figures are missing above: b_fails voice-latency (why is said where each ran)\n";
  ASSERT_GE(run.standardError.size(), said.size()) << run.standardError;
  EXPECT_EQ(run.standardError.substr(run.standardError.size() - said.size()), said) << run.standardError;
}

TEST(BenchScriptTest, AFolderWithoutBenchmarksEndsOneSayingWhatToBuild) {
  const testsupport::TempDir dir{"bench-script"};
  fs::create_directories(dir / "build/bench");
  const testsupport::ProcessResult run = runBench(dir / "build");
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_EQ(run.standardOutput, "");
  EXPECT_EQ(run.standardError,
            "bench: no benchmarks are built in " + (dir / "build").string() + "/bench: build them with make bench\n");
}

}  // namespace
