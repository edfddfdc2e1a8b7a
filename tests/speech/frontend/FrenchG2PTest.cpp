#include "speech/frontend/TTS/RivaruAne/G2P/French/FrenchG2P.hpp"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>

namespace {

using vocastrand::frontend::FrenchG2P;
using vocastrand::frontend::RivaruAneLexicon;

// A fallback that answers from a table and counts how often each word was asked.
struct CountingFallback {
  std::map<std::string, std::string> answers;
  std::map<std::string, int> asked;
  FrenchG2P::Fallback function() {
    return [this](const std::string& word) -> std::optional<std::string> {
      ++asked[word];
      if (word == "boum") throw std::runtime_error("model failed");
      const auto found = answers.find(word);
      if (found == answers.end()) return std::nullopt;
      return found->second;
    };
  }
};

RivaruAneLexicon smallLexicon() {
  RivaruAneLexicon lexicon;
  lexicon.lower = {{"le", "lə"}};
  return lexicon;
}

TEST(FrenchG2PTest, UnknownWordsAreAskedOnceAndAdaptedFromTheCache) {
  CountingFallback fallback{{{"chat", "ʃa"}, {"porte", "pɔʁt"}, {"clé", "kle"}, {"samedi", "samədi"}}, {}};
  FrenchG2P g2p(smallLexicon(), fallback.function());

  EXPECT_EQ(g2p.phonemize("le chat"), "lə ʃˈa");
  EXPECT_EQ(g2p.phonemize("Le chat."), "lə ʃˈa.");
  EXPECT_EQ(fallback.asked["chat"], 1);
  EXPECT_EQ(fallback.asked.count("le"), 0u);

  // The fallback's phonemes pass through the adaptation rules (the schwa of samedi drops).
  EXPECT_EQ(g2p.phonemize("samedi"), "samdˈi");

  // A word the fallback cannot read is cached empty, asked once, and leaves nothing behind.
  EXPECT_EQ(g2p.phonemize("le xyzzy"), "lə");
  EXPECT_EQ(g2p.phonemize("le xyzzy"), "lə");
  EXPECT_EQ(fallback.asked["xyzzy"], 1);

  // Compounds are never sent whole: their pieces are, and the word is built from the answers.
  EXPECT_EQ(g2p.phonemize("porte-clé"), "pˈɔʁtklˈe");
  EXPECT_EQ(fallback.asked.count("porte-clé"), 0u);
  EXPECT_EQ(fallback.asked["porte"], 1);
  EXPECT_EQ(fallback.asked["clé"], 1);
  EXPECT_EQ(g2p.cachedWordCount(), 5u);
}

TEST(FrenchG2PTest, AFallbackErrorEndsTheRequestAndKeepsEarlierAnswers) {
  CountingFallback fallback{{{"chat", "ʃa"}}, {}};
  FrenchG2P g2p(smallLexicon(), fallback.function());
  EXPECT_THROW(g2p.phonemize("chat boum"), std::runtime_error);
  EXPECT_EQ(g2p.cachedWordCount(), 1u);
  EXPECT_EQ(g2p.phonemize("chat"), "ʃˈa");
  EXPECT_EQ(fallback.asked["chat"], 1);
}

TEST(FrenchG2PTest, WithoutAFallbackUnknownWordsAreSilent) {
  FrenchG2P g2p(smallLexicon(), nullptr);
  EXPECT_EQ(g2p.phonemize("le chat"), "lə");
}

}  // namespace
