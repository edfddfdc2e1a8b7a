#pragma once
// Whether anything listens on a TCP port of the loopback address, asked with a bare connection
// and no protocol: far cheaper than an HTTP request that can only fail, for callers that poll a
// local server which is usually not running.

#include <chrono>

namespace platform::net {

// True when a TCP connection to 127.0.0.1:`port` is refused: nothing listens there. False when
// the connection is accepted, is still pending after `wait`, or fails in any other way (a port
// out of range included), so that a caller who then makes its real request loses nothing. A
// connection that is made is closed at once, without a byte sent.
bool loopbackConnectionRefused(int port, std::chrono::milliseconds wait = std::chrono::milliseconds(100));

}  // namespace platform::net
