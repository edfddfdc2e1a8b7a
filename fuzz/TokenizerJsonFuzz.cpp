// Fuzzes the reader of a BPE "tokenizer.json" and the encoder over what it read. Checked: the
// reader ends with BpeTokenizerError or the JSON parser's own error and nothing else; encoding a
// few texts never fails.
#include <cstddef>
#include <cstdint>

#include <nlohmann/json.hpp>

#include "fuzz/FuzzFile.hpp"
#include "speech/asr/ctc/BpeTokenizer.hpp"

using vocastrand::asr::ctc::BpeTokenizer;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)fuzzsupport::writeInput(data, size, "tokenizer.json");
  try {
    const BpeTokenizer tokenizer = BpeTokenizer::load(fuzzsupport::scratchFolder());
    (void)tokenizer.encode("hello world", false, true);
    (void)tokenizer.encode("e\xCC\x81t\xC3\xA9 \xE4\xBD\xA0\xE5\xA5\xBD 42");
  } catch (const vocastrand::asr::ctc::BpeTokenizerError&) {
  } catch (const nlohmann::json::exception&) {
  }
  return 0;
}
