#include "server/HttpRequest.hpp"

#include <vector>

#include "speech/foundation/StringUtils.hpp"
#include "speech/text/Utf8.hpp"

namespace corvane::server {
namespace {

constexpr std::string_view kHeadEnd = "\r\n\r\n";
constexpr std::string_view kLengthHeader = "content-length:";
constexpr std::string_view kExpectHeader = "expect:";

bool startsWithLengthHeader(std::string_view line) {
  // Lower-casing may change byte lengths (and maps a few non-ASCII letters onto ASCII ones), so
  // the whole line is lower-cased before its start is compared.
  return vocastrand::text::lowercased(line).starts_with(kLengthHeader);
}

}  // namespace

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

bool expectsContinue(std::string_view head) {
  using namespace vocastrand::text;
  const std::vector<std::string_view> lines = headLines(head);
  if (lines.empty() || lines.front().ends_with(" HTTP/1.0")) return false;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::string line = lowercased(lines[i]);
    if (line.starts_with(kExpectHeader)) return trimSpacesAndTabs(std::string_view(line).substr(kExpectHeader.size())) == "100-continue";
  }
  return false;
}

RequestReader::State RequestReader::append(std::string_view bytes) {
  if (state_ != State::incomplete) return state_;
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
    const std::int64_t length = declaredBodyLength(head_);
    if (static_cast<std::uint64_t>(length) > kMaxBodyBytes) return state_ = State::refused;
    bodyStart_ = end + kHeadEnd.size();
    bodyLength_ = static_cast<std::size_t>(length);
  }
  if (buffer_.size() - *bodyStart_ >= bodyLength_) state_ = State::complete;
  return state_;
}

std::string RequestReader::refusal() const {
  if (state_ != State::refused) return {};
  if (head_.empty()) {  // the head never ended within its limit
    return "The request's head is longer than " + std::to_string(kMaxHeadBytes) + " bytes.\n";
  }
  return "The request's body is longer than " + std::to_string(kMaxBodyBytes) + " bytes.\n";
}

std::size_t RequestReader::unreadBodyBytes() const noexcept {
  if (!bodyStart_) return 0;
  const std::size_t arrived = buffer_.size() - *bodyStart_;
  return arrived >= bodyLength_ ? 0 : bodyLength_ - arrived;
}

std::string_view RequestReader::body() const noexcept {
  if (state_ != State::complete) return {};
  return std::string_view(buffer_).substr(*bodyStart_, bodyLength_);
}

}  // namespace corvane::server
