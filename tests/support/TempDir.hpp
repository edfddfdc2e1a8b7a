#pragma once
// A fresh temporary folder, removed with everything in it when the object goes away.

#include <filesystem>
#include <string>
#include <string_view>

namespace testsupport {

class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "corvane-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const noexcept { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& relative) const { return path_ / relative; }

  // Writes `contents` to path()/relative, creating parent folders; returns the full path.
  std::filesystem::path write(const std::filesystem::path& relative, std::string_view contents) const;

 private:
  std::filesystem::path path_;
};

// Reads a whole file into a string (throws when it cannot be opened).
std::string readFile(const std::filesystem::path& path);

// Overwrites a file with as many 'x' bytes as it holds: a damaged file a size check cannot tell.
void spoilFile(const std::filesystem::path& path);

// Sets an environment variable for the lifetime of the object, restoring the old value after.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const char* value);  // nullptr unsets
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  bool hadValue_;
  std::string oldValue_;
};

}  // namespace testsupport
