#include "speech/frontend/TTS/RivaruAne/G2P/Japanese/JapaneseMecabDictionary.hpp"

#include <cstdint>

#include "speech/foundation/AudioSampleSource.hpp"
#include "speech/frontend/TTS/RivaruAne/RivaruAneError.hpp"

namespace vocastrand::frontend {

namespace {

constexpr std::size_t lexiconHeaderSize = 72;
constexpr std::uint32_t lexiconVersion = 102;
constexpr std::uint64_t categoryRecordsSize = 4 * 65535;
constexpr const char* times = "\u00D7";

std::uint32_t uint32At(std::string_view data, std::size_t offset) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data() + offset);
  return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
         static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

std::uint16_t uint16At(std::string_view data, std::size_t offset) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data() + offset);
  return static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8);
}

[[noreturn]] void refuse(const std::string& message) { throw RivaruAneError::modelNotLoaded(message); }

}  // namespace

void JapaneseMecabDictionary::validateLexicon(std::string_view data, const std::string& name) {
  if (data.size() < lexiconHeaderSize) refuse("MeCab dictionary " + name + " is truncated");
  const std::uint32_t version = uint32At(data, 4);
  if (version != lexiconVersion) {
    refuse("MeCab dictionary " + name + " has version " + std::to_string(version) + ", expected 102");
  }
  const std::uint32_t lexiconSize = uint32At(data, 12);
  const std::uint32_t leftSize = uint32At(data, 16);
  const std::uint32_t rightSize = uint32At(data, 20);
  const std::uint32_t dartsSize = uint32At(data, 24);
  const std::uint32_t tokensSize = uint32At(data, 28);
  const std::uint32_t featuresSize = uint32At(data, 32);
  if (lexiconSize == 0 || leftSize == 0 || rightSize == 0 || dartsSize == 0 || tokensSize == 0 || featuresSize == 0 ||
      dartsSize % 8 != 0 || tokensSize % 16 != 0) {
    refuse("MeCab dictionary " + name + " has an empty section");
  }
  const std::uint64_t implied = lexiconHeaderSize + std::uint64_t{dartsSize} + tokensSize + featuresSize;
  if (implied != data.size()) {
    refuse("MeCab dictionary " + name + " is " + std::to_string(data.size()) + " bytes, header implies " +
           std::to_string(implied));
  }
}

void JapaneseMecabDictionary::validateCharCategories(std::string_view data) {
  if (data.size() < 4) refuse("MeCab char.bin is truncated");
  const std::uint32_t categories = uint32At(data, 0);
  if (categories == 0 || data.size() != 4 + 32 * std::uint64_t{categories} + categoryRecordsSize) {
    refuse("MeCab char.bin is " + std::to_string(data.size()) + " bytes with " + std::to_string(categories) +
           " categories");
  }
}

void JapaneseMecabDictionary::validateConnectionMatrix(std::string_view data) {
  if (data.size() < 4) refuse("MeCab matrix.bin is truncated");
  const std::uint16_t left = uint16At(data, 0);
  const std::uint16_t right = uint16At(data, 2);
  if (left == 0 || right == 0 || data.size() != 2 * std::uint64_t{left} * right + 4) {
    refuse("MeCab matrix.bin is " + std::to_string(data.size()) + " bytes for " + std::to_string(left) + times +
           std::to_string(right) + " contexts");
  }
}

void JapaneseMecabDictionary::validateAsset(const std::string& name, const std::filesystem::path& file) {
  const auto bytes = MappedBytes::mapFile(file);
  const std::string_view data(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  if (name == "sys.dic" || name == "unk.dic") {
    validateLexicon(data, name);
  } else if (name == "char.bin") {
    validateCharCategories(data);
  } else if (name == "matrix.bin") {
    validateConnectionMatrix(data);
  } else if (data.empty()) {
    refuse("Japanese G2P asset " + name + " is empty");
  }
}

}  // namespace vocastrand::frontend
