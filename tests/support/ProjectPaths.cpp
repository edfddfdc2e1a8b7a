#include "tests/support/ProjectPaths.hpp"

namespace testsupport {

std::filesystem::path sourceDir() { return CORVANE_SOURCE_DIR; }
std::filesystem::path binaryDir() { return CORVANE_BINARY_DIR; }
std::filesystem::path programDir() { return binaryDir() / "bin"; }

std::string systemPython() {
  static const std::string python = std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
  return python;
}

}  // namespace testsupport
