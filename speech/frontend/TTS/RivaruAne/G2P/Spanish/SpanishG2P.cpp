/*
 * Turns Spanish text into a phoneme string in two passes. The first splits the text into tokens
 * and gives each word a stress level that depends on the token after it. The second gets phones
 * for each word from the lexicon, by spelling out letters, or by rule through segments, syllables
 * and stress placement. It then adapts them to their neighbours, carrying the last phone of the
 * preceding word forward and sometimes rewriting that word's ending. A pause mark clears the
 * carried phone, so the next word starts afresh. The pieces are finally joined with spacing that
 * suits each punctuation mark.
 */
#include "speech/frontend/TTS/RivaruAne/G2P/Spanish/SpanishG2P.hpp"

#include <map>

#include "speech/frontend/TTS/RivaruAne/G2P/PhonemeText.hpp"
#include "speech/text/CanonicalText.hpp"
#include "speech/text/Utf8.hpp"

using namespace vocastrand::text;

namespace vocastrand::frontend {
namespace {

using Stress = SpanishG2P::Stress;
using SegmentKind = SpanishG2P::SegmentKind;

// Function words that get no stress mark unless a pause follows. Lookup is by exact lower-case
// spelling, so accented "él" or "tú" is not matched and keeps full stress.
const WordSet& unstressedWords() {
  static const WordSet words{"de", "la", "el",  "en",    "que", "y",  "los", "a",  "las", "se",  "del", "con",
                             "su", "por", "o", "al",    "sus", "si", "lo",  "le", "sin", "tras", "e",  "quien",
                             "u",  "nos", "mis", "me",  "te",  "mi", "tu",  "tus", "les", "os"};
  return words;
}

// Function words that get the secondary mark, again unless a pause follows.
const WordSet& secondaryWords() {
  static const WordSet words{"para",  "como",    "entre",    "pero",     "cuando",   "sobre",   "desde",
                             "hacia", "hasta",   "quienes",  "bajo",     "aunque",   "donde",   "mientras",
                             "porque", "nuestros", "nuestra", "nuestro", "nuestras", "ante",    "cuanto"};
  return words;
}

const WordSet& attachLeft() {
  static const WordSet marks{",", ".", "!", "?", ";", ":", "…", ")", "»", "”"};
  return marks;
}

const WordSet& attachRight() {
  static const WordSet marks{"¿", "¡", "(", "«", "“"};
  return marks;
}

constexpr std::u32string_view vowelLetters = U"aeiouáéíóúü";
constexpr std::u32string_view spanishLetters = U"abcdefghijklmnopqrstuvwxyzáéíóúüñ";
constexpr std::u32string_view nasals = U"mnɲŋ";
constexpr std::u32string_view vocalicPhones = U"aeiouɛIAWOɪʊ";
constexpr std::u32string_view frontVowels = U"eiéí";
constexpr std::u32string_view approximantsAfter = U"ɾlwjr";

// Zero stands for "no neighbour" and belongs to no set, so callers can pass a missing next
// character without a check.
bool within(std::u32string_view set, char32_t c) { return c != 0 && set.find(c) != std::u32string_view::npos; }

const std::map<std::u32string, std::u32string>& fallingDiphthongs() {
  static const std::map<std::u32string, std::u32string> table{{U"ai", U"I"},  {U"au", U"W"},  {U"ei", U"A"},
                                                              {U"oi", U"oɪ"}, {U"eu", U"eʊ"}, {U"ui", U"uj"},
                                                              {U"ou", U"oʊ"}};
  return table;
}

// Pairs of phones, not letters, that may begin a syllable together. syllabify compares them after
// segment has run, so the r of "tr" is already ɾ.
const std::vector<std::u32string>& onsetClusters() {
  static const std::vector<std::u32string> clusters{U"pɾ", U"bɾ", U"tɾ", U"dɾ", U"kɾ", U"ɡɾ", U"fɾ",
                                                    U"pl", U"bl", U"kl", U"ɡl", U"fl", U"tl"};
  return clusters;
}

// The names are ordinary Spanish spellings that phonemizeWord reads by rule. The keys also limit
// which letters isAcronym accepts.
const std::map<char32_t, std::string>& letterNames() {
  static const std::map<char32_t, std::string> names{
      {U'a', "a"},   {U'b', "be"},   {U'c', "ce"},  {U'd', "de"},       {U'e', "e"},     {U'f', "efe"},
      {U'g', "ge"},  {U'h', "ache"}, {U'i', "i"},   {U'j', "jota"},     {U'k', "ka"},    {U'l', "ele"},
      {U'm', "eme"}, {U'n', "ene"},  {U'ñ', "eñe"}, {U'o', "o"},        {U'p', "pe"},    {U'q', "cu"},
      {U'r', "ere"}, {U's', "ese"},  {U't', "te"},  {U'u', "u"},        {U'v', "uve"},   {U'w', "uvedoble"},
      {U'x', "equis"}, {U'y', "igriega"}, {U'z', "zeta"}};
  return names;
}

struct Item {
  enum class Kind { word, acronym, punctuation } kind;
  std::string text;     // the lower-cased word, or the punctuation
  std::string written;  // the word as written (the case-sensitive table's key)
  Stress stress;
};

// The output joiner: words and most punctuation are followed by one space; closing marks attach to
// what precedes them and opening marks to what follows.
std::string join(const std::vector<std::pair<bool, std::string>>& elements) {
  std::string out;
  for (const auto& [isWord, text] : elements) {
    if (isWord) {
      // A word that yields no phones (a lone h) adds no second space.
      if (text.empty()) continue;
      out += text;
      out += ' ';
    } else if (attachLeft().contains(text)) {
      while (!out.empty() && out.back() == ' ') out.pop_back();
      out += text;
      out += ' ';
    } else if (attachRight().contains(text)) {
      out += text;
    } else {
      out += text;
      out += ' ';
    }
  }
  return trimWhitespaceAndNewlines(out);
}

}  // namespace

// Letters and marks build up a word, and anything else ends it. Spaces, numeric characters and
// underscores separate words without leaving a token, so "a1b" gives the words a and b. Each other
// character becomes its own punctuation token.
std::vector<SpanishG2P::Token> SpanishG2P::tokenize(std::string_view text) {
  std::vector<Token> tokens;
  std::string word;
  const auto endWord = [&] {
    if (!word.empty()) tokens.push_back({std::move(word), true});
    word.clear();
  };
  for (const char32_t c : scalars(text)) {
    if (isLetterOrMark(c)) {
      appendUtf8(word, c);
      continue;
    }
    endWord();
    if (isWhiteSpace(c) || isNumeric(c) || c == U'_') continue;
    tokens.push_back({utf8(c), false});
  }
  // A word at the very end has no following character to close it.
  endWord();
  return tokens;
}

// Reduces letters outside the Spanish alphabet to their base, so ö becomes o. ñ, ü and the acute
// vowels are in the alphabet and pass unchanged. A character with no Spanish base, such as ß, is
// dropped.
std::u32string SpanishG2P::foldForeign(std::u32string_view word) {
  std::u32string out;
  for (const char32_t c : word) {
    if (within(spanishLetters, c)) {
      out += c;
      continue;
    }
    std::u32string folded;
    for (const char32_t part : scalars(nfd(utf8(c)))) {
      if (!isDiacritic(part)) folded += part;
    }
    bool allSpanish = !folded.empty();
    for (const char32_t part : folded) allSpanish = allSpanish && within(spanishLetters, part);
    if (allSpanish) out += folded;
  }
  return out;
}

// Expects lower-case, composed letters that have been through foldForeign. Plain i and u start as
// glides because their role depends on their neighbours; syllabify settles it later. An accented í
// or ú is a vowel from the start, which is what separates the two vowels of "país".
std::vector<SpanishG2P::Segment> SpanishG2P::segment(std::u32string_view letters) {
  std::vector<Segment> segments;
  const auto consonant = [&](std::u32string phone) { segments.push_back({std::move(phone), SegmentKind::consonant, false}); };
  const auto previousPhoneIs = [&](std::u32string_view phones) {
    // The size test skips the empty phone of an inner h, which has no character to read.
    return !segments.empty() && segments.back().phone.size() == 1 && within(phones, segments.back().phone[0]);
  };
  const std::size_t n = letters.size();
  for (std::size_t i = 0; i < n; ++i) {
    const char32_t letter = letters[i];
    const char32_t next = i + 1 < n ? letters[i + 1] : 0;
    const bool last = i + 1 == n;
    switch (letter) {
      case U'a': case U'e': case U'o':
        segments.push_back({std::u32string(1, letter), SegmentKind::vowel, false});
        break;
      case U'á': segments.push_back({U"a", SegmentKind::vowel, true}); break;
      case U'é': segments.push_back({U"e", SegmentKind::vowel, true}); break;
      case U'ó': segments.push_back({U"o", SegmentKind::vowel, true}); break;
      case U'í': segments.push_back({U"i", SegmentKind::vowel, true}); break;
      case U'ú': segments.push_back({U"u", SegmentKind::vowel, true}); break;
      case U'i': segments.push_back({U"i", SegmentKind::glide, false}); break;
      case U'u': case U'ü': segments.push_back({U"u", SegmentKind::glide, false}); break;
      case U'y':
        // In "muy" the u becomes the vowel and y a closing j. Left as two glides, the pair would
        // instead make i the vowel.
        if (last && !segments.empty() && segments.back().phone == U"u") {
          segments.back().kind = SegmentKind::vowel;
          consonant(U"j");
        } else if (!last && within(vowelLetters, next)) {
          consonant(U"ʝ");
        } else {
          segments.push_back({U"i", SegmentKind::glide, false});
        }
        break;
      case U'c':
        if (next == U'h') {
          consonant(U"ʧ");
          ++i;
        } else {
          consonant(within(frontVowels, next) ? U"θ" : U"k");
        }
        break;
      case U'q':
        consonant(U"k");
        // The u after q is silent, so "que" gives k and e.
        if (next == U'u') ++i;
        break;
      case U'g':
        // A final "ng" becomes the single phone ŋ: the n already stored is changed and nothing is
        // added for g.
        if (last && previousPhoneIs(U"n")) {
          segments.back().phone = U"ŋ";
        } else if (within(frontVowels, next)) {
          // A u between g and a front vowel only keeps the g hard, so "guerra" skips it. "agua"
          // keeps its u because a is not a front vowel, and "güe" keeps its ü because the test is
          // for plain u.
          consonant(U"x");
        } else if (next == U'u' && i + 2 < n && within(frontVowels, letters[i + 2])) {
          consonant(U"ɡ");
          ++i;
        } else {
          consonant(U"ɡ");
        }
        break;
      case U'j': consonant(U"x"); break;
      case U'h':
        // The empty consonant breaks the vowel run: in "prohibir" it stops o and i from merging
        // into one diphthong. An h at either end of a word adds nothing.
        if (i != 0 && !last) consonant(U"");
        break;
      case U'l':
        if (next == U'l') {
          consonant(U"ʎ");
          ++i;
        } else {
          consonant(U"l");
        }
        break;
      case U'r':
        if (next == U'r') {
          consonant(U"r");
          // A single r is trilled at the start of a word and after n, l or s, as in "honra";
          // elsewhere it is the tap ɾ.
          ++i;
        } else if (i == 0 || previousPhoneIs(U"nls")) {
          consonant(U"r");
        } else {
          consonant(U"ɾ");
        }
        break;
      case U'ñ': consonant(U"ɲ"); break;
      case U'v': consonant(U"b"); break;
      case U'z': consonant(U"θ"); break;
      case U'x':
        // Two separate segments let syllabify split them, so "examen" becomes ek-sa-men.
        consonant(U"k");
        consonant(U"s");
        break;
      default: consonant(std::u32string(1, letter)); break;
    }
  }
  return segments;
}

// Settles which glides act as vowels, then groups segments into syllables that hold indices into
// the segment list. The steps run in order because later ones read kinds that earlier ones
// changed. The caller must keep the same list for nucleus and stressedSyllable.
std::optional<std::vector<SpanishG2P::Syllable>> SpanishG2P::syllabify(std::vector<Segment>& segments) {
  const std::size_t n = segments.size();
  const auto is = [&](std::size_t k, SegmentKind kind) { return k < n && segments[k].kind == kind; };
  if (n == 0) return std::nullopt;
  // A glide with no vowel beside it has to carry the syllable itself, as in "isla" here and "mis"
  // in the loop below.
  if (is(0, SegmentKind::glide) && (n == 1 || is(1, SegmentKind::consonant))) segments[0].kind = SegmentKind::vowel;
  for (std::size_t k = 1; k < n; ++k) {
    if (is(k, SegmentKind::glide) && is(k - 1, SegmentKind::consonant) && (k + 1 == n || is(k + 1, SegmentKind::consonant))) {
      segments[k].kind = SegmentKind::vowel;
    }
  }
  for (std::size_t k = 1; k + 1 < n; ++k) {
    const std::u32string& liquid = segments[k - 1].phone;
    if (!is(k, SegmentKind::glide) || !is(k + 1, SegmentKind::vowel)) continue;
    if (liquid != U"l" && liquid != U"r" && liquid != U"ɾ") continue;
    // After l, r or ɾ, a glide before a vowel becomes a syllable of its own if the liquid starts
    // the word, follows a consonant or is a trill. "cliente" gives kli-en-te, while "familia"
    // keeps its last i as a glide because a vowel precedes the l.
    if (k == 1 || is(k - 2, SegmentKind::consonant) || liquid == U"r") segments[k].kind = SegmentKind::vowel;
  }
  if (n >= 2) {
    for (std::size_t k = 1; k < n; ++k) {
      // Of two glides in a row the second becomes the vowel, so "ciudad" starts θju and "ruido"
      // rwi. Kinds change in place, so a third glide then sees a vowel before it and stays a
      // glide.
      if (is(k, SegmentKind::glide) && is(k - 1, SegmentKind::glide)) segments[k].kind = SegmentKind::vowel;
    }
  }

  // Nuclei: runs of vowels and glides holding at most one vowel each.
  std::vector<std::vector<std::size_t>> nuclei;
  bool inRun = false;
  bool runHasVowel = false;
  for (std::size_t k = 0; k < n; ++k) {
    if (is(k, SegmentKind::consonant)) {
      inRun = false;
      continue;
    }
    const bool vowel = is(k, SegmentKind::vowel);
    // A second vowel opens a new nucleus, so "leer" has two. A glide between two vowels stays with
    // the first.
    if (!inRun || (vowel && runHasVowel)) {
      nuclei.emplace_back();
      runHasVowel = false;
      inRun = true;
    }
    nuclei.back().push_back(k);
    runHasVowel = runHasVowel || vowel;
  }
  if (nuclei.empty()) return std::nullopt;

  std::vector<Syllable> syllables(nuclei.size());
  for (std::size_t s = 0; s < nuclei.size(); ++s) syllables[s].nucleus = nuclei[s];
  // Consonants before the first nucleus or after the last have just one syllable to join, whatever
  // their number.
  for (std::size_t k = 0; k < nuclei.front().front(); ++k) syllables.front().onset.push_back(k);
  for (std::size_t k = nuclei.back().back() + 1; k < n; ++k) syllables.back().coda.push_back(k);
  for (std::size_t s = 0; s + 1 < nuclei.size(); ++s) {
    const std::size_t first = nuclei[s].back() + 1;
    const std::size_t end = nuclei[s + 1].front();
    const std::size_t count = end - first;
    std::size_t onsetCount = count;
    // A single consonant starts the next syllable. Of two or more, the last two go there if they
    // form a known cluster, otherwise just the last. "hombre" has m, b and ɾ between its vowels,
    // giving om-bɾe, while "parte" gives paɾ-te.
    if (count >= 2) {
      const std::u32string pair = segments[end - 2].phone + segments[end - 1].phone;
      bool cluster = false;
      for (const std::u32string& known : onsetClusters()) cluster = cluster || known == pair;
      onsetCount = cluster ? 2 : 1;
    }
    for (std::size_t k = first; k < end - onsetCount; ++k) syllables[s].coda.push_back(k);
    for (std::size_t k = end - onsetCount; k < end; ++k) syllables[s + 1].onset.push_back(k);
  }
  return syllables;
}

// A written accent decides first. Otherwise the spelled ending does: a vowel, n or s puts stress
// on the next-to-last syllable, as in "hablan", and anything else on the last, as in "papel".
// Testing the spelling rather than the phones makes final y count as a consonant, so "estoy" is
// stressed at the end.
std::size_t SpanishG2P::stressedSyllable(std::u32string_view word, const std::vector<Segment>& segments,
                                         const std::vector<Syllable>& syllables) {
  for (std::size_t s = 0; s < syllables.size(); ++s) {
    for (const std::size_t k : syllables[s].nucleus) {
      if (segments[k].accented) return s;
    }
  }
  if (syllables.size() <= 1) return 0;
  const bool penultimate = !word.empty() && within(U"aeiouns", word.back());
  return penultimate ? syllables.size() - 2 : syllables.size() - 1;
}

// The syllable needs a non-empty nucleus, which syllabify provides; with none, the index
// arithmetic would wrap around.
std::pair<std::u32string, std::u32string> SpanishG2P::nucleus(const Syllable& syllable, const std::vector<Segment>& segments) {
  const auto written = [&](std::size_t k) -> std::u32string {
    const Segment& segment = segments[k];
    if (segment.kind != SegmentKind::glide) return segment.phone;
    return segment.phone == U"i" ? U"j" : segment.phone == U"u" ? U"w" : segment.phone;
  };
  const auto writeRange = [&](std::size_t from, std::size_t to) {
    std::u32string out;
    for (std::size_t i = from; i < to; ++i) out += written(syllable.nucleus[i]);
    return out;
  };
  const std::vector<std::size_t>& parts = syllable.nucleus;
  const std::size_t count = parts.size();
  if (count >= 2 && segments[parts[count - 1]].kind == SegmentKind::glide &&
      segments[parts[count - 2]].kind == SegmentKind::vowel) {
    const auto found = fallingDiphthongs().find(segments[parts[count - 2]].phone + segments[parts[count - 1]].phone);
    // A closing vowel and glide are replaced by one table entry, and glides before them stay ahead
    // of the mark. In "buey" the parts u, e, i give "w" and "A".
    if (found != fallingDiphthongs().end()) return {writeRange(0, count - 2), found->second};
  }
  std::size_t split = count - 1;
  // Without a closing diphthong the mark goes before the first vowel, so "tiene" splits its
  // nucleus into "j" and "e".
  for (std::size_t i = 0; i < count; ++i) {
    if (segments[parts[i]].kind == SegmentKind::vowel) {
      split = i;
      break;
    }
  }
  return {writeRange(0, split), writeRange(split, count)};
}

std::string SpanishG2P::phonemizeWord(std::string_view word, Stress stress) {
  const std::u32string w = toScalars(lowercased(nfc(word)));
  constexpr std::u32string_view adverbEnding = U"mente";
  // An adverb in -mente keeps the stress of its stem and gains a second one on the ending:
  // "rápidamente" is the phones of "rápida" plus the fixed ending. The length test requires a stem
  // of at least two letters, so "mente" alone goes through the normal rules.
  if (stress == Stress::primary && w.size() >= 7 && w.ends_with(adverbEnding)) {
    return phonemizeWord(toUtf8(w.substr(0, w.size() - adverbEnding.size())), Stress::primary) + "mˈente";
  }
  std::vector<Segment> segments = segment(foldForeign(w));
  const auto syllables = syllabify(segments);
  // With no vowel to carry stress, as in "pst", the phones are returned bare. A lone h gives an
  // empty string.
  if (!syllables) {
    std::u32string phones;
    for (const Segment& segment : segments) phones += segment.phone;
    return toUtf8(phones);
  }
  const std::size_t stressed = stressedSyllable(w, segments, *syllables);
  std::u32string out;
  for (std::size_t k = 0; k < syllables->size(); ++k) {
    const Syllable& syllable = (*syllables)[k];
    auto [before, after] = nucleus(syllable, segments);
    std::u32string_view mark;
    if (k == stressed) {
      mark = stress == Stress::primary ? U"ˈ" : stress == Stress::secondary ? U"ˌ" : U"";
      // A stressed e closed by n and another consonant is open.
      const bool closedByN = !syllable.coda.empty() && segments[syllable.coda.front()].phone == U"n";
      // "cuento" opens its e because t follows the n in the next syllable, giving kwˈɛnto. "bien"
      // keeps e because nothing follows its n inside the word.
      const bool followed = syllable.coda.size() > 1 ||
                            (k + 1 < syllables->size() && !(*syllables)[k + 1].onset.empty());
      if (stress == Stress::primary && after == U"e" && closedByN && followed) after = U"ɛ";
    } else if (stress == Stress::primary && k + 1 < stressed && k % 2 == 0) {
      mark = U"ˌ";
    }
    for (const std::size_t i : syllable.onset) out += segments[i].phone;
    out += before;
    out += mark;
    out += after;
    for (const std::size_t i : syllable.coda) out += segments[i].phone;
  }
  return toUtf8(out);
}

// Adapts phones to their neighbours, looking through stress marks, which are copied unchanged. The
// previous phone comes from the word before; none means a pause or the start. With firstPhoneOnly,
// used for lexicon entries, the first phone is adapted and the rest is kept as given.
std::u32string SpanishG2P::applyAllophones(std::u32string_view phonemes, std::optional<char32_t> previous, bool firstPhoneOnly) {
  std::u32string out;
  bool handledOne = false;
  for (std::size_t i = 0; i < phonemes.size(); ++i) {
    const char32_t phone = phonemes[i];
    if (isStressMark(phone)) {
      out += phone;
      continue;
    }
    if (firstPhoneOnly && handledOne) {
      out += phonemes.substr(i);
      break;
    }
    char32_t next = 0;
    for (std::size_t j = i + 1; j < phonemes.size(); ++j) {
      if (!isStressMark(phonemes[j])) {
        next = phonemes[j];
        break;
      }
    }
    const bool stopPosition = !previous || within(nasals, *previous);
    const bool beforeVoicedContinuant = (within(vocalicPhones, next) || within(approximantsAfter, next)) && !stopPosition;
    switch (phone) {
      case U'b': out += (stopPosition || next == U't') ? U'b' : U'β'; break;
      // Unlike b, a d or ɡ needs a vowel or approximant after it to soften. A d at the end of a
      // word therefore stays d here, and phonemize softens it once the next word is known.
      case U'd': out += (next != 0 && beforeVoicedContinuant) ? U'ð' : U'd'; break;
      case U'ɡ': out += (next != 0 && beforeVoicedContinuant) ? U'ɣ' : U'ɡ'; break;
      case U'n':
        out += within(U"bpf", next) ? U'm' : (next == U'ɡ' || next == U'x') ? U'ŋ' : U'n';
        break;
      case U'p': out += next == U't' ? std::u32string_view(U"pː") : std::u32string_view(U"p"); break;
      default: out += phone; break;
    }
    handledOne = true;
    // Takes the phone as written, not as read. In "tengo" the n becomes ŋ, which is still a nasal,
    // so the ɡ after it stays a stop.
    previous = out.back();
  }
  return out;
}

// Accepts all-capital text whose letters all have a name. Words of two to five letters must have
// no vowel or y, so "DVD" is spelled out while "ONU" is read as a word. A single capital vowel or
// Y also stays a word.
bool SpanishG2P::isAcronym(std::string_view text) {
  const std::string lower = lowercased(text);
  if (text != uppercased(text) || text == lower) return false;
  const std::u32string letters = toScalars(lower);
  for (const char32_t c : letters) {
    if (!letterNames().contains(c)) return false;
  }
  if (letters.size() == 1) return !within(U"aeiouy", letters[0]);
  if (letters.size() > 5) return false;
  for (const char32_t c : letters) {
    if (within(vowelLetters, c) || c == U'y') return false;
  }
  return true;
}

// Names before the last have their stress demoted, leaving the main stress on the final letter:
// "DVD" gives dˌeˌubedˈe. phonemize adapts the joined string to its context afterwards.
std::string SpanishG2P::spell(std::string_view word) {
  std::vector<std::string> names;
  for (const char32_t c : scalars(lowercased(word))) {
    const auto found = letterNames().find(c);
    if (found != letterNames().end()) names.push_back(phonemizeWord(found->second, Stress::primary));
  }
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    out += i + 1 < names.size() ? demotePrimaryStress(names[i]) : names[i];
  }
  return out;
}

