#pragma once
// Times a Python peer (such as torchaudio's version of one of our transforms) on the same samples:
// the script is run as `<script> --time <repeats> <raw float32 file>` and prints its median
// seconds per call.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.hpp"
#include "tests/support/ProjectPaths.hpp"
#include "tests/support/TempDir.hpp"

namespace benchsupport {

// The peer's median seconds per call over `repeats`, or a negative number when it cannot run.
// `script` is relative to the source folder.
inline double peerScriptSeconds(const std::filesystem::path& script, const std::vector<float>& audio, int repeats) {
  testsupport::TempDir folder;
  const auto input = folder / "audio.f32";
  std::ofstream(input, std::ios::binary).write(reinterpret_cast<const char*>(audio.data()),
                                               static_cast<std::streamsize>(audio.size() * sizeof(float)));
  const auto run = testsupport::runProcess(
      {testsupport::systemPython(), (testsupport::sourceDir() / script).string(), "--time", std::to_string(repeats),
       input.string()},
      testsupport::ProcessOptions{"", {}, std::nullopt, std::chrono::milliseconds(300000)});
  if (run.exitStatus != 0) return -1;
  return std::stod(run.standardOutput);
}

}  // namespace benchsupport
