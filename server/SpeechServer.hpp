#pragma once
// The speech server's listener and wire protocol: HTTP/1.1 on 127.0.0.1, one request per
// connection. Connections are read and parsed on one serial queue (a single thread); the model
// list and refusals are answered there; each speech request runs as its own task on a pool of
// speech threads and its reply is sent back through the queue.

#include <cstdint>
#include <functional>
#include <memory>

#include "server/LastRequestTime.hpp"
#include "server/ServerSecret.hpp"
#include "server/SpeechEngine.hpp"

namespace corvane::server {

class SpeechServer {
 public:
  // Opens the listener on 127.0.0.1:`port` (0: a free port of the system's choice). Throws
  // std::system_error when the listener cannot be created (for example when the port is taken).
  // Nothing is accepted before start().
  SpeechServer(SpeechEngine& engine, LastRequestTime& last, std::uint16_t port);
  // Stops accepting, waits for running speech tasks, then stops the queue.
  ~SpeechServer();
  SpeechServer(const SpeechServer&) = delete;
  SpeechServer& operator=(const SpeechServer&) = delete;

  // Starts serving. Speech requests without `secret` are answered 401 with a body that names its
  // file. `onListenerFailure` is called once, from the queue, if the listener fails later on.
  void start(SpeechSecret secret, std::function<void()> onListenerFailure);
  std::uint16_t port() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace corvane::server
