#pragma once
// Runs one of this folder's independent Python references (NumPy, SciPy, itertools) on a JSON
// input and returns the float64 values it wrote: `script` <mode> <input file> <output file>.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.hpp"
#include "tests/support/ProjectPaths.hpp"
#include "tests/support/TempDir.hpp"

namespace diarizationtest {

inline std::vector<double> pythonReference(const std::string& script, const std::string& mode, const std::string& input) {
  testsupport::TempDir dir("diarization-reference");
  std::ofstream(dir / "input.json") << input;
  const auto path = testsupport::sourceDir() / "tests/speech/diarization" / script;
  const auto run = testsupport::runProcess(
      {"/usr/bin/python3", path.string(), mode, (dir / "input.json").string(), (dir / "output.f64").string()});
  EXPECT_EQ(run.exitStatus, 0) << run.standardError;
  if (run.exitStatus != 0) return {};
  const std::string bytes = testsupport::readFile(dir / "output.f64");
  std::vector<double> values(bytes.size() / 8);
  std::memcpy(values.data(), bytes.data(), values.size() * 8);
  return values;
}

}  // namespace diarizationtest
