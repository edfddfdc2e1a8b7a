// JapaneseCutlet: reading words as Rivaru phonemes.
#include <algorithm>
#include <unordered_map>

#include "speech/frontend/TTS/RivaruAne/G2P/Japanese/JapaneseCutlet.hpp"
#include "speech/frontend/TTS/RivaruAne/G2P/Japanese/JapaneseNumberReader.hpp"
#include "speech/frontend/TTS/RivaruAne/G2P/Japanese/JapaneseTokenizer.hpp"
#include "speech/text/Graphemes.hpp"
#include "speech/text/Utf8.hpp"

using namespace vocastrand::text;

namespace vocastrand::frontend {
namespace {

// Kana, kana pairs and punctuation to phonemes.
const std::unordered_map<std::string_view, std::string_view>& kanaTable() {
  // Keys and values are views of string literals, so the table owns no text. The two combining
  // voiced marks map to empty phonemes, which counts as a hit and not as a missing key.
  static const std::unordered_map<std::string_view, std::string_view> table = {
      // single kana; small vowels, small y-kana and small wa read like their full-size letters
      {"あ", "a"}, {"ぁ", "a"}, {"い", "i"}, {"ぃ", "i"}, {"う", "ɯ"}, {"ぅ", "ɯ"}, {"え", "e"}, {"ぇ", "e"},
      {"お", "o"}, {"ぉ", "o"},
      {"か", "ka"}, {"き", "kʲi"}, {"く", "kɯ"}, {"け", "ke"}, {"こ", "ko"},
      {"が", "ɡa"}, {"ぎ", "ɡʲi"}, {"ぐ", "ɡɯ"}, {"げ", "ɡe"}, {"ご", "ɡo"},
      {"さ", "sa"}, {"し", "ɕi"}, {"す", "sɨ"}, {"せ", "se"}, {"そ", "so"},
      {"ざ", "ʣa"}, {"じ", "ʥi"}, {"ず", "zɨ"}, {"ぜ", "ʣe"}, {"ぞ", "ʣo"},
      {"た", "ta"}, {"ち", "ʨi"}, {"つ", "ʦɨ"}, {"て", "te"}, {"と", "to"},
      {"だ", "da"}, {"ぢ", "ʥi"}, {"づ", "zɨ"}, {"で", "de"}, {"ど", "do"},
      {"な", "na"}, {"に", "ɲi"}, {"ぬ", "nɯ"}, {"ね", "ne"}, {"の", "no"},
      {"は", "ha"}, {"ひ", "çi"}, {"ふ", "ɸɯ"}, {"へ", "he"}, {"ほ", "ho"},
      {"ば", "ba"}, {"び", "bʲi"}, {"ぶ", "bɯ"}, {"べ", "be"}, {"ぼ", "bo"},
      {"ぱ", "pa"}, {"ぴ", "pʲi"}, {"ぷ", "pɯ"}, {"ぺ", "pe"}, {"ぽ", "po"},
      {"ま", "ma"}, {"み", "mʲi"}, {"む", "mɯ"}, {"め", "me"}, {"も", "mo"},
      {"や", "ja"}, {"ゃ", "ja"}, {"ゆ", "jɯ"}, {"ゅ", "jɯ"}, {"よ", "jo"}, {"ょ", "jo"},
      {"ら", "ɾa"}, {"り", "ɾʲi"}, {"る", "ɾɯ"}, {"れ", "ɾe"}, {"ろ", "ɾo"},
      {"わ", "βa"}, {"ゎ", "βa"}, {"ゐ", "i"}, {"ゑ", "e"}, {"を", "o"},
      {"ゔ", "vɯ"}, {"ゕ", "ka"}, {"ゖ", "ke"}, {"ヷ", "va"}, {"ヸ", "vʲi"}, {"ヹ", "ve"}, {"ヺ", "vo"},
      // pairs, read at their second letter
      {"いぇ", "je"}, {"うぃ", "βi"}, {"うぇ", "βe"}, {"うぉ", "βo"},
      {"きぇ", "kʲe"}, {"きゃ", "kʲa"}, {"きゅ", "kʲɨ"}, {"きょ", "kʲo"}, {"ぎゃ", "ɡʲa"}, {"ぎゅ", "ɡʲɨ"}, {"ぎょ", "ɡʲo"},
      {"くぁ", "kᵝa"}, {"くぃ", "kᵝi"}, {"くぇ", "kᵝe"}, {"くぉ", "kᵝo"},
      {"ぐぁ", "ɡᵝa"}, {"ぐぃ", "ɡᵝi"}, {"ぐぇ", "ɡᵝe"}, {"ぐぉ", "ɡᵝo"},
      {"しぇ", "ɕe"}, {"しゃ", "ɕa"}, {"しゅ", "ɕɨ"}, {"しょ", "ɕo"}, {"じぇ", "ʥe"}, {"じゃ", "ʥa"}, {"じゅ", "ʥɨ"}, {"じょ", "ʥo"},
      {"ちぇ", "ʨe"}, {"ちゃ", "ʨa"}, {"ちゅ", "ʨɨ"}, {"ちょ", "ʨo"}, {"ぢゃ", "ʥa"}, {"ぢゅ", "ʥɨ"}, {"ぢょ", "ʥo"},
      {"つぁ", "ʦa"}, {"つぃ", "ʦʲi"}, {"つぇ", "ʦe"}, {"つぉ", "ʦo"},
      {"てぃ", "tʲi"}, {"てゅ", "tʲɨ"}, {"でぃ", "dʲi"}, {"でゅ", "dʲɨ"}, {"とぅ", "tɯ"}, {"どぅ", "dɯ"},
      {"にぇ", "ɲe"}, {"にゃ", "ɲa"}, {"にゅ", "ɲɨ"}, {"にょ", "ɲo"},
      {"ひぇ", "çe"}, {"ひゃ", "ça"}, {"ひゅ", "çɨ"}, {"ひょ", "ço"},
      {"びゃ", "bʲa"}, {"びゅ", "bʲɨ"}, {"びょ", "bʲo"}, {"ぴゃ", "pʲa"}, {"ぴゅ", "pʲɨ"}, {"ぴょ", "pʲo"},
      {"ふぁ", "ɸa"}, {"ふぃ", "ɸʲi"}, {"ふぇ", "ɸe"}, {"ふぉ", "ɸo"}, {"ふゅ", "ɸʲɨ"}, {"ふょ", "ɸʲo"},
      {"みゃ", "mʲa"}, {"みゅ", "mʲɨ"}, {"みょ", "mʲo"}, {"りゃ", "ɾʲa"}, {"りゅ", "ɾʲɨ"}, {"りょ", "ɾʲo"},
      {"ゔぁ", "va"}, {"ゔぃ", "vʲi"}, {"ゔぇ", "ve"}, {"ゔぉ", "vo"}, {"ゔゅ", "bʲɨ"}, {"ゔょ", "bʲo"},
      // punctuation
      {"。", "."}, {"、", ","}, {"，", ","}, {"？", "?"}, {"！", "!"}, {"：", ":"}, {"；", ";"},
      {"（", "("}, {"《", "("}, {"）", ")"}, {"》", ")"}, {"【", "["}, {"】", "]"},
      {"「", "“"}, {"『", "“"}, {"«", "“"}, {"」", "”"}, {"』", "”"}, {"»", "”"},
      {"～", "—"}, {"〜", "—"}, {"—", "—"}, {"・", " "}, {"\u3099", ""}, {"\u309A", ""},
  };
  return table;
}

// The returned view points into the table's literals and not into `key`, so callers may pass a
// temporary, as singleMapping does with its joined pairs.
std::optional<std::string_view> kana(std::string_view key) {
  const auto& table = kanaTable();
  const auto found = table.find(key);
  if (found == table.end()) return std::nullopt;
  return found->second;
}

std::string kanaOrEmpty(std::string_view key) { return std::string(kana(key).value_or("")); }

// っ, ゎ, ゕ and ゖ are left out: っ has its own rules in singleMapping, and the other three read
// through the table like full-size kana.
bool isSutegana(std::string_view c) {
  return c == "ゃ" || c == "ゅ" || c == "ょ" || c == "ぁ" || c == "ぃ" || c == "ぅ" || c == "ぇ" || c == "ぉ";
}

bool isOdoriji(std::string_view c) {
  return c == "〃" || c == "々" || c == "ゝ" || c == "ゞ" || c == "ヽ" || c == "ヾ";
}

bool isAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Removes one grapheme, not one byte: "kʲi" becomes "kʲ". Text of a single character becomes
// empty.
std::string withoutLastCharacter(std::string_view text) {
  const std::vector<std::size_t> bounds = graphemeBoundaries(text);
  return bounds.size() < 2 ? std::string() : std::string(text.substr(0, bounds[bounds.size() - 2]));
}

// The moraic nasal before a kana whose phonemes begin as `following` does.
std::string_view nasalBefore(std::string_view following) {
  // Only the first scalar decides, so kʲa and kᵝa take the same nasal as ka. Sounds without a case
  // here, such as s, ʦ and the vowels, take the default.
  const char32_t first = firstScalar(following);
  switch (first) {
    case U'm': case U'p': case U'b': return "m";
    case U'k': case U'ɡ': return "ŋ";
    case U'ɲ': case U'ʨ': case U'ʥ': return "ɲ";
    case U'n': case U't': case U'd': case U'ɾ': case U'z': return "n";
    default: return "ɴ";
  }
}

// Round and square brackets are judged by their phonemes, so that （, 《 and an ASCII ( are all
// caught by one test.
bool isOpeningMark(std::string_view surface, std::string_view roma) {
  return surface == "「" || surface == "『" || surface == "«" || roma == "(" || roma == "[";
}

bool isClosingMark(std::string_view surface, std::string_view roma) {
  return surface == "」" || surface == "』" || surface == "»" || roma == "]" || roma == ")" || roma == "." ||
         roma == "," || roma == "?" || roma == "!" || roma == ":";
}

// The search resumes after the inserted text, so a replacement is not itself searched again.
// `from` must not be empty, or the loop would keep finding a match.
void replaceAll(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
    text.replace(at, from.size(), to);
  }
}

constexpr std::int64_t kanaRules = 6;
constexpr std::int64_t byCharacter = 3;
constexpr std::int64_t katakanaCategory = 7;

}  // namespace

