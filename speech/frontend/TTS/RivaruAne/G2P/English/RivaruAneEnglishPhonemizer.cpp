/*
 * Converts English text to a phoneme string in three stages: splitting into tokens, resolving each
 * word, and joining the pieces. resolveWord() tries its sources in a fixed order and calls itself
 * for the parts of compounds and the bases of possessives, with allowFallback deciding whether the
 * neural model may be asked. Lookups use both the word as written and its normalised key, against
 * tables whose keys the constructor has brought into NFC. The instance holds no changing state.
 */
#include "speech/frontend/TTS/RivaruAne/G2P/English/RivaruAneEnglishPhonemizer.hpp"

#include <algorithm>

#include <unicode/uchar.h>

#include "speech/foundation/AppLogger.hpp"
#include "speech/frontend/TTS/RivaruAne/RivaruAneError.hpp"
#include "speech/frontend/TTS/Shared/EnglishInitialisms.hpp"
#include "speech/text/CanonicalText.hpp"
#include "speech/text/Graphemes.hpp"
#include "speech/text/Utf8.hpp"

using namespace vocastrand::text;

namespace vocastrand::frontend {
namespace {

const AppLogger& logger() {
  static const AppLogger instance("RivaruAneEnglishPhonemizer");
  return instance;
}

const std::unordered_set<std::string>& voicelessNonSibilants() {
  static const std::unordered_set<std::string> set{"p", "t", "k", "f", "θ"};
  return set;
}
const std::unordered_set<std::string>& sibilants() {
  static const std::unordered_set<std::string> set{"s", "z", "ʃ", "ʒ", "ʧ", "ʤ"};
  return set;
}
const std::vector<std::string>& smartApostrophes() {
  static const std::vector<std::string> list{"\u2019", "\u2018", "\u02BC"};
  return list;
}
const std::unordered_set<std::string>& knownLeadingApostropheWords() {
  static const std::unordered_set<std::string> set{"'cause", "'em", "'til", "'tis", "'twas", "'twere"};
  return set;
}

bool isAscii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// The user-perceived characters of a text. Plain ASCII without carriage returns is one character
// per byte, which spares the break iterator for nearly every word.
std::vector<std::string_view> characters(std::string_view text) {
  // Carriage returns are excluded because "\r\n" counts as one user-perceived character although
  // it is two bytes.
  if (isAscii(text) && text.find('\r') == std::string_view::npos) {
    std::vector<std::string_view> out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) out.push_back(text.substr(i, 1));
    return out;
  }
  return graphemes(text);
}

// Digits, hyphens and apostrophes pass as well, since lower-casing would leave them unchanged.
bool isLowerCaseAscii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80 || (c >= 'A' && c <= 'Z')) return false;
  }
  return true;
}

std::size_t characterCount(std::string_view text) { return characters(text).size(); }

// The text without its last `count` characters (empty when it has no more).
std::string_view dropLastCharacters(std::string_view text, std::size_t count) {
  const auto chars = characters(text);
  if (chars.size() <= count) return text.substr(0, 0);
  // The first dropped character is a view into text, so its distance from the start is the length
  // to keep. For "cat's" and a count of 2 it is the apostrophe at byte 3, which leaves "cat". The
  // count must be at least 1, or the index would lie past the end.
  const std::string_view kept = chars[chars.size() - count];
  return text.substr(0, static_cast<std::size_t>(kept.data() - text.data()));
}

// The first scalar decides, so a base letter followed by combining marks still counts as a letter.
bool isLetter(std::string_view character) { return !character.empty() && isAlphabetic(firstScalar(character)); }
bool isNumber(std::string_view character) { return !character.empty() && isNumeric(firstScalar(character)); }
bool isLetterOrNumber(std::string_view character) { return isLetter(character) || isNumber(character); }

bool endsWithApostrophe(std::string_view text) { return !text.empty() && text.back() == '\''; }

// Finds `text` in a map whose keys are NFC; ASCII text (always NFC) is looked up as it is.
template <class Map>
auto findKey(const Map& map, std::string_view text) {
  return isAscii(text) ? map.find(text) : map.find(nfcKey(text));
}

const std::vector<std::string>* findEntry(const PhonemeLexicon& table, std::string_view word) {
  const auto found = findKey(table, word);
  return found == table.end() ? nullptr : &found->second;
}

