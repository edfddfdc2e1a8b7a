#pragma once
// One Rivaru voice: 510 rows of 256 floats, row r being the style for a chunk of r + 1 phonemes.
// Values 0-127 of a row are the timbre half (`styleTimbre`), 128-255 the prosody half (`styleS`).
//
// File forms: binary, 130560 little-endian float32 values without a header (522240 bytes); and JSON,
// one object whose members "1" to "510" are arrays of 256 numbers (row k - 1), other members
// ignored. The value is immutable and safe to share between threads.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vocastrand::rivaru {

class RivaruAneVoicePack {
 public:
  struct Style {
    std::vector<float> styleS;       // 128 values
    std::vector<float> styleTimbre;  // 128 values
  };

  // Throws RivaruAneError::invalidVoicePack("expected 130560 fp32 elements, got N") unless
  // `storage` holds exactly 130560 values. The values themselves are not checked.
  explicit RivaruAneVoicePack(std::vector<float> storage);

  // Reads a binary pack. Throws RivaruAneError::voicePackMissing when the file does not exist, the
  // file-system error when it cannot be read, invalidVoicePack("file size N is not a multiple of
  // sizeof(Float)=4") and the element-count error above.
  static RivaruAneVoicePack load(const std::filesystem::path& url);
  // Reads a JSON pack. Throws nlohmann::json::parse_error when it is not JSON,
  // invalidVoicePack("JSON voice pack is not an object") and invalidVoicePack("JSON voice pack row
  // K missing or not 256 numbers") for the lowest bad row K.
  static RivaruAneVoicePack loadJSON(std::string_view json);

  const std::vector<float>& storage() const noexcept { return storage_; }
  // The binary file form: the storage's bytes in order (522240 bytes).
  std::string binaryData() const;

  // The style of a chunk of `phonemeCount` phonemes: row clamp(count - 1, 0, 509) split in halves.
  Style slice(long phonemeCount) const;

 private:
  std::vector<float> storage_;
};

}  // namespace vocastrand::rivaru
