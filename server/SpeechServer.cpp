#include "server/SpeechServer.hpp"

#include <array>
#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <asio.hpp>

#include "server/ErrorText.hpp"
#include "server/HttpReply.hpp"
#include "server/HttpRequest.hpp"
#include "server/Routes.hpp"

namespace corvane::server {
namespace {

using asio::ip::tcp;
using namespace std::chrono_literals;

// Speech tasks that may run at once; the engine serialises its own work, so more threads only
// let more requests wait their turn.
constexpr unsigned kSpeechThreads = 8;
// After a reply the server stops sending and reads what the client still sends until the client
// closes, so that closing never resets a connection whose reply is still in flight. Bounded in
// time and bytes.
constexpr auto kLingerTime = 2s;
constexpr std::size_t kLingerBytes = 1024 * 1024;
// A listener that runs out of descriptors waits this long before accepting again.
constexpr auto kAcceptRetryDelay = 50ms;

struct Connection {
  explicit Connection(tcp::socket s) : socket(std::move(s)), lingerTimer(socket.get_executor()) {}
  tcp::socket socket;
  RequestReader reader;
  asio::steady_timer lingerTimer;
  std::size_t lingered = 0;
};
using ConnectionPtr = std::shared_ptr<Connection>;

bool isTransientAcceptError(const std::error_code& error) {
  return error == asio::error::connection_aborted || error == asio::error::no_descriptors ||
         error == asio::error::no_buffer_space || error == asio::error::no_memory ||
         error == std::errc::too_many_files_open_in_system || error == std::errc::protocol_error ||
         error == std::errc::operation_not_permitted || error == asio::error::interrupted ||
         error == asio::error::try_again;
}

bool wouldBlock(const std::error_code& error) {
  return error == asio::error::would_block || error == asio::error::try_again;
}

}  // namespace

struct SpeechServer::Impl {
  Impl(SpeechEngine& engine, LastRequestTime& last, std::uint16_t requestedPort)
      : engine(engine), last(last), acceptor(io), retryTimer(io), scratch(kMaxReadBytes) {
    const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), requestedPort);
    acceptor.open(endpoint.protocol());
    acceptor.set_option(tcp::acceptor::reuse_address(true));
    acceptor.bind(endpoint);
    acceptor.listen();
    boundPort = acceptor.local_endpoint().port();
  }

  SpeechEngine& engine;
  LastRequestTime& last;
  // Set by start(), before anything is accepted: the secret and the body of every 401 answer.
  std::string secret;
  std::string refusal;
  asio::io_context io{1};
  tcp::acceptor acceptor;
  asio::steady_timer retryTimer;
  asio::thread_pool speechTasks{kSpeechThreads};
  std::uint16_t boundPort = 0;
  std::function<void()> onListenerFailure;
  std::thread queue;
  // Read buffer of the queue: every read lands here before it is appended to its request.
  std::vector<char> scratch;

  void accept() {
    acceptor.async_accept([this](std::error_code error, tcp::socket socket) {
      if (error == asio::error::operation_aborted) return;
      if (error) {
        if (!isTransientAcceptError(error)) {
          if (onListenerFailure) onListenerFailure();
          return;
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
      receive(connection);
      accept();
    });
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
  // before that closes the connection without a reply; a head or body over its limit gets 400.
  void receive(const ConnectionPtr& connection) {
    readAvailable(connection, [this, connection](std::size_t n, std::error_code error) {
      if (n > 0) {
        switch (connection->reader.append(std::string_view(scratch.data(), n))) {
          case RequestReader::State::complete:
            return handle(connection);
          case RequestReader::State::refused:
            return send(connection, {kStatusBadRequest, "text/plain", connection->reader.refusal()});
          case RequestReader::State::incomplete:
            break;
        }
      }
      if (error) return close(connection);
      receive(connection);
    });
  }

  void handle(const ConnectionPtr& connection) {
    last.touch();
    Route route = chooseRoute(connection->reader.head(), connection->reader.body(), secret);
    if (std::holds_alternative<ModelListRoute>(route)) {
      return send(connection, {kStatusOK, "application/json", std::string(kModelList)});
    }
    if (auto* speech = std::get_if<SpeechRoute>(&route)) {
      return asio::post(speechTasks, [this, connection, speech = std::move(*speech)]() mutable {
        speak(connection, std::move(speech));
      });
    }
    if (std::holds_alternative<UnauthorizedRoute>(route)) {
      return send(connection, {kStatusUnauthorized, "text/plain", refusal});
    }
    send(connection, {kStatusBadRequest, "text/plain", {}});
  }

  // A speech task, on a speech thread: synthesise, convert, and hand the reply to the queue.
  void speak(const ConnectionPtr& connection, SpeechRoute request) {
    Reply reply;
    try {
      const std::vector<float> samples = engine.synthesize(request.input, request.voice);
      reply = {kStatusOK, "audio/pcm", pcmBody(samples)};
      last.touch();
    } catch (...) {
      reply = {kStatusServerError, "text/plain", errorTextForm(std::current_exception())};
    }
    asio::post(io, [this, connection, reply = std::move(reply)]() mutable { send(connection, std::move(reply)); });
  }

  // One send of head and body together; once it is done (or failed) the connection closes.
  void send(const ConnectionPtr& connection, Reply reply) {
    auto message = std::make_shared<std::pair<std::string, std::string>>(
        replyHead(reply.status, reply.contentType, reply.body.size()), std::move(reply.body));
    const std::array<asio::const_buffer, 2> buffers{asio::buffer(message->first), asio::buffer(message->second)};
    asio::async_write(connection->socket, buffers, [this, connection, message](std::error_code error, std::size_t) {
      if (error) return close(connection);
      lingerAndClose(connection);
    });
  }

  void lingerAndClose(const ConnectionPtr& connection) {
    std::error_code ignored;
    connection->socket.shutdown(tcp::socket::shutdown_send, ignored);
    connection->lingerTimer.expires_after(kLingerTime);
    connection->lingerTimer.async_wait([this, connection](std::error_code error) {
      if (!error) close(connection);
    });
    drain(connection);
  }

  void drain(const ConnectionPtr& connection) {
    readAvailable(connection, [this, connection](std::size_t n, std::error_code error) {
      connection->lingered += n;
      if (error || connection->lingered > kLingerBytes) return close(connection);
      drain(connection);
    });
  }

  void close(const ConnectionPtr& connection) {
    std::error_code ignored;
    connection->lingerTimer.cancel();
    connection->socket.close(ignored);
  }
};

SpeechServer::SpeechServer(SpeechEngine& engine, LastRequestTime& last, std::uint16_t port)
    : impl_(std::make_unique<Impl>(engine, last, port)) {}

SpeechServer::~SpeechServer() {
  asio::post(impl_->io, [impl = impl_.get()] {
    std::error_code ignored;
    impl->acceptor.close(ignored);
    impl->retryTimer.cancel();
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
