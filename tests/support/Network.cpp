#include "tests/support/Network.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <stdexcept>

namespace testsupport {
namespace {

sockaddr_in loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  return address;
}

}  // namespace

ReservedLoopbackPort::ReservedLoopbackPort() {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) throw std::runtime_error("socket failed");
  const int on = 1;
  sockaddr_in address = loopback(0);
  socklen_t length = sizeof address;
  // Each step runs only if the one before it succeeded. The name is read after the bind because
  // the port is still 0 until then.
  if (::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
      ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(fd_);
    // A constructor that throws never reaches its destructor, so the descriptor had to be closed
    // above.
    throw std::runtime_error("cannot bind a loopback port");
  }
  port_ = ntohs(address.sin_port);
}

ReservedLoopbackPort::~ReservedLoopbackPort() { ::close(fd_); }

int listenOnLoopback(int& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  sockaddr_in address = loopback(0);
  socklen_t length = sizeof address;
  // Once listen succeeds the kernel completes connections by itself, so a client can connect
  // before anyone calls accept. The caller owns the returned descriptor.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 64) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(fd);
    throw std::runtime_error("cannot listen on a loopback port");
  }
  port = ntohs(address.sin_port);
  return fd;
}

LoopbackConnection::LoopbackConnection(int port, int receiveBufferBytes) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) throw std::runtime_error("socket failed");
  // Set before connecting, so that the window the server sees is the small one from the start.
  if (receiveBufferBytes > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBufferBytes, sizeof receiveBufferBytes);
  const sockaddr_in address = loopback(port);
  if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd_);
    throw std::runtime_error("cannot connect to 127.0.0.1:" + std::to_string(port));
  }
  // Every send leaves at once as its own segment, so tests control how a request is cut.
  const int on = 1;
  ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

LoopbackConnection::~LoopbackConnection() { ::close(fd_); }

bool LoopbackConnection::send(std::string_view bytes) {
  while (!bytes.empty()) {
    // The kernel may take only part of the bytes, so the loop sends the rest. MSG_NOSIGNAL turns a
    // closed peer into an error return; otherwise SIGPIPE would by default end the test process.
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// The read half stays open, so a reply can still be received afterwards.
void LoopbackConnection::finishSending() { ::shutdown(fd_, SHUT_WR); }

Received LoopbackConnection::receiveUntilClosed(std::chrono::milliseconds timeout) {
  return receiveBytes(std::numeric_limits<std::size_t>::max(), timeout);
}

Received LoopbackConnection::receiveBytes(std::size_t count, std::chrono::milliseconds timeout) {
  Received received;
  // The deadline is fixed once, so data arriving in small pieces does not extend the wait. On
  // timeout the bytes read so far are returned with `closed` still false.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  char chunk[65536];
  while (received.bytes.size() < count) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return received;
    pollfd waiting{fd_, POLLIN, 0};
    const int ready = ::poll(&waiting, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return received;
    // The minimum keeps later bytes in the socket: for a count of 70,000, the first read takes at
    // most 65,536 and, if it was full, the next at most 4,464.
    const ssize_t n = ::recv(fd_, chunk, std::min(sizeof chunk, count - received.bytes.size()), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n > 0) {
      received.bytes.append(chunk, static_cast<std::size_t>(n));
      continue;
    }
    // Reached on an orderly end (n is 0) or on a receive error; only ECONNRESET counts as a reset.
    received.closed = true;
    received.reset = n < 0 && errno == ECONNRESET;
    return received;
  }
  return received;
}

bool LoopbackConnection::quietFor(std::chrono::milliseconds window) {
  pollfd waiting{fd_, POLLIN, 0};
  // Only a timeout gives 0. Data or a close makes poll return early, and nothing is taken from the
  // socket.
  return ::poll(&waiting, 1, static_cast<int>(window.count())) == 0;
}

Received sendAndReceive(int port, std::string_view request, std::chrono::milliseconds timeout) {
  LoopbackConnection connection(port);
  connection.send(request);
  return connection.receiveUntilClosed(timeout);
}

LoopbackHttpEndpoint::LoopbackHttpEndpoint(int status) : status_(status) {
  // Listening comes before the thread starts, so port_ and fd_ are set when serve first reads
  // them.
  fd_ = listenOnLoopback(port_);
  thread_ = std::thread([this] { serve(); });
}

LoopbackHttpEndpoint::~LoopbackHttpEndpoint() {
  // The flag ends the loop between connections, and the shutdown wakes a blocked accept. The join
  // also waits for a request in progress, so clients should have finished or closed by now.
  stopping_ = true;
  ::shutdown(fd_, SHUT_RDWR);
  ::close(fd_);
  thread_.join();
}

std::string LoopbackHttpEndpoint::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

std::vector<std::string> LoopbackHttpEndpoint::bodies() {
  std::lock_guard lock(mutex_);
  return bodies_;
}

void LoopbackHttpEndpoint::serve() {
  while (!stopping_) {
    const int client = ::accept(fd_, nullptr, nullptr);
    if (client < 0) return;
    std::string request;
    char buffer[4096];
    // npos means the headers are not complete yet. If the blank line starts at byte 56 and
    // Content-Length is 5, wanted becomes 56 + 4 + 5 = 65; without that header it is 60.
    std::size_t wanted = std::string::npos;
    while (true) {
      const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
      if (got <= 0) break;
      request.append(buffer, static_cast<std::size_t>(got));
      const std::size_t end = request.find("\r\n\r\n");
      if (end == std::string::npos) continue;
      if (wanted == std::string::npos) {
        const std::size_t at = request.find("Content-Length: ");
        wanted = end + 4 + (at == std::string::npos ? 0 : std::stoul(request.substr(at + 16)));
      }
      if (request.size() >= wanted) break;
    }
    const std::size_t end = request.find("\r\n\r\n");
    {
      std::lock_guard lock(mutex_);
      // The body is stored before the reply goes out, so a client that has its answer will find
      // its body in bodies(). A connection that ends before its headers do adds an empty string.
      bodies_.push_back(end == std::string::npos ? std::string() : request.substr(end + 4));
    }
    const std::string reply = "HTTP/1.1 " + std::to_string(status_) + " X\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    ::send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
    ::close(client);
  }
}

}  // namespace testsupport
