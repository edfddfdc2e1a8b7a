#pragma once
// The names of a PocketTTS conditioner's or flow-LM's per-layer cache outputs, in layer order.
// The GPU packs name their outputs freely: `discover` finds them by shape in the model's
// description (walked in name order) and sorts them by the layer number the names carry. The
// Neural-Engine packs use fixed names, which `aneKeys` produces (and which select the split cache
// layout of the key/value cache).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ml/MLModel.hpp"
#include "speech/foundation/TypedError.hpp"

namespace vocastrand::tts::pockettts {

struct PocketTtsLayerKeys {
  enum class ModelKind { conditioner, flowLM };

  std::vector<std::string> cacheKeys;                     // entry i = layer i
  std::optional<std::vector<std::string>> vCacheKeys;     // split layout only
  std::vector<std::string> positionKeys;                  // entry i = layer i
  std::optional<std::string> transformerOut;              // flow-LM only
  std::optional<std::string> eosLogit;                    // flow-LM only

  bool operator==(const PocketTtsLayerKeys&) const = default;

  enum class DiscoveryErrorKind { shapeMismatch, positionMismatch, missingFlowLMOutputs };

  class DiscoveryError : public ErrorFamily<DiscoveryErrorKind> {
   public:
    static DiscoveryError shapeMismatch(std::string modelName, std::int64_t expected, std::int64_t found);
    static DiscoveryError positionMismatch(std::string modelName, std::int64_t cacheCount, std::int64_t positionCount);
    static DiscoveryError missingFlowLMOutputs(std::string modelName, bool transformerFound, bool eosFound);

    const std::string& modelName() const noexcept { return modelName_; }
    std::string textForm() const override;

   private:
    DiscoveryError(Kind kind, std::string description, std::string modelName, std::string values)
        : ErrorFamily(kind, std::move(description)), modelName_(std::move(modelName)), values_(std::move(values)) {}
    std::string modelName_;
    std::string values_;
  };

  // Classifies the outputs by shape: [2, 1, 512, 16, 64] cache, [1] position, [1, 1, 1024]
  // transformer output, [1, 1, 1] end-of-speech logit (the last met of either wins); other shapes
  // and outputs that are not multi-arrays are ignored. Throws DiscoveryError when the cache or
  // position count differs from `expectedLayers` or a flow-LM lacks its two outputs.
  static PocketTtsLayerKeys discover(const platform::ml::MLModel& model, ModelKind kind, int expectedLayers,
                                     const std::string& modelName);
  static PocketTtsLayerKeys discover(const platform::ml::MLModelDescription& description, ModelKind kind,
                                     int expectedLayers, const std::string& modelName);

  // new_k_cache<i>, new_v_cache<i>, new_position<i>; "transformer_out" and "is_eos" for a flow-LM.
  static PocketTtsLayerKeys aneKeys(int layers, ModelKind kind);

  // (n − 1) / 2 for a name "new_cache_<n>_…"; nothing for any other name.
  static std::optional<std::int64_t> cacheLayerIndex(std::string_view name);
  // The integer of the name's trailing run of numeric characters; nothing when there is none or it
  // is not an ASCII decimal within 64 bits.
  static std::optional<std::int64_t> trailingNumber(std::string_view name);
};

}  // namespace vocastrand::tts::pockettts
