/*
 * Rewrites French text as one phoneme string, taking each word's sounds from a resolver supplied
 * by the caller. phonemize normalizes and tokenizes the text, then turns the tokens into items: a
 * fixed phrase, a spelled acronym, a compound or a single word, with an elided prefix glued on. A
 * second loop adds liaison, because a word's ending depends on the first sound of its successor,
 * and joinElements builds the string. Stress, liaison and respelling index scalars rather than
 * bytes, since phoneme letters such as ʃ take several bytes in UTF-8. The word tables are keyed by
 * lower-case words and matched exactly.
 */
#include "speech/frontend/TTS/RivaruAne/G2P/French/FrenchPhonology.hpp"

#include <map>
#include <unordered_map>

#include "speech/frontend/TTS/RivaruAne/G2P/PhonemeText.hpp"
#include "speech/text/CanonicalText.hpp"
#include "speech/text/IcuRegex.hpp"
#include "speech/text/Utf8.hpp"

using namespace vocastrand::text;

namespace vocastrand::frontend {
namespace {

using Stress = FrenchPhonology::Stress;
using Pronunciation = FrenchPhonology::Pronunciation;

// A nasal vowel is a vowel from this set followed by combiningTilde, so it takes two scalars. Code
// that looks at the next scalar has to allow for the tilde.
constexpr std::u32string_view vowels = U"aeiouyøœɛɔɑəɜ";
constexpr std::u32string_view consonants = U"bdfɡklmnpstvzʃʒʁjwɲŋ";
constexpr std::u32string_view onsetSeconds = U"ʁlj";
constexpr char32_t combiningTilde = U'\u0303';

// 0 stands for "no next scalar" at the end of a word and belongs to no set.
bool within(std::u32string_view set, char32_t c) { return c != 0 && set.find(c) != std::u32string_view::npos; }
bool isVowel(char32_t c) { return within(vowels, c); }
bool isConsonant(char32_t c) { return within(consonants, c); }

using TextTable = std::unordered_map<std::string, std::string, TextHash, std::equal_to<>>;

// These win over the lexicon in lookup, and wordPhonemes then passes their values through
// mapToEspeak. The values carry no stress marks, as addStress places them by the word's role.
const TextTable& citationOverrides() {
  static const TextTable table{{"est", "ɛ"}, {"plus", "ply"}, {"tous", "tu"},  {"un", "œ̃"},  {"six", "sis"},
                               {"dix", "dis"}, {"fils", "fis"}, {"y", "i"},    {"os", "ɔs"},  {"ai", "e"},
                               {"es", "ɛ"},   {"as", "a"},     {"eu", "y"},    {"eus", "y"},  {"eut", "y"},
                               {"août", "ut"}, {"ces", "se"},  {"pays", "pɛi"}};
  return table;
}

const std::map<char32_t, std::string>& letterNames() {
  static const std::map<char32_t, std::string> names{
      {U'a', "a"},  {U'b', "be"}, {U'c', "se"},  {U'd', "de"}, {U'e', "ə"},  {U'f', "ɛf"},       {U'g', "ʒe"},
      {U'h', "aʃ"}, {U'i', "i"},  {U'j', "ʒi"},  {U'k', "ka"}, {U'l', "ɛl"}, {U'm', "ɛm"},       {U'n', "ɛn"},
      {U'o', "o"},  {U'p', "pe"}, {U'q', "ky"},  {U'r', "ɛʁ"}, {U's', "ɛs"}, {U't', "te"},       {U'u', "y"},
      {U'v', "ve"}, {U'w', "dubləve"}, {U'x', "iks"}, {U'y', "iɡʁɛk"}, {U'z', "zɛd"}};
  return names;
}

const WordSet& voicedFinalS() {
  static const WordSet words{"six", "dix"};
  return words;
}
// Checked before the silentS pattern in applyLiaison, which would otherwise leave "vous", "mais"
// and "très" without their z.
const WordSet& sLiaisonWords() {
  static const WordSet words{"plus",   "nous", "vous",  "sous",  "dans",   "pas",      "mais",
                             "très",   "jamais", "trois", "moins", "puis", "depuis", "alors",
                             "toujours", "après", "dès",  "chez",  "assez"};
  return words;
}
const WordSet& nasalLiaisonWords() {
  static const WordSet words{"en", "on", "un", "bien", "son", "mon", "ton", "aucun", "rien", "bon", "certain", "plein", "lun"};
  return words;
}
const WordSet& tLiaisonWords() {
  static const WordSet words{"tout",  "sont",    "ont",    "fait",  "peut",   "doit",  "vont",  "font",
                             "dont",  "quand",   "grand",  "petit", "avant",  "pendant", "devant", "était",
                             "est",   "soit",    "furent", "sept",  "huit",   "vingt", "fort",  "trop"};
  return words;
}

// A run of tokens with a fixed reading. The phonemes are not respelled or stressed later, so any
// stress mark has to be in them. The words must be lower case and cut as tokenize cuts them:
// "c'est-à-dire" is one token, hence one entry.
struct Phrase {
  std::vector<std::string> words;
  std::string phonemes;
};
const std::vector<Phrase>& phrases() {
  static const std::vector<Phrase> table{{{"tout", "le", "monde"}, "tulmˈɔ̃d"},
                                         {{"parce", "que"}, "paʁskˌə"},
                                         {{"est-ce", "que"}, "ɛs kə"},
                                         {{"c'est-à-dire"}, "sɛtadˈiʁ"},
                                         {{"etc"}, "ɛtseteʁˈa"}};
  return table;
}

// Keyed without the apostrophe. phonemize runs the values through mapToEspeak, so "pɥisk" comes
// out as "pyisk".
const TextTable& elisionPrefixes() {
  static const TextTable table{{"jusqu", "ʒysk"}, {"lorsqu", "lɔʁsk"}, {"puisqu", "pɥisk"}, {"quoiqu", "kwak"},
                               {"qu", "k"},       {"l", "l"},         {"d", "d"},          {"j", "ʒ"},
                               {"m", "m"},        {"n", "n"},         {"s", "s"},          {"t", "t"},
                               {"c", "s"}};
  return table;
}

// Tested before secondaryWords, and both give way to primary stress in front of a pause mark. The
// first part of a compound is checked against this set too.
const WordSet& unstressedWords() {
  static const WordSet words{
      "de",    "les",   "la",    "et",    "le",     "des",    "à",     "un",    "est",   "du",   "en",    "une",
      "que",   "qui",   "a",     "il",    "pour",   "dans",   "plus",  "sur",   "au",    "ce",   "ou",    "se",
      "qu",    "leur",  "aux",   "par",   "comme",  "mais",   "autres", "vous", "ne",    "tout", "y",     "ils",
      "on",    "leurs", "peu",   "tous",  "son",    "elle",   "cette", "car",   "ces",   "sa",   "autre", "elles",
      "toute", "ses",   "chaque", "sans", "sous",   "nous",   "entre", "très",  "nos",   "dont", "où",    "vos",
      "tel",   "quand", "lors",  "vers",  "eu",     "toutes", "tels",  "près",  "non",   "celles", "furent", "me",
      "ceux",  "notre", "quel",  "cet",   "telle",  "quelle", "je",    "ni",    "mes",   "chez", "ça",    "quant",
      "dès",   "votre", "faut",  "sommes", "l",     "d",      "j",     "m",     "n",     "s",    "t",     "c",
      "jusqu", "lorsqu", "puisqu", "te",  "tu",     "mon",    "ma",    "ton",   "ta",    "pas",  "contre"};
  return words;
}

const WordSet& secondaryWords() {
  static const WordSet words{"avec",   "aussi",   "plusieurs", "cela",    "ainsi",    "beaucoup", "après",
                             "plupart", "quelques", "encore",  "soit",    "assez",    "parmi",    "toujours",
                             "afin",   "presque", "alors",     "avant",   "mieux",    "durant",   "tandis",
                             "rien",   "depuis",  "comment",   "quelque", "néanmoins", "jamais",  "loin",
                             "autour", "toutefois", "lorsque", "puisque", "lui"};
  return words;
}

const WordSet& unstressedClitics() {
  static const WordSet words{"il", "ils", "on", "vous", "nous", "tu", "le", "la", "les", "en", "y", "lui", "leur"};
  return words;
}

// Inside a compound, after its first part, these lose their vowel: "est-ce" becomes "ɛ" + "s".
const TextTable& reducedClitics() {
  static const TextTable table{{"je", "ʒ"}, {"ce", "s"}};
  return table;
}

// Capture group 1 of every match of `pattern` in `text`.
std::vector<std::string> allMatches(std::string_view text, const IcuRegex& pattern) {
  std::vector<std::string> groups;
  for (const RegexMatch& match : pattern.findAll(text)) groups.push_back(match.group(text, 1));
  return groups;
}

bool contains(const IcuRegex& pattern, std::string_view text) { return pattern.firstMatch(text).has_value(); }

// The mark lands directly before the vowel, not before its syllable: "ply" with ˈ gives "plˈy".
// Phonemes without a vowel come back unmarked.
std::string markBeforeLastVowel(std::string_view phonemes, char32_t mark) {
  std::u32string scalars = toScalars(phonemes);
  const long index = FrenchPhonology::lastVowelIndex(scalars);
  if (index < 0) return std::string(phonemes);
  scalars.insert(static_cast<std::size_t>(index), 1, mark);
  return toUtf8(scalars);
}

// Replaces the last scalar of the phonemes.
std::string withLastScalar(std::string_view phonemes, char32_t replacement) {
  std::u32string scalars = toScalars(phonemes);
  if (!scalars.empty()) scalars.back() = replacement;
  return toUtf8(scalars);
}

}  // namespace

// Tries the overrides, then the case-sensitive lexicon, then the lower-case one; the first hit
// wins. The source matters later: wordPhonemes respells citations with mapToEspeak but uses
// lexicon entries without respelling.
std::optional<Pronunciation> FrenchPhonology::lookup(const std::string& word, const RivaruAneLexicon& lexicon) {
  if (const auto found = citationOverrides().find(word); found != citationOverrides().end()) {
    return Pronunciation{Pronunciation::Source::citation, found->second, false};
  }
  const std::string lower = lowercased(word);
  const bool hAspire = lexicon.hAspireWords.contains(lower);
  if (const std::string* entry = RivaruAneLexicon::find(lexicon.caseSensitive, word)) {
    return Pronunciation{Pronunciation::Source::lexicon, *entry, hAspire};
  }
  if (const std::string* entry = RivaruAneLexicon::find(lexicon.lower, lower)) {
    return Pronunciation{Pronunciation::Source::lexicon, *entry, hAspire};
  }
  return std::nullopt;
}

// A word the resolver does not know is cut at hyphens and apostrophes; its parts are resolved
// without stress and the joined result is stressed once. The parts hold no separator, so the
// recursion goes one level deep. An unknown word without a separator yields empty phonemes, which
// joinElements later drops.
FrenchPhonology::WordResult FrenchPhonology::wordPhonemes(const std::string& word, Stress stress, const Resolver& lookup) {
  const std::optional<Pronunciation> found = lookup(word);
  if (!found) {
    if (word.find_first_of("-'") == std::string::npos) return {};
    std::string joined;
    std::size_t start = 0;
    while (start <= word.size()) {
      const std::size_t end = std::min(word.find_first_of("-'", start), word.size());
      if (end > start) joined += wordPhonemes(word.substr(start, end - start), Stress::none, lookup).phonemes;
      start = end + 1;
    }
    return {addStress(joined, stress), false};
  }
  if (found->source == Pronunciation::Source::citation) {
    // The ʼ test reads the raw phonemes because mapToEspeak removes that mark.
    return {addStress(mapToEspeak(found->phonemes, word), stress), found->phonemes.starts_with("ʼ")};
  }
  // An entry's own primary stress is kept when primary is wanted. In the other cases its marks are
  // removed first, so that old and new marks never mix.
  if (stress == Stress::primary && found->phonemes.find("ˈ") != std::string::npos) return {found->phonemes, found->hAspire};
  return {addStress(stripStress(found->phonemes), stress), found->hAspire};
}

// Returns -1 when there is no vowel. For "pɔʁtə" the last vowel is the schwa at 4, so the result
// is 1; for "lə" the schwa itself is returned, as no vowel precedes it.
long FrenchPhonology::lastVowelIndex(std::u32string_view scalars) {
  long last = -1;
  for (long i = static_cast<long>(scalars.size()) - 1; i >= 0; --i) {
    if (isVowel(scalars[static_cast<std::size_t>(i)])) {
      last = i;
      break;
    }
  }
  if (last <= 0 || scalars[static_cast<std::size_t>(last)] != U'ə') return last;
  // A final schwa never carries the stress: take the nearest vowel before it, when there is one.
  for (long i = last - 1; i >= 0; --i) {
    if (isVowel(scalars[static_cast<std::size_t>(i)])) return i;
  }
  return last;
}

std::string FrenchPhonology::addStress(std::string_view phonemes, Stress stress) {
  if (stress == Stress::none) return std::string(phonemes);
  return markBeforeLastVowel(phonemes, stress == Stress::primary ? kPrimaryStress : kSecondaryStress);
}

std::string FrenchPhonology::stripStress(std::string_view phonemes) { return toUtf8(withoutStressMarks(toScalars(phonemes))); }

// Decides whether the word before may link to these phonemes. The glides j and w count here
// although isConsonant accepts them too. Empty phonemes give false, so a word without a
// pronunciation triggers no liaison.
bool FrenchPhonology::startsWithVowel(std::string_view phonemes) {
  for (const char32_t c : toScalars(phonemes)) {
    if (isStressMark(c)) continue;
    return isVowel(c) || c == U'j' || c == U'w';
  }
  return false;
}

// Respells citation phonemes in steps, consulting the written word where sound alone cannot
// decide. The order matters: step 3 may insert a schwa and shift the indexes, so step 5 computes
// the stressed position after it. With an empty word, as for elision prefixes, the steps driven by
// spelling do nothing.
std::string FrenchPhonology::mapToEspeak(std::string_view phonemes, std::string_view word) {
  static const IcuRegex voicedBeforeVoiceless("b[tsc]");
  static const IcuRegex doubledAfterE("e(ll|ss|tt|nn|mm|rr)");
  static const IcuRegex doubledAfterO("o(mm|nn|pp|ll|tt|rr|ff|cc)");
  static const IcuRegex innerPalatalNasal("ɲ(?!$)");
  static const IcuRegex finalPalatalNasal("(?<=[aeɛ])ɲ$");
  static const IcuRegex glideAfterCluster("(?<=[bdfɡkpstv][lʁ])ij(?=[aeiouyøœɛɔɑə])");
  static const IcuRegex longFinalVowel("[ôû][^aeiouyéèêàâîôû]*e?s?$");

  // 1. Spelling conventions of the lexicon.
  std::u32string s;
  for (const char32_t c : toScalars(phonemes)) {
    if (c == U'ʼ' || c == U'‿') continue;
    s += c == U'g' ? U'ɡ' : c == U'ɥ' ? U'y' : c;
  }
  const std::u32string letters = toScalars(word);

  // 2. A written b before a voiceless consonant is kept voiced.
  if (contains(voicedBeforeVoiceless, word)) {
    // For "absent" with "apsɑ̃", the p at index 1 stands before s and turns into b. Only the first
    // such p changes.
    for (std::size_t i = 0; i + 1 < s.size(); ++i) {
      if (s[i] == U'p' && within(U"tsk", s[i + 1])) {
        s[i] = U'b';
        break;
      }
    }
  }

  // 3. The schwa of a first syllable spelled consonant + e before a single consonant.
  if (s.size() >= 2 && letters.size() >= 3 && letters[1] == U'e' && !within(U"aeiouy", letters[0]) &&
      !within(U"aeiouysxz", letters[2]) && (letters.size() == 3 || letters[2] != letters[3]) && isConsonant(s[0]) &&
      isConsonant(s[1]) && !within(onsetSeconds, s[1])) {
    // For "petit" with "pti", p and t are both consonants and the third letter t differs from the
    // fourth, i, so the result is "pəti". A second sound of ʁ, l or j prevents the insertion,
    // since it can form one onset with the first.
    s.insert(1, 1, U'ə');
  }

  // 4. e before a doubled consonant is open.
  for (const std::string& group : allMatches(word, doubledAfterE)) {
    // Written rr sounds as ʁ; in the other pairs the letter equals the phoneme. For "terrain",
    // "teʁɛ̃" becomes "tɛʁɛ̃".
    const char32_t consonant = group == "rr" ? U'ʁ' : static_cast<char32_t>(group[0]);
    for (std::size_t i = 0; i + 1 < s.size(); ++i) {
      if (s[i] == U'e' && s[i + 1] == consonant) {
        s[i] = U'ɛ';
        break;
      }
    }
  }

  // 5. Mid vowels: œ -> ø and ɔ -> o in open syllables before the stress.
  const long stressed = lastVowelIndex(s);
  const bool doubledO = contains(doubledAfterO, word);
  const bool writtenOe = word.find("œ") != std::string_view::npos;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const bool nasal = i + 1 < s.size() && s[i + 1] == combiningTilde;
    const char32_t next = i + 1 < s.size() ? s[i + 1] : 0;
    // Compared as signed numbers because stressed is -1 when there is no vowel.
    const bool beforeStress = static_cast<long>(i) < stressed;
    if (s[i] == U'œ' && !nasal) {
      // From the stressed vowel onwards, œ changes only before v, p, t or b, and only if the word
      // is not written with œ: "pœv" for "peuvent" gives "pøv".
      if (beforeStress || (within(U"vptb", next) && !writtenOe)) s[i] = U'ø';
    } else if (s[i] == U'ɔ' && !nasal && beforeStress) {
      // Two consonants close the syllable unless the second is ʁ, l or j. In "pɔʁte" the pair ʁt
      // keeps ɔ, while in "mɔʁal" a single ʁ leaves the syllable open and gives "moʁal". A written
      // double consonant after o keeps ɔ as well.
      const bool closed = i + 2 < s.size() && isConsonant(s[i + 1]) && isConsonant(s[i + 2]) && !within(onsetSeconds, s[i + 2]);
      if (!closed && !doubledO) s[i] = U'o';
    }
  }

