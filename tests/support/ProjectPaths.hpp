#pragma once
// Where the project's sources and its build folder are, for tests that run the built programs or
// read files of the source tree.

#include <filesystem>

namespace testsupport {

std::filesystem::path sourceDir();
std::filesystem::path binaryDir();
// build/bin, where the programs land.
std::filesystem::path programDir();

}  // namespace testsupport
