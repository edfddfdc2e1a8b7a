#pragma once
// Peer tests compare our code with another implementation (Python with torch or numpy, a system
// program). When the peer is missing, the test is skipped on a developer's machine but fails under
// CI=true, so that CI never passes without having run the comparison.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "tests/support/ChildProcess.hpp"

namespace testsupport {

// Whether a missing peer fails the test rather than skipping it: under CI=true.
inline bool missingPeerFails() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string_view(ci) == "true";
}

// Whether the system's Python imports `modules` ("torch", "torch, numpy").
inline bool pythonImports(const std::string& modules) {
  return runProcess({"/usr/bin/python3", "-c", "import " + modules}).exitStatus == 0;
}

}  // namespace testsupport

// Ends the calling test when `available` is false: a failure under CI=true, a skip otherwise, both
// with `message` (which says what is missing and where it comes from).
#define CORVANE_REQUIRE_PEER(available, message)                                        \
  do {                                                                                  \
    if (!(available)) {                                                                 \
      if (::testsupport::missingPeerFails()) FAIL() << message << " (needed under CI=true)"; \
      GTEST_SKIP() << message;                                                          \
    }                                                                                   \
  } while (false)
