#pragma once
// Fixtures too large to write for every test process (model repositories with big tables): a
// folder written once per build of the running test program, under the build tree, and shared by
// all its test processes. The folder's name carries the program's modification time, so a rebuilt
// program (for example after its forge changed) writes a fresh one and removes those of earlier
// builds. Writing goes to a private folder that is renamed into place, so a process sees a
// complete fixture or none; when two processes write at once, the first rename wins.
#include <filesystem>
#include <functional>
#include <string>

namespace testsupport {

// <build>/tests/fixtures/<name>-<stamp>, after `write` filled it (on first use by this build).
std::filesystem::path builtFixture(const std::string& name, const std::function<void(const std::filesystem::path&)>& write);

}  // namespace testsupport
