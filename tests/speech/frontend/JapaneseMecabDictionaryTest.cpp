/*
 * Checks that MeCab dictionary files are refused with exact messages when malformed, and that
 * lookups over good ones return the right entries, features, character records and connection
 * costs. The first half feeds hand-built headers to the static validators, both directly and
 * through validateAsset, which picks its check by file name. The second half writes small complete
 * dictionaries into a temporary folder, opens them and compares each answer with values worked out
 * from the bytes. Tests that need the Debian dictionary skip themselves when it is not installed,
 * so a green run does not prove they ran.
 */
#include "speech/frontend/TTS/RivaruAne/G2P/Japanese/JapaneseMecabDictionary.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>

#include "platform/core/DomainError.hpp"
#include "speech/frontend/TTS/RivaruAne/RivaruAneError.hpp"
#include "tests/speech/frontend/MecabFixtures.hpp"
#include "tests/support/TempDir.hpp"

namespace {

namespace fs = std::filesystem;
using vocastrand::frontend::JapaneseMecabDictionary;
using vocastrand::frontend::RivaruAneError;
using vocastrand::frontend::RivaruAneErrorKind;

// Debian's mecab-ipadic-utf8 builds the IPA dictionary here.
const fs::path debianDictionary = "/var/lib/mecab/dic/ipadic-utf8";

// The message carried by the modelNotLoaded error that `call` throws ("" and a failure otherwise).
template <class Call>
std::string refusal(Call&& call) {
  // Only RivaruAneError is caught; another exception type escapes and fails the calling test by
  // itself.
  try {
    call();
  } catch (const RivaruAneError& error) {
    // A wrong kind is recorded as a failure without stopping, so the caller still gets to compare
    // the message.
    EXPECT_EQ(error.kind(), RivaruAneErrorKind::modelNotLoaded);
    return error.values().at(0);
  }
  // ADD_FAILURE does not leave the function, so the empty string below reaches the caller's
  // comparison as well.
  ADD_FAILURE() << "accepted";
  return {};
}

// Writes little-endian, lowest byte first: 102 becomes 66 00 00 00 in hex. It overwrites bytes in
// place and never grows the string, so data must already hold offset + 4 bytes.
void put32(std::string& data, std::size_t offset, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) data[offset + i] = static_cast<char>(value >> (8 * i));
}

// A dictionary header with the given section sizes, followed by `body` bytes.
std::string lexicon(std::uint32_t darts, std::uint32_t tokens, std::uint32_t features, std::size_t body,
                    std::uint32_t version = 102) {
  // 72 is the header size. Bytes 36 to 71 and the body stay zero, which the validator accepts.
  std::string data(72 + body, '\0');
  put32(data, 0, 0xdeadbeef);  // magic: never checked
  put32(data, 4, version);
  put32(data, 8, 7);  // dictionary type: never checked
  // The word count, which must not be zero; the zeroLexicon case overwrites exactly this field.
  put32(data, 12, 1);
  // The two context sizes, 3 and 2. validateLexicon sees one file only, so their agreement with
  // matrix.bin is tested where a whole folder is opened.
  put32(data, 16, 3);
  put32(data, 20, 2);
  // The three section sizes. With the header they must add up to the file size: 72 + 8 + 16 + 4 =
  // 100 for the valid case used below.
  put32(data, 24, darts);
  put32(data, 28, tokens);
  put32(data, 32, features);
  return data;
}

