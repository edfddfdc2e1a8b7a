#pragma once
// Where the project's sources and its build folder are, for tests that run the built programs or
// read files of the source tree.

#include <filesystem>
#include <string>

namespace testsupport {

std::filesystem::path sourceDir();
std::filesystem::path binaryDir();
// build/bin, where the programs land.
std::filesystem::path programDir();
// The build's trimmed copy of torch's CPU library in build/lib, named by the system library's
// soname (libtorch_cpu.so.<version>); empty when the build wrote none.
std::filesystem::path trimmedTorchLibrary();
// The system's Python interpreter, the one scripts/setup installs packages for (/usr/bin/python3;
// "python3" from PATH where there is none). A version manager's python3 shim in PATH can take
// seconds to start on a busy machine, and lacks the system's packages.
std::string systemPython();

}  // namespace testsupport
