/*
 * Builds up the French reading rules from single words to sentences: stress placement, lexicon
 * lookup, adaptation of fallback phonemes, liaison, acronyms, then the whole pipeline and its
 * tokenizer. Words reach the rules through a resolver, a function that returns a Pronunciation or
 * nothing. The tests supply either a lambda or a lookup over a few entries, so the expected
 * phonemes depend on no full lexicon and no fallback model.
 */
#include "speech/frontend/TTS/RivaruAne/G2P/French/FrenchPhonology.hpp"

#include <gtest/gtest.h>

namespace {

using vocastrand::frontend::FrenchPhonology;
using vocastrand::frontend::RivaruAneLexicon;
using Stress = FrenchPhonology::Stress;
using Pronunciation = FrenchPhonology::Pronunciation;

// The resolver holds a reference, so the lexicon must outlive it.
FrenchPhonology::Resolver lexiconResolver(const RivaruAneLexicon& lexicon) {
  return [&lexicon](const std::string& word) { return FrenchPhonology::lookup(word, lexicon); };
}

TEST(FrenchPhonologyTest, StressFallsBeforeTheLastVowelThatIsNotAFinalSchwa) {
  // Indexes count code points: in p-ə-t-i-t-ə the final schwa at 5 is passed over and the i at 3
  // is found. A schwa that is the sole vowel still counts.
  EXPECT_EQ(FrenchPhonology::lastVowelIndex(U"pətitə"), 3);
  EXPECT_EQ(FrenchPhonology::lastVowelIndex(U"ə"), 0);
  EXPECT_EQ(FrenchPhonology::lastVowelIndex(U"pst"), -1);
  // Without a vowel there is no place for the mark, so the phonemes come back unchanged.
  EXPECT_EQ(FrenchPhonology::addStress("pst", Stress::primary), "pst");
  EXPECT_EQ(FrenchPhonology::addStress("pətitə", Stress::primary), "pətˈitə");
  EXPECT_EQ(FrenchPhonology::addStress("pətitə", Stress::secondary), "pətˌitə");
  EXPECT_EQ(FrenchPhonology::addStress("pətitə", Stress::none), "pətitə");
  EXPECT_EQ(FrenchPhonology::stripStress("ˌabˈa"), "aba");
  EXPECT_TRUE(FrenchPhonology::startsWithVowel("ˈami"));
  // The glide w counts as a vowel here, and a leading stress mark is skipped before the first
  // sound is judged.
  EXPECT_TRUE(FrenchPhonology::startsWithVowel("wazo"));
  EXPECT_FALSE(FrenchPhonology::startsWithVowel("ˈle"));
  EXPECT_FALSE(FrenchPhonology::startsWithVowel(""));
}

TEST(FrenchPhonologyTest, WordPhonemesRestressLexiconEntriesAndSplitUnknownCompounds) {
  const auto petit = [](const std::string& word) -> std::optional<Pronunciation> {
    if (word == "petit") return Pronunciation{Pronunciation::Source::lexicon, "pəˈti", true};
    return std::nullopt;
  };
  // Primary stress keeps the entry's own mark, here before the t. For secondary stress the mark is
  // removed and a new one set directly before the vowel, which is why it moves behind the t.
  EXPECT_EQ(FrenchPhonology::wordPhonemes("petit", Stress::primary, petit).phonemes, "pəˈti");
  EXPECT_EQ(FrenchPhonology::wordPhonemes("petit", Stress::secondary, petit).phonemes, "pətˌi");
  EXPECT_EQ(FrenchPhonology::wordPhonemes("petit", Stress::none, petit).phonemes, "pəti");
  EXPECT_TRUE(FrenchPhonology::wordPhonemes("petit", Stress::none, petit).hAspire);
  // An unresolved word without a hyphen has no pieces to fall back on and yields empty phonemes.
  EXPECT_EQ(FrenchPhonology::wordPhonemes("grand", Stress::primary, petit).phonemes, "");

  RivaruAneLexicon lexicon;
  lexicon.lower = {{"porte", "pˈɔʁt"}, {"clé", "kle"}, {"été", "ete"}};
  lexicon.caseSensitive = {{"Été", "ETE"}};
  lexicon.hAspireWords = {"été"};
  const auto resolver = lexiconResolver(lexicon);
  // The compound has no entry of its own, so its pieces are looked up and joined. The mark stored
  // with porte is dropped and the last piece alone carries the primary stress.
  EXPECT_EQ(FrenchPhonology::wordPhonemes("porte-clé", Stress::primary, resolver).phonemes, "pɔʁtklˈe");
  // Citation forms are adapted and take the requested stress; they win over the lexicon.
  EXPECT_EQ(FrenchPhonology::wordPhonemes("six", Stress::primary, resolver).phonemes, "sˈis");
  // The exact spelling in the case-sensitive table wins. ÉTÉ is missing there and falls through to
  // the lower-case table, which takes lowercasing beyond ASCII. The h-aspiré list is matched in
  // lower case, so Été is flagged as well.
  EXPECT_EQ(FrenchPhonology::lookup("Été", lexicon)->phonemes, "ETE");
  EXPECT_TRUE(FrenchPhonology::lookup("Été", lexicon)->hAspire);
  EXPECT_EQ(FrenchPhonology::lookup("ÉTÉ", lexicon)->phonemes, "ete");
  EXPECT_EQ(FrenchPhonology::lookup("un", lexicon)->source, Pronunciation::Source::citation);
  EXPECT_FALSE(FrenchPhonology::lookup("chat", lexicon).has_value());
}

// Shared by two tables whose functions take the strings in opposite order: mapToEspeak wants
// phonemes first, applyLiaison the word first. Both are plain strings, so a swap would still
// compile.
struct Adaptation {
  const char* phonemes;
  const char* word;
  const char* adapted;
};

TEST(FrenchPhonologyTest, FallbackPhonemesAreAdaptedToTheLexiconConventions) {
  // The number beside each row names the adaptation rule it exercises. Several rules consult the
  // spelling, so the same sounds can end differently: œvʁ changes for "oeuvre" but not for
  // "œuvre".
  const Adaptation cases[] = {
      {"gɥi", "", "ɡyi"},               // 1: g and ɥ respelled
      {"ʼaʁ‿", "", "aʁ"},               // 1: h-aspiré and liaison marks dropped
      {"apsɑ̃", "absent", "absɑ̃"},       // 2: written b stays voiced
      {"ʁfɛʁ", "refaire", "ʁəfɛʁ"},     // 3: first-syllable schwa restored
      {"sɛt", "cette", "sɛt"},          // 3: letters 3 and 4 equal: no schwa
      {"set", "cette", "sɛt"},          // 4: e before a doubled consonant opens
      {"pɔli", "poli", "poli"},         // 5: open ɔ before the stress closes
      {"kɔlɛ", "collé", "kɔlɛ"},        // 5: ... unless the o is written before a double consonant
      {"pɔʁte", "porter", "pɔʁte"},     // 5: closed syllable keeps ɔ
      {"œvʁ", "oeuvre", "øvʁ"},         // 5: œ before v becomes ø
      {"œvʁ", "œuvre", "œvʁ"},          // 5: ... not when written œ
      {"samədi", "samedi", "samdi"},    // 6: schwa between single consonants dropped
      {"aɲo", "agneau", "anjo"},        // 7: inner ɲ
      {"ʃɑ̃paɲ", "", "ʃɑ̃panj"},          // 7: final ɲ after a
      {"kɔɲ", "", "kɔɲ"},               // 7: final ɲ after ɔ stays
      {"tʁijɔ̃f", "", "tʁiɔ̃f"},          // 8: ij after a consonant cluster
      {"kot", "côte", "koːt"},          // 9: long ô
      {"flyt", "flûte", "flyːt"},       // 9: long û
  };
  for (const Adaptation& c : cases) {
    EXPECT_EQ(FrenchPhonology::mapToEspeak(c.phonemes, c.word), c.adapted) << c.phonemes << " / " << c.word;
  }
}

TEST(FrenchPhonologyTest, LiaisonConsonants) {
  // A liaison either adds a consonant (les gives lez) or voices the last one (six gives siz, neuf
  // gives nœv). A silent final letter is not enough: chat, avis and bus stay as they are. Empty
  // phonemes stay empty even for a word that links.
  const Adaptation cases[] = {
      {"sis", "six", "siz"},     {"le", "les", "lez"},       {"avi", "avis", "avi"},     {"ɔ̃", "on", "ɔ̃n"},
      {"kɑ̃", "quand", "kɑ̃t"},    {"nœf", "neuf", "nœv"},     {"œ̃", "l'un", "œ̃n"},       {"tʁo", "trop", "tʁop"},
      {"paʁl", "parlent", "paʁlt"}, {"ɡʁɑ̃", "grand", "ɡʁɑ̃t"}, {"ʃa", "chat", "ʃa"},       {"mɛ", "mais", "mɛz"},
      {"il", "ils", "ilz"},      {"bys", "bus", "bys"},      {"ɛm", "aiment", "ɛmt"},    {"etɛ", "était", "etɛt"},
      {"bɔ̃", "bonne", "bɔ̃"},     {"", "les", ""},
  };
  for (const Adaptation& c : cases) {
    EXPECT_EQ(FrenchPhonology::applyLiaison(c.word, c.phonemes), c.adapted) << c.word;
  }
}

TEST(FrenchPhonologyTest, CapitalAcronymsWithoutVowelsAreSpelled) {
  EXPECT_TRUE(FrenchPhonology::isSpelledAcronym("SNCF"));
  EXPECT_TRUE(FrenchPhonology::isSpelledAcronym("B"));
  EXPECT_FALSE(FrenchPhonology::isSpelledAcronym("ONU"));
  EXPECT_FALSE(FrenchPhonology::isSpelledAcronym("A"));
  // Y counts as a vowel, so it is not spelled; BCDFGH has none and is refused all the same, while
  // four letters pass.
  EXPECT_FALSE(FrenchPhonology::isSpelledAcronym("Y"));
  EXPECT_FALSE(FrenchPhonology::isSpelledAcronym("BCDFGH"));
  EXPECT_FALSE(FrenchPhonology::isSpelledAcronym("Sncf"));
  // Letter names are joined with secondary stress and the last takes the primary: ˌɛs, ˌɛn, sˌe,
  // ˈɛf. Lower-case input is accepted.
  EXPECT_EQ(FrenchPhonology::spell("sncf"), "ˌɛsˌɛnsˌeˈɛf");
  EXPECT_EQ(FrenchPhonology::spell(""), "");
}

// The sentence pipeline over a small lexicon written for these rows.
class FrenchSentenceTest : public ::testing::Test {
 protected:
  FrenchSentenceTest() {
    // The entries carry no stress marks and no liaison consonants, so those in the expected
    // readings come from the pipeline.
    lexicon.lower = {{"homme", "ɔm"},   {"à", "a"},       {"a", "a"},      {"il", "il"},    {"les", "le"},
                     {"amis", "ami"},   {"ami", "ami"},   {"va", "va"},    {"moi", "mwa"},  {"donne", "dɔn"},
                     {"aujourd'hui", "oʒuʁdɥi"}, {"haricots", "aʁiko"}, {"je", "ʒə"}, {"vient", "vjɛ̃"}};
    lexicon.hAspireWords = {"haricots"};
  }
  std::string read(std::string_view text) const {
    // Tests the spelling exactly as given, without lowercasing, against both tables.
    const auto isEntry = [this](const std::string& word) {
      return RivaruAneLexicon::find(lexicon.caseSensitive, word) != nullptr ||
             RivaruAneLexicon::find(lexicon.lower, word) != nullptr;
    };
    return FrenchPhonology::phonemize(text, isEntry, lexiconResolver(lexicon));
  }
  RivaruAneLexicon lexicon;
};

TEST_F(FrenchSentenceTest, ElisionsPhrasesAcronymsLiaisonAndJoining) {
  // The last word of a phrase takes the primary stress, and a comma ends the phrase: "les amis"
  // links with a z, while in "les, amis" both words are stressed and the z is gone. The h-aspiré
  // flag on haricots blocks the link too. "aujourd'hui" is an entry and keeps its own reading,
  // whereas "l'homme" is not and is read as l plus homme. Digits and underscores leave no sound.
  const std::pair<const char*, const char*> cases[] = {
      {"l'homme", "lˈɔm"},
      {"l’homme", "lˈɔm"},
      {"jusqu'à", "ʒyskˈa"},
      {"l' ami", "l amˈi"},
      {"puisqu'il", "pyiskˈil"},
      {"aujourd'hui", "oʒuʁdɥˈi"},
      {"Tout le monde", "tulmˈɔ̃d"},
      {"est-ce que", "ɛs kə"},
      {"SNCF", "ˌɛsˌɛnsˌeˈɛf"},
      {"A", "ˈa"},
      {"les amis", "lez amˈi"},
      {"les haricots", "le aʁikˈo"},
      {"je les", "ʒə lˈe"},
      {"les, amis", "lˈe, amˈi"},
      {"donne-moi", "dˈɔnmwˌa"},
      {"va-t-il", "vˈatil"},
      {"ami, ami", "amˈi, amˈi"},
      {"ami , ami", "amˈi , amˈi"},
      {"«ami»", "“amˈi”"},
      {"12 ami_3", "amˈi"},
      {"123", ""},
      {"il vient", "il vjˈɛ̃"},
  };
  for (const auto& [text, phonemes] : cases) EXPECT_EQ(read(text), phonemes) << text;
}

TEST(FrenchPhonologyTokenizerTest, WordsKeepInnerApostrophesHyphensAndAFinalApostrophe) {
  using Token = FrenchPhonology::Token;
  // The flags say whether the token is a word and whether white space came before it. The 3 is
  // dropped, yet the space around it still marks aujourd'hui. A hyphen that does not join two
  // letters becomes a token of its own.
  const std::vector<Token> expected{{"l'", true, false},      {"est-ce", true, true}, {"?", false, false},
                                    {"aujourd'hui", true, true}, {"-", false, true},   {"x", true, false}};
  EXPECT_EQ(FrenchPhonology::tokenize("l' est-ce? 3 aujourd'hui -x"), expected);
  const auto phrase = FrenchPhonology::matchPhrase(FrenchPhonology::tokenize("PARCE que"), 0);
  ASSERT_TRUE(phrase.has_value());
  // The first member is the number of tokens used up, so a caller can continue behind the phrase.
  // Matching ignores case, but a comma between the words prevents it.
  EXPECT_EQ(phrase->first, 2u);
  EXPECT_EQ(phrase->second, "paʁskˌə");
  EXPECT_FALSE(FrenchPhonology::matchPhrase(FrenchPhonology::tokenize("parce ,que"), 0).has_value());
}

}  // namespace