JapaneseCutlet::WordList::WordList(std::unordered_set<std::string> words) : words_(std::move(words)) {
  // Reads the member because the parameter has already been moved from.
  for (const std::string& word : words_) longest_ = std::max(longest_, word.size());
}

std::string JapaneseCutlet::katakanaToHiragana(std::string_view text) {
  // ァ to ヶ lie exactly 0x60 above ぁ to ゖ: カ U+30AB becomes か U+304B. ー, ヽ, ヾ and ヷ to ヺ lie past
  // that range and stay as they are, which is why later tests and the kana table name them
  // directly.
  std::string out;
  for (const char32_t c : scalars(text)) appendUtf8(out, c >= 0x30A1 && c <= 0x30F6 ? c - 0x60 : c);
  return out;
}

// Kana that are already voiced, or that have no entry here, give no value, and singleMapping then
// reads the voiced iteration mark as nothing.
std::optional<std::string> JapaneseCutlet::addDakuten(std::string_view character) {
  static const std::unordered_map<std::string_view, std::string_view> voiced = {
      {"か", "が"}, {"き", "ぎ"}, {"く", "ぐ"}, {"け", "げ"}, {"こ", "ご"}, {"さ", "ざ"}, {"し", "じ"},
      {"す", "ず"}, {"せ", "ぜ"}, {"そ", "ぞ"}, {"た", "だ"}, {"ち", "ぢ"}, {"つ", "づ"}, {"て", "で"},
      {"と", "ど"}, {"は", "ば"}, {"ひ", "び"}, {"ふ", "ぶ"}, {"へ", "べ"}, {"ほ", "ぼ"},
  };
  const auto found = voiced.find(character);
  if (found == voiced.end()) return std::nullopt;
  return std::string(found->second);
}

