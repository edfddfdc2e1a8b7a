/*
 * Checks the decoding of two binary pronunciation tables, one keyed by character and one by
 * phrase, and the lookups over them. Well-formed tables are encoded by shared helpers, written to
 * a temporary folder and loaded as a pair. Damaged ones are built byte by byte and given straight
 * to the parsers, so that each stops at a chosen field and the error label can be compared.
 */
#include "speech/frontend/TTS/RivaruAne/G2P/Mandarin/MandarinPinyinDict.hpp"

#include <gtest/gtest.h>

#include "tests/support/MandarinTables.hpp"
#include "tests/support/TempDir.hpp"
#include "tests/support/Thrown.hpp"

namespace {

using vocastrand::frontend::MandarinPinyinDict;
using Readings = std::vector<std::string>;

// Takes ints because values such as 0xD8 would be a narrowing error in a braced list of signed
// char. Appending one char at a time keeps zero bytes.
std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int value : values) out += static_cast<char>(value);
  return out;
}

TEST(MandarinPinyinDictTest, ReadsBothTablesWithLaterRecordsWinning) {
  testsupport::TempDir folder;
  const auto singles = folder.write("pinyin_single.bin", testsupport::encodeSingles({
                                                             {U'中', {"zhōng", "zhòng"}},
                                                             {U'国', {"guó"}},
                                                             {U'空', {}},
                                                             {U'的', {"de"}},
                                                             {U'的', {"de", "dí", "dì"}},
                                                             {U'零', {""}},
                                                         }));
  const auto phrases = folder.write("pinyin_phrases.bin", testsupport::encodePhrases({
                                                              {"中国", {"zhōng", "guó"}},
                                                              {"中华人民", {"zhōng", "huá", "rén", "mín"}},
                                                              {"无音", {}},
                                                              {"中国", {"zhōng", "guo"}},
                                                          }));
  const MandarinPinyinDict dict = MandarinPinyinDict::load(singles, phrases);
  // Six records leave five keys, because the second 的 replaces the reading list of the first
  // instead of adding to it.
  EXPECT_EQ(dict.singles.size(), 5u);
  EXPECT_EQ(*dict.single(U'中'), (Readings{"zhōng", "zhòng"}));
  EXPECT_EQ(*dict.single(U'的'), (Readings{"de", "dí", "dì"}));
  // A record without readings is still an entry: its lookup gives an empty list, where the absent
  // 人 gives null. ASSERT stops the test before the dereference.
  ASSERT_NE(dict.single(U'空'), nullptr);
  EXPECT_TRUE(dict.single(U'空')->empty());
  EXPECT_EQ(*dict.single(U'零'), (Readings{""}));
  EXPECT_EQ(dict.single(U'人'), nullptr);
  EXPECT_EQ(*dict.phrase("中国"), (Readings{"zhōng", "guo"}));
  ASSERT_NE(dict.phrase("无音"), nullptr);
  EXPECT_TRUE(dict.phrase("无音")->empty());
  // Length is counted in characters: 中华人民 is 4, not its 12 UTF-8 bytes.
  EXPECT_EQ(dict.maxPhraseCharCount, 4);
}

TEST(MandarinPinyinDictTest, EmptyFilesGiveEmptyTablesAndAWindowOfOne) {
  EXPECT_TRUE(MandarinPinyinDict::parseSingles("").empty());
  EXPECT_TRUE(MandarinPinyinDict::parsePhrases("").empty());
  EXPECT_EQ(MandarinPinyinDict({}, {}).maxPhraseCharCount, 1);
  // The code point is kept as read, even when it is no Unicode scalar.
  const auto table = MandarinPinyinDict::parseSingles(bytes({0x00, 0xD8, 0, 0, 1, 1, 'a'}));
  // 00 D8 00 00 is little-endian 0xD800; then come a count of 1, a length of 1 and the byte 'a'.
  EXPECT_EQ(table.at(0xD800), (Readings{"a"}));
}

TEST(MandarinPinyinDictTest, EveryStructuralFaultNamesTheFieldThatDidNotFit) {
  struct Case {
    bool phrases;
    std::string data;
    const char* label;
  };
  const std::string zhong = "中";  // 3 bytes
  // A singles record is a four-byte code point, a reading count, then a length byte and UTF-8
  // bytes for each reading. A phrases record starts with a two-byte length and the text instead.
  // {2, 0} has its whole length field but nothing after it and is reported as "phrases", while {9,
  // 0, 'a', 'b', 0} promises nine bytes, has three, and is reported as "phrases payload".
  const Case cases[] = {
      {false, bytes({0x2D, 0x4E, 0}), "singles"},
      {false, bytes({0x2D, 0x4E, 0, 0, 1}), "singles pinyin"},
      {false, bytes({0x2D, 0x4E, 0, 0, 1, 3, 'a', 'b'}), "singles pinyin payload"},
      {false, bytes({0x2D, 0x4E, 0, 0, 1, 2, 0xC3, 0x28}), "singles pinyin utf8"},
      // A good record, then a short one.
      {false, bytes({0x2D, 0x4E, 0, 0, 0, 0x2D}), "singles"},
      {true, bytes({2, 0}), "phrases"},
      {true, bytes({9, 0, 'a', 'b', 0}), "phrases payload"},
      {true, bytes({2, 0, 0xFF, 0xFE, 0}), "phrases utf8"},
      {true, bytes({2, 0, 'a', 'b', 1}), "phrases pinyin"},
      {true, bytes({2, 0, 'a', 'b', 1, 4, 'x'}), "phrases pinyin payload"},
      {true, bytes({2, 0, 'a', 'b', 1, 1, 0x80}), "phrases pinyin utf8"},
  };
  for (const Case& c : cases) {
    const auto error = testsupport::thrownBy<MandarinPinyinDict::LoadError>([&] {
      if (c.phrases) MandarinPinyinDict::parsePhrases(c.data);
      else MandarinPinyinDict::parseSingles(c.data);
    });
    ASSERT_TRUE(error) << c.label;
    EXPECT_EQ(error->label(), c.label);
    // The message says "truncated" for invalid UTF-8 as well; only the label tells the two apart.
    EXPECT_EQ(error->description(), std::string("Mandarin G2P dict ") + c.label + " is truncated");
  }
}

TEST(MandarinPinyinDictTest, AFileThatCannotBeReadFailsWithTheReadError) {
  testsupport::TempDir folder;
  // An empty phrases file is valid, so both failures below come from the singles file.
  const auto phrases = folder.write("pinyin_phrases.bin", "");
  EXPECT_THROW(MandarinPinyinDict::load(folder / "missing.bin", phrases), std::filesystem::filesystem_error);
  const auto badSingles = folder.write("pinyin_single.bin", "abc");
  EXPECT_THROW(MandarinPinyinDict::load(badSingles, phrases), MandarinPinyinDict::LoadError);
}

}  // namespace