// Each case breaks one rule while passing those before it, or breaks a later one too, to pin the
// order: length of the header, version, sections, then total size. Sections of 12 and 24 bytes are
// not whole multiples of 8 and 16, and are reported as empty sections even though the total size
// is wrong as well.
TEST(JapaneseMecabDictionary, DictionaryHeadersAreCheckedInOrder) {
  struct Case {
    std::string data;
    std::string message;
  };
  // The sizes add up here, so the zero word count is the only thing left to refuse.
  std::string zeroLexicon = lexicon(8, 16, 4, 28);
  put32(zeroLexicon, 12, 0);
  const std::vector<Case> cases = {
      {std::string(71, '\0'), "MeCab dictionary sys.dic is truncated"},
      {lexicon(8, 16, 4, 28, 101), "MeCab dictionary sys.dic has version 101, expected 102"},
      {lexicon(12, 16, 4, 100), "MeCab dictionary sys.dic has an empty section"},  // not a size mismatch
      {lexicon(8, 24, 4, 100), "MeCab dictionary sys.dic has an empty section"},
      {lexicon(8, 16, 0, 100), "MeCab dictionary sys.dic has an empty section"},
      {zeroLexicon, "MeCab dictionary sys.dic has an empty section"},
      {lexicon(8, 16, 4, 0), "MeCab dictionary sys.dic is 72 bytes, header implies 100"},
      {lexicon(8, 16, 4, 29), "MeCab dictionary sys.dic is 101 bytes, header implies 100"},
      // Sizes whose sum passes 32 bits are compared without wrapping.
      {lexicon(0xfffffff8u, 0xfffffff0u, 0xffffffffu, 4), "MeCab dictionary sys.dic is 76 bytes, header implies 12884901935"},
  };
  // The last case has sections that are whole multiples of 8 and 16, so it reaches the size check.
  // Its true sum is 12884901935; in 32 bits it would wrap to 47.
  for (const Case& c : cases) {
    EXPECT_EQ(refusal([&] { JapaneseMecabDictionary::validateLexicon(c.data, "sys.dic"); }), c.message);
  }
  EXPECT_NO_THROW(JapaneseMecabDictionary::validateLexicon(lexicon(8, 16, 4, 28), "unk.dic"));
}

TEST(JapaneseMecabDictionary, CategoriesAndMatrixMustHaveTheirExactSizes) {
  // One category needs 4 bytes of count, 32 bytes of name and 65535 records of 4 bytes: 4 + 32 +
  // 262140 = 262176.
  std::string categories(262176, '\0');
  put32(categories, 0, 1);
  EXPECT_NO_THROW(JapaneseMecabDictionary::validateCharCategories(categories));
  EXPECT_EQ(refusal([&] { JapaneseMecabDictionary::validateCharCategories(categories + "x"); }),
            "MeCab char.bin is 262177 bytes with 1 categories");
  // Zero categories is refused with the size left unchanged, so the message shows the count as
  // read.
  put32(categories, 0, 0);
  EXPECT_EQ(refusal([&] { JapaneseMecabDictionary::validateCharCategories(categories); }),
            "MeCab char.bin is 262176 bytes with 0 categories");
  // Three bytes cannot hold the 4-byte count, so there is no category number to report.
  EXPECT_EQ(refusal([] { JapaneseMecabDictionary::validateCharCategories("abc"); }), "MeCab char.bin is truncated");

  // Two 16-bit sizes followed by 3 * 2 costs of 2 bytes: 4 + 12 = 16. Setting bytes 0 and 2 is
  // enough because the sizes are little-endian and small.
  std::string matrix(16, '\0');
  matrix[0] = 3;
  matrix[2] = 2;
  EXPECT_NO_THROW(JapaneseMecabDictionary::validateConnectionMatrix(matrix));
  EXPECT_EQ(refusal([&] { JapaneseMecabDictionary::validateConnectionMatrix(matrix.substr(0, 15)); }),
            "MeCab matrix.bin is 15 bytes for 3\u00D72 contexts");
  matrix[2] = 0;
  EXPECT_EQ(refusal([&] { JapaneseMecabDictionary::validateConnectionMatrix(matrix); }),
            "MeCab matrix.bin is 16 bytes for 3\u00D70 contexts");
  EXPECT_EQ(refusal([] { JapaneseMecabDictionary::validateConnectionMatrix("abc"); }), "MeCab matrix.bin is truncated");
}