// The order of the tests carries the rules: iteration marks, then table pairs, then small kana
// without a table pair, then single characters. In きょう, き gives nothing because きょ is a pair, ょ
// gives kʲo for both, and う gives ɯ.
std::string JapaneseCutlet::singleMapping(std::optional<std::string_view> previous, std::string_view current,
                                          std::optional<std::string_view> next) {
  if (isOdoriji(current)) {
    // Repeats the reading of the character before: in すゝ both characters give sɨ. At the start of
    // a word there is nothing to repeat.
    if (current == "ゝ" || current == "ヽ") return previous ? kanaOrEmpty(*previous) : std::string();
    if (current == "ゞ" || current == "ヾ") {
      // In すゞ the mark finds ず as the voiced form of す and gives zɨ.
      const auto voiced = previous ? addDakuten(*previous) : std::nullopt;
      return voiced ? kanaOrEmpty(*voiced) : std::string();
    }
    return {};
  }
  // A pair is read here, at its second letter. In the table that letter is a small kana and no
  // pair begins with one, so this test and the next cannot both hold for one character.
  if (previous) {
    if (const auto pair = kana(std::string(*previous) + std::string(current))) return std::string(*pair);
  }
  // The first letter of a pair stays silent, because the next call gives the phonemes of both.
  // Without this き in きゃ would be read twice.
  if (next && kana(std::string(current) + std::string(*next))) return {};
  if (next && isSutegana(*next)) {
    if (current == "っ") return {};
    // For a pair that the table lacks, the vowel of the first kana gives way to the small one: ぬぁ
    // takes nɯ, drops ɯ and adds a, giving na.
    return withoutLastCharacter(kanaOrEmpty(current)) + kanaOrEmpty(*next);
  }
  // The kana before has already read this small one, so it adds nothing. A small kana that opens a
  // word is silent too, unless another small kana follows it.
  if (isSutegana(current)) return {};
  if (current == "ー") return "ː";
  if (current == "っ") return "ʔ";
  if (current == "ん") {
    // The next kana is looked up by itself, even when it begins a pair. In さんぽ the next reading is
    // po, so ん gives m; at the end of a word, or before something without phonemes, it gives ɴ.
    const std::string following = next ? kanaOrEmpty(*next) : std::string();
    return std::string(following.empty() ? "ɴ" : nasalBefore(following));
  }
  return kanaOrEmpty(current);
}

