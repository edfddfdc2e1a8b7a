/*
 * Runs a small scripted HTTP server on a background thread that the constructor starts and the
 * destructor stops and joins. Tests set replies from their own thread; the server thread logs each
 * complete request and copies the matching reply in one locked step, then sends it without the
 * lock. A reply set during a transfer therefore takes effect with the next request. The body has
 * no stated length and ends when the connection closes.
 */
#pragma once
// A fake OpenAI-compatible endpoint on 127.0.0.1 for tests: answers GET /v1/models and
// POST /v1/chat/completions with scripted replies (a streamed reply is sent in chunks, with a
// pause between them), one connection at a time, and records every request.

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

class FakeChatServer {
 public:
  struct Reply {
    int status = 200;
    std::string contentType = "application/json";
    std::vector<std::string> chunks;
    // Slept before each chunk but the first, and not before the endless part.
    std::chrono::milliseconds gap{0};
    // Sent again and again after the chunks, as fast as the client reads, until it stops
    // reading or `endlessBytes` have gone (a hostile or broken server); nothing when empty.
    std::string endless;
    // 1 GiB, far beyond the bounds a reader under test is expected to keep, yet finite so that a
    // reader without a bound still comes to an end.
    std::size_t endlessBytes = std::size_t(1) << 30;
  };
  struct Request {
    std::string method;
    std::string path;
    std::string body;
  };

  // Server-sent events carrying `deltas` as chat completion chunks, then [DONE].
  static Reply streamOf(const std::vector<std::string>& deltas) {
    Reply reply;
    reply.contentType = "text/event-stream";
    for (const auto& delta : deltas) {
      std::string escaped;
      for (const char c : delta) {
        // Only quotes and backslashes are escaped, so a delta must not hold control characters
        // such as a newline, which JSON forbids inside a string.
        if (c == '"' || c == '\\') escaped.push_back('\\');
        escaped.push_back(c);
      }
      reply.chunks.push_back("data: {\"choices\":[{\"index\":0,\"delta\":{\"content\":\"" + escaped + "\"}}]}\n\n");
    }
    // The end marker is a chunk of its own, so a test can drop or replace the last chunk to get a
    // stream that doesn't finish properly.
    reply.chunks.push_back("data: [DONE]\n\n");
    return reply;
  }
  static Reply json(int status, std::string body) {
    Reply reply;
    reply.status = status;
    reply.chunks = {std::move(body)};
    return reply;
  }

  FakeChatServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port; `getsockname` then reads back which one, so servers
    // running side by side don't collide.
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 16) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("the fake chat server cannot listen");
    }
    port_ = ntohs(address.sin_port);
    models_ = json(200, R"({"object":"list","data":[{"id":"tiny","object":"model"}]})");
    // Started last, once the listener, the port and the default model list are in place, because
    // the thread uses them at once.
    thread_ = std::thread([this] { serve(); });
  }

  ~FakeChatServer() {
    // The flag comes first so the loop can end, then the join, and the listener is closed last,
    // when no thread polls it any more.
    stopping_ = true;
    thread_.join();
    ::close(listener_);
  }

  int port() const noexcept { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  void setModels(Reply reply) {
    std::lock_guard lock(mutex_);
    models_ = std::move(reply);
  }
  void setChat(Reply reply) {
    std::lock_guard lock(mutex_);
    chat_ = std::move(reply);
  }
  // Returns a copy, so the caller can keep it while the server thread goes on adding requests.
  std::vector<Request> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  void serve() {
    while (!stopping_) {
      pollfd waiting{listener_, POLLIN, 0};
      // The 20 ms limit brings an idle loop back to check `stopping_`, so the destructor isn't
      // left waiting for a client.
      if (::poll(&waiting, 1, 20) <= 0) continue;
      const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) continue;
      handle(connection);
      ::close(connection);
    }
  }

  void handle(int connection) {
    std::string data;
    char chunk[4096];
    std::size_t headEnd;
    // The head may arrive in pieces, so reading goes on until the blank line. A client that leaves
    // before that is dropped without being logged.
    while ((headEnd = data.find("\r\n\r\n")) == std::string::npos) {
      const ssize_t n = ::recv(connection, chunk, sizeof chunk, 0);
      if (n <= 0) return;
      data.append(chunk, static_cast<std::size_t>(n));
    }
    std::size_t contentLength = 0;
    std::string lower = data.substr(0, headEnd);
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (const auto at = lower.find("content-length:"); at != std::string::npos) {
      // 15 is the length of "content-length:"; `stoul` skips the space after it and stops at the
      // line end, so " 42\r\n" gives 42. Without the header the body counts as empty.
      contentLength = std::stoul(lower.substr(at + 15));
    }
    // The 4 is the blank line's "\r\n\r\n". Part of the body may already have come in with the
    // head, so only the rest is read.
    while (data.size() < headEnd + 4 + contentLength) {
      const ssize_t n = ::recv(connection, chunk, sizeof chunk, 0);
      if (n <= 0) return;
      data.append(chunk, static_cast<std::size_t>(n));
    }
    Request request;
    const std::size_t space = data.find(' ');
    request.method = data.substr(0, space);
    // The text between the first two spaces: "POST /v1/models HTTP/1.1" gives "/v1/models".
    request.path = data.substr(space + 1, data.find(' ', space + 1) - space - 1);
    request.body = data.substr(headEnd + 4, contentLength);
    Reply reply;
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
      // Copied under the lock, so the pauses and slow sends below don't block a test that sets the
      // next reply.
      reply = request.path == "/v1/models" ? models_ : request.path == "/v1/chat/completions" ? chat_ : json(404, "");
    }
    const std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " Scripted\r\nContent-Type: " +
                             reply.contentType + "\r\nConnection: close\r\n\r\n";
    send(connection, head);
    for (std::size_t i = 0; i < reply.chunks.size(); ++i) {
      if (i > 0 && reply.gap.count() > 0) std::this_thread::sleep_for(reply.gap);
      if (!send(connection, reply.chunks[i])) return;
    }
    if (reply.endless.empty()) return;
    // Whole repeats are gathered into a block of at least 65,536 bytes to save system calls. The
    // 13 bytes of ": keep-alive\n" go in 5,042 times, which makes 65,546.
    std::string block;
    while (block.size() < 65536) block += reply.endless;
    // The limit is checked between blocks, so the total can pass `endlessBytes` by less than one
    // block.
    for (std::size_t sent = 0; sent < reply.endlessBytes && !stopping_; sent += block.size()) {
      if (!send(connection, block)) return;
    }
  }

  // False once the client has gone.
  static bool send(int connection, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
      // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise SIGPIPE
      // would end the test process. A short write is continued from where it stopped.
      const ssize_t n = ::send(connection, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<std::size_t>(n);
    }
    return true;
  }

  int listener_ = -1;
  int port_ = 0;
  // Atomic because the destructor sets it while the server thread reads it without the mutex.
  std::atomic<bool> stopping_{false};
  // Guards both replies and the request log; mutable so that `requests()` can lock it while const.
  mutable std::mutex mutex_;
  Reply models_;
  Reply chat_;
  std::vector<Request> requests_;
  std::thread thread_;
};

}  // namespace testsupport
