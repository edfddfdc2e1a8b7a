// Voice packs of the v3 model generation: a valid copy in the folder is used as it is; otherwise
// the voice is fetched at the pinned base revision (English voices other than "af_heart" as JSON,
// converted) and stored under "voices/".

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>

#include <nlohmann/json.hpp>

#include "platform/core/DomainError.hpp"
#include "speech/foundation/AudioSampleSource.hpp"
#include "speech/models/FileSystem.hpp"
#include "speech/rivaru/RivaruAneConstants.hpp"
#include "speech/rivaru/RivaruAneError.hpp"
#include "speech/rivaru/RivaruAneV3Assets.hpp"

namespace vocastrand::rivaru::RivaruAneV3Assets {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// isValidVoicePack and decodeEnglishVoice copy raw bytes to and from native integers and floats
// with no byte swapping, so on a big-endian machine the exponent test would look at the wrong
// bits.
static_assert(std::endian::native == std::endian::little, "voice packs are stored in the machine's byte order");

constexpr std::size_t rows = RivaruAneConstants::voicePackRows;
constexpr std::size_t columns = RivaruAneConstants::voicePackCols;
constexpr std::size_t voicePackBytes = rows * columns * sizeof(float);

[[noreturn]] void invalid(const std::string& detail) { throw RivaruAneError::invalidVoicePack(detail); }

// An empty result means the variant has no voices here: Spanish and French take the default
// branch, and validateVoice turns that into an error. The views point at string literals, so they
// stay valid after the vector is gone.
std::vector<std::string_view> prefixes(RivaruAneVariant variant) {
  switch (variant) {
    case RivaruAneVariant::english: return {"af_", "am_", "bf_", "bm_"};
    case RivaruAneVariant::mandarin: return {"zf_", "zm_"};
    case RivaruAneVariant::japanese: return {"jf_", "jm_"};
    default: return {};
  }
}

// 522,240 bytes of floats whose exponent bits are never all ones (no infinity, no NaN).
bool isValidVoicePack(std::string_view bytes) {
  // Checking the size first also keeps the loop in bounds: the pack size is a multiple of 4, so
  // each four-byte copy ends inside the buffer.
  if (bytes.size() != voicePackBytes) return false;
  for (std::size_t offset = 0; offset < bytes.size(); offset += 4) {
    std::uint32_t bits;
    std::memcpy(&bits, bytes.data() + offset, 4);
    // The mask drops the sign and mantissa. 1.0f is 0x3f800000 and passes; infinity (0x7f800000),
    // its negative, and a NaN such as 0x7fc00000 all keep the full mask and are rejected.
    if ((bits & 0x7f800000u) == 0x7f800000u) return false;
  }
  return true;
}

bool isValidVoicePackFile(const fs::path& file) {
  std::error_code error;
  // With the error_code overloads a missing file gives false instead of a throw, and a failed
  // file_size returns the largest value, which cannot equal the pack size.
  if (!fs::is_regular_file(file, error) || fs::file_size(file, error) != voicePackBytes) return false;
  try {
    const auto bytes = MappedBytes::mapFile(file);
    return isValidVoicePack({reinterpret_cast<const char*>(bytes->data()), bytes->size()});
  } catch (const platform::DomainError&) {
    // A DomainError while mapping counts as "no valid copy", so ensureVoice goes on to its next
    // source instead of failing.
    return false;
  }
}

std::string remoteVoicePath(const std::string& voice, RivaruAneVariant variant) {
  switch (variant) {
    case RivaruAneVariant::mandarin: return "ANE-zh/voices/" + voice + ".bin";
    case RivaruAneVariant::japanese: return "ANE-ja/voices/" + voice + ".bin";
    // The suffix chosen here decides the later handling: ensureVoice converts whatever ends in
    // ".json" and takes ".bin" content as it comes.
    default: return voice == "af_heart" ? "ANE/" + voice + ".bin" : "voices/" + voice + ".json";
  }
}

}  // namespace

// Runs before the name becomes part of a local or remote path; the permitted characters leave out
// separators and dots. For Mandarin "zf_001" passes, while "af_heart" fails on its prefix and
// "zf_A" on the capital letter.
void validateVoice(const std::string& voice, RivaruAneVariant variant) {
  const auto accepted = prefixes(variant);
  if (accepted.empty()) throw RivaruAneError::invalidVoicePack("Unsupported ANE-v3 language");
  const bool prefixed = std::any_of(accepted.begin(), accepted.end(),
                                    [&](std::string_view prefix) { return voice.starts_with(prefix); });
  const bool plain = std::all_of(voice.begin(), voice.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c == '_';
  });
  if (!prefixed || !plain) {
    throw RivaruAneError::invalidVoicePack("Voice '" + voice + "' does not belong to " + std::string(rawValue(variant)));
  }
}

std::string decodeEnglishVoice(std::string_view bytes) {
  const json document = json::parse(bytes);
  if (!document.is_object()) {
    throw json::type_error::create(302, std::string("type must be object, but is ") + document.type_name(), &document);
  }
  // Every member must be an array of numbers that fit 32-bit floats, as a typed decoder reads it.
  for (const auto& [name, row] : document.items()) {
    bool numbers = row.is_array();
    // Iterating a scalar member is harmless: nlohmann visits the value itself once, and `numbers`
    // is already false and stays so.
    for (const json& value : row) numbers = numbers && value.is_number();
    if (!numbers) throw json::type_error::create(302, "member \"" + name + "\" is not an array of numbers", &row);
  }
  std::string binary;
  binary.reserve(voicePackBytes);
  // Looking rows up by number, from "1", fixes their order in the pack; the object's own order is
  // by string, where "10" precedes "2". Row n starts at float (n - 1) * columns, and members with
  // other names are ignored.
  for (std::size_t n = 1; n <= rows; ++n) {
    const auto row = document.find(std::to_string(n));
    bool good = row != document.end() && row->size() == columns;
    if (good) {
      for (const json& value : *row) {
        const float number = value.get<float>();
        // The test follows the narrowing to float, so a JSON number like 1e39, finite as a double
        // but infinite as a float, is refused.
        good = good && std::isfinite(number);
        if (!good) break;
        binary.append(reinterpret_cast<const char*>(&number), sizeof number);
      }
    }
    if (!good) invalid("Invalid English voice row " + std::to_string(n));
  }
  return binary;
}

// Looks for a local pack first, the top-level file before the one in "voices/", and returns
// without fetching when either is valid. A damaged or truncated copy is treated like a missing
// one, so a later fetch replaces the stored file but leaves the top-level one untouched.
fs::path ensureVoice(const std::string& voice, RivaruAneVariant variant, const fs::path& root, std::stop_token stop) {
  validateVoice(voice, variant);
  const fs::path topLevel = root / (voice + ".bin");
  if (isValidVoicePackFile(topLevel)) return topLevel;
  const fs::path stored = root / "voices" / (voice + ".bin");
  if (isValidVoicePackFile(stored)) return stored;

  const std::string path = remoteVoicePath(voice, variant);
  std::string bytes = fetch(path, pins().baseRevision, stop);
  if (path.ends_with(".json")) bytes = decodeEnglishVoice(bytes);
  // Checked before anything is written, so a bad download throws and leaves the folder as it was.
  if (!isValidVoicePack(bytes)) invalid("Invalid downloaded voice size");
  fs::create_directories(stored.parent_path());
  models::writeFileAtomically(stored, bytes);
  return stored;
}

}  // namespace vocastrand::rivaru::RivaruAneV3Assets