std::string JapaneseCutlet::romajiWord(const Word& word) {
  // Tested before the character type, so Latin letters and ASCII punctuation pass through as
  // written even when the word has a kana reading.
  if (isAscii(word.surface)) return word.surface;
  std::string out;
  if (word.charType == byCharacter) {
    // A character without a table entry stands for itself: 。 becomes a full stop, while … stays.
    for (const std::string_view c : graphemes(word.surface)) out += kana(c).value_or(c);
  } else if (word.charType == kanaRules) {
    // Neighbours are sought only inside this word. A pair or a long-vowel mark split over two
    // words must therefore be joined before this call, and ん at the end of a word does not see the
    // next word.
    const std::vector<std::string_view> chars = graphemes(word.hira);
    for (std::size_t i = 0; i < chars.size(); ++i) {
      out += singleMapping(i > 0 ? std::optional(chars[i - 1]) : std::nullopt, chars[i],
                           i + 1 < chars.size() ? std::optional(chars[i + 1]) : std::nullopt);
    }
  }
  return out;
}

namespace {

bool isNumeralWord(const JapaneseCutlet::Word& word) {
  return JapaneseNumberReader::isAsciiDigits(word.surface) || JapaneseNumberReader::isKanjiNumeral(word.surface);
}

// A number's reading as a word of its own, pronounced as the dictionary pronounces the number
// words (じゅう and きゅう with a long vowel: じゅー, きゅー). The reading stands as its surface too,
// so that no digit of the written number is passed through as ASCII.
JapaneseCutlet::Word numberWord(std::string_view digits) {
  std::string reading = JapaneseCutlet::katakanaToHiragana(JapaneseNumberReader::hiragana(digits));
  // The mark changes the sound: じゅー reads ʥɨː, while じゅう would read ʥɨɯ with a separate last
  // vowel.
  replaceAll(reading, "ゅう", "ゅー");
  return {reading, reading, kanaRules};
}

bool startsWithMark(std::string_view hira) {
  const std::vector<std::string_view> chars = graphemes(hira);
  return !chars.empty() && (chars.front() == "ー" || isSutegana(chars.front()));
}

bool endsWithKana(std::string_view hira) {
  const std::vector<char32_t> chars = scalars(hira);
  // A closing ー counts as kana, so several marks in a row can join the same word one after
  // another.
  return !chars.empty() && ((chars.back() >= U'ぁ' && chars.back() <= U'ゖ') || chars.back() == U'ー');
}

}  // namespace

