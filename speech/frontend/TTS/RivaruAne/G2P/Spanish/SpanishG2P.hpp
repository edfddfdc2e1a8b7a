#pragma once
// Spanish text to the phoneme string of the Spanish Rivaru voice, by rule: letters become phones
// (Castilian distinction: c before a front vowel and z are θ), words are syllabified, the stressed
// syllable comes from a written accent or the ending, stress marks stand before the stressed
// vowel, b/d/ɡ become fricatives except after a pause or a nasal, and nasals and final d
// assimilate across word boundaries. A small exception lexicon may give whole words.
//
// Stateless and pure: every function may run on any thread, concurrently.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "speech/frontend/TTS/RivaruAne/G2P/RivaruAneLexicon.hpp"

namespace vocastrand::frontend {

class SpanishG2P {
 public:
  enum class Stress { primary, secondary, none };
  enum class SegmentKind { consonant, vowel, glide };

  struct Token {
    std::string text;
    bool isWord = false;
    bool operator==(const Token&) const = default;
  };
  struct Segment {
    std::u32string phone;  // one phone; empty for an inner h, which keeps vowels apart
    SegmentKind kind = SegmentKind::consonant;
    bool accented = false;  // written with an acute accent: fixes the stress
  };
  struct Syllable {
    std::vector<std::size_t> onset;
    std::vector<std::size_t> nucleus;
    std::vector<std::size_t> coda;
  };

  static std::string phonemize(std::string_view text, const RivaruAneLexicon& lexicon);
  static std::string phonemizeWord(std::string_view word, Stress stress);
  static std::string spell(std::string_view word);
  static bool isAcronym(std::string_view text);
  static std::vector<Token> tokenize(std::string_view text);
  static std::u32string foldForeign(std::u32string_view word);
  static std::vector<Segment> segment(std::u32string_view letters);
  // Revises glide/vowel decisions in `segments`; none when the word has no nucleus.
  static std::optional<std::vector<Syllable>> syllabify(std::vector<Segment>& segments);
  static std::size_t stressedSyllable(std::u32string_view word, const std::vector<Segment>& segments,
                                      const std::vector<Syllable>& syllables);
  // The nucleus split where the stress mark goes: (before the mark, after the mark).
  static std::pair<std::u32string, std::u32string> nucleus(const Syllable& syllable, const std::vector<Segment>& segments);
  static std::u32string applyAllophones(std::u32string_view phonemes, std::optional<char32_t> previous, bool firstPhoneOnly);
};

}  // namespace vocastrand::frontend