std::string concatenated(const std::vector<std::string>& tokens) {
  std::string text;
  for (const std::string& token : tokens) text += token;
  return text;
}

// Chooses the ending by the last user-perceived character: phonemes ending in "t" take "s", those
// ending in "ʃ" take "ᵻz", and those ending in "n" take "z". Vowels and an empty string also get
// "z".
std::string possessiveSuffix(std::string_view phonemes) {
  const auto chars = characters(phonemes);
  const std::string last = chars.empty() ? std::string() : std::string(chars.back());
  if (voicelessNonSibilants().contains(last)) return "s";
  if (sibilants().contains(last)) return "ᵻz";
  return "z";
}

// Moves every entry whose key is not in NFC under its NFC key.
template <class Map>
void normalizeKeys(Map& map) {
  // Keys are collected first because inserting during the loop could rehash the container and
  // invalidate its iterators.
  std::vector<std::string> pending;
  for (const auto& entry : map) {
    const std::string& key = [&]() -> const std::string& {
      // The same code serves maps and sets: a map entry has its key in first, a set entry is the
      // key itself.
      if constexpr (requires { entry.first; }) {
        return entry.first;
      } else {
        return entry;
      }
    }();
    if (!isAscii(key) && nfcKey(key) != key) pending.push_back(key);
  }
  for (const std::string& key : pending) {
    // Taking the node out allows its key to be changed in place, without copying the stored value.
    auto node = map.extract(key);
    if constexpr (requires { node.key(); }) {
      node.key() = nfcKey(key);
    } else {
      node.value() = nfcKey(key);
    }
    // If the NFC key is already present, insert leaves that entry alone and the extracted one is
    // discarded.
    map.insert(std::move(node));
  }
}

}  // namespace

RivaruAneEnglishPhonemizer::RivaruAneEnglishPhonemizer(PhonemeLexicon wordToPhonemes,
                                                       PhonemeLexicon caseSensitiveWordToPhonemes,
                                                       std::unordered_map<std::string, std::string> customLexicon,
                                                       std::unordered_set<std::string> allowedPunctuation)
    : wordToPhonemes_(std::move(wordToPhonemes)),
      caseSensitiveWordToPhonemes_(std::move(caseSensitiveWordToPhonemes)),
      customLexicon_(customLexicon.begin(), customLexicon.end()),
      allowedPunctuation_(allowedPunctuation.begin(), allowedPunctuation.end()) {
  // findKey() normalises only the text being looked up, so an entry left under a key outside NFC
  // would never be found.
  normalizeKeys(wordToPhonemes_);
  normalizeKeys(caseSensitiveWordToPhonemes_);
  normalizeKeys(customLexicon_);
  normalizeKeys(allowedPunctuation_);
}

std::string RivaruAneEnglishPhonemizer::phonemize(std::string_view text, const Fallback& fallback) const {
  const std::string trimmed = trimWhitespaceAndNewlines(text);
  if (trimmed.empty()) throw RivaruAneError::inputProcessingFailed("(empty input)");

  std::vector<std::string> pieces;
  // Apostrophes are unified before splitting because splitWords() and the possessive checks
  // recognise only "'".
  for (const std::string& token : splitWords(normalizeApostrophes(trimmed))) {
    if (token.empty()) continue;
    const auto chars = characters(token);
    // A single character that is neither letter nor number is punctuation here, including a lone
    // hyphen. It joins the previous piece without a space, so a word, a comma and another word
    // become two pieces. At the start of the text, allowed punctuation forms a piece of its own,
    // and the next word is still separated from it by a space.
    if (chars.size() == 1 && !isLetterOrNumber(chars[0])) {
      if (findKey(allowedPunctuation_, token) != allowedPunctuation_.end()) {
        if (pieces.empty()) {
          pieces.push_back(token);
        } else {
          pieces.back() += token;
        }
      }
      continue;
    }
    if (auto phonemes = resolveWord(token, true, fallback)) pieces.push_back(std::move(*phonemes));
  }

  std::string joined;
  for (const std::string& piece : pieces) {
    if (!joined.empty()) joined += ' ';
    joined += piece;
  }
  // Pieces may be empty (an empty custom entry), so the joined text decides.
  if (joined.empty()) throw RivaruAneError::inputProcessingFailed("produced no phonemes for input '" + trimmed + "'");
  return joined;
}