std::vector<JapaneseCutlet::Word> JapaneseCutlet::readingNumbers(const std::vector<Word>& words) {
  std::vector<Word> out;
  for (std::size_t i = 0; i < words.size();) {
    if (!isNumeralWord(words[i])) {
      out.push_back(words[i++]);
      continue;
    }
    // Collects the whole run of numeral words first, since one number may be cut into several
    // words, such as 三 and 百. The run is tried as one number, and if that fails its words are
    // handled singly.
    std::size_t end = i + 1;
    while (end < words.size() && isNumeralWord(words[end])) ++end;
    std::vector<std::string_view> pieces;
    for (std::size_t k = i; k < end; ++k) pieces.push_back(words[k].surface);
    if (const std::optional<std::string> digits = JapaneseNumberReader::numeralDigits(pieces)) {
      out.push_back(numberWord(*digits));
    } else {
      for (std::size_t k = i; k < end; ++k) {
        out.push_back(JapaneseNumberReader::isAsciiDigits(words[k].surface) ? numberWord(words[k].surface) : words[k]);
      }
    }
    i = end;
  }
  return out;
}

// Each word is compared with the last output word, which may itself be a join: か, ー, ー end up as
// one word. A mark at the start of the text has nothing to join and stays a word.
std::vector<JapaneseCutlet::Word> JapaneseCutlet::joiningMarks(const std::vector<Word>& words) {
  std::vector<Word> out;
  for (const Word& word : words) {
    if (!out.empty() && word.charType == kanaRules && out.back().charType == kanaRules && startsWithMark(word.hira) &&
        endsWithKana(out.back().hira)) {
      out.back().surface += word.surface;
      out.back().hira += word.hira;
    } else {
      out.push_back(word);
    }
  }
  return out;
}

std::vector<JapaneseCutlet::Token> JapaneseCutlet::romajiTokens(const std::vector<Word>& words,
                                                                const WordList& dictionaryWords) {
  // Neighbours of one character type whose joined surfaces are a listed word become one word.
  std::vector<Word> merged;
  // Joins are tried from the longest run of one character type down to two words, so the longest
  // listed word wins. With A, B and C, ABC is tested before AB; if neither is listed, A stands
  // alone and the search starts again at B.
  for (std::size_t i = 0; i < words.size();) {
    std::size_t runEnd = i + 1;
    while (runEnd < words.size() && words[runEnd].charType == words[i].charType) ++runEnd;
    std::size_t groupEnd = i + 1;
    for (std::size_t e = runEnd; e > i + 1; --e) {
      std::string joined;
      for (std::size_t k = i; k < e; ++k) joined += words[k].surface;
      if (dictionaryWords.contains(joined)) {
        groupEnd = e;
        break;
      }
    }
    // The readings are joined along with the surfaces, so the kana rules now reach across the old
    // word border: さん and ぽ merged give m for ん instead of ɴ.
    Word group{{}, {}, words[i].charType};
    for (std::size_t k = i; k < groupEnd; ++k) {
      group.surface += words[k].surface;
      group.hira += words[k].hira;
    }
    merged.push_back(std::move(group));
    i = groupEnd;
  }

  std::vector<Token> tokens;
  // Each token records the space after it, so a mark may also correct the token before it. In 「はい」
  // the opening mark takes no space, the word's space is cleared by the closing mark, and the
  // result is “hai” followed by a space.
  for (const Word& word : merged) {
    std::string roma = romajiWord(word);
    bool space;
    if (isOpeningMark(word.surface, roma)) {
      if (!tokens.empty()) tokens.back().space = true;
      space = false;
    } else if (isClosingMark(word.surface, roma)) {
      if (!tokens.empty()) tokens.back().space = false;
      space = true;
    } else {
      // The middle dot ・ already reads as a space and needs no second one.
      space = roma != " ";
    }
    tokens.push_back({std::move(roma), space});
  }
  // A word read by character passes っ through, because the table has no entry for it, and it is
  // dropped here.
  for (Token& token : tokens) replaceAll(token.surface, "っ", "");
  return tokens;
}

