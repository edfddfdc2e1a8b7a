/*
 * Turns the source and build folders fixed at compile time into the paths tests use, and finds two
 * files that may be absent.
 */
#include "tests/support/ProjectPaths.hpp"

namespace testsupport {

std::filesystem::path sourceDir() { return CORVANE_SOURCE_DIR; }
std::filesystem::path binaryDir() { return CORVANE_BINARY_DIR; }
std::filesystem::path programDir() { return binaryDir() / "bin"; }

std::filesystem::path trimmedTorchLibrary() {
  std::error_code error;
  // With `error` passed, a missing lib folder gives an empty loop instead of an exception.
  for (const auto& entry : std::filesystem::directory_iterator(binaryDir() / "lib", error)) {
    if (entry.is_regular_file() && entry.path().filename().string().starts_with("libtorch_cpu.so.")) {
      return entry.path();
    }
  }
  return {};
}

std::string systemPython() {
  static const std::string python = std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
  return python;
}

}  // namespace testsupport
