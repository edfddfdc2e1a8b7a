/*
 * Checks how a phoneme vocabulary is read from JSON and how it turns text into token ids. load
 * filters the entries down to a map; encode looks up the text one Unicode scalar at a time, drops
 * what the map lacks and puts 0 at both ends. Keys are whole characters while input is read by
 * scalars, and several cases turn on that difference.
 */
#include "speech/rivaru/RivaruAneVocab.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "speech/rivaru/RivaruAneError.hpp"
#include "tests/support/TempDir.hpp"
#include "tests/support/Thrown.hpp"

namespace vocastrand::rivaru {
namespace {

using Ids = std::vector<std::int32_t>;

// If the body throws no RivaruAneError, a modelNotLoaded error takes its place, a kind that none
// of these tests expects, so the kind check fails.
template <class Body>
RivaruAneError caught(Body&& body) {
  return testsupport::thrownBy<RivaruAneError>(body).value_or(RivaruAneError::modelNotLoaded("nothing thrown"));
}

TEST(RivaruAneVocabTest, LoadKeepsOnlyOneCharacterKeysWithIntegralValues) {
  testsupport::TempDir dir;
  // "e\u0301" is one character of two scalars; "ab" two characters; "\U0001F1EB\U0001F1F7" (a
  // flag) one character of two scalars.
  const auto file = dir.write("vocab.json", R"({
    "a": 1, "b": 2.0, "c": "3", "d": [4], "f": null, "g": 7.5, "h": true, "": 9, "ab": 10,
    "e\u0301": 11, "\u02c8": 12, "i": 4294967296, "j": -2147483648, "k": 2147483648, "l": 1e300,
    "\ud83c\uddeb\ud83c\uddf7": 13, "m": -0.0
  })");
  const RivaruAneVocab vocab = RivaruAneVocab::load(file);
  // Unusable entries are dropped without an error. 2.0 counts as integral, while true and "3" do
  // not count as numbers. Values must fit a signed 32-bit integer: -2147483648 is kept, 2147483648
  // is one too many. The key spelled as e plus U+0301 is expected in its precomposed form.
  const RivaruAneVocab::Map expected{{"a", 1},  {"b", 2},           {"\u00e9", 11}, {"\u02c8", 12},
                                     {"j", -2147483648}, {"\U0001F1EB\U0001F1F7", 13}, {"m", 0}};
  EXPECT_EQ(vocab.map(), expected);
}

TEST(RivaruAneVocabTest, LoadFailures) {
  testsupport::TempDir dir;
  const auto missing = dir / "m" / "vocab.json";
  const RivaruAneError absent = caught([&] { RivaruAneVocab::load(missing); });
  EXPECT_EQ(absent.kind(), RivaruAneErrorKind::vocabMissing);
  EXPECT_EQ(std::string(absent.what()), "RivaruAne vocab.json not found at " + missing.string() + ".");

  const auto array = dir.write("array.json", "[1, 2]");
  const RivaruAneError notObject = caught([&] { RivaruAneVocab::load(array); });
  EXPECT_EQ(notObject.kind(), RivaruAneErrorKind::vocabParseFailed);
  EXPECT_EQ(std::string(notObject.what()),
            "RivaruAne vocab.json at " + array.string() + " is malformed: expected top-level JSON object");

  const auto broken = dir.write("broken.json", "{\"a\": ");
  // Malformed JSON is not turned into a RivaruAneError; the parser's own exception reaches the
  // caller.
  EXPECT_THROW(RivaruAneVocab::load(broken), nlohmann::json::parse_error);
  // A folder exists but cannot be read as a file: the file-system error comes through.
  std::filesystem::create_directories(dir / "folder.json");
  EXPECT_THROW(RivaruAneVocab::load(dir / "folder.json"), std::filesystem::filesystem_error);

  const auto empty = dir.write("empty.json", "{\"long\": 1}");
  // An object without a single usable key still loads and gives an empty map.
  EXPECT_TRUE(RivaruAneVocab::load(empty).map().empty());
}

TEST(RivaruAneVocabTest, EncodesScalarByScalarBetweenBoundaryTokens) {
  const RivaruAneVocab vocab({{"h", 50}, {"ə", 83}, {"l", 54}, {"ˈ", 156}, {"O", 31}, {"\u00e9", 20}, {"\u212b", 40}});
  struct Case {
    const char* phonemes;
    Ids ids;
  };
  const Case cases[] = {
      {"", {0, 0}},
      {"hˈəl", {0, 50, 156, 83, 54, 0}},
      {"hxl", {0, 50, 54, 0}},          // unknown scalar dropped
      {"e\u0301", {0, 0}},              // two scalars, neither known alone
      {"\u00e9", {0, 20, 0}},           // precomposed é
      {"\u00c5", {0, 40, 0}},           // Å finds the key stored for the Angstrom sign (same NFC)
      {"\u212b", {0, 40, 0}},
      {"\xff" "h", {0, 50, 0}},         // an ill-formed byte is an unknown scalar
  };
  for (const Case& c : cases) EXPECT_EQ(vocab.encode(c.phonemes), c.ids) << c.phonemes;
}

TEST(RivaruAneVocabTest, KeyOfSeveralScalarsMatchesOnlyItsCanonicalSingleScalar) {
  const RivaruAneVocab vocab({{"e\u0301", 11}, {"a", 1}});
  EXPECT_EQ(vocab.encode("\u00e9a"), (Ids{0, 11, 1, 0}));
  // The input is not composed before the lookup: e and U+0301 are looked up separately, neither is
  // a key, and only the a remains.
  EXPECT_EQ(vocab.encode("e\u0301a"), (Ids{0, 1, 0}));
  EXPECT_EQ(RivaruAneVocab::phonemeLength("e\u0301"), 2);
}

TEST(RivaruAneVocabTest, LengthLimitCountsEveryScalarBeforeDropping) {
  const RivaruAneVocab vocab({{"a", 1}});
  const std::string full(510, 'a');
  const Ids ids = vocab.encode(full);
  EXPECT_EQ(ids.size(), 512u);
  EXPECT_EQ(ids.front(), 0);
  EXPECT_EQ(ids.back(), 0);
  EXPECT_EQ(ids[1], 1);

  std::string tooLong = std::string(500, 'a') + std::string(11, 'z');  // 511 scalars, 11 unknown
  // Only the 500 known scalars would become ids, 502 with the boundaries, but the text is refused
  // for its full length.
  const RivaruAneError error = caught([&] { vocab.encode(tooLong); });
  EXPECT_EQ(error.kind(), RivaruAneErrorKind::phonemeSequenceTooLong);
  EXPECT_EQ(std::string(error.what()), "RivaruAne phoneme sequence has 511 characters (max 510).");

  // 510 two-byte scalars pass: the limit counts scalars, not bytes.
  std::string schwas;
  for (int i = 0; i < 510; ++i) schwas += "ə";
  EXPECT_EQ(RivaruAneVocab::phonemeLength(schwas), 510);
  // The schwa is not in this vocabulary, so all 510 scalars are dropped after passing the limit
  // and only the boundary tokens remain.
  EXPECT_EQ(vocab.encode(schwas).size(), 2u);
}

}  // namespace
}  // namespace vocastrand::rivaru