std::string JapaneseCutlet::removingSpacesAroundGlottalStop(std::string_view text) {
  static const std::unordered_set<std::string_view> punctuationBeforeStop = {"!", ",", ".", ":", ";", "?",
                                                                             "»", "—", "…", "”", "\""};
  const std::vector<std::string_view> chars = graphemes(text);
  std::string out;
  for (std::size_t i = 0; i < chars.size(); ++i) {
    if (chars[i] != " ") {
      out += chars[i];
      continue;
    }
    const std::optional<std::string_view> prev = i > 0 ? std::optional(chars[i - 1]) : std::nullopt;
    const std::optional<std::string_view> next = i + 1 < chars.size() ? std::optional(chars[i + 1]) : std::nullopt;
    // A space before the stop goes unless punctuation precedes it: "a ʔb" becomes "aʔb", while "a.
    // ʔb" keeps its space.
    if (next == "ʔ" && prev && !punctuationBeforeStop.contains(*prev)) continue;
    // A space after the stop goes unless an opening quotation mark follows. A space at the very
    // end, with no next character, goes as well.
    if (prev == "ʔ" && next != "\"" && next != "«" && next != "“") continue;
    out += ' ';
  }
  return out;
}

std::string JapaneseCutlet::phonemize(std::string_view text, const JapaneseTokenizer& tokenizer,
                                      const WordList& words) {
  if (text.empty()) return {};
  std::vector<Word> readings;
  for (const JapaneseTokenizer::Word& w : tokenizer.tokenize(normalize(text))) {
    // The pronunciation is preferred, then the kana reading; the surface serves only when the word
    // has neither.
    const std::string& reading = !w.pron.empty() ? w.pron : !w.kana.empty() ? w.kana : w.surface;
    // Known words and unknown katakana words are read by the kana rules. Other unknown words keep
    // their category, which decides whether romajiWord reads them by character or not at all.
    const std::int64_t charType = !w.isUnknown || w.charType == katakanaCategory ? kanaRules : w.charType;
    readings.push_back({w.surface, katakanaToHiragana(reading), charType});
  }
  std::string joined;
  // Numbers are read before marks are joined, because a mark appended to a surface would stop it
  // from being recognised as a numeral.
  for (const Token& token : romajiTokens(joiningMarks(readingNumbers(readings)), words)) {
    joined += token.surface;
    if (token.space) joined += ' ';
  }
  std::string spaced;
  // Splitting and rejoining reduces runs of spaces to one and removes those at both ends.
  for (const std::string& piece : splitDroppingEmpty(joined, ' ')) {
    if (!spaced.empty()) spaced += ' ';
    spaced += piece;
  }
  // The brackets change only now because romajiTokens lays out spaces by looking for ( and ),
  // while the glottal stop step below looks for « and ».
  replaceAll(spaced, "(", "«");
  replaceAll(spaced, ")", "»");
  return removingSpacesAroundGlottalStop(spaced);
}

}  // namespace vocastrand::frontend
