/*
 * Turns JSON symbol tables into look-up maps and encodes phoneme text as token ids. Loading
 * filters the JSON members into a plain map; the constructor then normalises the keys and derives
 * a second table holding just the one-scalar ones. Encoding consults that second table scalar by
 * scalar, so both tables must be filled from the same keys.
 */
#include "speech/rivaru/RivaruAneVocab.hpp"

#include <cmath>
#include <limits>
#include <optional>

#include <nlohmann/json.hpp>

#include "speech/text/CanonicalText.hpp"
#include "speech/text/Graphemes.hpp"
#include "speech/text/Utf8.hpp"
#include "speech/models/FileSystem.hpp"
#include "speech/rivaru/RivaruAneConstants.hpp"
#include "speech/rivaru/RivaruAneError.hpp"

namespace vocastrand::rivaru {
namespace {

// Scalars below U+0300 are their own NFC form when they stand alone (no singleton
// decompositions and no combining marks there), so they need no normalisation to be looked up.
constexpr char32_t kFirstScalarNeedingNormalization = 0x300;

// Accepts whole numbers in either JSON spelling: 12 and 12.0 both give 12, while 12.5, 3000000000
// and non-numbers give nothing.
std::optional<std::int32_t> integralId(const nlohmann::json& value) {
  if (value.is_number_integer()) {
    // Unsigned values are tested first because a huge one read as int64 would wrap:
    // 18446744073709551615 would become -1 and pass the range check.
    if (value.is_number_unsigned()) {
      const auto number = value.get<std::uint64_t>();
      if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) return std::nullopt;
      return static_cast<std::int32_t>(number);
    }
    const auto number = value.get<std::int64_t>();
    if (number < std::numeric_limits<std::int32_t>::min() || number > std::numeric_limits<std::int32_t>::max()) {
      return std::nullopt;
    }
    return static_cast<std::int32_t>(number);
  }
  if (value.is_number_float()) {
    const double number = value.get<double>();
    if (!std::isfinite(number) || std::trunc(number) != number) return std::nullopt;
    // The range test must precede the cast, since converting an out-of-range double to an integer
    // is undefined behaviour.
    if (number < std::numeric_limits<std::int32_t>::min() || number > std::numeric_limits<std::int32_t>::max()) {
      return std::nullopt;
    }
    return static_cast<std::int32_t>(number);
  }
  return std::nullopt;
}

}  // namespace

RivaruAneVocab::RivaruAneVocab(const Map& map) {
  map_.reserve(map.size());
  for (const auto& [symbol, id] : map) map_[text::nfcKey(symbol)] = id;
  // This runs over the normalised map, so a key written as a letter plus a combining mark still
  // lands here if NFC joins the two into one scalar.
  for (const auto& [symbol, id] : map_) {
    const auto symbolScalars = text::scalars(symbol);
    if (symbolScalars.size() == 1) byScalar_[symbolScalars.front()] = id;
  }
}

RivaruAneVocab RivaruAneVocab::load(const std::filesystem::path& url) {
  if (!std::filesystem::exists(url)) throw RivaruAneError::vocabMissing(url);
  const nlohmann::json document = nlohmann::json::parse(models::readWholeFile(url));
  if (!document.is_object()) throw RivaruAneError::vocabParseFailed(url, "expected top-level JSON object");
  Map map;
  map.reserve(document.size());
  for (const auto& [key, value] : document.items()) {
    if (key.empty() || text::graphemeCount(key) != 1) continue;
    if (const auto id = integralId(value)) map[key] = *id;
  }
  return RivaruAneVocab(map);
}

int RivaruAneVocab::phonemeLength(std::string_view phonemes) {
  return static_cast<int>(text::scalarCount(phonemes));
}

std::int32_t const* RivaruAneVocab::find(char32_t scalar) const {
  if (const auto found = byScalar_.find(scalar); found != byScalar_.end()) return &found->second;
  // The direct look-up has already failed, and below this bound normalising would give the same
  // scalar again.
  if (scalar < kFirstScalarNeedingNormalization) return nullptr;
  const auto normalized = text::scalars(text::nfc(text::utf8(scalar)));
  // Gives up when NFC yields several scalars or the scalar just tried. U+212B, for example,
  // becomes U+00C5 and gets a second look-up.
  if (normalized.size() != 1 || normalized.front() == scalar) return nullptr;
  const auto found = byScalar_.find(normalized.front());
  return found == byScalar_.end() ? nullptr : &found->second;
}

std::vector<std::int32_t> RivaruAneVocab::encode(std::string_view phonemes) const {
  const int count = phonemeLength(phonemes);
  // The limit applies to all scalars, including unknown ones that are dropped below, so the result
  // never exceeds the limit plus the two end tokens.
  if (count > RivaruAneConstants::maxPhonemeLength) throw RivaruAneError::phonemeSequenceTooLong(count);
  std::vector<std::int32_t> ids;
  ids.reserve(static_cast<std::size_t>(count) + 2);
  ids.push_back(RivaruAneConstants::bosTokenId);
  for (std::size_t offset = 0; offset < phonemes.size();) {
    const auto decoded = text::decodeScalar(phonemes, offset);
    offset += decoded.length;
    if (const std::int32_t* id = find(decoded.value)) ids.push_back(*id);
  }
  ids.push_back(RivaruAneConstants::eosTokenId);
  return ids;
}

}  // namespace vocastrand::rivaru
