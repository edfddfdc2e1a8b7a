#include "speech/frontend/TTS/RivaruAne/G2P/Spanish/SpanishG2P.hpp"

#include <gtest/gtest.h>

#include "speech/frontend/TTS/RivaruAne/G2P/PhonemeText.hpp"

namespace {

using vocastrand::frontend::RivaruAneLexicon;
using vocastrand::frontend::SpanishG2P;
using vocastrand::frontend::toUtf8;
using Stress = SpanishG2P::Stress;

struct WordCase {
  const char* word;
  Stress stress;
  const char* phonemes;
};

// Each row follows from the letter, syllable and stress rules by hand.
TEST(SpanishG2PTest, WordsGetSyllablesStressAndDiphthongs) {
  const WordCase cases[] = {
      {"hoy", Stress::primary, "ˈoɪ"},           // initial h silent; falling oi
      {"rey", Stress::primary, "rˈA"},           // initial r trilled; falling ei
      {"muy", Stress::primary, "mˈuj"},          // u becomes the vowel, final y a consonant
      {"ahora", Stress::primary, "aˈoɾa"},       // the inner h keeps a and o apart
      {"cuidado", Stress::primary, "kwidˈado"},  // rising nucleus w i
      {"bien", Stress::primary, "bjˈen"},        // mark between the glide and the vowel
      {"cliente", Stress::primary, "kliˈɛnte"},  // i after "cl" is its own syllable; e before n+C opens
      {"riendo", Stress::primary, "riˈɛndo"},
      {"sentimiento", Stress::primary, "sˌentimjˈɛnto"},  // secondary on even syllables before the stress
      {"rápidamente", Stress::primary, "rˈapidamˈente"},
      {"rápidamente", Stress::secondary, "rˌapidamente"},
      {"para", Stress::secondary, "pˌaɾa"},
      {"de", Stress::none, "de"},
      {"chico", Stress::primary, "ʧˈiko"},
      {"guerra", Stress::primary, "ɡˈera"},
      {"guiso", Stress::primary, "ɡˈiso"},
      {"llave", Stress::primary, "ʎˈabe"},
      {"taxi", Stress::primary, "tˈaksi"},
      {"apto", Stress::primary, "ˈapto"},
      {"ring", Stress::primary, "rˈiŋ"},
      {"zapato", Stress::primary, "θapˈato"},
      {"ciudad", Stress::primary, "θjudˈad"},
      {"niño", Stress::primary, "nˈiɲo"},
      {"qué", Stress::primary, "kˈe"},
      {"garçon", Stress::primary, "ɡˈaɾkon"},  // ç folds to c; ends in n, so the stress is penultimate
      {"pst", Stress::primary, "pst"},         // no vowel: phones without a mark
  };
  for (const WordCase& c : cases) {
    EXPECT_EQ(SpanishG2P::phonemizeWord(c.word, c.stress), c.phonemes) << c.word;
  }
}

TEST(SpanishG2PTest, ForeignLettersFoldOrVanish) {
  EXPECT_EQ(toUtf8(SpanishG2P::foldForeign(U"garçon")), "garcon");
  EXPECT_EQ(toUtf8(SpanishG2P::foldForeign(U"voilà")), "voila");
  EXPECT_EQ(toUtf8(SpanishG2P::foldForeign(U"straße")), "strae");
  EXPECT_EQ(toUtf8(SpanishG2P::foldForeign(U"søren")), "sren");
}

TEST(SpanishG2PTest, AcronymsAreConsonantRunsSpelledByLetterName) {
  EXPECT_TRUE(SpanishG2P::isAcronym("PP"));
  EXPECT_TRUE(SpanishG2P::isAcronym("B"));
  EXPECT_FALSE(SpanishG2P::isAcronym("A"));
  EXPECT_FALSE(SpanishG2P::isAcronym("ONU"));
  EXPECT_FALSE(SpanishG2P::isAcronym("Pp"));
  EXPECT_FALSE(SpanishG2P::isAcronym("BCDFGH"));
  EXPECT_EQ(SpanishG2P::spell("PP"), "pˌepˈe");
  EXPECT_EQ(SpanishG2P::spell("DF"), "dˌeˈefe");
}

struct SentenceCase {
  const char* text;
  const char* phonemes;
};

TEST(SpanishG2PTest, SentencesTakeAllophonesAndCrossWordAssimilation) {
  const SentenceCase cases[] = {
      {"un beso", "ˈum bˈeso"},                   // b after a nasal stays a stop; n -> m
      {"la boca", "la βˈoka"},                    // b between vowels is a fricative
      {"un gato", "ˈuŋ ɡˈato"},                   // n -> ŋ before ɡ
      {"ciudad entera", "θjuðˈað entˈeɾa"},       // final d before a vowel -> ð
      {"¿Qué tal?", "¿kˈe tˈal?"},                // opening marks attach right, closing left
      {"tango", "tˈaŋɡo"},                        // n before ɡ inside a word
      {"apto", "ˈapːto"},                         // p before t is long
      {"llave, dedo", "ʎˈaβe, dˈeðo"},            // a pause restores the stop
      {"tú y yo", "tˈu i ʝˈo"},                   // y between words is plain i
      {"PP", "pˌepˈe"},
      {"ONU", "ˈonu"},
      {"123", ""},
      {"hola_2 amigo", "ˈola amˈiɣo"},
      {"«Hola»", "“ˈola”"},
      {"l'agua", "l ˈaɣwa"},
  };
  for (const SentenceCase& c : cases) {
    EXPECT_EQ(SpanishG2P::phonemize(c.text, RivaruAneLexicon::empty()), c.phonemes) << c.text;
  }
}

TEST(SpanishG2PTest, OnlyStressedWordsConsultTheLexiconAndOnlyTheirFirstPhoneChanges) {
  RivaruAneLexicon lexicon;
  lexicon.lower = {{"para", "bˈaɾabda"}, {"y", "ʝ"}};
  lexicon.caseSensitive = {{"Bogotá", "boɣotˈa"}};
  // para before another word is secondary and never looked up.
  EXPECT_EQ(SpanishG2P::phonemize("para ti", lexicon), "pˌaɾa tˈi");
  // At the end it is stressed and taken from the lexicon; only its first b becomes β.
  EXPECT_EQ(SpanishG2P::phonemize("ti para", lexicon), "tˈi βˈaɾabda");
  EXPECT_EQ(SpanishG2P::phonemize("ti para.", lexicon), "tˈi βˈaɾabda.");
  // y at the end is primary and looked up; between words it is i.
  EXPECT_EQ(SpanishG2P::phonemize("tú y", lexicon), "tˈu ʝ");
  EXPECT_EQ(SpanishG2P::phonemize("tú y", RivaruAneLexicon::empty()), "tˈu i");
  EXPECT_EQ(SpanishG2P::phonemize("tú y yo", lexicon), "tˈu i ʝˈo");
  // The case-sensitive table is asked with the word as written.
  EXPECT_EQ(SpanishG2P::phonemize("en Bogotá", lexicon), "em boɣotˈa");
  EXPECT_EQ(SpanishG2P::phonemize("en bogotá", lexicon), "em bˌoɣotˈa");
}

TEST(SpanishG2PTest, TokenizerKeepsLettersAndOneCharacterPunctuation) {
  using Token = SpanishG2P::Token;
  const std::vector<Token> expected{{"¿", false}, {"Qué", true}, {"tal", true}, {"?", false}};
  EXPECT_EQ(SpanishG2P::tokenize("¿Qué  tal 42?"), expected);
}

}  // namespace
