/*
 * Turns a list of words and token texts into a lookup table, finds the longest listed word at a
 * position in a text, and decides which written 儿 colours the syllable before it. A list passes
 * through line splitting, a duplicate check, token checks and key normalisation in that order, and
 * a fault at any stage throws before a lexicon exists. Lookups work only while they bring text to
 * the same composed form as the stored keys. The two erhua functions share no state: a caller asks
 * whether a 儿 is a suffix, records the answer on the syllable, and only then merges.
 */
#include "speech/frontend/TTS/RivaruAne/G2P/Mandarin/MandarinCustomLexicon.hpp"

#include <algorithm>
#include <set>

#include "speech/frontend/TTS/RivaruAne/RivaruAneError.hpp"
#include "speech/text/CanonicalText.hpp"
#include "speech/text/Graphemes.hpp"
#include "speech/text/Utf8.hpp"
#include "speech/models/FileSystem.hpp"

using namespace vocastrand::text;

namespace vocastrand::frontend {
namespace {

using Syllable = MandarinPinyinNormalizer::Syllable;

[[noreturn]] void fail(const std::string& message) {
  throw RivaruAneError::inputProcessingFailed("MandarinCustomLexicon: " + message);
}

// Ideographs and text below the combining marks are already NFC; anything else is normalised so
// that either spelling of a word finds its entry.
bool isPlainlyComposed(std::string_view text) {
  for (char32_t c : scalars(text)) {
    // Accepts text below U+0300 and U+3400 to U+9FFF. A composed é (U+00E9) passes, while e
    // followed by U+0301 does not and goes through nfc. A needless refusal costs only that extra
    // call.
    if (c >= 0x300 && !(c >= 0x3400 && c <= 0x9FFF)) return false;
  }
  return true;
}

// The constructor stores under this key and parse looks for duplicates by it; longestMatch repeats
// the same choice inline, so the two must change together.
std::string wordKey(std::string_view word) { return isPlainlyComposed(word) ? std::string(word) : nfc(word); }

// Built once, on first use, from the punctuation set, every scalar that occurs in an initial's or
// final's spelling, and the tone digits 1 to 5.
const std::set<char32_t>& allowedBopomofoCharSet() {
  static const std::set<char32_t> characters = [] {
    std::set<char32_t> set = MandarinBopomofoMap::allowedPunctuation();
    for (const auto* table : {&MandarinBopomofoMap::initialMap(), &MandarinBopomofoMap::finalMap()}) {
      for (const auto& [key, value] : *table) {
        for (char32_t c : scalars(value)) set.insert(c);
      }
    }
    for (char32_t digit = U'1'; digit <= U'5'; ++digit) set.insert(digit);
    return set;
  }();
  return characters;
}

void validateBopomofo(const std::string& word, std::string_view text) {
  for (std::string_view character : graphemes(text)) {
    const DecodedScalar first = decodeScalar(character, 0);
    // A character made of several scalars is refused even if its first one is allowed: ㄓ with a
    // combining mark after it has a first length of 3 bytes, less than the size of the whole
    // character.
    if (first.length != character.size() || !allowedBopomofoCharSet().contains(first.value)) {
      fail("'" + word + "' bopomofo token contains char '" + std::string(character) +
           "' that is not in the v1.1-zh vocab");
    }
  }
}

MandarinCustomLexicon::Token parseToken(const std::string& word, const std::string& token) {
  if (token.empty()) fail("'" + word + "' has an empty token");
  if (token.starts_with('@')) {
    const std::string rest = token.substr(1);
    if (rest.empty()) fail("'" + word + "' has a bare '@' token");
    validateBopomofo(word, rest);
    return MandarinCustomLexicon::Bopomofo{rest};
  }
  const auto syllable = MandarinPinyinNormalizer::parseDigitForm(token);
  if (!syllable) {
    fail("'" + word + "' has invalid pinyin token '" + token + "' (expected base+tone-digit, e.g. 'zi4')");
  }
  // A syllable can parse and still have no spelling. Trying it here, without erhua, reports the
  // word and token while the list is being read.
  if (!MandarinBopomofoMap::encode(syllable->base, syllable->tone, false)) {
    fail("'" + word + "' token '" + token + "' parsed but MandarinBopomofoMap can't encode it");
  }
  return *syllable;
}

// Steps by whole scalars, so a multi-byte character is never cut, and a run of whitespace gives no
// empty fields.
std::vector<std::string> splitAtWhitespace(std::string_view line) {
  std::vector<std::string> fields;
  std::string field;
  std::size_t offset = 0;
  while (offset < line.size()) {
    const DecodedScalar scalar = decodeScalar(line, offset);
    if (isWhitespaceOrNewline(scalar.value)) {
      if (!field.empty()) fields.push_back(std::move(field));
      field.clear();
    } else {
      field.append(line.substr(offset, scalar.length));
    }
    offset += scalar.length;
  }
  if (!field.empty()) fields.push_back(std::move(field));
  return fields;
}

// isSuffix looks here before notErhua, so a word in this set wins. Only the whole context is
// compared, not its tail.
const std::set<std::string, std::less<>>& mustErhua() {
  static const std::set<std::string, std::less<>> words = {"小院儿", "胡同儿", "范儿", "老汉儿",
                                                           "撒欢儿", "寻老礼儿", "妥妥儿", "媳妇儿"};
  return words;
}

// Words whose 儿 is a syllable of its own. They are written with 儿 alone because isSuffix turns 兒
// into 儿 before it compares.
const std::set<std::string, std::less<>>& notErhua() {
  static const std::set<std::string, std::less<>> words = {
      "虐儿", "为儿", "护儿", "瞒儿", "救儿", "替儿", "有儿", "一儿", "我儿", "俺儿", "妻儿",
      "拐儿", "聋儿", "乞儿", "患儿", "幼儿", "孤儿", "婴儿", "婴幼儿", "连体儿", "脑瘫儿", "流浪儿",
      "体弱儿", "混血儿", "蜜雪儿", "舫儿", "祖儿", "美儿", "可儿", "侄儿", "孙儿", "侄孙儿", "女儿",
      "男儿", "红孩儿", "花儿", "虫儿", "马儿", "鸟儿", "猪儿", "猫儿", "狗儿", "少儿"};
  return words;
}

}  // namespace

MandarinCustomLexicon::MandarinCustomLexicon(Entries entries) {
  for (auto& [word, tokens] : entries) {
    // Bounds the window longestMatch tries: if 胡同儿 is the longest word, the value is 3.
    maxKeyCharCount_ = std::max(maxKeyCharCount_, graphemeCount(word));
    entries_.insert_or_assign(wordKey(word), std::move(tokens));
  }
}

MandarinCustomLexicon MandarinCustomLexicon::fromTokenTexts(
    const std::vector<std::pair<std::string, std::vector<std::string>>>& entries) {
  Entries converted;
  for (const auto& [word, tokenTexts] : entries) {
    if (word.empty()) fail("empty word");
    if (tokenTexts.empty()) fail("'" + word + "' has no tokens");
    Tokens tokens;
    tokens.reserve(tokenTexts.size());
    for (const std::string& text : tokenTexts) tokens.push_back(parseToken(word, text));
    // A word given twice in the same spelling keeps its later tokens; parse has already refused
    // such lists.
    converted.insert_or_assign(word, std::move(tokens));
  }
  return MandarinCustomLexicon(std::move(converted));
}

MandarinCustomLexicon MandarinCustomLexicon::parse(std::string_view text) {
  std::vector<std::pair<std::string, std::vector<std::string>>> entries;
  std::set<std::string, std::less<>> words;
  std::size_t lineNumber = 0;
  std::size_t lineStart = 0;
  while (lineStart <= text.size()) {
    ++lineNumber;
    std::size_t lineEnd = text.find('\n', lineStart);
    // With no newline left, the line ends at the end of the text, so the next lineStart lies past
    // it and the loop stops.
    if (lineEnd == std::string_view::npos) lineEnd = text.size();
    std::string_view raw = text.substr(lineStart, lineEnd - lineStart);
    lineStart = lineEnd + 1;
    // Done before trimming, which takes only spaces and tabs. A line holding just CR would
    // otherwise not count as empty and would fail as a line without tokens.
    if (raw.ends_with('\r')) raw.remove_suffix(1);

    const std::string line = trimSpacesAndTabs(raw);
    if (line.empty() || line.starts_with('#')) continue;
    std::vector<std::string> fields = splitAtWhitespace(line);
    if (fields.size() < 2) fail("line " + std::to_string(lineNumber) + " has no tokens: '" + line + "'");
    // Compares normalised keys, so the composed and decomposed spellings of one word count as
    // duplicates, while the message shows the word as written.
    const std::string key = wordKey(fields.front());
    if (!words.insert(key).second) {
      fail("duplicate word '" + fields.front() + "' on line " + std::to_string(lineNumber));
    }
    std::string word = std::move(fields.front());
    fields.erase(fields.begin());
    entries.emplace_back(std::move(word), std::move(fields));
  }
  return fromTokenTexts(entries);
}

MandarinCustomLexicon MandarinCustomLexicon::load(const std::filesystem::path& file) {
  const std::string contents = models::readWholeFile(file);
  if (!isValidUtf8(contents)) fail("file is not valid UTF-8 at " + file.string());
  return parse(contents);
}

const MandarinCustomLexicon& MandarinCustomLexicon::empty() {
  static const MandarinCustomLexicon lexicon;
  return lexicon;
}

// Building through the constructor works out the longest key again for the combined list. Both
// operands stay unchanged.
MandarinCustomLexicon MandarinCustomLexicon::merged(const MandarinCustomLexicon& other) const {
  Entries combined = entries_;
  for (const auto& [word, tokens] : other.entries_) combined.insert_or_assign(word, tokens);
  return MandarinCustomLexicon(std::move(combined));
}

std::optional<MandarinCustomLexicon::Match> MandarinCustomLexicon::longestMatch(
    const std::vector<std::string_view>& chars, std::size_t from) const {
  if (entries_.empty() || from >= chars.size()) return std::nullopt;
  const std::size_t longest = std::min(chars.size() - from, maxKeyCharCount_);
  std::string text;
  std::vector<std::size_t> ends;  // byte length of the first L characters, L = 1...longest
  for (std::size_t i = 0; i < longest; ++i) {
    text += chars[from + i];
    ends.push_back(text.size());
  }
  // Tries prefixes from the longest down. With 胡同 and 胡同儿 listed and the text 胡同儿, ends is 3, 6, 9
  // and the nine-byte prefix is found first.
  for (std::size_t length = longest; length >= 1; --length) {
    const std::string_view candidate = std::string_view(text).substr(0, ends[length - 1]);
    const auto found = isPlainlyComposed(candidate) ? entries_.find(candidate) : entries_.find(nfc(candidate));
    // The pointer leads into entries_, so it is valid only while this lexicon lives and is not
    // changed.
    if (found != entries_.end()) return Match{length, &found->second};
  }
  return std::nullopt;
}

bool MandarinErhua::isSuffix(const std::vector<std::string_view>& word, const std::vector<std::string_view>& preceding) {
  if (word.empty() || (word.back() != "儿" && word.back() != "兒")) return false;
  std::vector<std::string_view> context;
  if (word.size() > 1) {
    context = word;
  } else {
    // A lone 儿 with nothing before it has no syllable to colour.
    if (preceding.empty()) return false;
    // At most two earlier characters are borrowed, so 小, 院 and then 儿 are judged as 小院儿.
    context.assign(preceding.end() - static_cast<std::ptrdiff_t>(std::min<std::size_t>(2, preceding.size())),
                   preceding.end());
    context.push_back(word.front());
  }
  std::vector<std::string> characters;
  for (std::string_view c : context) characters.emplace_back(c == "兒" ? "儿" : c);
  auto tail = [&](std::size_t count) {
    std::string text;
    for (std::size_t i = characters.size() - std::min(count, characters.size()); i < characters.size(); ++i) {
      text += characters[i];
    }
    return text;
  };
  const std::string whole = tail(characters.size());
  if (mustErhua().contains(whole)) return true;
  // The tails catch a listed word inside a longer one: 小女儿 is not listed, but its last two
  // characters, 女儿, are. tail caps its count, so asking a two-character word for three gives the
  // whole word.
  if (notErhua().contains(whole) || notErhua().contains(tail(2)) || notErhua().contains(tail(3))) return false;
  return true;
}

void MandarinErhua::merge(std::vector<Syllable>& syllables) {
  if (syllables.size() < 2) return;
  // `second` is the index of the later syllable of the pair looked at.
  std::ptrdiff_t second = static_cast<std::ptrdiff_t>(syllables.size()) - 1;
  // Goes from the end to the start, so an erase moves only syllables that have already been looked
  // at.
  while (second >= 1) {
    Syllable& first = syllables[second - 1];
    const Syllable& suffix = syllables[second];
    if (suffix.base == "er" && suffix.isErhuaSuffix && !first.base.empty() && first.base != "er") {
      first.erhua = true;
      syllables.erase(syllables.begin() + second);
      // Skips the pair in which first would be the later syllable: its base is not "er", so it
      // cannot be a suffix itself. The index is signed because this step can take it from 1 to -1.
      second -= 2;
    } else {
      second -= 1;
    }
  }
}

}  // namespace vocastrand::frontend