  // 6. A schwa between single consonants inside vowels is dropped.
  if (s.size() > 4) {
    // The bounds leave two scalars on each side of the schwa, so that the context can be read
    // without further checks: "apəle" becomes "aple".
    for (std::size_t i = 2; i + 2 < s.size(); ++i) {
      if (s[i] == U'ə' && isConsonant(s[i - 1]) && isVowel(s[i - 2]) && isConsonant(s[i + 1]) && isVowel(s[i + 2])) {
        // The following consonant moves into index i, so stepping past it skips no schwa.
        s.erase(i, 1);
      }
    }
  }

  // 7, 8. The palatal nasal as n + j; the glide after a consonant cluster merges with its i.
  std::string out = toUtf8(s);
  const auto nj = [](const std::vector<std::string>&) -> std::optional<std::string> { return "nj"; };
  out = innerPalatalNasal.rewrite(out, nj);
  // At the end of a word ɲ changes only after a, e or ɛ: "paɲ" gives "panj", while "liɲ" stays.
  out = finalPalatalNasal.rewrite(out, nj);
  // "kʁije" becomes "kʁie"; without a cluster before it, as in "bije", the glide stays.
  out = glideAfterCluster.rewrite(out, [](const std::vector<std::string>&) -> std::optional<std::string> { return "i"; });

