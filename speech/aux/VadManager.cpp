/*
 * Scores audio for speech, chunk by chunk, with a recurrent model and derives speech segments from
 * the scores. Input from files, buffers or sample spans is cut into chunks of chunkSize; the model
 * sees a chunk behind the tail of the previous one, together with the hidden and cell state the
 * previous call returned. That state travels in VadResult and VadState rather than in the manager,
 * so callers can keep several streams apart. The model, the converter and the pooled buffers are
 * shared, which is why the processing calls run under lock_.
 */
#include "speech/aux/VadManager.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "platform/core/DomainError.hpp"
#include "speech/catalog/DiarizationModelNames.hpp"
#include "speech/foundation/MLModelConfigurationUtils.hpp"
#include "speech/models/ModelLoading.hpp"
#include "speech/text/Utf8.hpp"

namespace vocastrand::aux {

namespace {

using platform::ml::MLDictionaryFeatureProvider;
using platform::ml::MLFeatureValue;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The first `count` values of an output, copied out of the model's memory; fewer values than
// that is a broken model, not a short state.
std::vector<float> leadingValues(const MLMultiArray& array, std::int64_t count, const std::string& what) {
  if (array.count() < count) {
    throw VadError::modelProcessingFailed(what + " has " + std::to_string(array.count()) + " values, expected at least " +
                                          std::to_string(count));
  }
  std::vector<float> values(static_cast<std::size_t>(count));
  for (std::int64_t i = 0; i < count; ++i) values[static_cast<std::size_t>(i)] = static_cast<float>(array[i]);
  return values;
}

// The chunk cut or extended to exactly `length` samples (extended with its last sample, or zeros).
std::vector<float> normalisedChunk(std::span<const float> chunk, std::int64_t length) {
  // With length 4, {0.1, 0.2} becomes {0.1, 0.2, 0.2, 0.2}, an empty chunk becomes four zeros, and
  // a chunk of six loses its last two samples.
  std::vector<float> samples(chunk.begin(), chunk.begin() + std::min<std::int64_t>(length, std::ssize(chunk)));
  samples.resize(static_cast<std::size_t>(length), chunk.empty() ? 0.0F : samples.back());
  return samples;
}

// At most `limit` leading values (a state longer than the model's input is cut).
std::span<const float> leading(std::span<const float> values, std::int64_t limit) {
  return values.first(static_cast<std::size_t>(std::min<std::int64_t>(std::ssize(values), limit)));
}

}  // namespace

// Tries the exact names in order first, then a case-insensitive search for a feature that contains
// a name, so "vad_output" also finds "VAD_Output_1". Returns null when no array turns up, which
// callers must check.
std::shared_ptr<MLMultiArray> featureValueMatching(const platform::ml::MLFeatureProvider& provider,
                                                   const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    const auto value = provider.featureValue(name);
    if (value && value->multiArrayValue()) return value->multiArrayValue();
  }
  const std::set<std::string> featureNames = provider.featureNames();
  for (const std::string& name : names) {
    const std::string wanted = text::lowercased(name);
    for (const std::string& feature : featureNames) {
      if (text::lowercased(feature).find(wanted) == std::string::npos) continue;
      const auto value = provider.featureValue(feature);
      if (value && value->multiArrayValue()) return value->multiArrayValue();
      // Just the first feature containing the name, in the set's sorted order, is considered; if
      // it holds no array, the search goes on with the next name.
      break;
    }
  }
  return nullptr;
}

// Loads the model during construction, so the caller waits for it, and a failure throws and leaves
// no manager behind.
VadManager::VadManager(VadConfig config, std::optional<std::filesystem::path> modelDirectory,
                       const models::ProgressHandler& progressHandler, std::stop_token stop)
    : config_(config), audioConverter_(static_cast<double>(sampleRate)) {
  const Clock::time_point start = Clock::now();
  // A caller's directory gets "Models" appended, while the default directory is used as it comes.
  const std::filesystem::path modelsFolder =
      modelDirectory ? *modelDirectory / "Models" : MLModelConfigurationUtils::defaultModelsDirectory();
  const catalog::FileSet required = catalog::ModelNames::VAD::requiredModels();
  const std::vector<std::string> names(required.begin(), required.end());
  const models::ModelHub::LoadedModels loaded =
      models::ModelHub::loadModels(catalog::Repo::vad, names, modelsFolder, config_.computeUnits, std::nullopt,
                                   models::DownloadConfig::defaultConfig(), progressHandler, stop);
  const auto found = loaded.find(std::string(catalog::ModelNames::VAD::sileroVadFile));
  // An entry with a null model counts as missing, so vadModel_ cannot be null after this
  // constructor.
  if (found == loaded.end() || !found->second) {
    logger_.error("Failed to load VAD model from downloaded models");
    throw VadError::modelLoadingFailed();
  }
  vadModel_ = found->second;
  logger_.info("VAD model loaded successfully");
  char elapsed[32];
  std::snprintf(elapsed, sizeof elapsed, "%.2f", secondsSince(start));
  logger_.info(std::string("VAD system initialized in ") + elapsed + "s");
}

