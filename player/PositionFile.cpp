/*
 * Vets the target path without opening it, and writes a position through a temporary file, where
 * one success flag gates the rename and decides the cleanup.
 */
#include "player/PositionFile.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

namespace corvane::player {

bool positionFileReplaceable(const std::filesystem::path& path) {
  struct stat status {};
  // lstat judges a link itself, so even a link to a regular file is refused.
  if (::lstat(path.c_str(), &status) == 0) return S_ISREG(status.st_mode);
  return errno == ENOENT;
}

bool writePositionFile(const std::filesystem::path& path, std::int64_t value) {
  const std::string text = std::to_string(value);
  std::string temporary = path.string() + ".XXXXXX";
  const int fd = ::mkstemp(temporary.data());
  if (fd < 0) return false;
  bool ok = true;
  std::size_t written = 0;
  while (ok && written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) written += static_cast<std::size_t>(n);
  }
  // mkstemp makes the file private; readers of the state folder are other processes of the user.
  ok = ::fchmod(fd, 0644) == 0 && ok;
  // The call comes before the && so the descriptor is closed even after a failed write.
  ok = ::close(fd) == 0 && ok;
  if (ok) ok = std::rename(temporary.c_str(), path.c_str()) == 0;
  if (!ok) ::unlink(temporary.c_str());
  return ok;
}

}  // namespace corvane::player
