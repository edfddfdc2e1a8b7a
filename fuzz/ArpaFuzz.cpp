// Fuzzes the ARPA language model reader and its scoring. Checked: a file that opens never makes the
// reader fail; the scores of a few words, known or not, with and without a previous word, are
// numbers (never NaN).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/FuzzFile.hpp"
#include "speech/asr/ctc/ArpaLanguageModel.hpp"

using vocastrand::asr::ctc::ARPALanguageModel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto model = ARPALanguageModel::load(fuzzsupport::writeInput(data, size, "model.arpa"));
  std::size_t checked = 0;
  for (const auto& [word, entry] : model.unigrams) {
    if (++checked > 8) break;
    if (std::isnan(model.score(word)) || std::isnan(model.score(word, word))) __builtin_trap();
  }
  if (std::isnan(model.score("unheard-of")) || std::isnan(model.score("unheard-of", std::string("also-unheard")))) {
    __builtin_trap();
  }
  return 0;
}
