// The bare TCP check of a loopback port: refused only where nothing listens, every other outcome
// left to the caller's real request, and no descriptor left open or byte sent either way.
#include "platform/net/LoopbackPort.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>

#include "tests/support/Network.hpp"

namespace {

using namespace std::chrono_literals;
using platform::net::loopbackConnectionRefused;

// A socket listening on loopback that never accepts; closed with the test.
struct Listener {
  int port = 0;
  int fd = testsupport::listenOnLoopback(port);
  ~Listener() { ::close(fd); }
};

std::size_t openDescriptors() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

TEST(LoopbackPortTest, OnlyAPortWhereNothingListensIsRefused) {
  Listener listener;
  testsupport::LoopbackHttpEndpoint server(200);
  // A listener whose accept queue is full drops new connections: the check stays pending.
  Listener full;
  ASSERT_EQ(::listen(full.fd, 0), 0);
  const testsupport::LoopbackConnection queued(full.port);
  const testsupport::ReservedLoopbackPort nothingListens;
  struct Case {
    const char* what;
    int port;
    bool refused;
  };
  for (const Case& c : {Case{"nothing listening", nothingListens.number(), true},
                        Case{"a listener that never accepts", listener.port, false},
                        Case{"an HTTP server", server.port(), false},
                        Case{"a listener with a full queue", full.port, false}, Case{"port 0", 0, false},
                        Case{"a negative port", -1, false}, Case{"a port beyond 65535", 65536, false}}) {
    EXPECT_EQ(loopbackConnectionRefused(c.port, 50ms), c.refused) << c.what;
  }
}

TEST(LoopbackPortTest, AConnectionMadeIsClosedWithoutAByteSent) {
  Listener listener;
  ASSERT_FALSE(loopbackConnectionRefused(listener.port));
  pollfd pending{listener.fd, POLLIN, 0};
  ASSERT_EQ(::poll(&pending, 1, 5000), 1) << "the check made no connection";
  const int accepted = ::accept(listener.fd, nullptr, nullptr);
  ASSERT_GE(accepted, 0);
  pollfd readable{accepted, POLLIN, 0};
  ASSERT_EQ(::poll(&readable, 1, 5000), 1) << "the connection was left open";
  char byte = 0;
  EXPECT_EQ(::recv(accepted, &byte, 1, 0), 0) << "something was sent before the close";
  ::close(accepted);
}

TEST(LoopbackPortTest, NoDescriptorIsLeftOpen) {
  Listener listener;
  const testsupport::ReservedLoopbackPort reserved;
  const int closedPort = reserved.number();
  const std::size_t before = openDescriptors();
  for (int i = 0; i < 20; ++i) {
    EXPECT_TRUE(loopbackConnectionRefused(closedPort));
    EXPECT_FALSE(loopbackConnectionRefused(listener.port));
  }
  EXPECT_EQ(openDescriptors(), before);
}

}  // namespace
