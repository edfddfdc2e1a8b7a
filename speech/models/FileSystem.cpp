/*
 * Replaces files so that a reader of the destination finds either the old or the new contents, and
 * reads files whole, up to a bound or by prefix. Both writers put a temporary file from
 * uniqueSibling in the destination's own folder, because rename works only within one file system,
 * and remove it when a later step fails. The whole-file readers share readAll, which leaves
 * closing the descriptor to its caller. System errors travel in errno, so it is saved before
 * cleanup calls that could overwrite it.
 */
#include "speech/models/FileSystem.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <limits>
#include <random>
#include <system_error>

namespace vocastrand::models {
namespace {

// Reads errno when called, so nothing that may change it can stand between the failing call and
// this one unless the value is put back first.
[[noreturn]] void throwErrno(const char* what, const std::filesystem::path& path) {
  throw std::filesystem::filesystem_error(what, path, std::error_code(errno, std::generic_category()));
}

// Reads everything left in `descriptor` into `contents`: in one read of the file's size for a
// regular file, in growing blocks otherwise (a pipe, a file that grows meanwhile). False on a read
// error, with errno saying which.
// Reads to the end, or until `limit` bytes are held (the caller sees a file longer than it wants
// by holding that many).
bool readAll(int descriptor, std::string& contents, std::size_t limit = std::numeric_limits<std::size_t>::max()) {
  struct stat status {};
  const bool sized = ::fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode);
  // One byte more than the size, so that the end of the file is seen without growing.
  std::size_t capacity = sized ? static_cast<std::size_t>(status.st_size) + 1 : 64 * 1024;
  // A 10-byte file gets an 11-byte buffer: the first read brings 10 bytes, the second returns 0
  // and ends the loop. With a limit of 5 the buffer is 5 bytes and reading stops when it is full.
  contents.resize(std::min(capacity, limit));
  std::size_t used = 0;
  for (;;) {
    // Tested before growing, so the doubling below still has room under the limit; a read of zero
    // bytes would look like the end of the file.
    if (used == limit) break;
    if (used == contents.size()) contents.resize(std::min(contents.size() * 2, limit));
    const ssize_t got = ::read(descriptor, contents.data() + used, contents.size() - used);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (got == 0) break;
    used += static_cast<std::size_t>(got);
  }
  contents.resize(used);
  return true;
}

}  // namespace

std::string randomUUID() {
  // One generator per thread, so concurrent callers need no lock.
  static thread_local std::mt19937_64 generator{std::random_device{}()};
  const uint64_t high = generator(), low = generator();
  char text[37];
  // The masks set the version and variant digits: low 12 bits 0xABC of `high` print as 4ABC, and
  // top 16 bits 0xFFFF of `low` become 0x3FFF | 0x8000 = BFFF.
  std::snprintf(text, sizeof text, "%08X-%04X-%04X-%04X-%012llX", static_cast<unsigned>(high >> 32),
                static_cast<unsigned>((high >> 16) & 0xFFFF), static_cast<unsigned>((high & 0x0FFF) | 0x4000),
                static_cast<unsigned>(((low >> 48) & 0x3FFF) | 0x8000),
                static_cast<unsigned long long>(low & 0xFFFFFFFFFFFFULL));
  return text;
}

// Only composes a name; the file is neither created nor looked for, so the caller's open or copy
// must refuse an existing one.
std::filesystem::path uniqueSibling(const std::filesystem::path& folder, std::string_view prefix) {
  return folder / (std::string(prefix) + randomUUID() + ".tmp");
}