TEST(JapaneseMecabDictionary, AssetsAreCheckedByName) {
  testsupport::TempDir dir;
  const fs::path words = dir.path() / "ja_words.txt";
  // Creates the file with no content; validateAsset must refuse it by name, though it is not a
  // MeCab file.
  std::ofstream(words).close();
  EXPECT_EQ(refusal([&] { JapaneseMecabDictionary::validateAsset("ja_words.txt", words); }),
            "Japanese G2P asset ja_words.txt is empty");
  // refusal returns only the carried value; this second call checks the full sentence that what()
  // builds around it.
  try {
    JapaneseMecabDictionary::validateAsset("ja_words.txt", words);
  } catch (const RivaruAneError& error) {
    EXPECT_STREQ(error.what(),
                 "RivaruAne model 'Japanese G2P asset ja_words.txt is empty' not loaded. Call initialize() first.");
  }
  // A word list only has to be non-empty at this stage, so a byte that is not valid UTF-8 passes.
  std::ofstream(words) << "\xff not even text";
  EXPECT_NO_THROW(JapaneseMecabDictionary::validateAsset("ja_words.txt", words));
  // The dictionary check goes by the name, whatever the content.
  EXPECT_EQ(refusal([&] { JapaneseMecabDictionary::validateAsset("unk.dic", words); }),
            "MeCab dictionary unk.dic is truncated");
  // A file that cannot be read is a platform::DomainError, not the modelNotLoaded error that
  // refusal expects.
  EXPECT_THROW(JapaneseMecabDictionary::validateAsset("sys.dic", dir.path() / "missing"), platform::DomainError);
}

// The real dictionary Debian builds from the IPA dictionary sources passes every check; copies cut
// short fail with the texts of their kind.
TEST(JapaneseMecabDictionary, DebiansIpadicPassesAndItsTruncatedCopiesFail) {
  if (!fs::exists(debianDictionary / "sys.dic")) GTEST_SKIP() << "mecab-ipadic-utf8 is not installed";
  for (const char* name : {"sys.dic", "unk.dic", "char.bin", "matrix.bin"}) {
    EXPECT_NO_THROW(JapaneseMecabDictionary::validateAsset(name, debianDictionary / name)) << name;
  }

  testsupport::TempDir dir;
  // Overwriting is needed because matrix.bin is copied twice, and copy_file reports an error when
  // the target exists. resize_file then keeps the first `keep` bytes, so the header survives
  // unless the cut falls inside it.
  auto truncatedCopy = [&](const std::string& name, std::uintmax_t keep) {
    const fs::path copy = dir.path() / name;
    fs::copy_file(debianDictionary / name, copy, fs::copy_options::overwrite_existing);
    fs::resize_file(copy, keep);
    return copy;
  };
  // One byte short with the header intact, so the implied size in the message is the real file's
  // size.
  const auto sysSize = fs::file_size(debianDictionary / "sys.dic");
  EXPECT_EQ(refusal([&] { JapaneseMecabDictionary::validateAsset("sys.dic", truncatedCopy("sys.dic", sysSize - 1)); }),
            "MeCab dictionary sys.dic is " + std::to_string(sysSize - 1) + " bytes, header implies " +
                std::to_string(sysSize));
  // 40 bytes end inside the 72-byte header.
  EXPECT_EQ(refusal([&] { JapaneseMecabDictionary::validateAsset("unk.dic", truncatedCopy("unk.dic", 40)); }),
            "MeCab dictionary unk.dic is truncated");
  const auto charSize = fs::file_size(debianDictionary / "char.bin");
  // The category count is worked out from the size: 262144 is the 4-byte count plus 65535 records
  // of 4 bytes, and each name takes 32 bytes.
  const auto categories = (charSize - 262144) / 32;
  EXPECT_EQ(
      refusal([&] { JapaneseMecabDictionary::validateAsset("char.bin", truncatedCopy("char.bin", charSize / 2)); }),
      "MeCab char.bin is " + std::to_string(charSize / 2) + " bytes with " + std::to_string(categories) +
          " categories");
  const auto matrixSize = fs::file_size(debianDictionary / "matrix.bin");
  // Dropping 2 bytes removes one cost. Only the start of the message is compared, since the
  // context sizes depend on the installed dictionary.
  const std::string matrixMessage =
      refusal([&] { JapaneseMecabDictionary::validateAsset("matrix.bin", truncatedCopy("matrix.bin", matrixSize - 2)); });
  EXPECT_TRUE(matrixMessage.starts_with("MeCab matrix.bin is " + std::to_string(matrixSize - 2) + " bytes for "))
      << matrixMessage;
  EXPECT_EQ(refusal([&] { JapaneseMecabDictionary::validateAsset("matrix.bin", truncatedCopy("matrix.bin", 3)); }),
            "MeCab matrix.bin is truncated");
}

}  // namespace

