// Word-level pronunciation: lexicon lookup, the context variants of a row, hyphenated words, and
// words outside the lexicon (derived plurals, case-change splits, spelling).
#include "speech/text/Utf8.hpp"
#include "speech/tts/luxtts/frontend/G2pCharacters.hpp"
#include "speech/tts/luxtts/frontend/LuxTtsG2p.hpp"

namespace vocastrand::luxtts {

namespace {

using namespace g2pchars;

// Gives no value when there is no flag, the word is not listed, or it has no form for this flag;
// the callers then go on to the lexicon row.
std::optional<std::string> homographFor(
    const std::unordered_map<std::string, std::unordered_map<std::string, std::string>>& homographs,
    std::string_view word, const std::optional<std::string>& flag) {
  if (!flag) return std::nullopt;
  const auto forms = homographs.find(text::lowercased(word));
  if (forms == homographs.end()) return std::nullopt;
  const auto form = forms->second.find(*flag);
  if (form == forms->second.end()) return std::nullopt;
  return form->second;
}

}  // namespace

// The spelling as written is tried before lower case, so a capitalized entry can differ from the
// small one. The pointer leads into entries_; null means the word has to go through oovPron.
const LuxTtsG2p::Row* LuxTtsG2p::lookup(std::string_view word) const {
  const std::string written = straightApostrophes(word);
  if (const auto found = entries_.find(written); found != entries_.end()) return &found->second;
  if (const auto found = entries_.find(text::lowercased(written)); found != entries_.end()) return &found->second;
  return nullptr;
}

// The tests run from strongest to weakest: clause end, unstressed form, break, next sound, clause
// start. A variant the row lacks falls through to a later test or to mid.
std::string LuxTtsG2p::chooseVariant(const Row& row, const Context& context, bool allowStart) {
  const std::string mid(row.mid);
  if (context.atEnd) return std::string(row.final.value_or(row.mid));
  const bool beforeVowel = context.nextFirstPhone && isVowelPhone(*context.nextFirstPhone);
  // The unstressed form is used only if no primary stress follows in the clause and no break comes
  // next.
  if (row.unstr && !context.nextIsBreak && !context.stressedAfter) {
    const std::string unstr(*row.unstr);
    if (row.vowel && beforeVowel && !mid.empty()) {
      const std::string last = lastCharacter(mid);
      const bool unstrEndsLikeMid = lastCharacter(unstr) == last;
      // The change that the vowel form makes to mid is carried over to the unstressed form. With
      // mid "ðɛə", vowel "ðɛəɹ" and unstr "ðə", both end in ə, so the result is "ðəɹ".
      if (*row.vowel == mid + "ɹ" && unstrEndsLikeMid) return unstr + "ɹ";
      // Here the last sound is replaced: mid "æt", vowel "æɾ" and unstr "ət" give "əɾ". If unstr
      // ends in another sound, there is nothing to replace and it stays as it is.
      if (*row.vowel == withoutLastCharacter(mid) + "ɾ") {
        return unstrEndsLikeMid ? withoutLastCharacter(unstr) + "ɾ" : unstr;
      }
    }
    return unstr;
  }
  if (context.nextIsBreak) return std::string(row.pause.value_or(row.mid));
  if (context.nextFirstPhone == "ɹ" && row.rvar) return std::string(*row.rvar);
  if (beforeVowel && row.vowel) return std::string(*row.vowel);
  if (allowStart && context.atStart && row.start) return std::string(*row.start);
  return mid;
}

// "USB" qualifies unless "usb" is in allcapsWords_. A single letter does not, and neither does a
// word holding a digit or an apostrophe.
bool LuxTtsG2p::spelledAsCapitals(std::string_view word) const {
  if (characters(word).size() <= 1 || text::uppercased(word) != word) return false;
  for (char32_t c : text::scalars(word)) {
    if (!isLetterOrMark(c)) return false;
  }
  return !allcapsWords_.contains(text::lowercased(word));
}

// Capitals are tested first, so such a word is spelled even if the lexicon has it. Next comes the
// homograph form, which ignores the context, then the row, then oovPron.
std::string LuxTtsG2p::selectWord(std::string_view word, const std::optional<std::string>& flag,
                                  const Context& context) const {
  if (spelledAsCapitals(word)) return spellLetters(word);
  if (auto homograph = homographFor(homographs_, word, flag)) return *homograph;
  if (const Row* row = lookup(word)) return chooseVariant(*row, context);
  return oovPron(word);
}

std::string LuxTtsG2p::selectHyph(const std::vector<std::string>& parts, const std::optional<std::string>& flag,
                                  const Context& context) const {
  std::string joined;
  for (const std::string& part : parts) joined += (joined.empty() ? "" : "-") + part;
  // An entry for the whole compound goes before its parts, and the homograph table is consulted
  // only when that entry exists.
  if (const Row* row = lookup(joined)) {
    if (auto homograph = homographFor(homographs_, joined, flag)) return *homograph;
    return chooseVariant(*row, context);
  }
  std::string pronunciation;
  for (std::size_t index = 0; index < parts.size(); ++index) {
    const std::string& part = parts[index];
    // Only the last part touches the next unit, so the earlier ones take mid whatever the context.
    // The parts are joined without a space.
    if (index + 1 < parts.size()) {
      const Row* row = lookup(part);
      pronunciation += row ? std::string(row->mid) : oovPron(part);
    } else if (spelledAsCapitals(part)) {
      pronunciation += spellLetters(part);
    } else if (const Row* row = lookup(part)) {
      // The start form is ruled out because this part stands behind others, even when the whole
      // compound opens the clause.
      pronunciation += chooseVariant(*row, context, false);
    } else {
      pronunciation += oovPron(part);
    }
  }
  return pronunciation;
}

// Endings are tried before spelling, so "CDs" can be read from an entry for "cd" plus its ending.
// The recursion below ends because it is entered only with two or more parts, each shorter than
// the word.
std::string LuxTtsG2p::oovPron(std::string_view word) const {
  const std::string w = straightApostrophes(text::lowercased(word));
  // Both suffixes are cut off whole: "dog's" and "dogs'" each lead to "dog", and suffixS adds the
  // ending sound again.
  for (std::string_view suffix : {std::string_view("'s"), std::string_view("s'")}) {
    if (endsWith(w, suffix)) {
      if (const Row* row = lookup(std::string_view(w).substr(0, w.size() - suffix.size()))) return suffixS(row->mid);
    }
  }
  if (endsWith(w, "s")) {
    if (const Row* row = lookup(std::string_view(w).substr(0, w.size() - 1))) return suffixS(row->mid);
  }
  if (characters(word).size() > 1 && text::uppercased(word) == word && word.find('\'') == std::string_view::npos) {
    return spellLetters(word);
  }
  const std::vector<std::string> parts = camelParts(word);
  if (parts.size() < 2) return spellLetters(word);
  std::string pronunciation;
  for (const std::string& part : parts) {
    if (!pronunciation.empty()) pronunciation += " ";
    const auto scalars = text::scalars(part);
    // A part of one letter is read by its name, not looked up as a word: "iPhone" splits into "i"
    // and "Phone", and the "i" gets the letter name with primary stress.
    if (characters(part).size() == 1 && !scalars.empty() && isLetterOrMark(scalars.front())) {
      const auto name = letters_.find(text::lowercased(part));
      pronunciation += letterNameWithStress(name == letters_.end() ? std::string_view() : name->second, "ˈ");
    } else if (const Row* row = lookup(part)) {
      pronunciation += row->mid;
    } else {
      pronunciation += oovPron(part);
    }
  }
  return pronunciation;
}

std::string LuxTtsG2p::suffixS(std::string_view pronunciation) {
  if (pronunciation.empty()) return std::string();
  const std::string last = lastCharacter(pronunciation);
  // Sibilants have to be tested first, since some of them, such as s, are voiceless as well and
  // would get a bare "s".
  if (isSibilant(last)) return std::string(pronunciation) + "ɪz";
  if (isVoiceless(last)) return std::string(pronunciation) + "s";
  return std::string(pronunciation) + "z";
}

// Characters that are not letters or marks are dropped, so a word of digits gives an empty string.
// Names are joined without spaces; the last carries the primary stress, the others the secondary
// one.
std::string LuxTtsG2p::spellLetters(std::string_view word) const {
  std::vector<std::string> kept;
  for (const std::string& character : characters(text::lowercased(word))) {
    if (isLetterOrMark(text::firstScalar(character))) kept.push_back(character);
  }
  std::string spelled;
  for (std::size_t index = 0; index < kept.size(); ++index) {
    const auto name = letters_.find(kept[index]);
    spelled += letterNameWithStress(name == letters_.end() ? std::string_view() : name->second,
                                    index + 1 == kept.size() ? "ˈ" : "ˌ");
  }
  return spelled;
}

// Old stress marks are removed and the new one goes before the first vowel: "ˈdʌbəljˌu" with "ˌ"
// becomes "dˌʌbəlju". Without a vowel the mark goes in front.
std::string LuxTtsG2p::letterNameWithStress(std::string_view name, std::string_view mark) {
  std::string result;
  bool marked = false;
  for (const std::string& character : characters(name)) {
    if (isStressMark(character)) continue;
    if (!marked && isVowelPhone(character)) {
      result += mark;
      marked = true;
    }
    result += character;
  }
  return marked ? result : std::string(mark) + result;
}

// Splits at case changes. In "HTMLFile" the capitals run through F, but a small letter follows, so
// the last capital starts the next part: "HTML", "File". Other characters start a part of their
// own, as in "mp3", which gives "mp" and "3".
std::vector<std::string> LuxTtsG2p::camelParts(std::string_view word) {
  const std::vector<std::string> chars = characters(word);
  std::vector<std::string> parts;
  // Drops empty parts, such as the head left over when a run has just one capital, as in "File".
  const auto emit = [&parts](std::string part) {
    if (!part.empty()) parts.push_back(std::move(part));
  };
  const auto lowerOrApostrophe = [&chars](std::size_t at) {
    return at < chars.size() && (isLowercaseCharacter(chars[at]) || chars[at] == "'");
  };
  std::size_t i = 0;
  while (i < chars.size()) {
    std::string current;
    if (isUppercaseCharacter(chars[i])) {
      std::size_t runEnd = i;
      while (runEnd < chars.size() && isUppercaseCharacter(chars[runEnd])) ++runEnd;
      if (!lowerOrApostrophe(runEnd)) {
        std::string run;
        for (std::size_t k = i; k < runEnd; ++k) run += chars[k];
        emit(std::move(run));
        i = runEnd;
        continue;
      }
      std::string head;
      for (std::size_t k = i; k + 1 < runEnd; ++k) head += chars[k];
      emit(std::move(head));
      current = chars[runEnd - 1];
      i = runEnd;
    } else {
      current = chars[i];
      ++i;
    }
    while (lowerOrApostrophe(i)) current += chars[i++];
    emit(std::move(current));
  }
  return parts;
}

// Stress marks are skipped so that phonemizeClause can compare the sound itself; an empty
// pronunciation has no first phone.
std::optional<std::string> LuxTtsG2p::firstPhone(std::string_view pronunciation) {
  for (const std::string& character : characters(pronunciation)) {
    if (!isStressMark(character)) return character;
  }
  return std::nullopt;
}

}  // namespace vocastrand::luxtts
