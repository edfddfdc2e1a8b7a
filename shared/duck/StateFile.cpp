#include "shared/duck/StateFile.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace corvane::duck {
namespace {

// An open regular file, closed when it goes; invalid for anything else at the path.
class RegularFile {
 public:
  explicit RegularFile(const std::string& path)
      : descriptor_(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)) {
    struct stat info {};
    if (descriptor_ >= 0 && (::fstat(descriptor_, &info) != 0 || !S_ISREG(info.st_mode))) {
      ::close(descriptor_);
      descriptor_ = -1;
    }
    size_ = descriptor_ >= 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
  }
  ~RegularFile() {
    if (descriptor_ >= 0) ::close(descriptor_);
  }
  RegularFile(const RegularFile&) = delete;
  RegularFile& operator=(const RegularFile&) = delete;

  bool valid() const noexcept { return descriptor_ >= 0; }
  std::uint64_t size() const noexcept { return size_; }

  // Up to `most` bytes from `offset` on (fewer at the end of the file); none on a read error. The
  // buffer starts at what the file's size leaves to read and grows only for a file that grows.
  std::optional<std::string> readAt(std::uint64_t offset, std::size_t most) const {
    const std::uint64_t left = size_ > offset ? size_ - offset : 0;
    std::string data(static_cast<std::size_t>(std::min<std::uint64_t>(most, left + 1)), '\0');
    std::size_t got = 0;
    while (got < most) {
      if (got == data.size()) data.resize(std::min(most, std::max<std::size_t>(2 * data.size(), 4096)));
      const ssize_t n = ::pread(descriptor_, data.data() + got, data.size() - got, static_cast<off_t>(offset + got));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return std::nullopt;
      if (n == 0) break;
      got += static_cast<std::size_t>(n);
    }
    data.resize(got);
    return data;
  }

 private:
  int descriptor_ = -1;
  std::uint64_t size_ = 0;
};

}  // namespace

std::optional<std::string> readStateFile(const std::string& path, std::size_t limit) {
  const RegularFile file(path);
  if (!file.valid() || file.size() > limit) return std::nullopt;
  // One byte more than allowed tells a file that grew past the limit since it was measured.
  auto bytes = file.readAt(0, limit + 1);
  if (!bytes || bytes->size() > limit) return std::nullopt;
  return bytes;
}

std::optional<FileTail> readStateFileTail(const std::string& path, std::size_t limit) {
  const RegularFile file(path);
  if (!file.valid()) return std::nullopt;
  FileTail tail;
  tail.start = file.size() > limit ? file.size() - limit : 0;
  auto bytes = file.readAt(tail.start, limit);
  if (!bytes) return std::nullopt;
  tail.bytes = std::move(*bytes);
  return tail;
}

}  // namespace corvane::duck
