/*
 * Turns the bytes of a connection into one request, however they are split between reads. append()
 * looks for the end of the head, decodes the head once and picks from its headers how the body is
 * measured: by a declared length or by chunks. A declared body stays in the buffer and is only
 * counted, while readChunks() moves chunk data into a string of its own and keeps its place
 * between calls. Completion and refusal are final, and the refusal's kind is worked out afterwards
 * from how far parsing came.
 */
#include "server/HttpRequest.hpp"

#include <vector>

#include "speech/foundation/StringUtils.hpp"
#include "speech/text/Utf8.hpp"

namespace corvane::server {
namespace {

constexpr std::string_view kHeadEnd = "\r\n\r\n";
constexpr std::string_view kLengthHeader = "content-length:";
constexpr std::string_view kExpectHeader = "expect:";
constexpr std::string_view kTransferEncodingHeader = "transfer-encoding:";
// The longest chunk-size line (with its extensions) or trailer line taken.
constexpr std::size_t kMaxChunkLineBytes = 4096;

bool startsWithLengthHeader(std::string_view line) {
  // Lower-casing may change byte lengths (and maps a few non-ASCII letters onto ASCII ones), so
  // the whole line is lower-cased before its start is compared.
  return vocastrand::text::lowercased(line).starts_with(kLengthHeader);
}

// The value of the first header line (after the request line) that starts with `name` (lower case,
// with its colon), lower-cased and trimmed; none when no line does.
std::optional<std::string> firstHeaderValue(const std::vector<std::string_view>& lines, std::string_view name) {
  using namespace vocastrand::text;
  // Starts at 1 because headLines() drops empty lines, which leaves the request line at index 0.
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::string line = lowercased(lines[i]);
    if (line.starts_with(name)) return trimSpacesAndTabs(std::string_view(line).substr(name.size()));
  }
  return std::nullopt;
}

}  // namespace

// The views point into `head`, so its text must outlive them. A head that ends in CR LF yields one
// last empty piece, which is dropped like the others.
std::vector<std::string_view> headLines(std::string_view head) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start <= head.size()) {
    const std::size_t end = head.find("\r\n", start);
    const std::string_view line = head.substr(start, end == std::string_view::npos ? head.size() - start : end - start);
    if (!line.empty()) lines.push_back(line);
    if (end == std::string_view::npos) break;
    start = end + 2;
  }
  return lines;
}

std::int64_t declaredBodyLength(std::string_view head) {
  using namespace vocastrand::text;
  // The first matching line decides, even when its value is unusable. "Content-Length: 12" splits
  // into "Content-Length" and " 12", which gives 12; "Content-Length: -5" gives 0. The result is
  // never negative, and append() relies on that.
  for (std::string_view line : headLines(head)) {
    if (!startsWithLengthHeader(line)) continue;
    const std::vector<std::string> pieces = splitDroppingEmpty(line, ':');
    if (pieces.size() < 2) return 0;
    const std::optional<std::int64_t> value =
        vocastrand::StringUtils::parseDecimalInteger(trimSpacesAndTabs(pieces[1]));
    return value && *value > 0 ? *value : 0;
  }
  return 0;
}

bool declaresChunkedBody(std::string_view head) {
  return firstHeaderValue(headLines(head), kTransferEncodingHeader) == "chunked";
}

bool expectsContinue(std::string_view head) {
  const std::vector<std::string_view> lines = headLines(head);
  if (lines.empty() || lines.front().ends_with(" HTTP/1.0")) return false;
  return firstHeaderValue(lines, kExpectHeader) == "100-continue";
}

RequestReader::State RequestReader::append(std::string_view bytes) {
  if (state_ != State::incomplete) return state_;
  // The terminator may be split between two reads, so the search steps back three bytes: with
  // "\r\n\r" held and "\n" arriving, it is still found. Older bytes are not searched again, which
  // keeps a head that trickles in cheap.
  const std::size_t searchFrom = buffer_.size() >= kHeadEnd.size() - 1 ? buffer_.size() - (kHeadEnd.size() - 1) : 0;
  buffer_.append(bytes);
  if (!bodyStart_) {
    const std::size_t end = buffer_.find(kHeadEnd, searchFrom);
    if (end == std::string::npos) {
      // Even if the terminator came next, the head would be over its limit.
      if (buffer_.size() >= kMaxHeadBytes + kHeadEnd.size()) state_ = State::refused;
      return state_;
    }
    if (end > kMaxHeadBytes) return state_ = State::refused;
    head_ = vocastrand::text::repairUtf8(std::string_view(buffer_).substr(0, end));
    chunked_ = declaresChunkedBody(head_);
    // Never negative, so the cast to unsigned below cannot turn it into a huge number.
    const std::int64_t length = chunked_ ? 0 : declaredBodyLength(head_);
    // Returns with head_ filled but bodyStart_ unset. The filled head_ is how refusalKind() and
    // refusal() tell a body over its limit from a head over its limit.
    if (static_cast<std::uint64_t>(length) > kMaxBodyBytes) return state_ = State::refused;
    bodyStart_ = end + kHeadEnd.size();
    bodyLength_ = static_cast<std::size_t>(length);
  }
  if (chunked_) return state_ = readChunks();
  // With no declared length bodyLength_ is 0, so the request is complete as soon as its head is.
  if (buffer_.size() - *bodyStart_ >= bodyLength_) state_ = State::complete;
  return state_;
}

