#include "server/SpeechServer.hpp"

#include <chrono>
#include <list>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <asio.hpp>

#include "platform/core/DomainError.hpp"
#include "server/ErrorText.hpp"
#include "server/HttpReply.hpp"
#include "server/HttpRequest.hpp"
#include "server/LongReplySlots.hpp"
#include "server/Routes.hpp"

namespace corvane::server {
namespace {

using asio::ip::tcp;
using namespace std::chrono_literals;

// Speech tasks that may run at once: the engine lets the requests in flight take turns chunk by
// chunk, the one that has had least model time first, and a request beyond these waits for a
// thread before its first turn.
// A waiting task holds a thread that sleeps, so there are enough for a short request to find one
// beside many long ones whose clients are slow to take their replies.
constexpr unsigned kSpeechThreads = 64;
// After a reply the server stops sending and reads what the client still sends until the client
// closes, so that closing never resets a connection whose reply is still in flight. Bounded in
// time and bytes (a reply sent before the body was read also takes the rest of the declared body:
// a client that does not wait for an answer before sending its body still gets to read it). What
// is read is dropped at once, so it costs no memory.
constexpr auto kLingerTime = 2s;
constexpr std::size_t kLingerBytes = 1024 * 1024;
// A request that has buffered more than this counts as work that holds memory (see
// FreedMemoryReturn) until it is dropped; ordinary requests are far smaller, so the many small
// ones (the model list at thousands a second) never make the server look at its heap.
constexpr std::size_t kLargeRequestBytes = kMaxHeadBytes;
// The most one write of a reply hands to the socket.
constexpr std::size_t kMaxWriteBytes = 4 * 1024 * 1024;
// A listener that cannot accept for want of memory or descriptors (with no connection waiting for
// its request to give one up) waits this long before accepting again.
constexpr auto kAcceptRetryDelay = 50ms;

struct Connection {
  explicit Connection(tcp::socket s) : socket(std::move(s)), timer(socket.get_executor()) {}
  tcp::socket socket;
  RequestReader reader;
  // The deadline of the connection's current phase (reading, replying, lingering); an expiry
  // closes it. Each arming has its own number, so that an expiry already on its way when the
  // timer is armed again is told apart and ignored.
  asio::steady_timer timer;
  std::uint64_t timerArming = 0;
  // Bytes read after the request: while it is spoken, and while the connection lingers.
  std::size_t extraBytes = 0;
  // The most bytes the connection lingers for.
  std::size_t lingerBytes = kLingerBytes;
  // Requested when the client goes while its speech is made.
  std::stop_source speechStop;
  // A speech task works for it and its reply has not begun (the queue watches the client).
  bool speaking = false;
  // It counts as a speech request in flight for the memory return.
  bool holdsSpeech = false;
  // Its request has buffered over kLargeRequestBytes, which counts as work in flight for the
  // memory return until the request is dropped.
  bool holdsLargeRequest = false;
  // Until its request's head is judged (from its acceptance on): its place among those connections
  // (the longest waiting first) and the bytes of the unfinished head counted for it.
  std::optional<std::list<std::shared_ptr<Connection>>::iterator> unauthenticatedPlace;
  std::size_t unauthenticatedBytes = 0;
};
using ConnectionPtr = std::shared_ptr<Connection>;

bool isTransientAcceptError(const std::error_code& error) {
  return error == asio::error::connection_aborted || error == asio::error::no_descriptors ||
         error == asio::error::no_buffer_space || error == asio::error::no_memory ||
         error == std::errc::too_many_files_open_in_system || error == std::errc::protocol_error ||
         error == std::errc::operation_not_permitted || error == asio::error::interrupted ||
         error == asio::error::try_again;
}

bool isDescriptorShortage(const std::error_code& error) {
  return error == asio::error::no_descriptors || error == std::errc::too_many_files_open_in_system;
}

bool wouldBlock(const std::error_code& error) {
  return error == asio::error::would_block || error == asio::error::try_again;
}

std::size_t bodyLength(const std::vector<std::string>& blocks) {
  std::size_t length = 0;
  for (const std::string& block : blocks) length += block.size();
  return length;
}

}  // namespace

struct SpeechServer::Impl {
  Impl(SpeechEngine& engine, LastRequestTime& last, std::uint16_t requestedPort, ServerTimings timings,
       HeapAccess heap, ReplyHolding holding, RequestHolding requests)
      : engine(engine),
        last(last),
        timings(timings),
        holding(holding),
        requests(requests),
        memory(std::move(heap)),
        longReplies(holding.longReplySlots),
        acceptor(io),
        retryTimer(io),
        idleTimer(io),
        scratch(kMaxReadBytes) {
    const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), requestedPort);
    acceptor.open(endpoint.protocol());
    acceptor.set_option(tcp::acceptor::reuse_address(true));
    acceptor.bind(endpoint);
    acceptor.listen();
    boundPort = acceptor.local_endpoint().port();
  }

  SpeechEngine& engine;
  LastRequestTime& last;
  const ServerTimings timings;
  const ReplyHolding holding;
  const RequestHolding requests;
  // Before the speech threads: their last tasks may still use them.
  FreedMemoryReturn memory;
  LongReplySlots longReplies;
  // Set by start(), before anything is accepted: the secret and the body of every 401 answer.
  std::string secret;
  std::string refusal;
  asio::io_context io{1};
  tcp::acceptor acceptor;
  asio::steady_timer retryTimer;
  // Runs out once no speech request or large request has ended for the idle time (see
  // noteWorkEnded); queue only, like the two values after it.
  asio::steady_timer idleTimer;
  bool idleTimerWaits = false;
  std::chrono::steady_clock::time_point lastHeavyWorkEnded;
  asio::thread_pool speechTasks{kSpeechThreads};
  std::uint16_t boundPort = 0;
  std::function<void()> onListenerFailure;
  std::thread queue;
  // Read buffer of the queue: every read lands here before it is appended to its request.
  std::vector<char> scratch;
  // The connections whose request's head has not been judged yet (so not known to carry the
  // secret), in the order they were accepted, and the bytes their unfinished heads hold together
  // (queue only; see RequestHolding).
  std::list<ConnectionPtr> unauthenticated;
  std::size_t unauthenticatedBytes = 0;

  void accept() {
    acceptor.async_accept([this](std::error_code error, tcp::socket socket) {
      if (error == asio::error::operation_aborted) return;
      if (error) {
        if (!isTransientAcceptError(error)) {
          if (onListenerFailure) onListenerFailure();
          return;
        }
        // Out of descriptors: the connection that has waited longest for its request to be judged
        // gives its own up, so that connections that never send (any local account may open
        // thousands) cannot keep the owner out until their deadlines.
        if (isDescriptorShortage(error) && !unauthenticated.empty()) {
          close(unauthenticated.front());
          return accept();
        }
        retryTimer.expires_after(kAcceptRetryDelay);
        retryTimer.async_wait([this](std::error_code waitError) {
          if (!waitError) accept();
        });
        return;
      }
      auto connection = std::make_shared<Connection>(std::move(socket));
      std::error_code ignored;
      connection->socket.non_blocking(true, ignored);
      connection->socket.set_option(tcp::no_delay(true), ignored);
      connection->unauthenticatedPlace = unauthenticated.insert(unauthenticated.end(), connection);
      armDeadline(connection, timings.requestDeadline);
      receive(connection);
      accept();
    });
  }

  // Closes the connection once `after` has passed, unless the deadline is armed again or the
  // connection closes first.
  void armDeadline(const ConnectionPtr& connection, std::chrono::steady_clock::duration after) {
    const std::uint64_t arming = ++connection->timerArming;
    connection->timer.expires_after(after);
    connection->timer.async_wait([this, connection, arming](std::error_code error) {
      if (!error && arming == connection->timerArming) close(connection);
    });
  }

  void disarmDeadline(const ConnectionPtr& connection) {
    ++connection->timerArming;
    connection->timer.cancel();
  }

  // Waits until the connection has bytes (or its end) to read, reads at most one scratch buffer
  // of them and hands over the count and the read's error (end of stream included).
  template <class Then>
  void readAvailable(const ConnectionPtr& connection, Then then) {
    connection->socket.async_wait(tcp::socket::wait_read, [this, connection, then](std::error_code error) mutable {
      if (error) return then(0, error);
      std::error_code readError;
      const std::size_t n = connection->socket.read_some(asio::buffer(scratch), readError);
      if (wouldBlock(readError)) return readAvailable(connection, std::move(then));
      then(n, readError);
    });
  }

  // Reads until the request is whole, then handles it; a peer that stops sending or a read error
  // before that closes the connection without a reply, and so does a request not whole by its
  // deadline; a head or body over its limit gets 400. The head is judged once, as soon as it is
  // whole (see headArrived): a route it decides is answered at once, without the body.
  void receive(const ConnectionPtr& connection) {
    readAvailable(connection, [this, connection](std::size_t n, std::error_code error) {
      if (n > 0) {
        const bool hadHead = connection->reader.headComplete();
        const RequestReader::State state = connection->reader.append(std::string_view(scratch.data(), n));
        noteRequestMemory(connection);
        if (state == RequestReader::State::refused) {
          Reply refused = refusedRequestReply(connection->reader.refusalKind(), connection->reader.refusal());
          dropRequest(connection);
          return send(connection, std::move(refused));
        }
        if (!hadHead && connection->reader.headComplete() && !headArrived(connection, state)) return;
        if (state == RequestReader::State::complete) {
          disarmDeadline(connection);
          return answer(connection, routeByBody(connection->reader.body()));
        }
        holdUnauthenticated(connection);
      }
      if (error) return close(connection);
      receive(connection);
    });
  }

  // The head is whole (`state` tells whether the body is too). A route the head decides
  // (everything but a speech request with the secret) is answered now: a body still to come is
  // never read into memory, so a client without the secret cannot make the server hold one.
  // Otherwise a client that waits for "100 Continue" before a body still to come is told to send
  // it. False when the connection reads no more request.
  bool headArrived(const ConnectionPtr& connection, RequestReader::State state) {
    if (std::optional<Route> route = routeByHead(connection->reader.head(), secret)) {
      disarmDeadline(connection);
      connection->lingerBytes += connection->reader.unreadBodyBytes();
      answer(connection, std::move(*route));
      return false;
    }
    forgetUnauthenticated(connection);
    if (state == RequestReader::State::incomplete && expectsContinue(connection->reader.head()) &&
        !sendContinue(connection)) {
      close(connection);
      return false;
    }
    return true;
  }

  // Counts what the connection's unfinished request holds while its secret is not known; past the
  // budget, the connections that have held theirs longest are closed (never this one, whose bytes
  // have just come, and none that holds nothing) until the rest fits. A whole head on a connection
  // still reading its request carried the secret (headArrived answers every other head, and its
  // connection reads no more request): what it holds no longer counts.
  void holdUnauthenticated(const ConnectionPtr& connection) {
    if (connection->reader.headComplete() || !connection->unauthenticatedPlace) return;
    const std::size_t held = connection->reader.heldBytes();
    unauthenticatedBytes = unauthenticatedBytes - connection->unauthenticatedBytes + held;
    connection->unauthenticatedBytes = held;
    for (auto next = unauthenticated.begin();
         unauthenticatedBytes > requests.unauthenticatedBytes && next != unauthenticated.end();) {
      const ConnectionPtr oldest = *next++;
      if (oldest != connection && oldest->unauthenticatedBytes > 0) close(oldest);
    }
  }

  void forgetUnauthenticated(const ConnectionPtr& connection) {
    if (!connection->unauthenticatedPlace) return;
    unauthenticated.erase(*connection->unauthenticatedPlace);
    connection->unauthenticatedPlace.reset();
    unauthenticatedBytes -= connection->unauthenticatedBytes;
    connection->unauthenticatedBytes = 0;
  }

  // Nothing has been sent on the connection yet, so its send buffer is empty and takes the few
  // bytes whole at once; a client that cannot take even them is dropped.
  static bool sendContinue(const ConnectionPtr& connection) {
    std::error_code error;
    const std::size_t sent = connection->socket.write_some(asio::buffer(kContinueResponse), error);
    return !error && sent == kContinueResponse.size();
  }

  // Answers the request's route; the request's own bytes are no longer needed (the route holds
  // what it uses of them) and go -- for a speech request once its speech counts as in flight, so
  // that the memory return does not hand back what the speech is about to take again.
  void answer(const ConnectionPtr& connection, Route route) {
    // A request refused for want of the secret does not put off the idle exit: clients that can
    // never be served (another state folder's, another account's) must not keep it alive for ever.
    if (!std::holds_alternative<UnauthorizedRoute>(route)) last.touch();
    auto* speech = std::get_if<SpeechRoute>(&route);
    if (speech) {
      connection->holdsSpeech = true;
      memory.requestBegan();
    }
    dropRequest(connection);
    if (speech) {
      connection->speaking = true;
      asio::post(speechTasks, [this, connection, speech = std::move(*speech),
                               stop = connection->speechStop.get_token()]() mutable {
        speak(connection, std::move(speech), stop);
      });
      return watchWhileSpeaking(connection);
    }
    send(connection, std::move(*immediateReply(route, refusal)));
  }

  // While its speech is made, the connection is read: bytes after the request are dropped (up to
  // the linger limit, then the connection is no longer watched); its end or an error means that
  // the client has gone, so the speech stops and the connection closes.
  void watchWhileSpeaking(const ConnectionPtr& connection) {
    readAvailable(connection, [this, connection](std::size_t n, std::error_code error) {
      if (!connection->speaking) return;  // the reply has begun
      connection->extraBytes += n;
      if (error) {
        connection->speechStop.request_stop();
        return close(connection);
      }
      if (connection->extraBytes <= kLingerBytes) watchWhileSpeaking(connection);
    });
  }

  // A speech task, on a speech thread: synthesise chunk by chunk into PCM blocks, and hand the
  // reply to the queue (none when the client has gone). Past the short length the reply waits for
  // a long-reply slot before its next chunk, and keeps it until its memory is gone.
  void speak(const ConnectionPtr& connection, SpeechRoute request, std::stop_token stop) {
    std::optional<Reply> reply;
    std::shared_ptr<void> slot;
    try {
      std::vector<std::string> blocks;
      std::size_t held = 0;
      engine.synthesizeChunks(
          request.input, request.voice,
          [&](std::span<const float> samples) {
            blocks.push_back(pcmBody(samples));
            held += blocks.back().size();
            if (!slot && held > holding.shortReplyBytes) {
              slot = longReplies.take(stop);
              platform::throwIfCancelled(slot == nullptr);
            }
          },
          stop);
      reply = Reply{kStatusOK, "audio/pcm", std::move(blocks)};
      last.touch();
    } catch (const platform::CancellationError&) {
      // The client has gone: there is no one to answer.
    } catch (...) {
      reply = serverErrorReply(errorTextForm(std::current_exception()));
    }
    asio::post(io, [this, connection, reply = std::move(reply), slot = std::move(slot)]() mutable {
      if (!reply) {
        finishSpeech(connection);
        return close(connection);
      }
      send(connection, std::move(*reply), std::move(slot));
    });
  }

  // One write of head and body; a client that takes none of it for the stall limit is dropped.
  // Once it is sent the connection lingers and closes; a failed send closes it at once. `slot`
  // (a long reply's) goes with the reply's memory.
  void send(const ConnectionPtr& connection, Reply reply, std::shared_ptr<void> slot = nullptr) {
    connection->speaking = false;
    if (!connection->socket.is_open()) return finishSpeech(connection);
    std::error_code ignored;
    connection->socket.cancel(ignored);  // ends the watch of a speech request
    auto message = std::make_shared<std::vector<std::string>>();
    message->reserve(reply.body.size() + 1);
    message->push_back(replyHead(reply.status, reply.contentType, bodyLength(reply.body), reply.allow));
    if (!reply.headOnly) {
      for (std::string& block : reply.body) message->push_back(std::move(block));
    }
    std::vector<asio::const_buffer> buffers;
    buffers.reserve(message->size());
    for (const std::string& block : *message) buffers.push_back(asio::buffer(block));
    armDeadline(connection, timings.replyStallLimit);
    asio::async_write(
        connection->socket, buffers,
        [this, connection](const std::error_code& error, std::size_t) -> std::size_t {
          // Called after every write that made progress: the stall limit starts again.
          if (error) return 0;
          armDeadline(connection, timings.replyStallLimit);
          return kMaxWriteBytes;
        },
        [this, connection, message, slot = std::move(slot)](std::error_code error, std::size_t) mutable {
          message.reset();  // the reply's memory goes before the memory return looks at the heap
          slot.reset();
          finishSpeech(connection);
          if (error) return close(connection);
          lingerAndClose(connection);
        });
  }

  void lingerAndClose(const ConnectionPtr& connection) {
    std::error_code ignored;
    connection->socket.shutdown(tcp::socket::shutdown_send, ignored);
    connection->extraBytes = 0;
    armDeadline(connection, kLingerTime);
    drain(connection);
  }

  void drain(const ConnectionPtr& connection) {
    readAvailable(connection, [this, connection](std::size_t n, std::error_code error) {
      connection->extraBytes += n;
      if (error || connection->extraBytes > connection->lingerBytes) return close(connection);
      drain(connection);
    });
  }

  void close(const ConnectionPtr& connection) {
    std::error_code ignored;
    disarmDeadline(connection);
    connection->socket.close(ignored);
    dropRequest(connection);
  }

  void noteRequestMemory(const ConnectionPtr& connection) {
    if (connection->holdsLargeRequest || connection->reader.bufferedBytes() <= kLargeRequestBytes) return;
    connection->holdsLargeRequest = true;
    memory.requestBegan();
  }

  // Frees what the connection's request holds (answered, refused or abandoned).
  void dropRequest(const ConnectionPtr& connection) {
    const bool heldBytes = connection->reader.bufferedBytes() > 0;
    connection->reader = RequestReader();
    forgetUnauthenticated(connection);
    if (connection->holdsLargeRequest) {
      connection->holdsLargeRequest = false;
      return memoryWorkEnded();
    }
    if (heldBytes) noteWorkEnded(false);
  }

  // A speech request is over (answered, failed or abandoned).
  void finishSpeech(const ConnectionPtr& connection) {
    if (!connection->holdsSpeech) return;
    connection->holdsSpeech = false;
    memoryWorkEnded();
  }

  // Work that held memory is over: the memory return hears of it on a speech thread (handing
  // memory back takes a moment), and the idle time starts again.
  void memoryWorkEnded() {
    asio::post(speechTasks, [this] { memory.requestEnded(); });
    noteWorkEnded(true);
  }

  // Memory goes back once the idle time has passed since the last heavy work (a speech request, a
  // large request) ended. Any other request also makes sure that a return comes, so that many
  // small requests at once leave nothing behind for good, but does not put off one that is due:
  // clients that poll the model list would otherwise keep a speech request's memory held.
  void noteWorkEnded(bool heavy) {
    const auto now = std::chrono::steady_clock::now();
    if (heavy || !idleTimerWaits) lastHeavyWorkEnded = now;
    if (idleTimerWaits) return;
    idleTimerWaits = true;
    waitForIdle(timings.idleBeforeMemoryReturn);
  }

  void waitForIdle(std::chrono::steady_clock::duration after) {
    idleTimer.expires_after(after);
    idleTimer.async_wait([this](std::error_code error) {
      if (error) {
        idleTimerWaits = false;
        return;
      }
      const auto due = lastHeavyWorkEnded + timings.idleBeforeMemoryReturn;
      if (const auto now = std::chrono::steady_clock::now(); now < due) return waitForIdle(due - now);
      idleTimerWaits = false;
      asio::post(speechTasks, [this] { memory.idle(); });
    });
  }
};

SpeechServer::SpeechServer(SpeechEngine& engine, LastRequestTime& last, std::uint16_t port, ServerTimings timings,
                           HeapAccess heap, ReplyHolding holding, RequestHolding requests)
    : impl_(std::make_unique<Impl>(engine, last, port, timings, std::move(heap), holding, requests)) {}

SpeechServer::~SpeechServer() {
  asio::post(impl_->io, [impl = impl_.get()] {
    std::error_code ignored;
    impl->acceptor.close(ignored);
    impl->retryTimer.cancel();
    impl->idleTimer.cancel();
  });
  impl_->speechTasks.join();
  impl_->io.stop();
  if (impl_->queue.joinable()) impl_->queue.join();
}

void SpeechServer::start(SpeechSecret secret, std::function<void()> onListenerFailure) {
  impl_->secret = std::move(secret.value);
  impl_->refusal = missingSecretMessage(secret.file);
  impl_->onListenerFailure = std::move(onListenerFailure);
  impl_->accept();
  impl_->queue = std::thread([impl = impl_.get()] {
    auto work = asio::make_work_guard(impl->io);
    impl->io.run();
  });
}

std::uint16_t SpeechServer::port() const { return impl_->boundPort; }

}  // namespace corvane::server
