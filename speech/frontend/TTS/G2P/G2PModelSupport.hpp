#pragma once
// What the two grapheme-to-phoneme models share: where their files lie, the process-wide
// registry that lets every engine naming one models folder share one model object, the id rows
// fed to the networks, and the greedy choice over a row of logits.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLMultiArray.hpp"

namespace vocastrand::frontend::g2p {

// The models root: `directory`, else TtsCacheDirectory::ensure() / "Models" (whose error is thrown).
std::filesystem::path modelsRoot(const std::optional<std::filesystem::path>& directory);
// modelsRoot(directory) / "rivaru".
std::filesystem::path rivaruDirectory(const std::optional<std::filesystem::path>& directory);
// The models root, standardised and with symbolic links resolved; "" when no directory is given
// and the cache folder cannot be created.
std::string registryKey(const std::optional<std::filesystem::path>& directory);

// Whether the process environment holds the variable "CI" (any value).
bool ciEnvironment();

// A dense int32 array of shape [1, values.size()].
std::shared_ptr<platform::ml::MLMultiArray> int32Row(const std::vector<std::int32_t>& values);

// The id with the highest score in row `row` of logits shaped [1, rows, V]: the first of equal
// maxima wins and a NaN never wins; 0 when V is 0. Throws std::out_of_range when the logits have
// no such row.
std::int64_t greedyChoice(const platform::ml::MLMultiArray& logits, std::int64_t row);

// One greedy decoding step: runs `decoder` on `inputs` and takes greedyChoice over row `row` of its
// "logits". Nothing when the prediction fails or gives no "logits" array; the caller throws its
// own decoder error.
std::optional<std::int64_t> greedyDecodeStep(platform::ml::MLModel& decoder,
                                             const platform::ml::MLFeatureProvider& inputs, std::int64_t row);

// The encoder and decoder networks of one model, loaded for the CPU from `folder`. A missing file
// is reported by calling `missing` with "<file> not found at <path>"; it throws the model's own
// error.
struct EncoderDecoder {
  platform::ml::MLModelPtr encoder;
  platform::ml::MLModelPtr decoder;
};
EncoderDecoder loadEncoderDecoder(const std::filesystem::path& folder, const std::string& encoderFile,
                                  const std::string& decoderFile,
                                  const std::function<void(const std::string&)>& missing);

// Weak references to live models by registry key, under one lock held only for look-up, pruning
// and registration. It never keeps a model alive.
template <class Model>
class WeakModelRegistry {
 public:
  std::shared_ptr<Model> shared(const std::string& key, const std::function<std::shared_ptr<Model>()>& create) {
    std::lock_guard lock(mutex_);
    if (const auto found = models_.find(key); found != models_.end()) {
      if (auto live = found->second.lock()) return live;
    }
    std::erase_if(models_, [](const auto& entry) { return entry.second.expired(); });
    std::shared_ptr<Model> model = create();
    models_[key] = model;
    return model;
  }

 private:
  std::mutex mutex_;
  std::unordered_map<std::string, std::weak_ptr<Model>> models_;
};

}  // namespace vocastrand::frontend::g2p