std::string SpanishG2P::phonemize(std::string_view text, const RivaruAneLexicon& lexicon) {
  std::string normalized = nfc(text);
  normalized = replaceAll(replaceAll(replaceAll(normalized, "«", "“"), "»", "”"), "'", " ");
  const std::vector<Token> tokens = tokenize(normalized);

  std::vector<Item> items;
  items.reserve(tokens.size());
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const Token& token = tokens[i];
    if (!token.isWord) {
      items.push_back({Item::Kind::punctuation, token.text, token.text, Stress::primary});
      continue;
    }
    const std::string lower = lowercased(token.text);
    Stress stress = unstressedWords().contains(lower)   ? Stress::none
                    : secondaryWords().contains(lower) ? Stress::secondary
                                                       : Stress::primary;
    // The end of the text counts as a full stop, so a function word there is stressed. The
    // reference keeps the temporary string alive through the test.
    const std::string& following = i + 1 < tokens.size() ? tokens[i + 1].text : std::string(".");
    if (stress != Stress::primary && isPauseMark(following)) stress = Stress::primary;
    items.push_back({isAcronym(token.text) ? Item::Kind::acronym : Item::Kind::word, lower, token.text, stress});
  }

  std::vector<std::pair<bool, std::string>> output;
  std::optional<char32_t> previous;
  for (const Item& item : items) {
    if (item.kind == Item::Kind::punctuation) {
      output.emplace_back(false, item.text);
      if (isPauseMark(item.text)) previous.reset();
      continue;
    }
    std::string phonemes;
    bool fromLexicon = false;
    // Spelling out takes precedence over the lexicon, and only fully stressed words consult it.
    // The case-sensitive table is asked first, with the word as written.
    if (item.kind == Item::Kind::acronym) {
      phonemes = spell(item.text);
    } else if (item.stress == Stress::primary) {
      const std::string* entry = RivaruAneLexicon::find(lexicon.caseSensitive, item.written);
      if (entry == nullptr) entry = RivaruAneLexicon::find(lexicon.lower, item.text);
      if (entry != nullptr) {
        phonemes = *entry;
        fromLexicon = true;
      }
    }
    if (!fromLexicon && item.kind == Item::Kind::word) {
      // The fixed phone leaves "y" without a stress mark even before a pause, where its level was
      // raised to primary.
      phonemes = item.text == "y" ? "i" : phonemizeWord(item.text, item.stress);
    }
    const std::u32string phones = applyAllophones(toScalars(phonemes), previous, fromLexicon);
    const std::u32string bare = withoutStressMarks(phones);

    // Changes the end of the preceding word once this word's first phone is known: "un beso"
    // becomes "um bˈeso". The preceding element must be a word, so punctuation between the two
    // blocks the change.
    if (previous && !output.empty() && output.back().first && !bare.empty()) {
      std::u32string last = toScalars(output.back().second);
      const char32_t start = bare.front();
      if (!last.empty() && last.back() == U'n' && (start == U'p' || start == U'b')) {
        last.back() = U'm';
      } else if (!last.empty() && last.back() == U'n' && (start == U'ɡ' || start == U'x')) {
        last.back() = U'ŋ';
      } else if (!last.empty() && last.back() == U'd' && within(U"aeiou", start)) {
        last.back() = U'ð';
      }
      output.back().second = toUtf8(last);
    }
    output.emplace_back(true, toUtf8(phones));
    // A word without phones leaves the carried phone as it was.
    if (!bare.empty()) previous = bare.back();
  }
  return join(output);
}

}  // namespace vocastrand::frontend
