// Fuzzes the custom vocabulary readers (the JSON form and one term a line, chosen by the first byte
// as the app chooses). Checked: only CustomVocabularyError leaves them; every weight and setting
// they accept is finite; minimum similarities lie in [0, 1].
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "fuzz/FuzzFile.hpp"
#include "speech/asr/ctc/CustomVocabulary.hpp"

using vocastrand::asr::ctc::CustomVocabularyContext;
using vocastrand::asr::ctc::CustomVocabularyError;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto file = fuzzsupport::writeInput(data, size, "vocabulary.txt");
  CustomVocabularyContext context;
  try {
    context = CustomVocabularyContext::loadVocabularyFile(file);
  } catch (const CustomVocabularyError&) {
    return 0;
  }
  for (const float value : {context.alpha, context.minCtcScore, context.minSimilarity, context.minCombinedConfidence}) {
    if (!std::isfinite(value)) __builtin_trap();
  }
  for (const auto& term : context.terms) {
    if (term.text.empty()) __builtin_trap();
    if (term.weight && !std::isfinite(*term.weight)) __builtin_trap();
    if (term.minSimilarity && !(*term.minSimilarity >= 0.0F && *term.minSimilarity <= 1.0F)) __builtin_trap();
  }
  return 0;
}
