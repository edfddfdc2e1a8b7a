#pragma once
// The speech server's listener and wire protocol: HTTP/1.1 on 127.0.0.1, one request per
// connection. Connections are read and parsed on one serial queue (a single thread); the model
// list and refusals are answered there; each speech request runs as its own task on a pool of
// speech threads and its reply is sent back through the queue.
//
// Bounds, so that no client can hold the server: a request must be whole within a deadline of
// its connection's start, and a reply that makes no progress for as long (a client that does not
// read it) is dropped; either way the connection is closed without more ado. While a speech
// request is spoken the queue watches its connection: when the client goes (its end of the
// connection closes or fails), the speech stops before its next chunk and nothing is answered.
// Only a speech request that carries the secret has its body read: every other request is
// answered as soon as its head is whole, and a client that sends "Expect: 100-continue" is told to
// send its body only when it will be read. Freed memory goes back to the system after a speech
// request or a large request body that leaves much of it, and when the server has been idle for a
// while (see ProcessMemory.hpp). Only a few long replies are made and
// held at once (ReplyHolding), so clients that never read cannot make it hold one each; the
// unfinished heads of all connections together are bounded (RequestHolding); and when the process
// runs out of descriptors, the connection that has waited longest for its request to be judged is
// closed to accept the next, so connections that never send cannot keep others out.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "server/LastRequestTime.hpp"
#include "server/ProcessMemory.hpp"
#include "server/ServerSecret.hpp"
#include "server/SpeechEngine.hpp"

namespace corvane::server {

struct ServerTimings {
  // From a connection's start until its request is whole.
  std::chrono::milliseconds requestDeadline{std::chrono::seconds(10)};
  // The longest a reply may go without the client taking any of it.
  std::chrono::milliseconds replyStallLimit{std::chrono::seconds(10)};
  // How long after the last speech request or large request body the server counts as idle and
  // hands memory back.
  std::chrono::milliseconds idleBeforeMemoryReturn{std::chrono::seconds(30)};
};

// How much of its replies the server holds before they are sent (see LongReplySlots.hpp).
struct ReplyHolding {
  // A reply grows past this many bytes of PCM (about 44 s of speech) only in a long-reply slot.
  std::size_t shortReplyBytes = 2 * 1024 * 1024;
  std::size_t longReplySlots = 2;
};

// How much the server holds of requests whose secret is not known yet: their heads until each is
// whole and judged (a request without the secret never has its body read). Each head is bounded
// (64 KiB), but any local account may open thousands of connections; so all of them together
// hold at most this many bytes. A read that takes the total past it closes the connections that
// have held their unfinished heads longest, without an answer, until it fits again: a request
// that arrives meanwhile, the owner's, is whole within a read or two and is served.
struct RequestHolding {
  std::size_t unauthenticatedBytes = 8 * 1024 * 1024;
};

class SpeechServer {
 public:
  // Opens the listener on 127.0.0.1:`port` (0: a free port of the system's choice). Throws
  // std::system_error when the listener cannot be created (for example when the port is taken).
  // Nothing is accepted before start().
  SpeechServer(SpeechEngine& engine, LastRequestTime& last, std::uint16_t port, ServerTimings timings = {},
               HeapAccess heap = {}, ReplyHolding holding = {}, RequestHolding requests = {});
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