  // 9. ô and û in the last syllable are long.
  if (contains(longFinalVowel, word)) {
    std::u32string scalars = toScalars(out);
    const long last = lastVowelIndex(scalars);
    // ô and û can stand for other sounds, so the vowel found must be o or y: "dʁol" for "drôle"
    // gives "dʁoːl", while "ut" for "août" is left alone.
    if (last >= 0 && (scalars[static_cast<std::size_t>(last)] == U'o' || scalars[static_cast<std::size_t>(last)] == U'y')) {
      scalars.insert(static_cast<std::size_t>(last) + 1, 1, U'ː');
      out = toUtf8(scalars);
    }
  }
  return out;
}

// Callers check first that the next word starts with a vowel sound. The final written letter
// selects the rule, which adds a linking consonant or changes the last one. Tests read the
// phonemes without stress marks, but edits go to the marked ones. An empty word, as for a detached
// elision prefix, passes through unchanged.
std::string FrenchPhonology::applyLiaison(std::string_view word, std::string_view phonemes) {
  static const IcuRegex silentS("(is|us|ès)$");
  static const IcuRegex sounded("(ait|aient|eut|ont)$");
  const std::string w = replaceAll(std::string(word), "'", "");
  const std::u32string bare = withoutStressMarks(toScalars(phonemes));
  if (w.empty() || bare.empty()) return std::string(phonemes);
  const char32_t finalLetter = toScalars(w).back();
  const char32_t l = bare.back();
  const std::string plain(phonemes);
  switch (finalLetter) {
    case U's': case U'x': case U'z':
      // The written ending already sounds here. "six" turns "sˈis" into "sˈiz", words in -es get a
      // further z, and the others stay as they are.
      if (l == U's' || l == U'z') {
        if (voicedFinalS().contains(w)) return withLastScalar(phonemes, U'z');
        return w.ends_with("es") ? plain + "z" : plain;
      }
      if (sLiaisonWords().contains(w)) return plain + "z";
      // Reached by words outside the list: "grands" gets a z, "paris" does not.
      return contains(silentS, w) ? plain : plain + "z";
    case U'n':
      // The word must also end in a nasal vowel, whose last scalar is the tilde: "bɔ̃" gives
      // "bɔ̃n".
      return nasalLiaisonWords().contains(w) && l == combiningTilde ? plain + "n" : plain;
    case U't': case U'd':
      // Covers verb forms such as "parlent", where "paʁl" gives "paʁlt". "vent" ends in a nasal
      // vowel, so it falls through to the tests below.
      if (w.ends_with("ent") && isConsonant(l)) return plain + "t";
      if (l == U't' || l == U'd') return plain;
      return tLiaisonWords().contains(w) || contains(sounded, w) ? plain + "t" : plain;
    case U'f':
      return w == "neuf" && l == U'f' ? withLastScalar(phonemes, U'v') : plain;
    case U'p':
      return (w == "trop" || w == "beaucoup") && l != U'p' ? plain + "p" : plain;
    default:
      return plain;
  }
}

