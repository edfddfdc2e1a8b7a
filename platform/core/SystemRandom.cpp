/*
 * Fills a buffer from getrandom, looping until every byte is written; the 64-bit value is made by
 * filling its own eight bytes.
 */
#include "platform/core/SystemRandom.hpp"

#include <sys/random.h>

#include <cerrno>
#include <system_error>

namespace platform {

void fillWithSystemRandom(std::span<std::byte> destination) {
  std::size_t filled = 0;
  while (filled < destination.size()) {
    const ssize_t got = ::getrandom(destination.data() + filled, destination.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "getrandom");
    }
    // The call may return fewer bytes than asked for, so the next round continues after them.
    filled += static_cast<std::size_t>(got);
  }
}

std::uint64_t systemRandomUInt64() {
  std::uint64_t value = 0;
  fillWithSystemRandom(std::as_writable_bytes(std::span(&value, 1)));
  return value;
}

}  // namespace platform
