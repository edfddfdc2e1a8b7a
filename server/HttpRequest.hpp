#pragma once
// Assembles one HTTP request from the bytes of a connection, as they arrive: the head runs up to
// the first CR LF CR LF, the body is as many bytes after it as the head's Content-Length names,
// or, when the head's Transfer-Encoding is "chunked", the chunks that follow it up to the last
// (empty) chunk and its trailer. Bytes beyond the body are never looked at. Heads over 64 KiB and
// bodies over 8 MiB are refused (answered with 431 and 413), and so is a chunked body that breaks
// the chunk format (400), so a client cannot make the server hold unbounded memory. The head is
// known before the body is read, so that a request the head already decides is answered without
// reading its body.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::server {

inline constexpr std::size_t kMaxHeadBytes = 64 * 1024;
inline constexpr std::size_t kMaxBodyBytes = 8 * 1024 * 1024;
// The most one read asks of a connection.
inline constexpr std::size_t kMaxReadBytes = 1024 * 1024;

// The lines of a head between CR LF pairs, empty lines dropped.
std::vector<std::string_view> headLines(std::string_view head);

// The body length a head declares: the first header line whose lower-cased text begins with
// "content-length:", split at every ":" with empty pieces dropped, the second piece trimmed of
// spaces, tabs and other space separators, read as a signed decimal integer. 0 when there is no
// such line or piece, when the piece is no decimal integer, and when the number is negative.
std::int64_t declaredBodyLength(std::string_view head);

// Whether the head's body comes in chunks: its first Transfer-Encoding header's value, trimmed
// and lower-cased, is "chunked" (then any Content-Length is not looked at).
bool declaresChunkedBody(std::string_view head);

// Whether the client waits for "100 Continue" before it sends its body: the head's first header
// line whose lower-cased text begins with "expect:" has the value "100-continue" (in any case,
// trimmed of blanks). An HTTP/1.0 request's expectation is ignored, as HTTP/1.1 says.
bool expectsContinue(std::string_view head);

// The interim response that lets such a client send its body.
inline constexpr std::string_view kContinueResponse = "HTTP/1.1 100 Continue\r\n\r\n";

class RequestReader {
 public:
  enum class State {
    incomplete,  // more bytes are needed
    complete,    // head and body are here
    refused,     // the head or the declared body is over its limit, or the chunks are broken
  };

  // Adds bytes read from the connection and tells where the request stands. Once complete or
  // refused, further bytes are ignored.
  State append(std::string_view bytes);
  State state() const noexcept { return state_; }

  // Whether the head is whole (the body may still be to come).
  bool headComplete() const noexcept { return bodyStart_.has_value(); }
  // Valid once the head is whole: the head decoded as UTF-8 (ill-formed bytes as U+FFFD).
  const std::string& head() const noexcept { return head_; }
  // Valid once complete: the body.
  std::string_view body() const noexcept;
  // The bytes held so far.
  std::size_t bufferedBytes() const noexcept { return buffer_.size(); }
  // The memory they take (the buffer grows ahead of them).
  std::size_t heldBytes() const noexcept { return buffer_.capacity(); }
  // Once the head is whole: how many bytes of the declared body have not arrived yet.
  std::size_t unreadBodyBytes() const noexcept;
  // Once refused: which limit or rule the request broke, as the answer's text.
  std::string refusal() const;
  enum class Refusal { none, headTooLong, bodyTooLong, brokenChunks };
  // Once refused: why.
  Refusal refusalKind() const noexcept;

 private:
  // Moves the whole chunks after the head into chunkedBody_ (the buffer keeps only what is not
  // decoded yet); complete after the last chunk's trailer, refused on a broken chunk or a body
  // over its limit.
  State readChunks();

  std::string buffer_;
  std::string head_;
  std::optional<std::size_t> bodyStart_;
  std::size_t bodyLength_ = 0;
  bool chunked_ = false;
  bool chunksBroken_ = false;
  // The chunks' data so far, and whether the last chunk has been met (its trailer comes next).
  std::string chunkedBody_;
  bool lastChunkMet_ = false;
  State state_ = State::incomplete;
};

}  // namespace corvane::server