// Accepts capital-only tokens of up to five characters without a vowel letter, so "SNCF" is
// spelled and "ONU" is read as a word. Y counts as a vowel. The comparison with the lower-case
// form rejects text that has no case at all.
bool FrenchPhonology::isSpelledAcronym(std::string_view text) {
  const std::string lower = lowercased(text);
  if (text != uppercased(text) || text == lower) return false;
  const std::u32string characters = toScalars(nfc(text));
  if (characters.size() == 1) {
    // A single capital needs an entry in letterNames, so "É" is not spelled. A and Y are left out
    // because both are also French words.
    return letterNames().contains(toScalars(lower).front()) && text != "A" && text != "Y";
  }
  if (characters.size() > 5) return false;
  for (const char32_t c : characters) {
    if (within(U"AEIOUYÀÂÉÈÊËÎÏÔÛÙÜ", c)) return false;
  }
  return true;
}

// Expects lower-case input, as letterNames has no capitals; characters without a name are dropped.
// "sncf" gives "ˌɛsˌɛnsˌeˈɛf", with the primary stress on the last letter.
std::string FrenchPhonology::spell(std::string_view word) {
  std::vector<const std::string*> names;
  for (const char32_t c : toScalars(word)) {
    const auto found = letterNames().find(c);
    if (found != letterNames().end()) names.push_back(&found->second);
  }
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    out += i + 1 < names.size() ? markBeforeLastVowel(*names[i], kSecondaryStress) : addStress(*names[i], Stress::primary);
  }
  return out;
}

