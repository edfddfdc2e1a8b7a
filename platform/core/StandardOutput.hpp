#pragma once
// Whether what a program printed on standard output reached it. A write to a full disk, a closed
// pipe (where SIGPIPE is ignored) or a closed descriptor fails in the stream's buffer or at the
// flush, without a word; a program that then ends 0 says it printed what it did not.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace platform {

// Flushes standard output. True when everything printed there was written; else false, after
// "<program>: standard output could not be written (<reason>)" on standard error.
inline bool standardOutputWritten(const char* program) {
  errno = 0;
  const bool flushed = std::fflush(stdout) == 0;
  const int error = errno;
  if (flushed && std::ferror(stdout) == 0) return true;
  const std::string reason = error != 0 ? std::strerror(error) : "a write failed";
  std::fprintf(stderr, "%s: standard output could not be written (%s)\n", program, reason.c_str());
  return false;
}

}  // namespace platform
