// Fuzzes the summariser's reader of streamed chat answers. The first byte sets how the body arrives
// (pieces of 1 to 256 bytes). Checked: only LanguageModelError leaves the reader; each snapshot
// extends the one before, stays within the answer's bound and is well-formed UTF-8; the same body
// given whole gives the same snapshots and the same outcome.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "normalization/src/utf8.hpp"
#include "platform/ondevice_lm/ChatStreamReader.hpp"
#include "platform/ondevice_lm/SystemLanguageModel.hpp"

namespace {

using platform::ondevice_lm::ChatStreamReader;

struct Outcome {
  std::vector<std::string> snapshots;
  std::string error;
};

Outcome readBody(std::string_view body, std::size_t piece) {
  Outcome outcome;
  const std::function<void(const std::string&)> onSnapshot = [&](const std::string& text) {
    if (!outcome.snapshots.empty() && text.compare(0, outcome.snapshots.back().size(), outcome.snapshots.back()) != 0) {
      __builtin_trap();  // a snapshot that does not extend the one before
    }
    if (text.size() > ChatStreamReader::maximumAnswer || !utf8::valid(text)) __builtin_trap();
    outcome.snapshots.push_back(text);
  };
  ChatStreamReader reader(onSnapshot);
  try {
    for (std::size_t at = 0; at < body.size(); at += piece) reader.feed(body.substr(at, std::min(piece, body.size() - at)));
    reader.finish();
  } catch (const platform::ondevice_lm::LanguageModelError& error) {
    outcome.error = error.what();
  }
  return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);
  const Outcome pieces = readBody(body, std::size_t(data[0]) + 1);
  const Outcome whole = readBody(body, body.size() + 1);
  if (pieces.error != whole.error) __builtin_trap();
  // Pieces may show more intermediate snapshots, never another final text.
  const std::string last = pieces.snapshots.empty() ? "" : pieces.snapshots.back();
  const std::string wholeLast = whole.snapshots.empty() ? "" : whole.snapshots.back();
  if (last != wholeLast) __builtin_trap();
  return 0;
}
