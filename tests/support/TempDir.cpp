/*
 * Helpers that change the file system or the environment for a test and undo the change when an
 * object goes away. TempDir owns a folder, UnremovableFile blocks deletion of one file, and
 * ScopedEnv swaps one variable. Destructors run in reverse order of declaration, so an
 * UnremovableFile inside a TempDir must be declared after it: its lock has to be lifted before the
 * folder is deleted.
 */
#include "tests/support/TempDir.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace testsupport {

TempDir::TempDir(std::string_view prefix) {
  std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
  // mkdtemp overwrites the six X characters in place, so it needs a writable, null-terminated
  // copy.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (::mkdtemp(buffer.data()) == nullptr) throw std::runtime_error("mkdtemp failed for " + pattern);
  path_ = buffer.data();
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The error_code overload keeps the destructor from throwing; a folder that cannot be deleted
  // stays behind.
  std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path TempDir::write(const std::filesystem::path& relative, std::string_view contents) const {
  const auto full = path_ / relative;
  std::filesystem::create_directories(full.parent_path());
  std::ofstream out(full, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + full.string());
  out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
  return full;
}

namespace {

bool setImmutable(const std::filesystem::path& file, bool on) {
  const int descriptor = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) return false;
  int flags = 0;
  bool done = ::ioctl(descriptor, FS_IOC_GETFLAGS, &flags) == 0;
  if (done) {
    // Read, change one bit, write back: the file's other flags survive.
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    done = ::ioctl(descriptor, FS_IOC_SETFLAGS, &flags) == 0;
  }
  ::close(descriptor);
  return done;
}

}  // namespace

UnremovableFile::UnremovableFile(std::filesystem::path file) : file_(std::move(file)) {
  immutable_ = setImmutable(file_, true);
  if (!immutable_) {
    // Deleting a file needs write permission on its folder, not on the file.
    std::filesystem::permissions(file_.parent_path(), std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::remove);
    readOnlyFolder_ = true;
  }
}

void UnremovableFile::release() {
  if (immutable_) setImmutable(file_, false);
  std::error_code ignored;
  if (readOnlyFolder_) {
    std::filesystem::permissions(file_.parent_path(), std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add, ignored);
  }
  // Clearing both flags makes a second call, such as the destructor's, do nothing.
  immutable_ = readOnlyFolder_ = false;
}

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream contents;
  // An empty file sets failbit on contents, yet str() still returns an empty string.
  contents << in.rdbuf();
  return contents.str();
}

void spoilFile(const std::filesystem::path& path) {
  // The size must be read before the truncating open, which would make it 0. A missing file throws
  // here, so none is created.
  const auto size = std::filesystem::file_size(path);
  std::ofstream(path, std::ios::binary | std::ios::trunc) << std::string(size, 'x');
}

ScopedEnv::ScopedEnv(std::string name, const char* value) : name_(std::move(name)) {
  const char* old = std::getenv(name_.c_str());
  hadValue_ = old != nullptr;
  // Copied because setenv may invalidate the pointer getenv gave. hadValue_ tells an empty old
  // value from an unset one.
  if (hadValue_) oldValue_ = old;
  if (value != nullptr) {
    ::setenv(name_.c_str(), value, 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

ScopedEnv::~ScopedEnv() {
  if (hadValue_) {
    ::setenv(name_.c_str(), oldValue_.c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

}  // namespace testsupport
