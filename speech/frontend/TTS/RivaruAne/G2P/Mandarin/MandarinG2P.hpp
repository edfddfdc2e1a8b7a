#pragma once
// Mandarin text to the phoneme string of the Mandarin Rivaru voice: numbers written out,
// punctuation folded to the alphabet's own, the text cut by the user's lexicon, the pinyin
// phrase dictionary and the HMM word segmenter, each character read from the dictionaries,
// polyphones re-decided by the optional g2pW model, then erhua merging, tone sandhi and bopomofo
// spelling over every run between two punctuation or literal segments. Punctuation, spaces and
// text the dictionaries do not know pass through.
//
// A value: copies share the dictionaries, the segmenter and the model; only `customLexicon`
// changes, and a change affects that copy alone.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "speech/frontend/TTS/RivaruAne/G2P/Mandarin/MandarinCustomLexicon.hpp"
#include "speech/frontend/TTS/RivaruAne/G2P/Mandarin/MandarinJiebaHmm.hpp"
#include "speech/frontend/TTS/RivaruAne/G2P/Mandarin/MandarinPinyin.hpp"
#include "speech/frontend/TTS/RivaruAne/G2P/Mandarin/MandarinPinyinDict.hpp"
#include "speech/frontend/TTS/RivaruAne/G2P/Mandarin/MandarinPolyphoneModel.hpp"

namespace vocastrand::frontend {

class MandarinG2P {
 public:
  using Syllable = MandarinPinyinNormalizer::Syllable;

  struct Segment {
    enum class Kind { pinyin, syllables, punctuation, literal, disambiguated };
    Kind kind;
    std::vector<std::string> readings;  // pinyin: tone-marked readings, one per character
    std::vector<Syllable> syllables;    // syllables: a lexicon entry's; disambiguated: the one chosen
    std::string text;                   // pinyin and disambiguated: the source; punctuation, literal: itself
  };
  struct PolyphoneTarget {
    std::size_t segmentIdx;  // the pinyin segment holding the character
    std::size_t charPos;     // the character's index in the normalised text
  };
  struct SegmentResult {
    std::vector<Segment> segments;
    std::vector<PolyphoneTarget> targets;
  };

  MandarinG2P(MandarinPinyinDict dict, std::optional<MandarinJiebaHmm> jiebaHmm,
              std::shared_ptr<MandarinG2pwModel> g2pw);
  // Dictionary only: no segmenter, no polyphone model.
  MandarinG2P(MandarinPinyinDict dict, MandarinCustomLexicon customLexicon);

  MandarinCustomLexicon customLexicon;

  // Throws RivaruAneError::inputProcessingFailed: "(empty input)", or "Mandarin G2P produced no
  // phonemes for input '<text>'".
  std::string phonemize(std::string_view text) const;

  // At least one CJK ideograph (or 〇).
  static bool looksLikeHanzi(std::string_view text);
  // Full-width punctuation to the alphabet's own, whitespace runs to one space, ends trimmed.
  static std::string normalizeText(std::string_view text);

  SegmentResult segment(const std::vector<std::string_view>& chars) const;

 private:
  std::shared_ptr<const MandarinPinyinDict> dict_;
  std::shared_ptr<const MandarinJiebaHmm> jiebaHmm_;
  std::shared_ptr<MandarinG2pwModel> g2pw_;
};

}  // namespace vocastrand::frontend
