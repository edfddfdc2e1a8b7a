/*
 * Supplies the file locations, input arrays, network loading and greedy token choice that a
 * grapheme-to-phoneme model builds on. The folder functions derive both the place to load from and
 * the registry key from one models root. Loading checks that both network files exist before it
 * opens either, and decoding runs one prediction and returns the best id of one row. Failures are
 * reported through a callback or an empty result, so that each model can raise its own error type.
 */
#include "speech/frontend/TTS/G2P/G2PModelSupport.hpp"

#include <cstdlib>
#include <stdexcept>
#include <system_error>

#include "platform/dsp/VectorMath.hpp"
#include "speech/frontend/TTS/Shared/TtsCacheDirectory.hpp"

namespace vocastrand::frontend::g2p {

std::filesystem::path modelsRoot(const std::optional<std::filesystem::path>& directory) {
  if (directory) return *directory;
  return TtsCacheDirectory::ensure() / "Models";
}

std::filesystem::path rivaruDirectory(const std::optional<std::filesystem::path>& directory) {
  return modelsRoot(directory) / "rivaru";
}

std::string registryKey(const std::optional<std::filesystem::path>& directory) {
  std::filesystem::path root;
  try {
    root = modelsRoot(directory);
  } catch (const std::exception&) {
    // Without a root there is still a key, so such models share one entry; the folder error
    // appears when a model asks for its path.
    return "";
  }
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(root, error);
  if (error) return root.lexically_normal().string();
  // weakly_canonical accepts a path whose last parts do not exist yet, so a key can be made before
  // the models are in place.
  const std::filesystem::path resolved = std::filesystem::weakly_canonical(absolute, error);
  // If links cannot be resolved, the absolute path is tidied by its text alone. Trailing slashes
  // are then removed, so "/models/" and "/models" give one key, while "/" stays whole.
  std::string key = (error ? absolute.lexically_normal() : resolved).string();
  while (key.size() > 1 && key.back() == '/') key.pop_back();
  return key;
}

bool ciEnvironment() { return std::getenv("CI") != nullptr; }

std::shared_ptr<platform::ml::MLMultiArray> int32Row(const std::vector<std::int32_t>& values) {
  auto array = platform::ml::MLMultiArray::make({1, static_cast<std::int64_t>(values.size())},
                                                platform::ml::MLMultiArrayDataType::int32);
  std::int32_t* data = array->data<std::int32_t>();
  for (std::size_t i = 0; i < values.size(); ++i) data[i] = values[i];
  return array;
}

std::int64_t greedyChoice(const platform::ml::MLMultiArray& logits, std::int64_t row) {
  const auto& shape = logits.shape();
  if (shape.empty()) return 0;
  const std::int64_t vocabulary = shape.back();
  if (vocabulary <= 0) return 0;
  const std::int64_t rows = shape.size() >= 2 ? shape[shape.size() - 2] : 1;
  if (row < 0 || row >= rows) throw std::out_of_range("logits have no row " + std::to_string(row));
  // With 5 scores per row, row 2 begins at element 10 and covers 10 to 14.
  const std::int64_t base = row * vocabulary;  // leading dimensions are 1
  const auto count = static_cast<std::size_t>(vocabulary);
  // The scores can be read in place only if they are floats lying next to each other; otherwise
  // the row is copied element by element into a float buffer.
  if (logits.dataType() == platform::ml::MLMultiArrayDataType::float32 && logits.strides().back() == 1) {
    return static_cast<std::int64_t>(platform::dsp::maximumIndex(logits.data<float>() + logits.offsetOf(base), count));
  }
  std::vector<float> scores(count);
  for (std::size_t j = 0; j < count; ++j) scores[j] = static_cast<float>(logits[base + static_cast<std::int64_t>(j)]);
  return static_cast<std::int64_t>(platform::dsp::maximumIndex(scores.data(), count));
}

EncoderDecoder loadEncoderDecoder(const std::filesystem::path& folder, const std::string& encoderFile,
                                  const std::string& decoderFile,
                                  const std::function<void(const std::string&)>& missing) {
  std::error_code error;
  for (const std::string& file : {encoderFile, decoderFile}) {
    const std::filesystem::path path = folder / file;
    // The callback is expected to throw. If it returned, the loop would go on and the load below
    // would be tried on the absent file.
    if (!std::filesystem::exists(path, error)) missing(file + " not found at " + path.string());
  }
  platform::ml::MLModelConfiguration configuration;
  configuration.computeUnits = platform::ml::MLComputeUnits::cpuOnly;
  return {platform::ml::MLModel::load(folder / encoderFile, configuration),
          platform::ml::MLModel::load(folder / decoderFile, configuration)};
}

std::optional<std::int64_t> greedyDecodeStep(platform::ml::MLModel& decoder,
                                             const platform::ml::MLFeatureProvider& inputs, std::int64_t row) {
  try {
    const auto logits = decoder.prediction(inputs).featureValue("logits");
    if (!logits || logits->type() != platform::ml::MLFeatureType::multiArray) return std::nullopt;
    // A row outside the logits makes greedyChoice throw, which the handler below also turns into
    // an empty result.
    return greedyChoice(*logits->multiArrayValue(), row);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace vocastrand::frontend::g2p