// The spelling as written wins over the normalised key, so "US" and "us" can have separate
// entries, while "Us" falls back to the entry for "us". An empty entry counts as found, which lets
// a caller silence a word.
std::optional<std::string> RivaruAneEnglishPhonemizer::customEntry(std::string_view word, std::string_view key) const {
  if (customLexicon_.empty()) return std::nullopt;
  auto found = findKey(customLexicon_, word);
  if (found == customLexicon_.end()) found = findKey(customLexicon_, key);
  if (found == customLexicon_.end()) return std::nullopt;
  return found->second;
}

std::optional<std::string> RivaruAneEnglishPhonemizer::resolveWord(std::string_view word, bool allowFallback,
                                                                   const Fallback& fallback) const {
  const std::string key = normalizeKey(word);

  if (auto custom = customEntry(word, key)) return custom;

  const auto& overrides = EnglishInitialisms::letterNameOverrides();
  // The comparison is case-sensitive, so the pronoun "us" is not spelled out when "US" is an
  // override. If a letter has no entry, the search goes on with the lexicon.
  if (std::any_of(overrides.begin(), overrides.end(), [&](const std::string& w) { return w == word; })) {
    if (auto spelled = spellAsLetterNames(word)) return spelled;
    logger().warning("Letter-name override '" + std::string(word) +
                     "' unspellable (missing per-letter lexicon entries); falling back to the bundled pronunciation");
  }

  if (auto found = lookupMisakiWord(word, key)) return found;

  const auto chars = characters(word);
  // This runs after the lexicon, so capitalised words with an entry of their own keep it. An
  // unlisted "FBI" is spelled as three letter names, while six or more capitals go on to the later
  // steps.
  if (chars.size() >= 2 && chars.size() <= 5) {
    bool allCapitals = true;
    for (std::string_view c : chars) allCapitals = allCapitals && c.size() == 1 && c[0] >= 'A' && c[0] <= 'Z';
    if (allCapitals) {
      if (auto spelled = spellAsLetterNames(word)) return spelled;
    }
  }

  const std::string lowered = lowercased(word);
  // This must come before the hyphen split. Otherwise "mother-in-law's" would be resolved as
  // "mother", "in" and "law's", even when the lexicon has the whole compound.
  if (auto compoundPossessive = resolveWholeCompoundPossessive(word, lowered)) return compoundPossessive;

  if (word.find('-') != std::string_view::npos) {
    // When a part fails, the whole word goes on to the later steps. The fallback may then be asked
    // again, now with the joined key: "foo-bar" becomes "foobar".
    if (auto compound = resolveHyphenatedCompound(word, allowFallback, fallback)) return compound;
  }

  // The base is resolved without the fallback. If it stays unknown, the fallback receives the full
  // key including "'s", so the model predicts the ending too.
  if (auto possessive = resolvePossessive(word, lowered, fallback)) return possessive;

  // The key is empty for a word such as "--", which leaves nothing to ask about. An empty
  // std::function is skipped as well, since calling it would throw.
  if (allowFallback && !key.empty() && fallback) {
    std::optional<std::vector<std::string>> tokens;
    try {
      tokens = fallback(key);
    } catch (...) {
      // Only the word goes to the log: the error (passed on to the caller) may quote more of the text.
      logger().warning("G2P failed on word '" + key + "'");
      throw;
    }
    if (tokens && !tokens->empty()) return concatenated(*tokens);
    logger().warning("G2P returned nil for word '" + key + "' — skipping");
    return std::nullopt;
  }
  return std::nullopt;
}

std::optional<std::string> RivaruAneEnglishPhonemizer::lookupMisakiWord(std::string_view word) const {
  return lookupMisakiWord(word, normalizeKey(word));
}

