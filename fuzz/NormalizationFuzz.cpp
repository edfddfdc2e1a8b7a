// Fuzzes the normalization library's C interface. The first byte picks the function (and for the
// grammar normalization the language), the rest is the text. Checked: well-formed text always gets
// a well-formed answer, ill-formed text always gets NULL, and custom rules added from the input
// are counted and removed again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "normalization/nemo.h"
#include "normalization/src/utf8.hpp"

namespace {

constexpr const char* kLanguages[] = {"en", "zh", "ja", "fr", "es", "de", "hi"};
constexpr std::size_t kLanguageCount = sizeof(kLanguages) / sizeof(kLanguages[0]);

void check(char* result, std::string_view input) {
  const bool wellFormed = utf8::valid(input);
  if (wellFormed != (result != nullptr)) {
    __builtin_trap();  // an answer for ill-formed text, or none for well-formed text
  }
  if (result != nullptr && !utf8::valid(result)) __builtin_trap();
  nemo_free_string(result);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const unsigned choice = data[0];
  // The text ends at the first NUL byte, as the C interface reads it.
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  const char* input = text.c_str();
  const std::string_view seen(input);
  const unsigned function = choice % 16;
  if (function < kLanguageCount) {
    check(nemo_tn_fst(input, kLanguages[function]), seen);
  } else if (function == 7) {
    check(nemo_tn_normalize(input), seen);
  } else if (function == 8) {
    check(nemo_tn_normalize_sentence(input), seen);
  } else if (function == 9) {
    check(nemo_normalize(input), seen);
  } else if (function == 10) {
    check(nemo_normalize_sentence(input), seen);
  } else if (function == 11) {
    // The high bits of the first byte give the options.
    check(nemo_normalize_sentence_with_options(input, choice & 0x10, (choice >> 5) * 3, choice & 0x20), seen);
  } else {
    // "spoken<TAB>written<TAB>sentence": a custom rule, then a sentence read with it.
    const std::size_t first = text.find('\t');
    const std::size_t second = first == std::string::npos ? std::string::npos : text.find('\t', first + 1);
    if (second == std::string::npos) return 0;
    const std::string spoken = text.substr(0, first);
    const std::string written = text.substr(first + 1, second - first - 1);
    const std::string sentence = text.substr(second + 1);
    const std::uint32_t before = nemo_rule_count();
    nemo_add_rule(spoken.c_str(), written.c_str());
    check(nemo_normalize_sentence(sentence.c_str()), sentence.c_str());
    if (nemo_rule_count() > before + 1) __builtin_trap();
    nemo_remove_rule(spoken.c_str());
    nemo_clear_rules();
    if (nemo_rule_count() != 0) __builtin_trap();
  }
  return 0;
}
