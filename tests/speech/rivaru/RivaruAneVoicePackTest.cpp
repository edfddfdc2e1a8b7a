/*
 * Checks that a voice pack, a table of 510 style rows with 256 floats each, is read correctly from
 * raw binary and from JSON, and that slice picks the right row for a phoneme count. The tests
 * share a patterned table in which every value shows its row and column, so a shifted or swapped
 * read is noticed. Both formats must end in the same storage, and binaryData must write it back in
 * the form that load reads.
 */
#include "speech/rivaru/RivaruAneVoicePack.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include <nlohmann/json.hpp>

#include "speech/rivaru/RivaruAneError.hpp"
#include "tests/support/TempDir.hpp"
#include "tests/support/Thrown.hpp"

namespace vocastrand::rivaru {
namespace {

constexpr std::size_t kValues = 130560;

// Value j of row r is r + j / 1000 (exact enough to tell rows and columns apart).
std::vector<float> patternedStorage() {
  std::vector<float> values(kValues);
  // Column offsets reach at most 0.255, so rows do not overlap: row 3 runs from 3.0 to 3.255.
  // Floats near 509 lie about 0.00003 apart, so steps of 0.001 stay distinct.
  for (std::size_t r = 0; r < 510; ++r) {
    for (std::size_t j = 0; j < 256; ++j) values[r * 256 + j] = static_cast<float>(r) + static_cast<float>(j) / 1000.0f;
  }
  return values;
}

std::string bytesOf(const std::vector<float>& values) {
  std::string bytes(values.size() * 4, '\0');
  std::memcpy(bytes.data(), values.data(), bytes.size());
  return bytes;
}

nlohmann::json jsonPack(const std::vector<float>& values) {
  nlohmann::json document = nlohmann::json::object();
  for (std::size_t k = 1; k <= 510; ++k) {
    // JSON keys count from 1 and storage rows from 0: key "1" takes values 0 to 255, and key "510"
    // ends at value 130559.
    document[std::to_string(k)] = std::vector<float>(values.begin() + (k - 1) * 256, values.begin() + k * 256);
  }
  return document;
}

std::string invalidMessage(const std::function<void()>& body) {
  const auto error = testsupport::thrownBy<RivaruAneError>(body);
  // An empty string means that no RivaruAneError was thrown, and it equals none of the expected
  // messages.
  if (!error) return {};
  EXPECT_EQ(error->kind(), RivaruAneErrorKind::invalidVoicePack);
  return error->what();
}

TEST(RivaruAneVoicePackTest, SliceClampsTheRowAndSplitsTimbreThenProsody) {
  const RivaruAneVoicePack pack(patternedStorage());
  // The row is count - 1, held within 0...509: 2 gives row 1, 600 gives the last row, and 0 and -5
  // both give the first.
  const std::pair<long, int> cases[] = {{0, 0}, {1, 0}, {2, 1}, {510, 509}, {600, 509}, {-5, 0}};
  for (const auto& [count, row] : cases) {
    const auto style = pack.slice(count);
    ASSERT_EQ(style.styleS.size(), 128u);
    ASSERT_EQ(style.styleTimbre.size(), 128u);
    EXPECT_EQ(style.styleTimbre.front(), static_cast<float>(row)) << count;
    // Timbre holds columns 0 to 127 and styleS columns 128 to 255, so joining them in this order
    // must rebuild the whole row.
    std::vector<float> joined = style.styleTimbre;
    joined.insert(joined.end(), style.styleS.begin(), style.styleS.end());
    EXPECT_EQ(joined, std::vector<float>(pack.storage().begin() + row * 256, pack.storage().begin() + (row + 1) * 256))
        << count;
  }
}

TEST(RivaruAneVoicePackTest, BinaryFileRoundTripsByteForByte) {
  testsupport::TempDir dir;
  std::vector<float> values = patternedStorage();
  values[7] = std::nanf("");  // values are not checked
  values[8] = -INFINITY;
  const std::string bytes = bytesOf(values);
  const auto file = dir.write("af_test.bin", bytes);
  const RivaruAneVoicePack pack = RivaruAneVoicePack::load(file);
  // Bytes are compared because NaN is unequal to itself: comparing the float vectors would fail
  // even for a perfect copy.
  EXPECT_EQ(pack.binaryData(), bytes);
  EXPECT_EQ(pack.binaryData().size(), 522240u);
  EXPECT_TRUE(std::isnan(pack.storage()[7]));
}

TEST(RivaruAneVoicePackTest, BinaryFileErrors) {
  testsupport::TempDir dir;
  const std::string bytes = bytesOf(patternedStorage());
  struct Case {
    std::string contents;
    std::string message;
  };
  // The byte size is checked before the element count. 522241 bytes leave a remainder of 1, while
  // 522236 divide by 4 and fail as 130559 values. An empty file also passes the first check and
  // fails the second.
  const Case cases[] = {
      {bytes + "x", "RivaruAne voice pack is invalid: file size 522241 is not a multiple of sizeof(Float)=4"},
      {bytes.substr(0, bytes.size() - 4), "RivaruAne voice pack is invalid: expected 130560 fp32 elements, got 130559"},
      {"", "RivaruAne voice pack is invalid: expected 130560 fp32 elements, got 0"},
      {bytes + bytes.substr(0, 4), "RivaruAne voice pack is invalid: expected 130560 fp32 elements, got 130561"},
  };
  for (const Case& c : cases) {
    const auto file = dir.write("pack.bin", c.contents);
    EXPECT_EQ(invalidMessage([&] { RivaruAneVoicePack::load(file); }), c.message);
  }
  // An absent file has its own error kind, so invalidMessage, which expects invalidVoicePack, does
  // not fit here.
  const auto missing = testsupport::thrownBy<RivaruAneError>([&] { RivaruAneVoicePack::load(dir / "absent.bin"); });
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->kind(), RivaruAneErrorKind::voicePackMissing);
  EXPECT_EQ(std::string(missing->what()), "RivaruAne voice pack not found at " + (dir / "absent.bin").string() + ".");
  EXPECT_EQ(invalidMessage([] { RivaruAneVoicePack(std::vector<float>(12)); }),
            "RivaruAne voice pack is invalid: expected 130560 fp32 elements, got 12");
}

TEST(RivaruAneVoicePackTest, JsonPackLoadsAndWritesTheSameBinaryForm) {
  testsupport::TempDir dir;
  const std::vector<float> values = patternedStorage();
  nlohmann::json document = jsonPack(values);
  document["0"] = "ignored";
  document["511"] = std::vector<int>(3, 1);
  document["name"] = 1;
  const RivaruAneVoicePack fromJson = RivaruAneVoicePack::loadJSON(document.dump());
  // Exact equality can be asked for: each float widens to a double without loss, and the JSON text
  // keeps enough digits to restore it.
  EXPECT_EQ(fromJson.storage(), values);
  const auto file = dir.write("converted.bin", fromJson.binaryData());
  EXPECT_EQ(RivaruAneVoicePack::load(file).storage(), values);
}

TEST(RivaruAneVoicePackTest, JsonPackErrorsNameTheLowestBadRow) {
  const std::vector<float> values = patternedStorage();
  auto withRow = [&](const std::string& key, nlohmann::json row) {
    nlohmann::json document = jsonPack(values);
    // A null row stands for removing the key, which gives the missing-row case; any other value
    // replaces the row.
    if (row.is_null()) {
      document.erase(key);
    } else {
      document[key] = std::move(row);
    }
    return document;
  };
  nlohmann::json shortRow = std::vector<float>(255, 0.5f);
  nlohmann::json withString = std::vector<float>(256, 0.5f);
  withString[3] = "0.5";
  nlohmann::json twoBad = withRow("30", shortRow);
  // Row 17 is damaged after row 30, so the expected 17 comes from the row number and not from the
  // order of the edits.
  twoBad["17"] = shortRow;
  const std::pair<nlohmann::json, std::string> cases[] = {
      {withRow("17", shortRow), "17"},
      {withRow("17", withString), "17"},
      {twoBad, "17"},
      {withRow("510", nullptr), "510"},
      {withRow("1", nlohmann::json::object()), "1"},
      {nlohmann::json::object(), "1"},
  };
  for (const auto& [document, row] : cases) {
    EXPECT_EQ(invalidMessage([&] { RivaruAneVoicePack::loadJSON(document.dump()); }),
              "RivaruAne voice pack is invalid: JSON voice pack row " + row + " missing or not 256 numbers");
  }
  EXPECT_EQ(invalidMessage([] { RivaruAneVoicePack::loadJSON("[1]"); }),
            "RivaruAne voice pack is invalid: JSON voice pack is not an object");
  EXPECT_THROW(RivaruAneVoicePack::loadJSON("{"), nlohmann::json::parse_error);
}

}  // namespace
}  // namespace vocastrand::rivaru