// ---- Lookups over small dictionaries written byte by byte ----

namespace lookups {

using mecabfixture::Record;
using Entry = JapaneseMecabDictionary::Entry;
using Feature = JapaneseMecabDictionary::Lexicon::Feature;
using PrefixMatch = JapaneseMecabDictionary::Lexicon::PrefixMatch;

// Callers declare their TempDir before the lexicon, so the folder object outlives it.
JapaneseMecabDictionary::Lexicon lexiconOf(const testsupport::TempDir& dir, const std::string& bytes) {
  return JapaneseMecabDictionary::Lexicon(dir.write("sys.dic", bytes));
}

// Each match pairs the value stored under a key with the key's length in bytes, not characters: 東
// is 3 and 東京 is 6.
TEST(JapaneseMecabLexicon, CommonPrefixSearchFindsEveryKeyStartingAtTheIndexShortestFirst) {
  testsupport::TempDir dir;
  const auto lexicon = lexiconOf(
      dir, mecabfixture::lexiconFile({{"a", 11}, {"abc", 12}, {"b", 13}, {"東", 14}, {"東京", 15}}, {{}}, "x", 1, 1));
  EXPECT_EQ(lexicon.commonPrefixSearch("abcd", 0), (std::vector<PrefixMatch>{{11, 1}, {12, 3}}));
  EXPECT_EQ(lexicon.commonPrefixSearch("abc", 0), (std::vector<PrefixMatch>{{11, 1}, {12, 3}}));
  EXPECT_EQ(lexicon.commonPrefixSearch("xabc", 1), (std::vector<PrefixMatch>{{11, 1}, {12, 3}}));
  // "ab" is on the way to "abc" but is no key itself, so only "a" matches.
  EXPECT_EQ(lexicon.commonPrefixSearch("ab", 0), (std::vector<PrefixMatch>{{11, 1}}));
  EXPECT_EQ(lexicon.commonPrefixSearch("abcd", 1), (std::vector<PrefixMatch>{{13, 1}}));
  EXPECT_EQ(lexicon.commonPrefixSearch("東京都", 0), (std::vector<PrefixMatch>{{14, 3}, {15, 6}}));
  // A key that is not at the index, a start at or past the end, and an empty search.
  EXPECT_TRUE(lexicon.commonPrefixSearch("ca", 0).empty());
  EXPECT_TRUE(lexicon.commonPrefixSearch("abc", 3).empty());
  EXPECT_TRUE(lexicon.commonPrefixSearch("abc", 9).empty());
  EXPECT_TRUE(lexicon.commonPrefixSearch("", 0).empty());
}

// A key's value packs its record group: the index of the first record above the low 8 bits, the
// record count in them. For "ab", 2 << 8 | 1 = 513 means one record, starting at record 2. An
// Entry is the byte length, left id, right id, cost and feature offset; the records include both
// ends of the signed 16-bit cost range.
TEST(JapaneseMecabLexicon, EntriesReadTheRecordGroupOfEachPrefix) {
  testsupport::TempDir dir;
  const std::vector<Record> records = {
      {1, 2, -300, 0}, {3, 4, 500, 7}, {5, 6, 32767, 9}, {7, 8, -32768, 11},
  };
  const auto lexicon = lexiconOf(dir, mecabfixture::lexiconFile(
                                          {
                                              {"a", 0 << 8 | 2},    // records 0 and 1
                                              {"ab", 2 << 8 | 1},   // record 2
                                              {"abc", 1 << 8 | 0},  // low byte 0: no records
                                              {"b", 3 << 8 | 5},    // runs past the last record: only record 3
                                              {"c", 9 << 8 | 1},    // wholly past the records
                                          },
                                          records, "features", 10, 10));
  // Counts the records, not the five keys.
  EXPECT_EQ(lexicon.tokenCount(), 4);
  EXPECT_EQ(lexicon.entries("abc", 0), (std::vector<Entry>{{1, 1, 2, -300, 0}, {1, 3, 4, 500, 7}, {2, 5, 6, 32767, 9}}));
  EXPECT_EQ(lexicon.entries("abc", 1), (std::vector<Entry>{{1, 7, 8, -32768, 11}}));
  EXPECT_TRUE(lexicon.entries("abc", 2).empty());
  // Only the group whose key covers the whole string counts, so the two records of "a" are left
  // out.
  EXPECT_EQ(lexicon.entriesForExactKey("ab"), (std::vector<Entry>{{2, 5, 6, 32767, 9}}));
  EXPECT_EQ(lexicon.entriesForExactKey("a").size(), 2u);
  EXPECT_TRUE(lexicon.entriesForExactKey("abx").empty());  // "a" and "ab" are prefixes, not the key
  EXPECT_TRUE(lexicon.entriesForExactKey("abc").empty());
}

// A missing column and "*" both read as empty, columns after the third are ignored, and an invalid
// byte becomes U+FFFD.
TEST(JapaneseMecabLexicon, FeatureReadsTheFirstThreeColumns) {
  testsupport::TempDir dir;
  const std::string features = std::string("名詞,*,ナ") + '\0' + "記号" + '\0' + "動詞,タベ,タベル,基本形" + '\0' +
                               ",," + '\0' + "bad\xff,x,y" + '\0' + "last,no,end";
  const auto lexicon = lexiconOf(dir, mecabfixture::lexiconFile({{"a", 1}}, {{}}, features, 1, 1));
  // Offsets are found by walking the NULs: the first string is 12 bytes long, so the second starts
  // at 13 and, after the 6 bytes of 記号 and its NUL, the third at 20.
  std::int64_t offset = 0;
  std::vector<std::pair<std::int64_t, Feature>> expected;
  for (const Feature& f : std::vector<Feature>{{"名詞", "", "ナ"},
                                               {"記号", "", ""},
                                               {"動詞", "タベ", "タベル"},
                                               {"", "", ""},
                                               {"bad\uFFFD", "x", "y"},
                                               {"last", "no", "end"}}) {
    expected.emplace_back(offset, f);
    // The last string has no NUL after it here; find then gives npos, which turns into 0 after the
    // cast and the + 1, and the loop ends without using it.
    offset = static_cast<std::int64_t>(features.find('\0', static_cast<std::size_t>(offset))) + 1;
  }
  for (const auto& [at, feature] : expected) EXPECT_EQ(lexicon.feature(at), feature) << at;
  // Inside a string: from that byte on. Past the section, or negative: empty.
  // Inside a string: from that byte on, with the cut character's bytes replaced.
  EXPECT_EQ(lexicon.feature(1), (Feature{"\uFFFD\uFFFD詞", "", "ナ"}));
  // The section's size is the first offset past its end.
  EXPECT_EQ(lexicon.feature(static_cast<std::int64_t>(features.size())), Feature{});
  EXPECT_EQ(lexicon.feature(-1), Feature{});
}

std::string charRecords() {
  // The arguments of charRecord are the category bits, default category, length, group and invoke.
  // The record of ア fills each field to its maximum (18, 8 and 4 bits and two flags), so a wrong
  // shift or mask shows. The 32-character name leaves no room for a NUL in its slot. U+0000
  // differs from the fallback record, so the two can be told apart.
  return mecabfixture::charFile({"DEFAULT", "SPACE", "HIRAGANA", std::string(32, 'L')},
                                {
                                    {U'\0', mecabfixture::charRecord(0b1, 0, 0, false, true)},
                                    {U'あ', mecabfixture::charRecord(0b100, 2, 2, false, false)},
                                    {U'ア', mecabfixture::charRecord(0x3FFFF, 255, 15, true, true)},
                                    {0xFFFE, mecabfixture::charRecord(0b10, 1, 1, true, false)},
                                },
                                mecabfixture::charRecord(0b1, 0, 1, true, false));
}

// A full folder: every test below starts from it and breaks one file.
void writeFolder(const testsupport::TempDir& dir, std::uint32_t dictionaryLeft = 3, std::uint32_t dictionaryRight = 2) {
  // The two parameters change only the context sizes of sys.dic; unk.dic and matrix.bin stay at 3
  // and 2, so other values give a mismatch.
  mecabfixture::Words words;
  words.add("東京", 1, 2, 100, "名詞,トーキョー,トウキョウ").add("東", 0, 0, 50, "名詞,ヒガシ,ヒガシ");
  dir.write("sys.dic", words.file(dictionaryLeft, dictionaryRight));
  mecabfixture::Words unknown;
  unknown.add("DEFAULT", 0, 0, 1000, "記号").add("HIRAGANA", 1, 1, 2000, "名詞");
  dir.write("unk.dic", unknown.file(3, 2));
  dir.write("char.bin", charRecords());
  // The cost 10 * r + l differs when the ids are swapped, and the -100 for right id 2 makes some
  // costs negative, so sign handling is tested too.
  dir.write("matrix.bin", mecabfixture::matrixFile(3, 2, [](int r, int l) { return 10 * r + l + (r == 2 ? -100 : 0); }));
}

TEST(JapaneseMecabDictionary, OpensAFolderAndAnswersItsLookups) {
  testsupport::TempDir dir;
  writeFolder(dir);
  const JapaneseMecabDictionary dictionary(dir.path());
  EXPECT_EQ(dictionary.categoryNames(), (std::vector<std::string>{"DEFAULT", "SPACE", "HIRAGANA", std::string(32, 'L')}));
  EXPECT_EQ(dictionary.leftSize(), 3);
  EXPECT_EQ(dictionary.rightSize(), 2);
  // 東 was added second but its features come first, at offset 0. They take 26 bytes plus a NUL, so
  // those of 東京 start at 27.
  EXPECT_EQ(dictionary.system().entries("東京都", 0),
            (std::vector<Entry>{{3, 0, 0, 50, 0}, {6, 1, 2, 100, static_cast<std::int64_t>(std::string("名詞,ヒガシ,ヒガシ").size() + 1)}}));
  EXPECT_EQ(dictionary.system().feature(dictionary.system().entries("東京", 0).back().featureOffset),
            (Feature{"名詞", "トーキョー", "トウキョウ"}));
  // After "記号" and its NUL.
  EXPECT_EQ(dictionary.unknown().entriesForExactKey("HIRAGANA"), (std::vector<Entry>{{8, 1, 1, 2000, 7}}));

  using CharInfo = JapaneseMecabDictionary::CharInfo;
  EXPECT_EQ(dictionary.charInfo(U'あ'), (CharInfo{0b100, 2, 2, false, false}));
  EXPECT_EQ(dictionary.charInfo(U'ア'), (CharInfo{0x3FFFF, 255, 15, true, true}));
  // Not listed in charRecords, so it has the fallback record.
  EXPECT_EQ(dictionary.charInfo(U'x'), (CharInfo{0b1, 0, 1, true, false}));
  // The last character with a record of its own: 65535 records cover U+0000 to U+FFFE.
  EXPECT_EQ(dictionary.charInfo(0xFFFE), (CharInfo{0b10, 1, 1, true, false}));
  // U+FFFF and everything above it (an emoji) take the record of U+0000.
  for (char32_t c : {char32_t{0xFFFF}, char32_t{0x1F600}, char32_t{0x10FFFF}}) {
    EXPECT_EQ(dictionary.charInfo(c), (CharInfo{0b1, 0, 0, false, true})) << static_cast<std::uint32_t>(c);
  }

  // cost(r, l) sits at byte 4 + 2 * (r + 3 * l); right id 2 before left id 1 is byte 14.
  EXPECT_EQ(dictionary.connectionCost(2, 1), 20 + 1 - 100);
  EXPECT_EQ(dictionary.connectionCost(0, 0), 0);
  EXPECT_EQ(dictionary.connectionCost(1, 1), 11);
  // Without the range check this would read the cell of (0, 1), since 3 + 3 * 0 = 0 + 3 * 1, and
  // return 1 instead of 0.
  EXPECT_EQ(dictionary.connectionCost(3, 0), 0);  // right id outside L
  EXPECT_EQ(dictionary.connectionCost(0, 2), 0);  // left id outside R
  // An unchecked -1 would land at byte 2, inside the header.
  EXPECT_EQ(dictionary.connectionCost(-1, 0), 0);
}

// Each step restores the file broken before it, so that a single fault decides the message until
// the last step.
TEST(JapaneseMecabDictionary, OpeningStopsAtTheFirstBrokenFile) {
  testsupport::TempDir dir;
  writeFolder(dir, 4, 2);
  EXPECT_EQ(refusal([&] { JapaneseMecabDictionary{dir.path()}; }),
            "MeCab dictionary contexts 4\u00D72 do not match matrix.bin 3\u00D72");
  writeFolder(dir);
  const std::string good = testsupport::readFile(dir / "unk.dic");
  // One byte less than the header.
  dir.write("unk.dic", good.substr(0, 71));
  EXPECT_EQ(refusal([&] { JapaneseMecabDictionary{dir.path()}; }), "MeCab dictionary unk.dic is truncated");
  dir.write("unk.dic", good);
  // Four names make 262144 + 4 * 32 = 262272 bytes; the added character makes 262273.
  dir.write("char.bin", charRecords() + "!");
  EXPECT_EQ(refusal([&] { JapaneseMecabDictionary{dir.path()}; }), "MeCab char.bin is 262273 bytes with 4 categories");
  dir.write("char.bin", charRecords());
  dir.write("matrix.bin", "\x03");
  EXPECT_EQ(refusal([&] { JapaneseMecabDictionary{dir.path()}; }), "MeCab matrix.bin is truncated");
  // matrix.bin is still the one-byte file here, but the missing sys.dic has to surface as a
  // platform::DomainError.
  fs::remove(dir / "sys.dic");
  EXPECT_THROW(JapaneseMecabDictionary{dir.path()}, platform::DomainError);
}

TEST(JapaneseMecabDictionary, ReadsDebiansIpadic) {
  if (!fs::exists(debianDictionary / "sys.dic")) GTEST_SKIP() << "mecab-ipadic-utf8 is not installed";
  const JapaneseMecabDictionary dictionary(debianDictionary);
  const std::vector<std::string>& names = dictionary.categoryNames();
  // An ASSERT, because the lines below index into names.
  ASSERT_GE(names.size(), 8u);
  EXPECT_EQ(names[0], "DEFAULT");
  // defaultType is an index into categoryNames.
  EXPECT_EQ(names[dictionary.charInfo(U'あ').defaultType], "HIRAGANA");
  EXPECT_EQ(names[dictionary.charInfo(U'ア').defaultType], "KATAKANA");
  EXPECT_EQ(names[dictionary.charInfo(U'漢').defaultType], "KANJI");
  EXPECT_FALSE(dictionary.unknown().entriesForExactKey("KANJI").empty());

  // 東京 is a word of its own and 東 one of its prefixes; the IPA features carry the reading in
  // columns 8 and 9, so the first column is the part of speech.
  const auto entries = dictionary.system().entries("東京都", 0);
  ASSERT_FALSE(entries.empty());
  // Entries come shortest prefix first; several may share a length, which is_sorted allows.
  EXPECT_TRUE(std::is_sorted(entries.begin(), entries.end(),
                             [](const auto& a, const auto& b) { return a.byteLength < b.byteLength; }));
  // 東京 is 6 bytes in UTF-8.
  EXPECT_TRUE(std::any_of(entries.begin(), entries.end(), [](const auto& e) { return e.byteLength == 6; }));
  for (const auto& entry : entries) {
    EXPECT_EQ(dictionary.system().feature(entry.featureOffset).first, "名詞");
    // The bounds cross over: connectionCost takes the right id of the earlier word, limited by
    // leftSize, and the left id of the later one, limited by rightSize.
    EXPECT_LT(entry.leftID, dictionary.rightSize());
    EXPECT_LT(entry.rightID, dictionary.leftSize());
  }
}

}  // namespace lookups
