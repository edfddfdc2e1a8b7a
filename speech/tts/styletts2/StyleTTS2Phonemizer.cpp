/*
 * Resolves text word by word into phoneme pieces and joins them. The text is normalised and split
 * into grapheme clusters, then each word runs through a fixed chain in which the first stage to
 * answer wins: punctuation, letter-name override, lexicon, acronym spelling, G2P. The lookup
 * helpers return nullopt to hand a word on to the next stage. Shorthand is expanded as each answer
 * is taken, so punctuation and words passed on as their own letters keep their capitals. A single
 * resolved piece is enough for the whole text to succeed.
 */
#include "speech/tts/styletts2/StyleTTS2Phonemizer.hpp"

#include <unicode/uchar.h>

#include <algorithm>

#include "speech/foundation/ErrorText.hpp"
#include "speech/frontend/TTS/Shared/EnglishInitialisms.hpp"
#include "speech/frontend/TTS/Shared/EnglishTextNormalizer.hpp"
#include "speech/text/CanonicalText.hpp"
#include "speech/text/Graphemes.hpp"
#include "speech/text/Utf8.hpp"
#include "speech/tts/styletts2/StyleTTS2Error.hpp"
#include "speech/tts/styletts2/StyleTTS2TextCleaner.hpp"

namespace vocastrand::tts::styletts2 {

namespace {

using frontend::PhonemeLexicon;

// The match is case-sensitive, so a lower-case "a" or "o" stays a plain symbol. An empty view
// means "not shorthand". The views point at string literals and therefore stay valid after the
// return.
std::string_view shorthandExpansion(char32_t c) {
  switch (c) {
    case U'A': return "e\u026A";
    case U'I': return "a\u026A";
    case U'O': return "o\u028A";
    case U'W': return "a\u028A";
    case U'Y': return "\u0254\u026A";
    default: return {};
  }
}

// Only the first scalar of the cluster decides, so a letter followed by combining accents still
// counts as a letter and keeps its accents in the word.
bool isWordCharacter(std::string_view cluster) {
  const char32_t c = text::firstScalar(cluster);
  return text::isLetter(c) || text::isNumeric(c) || c == U'\'' || c == U'-';
}

bool isWhiteSpaceCluster(std::string_view cluster) { return text::isWhiteSpace(text::firstScalar(cluster)); }

// A cluster of several scalars, such as a mark with a variation selector, does not count. The set
// comes from the text cleaner, so the marks phonemize passes through are exactly the ones listed
// there.
bool isPunctuationCluster(std::string_view cluster) {
  if (text::scalarCount(cluster) != 1) return false;
  const char32_t c = text::firstScalar(cluster);
  for (const char32_t p : text::scalars(StyleTTS2TextCleaner::punctuation)) {
    if (p == c) return true;
  }
  return false;
}

// Digits and hyphens fail the letter test, so a word such as "B2B" is not taken for an acronym.
bool isUpperCaseLetter(std::string_view cluster) {
  const char32_t c = text::firstScalar(cluster);
  return text::isLetter(c) && u_isUUppercase(static_cast<UChar32>(c));
}

std::string joined(const std::vector<std::string>& tokens) {
  std::string text;
  for (const auto& token : tokens) text += token;
  return text;
}

// The entry's tokens, or nothing for a missing entry or an empty list; an empty table is skipped.
const std::vector<std::string>* entry(const PhonemeLexicon& table, const std::string& key) {
  // The returned pointer refers into the table itself, so it is valid only while that table lives
  // unchanged; callers join the tokens at once.
  if (table.empty()) return nullptr;
  const auto found = table.find(key);
  if (found == table.end() || found->second.empty()) return nullptr;
  return &found->second;
}

}  // namespace

StyleTTS2Phonemizer::StyleTTS2Phonemizer(PhonemeLexicon wordToPhonemes, PhonemeLexicon caseSensitiveWordToPhonemes)
    : StyleTTS2Phonemizer(std::move(wordToPhonemes), std::move(caseSensitiveWordToPhonemes),
                          frontend::G2PModel::shared(std::nullopt)) {}

StyleTTS2Phonemizer::StyleTTS2Phonemizer(PhonemeLexicon wordToPhonemes, PhonemeLexicon caseSensitiveWordToPhonemes,
                                         std::shared_ptr<frontend::G2PModel> g2p)
    : logger_("StyleTTS2Phonemizer"),
      wordToPhonemes_(std::move(wordToPhonemes)),
      caseSensitiveWordToPhonemes_(std::move(caseSensitiveWordToPhonemes)),
      g2p_(std::move(g2p)) {}

std::string StyleTTS2Phonemizer::expandMisakiShorthand(std::string_view text) {
  std::string out;
  // Most replacements turn one byte into three, so the 8 spare bytes cover about four diphthongs
  // before the string has to grow.
  out.reserve(text.size() + 8);
  std::size_t offset = 0;
  while (offset < text.size()) {
    const auto decoded = text::decodeScalar(text, offset);
    const std::string_view expansion = shorthandExpansion(decoded.value);
    if (!expansion.empty()) {
      out += expansion;
    } else {
      out.append(text.substr(offset, decoded.length));
    }
    offset += decoded.length;
  }
  return out;
}

// "Hi, you" gives "Hi", "," and "you", while "well-known" stays one word. No empty word is ever
// stored, because flush skips an empty buffer.
std::vector<std::string> StyleTTS2Phonemizer::splitWords(std::string_view text) {
  std::vector<std::string> words;
  std::string current;
  const auto flush = [&] {
    if (!current.empty()) words.push_back(std::move(current));
    // A moved-from string has an unspecified value, so it is cleared before the next word is
    // collected.
    current.clear();
  };
  for (const std::string_view cluster : text::graphemes(text)) {
    if (isWhiteSpaceCluster(cluster)) {
      flush();
    } else if (isWordCharacter(cluster)) {
      current.append(cluster);
    } else {
      flush();
      words.emplace_back(cluster);
    }
  }
  // The last word has no separator behind it and would be lost without this call.
  flush();
  return words;
}

// The hyphen that splitWords keeps is dropped here, so "Well-known" becomes "wellknown". A word
// made of hyphens alone gives an empty key.
std::string StyleTTS2Phonemizer::normalizeKey(std::string_view word) {
  std::string key;
  for (const char32_t c : text::scalars(text::lowercased(word))) {
    if (text::isLetter(c) || u_charType(static_cast<UChar32>(c)) == U_DECIMAL_DIGIT_NUMBER || c == U'\'') {
      text::appendUtf8(key, c);
    }
  }
  return key;
}

std::optional<std::string> StyleTTS2Phonemizer::lookupLexicon(const std::string& word) const {
  // The lexicon's keys are in NFC.
  const std::string exact = text::nfc(word);
  // The exact spelling comes first, so a capitalised entry wins over the one for the lower-cased
  // key. The tokens are returned with their shorthand still in place; phonemize expands it.
  if (const auto* tokens = entry(caseSensitiveWordToPhonemes_, exact)) return joined(*tokens);
  const std::string key = text::nfc(normalizeKey(word));
  if (key.empty()) return std::nullopt;
  if (const auto* tokens = entry(caseSensitiveWordToPhonemes_, key)) return joined(*tokens);
  if (const auto* tokens = entry(wordToPhonemes_, key)) return joined(*tokens);
  return std::nullopt;
}

// All or nothing: one letter without an entry gives up the whole word. The result is already
// expanded, unlike that of lookupLexicon, and its letters are separated by spaces, so "AI" yields
// two groups in one piece.
std::optional<std::string> StyleTTS2Phonemizer::spellAsLetterNames(std::string_view word) const {
  if (word.empty() || caseSensitiveWordToPhonemes_.empty()) return std::nullopt;
  std::string spelled;
  for (const std::string_view letter : text::graphemes(word)) {
    const auto* tokens = entry(caseSensitiveWordToPhonemes_, std::string(letter));
    if (tokens == nullptr) return std::nullopt;
    if (!spelled.empty()) spelled += ' ';
    spelled += expandMisakiShorthand(joined(*tokens));
  }
  return spelled;
}

std::string StyleTTS2Phonemizer::phonemize(std::string_view input) const {
  const std::string trimmed = text::trimWhitespaceAndNewlines(input);
  // White space alone returns here, before the check at the end that throws when nothing resolved.
  if (trimmed.empty()) return "";
  const std::vector<std::string> words =
      splitWords(frontend::EnglishTextNormalizer::normalizeForFrontend(trimmed));

  std::vector<std::string> pieces;
  int lexiconHits = 0;
  int g2pHits = 0;
  bool resolved = false;
  const auto& overrides = frontend::EnglishInitialisms::letterNameOverrides();
  for (const std::string& word : words) {
    if (word.empty()) continue;
    const auto clusters = text::graphemes(word);
    // Punctuation passes unchanged.
    if (std::all_of(clusters.begin(), clusters.end(), isPunctuationCluster)) {
      pieces.push_back(word);
      resolved = true;
      continue;
    }
    // Letter-name overrides.
    if (overrides.contains(word)) {
      // Tried ahead of the lexicon, because lookupLexicon also tries the lower-cased key and could
      // answer "US" with the entry for "us".
      if (auto spelled = spellAsLetterNames(word)) {
        pieces.push_back(std::move(*spelled));
        ++lexiconHits;
        resolved = true;
        continue;
      }
      logger_.notice("Letter-name override '" + word +
                     "' unspellable (missing per-letter lexicon entries); falling back to the bundled pronunciation");
    }
    // Lexicon.
    if (auto found = lookupLexicon(word)) {
      pieces.push_back(expandMisakiShorthand(*found));
      ++lexiconHits;
      resolved = true;
      continue;
    }
    // Acronyms of 2 to 5 capitals.
    if (clusters.size() >= 2 && clusters.size() <= 5 && std::all_of(clusters.begin(), clusters.end(), isUpperCaseLetter)) {
      // Reached only when the lexicon had neither the exact word nor its key, so an acronym with
      // its own entry keeps that pronunciation. A missing letter lets the word fall through to
      // G2P.
      if (auto spelled = spellAsLetterNames(word)) {
        pieces.push_back(std::move(*spelled));
        ++lexiconHits;
        resolved = true;
        continue;
      }
    }
    // The neural G2P model, with the word as split.
    try {
      // A null model is treated like a model without an answer.
      const auto tokens = g2p_ ? g2p_->phonemize(word) : std::nullopt;
      if (tokens && !tokens->empty()) {
        pieces.push_back(expandMisakiShorthand(joined(*tokens)));
        ++g2pHits;
        resolved = true;
      } else {
        logger_.notice("G2P returned nil for '" + word + "'; passing graphemes");
        // The word is kept so that the output has no gap, but resolved stays unset: text made only
        // of such words still ends in the exception below.
        pieces.push_back(word);
      }
    } catch (const std::exception& error) {
      logger_.warning("G2P failed for '" + word + "': " + error.what() + "; passing graphemes");
      pieces.push_back(word);
    }
  }
  if (!wordToPhonemes_.empty()) {
    // Punctuation and words passed as letters count as tokens but as neither kind of hit, so the
    // two numbers need not add up to the total.
    logger_.debug("Phonemized " + std::to_string(words.size()) + " tokens \u2014 lexicon hits: " +
                  std::to_string(lexiconHits) + ", G2P fallback: " + std::to_string(g2pHits));
  }
  // Punctuation sets the flag too, so text of marks alone does not throw. Text that normalisation
  // reduces to no words at all does.
  if (!resolved) {
    throw StyleTTS2Error::phonemizationFailed("no words resolved by lexicon or G2P (input='" +
                                              text::graphemeSlice(input, 0, 40) + "')");
  }
  std::string out;
  for (const auto& piece : pieces) {
    if (!out.empty()) out += ' ';
    out += piece;
  }
  return out;
}

std::vector<std::int32_t> StyleTTS2Phonemizer::encode(std::string_view text) const {
  return StyleTTS2TextCleaner::encode(phonemize(text), true);
}

}  // namespace vocastrand::tts::styletts2