// A null model is accepted here: isAvailable() then returns false and processing a chunk throws
// notInitialized.
VadManager::VadManager(VadConfig config, std::shared_ptr<platform::ml::MLModel> vadModel)
    : config_(config), audioConverter_(static_cast<double>(sampleRate)), vadModel_(std::move(vadModel)) {
  logger_.info("VAD initialized with provided model");
}

bool VadManager::isAvailable() const {
  std::lock_guard guard(lock_);
  return vadModel_ != nullptr;
}

// Without an input state the chunk is treated as the start of a stream. The lock is held through
// the model run, so concurrent callers wait for each other.
VadResult VadManager::processChunk(std::span<const float> chunk, const std::optional<VadState>& inputState) {
  std::lock_guard guard(lock_);
  return processChunkLocked(chunk, inputState ? *inputState : VadState::initial());
}

// The caller must hold lock_. The passed state is not modified; the state for the next chunk is in
// the result, so a call that throws leaves the caller's state usable.
VadResult VadManager::processChunkLocked(std::span<const float> chunk, const VadState& state) {
  if (!vadModel_) throw VadError::notInitialized();
  const Clock::time_point start = Clock::now();
  const std::vector<float> samples = normalisedChunk(chunk, chunkSize);
  // Taken from the padded chunk, not the raw one, so the tail is there even when the chunk is
  // shorter than contextLength; it then holds repeated samples or zeros.
  std::vector<float> context(samples.end() - VadState::contextLength, samples.end());
  Inference inference = runModel(samples, state);
  VadResult result;
  result.probability = inference.probability;
  // The threshold itself counts as voice: at 0.5, a probability of 0.5 is active and 0.49 is not.
  result.isVoiceActive = inference.probability >= config_.defaultThreshold;
  result.outputState = VadState{std::move(inference.hiddenState), std::move(inference.cellState), std::move(context)};
  result.processingTime = secondsSince(start);
  return result;
}

// Fills the three input arrays, runs the model and copies the results out. The buffers are
// requested from the pool under fixed names, so runs must not overlap; lock_, held by the callers,
// ensures that.
VadManager::Inference VadManager::runModel(std::span<const float> chunk, const VadState& state) {
  try {
    constexpr std::int64_t audioLength = VadState::contextLength + chunkSize;
    auto audio = memoryOptimizer_.getPooledBuffer("vad_audio_input", {1, audioLength}, MLMultiArrayDataType::float32);
    auto hidden =
        memoryOptimizer_.getPooledBuffer("vad_hidden_state", {1, VadState::stateLength}, MLMultiArrayDataType::float32);
    auto cell =
        memoryOptimizer_.getPooledBuffer("vad_cell_state", {1, VadState::stateLength}, MLMultiArrayDataType::float32);
    // Clearing before copying leaves zeros, not old values, wherever the given context or state is
    // shorter than its array.
    resetData(*audio, 0.0);
    memoryOptimizer_.optimizedCopy(leading(state.context, VadState::contextLength), *audio, 0, false);
    // The chunk starts at index contextLength, right behind the previous chunk's tail, which fills
    // indices 0 to contextLength - 1.
    memoryOptimizer_.optimizedCopy(leading(chunk, chunkSize), *audio, VadState::contextLength, false);
    resetData(*hidden, 0.0);
    memoryOptimizer_.optimizedCopy(leading(state.hiddenState, VadState::stateLength), *hidden, 0, false);
    resetData(*cell, 0.0);
    memoryOptimizer_.optimizedCopy(leading(state.cellState, VadState::stateLength), *cell, 0, false);

    const MLDictionaryFeatureProvider input(
        {{"audio_input", MLFeatureValue(audio)}, {"hidden_state", MLFeatureValue(hidden)}, {"cell_state", MLFeatureValue(cell)}});
    const MLDictionaryFeatureProvider output = vadModel_->prediction(input);

    const auto probability = featureValueMatching(output, {"vad_output"});
    // An empty array is rejected as well, because element 0 is read below.
    if (!probability || probability->count() < 1) {
      logger_.error("No vad output found");
      throw VadError::modelProcessingFailed("No VAD output");
    }
    const auto newHidden = featureValueMatching(output, {"new_hidden_state"});
    if (!newHidden) {
      logger_.error("No new hidden state output found");
      throw VadError::modelProcessingFailed("No new hidden state output");
    }
    const auto newCell = featureValueMatching(output, {"new_cell_state"});
    if (!newCell) {
      logger_.error("No new cell state output found");
      throw VadError::modelProcessingFailed("No new cell state output");
    }
    return Inference{static_cast<float>((*probability)[0]),
                     leadingValues(*newHidden, VadState::stateLength, "New hidden state output"),
                     leadingValues(*newCell, VadState::stateLength, "New cell state output")};
  } catch (const VadError& error) {
    // Already a processing failure with its own message: passed on as it is, so the description
    // does not repeat "Model processing failed: ".
    logger_.error(error.what());
    throw;
  } catch (const std::exception& error) {
    // Other standard exceptions, such as those from the prediction call, are converted here, so
    // callers see one error type for them. This handler must stay behind the VadError one, or it
    // would wrap those messages a second time.
    logger_.error("Model processing failed: " + platform::describe(std::current_exception()));
    throw VadError::modelProcessingFailed(error.what());
  }
}

