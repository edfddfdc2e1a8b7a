#pragma once
// Mandarin readings and their spellings:
//  - MandarinPinyinNormalizer: tone-marked pinyin (zhōng, as the dictionaries store it) and
//    tone-digit pinyin (zhong1, as users write it) into syllables;
//  - MandarinBopomofoMap: a syllable spelled in the Mandarin Rivaru phoneme alphabet (bopomofo
//    initial, bopomofo or placeholder-ideograph final, optional ㄦ, tone digit), a polyphone label
//    read back into a syllable, and the punctuation the alphabet accepts;
//  - MandarinToneSandhi: the tone changes of 不, 一 and runs of third tones over a run of
//    syllables; MandarinToneSandhiPOS: the same rules aware of words and part-of-speech tags.
// All are stateless; the tables are built once on first use.

#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vocastrand::frontend {

struct MandarinPinyinNormalizer {
  struct Syllable {
    std::string base;  // pinyin letters without tone, ü written v
    int tone = 5;      // 1-4, 5 for the neutral tone
    bool erhua = false;          // carries r-colouring (spelled with a trailing ㄦ)
    bool isErhuaSuffix = false;  // an 儿 "er" that merges into the syllable before it
    bool operator==(const Syllable&) const = default;
  };

  // Tone-marked pinyin; never fails. Unmarked text is the neutral tone; no case folding.
  static Syllable normalize(std::string_view pinyin);
  // Tone-digit pinyin (base + one digit 1-5, letters a-z or ü); none when it is not that form.
  static std::optional<Syllable> parseDigitForm(std::string_view pinyin);
};

struct MandarinBopomofoMap {
  using Syllable = MandarinPinyinNormalizer::Syllable;
  using Table = std::map<std::string, std::string, std::less<>>;

  // The syllable in the phoneme alphabet, or none when the base has no spelling.
  static std::optional<std::string> encode(std::string_view base, int tone, bool erhua);
  static std::optional<std::string> encode(const Syllable& syllable) {
    return encode(syllable.base, syllable.tone, syllable.erhua);
  }
  // A bopomofo label with a tone mark or digit (ㄓㄨㄥˋ) as a syllable, or none.
  static std::optional<Syllable> decode(std::string_view bopomofo);

  // The 15 punctuation characters of the phoneme alphabet (the space included).
  static const std::set<char32_t>& allowedPunctuation();
  static bool isAllowedPunctuation(std::string_view character);

  static const std::vector<std::string>& initials();  // in the order they are tried
  static const Table& initialMap();                   // pinyin initial -> bopomofo
  static const Table& finalMap();                     // internal pinyin final -> token
  static const Table& bopomofoInitialMap();
  static const Table& bopomofoFinalMap();
  static const Table& standaloneFinalSpelling();      // final -> written form without initial
  static const Table& canonicalFinalForStandalone();  // written form -> final
};

struct MandarinToneSandhi {
  // 不 and 一 before the following tone, then every run of third tones: all but its last become
  // second tones. Word boundaries play no part.
  static void apply(std::vector<MandarinPinyinNormalizer::Syllable>& syllables);
};

struct MandarinToneSandhiPOS {
  // `words`: half-open syllable index ranges, one per word in order; `tags`: one part-of-speech
  // tag per word. A word list that does not fit the syllables (lengths differ, a range outside
  // the list or reversed) leaves them unchanged.
  static void apply(std::vector<MandarinPinyinNormalizer::Syllable>& syllables,
                    const std::vector<std::pair<std::size_t, std::size_t>>& words,
                    const std::vector<std::string>& tags);
};

}  // namespace vocastrand::frontend
