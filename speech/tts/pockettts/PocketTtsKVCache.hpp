#pragma once
// The flow-LM's key/value cache, which lives outside the models: every conditioner and flow-LM
// prediction takes each layer's cache and position counter as inputs and hands the updated ones
// back as outputs, which replace the state's arrays by reference. No operation here writes into an
// array that is already part of a state, so a state may share arrays with its predecessor; only
// cloneKVCacheState copies.
//
// Layouts (decided by the layer keys: keys with value-cache names give the split layout):
//   combined  caches[i] float32 [2, 1, 512, 16, 64] (keys, then values); inputs "cache<i>", "position<i>"
//   split     caches[i] and vCaches[i] float32 [1, 512, 16, 64]; inputs "k_cache<i>", "v_cache<i>", "position<i>"
// positions[i] is float32 [1]: the slots filled so far in that layer, which is also the next slot.
//
// Errors are PocketTTSError::processingFailed unless said otherwise; the runtime's own errors pass
// through. Stateless functions: any thread, one caller per state at a time.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ml/MLModel.hpp"
#include "speech/tts/pockettts/PocketTtsConfig.hpp"
#include "speech/tts/pockettts/PocketTtsConstantsLoader.hpp"
#include "speech/tts/pockettts/PocketTtsLayerKeys.hpp"

namespace vocastrand::tts::pockettts {

struct KVCacheState {
  std::vector<platform::ml::MLMultiArrayPtr> caches;                 // one per layer
  std::optional<std::vector<platform::ml::MLMultiArrayPtr>> vCaches;  // split layout only
  std::vector<platform::ml::MLMultiArrayPtr> positions;              // float32 [1] each
};

namespace PocketTtsSynthesizer {

// `layers` zero-filled caches (and value caches when `splitKV`), every counter 0.
KVCacheState emptyKVCacheState(int layers, bool splitKV);

// A state holding a stored voice's slots: each layer's keys at the start of the key half, its values
// at the start of the value half, the counter at the layer's offset. Fails on a layer count other
// than `layers`, more than 512 slots, or a layer without exactly cacheSeqLen × 2048 floats.
KVCacheState kvCacheStateFromSnapshot(const PocketTtsVoiceCacheSnapshot& snapshot, int layers, bool splitKV);

// A deep copy: new arrays of the same shapes and data types with the same contents.
KVCacheState cloneKVCacheState(const KVCacheState& state);

// The common counter, truncated to an integer. Fails when there is none, when the layers disagree,
// or when a counter is not a finite number within the int range.
int kvCachePosition(const KVCacheState& state);

// Fails unless 0 ≤ current ≤ 512, additional ≥ 0 and current + additional ≤ 512.
void validateKVCacheCapacity(std::int64_t currentPosition, std::int64_t additionalPositions);

// A float32 [1, 1, dim] array of the `dim` values of `from` that start at `offset`; fails when the
// list holds fewer.
platform::ml::MLMultiArrayPtr createConditioningToken(std::span<const float> from, std::size_t offset, int dim);

// Adds the cache inputs of the first `layers` layers to `inputs`, by reference.
void addCacheInputs(std::map<std::string, platform::ml::MLFeatureValue>& inputs, const KVCacheState& state, int layers);

// Replaces the state's arrays by the prediction's outputs named by the keys. Fails with
// "Missing <label> cache output: <name>" (position, v-cache alike); layers handled before the
// failure keep their new arrays.
void extractCacheOutputs(const platform::ml::MLFeatureProvider& outputs, KVCacheState& state,
                         const PocketTtsLayerKeys& layerKeys, std::string_view modelLabel);

// Feeds the `embeddingDim` values of `vectors` at `offset` through the single-step conditioner
// ("cond_step"): one slot more.
void runConditioningStep(std::span<const float> vectors, std::size_t offset, KVCacheState& state,
                         const platform::ml::MLModel& model, const PocketTtsLayerKeys& layerKeys);

// Feeds `tokenCount` rows of `flatConditioning` through the batched conditioner, 256 rows per
// prediction ("conditioning" [1, 256, 1024] zero-padded, "valid_len" [1]). One capacity check
// covers the whole batch; a count below 1 does nothing at all. Rows the list cannot supply stay zero.
void runCondPrefill(std::span<const float> flatConditioning, int tokenCount, KVCacheState& state,
                    const platform::ml::MLModel& model, const PocketTtsLayerKeys& layerKeys);

struct FlowLMStepResult {
  platform::ml::MLMultiArrayPtr transformerOut;  // as the model returned it
  float eosLogit = 0.0f;
};

// One autoregressive step: "sequence" [1, 1, 32], "bos_emb" [32] (combined layout only) and the
// cache inputs; advances the cache by one slot.
FlowLMStepResult runFlowLMStep(const platform::ml::MLMultiArrayPtr& sequence, const platform::ml::MLMultiArrayPtr& bosEmb,
                               KVCacheState& state, const platform::ml::MLModel& model,
                               const PocketTtsLayerKeys& layerKeys);

// The conditioned cache of one utterance: the voice (its snapshot, or the BOS-before-voice row and
// its prompt frames) then the text embeddings, through the batched conditioner when
// `useFastPrefill` and its keys are given, else one vector per step. Nothing partial is returned.
KVCacheState prefillKVCache(const PocketTtsVoiceData& voiceData, const std::vector<std::vector<float>>& textEmbeddings,
                            const std::optional<std::vector<float>>& bosBeforeVoice, const platform::ml::MLModel& model,
                            const PocketTtsLayerKeys& layerKeys, const platform::ml::MLModel* prefillModel,
                            const std::optional<PocketTtsLayerKeys>& prefillLayerKeys, bool useFastPrefill);

// The prediction options of every cache model: the outputs may share the storage of the inputs
// (the host never writes an array once it is part of a state), so nothing is copied on the way.
const platform::ml::MLPredictionOptions& cachePredictionOptions();

}  // namespace PocketTtsSynthesizer

}  // namespace vocastrand::tts::pockettts
