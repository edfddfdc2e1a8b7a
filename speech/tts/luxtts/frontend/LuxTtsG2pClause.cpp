// One clause: items grouped into phrase and word units, left-to-right context (homograph keys
// from the word lists, pauses before listed words), then pronunciations from the last unit to the
// first so that each knows how the next begins and whether stress follows.
#include <map>

#include "speech/text/Utf8.hpp"
#include "speech/tts/luxtts/frontend/G2pCharacters.hpp"
#include "speech/tts/luxtts/frontend/LuxTtsG2p.hpp"

namespace vocastrand::luxtts {

namespace {

// A span of the clause from items[start] on; only a phrase covers more than one item. The phrase
// pointer leads into phrases_, so it holds only while that table stays unchanged.
struct Unit {
  enum class Kind { phrase, word, hyph, literal };
  Kind kind;
  std::size_t start;
  std::size_t length;
  const LuxTtsG2p::PhraseEntry* phrase = nullptr;
  std::optional<std::string> homographKey;
  bool pauseBefore = false;
};

// Each counter tells how many more words a listed word still influences. It is set one higher than
// its reach, because phonemizeClause normally counts down in the same step: past = 3 drops to 2
// and is seen by the next two words, while a 2 reaches just the next one.
struct Counters {
  int verb = 0;
  int verbIfS = 0;
  int noun = 0;
  int past = 0;

