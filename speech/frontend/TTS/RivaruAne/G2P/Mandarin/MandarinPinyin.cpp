/*
 * Converts between written pinyin, syllables and bopomofo, and adjusts tones in a syllable list.
 * Both pinyin parsers produce a base in plain letters, with ü as v, plus a tone number, which is
 * the form encode and the sandhi rules compare against. Encode and decode pass through an internal
 * final, such as uei for the written ui or van for yuan, and look that up in their tables. The
 * sandhi functions edit the list in place and touch nothing but tones, and the lookup tables are
 * read-only once built.
 */
#include "speech/frontend/TTS/RivaruAne/G2P/Mandarin/MandarinPinyin.hpp"

#include <algorithm>
#include <unordered_map>

#include "speech/frontend/TTS/RivaruAne/G2P/Mandarin/MandarinPolyphoneCatalog.hpp"
#include "speech/text/CanonicalText.hpp"
#include "speech/text/Utf8.hpp"

using namespace vocastrand::text;

namespace vocastrand::frontend {
namespace {

using Syllable = MandarinPinyinNormalizer::Syllable;
using Table = MandarinBopomofoMap::Table;

struct ToneMark {
  char base;
  int tone;  // 0: the letter carries no tone
};

const std::unordered_map<char32_t, ToneMark>& toneMarks() {
  static const std::unordered_map<char32_t, ToneMark> table = {
      {U'ā', {'a', 1}}, {U'á', {'a', 2}}, {U'ǎ', {'a', 3}}, {U'à', {'a', 4}}, {U'ē', {'e', 1}}, {U'é', {'e', 2}},
      {U'ě', {'e', 3}}, {U'è', {'e', 4}}, {U'ī', {'i', 1}}, {U'í', {'i', 2}}, {U'ǐ', {'i', 3}}, {U'ì', {'i', 4}},
      {U'ō', {'o', 1}}, {U'ó', {'o', 2}}, {U'ǒ', {'o', 3}}, {U'ò', {'o', 4}}, {U'ū', {'u', 1}}, {U'ú', {'u', 2}},
      {U'ǔ', {'u', 3}}, {U'ù', {'u', 4}}, {U'ǖ', {'v', 1}}, {U'ǘ', {'v', 2}}, {U'ǚ', {'v', 3}}, {U'ǜ', {'v', 4}},
      {U'ü', {'v', 0}}, {U'ń', {'n', 2}}, {U'ň', {'n', 3}}, {U'ǹ', {'n', 4}}, {U'ḿ', {'m', 2}},
  };
  return table;
}

// A decomposed mark (a + U+0304) is the same character as the precomposed one.
bool hasCombiningMark(std::string_view text) {
  for (char32_t c : scalars(text)) {
    if (c >= 0x0300 && c <= 0x036F) return true;
  }
  return false;
}

// Swaps keys and values. If two keys shared a value, emplace would keep only the first in key
// order, so a table passed here needs distinct values.
Table inverse(const Table& table) {
  Table result;
  for (const auto& [key, value] : table) result.emplace(value, key);
  return result;
}

// The table's transparent comparison lets a string_view be searched without building a string. The
// returned pointer refers into the table and lives as long as it does.
const std::string* lookup(const Table& table, std::string_view key) {
  const auto found = table.find(key);
  return found == table.end() ? nullptr : &found->second;
}

bool isOneOf(std::string_view value, std::initializer_list<std::string_view> choices) {
  return std::find(choices.begin(), choices.end(), value) != choices.end();
}

}  // namespace

Syllable MandarinPinyinNormalizer::normalize(std::string_view pinyin) {
  // Composition is needed because toneMarks holds only precomposed letters; text without combining
  // marks skips that work.
  const std::string composed = hasCombiningMark(pinyin) ? nfc(pinyin) : std::string(pinyin);
  Syllable syllable;
  for (char32_t c : scalars(composed)) {
    if (c < 0x80) {
      syllable.base += static_cast<char>(c);
      continue;
    }
    const auto mark = toneMarks().find(c);
    if (mark == toneMarks().end()) {
      // A letter without an entry stays in the base as UTF-8, so nothing is lost and the function
      // cannot fail.
      appendUtf8(syllable.base, c);
      continue;
    }
    syllable.base += mark->second.base;
    // A plain ü must not reset a tone already found. In lüè it adds v with tone 0, then è sets 4,
    // giving lve with tone 4. If several letters carry marks, the last one wins.
    if (mark->second.tone != 0) syllable.tone = mark->second.tone;
  }
  return syllable;
}

std::optional<Syllable> MandarinPinyinNormalizer::parseDigitForm(std::string_view pinyin) {
  if (pinyin.empty()) return std::nullopt;
  const char last = pinyin.back();
  if (last < '1' || last > '5') return std::nullopt;
  // Lowercasing and composing come first, so Ü, or u followed by U+0308, also reaches the ü test
  // below: LÜ4 gives lv with tone 4.
  const std::string rest = nfc(lowercased(pinyin.substr(0, pinyin.size() - 1)));
  if (rest.empty()) return std::nullopt;
  Syllable syllable;
  syllable.tone = last - '0';
  for (char32_t c : scalars(rest)) {
    if (c == U'ü') syllable.base += 'v';
    else if (c >= U'a' && c <= U'z') syllable.base += static_cast<char>(c);
    else return std::nullopt;
  }
  // Only the shape has been checked. Letters that form no syllable, as in xyz1, still pass here
  // and are refused later by encode.
  return syllable;
}

const std::vector<std::string>& MandarinBopomofoMap::initials() {
  // The two-letter initials lead because encode takes the first prefix that fits. With z ahead of
  // zh, zhang would leave hang, which is no final.
  static const std::vector<std::string> list = {"zh", "ch", "sh", "b", "p", "m", "f", "d", "t", "n", "l",
                                                "g",  "k",  "h",  "j", "q", "x", "r", "z", "c", "s"};
  return list;
}

const Table& MandarinBopomofoMap::initialMap() {
  static const Table table = {{"b", "ㄅ"}, {"p", "ㄆ"}, {"m", "ㄇ"}, {"f", "ㄈ"},  {"d", "ㄉ"},  {"t", "ㄊ"},  {"n", "ㄋ"},
                              {"l", "ㄌ"}, {"g", "ㄍ"}, {"k", "ㄎ"}, {"h", "ㄏ"},  {"j", "ㄐ"},  {"q", "ㄑ"},  {"x", "ㄒ"},
                              {"zh", "ㄓ"}, {"ch", "ㄔ"}, {"sh", "ㄕ"}, {"r", "ㄖ"}, {"z", "ㄗ"}, {"c", "ㄘ"}, {"s", "ㄙ"}};
  return table;
}

const Table& MandarinBopomofoMap::finalMap() {
  // These are the output tokens of encode. Many compound finals map to one ideograph standing for
  // the whole final, so these values cannot be looked up in bopomofoFinalMap, which spells them in
  // bopomofo letters. The keys ii and iii are internal finals that encode makes from a written i.
  static const Table table = {
      {"a", "ㄚ"},    {"o", "ㄛ"},   {"e", "ㄜ"},    {"ie", "ㄝ"},  {"ai", "ㄞ"},   {"ei", "ㄟ"},  {"ao", "ㄠ"},
      {"ou", "ㄡ"},   {"an", "ㄢ"},  {"en", "ㄣ"},   {"ang", "ㄤ"}, {"eng", "ㄥ"},  {"er", "ㄦ"},  {"i", "ㄧ"},
      {"u", "ㄨ"},    {"v", "ㄩ"},   {"ii", "ㄭ"},   {"iii", "十"}, {"ve", "月"},   {"ia", "压"},  {"ian", "言"},
      {"iang", "阳"}, {"iao", "要"}, {"in", "阴"},   {"ing", "应"}, {"iong", "用"}, {"iou", "又"}, {"ong", "中"},
      {"ua", "穵"},   {"uai", "外"}, {"uan", "万"},  {"uang", "王"}, {"uei", "为"},  {"uen", "文"}, {"ueng", "瓮"},
      {"uo", "我"},   {"van", "元"}, {"vn", "云"},
  };
  return table;
}

const Table& MandarinBopomofoMap::bopomofoFinalMap() {
  static const Table table = {
      {"ㄚ", "a"},     {"ㄛ", "o"},     {"ㄜ", "e"},     {"ㄞ", "ai"},   {"ㄟ", "ei"},     {"ㄠ", "ao"},    {"ㄡ", "ou"},
      {"ㄢ", "an"},    {"ㄣ", "en"},    {"ㄤ", "ang"},   {"ㄥ", "eng"},  {"ㄦ", "er"},     {"ㄧ", "i"},     {"ㄧㄚ", "ia"},
      {"ㄧㄝ", "ie"},  {"ㄧㄠ", "iao"}, {"ㄧㄡ", "iou"}, {"ㄧㄢ", "ian"}, {"ㄧㄣ", "in"},   {"ㄧㄤ", "iang"}, {"ㄧㄥ", "ing"},
      {"ㄨ", "u"},     {"ㄨㄚ", "ua"},  {"ㄨㄛ", "uo"},  {"ㄨㄞ", "uai"}, {"ㄨㄟ", "uei"},  {"ㄨㄢ", "uan"}, {"ㄨㄣ", "uen"},
      {"ㄨㄤ", "uang"}, {"ㄨㄥ", "ueng"}, {"ㄩ", "v"},     {"ㄩㄝ", "ve"},  {"ㄩㄢ", "van"},  {"ㄩㄣ", "vn"},  {"ㄩㄥ", "iong"},
  };
  return table;
}

const Table& MandarinBopomofoMap::bopomofoInitialMap() {
  static const Table table = inverse(initialMap());
  return table;
}

const Table& MandarinBopomofoMap::standaloneFinalSpelling() {
  static const Table table = {
      {"i", "yi"},     {"ia", "ya"},   {"ie", "ye"},     {"iao", "yao"}, {"iou", "you"}, {"ian", "yan"},
      {"in", "yin"},   {"iang", "yang"}, {"ing", "ying"}, {"iong", "yong"}, {"u", "wu"},   {"ua", "wa"},
      {"uo", "wo"},    {"uai", "wai"}, {"uei", "wei"},   {"uan", "wan"}, {"uen", "wen"}, {"uang", "wang"},
      {"ueng", "weng"}, {"v", "yu"},   {"ve", "yue"},    {"van", "yuan"}, {"vn", "yun"},
  };
  return table;
}

const Table& MandarinBopomofoMap::canonicalFinalForStandalone() {
  static const Table table = inverse(standaloneFinalSpelling());
  return table;
}

const std::set<char32_t>& MandarinBopomofoMap::allowedPunctuation() {
  static const std::set<char32_t> characters = {U';', U':', U',', U'.', U'!', U'?', U'/', U'\u2014',
                                                U'\u2026', U'"', U'(', U')', U'\u201C', U'\u201D', U' '};
  return characters;
}

bool MandarinBopomofoMap::isAllowedPunctuation(std::string_view character) {
  if (character.empty()) return false;
  // The decoded scalar has to span the whole argument, so a longer string that merely starts with
  // a mark, such as "!!", is refused.
  const DecodedScalar first = decodeScalar(character, 0);
  return first.length == character.size() && allowedPunctuation().contains(first.value);
}

std::optional<std::string> MandarinBopomofoMap::encode(std::string_view base, int tone, bool erhua) {
  if (base.empty()) return std::nullopt;
  std::string pinyin(base);
  // Syllables written without an initial go back to their internal final first: yuan becomes van
  // and wo becomes uo. They then match no initial, and the whole string is looked up as a final.
  if (const std::string* canonical = lookup(canonicalFinalForStandalone(), pinyin)) pinyin = *canonical;

  std::string initial;
  for (const std::string& candidate : initials()) {
    if (pinyin.starts_with(candidate)) {
      initial = candidate;
      break;
    }
  }
  std::string final = pinyin.substr(initial.size());
  // The written i stands for three different sounds, each with its own token: si takes ii, shi
  // takes iii, and li keeps i.
  if (final == "i") {
    if (isOneOf(initial, {"z", "c", "s"})) final = "ii";
    else if (isOneOf(initial, {"zh", "ch", "sh", "r"})) final = "iii";
  }
  // After j, q and x a written u means ü. This has to run before un is expanded: jun becomes vn
  // here and is found, whereas expanding first would give uen and then ven, which has no entry.
  if (isOneOf(initial, {"j", "q", "x"}) && final.starts_with('u')) final[0] = 'v';

  std::string out;
  if (!initial.empty()) {
    // Undoes the contracted spellings used after an initial, so gui is looked up as uei and liu as
    // iou.
    if (final == "ui") final = "uei";
    else if (final == "un") final = "uen";
    else if (final == "iu") final = "iou";
    out += initialMap().at(initial);
  }
  // An initial on its own is accepted, so a bare n or m gives just its bopomofo letter and the
  // tone.
  if (!final.empty()) {
    const std::string* token = lookup(finalMap(), final);
    if (token == nullptr) return std::nullopt;
    out += *token;
  }
  if (erhua) out += finalMap().at("er");
  // The digit comes last, after any ㄦ. A tone outside 1 to 5 adds no digit but does not make the
  // call fail.
  if (tone >= 1 && tone <= 5) out += static_cast<char>('0' + tone);
  if (out.empty()) return std::nullopt;
  return out;
}

std::optional<Syllable> MandarinBopomofoMap::decode(std::string_view bopomofo) {
  const std::string label = MandarinPolyphoneCatalog::toneDigitForm(bopomofo);
  if (label.empty()) return std::nullopt;
  const char last = label.back();
  if (last < '1' || last > '5') return std::nullopt;
  const int tone = last - '0';
  std::string_view body = std::string_view(label).substr(0, label.size() - 1);
  if (body.empty()) return std::nullopt;

  std::string initial;
  const DecodedScalar first = decodeScalar(body, 0);
  // The initial is optional. When the first character is not one, as in ㄨㄛ, the whole body is
  // looked up as a final.
  if (const std::string* found = lookup(bopomofoInitialMap(), body.substr(0, first.length))) {
    initial = *found;
    body.remove_prefix(first.length);
  }
  std::string final;
  if (!body.empty()) {
    const std::string* found = lookup(bopomofoFinalMap(), body);
    if (found == nullptr) return std::nullopt;
    final = *found;
  } else if (isOneOf(initial, {"zh", "ch", "sh", "r", "z", "c", "s"})) {
    // Bopomofo writes these syllables with the initial alone, while pinyin needs a vowel letter: ㄕ
    // becomes shi. Any other initial without a final is refused.
    final = "i";
  } else {
    return std::nullopt;
  }

  // Turns the internal final into its written pinyin form, which depends on whether an initial is
  // present. ㄓㄨㄥ gives zh and ueng, hence zhong, while ㄨㄥ alone becomes weng. ㄐㄩㄣ gives vn and is
  // written jun, but ㄌㄩ keeps the v as lv.
  if (!initial.empty()) {
    if (final == "ueng") final = "ong";
    else if (final == "iou") final = "iu";
    else if (final == "uei") final = "ui";
    else if (final == "uen") final = "un";
    if (isOneOf(initial, {"j", "q", "x"}) && final.starts_with('v')) final[0] = 'u';
  } else if (const std::string* written = lookup(standaloneFinalSpelling(), final)) {
    final = *written;
  }
  return Syllable{initial + final, tone, false, false};
}

// Each step changes only the earlier syllable of a pair, so the following tone it reads is still
// the original one. In yi1 bu4 dui4, 一 sees the 4 of 不 and becomes 2 before 不 itself becomes 2.
void MandarinToneSandhi::apply(std::vector<Syllable>& syllables) {
  if (syllables.size() < 2) return;
  for (std::size_t i = 1; i < syllables.size(); ++i) {
    Syllable& previous = syllables[i - 1];
    const int tone = syllables[i].tone;
    if (previous.base == "bu" && previous.tone == 4 && tone == 4) {
      previous.tone = 2;
    } else if (previous.base == "yi" && previous.tone == 1) {
      if (tone >= 1 && tone <= 3) previous.tone = 4;
      else if (tone == 4) previous.tone = 2;
    }
  }
  // Every run of two or more third tones: all but the last become second tones.
  for (std::size_t i = 0; i + 1 < syllables.size(); ++i) {
    // Going left to right leaves the right-hand neighbour unchanged when it is compared, so 3 3 3
    // becomes 2 2 3.
    if (syllables[i].tone == 3 && syllables[i + 1].tone == 3) syllables[i].tone = 2;
  }
}

namespace {

using WordRanges = std::vector<std::pair<std::size_t, std::size_t>>;

// Expects ranges inside the syllable list and one tag per word, which the caller has checked. A
// syllable that no word covers has no index in wordOf and follows the plain rule for 一.
void applyBuYiSandhi(std::vector<Syllable>& syllables, const WordRanges& words, const std::vector<std::string>& tags) {
  std::vector<std::optional<std::size_t>> wordOf(syllables.size());
  for (std::size_t w = 0; w < words.size(); ++w) {
    for (std::size_t i = words[w].first; i < words[w].second; ++i) wordOf[i] = w;
  }
  for (std::size_t j = 0; j + 1 < syllables.size(); ++j) {
    Syllable& current = syllables[j];
    const Syllable& next = syllables[j + 1];
    if (current.base == "bu" && current.tone == 4 && next.tone == 4) {
      // A-不-A questions (是不是) keep the fourth tone.
      const bool question = j > 0 && syllables[j - 1].base == next.base;
      if (!question) current.tone = 2;
    } else if (current.base == "yi" && current.tone == 1) {
      const auto word = wordOf[j];
      // A one-syllable word 一 tagged "m" keeps its first tone; inside a longer word, or under
      // another tag, it changes with the next tone.
      const bool loneNumeral = word && words[*word].second - words[*word].first == 1 && tags[*word] == "m";
      if (loneNumeral) continue;
      if (next.tone >= 1 && next.tone <= 3) current.tone = 4;
      else if (next.tone == 4) current.tone = 2;
    }
  }
}

// Works inside the words first and then across their borders, and the order affects the result.
// Two words of two third tones each become 2 3 and 2 3, after which the border pair is 3 and 2 and
// stays. Ignoring the words, as MandarinToneSandhi does, gives 2 2 2 3.
void applyThirdToneSandhi(std::vector<Syllable>& syllables, const WordRanges& words) {
  for (const auto& [begin, end] : words) {
    for (std::size_t i = begin; i + 1 < end; ++i) {
      if (syllables[i].tone == 3 && syllables[i + 1].tone == 3) syllables[i].tone = 2;
    }
  }
  for (std::size_t w = 0; w + 1 < words.size(); ++w) {
    const auto& [earlierBegin, earlierEnd] = words[w];
    const auto& [laterBegin, laterEnd] = words[w + 1];
    // An empty range has no last or first syllable, and earlierEnd - 1 would wrap around for an
    // empty word at index 0.
    if (earlierBegin == earlierEnd || laterBegin == laterEnd) continue;
    if (syllables[earlierEnd - 1].tone == 3 && syllables[laterBegin].tone == 3) syllables[earlierEnd - 1].tone = 2;
  }
}

}  // namespace

void MandarinToneSandhiPOS::apply(std::vector<Syllable>& syllables, const WordRanges& words,
                                  const std::vector<std::string>& tags) {
  // All checks finish before the first change, so a list that does not fit leaves every tone as it
  // was. Both helpers index by these ranges without checking again.
  if (syllables.size() < 2 || words.size() != tags.size()) return;
  for (const auto& [begin, end] : words) {
    if (begin > end || end > syllables.size()) return;
  }
  // Runs before the third-tone pass, matching the order in MandarinToneSandhi.
  applyBuYiSandhi(syllables, words, tags);
  applyThirdToneSandhi(syllables, words);
}

}  // namespace vocastrand::frontend
