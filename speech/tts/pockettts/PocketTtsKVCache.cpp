/*
 * Keeps the per-layer key/value caches and position counters of the transformer and feeds them
 * through its models. A state starts out empty or from a voice snapshot, prefillKVCache() then
 * advances it over the voice and the text, and runFlowLMStep() advances it by one position per
 * call. Each model call follows the same path: check the capacity, pass the state in with
 * addCacheInputs(), predict, and store the returned arrays with extractCacheOutputs(). Whether
 * vCaches is set tells which of two layouts a state uses, combined or split keys and values, and
 * it must agree with the layer keys of the model.
 */
#include "speech/tts/pockettts/PocketTtsKVCache.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "speech/foundation/AppLogger.hpp"

namespace vocastrand::tts::pockettts::PocketTtsSynthesizer {

namespace {

using platform::ml::MLDictionaryFeatureProvider;
using platform::ml::MLFeatureValue;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using platform::ml::MLMultiArrayPtr;

constexpr std::int64_t slots = PocketTtsConstants::kvCacheMaxLen;
constexpr std::int64_t slotFloats = 16 * 64;  // heads × values of one slot, keys or values
// One slot holds 1024 floats for keys and as many for values; the build stops if the configured
// embedding width departs from that number.
static_assert(slotFloats == PocketTtsConstants::embeddingDim);

const AppLogger& logger() {
  static const AppLogger instance("PocketTtsSynthesizer");
  return instance;
}

PocketTTSError failure(std::string text) { return PocketTTSError::processingFailed(std::move(text)); }

// A zero-filled float32 array (MLMultiArray::make clears its storage in one fill).
MLMultiArrayPtr zeroArray(std::vector<std::int64_t> shape) {
  return MLMultiArray::make(std::move(shape), MLMultiArrayDataType::float32);
}

// Layer positions and the valid_len input are both passed to the models as float32 arrays of one
// element.
MLMultiArrayPtr counter(float value) {
  auto array = zeroArray({1});
  array->data<float>()[0] = value;
  return array;
}

// Element 0 of a counter as a float, whatever its data type.
double counterValue(const MLMultiArray& position) { return position.count() > 0 ? position[0] : std::nan(""); }

// The range is tested before the cast because converting an out-of-range double to int is
// undefined. The limits lie one beyond the int range, exclusive, since truncation brings
// 2147483647.9 back to 2147483647. An empty counter arrives as NaN and fails the finite test.
int truncatedPosition(const MLMultiArray& position) {
  const double value = counterValue(position);
  if (!std::isfinite(value) || value <= double(std::numeric_limits<int>::min()) - 1.0 ||
      value >= double(std::numeric_limits<int>::max()) + 1.0) {
    throw failure("PocketTTS KV cache position counter is not a usable slot number");
  }
  return static_cast<int>(value);  // truncates toward zero
}

MLDictionaryFeatureProvider predict(const platform::ml::MLModel& model,
                                    std::map<std::string, MLFeatureValue> inputs) {
  return model.prediction(MLDictionaryFeatureProvider(std::move(inputs)), cachePredictionOptions());
}

}  // namespace

// Every prediction made through predict() sets outputsMayShareInputs, so regard the arrays of a
// state as given up once they are passed in, and go on with those that extractCacheOutputs()
// stores. Use cloneKVCacheState() beforehand to keep the earlier state.
const platform::ml::MLPredictionOptions& cachePredictionOptions() {
  static const platform::ml::MLPredictionOptions options = [] {
    platform::ml::MLPredictionOptions value;
    value.outputsMayShareInputs = true;
    return value;
  }();
  return options;
}

// The combined layout has a leading dimension of 2, keys then values; the split layout drops it
// and uses two arrays per layer. With zero layers the lists stay empty, and kvCachePosition() then
// throws.
KVCacheState emptyKVCacheState(int layers, bool splitKV) {
  const std::vector<std::int64_t> shape =
      splitKV ? std::vector<std::int64_t>{1, slots, 16, 64} : std::vector<std::int64_t>{2, 1, slots, 16, 64};
  KVCacheState state;
  if (splitKV) state.vCaches.emplace();
  for (int i = 0; i < layers; ++i) {
    state.caches.push_back(zeroArray(shape));
    if (splitKV) state.vCaches->push_back(zeroArray(shape));
    state.positions.push_back(counter(0.0f));
  }
  return state;
}

// Spreads a compact snapshot of s slots over arrays with the model's full number of slots, leaving
// the rest zero. All checks come before the first allocation.
KVCacheState kvCacheStateFromSnapshot(const PocketTtsVoiceCacheSnapshot& snapshot, int layers, bool splitKV) {
  const std::int64_t s = snapshot.cacheSeqLen;
  if (std::ssize(snapshot.layers) != layers) {
    throw failure("voice snapshot layer count " + std::to_string(snapshot.layers.size()) + " != model layer count " +
                  std::to_string(layers));
  }
  if (s > slots) throw failure("voice snapshot seqLen " + std::to_string(s) + " exceeds model capacity " + std::to_string(slots));
  if (s < 0) throw failure("voice snapshot seqLen " + std::to_string(s) + " is negative");
  for (std::size_t i = 0; i < snapshot.layers.size(); ++i) {
    const auto count = static_cast<std::int64_t>(snapshot.layers[i].cache.size());
    // Keys and values each take s × 1024 floats, so s = 3 needs 3 × 2 × 1024 = 6144. The bounds on
    // s tested above keep this product small.
    if (count != s * 2 * slotFloats) {
      throw failure("voice snapshot layer " + std::to_string(i) + " has " + std::to_string(count) + " floats, expected " +
                    std::to_string(s * 2 * slotFloats));
    }
  }
  KVCacheState state;
  if (splitKV) state.vCaches.emplace();
  const std::size_t halfBytes = static_cast<std::size_t>(s * slotFloats) * sizeof(float);
  for (const auto& layer : snapshot.layers) {
    const float* keys = layer.cache.data();
    // The snapshot is packed, so its values start right after s slots of keys: at float 3072 when
    // s = 3.
    const float* values = keys + s * slotFloats;
    if (splitKV) {
      auto k = zeroArray({1, slots, 16, 64});
      auto v = zeroArray({1, slots, 16, 64});
      // With s = 0 the vector is empty and its data() may be null, which memcpy must not be given
      // even for zero bytes.
      if (halfBytes > 0) {
        std::memcpy(k->data<float>(), keys, halfBytes);
        std::memcpy(v->data<float>(), values, halfBytes);
      }
      state.caches.push_back(std::move(k));
      state.vCaches->push_back(std::move(v));
    } else {
      auto cache = zeroArray({2, 1, slots, 16, 64});
      if (halfBytes > 0) {
        std::memcpy(cache->data<float>(), keys, halfBytes);
        // The destination is not packed like the source: its values start after the full `slots`
        // slots of keys, whatever s is. Copying both halves as one block would put the values
        // among the key slots.
        std::memcpy(cache->data<float>() + slots * slotFloats, values, halfBytes);
      }
      state.caches.push_back(std::move(cache));
    }
    // The counter starts from the offset stored with the layer, not from cacheSeqLen.
    // kvCachePosition() later demands that all layers agree.
    state.positions.push_back(counter(static_cast<float>(layer.offset)));
  }
  return state;
}

// A deep copy in the same layout, so that predictions on one state cannot change the other. Every
// array pointer in the source is dereferenced and must be non-null.
KVCacheState cloneKVCacheState(const KVCacheState& state) {
  const auto copy = [](const MLMultiArrayPtr& source) {
    // Same shape and strides (so the raw span is the same), storage left uncleared: it is
    // overwritten whole by one block copy.
    auto array = MLMultiArray::make(source->shape(), source->dataType(), source->strides(), false);
    if (source->byteLength() > 0) std::memcpy(array->dataPointer(), source->dataPointer(), source->byteLength());
    return array;
  };
  KVCacheState clone;
  clone.caches.reserve(state.caches.size());
  for (const auto& array : state.caches) clone.caches.push_back(copy(array));
  if (state.vCaches) {
    clone.vCaches.emplace();
    clone.vCaches->reserve(state.vCaches->size());
    for (const auto& array : *state.vCaches) clone.vCaches->push_back(copy(array));
  }
  clone.positions.reserve(state.positions.size());
  for (const auto& array : state.positions) clone.positions.push_back(copy(array));
  return clone;
}

// The layers move forward together, so one number stands for them all and any disagreement is an
// error. Values are compared after truncation: 3.0 and 3.9 both count as 3.
int kvCachePosition(const KVCacheState& state) {
  if (state.positions.empty()) throw failure("PocketTTS KV cache state has no position counters");
  const int position = truncatedPosition(*state.positions[0]);
  for (std::size_t i = 1; i < state.positions.size(); ++i) {
    if (truncatedPosition(*state.positions[i]) != position) {
      throw failure("PocketTTS KV cache layer positions are inconsistent");
    }
  }
  return position;
}

// Comparing the room left, slots - currentPosition, avoids the sum of both numbers, which could
// overflow. A full cache accepts 0 more positions and refuses 1.
void validateKVCacheCapacity(std::int64_t currentPosition, std::int64_t additionalPositions) {
  const bool fits = currentPosition >= 0 && currentPosition <= slots && additionalPositions >= 0 &&
                    slots - currentPosition >= additionalPositions;
  if (!fits) {
    throw failure("PocketTTS KV cache capacity exceeded: position " + std::to_string(currentPosition) + ", requested " +
                  std::to_string(additionalPositions) + " additional position(s), capacity " + std::to_string(slots));
  }
}

MLMultiArrayPtr createConditioningToken(std::span<const float> from, std::size_t offset, int dim) {
  const auto count = static_cast<std::size_t>(std::max(dim, 0));
  // The offset is tested first because the subtraction is unsigned and would wrap. With 2048
  // floats and a dim of 1024, offset 1024 leaves just enough, while 1025 leaves 1023 and throws.
  if (offset > from.size() || from.size() - offset < count) {
    throw failure("conditioning vector needs " + std::to_string(count) + " floats at offset " + std::to_string(offset) +
                  ", the list holds " + std::to_string(from.size()));
  }
  const std::vector<std::int64_t> shape{1, 1, static_cast<std::int64_t>(count)};
  // The storage is left uncleared because the copy below fills all of it.
  auto token = MLMultiArray::make(shape, MLMultiArrayDataType::float32, platform::ml::denseStrides(shape), false);
  if (count > 0) std::memcpy(token->data<float>(), from.data() + offset, count * sizeof(float));
  return token;
}

// Input names carry the layer number: "cache0" and "position0" in the combined layout, "k_cache0",
// "v_cache0" and "position0" in the split one. at() throws if the state has fewer layers than
// asked for.
void addCacheInputs(std::map<std::string, MLFeatureValue>& inputs, const KVCacheState& state, int layers) {
  for (int i = 0; i < layers; ++i) {
    const std::string index = std::to_string(i);
    if (state.vCaches) {
      inputs["k_cache" + index] = state.caches.at(i);
      inputs["v_cache" + index] = state.vCaches->at(i);
    } else {
      inputs["cache" + index] = state.caches.at(i);
    }
    inputs["position" + index] = state.positions.at(i);
  }
}

// Replaces the state's arrays layer by layer. When an output is missing, the layers before it have
// already been replaced, so a state must not be used further after this throws.
void extractCacheOutputs(const platform::ml::MLFeatureProvider& outputs, KVCacheState& state,
                         const PocketTtsLayerKeys& layerKeys, std::string_view modelLabel) {
  const std::string label(modelLabel);
  const auto arrayNamed = [&outputs](const std::string& name) -> MLMultiArrayPtr {
    const auto value = outputs.featureValue(name);
    return value ? value->multiArrayValue() : nullptr;
  };
  const std::size_t layers = layerKeys.cacheKeys.size();
  // The lists only grow here; layers beyond those named in the keys keep their arrays.
  if (state.caches.size() < layers) state.caches.resize(layers);
  if (state.positions.size() < layers) state.positions.resize(layers);
  for (std::size_t j = 0; j < layers; ++j) {
    auto cache = arrayNamed(layerKeys.cacheKeys[j]);
    if (!cache) throw failure("Missing " + label + " cache output: " + layerKeys.cacheKeys[j]);
    auto position = arrayNamed(layerKeys.positionKeys.at(j));
    if (!position) throw failure("Missing " + label + " position output: " + layerKeys.positionKeys[j]);
    // Stored only once both have been found, so a layer never gets a new cache with an old
    // position.
    state.caches[j] = std::move(cache);
    state.positions[j] = std::move(position);
    if (layerKeys.vCacheKeys) {
      auto values = arrayNamed(layerKeys.vCacheKeys->at(j));
      if (!values) throw failure("Missing " + label + " v-cache output: " + (*layerKeys.vCacheKeys)[j]);
      // The value output is required whenever the keys name it, but it is stored only if the state
      // uses the split layout.
      if (state.vCaches) {
        if (state.vCaches->size() < layers) state.vCaches->resize(layers);
        (*state.vCaches)[j] = std::move(values);
      }
    }
  }
}

// Feeds one vector of 1024 floats and uses one slot. The token and the capacity are checked before
// the model runs, so a failure there leaves the state as it was.
void runConditioningStep(std::span<const float> vectors, std::size_t offset, KVCacheState& state,
                         const platform::ml::MLModel& model, const PocketTtsLayerKeys& layerKeys) {
  auto token = createConditioningToken(vectors, offset, PocketTtsConstants::embeddingDim);
  validateKVCacheCapacity(kvCachePosition(state), 1);
  std::map<std::string, MLFeatureValue> inputs{{"conditioning", std::move(token)}};
  addCacheInputs(inputs, state, static_cast<int>(layerKeys.cacheKeys.size()));
  const auto outputs = predict(model, std::move(inputs));
  extractCacheOutputs(outputs, state, layerKeys, "cond_step");
}

// Does the work of many conditioning steps in few predictions, each taking up to `rows` vectors:
// rows + 3 tokens run as one full batch and one of 3.
void runCondPrefill(std::span<const float> flatConditioning, int tokenCount, KVCacheState& state,
                    const platform::ml::MLModel& model, const PocketTtsLayerKeys& layerKeys) {
  if (tokenCount < 1) return;
  // The total is checked up front, so no batch runs unless all of them fit.
  validateKVCacheCapacity(kvCachePosition(state), tokenCount);
  constexpr int rows = PocketTtsConstants::condPrefillMaxTokens;
  constexpr std::size_t width = PocketTtsConstants::embeddingDim;
  const int layers = static_cast<int>(layerKeys.cacheKeys.size());
  for (int done = 0; done < tokenCount;) {
    const int n = std::min(tokenCount - done, rows);
    // The input has a fixed number of rows. A short last batch leaves the remaining rows zero, and
    // valid_len tells the model how many are real.
    auto conditioning = zeroArray({1, rows, static_cast<std::int64_t>(width)});
    const std::size_t start = static_cast<std::size_t>(done) * width;
    // When the list holds fewer floats than tokenCount calls for, the missing ones stay zero
    // instead of being read from beyond its end.
    if (start < flatConditioning.size()) {
      const std::size_t available = std::min(flatConditioning.size() - start, static_cast<std::size_t>(n) * width);
      std::memcpy(conditioning->data<float>(), flatConditioning.data() + start, available * sizeof(float));
    }
    std::map<std::string, MLFeatureValue> inputs{{"conditioning", std::move(conditioning)},
                                                 {"valid_len", counter(static_cast<float>(n))}};
    addCacheInputs(inputs, state, layers);
    const auto outputs = predict(model, std::move(inputs));
    extractCacheOutputs(outputs, state, layerKeys, "cond_prefill");
    done += n;
  }
}

// Advances the state by one position and returns the transformer output with the end-of-speech
// logit. The sequence is the previous latent, or the NaN array for the first frame.
FlowLMStepResult runFlowLMStep(const MLMultiArrayPtr& sequence, const MLMultiArrayPtr& bosEmb, KVCacheState& state,
                               const platform::ml::MLModel& model, const PocketTtsLayerKeys& layerKeys) {
  validateKVCacheCapacity(kvCachePosition(state), 1);
  // These two names are optional in the keys because the conditioning calls take the same type and
  // do not read them.
  if (!layerKeys.transformerOut || !layerKeys.eosLogit) {
    throw failure("flowlm_step layer keys missing transformer/eos outputs");
  }
  std::map<std::string, MLFeatureValue> inputs{{"sequence", sequence}};
  // Only the combined layout is given the BOS embedding as an input; with split keys `bosEmb` goes
  // unused.
  if (!layerKeys.vCacheKeys) inputs["bos_emb"] = bosEmb;
  addCacheInputs(inputs, state, static_cast<int>(layerKeys.cacheKeys.size()));
  const auto outputs = predict(model, std::move(inputs));
  const auto arrayNamed = [&outputs](const std::string& name) -> MLMultiArrayPtr {
    const auto value = outputs.featureValue(name);
    return value ? value->multiArrayValue() : nullptr;
  };
  // Both results are fetched before the cache outputs, so if either is missing the state's lists
  // have not been touched.
  auto transformerOut = arrayNamed(*layerKeys.transformerOut);
  if (!transformerOut) throw failure("Missing flowlm_step transformer output");
  const auto logit = arrayNamed(*layerKeys.eosLogit);
  if (!logit || logit->count() < 1) throw failure("Missing flowlm_step EOS logit");
  const auto eosLogit = static_cast<float>((*logit)[0]);
  extractCacheOutputs(outputs, state, layerKeys, "flowlm_step");
  return {std::move(transformerOut), eosLogit};
}

// Builds the state that generation starts from, voice first and text after it, so the text lands
// in the slots that follow the voice.
KVCacheState prefillKVCache(const PocketTtsVoiceData& voiceData, const std::vector<std::vector<float>>& textEmbeddings,
                            const std::optional<std::vector<float>>& bosBeforeVoice, const platform::ml::MLModel& model,
                            const PocketTtsLayerKeys& layerKeys, const platform::ml::MLModel* prefillModel,
                            const std::optional<PocketTtsLayerKeys>& prefillLayerKeys, bool useFastPrefill) {
  const int layers = static_cast<int>(layerKeys.cacheKeys.size());
  const bool split = layerKeys.vCacheKeys.has_value();
  // The fast path needs the flag, the model and its keys; if one is lacking, the vectors go in one
  // at a time without an error.
  const bool fast = useFastPrefill && prefillLayerKeys.has_value() && prefillModel != nullptr;
  constexpr std::size_t width = PocketTtsConstants::embeddingDim;

  KVCacheState state;
  // A snapshot already contains the voice, so the audio prompt and the BOS row are not consulted.
  if (voiceData.cacheSnapshot) {
    state = kvCacheStateFromSnapshot(*voiceData.cacheSnapshot, layers, split);
  } else {
    state = emptyKVCacheState(layers, split);
    // A prompt length of 0 means no voice conditioning at all, and the BOS row is then not
    // required either.
    if (voiceData.promptLength >= 1) {
      if (!bosBeforeVoice) {
        throw failure(
            "PocketTTS v1 cloned-voice prefill requires bos_before_voice constant. Re-download the language pack to get "
            "constants_bin/bos_before_voice.bin (added in the Vocastrand #592 fix).");
      }
      if (bosBeforeVoice->size() != width) {
        throw failure("bos_before_voice has " + std::to_string(bosBeforeVoice->size()) + " floats, expected " +
                      std::to_string(width));
      }
      const std::size_t promptFloats = static_cast<std::size_t>(voiceData.promptLength) * width;
      // Both paths below index the prompt by promptLength, so it must be at least that long;
      // floats beyond it are ignored.
      if (voiceData.audioPrompt.size() < promptFloats) {
        throw failure("voice prompt holds " + std::to_string(voiceData.audioPrompt.size()) + " floats, " +
                      std::to_string(voiceData.promptLength) + " frames need " + std::to_string(promptFloats));
      }
      if (fast) {
        std::vector<float> flat;
        flat.reserve(width + promptFloats);
        flat.insert(flat.end(), bosBeforeVoice->begin(), bosBeforeVoice->end());
        flat.insert(flat.end(), voiceData.audioPrompt.begin(), voiceData.audioPrompt.begin() + static_cast<std::ptrdiff_t>(promptFloats));
        // The extra row is the BOS vector, which goes first here just as in the slow path. A
        // prompt of 125 frames makes 126 rows, or 129024 floats.
        runCondPrefill(flat, voiceData.promptLength + 1, state, *prefillModel, *prefillLayerKeys);
      } else {
        runConditioningStep(*bosBeforeVoice, 0, state, model, layerKeys);
        for (int k = 0; k < voiceData.promptLength; ++k) {
          runConditioningStep(voiceData.audioPrompt, static_cast<std::size_t>(k) * width, state, model, layerKeys);
        }
      }
    }
  }

  if (fast && !textEmbeddings.empty()) {
    std::vector<float> flat;
    flat.reserve(textEmbeddings.size() * width);
    // Rows are later found at multiples of `width`, so each embedding must have exactly that many
    // floats; a different length would shift all rows after it.
    for (const auto& embedding : textEmbeddings) flat.insert(flat.end(), embedding.begin(), embedding.end());
    runCondPrefill(flat, static_cast<int>(textEmbeddings.size()), state, *prefillModel, *prefillLayerKeys);
  } else {
    for (const auto& embedding : textEmbeddings) runConditioningStep(embedding, 0, state, model, layerKeys);
  }
  // Reads the raw counter instead of calling kvCachePosition(), which could throw, as the number
  // is wanted only for the log.
  const double position = state.positions.empty() ? 0.0 : counterValue(*state.positions[0]);
  // Converting a double beyond the long long range is undefined, and 9e18 lies just under that
  // limit of about 9.22e18; larger or non-finite values are printed as doubles.
  logger().info("KV cache prefilled to position " +
                (std::isfinite(position) && std::abs(position) < 9e18 ? std::to_string(static_cast<long long>(position))
                                                                      : std::to_string(position)));
  return state;
}

}  // namespace vocastrand::tts::pockettts::PocketTtsSynthesizer
