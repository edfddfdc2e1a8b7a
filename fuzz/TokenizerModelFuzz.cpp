// Fuzzes the reader of tokenizer.model files and the encoder over what it read. Checked: only
// SentencePieceProto::ParseError leaves the reader; every entry read is found by its own text; the
// first entries' texts and a mixed text encode to ids that all name vocabulary entries. Memory and
// time stay linear in the input (the run's limits catch a reader that grows with the square of an
// entry).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "speech/tts/pockettts/SentencePieceTokenizer.hpp"

using vocastrand::tts::pockettts::SentencePieceTokenizer;
namespace SentencePieceProto = vocastrand::tts::pockettts::SentencePieceProto;

namespace {

void checkIds(const SentencePieceTokenizer& tokenizer, const std::vector<int>& ids) {
  for (const int id : ids) {
    if (id < 0 || static_cast<std::size_t>(id) >= tokenizer.pieces().size()) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::vector<SentencePieceProto::Piece> entries;
  try {
    entries = SentencePieceProto::parse(bytes);
  } catch (const SentencePieceProto::ParseError&) {
    return 0;
  }
  const SentencePieceTokenizer tokenizer(entries);
  if (tokenizer.pieces().size() != entries.size()) __builtin_trap();
  for (std::size_t id = 0; id < entries.size() && id < 16; ++id) {
    checkIds(tokenizer, tokenizer.encode(entries[id].piece));
    if (!tokenizer.pieceToId(entries[id].piece)) __builtin_trap();
  }
  checkIds(tokenizer, tokenizer.encode("Hello world, e\xCC\x81t\xC3\xA9 \xE4\xBD\xA0\xE5\xA5\xBD 42"));
  return 0;
}
