#include "player/InputRead.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace corvane::player {

std::size_t readAvailable(int input, std::vector<char>& chunk, std::size_t longest) {
  constexpr std::size_t firstRead = 64 * 1024;
  std::size_t filled = 0;
  while (filled < longest) {
    // The first read waits; later ones take only what the input says it holds (an input that
    // cannot say, a terminal or a device, gives its one read).
    int queued = 0;
    const std::size_t wanted = filled == 0 ? std::min(firstRead, longest)
                               : ::ioctl(input, FIONREAD, &queued) == 0 && queued > 0
                                   ? std::min(static_cast<std::size_t>(queued), longest - filled)
                                   : 0;
    if (wanted == 0) break;
    if (chunk.size() < filled + wanted) chunk.resize(filled + wanted);
    const ssize_t n = ::read(input, chunk.data() + filled, wanted);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw std::system_error(errno, std::generic_category());
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  return filled;
}

}  // namespace corvane::player