void writeFileAtomically(const std::filesystem::path& destination, std::string_view contents, mode_t mode) {
  const auto temporary = uniqueSibling(destination.parent_path(), "." + destination.filename().string() + ".");
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) throwErrno("cannot create file", temporary);
  size_t offset = 0;
  // write may accept fewer bytes than offered, so the loop goes on from what was taken.
  while (offset < contents.size()) {
    const ssize_t written = ::write(fd, contents.data() + offset, contents.size() - offset);
    if (written < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      ::unlink(temporary.c_str());
      errno = error;
      throwErrno("cannot write file", temporary);
    }
    offset += static_cast<size_t>(written);
  }
  // Some file systems report a failed write only at close, so the result is checked before the
  // rename exposes the file.
  if (::close(fd) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    errno = error;
    throwErrno("cannot write file", temporary);
  }
  if (::rename(temporary.c_str(), destination.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    errno = error;
    throwErrno("cannot replace file", destination);
  }
}

void replaceFileAtomically(const std::filesystem::path& source, const std::filesystem::path& destination) {
  if (::rename(source.c_str(), destination.c_str()) == 0) return;
  if (errno != EXDEV) throwErrno("cannot move file into place", destination);
  // Another file system: copy beside the destination first, then rename within its folder.
  const auto temporary = uniqueSibling(destination.parent_path(), "." + destination.filename().string() + ".");
  try {
    // Without an overwrite option copy_file fails on an existing target; a half-made copy is
    // removed before the error goes on.
    std::filesystem::copy_file(source, temporary);
  } catch (...) {
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    throw;
  }
  if (::rename(temporary.c_str(), destination.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    errno = error;
    throwErrno("cannot move file into place", destination);
  }
  // The destination is already complete here, so a source that cannot be removed is left behind
  // without an error.
  std::error_code ignored;
  std::filesystem::remove(source, ignored);
}

std::string readWholeFile(const std::filesystem::path& file) {
  // One below the largest size_t, because the callee adds 1 and would wrap to 0.
  return *readWholeFileUpTo(file, std::numeric_limits<std::size_t>::max() - 1);
}

std::optional<std::string> readWholeFileUpTo(const std::filesystem::path& file, std::size_t maximumBytes) {
  std::error_code directoryCheck;
  // Opening a directory read-only can succeed, so it is refused by name here; a missing file
  // passes this test and is reported by open.
  if (std::filesystem::is_directory(file, directoryCheck)) {
    throw std::filesystem::filesystem_error("cannot read file", file, std::make_error_code(std::errc::is_a_directory));
  }
  const int descriptor = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) {
    throw std::filesystem::filesystem_error("cannot open file", file,
                                            std::error_code(errno != 0 ? errno : EIO, std::generic_category()));
  }
  struct stat status {};
  if (::fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode) &&
      static_cast<std::uint64_t>(status.st_size) > maximumBytes) {
    ::close(descriptor);
    return std::nullopt;  // refused from its size, without reading
  }
  std::string contents;
  // The extra byte tells "exactly at the bound" from "longer": with a bound of 100, holding 101
  // bytes means too long. This catches pipes and files that grew after fstat.
  const bool whole = readAll(descriptor, contents, maximumBytes + 1);
  const int readError = errno;
  ::close(descriptor);
  if (!whole) {
    throw std::filesystem::filesystem_error("cannot read file", file,
                                            std::error_code(readError != 0 ? readError : EIO, std::generic_category()));
  }
  if (contents.size() > maximumBytes) return std::nullopt;
  return contents;
}

std::optional<std::string> readFileIfPresent(const std::filesystem::path& file) {
  const int descriptor = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) return std::nullopt;
  std::string contents;
  // A read that fails midway gives none, not the part already read.
  const bool whole = readAll(descriptor, contents);
  ::close(descriptor);
  if (!whole) return std::nullopt;
  return contents;
}

std::optional<std::string> readFilePrefix(const std::filesystem::path& file, std::size_t count) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string contents(count, '\0');
  in.read(contents.data(), static_cast<std::streamsize>(count));
  // A short file sets the stream's fail bit, which is not an error here; gcount gives the true
  // length.
  contents.resize(static_cast<size_t>(in.gcount()));
  return contents;
}

}  // namespace vocastrand::models