// --- Sentences -------------------------------------------------------------------------------

std::vector<FrenchPhonology::Token> FrenchPhonology::tokenize(std::string_view text) {
  const std::u32string chars = toScalars(text);
  std::vector<Token> tokens;
  bool pendingSpace = false;
  std::size_t i = 0;
  // False past the end, so the loops that scan letters need no bound of their own.
  const auto letterAt = [&](std::size_t k) { return k < chars.size() && isLetterOrMark(chars[k]); };
  while (i < chars.size()) {
    const char32_t c = chars[i];
    if (isWhiteSpace(c)) {
      pendingSpace = true;
      ++i;
    } else if (isLetterOrMark(c)) {
      const std::size_t start = i;
      while (letterAt(i)) ++i;
      // An apostrophe or hyphen joins only when a letter follows, which makes "l'ami" and "dit-il"
      // one token each.
      while (i + 1 < chars.size() && (chars[i] == U'\'' || chars[i] == U'-') && letterAt(i + 1)) {
        ++i;
        while (letterAt(i)) ++i;
      }
      // A trailing apostrophe stays in the token so that phonemize can recognise an elision
      // separated from its word, as in "l' ami".
      if (i < chars.size() && chars[i] == U'\'') ++i;
      tokens.push_back({toUtf8(std::u32string_view(chars).substr(start, i - start)), true, pendingSpace});
      pendingSpace = false;
    } else if (isNumeric(c) || c == U'_') {
      // Digits and underscores yield no token and thus no sound, while a space seen before them is
      // kept for the next token.
      ++i;
    } else {
      tokens.push_back({utf8(c), false, pendingSpace});
      pendingSpace = false;
      ++i;
    }
  }
  return tokens;
}

