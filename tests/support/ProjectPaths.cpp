#include "tests/support/ProjectPaths.hpp"

namespace testsupport {

std::filesystem::path sourceDir() { return CORVANE_SOURCE_DIR; }
std::filesystem::path binaryDir() { return CORVANE_BINARY_DIR; }
std::filesystem::path programDir() { return binaryDir() / "bin"; }

}  // namespace testsupport
