/*
 * Reads a voice table from binary or JSON into one flat float array and cuts style rows out of it.
 * Both loaders end in the constructor, whose size check is the single gate that lets the slicing
 * code index without further bounds tests. Rows lie one after another, so a row's position is its
 * index times the column count.
 */
#include "speech/rivaru/RivaruAneVoicePack.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

#include <nlohmann/json.hpp>

#include "speech/models/FileSystem.hpp"
#include "speech/rivaru/RivaruAneConstants.hpp"
#include "speech/rivaru/RivaruAneError.hpp"

namespace vocastrand::rivaru {
namespace {

static_assert(std::endian::native == std::endian::little, "voice packs are stored in the machine's byte order");

constexpr std::size_t kRows = RivaruAneConstants::voicePackRows;
constexpr std::size_t kCols = RivaruAneConstants::voicePackCols;
constexpr std::size_t kValues = kRows * kCols;
constexpr std::size_t kHalf = kCols / 2;

// The whole row is checked before anything is appended, so a rejected row leaves the values
// untouched.
bool appendRow(const nlohmann::json& row, std::vector<float>& values) {
  if (!row.is_array() || row.size() != kCols) return false;
  for (const auto& number : row) {
    if (!number.is_number()) return false;
  }
  for (const auto& number : row) values.push_back(number.get<float>());
  return true;
}

}  // namespace

RivaruAneVoicePack::RivaruAneVoicePack(std::vector<float> storage) : storage_(std::move(storage)) {
  if (storage_.size() != kValues) {
    throw RivaruAneError::invalidVoicePack("expected " + std::to_string(kValues) + " fp32 elements, got " +
                                           std::to_string(storage_.size()));
  }
}

RivaruAneVoicePack RivaruAneVoicePack::load(const std::filesystem::path& url) {
  if (!std::filesystem::exists(url)) throw RivaruAneError::voicePackMissing(url);
  const std::string bytes = models::readWholeFile(url);
  // Checked before the division below, which would otherwise silently drop trailing bytes: 522241
  // bytes leave a remainder of 1.
  if (bytes.size() % sizeof(float) != 0) {
    throw RivaruAneError::invalidVoicePack("file size " + std::to_string(bytes.size()) +
                                           " is not a multiple of sizeof(Float)=" + std::to_string(sizeof(float)));
  }
  std::vector<float> values(bytes.size() / sizeof(float));
  // An empty file skips the copy, as an empty vector's data pointer may be null, and is then
  // refused by the constructor's count check.
  if (!bytes.empty()) std::memcpy(values.data(), bytes.data(), bytes.size());
  return RivaruAneVoicePack(std::move(values));
}

RivaruAneVoicePack RivaruAneVoicePack::loadJSON(std::string_view json) {
  const nlohmann::json document = nlohmann::json::parse(json);
  if (!document.is_object()) throw RivaruAneError::invalidVoicePack("JSON voice pack is not an object");
  std::vector<float> values;
  values.reserve(kValues);
  // Rows are fetched by name in numeric order, so the order of members in the JSON does not matter
  // and row k starts at value (k - 1) * 256.
  for (std::size_t k = 1; k <= kRows; ++k) {
    const auto row = document.find(std::to_string(k));
    if (row == document.end() || !appendRow(*row, values)) {
      throw RivaruAneError::invalidVoicePack("JSON voice pack row " + std::to_string(k) + " missing or not " +
                                             std::to_string(kCols) + " numbers");
    }
  }
  return RivaruAneVoicePack(std::move(values));
}

std::string RivaruAneVoicePack::binaryData() const {
  std::string bytes(storage_.size() * sizeof(float), '\0');
  std::memcpy(bytes.data(), storage_.data(), bytes.size());
  return bytes;
}

RivaruAneVoicePack::Style RivaruAneVoicePack::slice(long phonemeCount) const {
  // The clamp keeps the index in the table: a count of 0 gives row 0, and 600 gives row 509.
  const long row = std::clamp(phonemeCount - 1, 0L, static_cast<long>(kRows) - 1);
  const float* start = storage_.data() + static_cast<std::size_t>(row) * kCols;
  // The second half comes first because Style declares styleS first. For 12 phonemes, row 11
  // starts at 2816: styleS takes 2944 to 3071 and styleTimbre 2816 to 2943.
  return Style{std::vector<float>(start + kHalf, start + kCols), std::vector<float>(start, start + kHalf)};
}

}  // namespace vocastrand::rivaru