// Gives the number of tokens covered and the phonemes of the first table entry that matches at
// index, ignoring case.
std::optional<std::pair<std::size_t, std::string>> FrenchPhonology::matchPhrase(const std::vector<Token>& tokens,
                                                                                 std::size_t index) {
  for (const Phrase& phrase : phrases()) {
    const std::size_t n = phrase.words.size();
    if (index + n > tokens.size()) continue;
    bool matches = true;
    for (std::size_t k = 0; k < n && matches; ++k) {
      const Token& token = tokens[index + k];
      matches = token.isWord && lowercased(token.text) == phrase.words[k];
    }
    if (matches) return std::make_pair(n, phrase.phonemes);
  }
  return std::nullopt;
}

namespace {

// A token that has its phonemes but has not yet been through liaison.
struct Item {
  bool isWord;
  std::string phonemes;
  std::string word;  // the lower-cased word the liaison rules look at
  bool hAspire;
  bool spaceBefore;
};

struct OutputElement {
  bool isWord;
  std::string text;
  bool spaceBefore;
};

// Words are separated by one space; punctuation sticks to what precedes it unless the source had
// whitespace there. Empty elements vanish but keep their space for the next one.
std::string joinElements(const std::vector<OutputElement>& elements) {
  std::string out;
  bool previousWasWord = false;
  bool pendingSpace = false;
  for (const OutputElement& element : elements) {
    pendingSpace = pendingSpace || element.spaceBefore;
    if (element.text.empty()) continue;
    // Two words with no whitespace between them, such as "a1b" once its digit is dropped, still
    // get a space. Nothing is put before the first element.
    if (!out.empty() && (pendingSpace || (element.isWord && previousWasWord))) out += ' ';
    out += element.text;
    previousWasWord = element.isWord;
    pendingSpace = false;
  }
  return out;
}

// A hyphenated word with primary stress: each part takes the stress of its role.
FrenchPhonology::WordResult compoundPhonemes(const std::string& rest, const FrenchPhonology::Resolver& lookup) {
  std::vector<std::string> parts = splitDroppingEmpty(rest, '-');
  std::vector<FrenchPhonology::WordResult> results;
  for (std::size_t k = 0; k < parts.size(); ++k) {
    const std::string& part = parts[k];
    if (k == 0) {
      // A leading function word stays unstressed, like the "a" of "a-t-il".
      results.push_back(FrenchPhonology::wordPhonemes(part, unstressedWords().contains(part) ? Stress::none : Stress::primary, lookup));
    } else if (part == "t") {
      results.push_back({"t", false});
    } else if (const auto reduced = reducedClitics().find(part); reduced != reducedClitics().end()) {
      results.push_back({reduced->second, false});
    } else if (unstressedClitics().contains(part)) {
      results.push_back(FrenchPhonology::wordPhonemes(part, Stress::none, lookup));
    } else if (part == "moi" || part == "toi") {
      results.push_back(FrenchPhonology::wordPhonemes(part, Stress::secondary, lookup));
    } else {
      results.push_back(FrenchPhonology::wordPhonemes(part, Stress::primary, lookup));
    }
  }
  FrenchPhonology::WordResult compound{"", !results.empty() && results.front().hAspire};
  for (std::size_t k = 0; k < results.size(); ++k) {
    // results runs parallel to parts, so each branch above must push exactly one entry. With "fˈɛ"
    // for "fait" and "il" after it, the link gives "fˈɛtil".
    const bool linked = k + 1 < results.size() && !results[k + 1].hAspire &&
                        FrenchPhonology::startsWithVowel(results[k + 1].phonemes);
    compound.phonemes += linked ? FrenchPhonology::applyLiaison(parts[k], results[k].phonemes) : results[k].phonemes;
  }
  return compound;
}

}  // namespace