std::vector<VadResult> VadManager::processAudioSamples(std::span<const float> samples) {
  std::lock_guard guard(lock_);
  return processAudioSamplesLocked(samples);
}

// Starts from the initial state and feeds each result's state into the next chunk, so chunks must
// run in order and separate calls share no history. chunkSize + 1 samples give two results, the
// second from a single sample that is padded; no samples give no results.
std::vector<VadResult> VadManager::processAudioSamplesLocked(std::span<const float> samples) {
  std::vector<VadResult> results;
  VadState state = VadState::initial();
  for (std::size_t start = 0; start < samples.size(); start += static_cast<std::size_t>(chunkSize)) {
    const std::size_t length = std::min<std::size_t>(static_cast<std::size_t>(chunkSize), samples.size() - start);
    results.push_back(processChunkLocked(samples.subspan(start, length), state));
    state = results.back().outputState;
  }
  return results;
}

std::vector<VadResult> VadManager::process(const std::filesystem::path& file) {
  std::lock_guard guard(lock_);
  // Conversion already happens under the lock because audioConverter_ is shared; the Locked
  // variant is called next since the lock is held.
  const std::vector<float> samples = audioConverter_.resampleAudioFile(file);
  return processAudioSamplesLocked(samples);
}

std::vector<VadResult> VadManager::process(const platform::audio::AudioPCMBuffer& buffer) {
  std::lock_guard guard(lock_);
  const std::vector<float> samples = audioConverter_.resampleBuffer(buffer);
  return processAudioSamplesLocked(samples);
}

std::vector<VadSegment> VadManager::segmentSpeech(std::span<const float> samples, const VadSegmentationConfig& config) {
  const std::vector<VadResult> results = processAudioSamples(samples);
  // Passes the real sample count, as the number of results alone would round the length up to
  // whole chunks.
  return segmentSpeech(results, std::ssize(samples), config);
}

std::vector<VadSegment> VadManager::segmentSpeech(std::span<const VadResult> results, std::int64_t totalSamples,
                                                  const VadSegmentationConfig& config) const {
  std::vector<float> probabilities;
  probabilities.reserve(results.size());
  for (const VadResult& result : results) probabilities.push_back(result.probability);
  // The speech threshold comes from the manager's configuration, while the remaining segmentation
  // settings come from the caller.
  return segmentsFromProbabilities(probabilities, totalSamples, config_.defaultThreshold, config);
}

std::vector<std::vector<float>> VadManager::segmentSpeechAudio(std::span<const float> samples,
                                                               const VadSegmentationConfig& config) {
  const std::int64_t count = std::ssize(samples);
  std::vector<std::vector<float>> pieces;
  for (const VadSegment& segment : segmentSpeech(samples, config)) {
    // Segment bounds may lie outside the audio, so both are limited. With 1000 samples, a segment
    // from 900 to 1200 yields the last 100; one from 1100 to 1200 yields an empty piece, which
    // keeps pieces and segments matched by index.
    const std::int64_t start = std::clamp<std::int64_t>(segment.startSample(sampleRate), 0, count);
    const std::int64_t end = std::max(std::min(segment.endSample(sampleRate), count), start);
    pieces.emplace_back(samples.begin() + start, samples.begin() + end);
  }
  return pieces;
}

// Keeps nothing between calls: the caller passes the state from the previous result back in. If
// the model run throws, the given state is unchanged and the chunk can be sent again.
VadStreamResult VadManager::processStreamingChunk(std::span<const float> chunk, const VadStreamState& state,
                                                  const VadSegmentationConfig& config, bool returnSeconds,
                                                  std::int64_t timeResolution) {
  VadResult result = processChunk(chunk, state.modelState);
  // The chunk's own length is passed on, not the padded one, so a short chunk counts with the
  // samples it really had.
  return advanceVadStream(state, result.probability, std::move(result.outputState), std::ssize(chunk),
                          config_.defaultThreshold, config, returnSeconds, timeResolution);
}

}  // namespace vocastrand::aux
