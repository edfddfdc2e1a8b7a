#pragma once
// voice.sh's stop hook writes a reply's files beside their places (".tmp.<pid>.<n>" in the
// replies folder) before it returns, and its forked part renames them into place a moment after
// (the rename is a process start the agent does not wait for).

#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>

#include "tests/support/Polling.hpp"

namespace testsupport {

// Waits until the replies folder holds no staged file, that is until every reply a stop hook
// stored is in place; true when none is left within `limit`.
inline bool waitForLandedReplies(const std::filesystem::path& replies,
                                 std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  return waitFor(
      [&] {
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(replies, error)) {
          if (entry.path().filename().string().starts_with(".tmp.")) return false;
        }
        return true;
      },
      limit);
}

}  // namespace testsupport