std::optional<std::string> RivaruAneEnglishPhonemizer::lookupMisakiWord(std::string_view word,
                                                                        std::string_view key) const {
  // The case-sensitive table goes first so that a capitalised spelling can differ from the
  // ordinary word. The key comes last in the lower-case table because it has lost its hyphens:
  // "e-mail" is tried as written before "email".
  const std::vector<std::string>* entry = findEntry(caseSensitiveWordToPhonemes_, word);
  if (entry == nullptr) entry = findEntry(caseSensitiveWordToPhonemes_, key);
  if (entry == nullptr) entry = isLowerCaseAscii(word) ? findEntry(wordToPhonemes_, word)
                                                      : findEntry(wordToPhonemes_, lowercased(word));
  if (entry == nullptr) entry = findEntry(wordToPhonemes_, key);
  // The first entry found ends the search even when it holds no phonemes; later tables are not
  // consulted then.
  if (entry == nullptr || entry->empty()) return std::nullopt;
  return concatenated(*entry);
}

std::optional<std::string> RivaruAneEnglishPhonemizer::spellAsLetterNames(std::string_view word) const {
  const auto chars = characters(word);
  if (chars.empty()) return std::nullopt;
  std::string spelled;
  for (std::string_view c : chars) {
    const std::vector<std::string>* entry = findEntry(caseSensitiveWordToPhonemes_, c);
    // One letter without an entry rejects the whole spelling, so a partly spelled word is never
    // returned.
    if (entry == nullptr || entry->empty()) return std::nullopt;
    if (!spelled.empty()) spelled += ' ';
    spelled += concatenated(*entry);
  }
  return spelled;
}

std::optional<std::string> RivaruAneEnglishPhonemizer::resolveWholeCompoundPossessive(std::string_view word,
                                                                                      std::string_view lowered) const {
  if (word.find('-') == std::string_view::npos || !lowered.ends_with("'s")) return std::nullopt;
  // The suffix test ran on the lower-cased text, so "'S" is accepted too, and the base is cut from
  // word to keep its capitals for the case-sensitive lookup.
  const std::string_view base = dropLastCharacters(word, 2);
  if (base.empty() || endsWithApostrophe(base)) return std::nullopt;
  std::optional<std::string> phonemes = customEntry(base, normalizeKey(base));
  if (!phonemes) phonemes = lookupMisakiWord(base);
  // An empty custom entry stops here, as there is no last phoneme to choose a suffix from.
  if (!phonemes || phonemes->empty()) return std::nullopt;
  return *phonemes + possessiveSuffix(*phonemes);
}

std::optional<std::string> RivaruAneEnglishPhonemizer::resolvePossessive(std::string_view word,
                                                                         std::string_view lowered,
                                                                         const Fallback& fallback) const {
  // At least one character must stand before "'s". For "cat's" the base "cat" is resolved and gets
  // "s" after its final "t".
  if (characterCount(lowered) < 3 || !lowered.ends_with("'s")) return std::nullopt;
  const std::string_view base = dropLastCharacters(word, 2);
  if (base.empty() || endsWithApostrophe(base)) return std::nullopt;
  const std::optional<std::string> phonemes = resolveWord(base, false, fallback);
  if (!phonemes || phonemes->empty()) return std::nullopt;
  return *phonemes + possessiveSuffix(*phonemes);
}

std::optional<std::string> RivaruAneEnglishPhonemizer::resolveHyphenatedCompound(std::string_view word,
                                                                                 bool allowFallback,
                                                                                 const Fallback& fallback) const {
  // Empty parts are dropped, so "-foo" and "foo-" have one part and are not compounds, while
  // "foo--bar" has two.
  const std::vector<std::string> parts = splitDroppingEmpty(word, '-');
  if (parts.size() < 2) return std::nullopt;
  std::string joined;
  for (const std::string& part : parts) {
    const std::optional<std::string> phonemes = resolveWord(part, allowFallback, fallback);
    // A single unresolved or silent part rejects the compound, so no word is returned with a piece
    // missing.
    if (!phonemes || phonemes->empty()) return std::nullopt;
    if (!joined.empty()) joined += ' ';
    joined += *phonemes;
  }
  return joined;
}

std::string RivaruAneEnglishPhonemizer::normalizeApostrophes(std::string_view text) {
  bool hasSmart = false;
  for (const std::string& mark : smartApostrophes()) hasSmart = hasSmart || text.find(mark) != std::string_view::npos;
  // Text without smart marks is returned as it is, which avoids splitting it into characters.
  if (!hasSmart) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (std::string_view c : characters(text)) {
    bool smart = false;
    // Whole characters are compared, so a mark that carries a combining accent stays unchanged.
    for (const std::string& mark : smartApostrophes()) smart = smart || c == mark;
    if (smart) {
      out += '\'';
    } else {
      out += c;
    }
  }
  return out;
}