std::string FrenchPhonology::phonemize(std::string_view text, const LexiconTest& isLexiconEntry, const Resolver& lookup) {
  // Composing first lets accented letters match the table keys, and tokenize joins words only at
  // the straight apostrophe.
  std::string normalized = nfc(text);
  normalized = replaceAll(replaceAll(replaceAll(normalized, "’", "'"), "«", "“"), "»", "”");
  const std::vector<Token> tokens = tokenize(normalized);

  std::vector<Item> items;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const Token& token = tokens[i];
    if (!token.isWord) {
      items.push_back({false, token.text, "", false, token.spaceBefore});
      continue;
    }
    if (const auto phrase = matchPhrase(tokens, i)) {
      const auto& [count, phonemes] = *phrase;
      // The last word of the phrase is the one that decides liaison with what follows.
      items.push_back({true, phonemes, lowercased(tokens[i + count - 1].text), false, token.spaceBefore});
      // The loop's own increment takes the remaining step.
      i += count - 1;
      continue;
    }
    std::string lower = lowercased(token.text);
    const bool endedWithApostrophe = lower.ends_with('\'');
    while (lower.ends_with('\'')) lower.pop_back();

    if (isSpelledAcronym(token.text)) {
      items.push_back({true, spell(lower), lower, false, token.spaceBefore});
      continue;
    }

    std::string prefix;
    std::string rest = lower;
    // A detached prefix such as "qu'" leaves nothing to look up, so its sound alone becomes the
    // item.
    if (const auto elided = elisionPrefixes().find(lower); endedWithApostrophe && elided != elisionPrefixes().end()) {
      prefix = elided->second;
      rest.clear();
    } else if (const std::size_t apostrophe = lower.find('\''); apostrophe != std::string::npos && !isLexiconEntry(lower)) {
      // A lexicon entry with an apostrophe stays whole; otherwise "l'ami" splits into "l" and
      // "ami". If the head is no known elision, the word goes on uncut.
      if (const auto head = elisionPrefixes().find(lower.substr(0, apostrophe)); head != elisionPrefixes().end()) {
        prefix = head->second;
        rest = lower.substr(apostrophe + 1);
      }
    }

    std::string stressWord = rest;
    if (const std::size_t apostrophe = rest.find('\''); apostrophe != std::string::npos &&
                                                        elisionPrefixes().contains(rest.substr(0, apostrophe))) {
      // Even when a word was kept whole above, its stress and liaison follow the part behind the
      // elision.
      stressWord = rest.substr(apostrophe + 1);
    }

    Stress stress = unstressedWords().contains(stressWord)   ? Stress::none
                    : secondaryWords().contains(stressWord) ? Stress::secondary
                                                            : Stress::primary;
    const std::string& following = i + 1 < tokens.size() ? tokens[i + 1].text : std::string(".");
    // Function words take full stress before a pause, and the end of the text is tested as a full
    // stop.
    if (stress != Stress::primary && isPauseMark(following)) stress = Stress::primary;

    WordResult result;
    // A compound is resolved part by part so that each part can take its own stress.
    if (rest.find('-') != std::string::npos && stress == Stress::primary) {
      result = compoundPhonemes(rest, lookup);
    } else if (!rest.empty()) {
      result = wordPhonemes(rest, stress, lookup);
    }
    // Added after the stress is placed, so the prefix never attracts the mark.
    if (!prefix.empty()) result.phonemes = mapToEspeak(prefix, "") + result.phonemes;
    // Liaison sees stressWord rather than the whole token: for "l'on" it works with "on".
    items.push_back({true, std::move(result.phonemes), stressWord, result.hAspire, token.spaceBefore});
  }

  std::vector<OutputElement> elements;
  elements.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    const Item& item = items[i];
    std::string phonemes = item.phonemes;
    // Only a word directly after this one can link, so punctuation between them blocks liaison.
    // The neighbour's phonemes are read as they were before its own liaison.
    if (item.isWord && i + 1 < items.size()) {
      const Item& next = items[i + 1];
      if (next.isWord && !next.hAspire && startsWithVowel(next.phonemes)) phonemes = applyLiaison(item.word, phonemes);
    }
    elements.push_back({item.isWord, std::move(phonemes), item.spaceBefore});
  }
  return joinElements(elements);
}

}  // namespace vocastrand::frontend
