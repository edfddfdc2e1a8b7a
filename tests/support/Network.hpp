#pragma once
// Loopback networking for tests: ports of their own, and a plain TCP client that talks to a server under
// test byte by byte (for protocol details an HTTP library would hide).

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace testsupport {

// A TCP port on 127.0.0.1 kept for one test while this lives (the kernel's choice for port 0),
// for a number a test gives to a program or wants where nothing listens. A socket bound to it
// holds it and never listens: connections to it are refused, and the kernel hands it to no socket
// that binds port 0 or connects out, so no test run alongside gets it (as it could get a port that
// was free a moment ago and let go). A server given the number listens on it all the same when it
// sets SO_REUSEADDR, as the speech server and Python's HTTP servers do: Linux lets such a socket
// bind beside one that has the option too and does not listen. Throws std::runtime_error when no
// port can be had.
class ReservedLoopbackPort {
 public:
  ReservedLoopbackPort();
  ~ReservedLoopbackPort();
  ReservedLoopbackPort(const ReservedLoopbackPort&) = delete;
  ReservedLoopbackPort& operator=(const ReservedLoopbackPort&) = delete;

  int number() const noexcept { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// A socket listening on 127.0.0.1 at a port the kernel chose, which goes to `port` (for servers a
// test runs in its own process). Throws std::runtime_error when it cannot listen.
int listenOnLoopback(int& port);

// What a server sent on a connection until it closed it (or until the wait ran out).
struct Received {
  std::string bytes;
  bool closed = false;  // the server closed (or reset) the connection
  bool reset = false;   // the close was a reset
};

// One TCP connection to 127.0.0.1:port. Throws std::runtime_error when it cannot connect.
class LoopbackConnection {
 public:
  // `receiveBufferBytes` > 0 fixes the socket's receive buffer (the system otherwise grows a
  // loopback one to tens of MB): a client that never reads then holds back what it is sent.
  explicit LoopbackConnection(int port, int receiveBufferBytes = 0);
  ~LoopbackConnection();
  LoopbackConnection(const LoopbackConnection&) = delete;
  LoopbackConnection& operator=(const LoopbackConnection&) = delete;

  // Sends all of `bytes`; false when the server has gone (reset or closed for writing).
  bool send(std::string_view bytes);
  // Tells the server that nothing more will be sent (the write half is shut down).
  void finishSending();
  // Reads until the server closes the connection or `timeout` passes.
  Received receiveUntilClosed(std::chrono::milliseconds timeout = std::chrono::seconds(60));
  // Reads exactly `count` bytes, or fewer when the server closes the connection or `timeout`
  // passes first; nothing after them is taken.
  Received receiveBytes(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(60));
  // True when the server has sent nothing and not closed within `window`.
  bool quietFor(std::chrono::milliseconds window);

 private:
  int fd_ = -1;
};

// Sends `request` on a new connection and reads until the server closes it.
Received sendAndReceive(int port, std::string_view request, std::chrono::milliseconds timeout = std::chrono::seconds(60));

// An HTTP endpoint on 127.0.0.1: answers every request with `status` (an empty body, the
// connection closed) and keeps the request bodies in arrival order.
class LoopbackHttpEndpoint {
 public:
  explicit LoopbackHttpEndpoint(int status);
  ~LoopbackHttpEndpoint();
  LoopbackHttpEndpoint(const LoopbackHttpEndpoint&) = delete;
  LoopbackHttpEndpoint& operator=(const LoopbackHttpEndpoint&) = delete;

  int port() const noexcept { return port_; }
  // "http://127.0.0.1:<port><path>".
  std::string url(std::string_view path) const;
  std::vector<std::string> bodies();

 private:
  void serve();
  int status_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::vector<std::string> bodies_;
  std::thread thread_;
};

}  // namespace testsupport