std::vector<std::string> RivaruAneEnglishPhonemizer::splitWords(std::string_view text) {
  const auto chars = characters(text);
  std::vector<std::string> tokens;
  std::string current;
  const auto flush = [&] {
    if (!current.empty()) tokens.push_back(std::move(current));
    // A moved-from string has an unspecified value, so it is cleared before the next word is
    // collected.
    current.clear();
  };
  for (std::size_t i = 0; i < chars.size(); ++i) {
    const std::string_view c = chars[i];
    if (isWhiteSpace(firstScalar(c))) {
      flush();
    } else if (c == "'") {
      // An apostrophe stays in a word only when a letter or number follows: "don't" is one token,
      // while "dogs'" gives "dogs" and "'". At the start of a word it is kept only for the known
      // list, so "'twas" is one token and "'hello" is two.
      const bool boundary = i + 1 >= chars.size() || !isLetterOrNumber(chars[i + 1]);
      if (!current.empty() && !boundary) {
        current += c;
      } else if (current.empty() && startsKnownLeadingApostropheWord(chars, i)) {
        current += c;
      } else {
        flush();
        tokens.emplace_back(c);
      }
    } else if (isLetterOrNumber(c) || c == "-") {
      // Hyphens are collected like letters to keep compounds whole for resolveWord(). A hyphen
      // standing alone becomes a one-character token, which phonemize() treats as punctuation.
      current += c;
    } else {
      flush();
      tokens.emplace_back(c);
    }
  }
  flush();
  return tokens;
}

bool RivaruAneEnglishPhonemizer::startsKnownLeadingApostropheWord(const std::vector<std::string_view>& characters,
                                                                  std::size_t index) {
  if (index + 1 >= characters.size() || !isLetter(characters[index + 1])) return false;
  std::string run = "'";
  // The run takes all following letters before the lookup, so "'em," matches "'em" but "'emperor"
  // does not. Lower-casing lets "'Twas" match as well.
  for (std::size_t i = index + 1; i < characters.size() && isLetter(characters[i]); ++i) run += characters[i];
  return knownLeadingApostropheWords().contains(lowercased(run));
}

std::string RivaruAneEnglishPhonemizer::normalizeKey(std::string_view word) {
  // The ASCII path gives the same kind of key without decoding or category lookups: "X-Ray2"
  // becomes "xray2" and "Don't" becomes "don't".
  if (isAscii(word)) {
    std::string key;
    key.reserve(word.size());
    for (char c : word) {
      if (c >= 'A' && c <= 'Z') {
        key += static_cast<char>(c - 'A' + 'a');
      } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '\'') {
        key += c;
      }
    }
    return key;
  }
  const std::string lowered = lowercased(word);
  std::string key;
  key.reserve(lowered.size());
  for (std::size_t offset = 0; offset < lowered.size();) {
    const DecodedScalar scalar = decodeScalar(lowered, offset);
    const std::string_view bytes = std::string_view(lowered).substr(offset, scalar.length);
    // The offset advances before the checks below, so a skipped scalar cannot stall the loop.
    offset += scalar.length;
    const char32_t c = scalar.value;
    if (c < 0x80) {
      if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '\'') key += bytes;
      continue;
    }
    if (!scalar.wellFormed) continue;
    const auto category = u_charType(static_cast<UChar32>(c));
    const bool letter = category == U_UPPERCASE_LETTER || category == U_LOWERCASE_LETTER ||
                        category == U_TITLECASE_LETTER || category == U_MODIFIER_LETTER || category == U_OTHER_LETTER;
    // Marks are kept so that a decomposed "é", a letter plus a combining accent, keeps its accent.
    // findKey() composes it later for the lookup.
    const bool mark = category == U_NON_SPACING_MARK || category == U_ENCLOSING_MARK ||
                      category == U_COMBINING_SPACING_MARK;
    if (letter || mark || category == U_DECIMAL_DIGIT_NUMBER) key += bytes;
  }
  return key;
}

}  // namespace vocastrand::frontend