// `position` moves only past what has been fully handled, and the erase at the end removes
// everything before it. Undecoded bytes therefore always begin at bodyStart_, where the next call
// resumes.
RequestReader::State RequestReader::readChunks() {
  std::size_t position = *bodyStart_;
  State state = State::incomplete;
  while (state == State::incomplete) {
    const std::size_t lineEnd = buffer_.find("\r\n", position);
    // The line may still be arriving, so wait for more, but only while it is within the limit;
    // otherwise a line that never ends would grow the buffer without bound.
    if (lineEnd == std::string::npos && buffer_.size() - position <= kMaxChunkLineBytes) break;
    if (lineEnd == std::string::npos || lineEnd - position > kMaxChunkLineBytes) {
      chunksBroken_ = true;
      state = State::refused;
      break;
    }
    const std::string_view line = std::string_view(buffer_).substr(position, lineEnd - position);
    if (lastChunkMet_) {  // the trailer's lines, up to an empty one
      position = lineEnd + 2;
      if (line.empty()) state = State::complete;
      continue;
    }
    // The size in hexadecimal, then perhaps blanks and ";" extensions, which are not looked at.
    const std::string_view digits = line.substr(0, line.find_first_of(" \t;"));
    std::size_t size = 0;
    // Eight digits at most keep the value within 32 bits, so std::stoul cannot throw: "1A;x=1" is
    // cut to "1A" and gives 26.
    const bool hex = !digits.empty() && digits.size() <= 8 &&
                     digits.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos;
    if (!hex) {
      chunksBroken_ = true;
      state = State::refused;
      break;
    }
    size = std::stoul(std::string(digits), nullptr, 16);
    if (size == 0) {
      // Kept in a member because the trailer may come in a later append(); from here on lines are
      // skipped, not read as sizes.
      lastChunkMet_ = true;
      position = lineEnd + 2;
      continue;
    }
    // Each chunk passes this check before it is appended, so the subtraction cannot wrap below
    // zero.
    if (size > kMaxBodyBytes - chunkedBody_.size()) {
      state = State::refused;
      break;
    }
    const std::size_t dataStart = lineEnd + 2;
    // Waits for the data and its closing CR LF together. `position` still points at the size line,
    // which is parsed again on the next call.
    if (buffer_.size() < dataStart + size + 2) break;
    if (std::string_view(buffer_).substr(dataStart + size, 2) != "\r\n") {
      chunksBroken_ = true;
      state = State::refused;
      break;
    }
    chunkedBody_.append(buffer_, dataStart, size);
    position = dataStart + size + 2;
  }
  // What has been decoded is no longer held twice.
  buffer_.erase(*bodyStart_, position - *bodyStart_);
  return state;
}

RequestReader::Refusal RequestReader::refusalKind() const noexcept {
  if (state_ != State::refused) return Refusal::none;
  if (head_.empty()) return Refusal::headTooLong;
  return chunksBroken_ ? Refusal::brokenChunks : Refusal::bodyTooLong;
}

std::string RequestReader::refusal() const {
  if (state_ != State::refused) return {};
  if (head_.empty()) {  // the head never ended within its limit
    return "The request's head is longer than " + std::to_string(kMaxHeadBytes) + " bytes.\n";
  }
  if (chunksBroken_) return "The request's chunked body does not follow the chunk format.\n";
  return "The request's body is longer than " + std::to_string(kMaxBodyBytes) + " bytes.\n";
}

std::size_t RequestReader::unreadBodyBytes() const noexcept {
  // A chunked body announces no total, so nothing can be counted as missing.
  if (!bodyStart_ || chunked_) return 0;
  const std::size_t arrived = buffer_.size() - *bodyStart_;
  return arrived >= bodyLength_ ? 0 : bodyLength_ - arrived;
}

std::string_view RequestReader::body() const noexcept {
  if (state_ != State::complete) return {};
  if (chunked_) return chunkedBody_;
  // Cuts at the declared length, which leaves out bytes that came after the body. The view lasts
  // only as long as the reader.
  return std::string_view(buffer_).substr(*bodyStart_, bodyLength_);
}

}  // namespace corvane::server
