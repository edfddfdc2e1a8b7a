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

// Makes a file that cannot be removed (nor its folder emptied) until release() or the object's end:
// immutable, which holds for root too, else (where this account cannot set that) in a folder made
// read-only.
class UnremovableFile {
 public:
  explicit UnremovableFile(std::filesystem::path file);
  ~UnremovableFile() { release(); }
  UnremovableFile(const UnremovableFile&) = delete;
  UnremovableFile& operator=(const UnremovableFile&) = delete;
  void release();

 private:
  std::filesystem::path file_;
  bool immutable_ = false;
  bool readOnlyFolder_ = false;
};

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
