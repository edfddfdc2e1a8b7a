#include "platform/net/LoopbackPort.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace platform::net {
namespace {

class Socket {
 public:
  Socket() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)) {}
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const noexcept { return fd_; }

 private:
  int fd_;
};

// Waits until the pending connection on `fd` is settled or `wait` has passed; the connection's
// outcome as an errno value (0: connected), or EINPROGRESS when it is still pending.
int settledConnection(int fd, std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd writable{fd, POLLOUT, 0};
    const int ready = ::poll(&writable, 1, static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return errno;
    if (ready == 0) return EINPROGRESS;
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return errno;
    return error;
  }
}

}  // namespace

bool loopbackConnectionRefused(int port, std::chrono::milliseconds wait) {
  if (port < 1 || port > 65535) return false;
  const Socket socket;
  if (socket.fd() < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::connect(socket.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return false;
  // Even on loopback the kernel settles the connection after connect() returns, so a pending one
  // (or one interrupted by a signal, which goes on by itself) is waited for; the answer is there
  // at once whether something listens or not.
  int outcome = errno;
  if (outcome == EINPROGRESS || outcome == EINTR) outcome = settledConnection(socket.fd(), wait);
  return outcome == ECONNREFUSED;
}

}  // namespace platform::net
