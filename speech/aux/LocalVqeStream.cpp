/*
 * Enhances microphone audio piece by piece with a recurrent model that takes a fixed number of
 * samples per call. Input of any length collects in pending buffers; whole blocks are run, and
 * each call's state outputs become the state inputs of the next. The model's delay is removed from
 * the start of the output, and flush pads the end with zeros to get the delayed samples out.
 * Public calls take turns through a queue, so one at a time touches the buffers and state. After
 * flush, reset or a failure during a turn, the next call begins a new clip.
 */
#include "speech/aux/LocalVqeStream.hpp"

#include <algorithm>
#include <numeric>

#include "platform/core/DomainError.hpp"
#include "speech/aux/ModelArrays.hpp"

namespace vocastrand::aux {

namespace {

using platform::ml::MLDictionaryFeatureProvider;
using platform::ml::MLFeatureValue;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

constexpr std::string_view statePrefix = "in_";

// An empty shape counts as 1 element; {1, 256} gives 256.
std::int64_t elementCount(const std::vector<std::int64_t>& shape) {
  return std::accumulate(shape.begin(), shape.end(), std::int64_t{1}, std::multiplies<>());
}

}  // namespace

LocalVqeStream::LocalVqeStream(std::shared_ptr<platform::ml::MLModel> model, std::int64_t samplesPerCall)
    : model_(std::move(model)), samplesPerCall_(samplesPerCall) {
  if (!model_) throw LocalVqeError::notInitialized();
  const auto& description = model_->modelDescription();
  const auto& inputs = description.inputDescriptionsByName;
  const auto mic = inputs.find("mic");
  const auto ref = inputs.find("ref");
  if (mic == inputs.end() || ref == inputs.end() || !mic->second.multiArrayConstraint ||
      !ref->second.multiArrayConstraint) {
    throw LocalVqeError::modelLoadingFailed("model lacks 'mic'/'ref' inputs");
  }
  const std::vector<std::int64_t>& micShape = mic->second.multiArrayConstraint->shape;
  const std::int64_t consumed = elementCount(micShape);
  // This equality lets runCall copy samplesPerCall_ samples straight into the input arrays without
  // writing past their end.
  if (consumed != samplesPerCall_ || ref->second.multiArrayConstraint->shape != micShape) {
    throw LocalVqeError::modelLoadingFailed("model consumes " + std::to_string(consumed) +
                                            " samples per call, expected " + std::to_string(samplesPerCall_));
  }
  micInput_ = MLMultiArray::make(micShape, MLMultiArrayDataType::float32);
  refInput_ = MLMultiArray::make(micShape, MLMultiArrayDataType::float32);
  for (const auto& [name, feature] : inputs) {
    if (!name.starts_with(statePrefix) || !feature.multiArrayConstraint) continue;
    const std::string state = name.substr(statePrefix.size());
    // Each state input needs an output of the same name, such as in_x and out_x, or its value
    // could not be carried to the next call.
    if (!description.outputDescriptionsByName.contains("out_" + state)) {
      throw LocalVqeError::modelLoadingFailed("state '" + state + "' has no matching output");
    }
    stateNames_.push_back(state);  // the map's order is ascending already
    stateShapes_[state] = feature.multiArrayConstraint->shape;
  }
  if (stateNames_.empty()) throw LocalVqeError::modelLoadingFailed("model exposes no in_*/out_* state tensors");
  zeroStates();
}

template <class Body>
auto LocalVqeStream::exclusive(std::stop_token stop, Body&& body) {
  // The turn object lives until this function returns or throws, so the clearing below also runs
  // inside it. Anything thrown before the try leaves the clip as it was, since this call has not
  // touched it yet.
  LocalVqeTurnQueue::Turn turn = turns_.acquire(stop);
  platform::throwIfCancelled(stop.stop_requested());
  try {
    return body();
  } catch (...) {
    clearClip();  // a failure always leaves a fresh clip behind
    throw;
  }
}

std::vector<float> LocalVqeStream::enhance(std::span<const float> mic, std::span<const float> reference,
                                           std::stop_token stop) {
  // Checked before a turn is taken, so a mismatch leaves the running clip intact.
  if (mic.size() != reference.size()) {
    throw LocalVqeError::lengthMismatch(std::ssize(mic), std::ssize(reference));
  }
  return exclusive(stop, [&] { return enhanceExclusive(mic, reference, stop); });
}

std::vector<float> LocalVqeStream::flush(std::stop_token stop) {
  return exclusive(stop, [&] { return flushExclusive(stop); });
}

void LocalVqeStream::reset(std::stop_token stop) {
  exclusive(stop, [&] { clearClip(); });
}

std::vector<float> LocalVqeStream::enhanceExclusive(std::span<const float> mic, std::span<const float> reference,
                                                    std::stop_token stop) {
  pendingMic_.insert(pendingMic_.end(), mic.begin(), mic.end());
  pendingRef_.insert(pendingRef_.end(), reference.begin(), reference.end());
  samplesIn_ += std::ssize(mic);
  // Integer division leaves the rest pending: 600 samples with 256 per call run 2 blocks and keep
  // 88 for the next call.
  const std::size_t blocks = pendingMic_.size() / static_cast<std::size_t>(samplesPerCall_);
  return emit(runBlocks(blocks, stop));
}

std::vector<float> LocalVqeStream::flushExclusive(std::stop_token stop) {
  const std::int64_t remaining = samplesIn_ - samplesOut_;
  // No sample is owed, as on a clip without input, so the model is not run.
  if (remaining < 1) {
    clearClip();
    return {};
  }
  const auto n = static_cast<std::size_t>(samplesPerCall_);
  const std::size_t needed = pendingMic_.size() + static_cast<std::size_t>(outputDelaySamples);
  // Rounds up to whole blocks: 700 needed samples with 256 per call become 955 / 256 * 256 = 768.
  const std::size_t padded = (needed + n - 1) / n * n;
  pendingMic_.resize(padded, 0.0F);
  pendingRef_.resize(padded, 0.0F);
  std::vector<float> output = emit(runBlocks(padded / n, stop));
  // Padding can yield more than is owed; the cut makes the clip's total output equal its total
  // input.
  output.resize(std::min(output.size(), static_cast<std::size_t>(remaining)));
  clearClip();
  return output;
}

// Runs the first `blocks` whole blocks of the pending buffers and removes them.
std::vector<float> LocalVqeStream::runBlocks(std::size_t blocks, std::stop_token stop) {
  const auto n = static_cast<std::size_t>(samplesPerCall_);
  std::vector<float> output;
  output.reserve(blocks * n);
  for (std::size_t b = 0; b < blocks; ++b) {
    const std::vector<float> enhanced =
        runCall(std::span(pendingMic_).subspan(b * n, n), std::span(pendingRef_).subspan(b * n, n), stop);
    output.insert(output.end(), enhanced.begin(), enhanced.end());
  }
  // Removed once after the loop, because the block offsets count from the unshifted front.
  const auto used = static_cast<std::ptrdiff_t>(blocks * n);
  pendingMic_.erase(pendingMic_.begin(), pendingMic_.begin() + used);
  pendingRef_.erase(pendingRef_.begin(), pendingRef_.begin() + used);
  return output;
}

std::vector<float> LocalVqeStream::emit(std::vector<float> samples) {
  if (leadingSamplesToDrop_ > 0) {
    // The delay may span several calls: with 300 left to drop, 256 samples all go and 44 remain to
    // drop.
    const std::int64_t dropped = std::min<std::int64_t>(std::ssize(samples), leadingSamplesToDrop_);
    samples.erase(samples.begin(), samples.begin() + dropped);
    leadingSamplesToDrop_ -= dropped;
  }
  // Counts only samples handed out, since flush works out what is owed from it.
  samplesOut_ += std::ssize(samples);
  return samples;
}

std::vector<float> LocalVqeStream::runCall(std::span<const float> mic, std::span<const float> reference,
                                           std::stop_token stop) {
  platform::throwIfCancelled(stop.stop_requested());
  // clearClip only empties the map; the zero arrays for a new clip are made here, when first
  // needed.
  if (states_.empty()) zeroStates();
  std::copy(mic.begin(), mic.end(), micInput_->data<float>());
  std::copy(reference.begin(), reference.end(), refInput_->data<float>());
  MLDictionaryFeatureProvider input({{"mic", MLFeatureValue(micInput_)}, {"ref", MLFeatureValue(refInput_)}});
  for (const std::string& name : stateNames_) {
    const auto state = states_.find(name);
    if (state != states_.end()) input.set("in_" + name, MLFeatureValue(state->second));
  }
  MLDictionaryFeatureProvider output;
  try {
    output = model_->prediction(input);
  } catch (const platform::CancellationError&) {
    throw;
  } catch (const std::exception& error) {
    // A failure after a stop request is reported as a cancellation, not as a model error.
    platform::throwIfCancelled(stop.stop_requested());
    throw LocalVqeError::modelProcessingFailed(error.what());
  }
  platform::throwIfCancelled(stop.stop_requested());
  std::map<std::string, std::shared_ptr<MLMultiArray>> next;
  for (const std::string& name : stateNames_) {
    const auto value = output.featureValue("out_" + name);
    if (!value || !value->multiArrayValue()) {
      throw LocalVqeError::modelProcessingFailed("missing state output '" + name + "'");
    }
    next[name] = value->multiArrayValue();
  }
  const auto enhanced = output.featureValue("enhanced");
  if (!enhanced || !enhanced->multiArrayValue()) throw LocalVqeError::modelProcessingFailed("missing 'enhanced' output");
  // Replaced only once every state and the enhanced output were found, so old and new states never
  // mix.
  states_ = std::move(next);
  return floatsFrom(*enhanced->multiArrayValue(), samplesPerCall_);
}

void LocalVqeStream::zeroStates() {
  states_.clear();
  for (const std::string& name : stateNames_) {
    states_[name] = MLMultiArray::make(stateShapes_.at(name), MLMultiArrayDataType::float32);  // zero-filled
  }
}

void LocalVqeStream::clearClip() {
  states_.clear();
  pendingMic_.clear();
  pendingRef_.clear();
  samplesIn_ = 0;
  samplesOut_ = 0;
  leadingSamplesToDrop_ = outputDelaySamples;
}

}  // namespace vocastrand::aux
