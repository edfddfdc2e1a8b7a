// Fuzzes the speech server's request reader. The first byte sets how the rest arrives (pieces of
// 1 to 256 bytes); the same bytes given whole must end in the same state with the same head and
// missing body bytes, a complete request's body must be exactly as long as its head declares, and
// nothing may be read past the limits.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "server/HttpRequest.hpp"

using corvane::server::RequestReader;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t piece = std::size_t(data[0]) + 1;
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);

  RequestReader pieces;
  for (std::size_t at = 0; at < bytes.size(); at += piece) {
    pieces.append(bytes.substr(at, std::min(piece, bytes.size() - at)));
  }
  RequestReader whole;
  whole.append(bytes);
  if (pieces.state() != whole.state()) __builtin_trap();
  if (pieces.headComplete() != whole.headComplete()) __builtin_trap();
  if (whole.headComplete()) {
    // What the server decides on the head alone: the same however the bytes came.
    if (whole.head() != pieces.head() || whole.unreadBodyBytes() != pieces.unreadBodyBytes()) __builtin_trap();
    if (whole.unreadBodyBytes() > corvane::server::kMaxBodyBytes) __builtin_trap();
    (void)corvane::server::expectsContinue(whole.head());
  }
  if (whole.state() == RequestReader::State::complete) {
    if (whole.head() != pieces.head() || whole.body() != pieces.body()) __builtin_trap();
    const auto declared = corvane::server::declaredBodyLength(whole.head());
    if (declared < 0 || std::size_t(declared) != whole.body().size()) __builtin_trap();
    if (whole.body().size() > corvane::server::kMaxBodyBytes) __builtin_trap();
  }
  return 0;
}