  // Several counters can be above zero at once, so the order of the tests decides. When verbIfS is
  // set but the word does not end in s, the search goes on to past and noun.
  std::optional<std::string> homographKey(std::string_view token) const {
    if (verb > 0) return "verb";
    if (verbIfS > 0) {
      const std::string lower = text::lowercased(token);
      if (!lower.empty() && lower.back() == 's') return "verb";
    }
    if (past > 0) return "past";
    if (noun > 0) return "noun";
    return std::nullopt;
  }
  void countDown() {
    for (int* counter : {&verb, &verbIfS, &noun, &past}) {
      if (*counter > 0) --*counter;
    }
  }
};

// The word a contraction stands on ("won't" -> "will", "we'll" -> "will", "it's" -> "is").
std::string contractionBase(const std::string& w) {
  // These have to be found before the n't rule, which would cut "won't" to "wo" and "can't" to
  // "ca".
  static const std::map<std::string, std::string, std::less<>> table = {
      {"won't", "will"}, {"can't", "can"}, {"shan't", "shall"}};
  if (const auto found = table.find(w); found != table.end()) return found->second;
  if (g2pchars::endsWith(w, "n't")) return w.substr(0, w.size() - 3);
  if (g2pchars::endsWith(w, "'ll")) return "will";
  if (g2pchars::endsWith(w, "'ve")) return "have";
  if (g2pchars::endsWith(w, "'s")) return "is";
  return w;
}

bool startsWithCapital(std::string_view word) {
  const auto chars = g2pchars::characters(word);
  return !chars.empty() && g2pchars::isUppercaseCharacter(chars.front());
}

}  // namespace

// Returns one string per unit, not per item, so a phrase of three words gives one entry.
// breakBefore may be shorter than items; positions past its end count as having no break.
std::vector<std::string> LuxTtsG2p::phonemizeClause(const std::vector<Item>& items, bool clauseInitial,
                                                    const std::vector<bool>& breakBefore) const {
  const std::size_t count = items.size();
  const auto breakAt = [&](std::size_t index) { return index < breakBefore.size() && breakBefore[index]; };

  // Units.
  std::vector<Unit> units;
  for (std::size_t i = 0; i < count;) {
    if (items[i].kind != Item::Kind::word) {
      units.push_back({items[i].kind == Item::Kind::hyph ? Unit::Kind::hyph : Unit::Kind::literal, i, 1, nullptr, std::nullopt, false});
      ++i;
      continue;
    }
    std::size_t accepted = 0;
    const PhraseEntry* acceptedEntry = nullptr;
    // The longest match wins: n falls from the longest known phrase, or the items left, to 2. A
    // break between two words of a candidate rules it out, a break before its first word does not.
    for (std::size_t n = std::min(maxPhraseLength_, count - i); n >= 2 && accepted == 0; --n) {
      std::string key;
      bool usable = true;
      for (std::size_t k = i; k < i + n && usable; ++k) {
        usable = items[k].kind == Item::Kind::word && (k == i || !breakAt(k));
        if (usable) key += (k == i ? "" : " ") + text::lowercased(items[k].text);
      }
      if (!usable) continue;
      const auto found = phrases_.find(key);
      if (found == phrases_.end()) continue;
      const PhraseEntry& entry = found->second;
      const bool endsClause = i + n == count;
      // A phrase with only a final form is taken just at the clause end, one with only start forms
      // just at its start. The vowel and rvar forms are accepted unchecked, since the next sound
      // is not known before the right-to-left pass.
      const bool ok = entry.mid || entry.midcap || entry.vowel || entry.rvar || (entry.final && endsClause) ||
                      (clauseInitial && i == 0 && (entry.start || entry.startcap) && (endsClause || !entry.atEndOnly));
      if (ok) {
        accepted = n;
        acceptedEntry = &entry;
      }
    }
    if (accepted > 0) {
      units.push_back({Unit::Kind::phrase, i, accepted, acceptedEntry, std::nullopt, false});
      i += accepted;
    } else {
      units.push_back({Unit::Kind::word, i, 1, nullptr, std::nullopt, false});
      ++i;
    }
  }

  // Context, left to right.
  Counters counters;
  // Items since the last break or pause. In "a b and c", with "and" listed, run is 2 at "and", so
  // the pause goes there and run restarts at 0, not counting "and" itself.
  int run = 0;
  for (Unit& unit : units) {
    if (breakAt(unit.start)) run = 0;
    if (unit.kind == Unit::Kind::word) {
      const std::string& word = items[unit.start].text;
      unit.homographKey = counters.homographKey(word);
      if (pauseWords_.contains(text::lowercased(word)) && run >= 2 && unit.start + 1 != count) {
        unit.pauseBefore = true;
        run = 0;
      }
    }
    // The lists are consulted after the key was read, so a word influences only later ones. Words
    // inside a phrase move the counters too.
    for (std::size_t k = unit.start; k < unit.start + unit.length; ++k) {
      if (items[k].kind == Item::Kind::word) {
        const std::string w = g2pchars::straightApostrophes(text::lowercased(items[k].text));
        if (w == "i" && items[k].text != "I") {
          counters.countDown();
        } else {
          const std::string base = contractionBase(w);
          if (pastf_.contains(base)) {
            counters.noun = 0, counters.verb = 0, counters.past = 3;
          } else if (verbf_.contains(base)) {
            counters.noun = 0, counters.verbIfS = 0, counters.verb = 2;
          } else if (verbsf_.contains(base)) {
            counters.past = 0, counters.noun = 0, counters.verb = 0, counters.verbIfS = 2;
          } else if (nounf_.contains(base)) {
            counters.past = 0, counters.noun = 2, counters.verbIfS = 0, counters.verb = 0;
          }
          // A word in verbextend_ uses up no count: if it is in no other list, a verb count of 1
          // before it is still 1 for the word after it.
          if (!verbextend_.contains(base)) counters.countDown();
        }
      }
      if (!unit.pauseBefore) ++run;
    }
  }

  // Pronunciations, right to left.
  std::vector<std::string> pronunciations(units.size());
  Context next;  // no next phoneme, no break, no stress after
  for (std::size_t u = units.size(); u-- > 0;) {
    const Unit& unit = units[u];
    const std::size_t end = unit.start + unit.length;
    Context context = next;
    context.atEnd = end == count;
    context.atStart = clauseInitial && unit.start == 0;
    std::string p;
    switch (unit.kind) {
      case Unit::Kind::word: p = selectWord(items[unit.start].text, unit.homographKey, context); break;
      case Unit::Kind::hyph: p = selectHyph(items[unit.start].parts, std::nullopt, context); break;
      case Unit::Kind::literal: p = items[unit.start].text; break;
      case Unit::Kind::phrase: {
        const PhraseEntry& entry = *unit.phrase;
        const bool cap = startsWithCapital(items[unit.start].text);
        std::optional<std::string> chosen;
        if (context.atStart) chosen = cap && entry.startcap ? entry.startcap : entry.start;
        if (!chosen && context.atEnd) chosen = entry.final;
        if (!chosen && !context.atEnd && !context.nextIsBreak && context.nextFirstPhone) {
          if (*context.nextFirstPhone == "ɹ" && entry.rvar) {
            chosen = entry.rvar;
          } else if (g2pchars::isVowelPhone(*context.nextFirstPhone) && entry.vowel) {
            chosen = entry.vowel;
          }
        }
        // The mid forms are not used at the clause end; a phrase without a start or final form for
        // that place is spoken word by word below.
        if (!chosen && !context.atEnd) chosen = cap && entry.midcap ? entry.midcap : entry.mid;
        if (chosen) {
          p = *chosen;
          break;
        }
        // Also reached when the accepted entry does not fit the next sound, such as a lone vowel
        // form before a consonant.
        for (std::size_t k = unit.start; k < end; ++k) {
          if (k > unit.start) p += " ";
          const std::string& word = items[k].text;
          if (const Row* row = lookup(word)) {
            p += (k + 1 == end && context.atEnd && row->final) ? *row->final : row->mid;
          } else {
            p += oovPron(word);
          }
        }
        break;
      }
    }
    // Set after this unit has used its own context and not cleared again, so all earlier units see
    // that a primary stress follows somewhere, not just in the next unit.
    if (p.find("ˈ") != std::string::npos) next.stressedAfter = true;
    next.nextFirstPhone = firstPhone(p);
    // A pause adds nothing to the output; it only makes the preceding unit choose its form as
    // before a break.
    next.nextIsBreak = unit.pauseBefore || breakAt(unit.start);
    pronunciations[u] = std::move(p);
  }
  return pronunciations;
}

}  // namespace vocastrand::luxtts
