/*
 * Checks three steps of byte-level BPE: a table gives every byte value a printable symbol, a
 * string is split into those symbols, and neighbouring symbols are joined by rank. The mapping
 * test feeds the table into the split, while the merge test uses hand-made symbols and ranks.
 */
#include "speech/tts/common/ByteLevelBpe.hpp"

#include <gtest/gtest.h>

#include <set>

namespace {

using namespace vocastrand::tts;

TEST(ByteLevelBpeTest, ByteTableIsTheGpt2Alphabet) {
  const auto table = bytesToUnicode();
  EXPECT_EQ(std::set<std::string>(table.begin(), table.end()).size(), 256u);
  struct Case {
    int byte;
    std::string text;
  };
  // Printable bytes keep their own code point and the rest are numbered from U+0100 in byte order:
  // bytes 0 to 32 take U+0100 to U+0120, so 127, the next one, takes U+0121.
  for (const auto& c : {Case{'A', "A"}, Case{'!', "!"}, Case{'~', "~"}, Case{0xA1, "\u00A1"}, Case{0xFF, "\u00FF"},
                        Case{0, "\u0100"}, Case{10, "\u010A"}, Case{32, "\u0120"}, Case{127, "\u0121"},
                        Case{160, "\u0142"}, Case{173, "\u0143"}}) {
    EXPECT_EQ(table[c.byte], c.text) << c.byte;
  }
}

TEST(ByteLevelBpeTest, MapBytesGivesOneSymbolPerUtf8Byte) {
  const auto table = bytesToUnicode();
  EXPECT_EQ(mapBytes(" é", table), (std::vector<std::string>{"\u0120", "\u00C3", "\u00A9"}));
  EXPECT_TRUE(mapBytes("", table).empty());
}

TEST(ByteLevelBpeTest, MergesOnePairPerRoundLowestRankLeftmostFirst) {
  struct Case {
    MergeRanks ranks;
    std::vector<std::string> symbols;
    std::vector<std::string> merged;
  };
  // In the third case "b c" joins first at rank 0, which removes the pair "a b" and creates "a bc"
  // for the next round.
  const Case cases[] = {
      {{{"a b", 0}}, {"a", "b", "a", "b"}, {"ab", "ab"}},
      {{{"b c", 0}, {"a b", 1}}, {"a", "b", "c"}, {"a", "bc"}},
      {{{"a b", 1}, {"b c", 0}, {"a bc", 2}}, {"a", "b", "c"}, {"abc"}},
      {{{"a a", 0}}, {"a", "a", "a"}, {"aa", "a"}},
      {{}, {"x", "y"}, {"x", "y"}},
      {{{"x y", 0}}, {"x"}, {"x"}},
  };
  for (const auto& c : cases) EXPECT_EQ(bpe(c.symbols, c.ranks), c.merged);
}

}  // namespace
