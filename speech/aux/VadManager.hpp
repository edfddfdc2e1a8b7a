#pragma once
// The recurrent voice-activity detector: one model ("silero-vad-unified-256ms-v6.2.1") that takes
// 4096 new samples of 16 kHz mono audio with the last 64 samples of the previous chunk and a
// recurrent hidden and cell state, and returns the chunk's speech probability and the next state.
// It runs audio chunk by chunk carrying the state, segments speech (VadSegmentation.hpp) and
// advances voice-activity streams whose state the caller keeps.
//
// An actor: every public call takes the manager's lock, so chunks of different callers never
// interleave inside one inference. All calls block the caller's thread.
//
// Model contract (float32): inputs "audio_input" [1, 4160], "hidden_state" [1, 128],
// "cell_state" [1, 128]; outputs "vad_output" (first element: probability), "new_hidden_state"
// and "new_cell_state" (at least 128 values each). Outputs are found by exact name, else by a
// case-insensitive name containing it.
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <vector>

#include "platform/ml/MLModel.hpp"
#include "speech/aux/VadSegmentation.hpp"
#include "speech/aux/VadTypes.hpp"
#include "speech/foundation/ANEMemoryOptimizer.hpp"
#include "speech/foundation/AppLogger.hpp"
#include "speech/foundation/AudioConverter.hpp"
#include "speech/models/DownloadTypes.hpp"

namespace platform::audio {
class AudioPCMBuffer;
}

namespace vocastrand::aux {

class VadManager {
 public:
  static constexpr std::int64_t chunkSize = vadChunkSize;
  static constexpr std::int64_t sampleRate = vadSampleRate;

  // Downloads (when missing) and loads the model from `modelDirectory`/Models, or from the
  // package's models folder ($XDG_DATA_HOME/Vocastrand/Models) without one; a failed load purges
  // the cache and tries once more. Throws the model hub's errors, or VadError::modelLoadingFailed
  // when the loaded set lacks the model. Progress may be reported on any thread.
  explicit VadManager(VadConfig config, std::optional<std::filesystem::path> modelDirectory = std::nullopt,
                      const models::ProgressHandler& progressHandler = {}, std::stop_token stop = {});
  // Uses the given model as it is.
  VadManager(VadConfig config, std::shared_ptr<platform::ml::MLModel> vadModel);

  bool isAvailable() const;
  const VadConfig& config() const noexcept { return config_; }
  const VadConfig& currentConfig() const noexcept { return config_; }

  // One chunk through the model; absent state = VadState::initial(). The chunk is cut to its
  // first 4096 samples or extended with copies of its last sample (zeros when empty). Throws
  // VadError::notInitialized without a model, VadError::modelProcessingFailed for any failure of
  // the inference (the manager stays usable).
  VadResult processChunk(std::span<const float> chunk, const std::optional<VadState>& inputState = std::nullopt);
  // The whole audio in consecutive 4096-sample chunks from the zero state; no partial results.
  std::vector<VadResult> processAudioSamples(std::span<const float> samples);
  std::vector<VadResult> process(std::span<const float> samples) { return processAudioSamples(samples); }
  // Reads and converts the file (or buffer) to 16 kHz mono first; conversion errors pass through.
  std::vector<VadResult> process(const std::filesystem::path& file);
  std::vector<VadResult> process(const platform::audio::AudioPCMBuffer& buffer);

  // Speech segments of 16 kHz mono samples (detector errors pass through).
  std::vector<VadSegment> segmentSpeech(std::span<const float> samples,
                                        const VadSegmentationConfig& config = VadSegmentationConfig::defaultConfig());
  // Segments from per-chunk results of audio `totalSamples` long; never fails.
  std::vector<VadSegment> segmentSpeech(std::span<const VadResult> results, std::int64_t totalSamples,
                                        const VadSegmentationConfig& config = VadSegmentationConfig::defaultConfig()) const;
  // The samples of each segment, in order.
  std::vector<std::vector<float>> segmentSpeechAudio(
      std::span<const float> samples, const VadSegmentationConfig& config = VadSegmentationConfig::defaultConfig());

  static VadStreamState makeStreamState() { return VadStreamState::initial(); }
  // One chunk of a stream (any length; the stream position advances by the real length). The
  // caller's state is not touched on failure and may be passed again.
  VadStreamResult processStreamingChunk(std::span<const float> chunk, const VadStreamState& state,
                                        const VadSegmentationConfig& config = VadSegmentationConfig::defaultConfig(),
                                        bool returnSeconds = false, std::int64_t timeResolution = 1);

 private:
  struct Inference {
    float probability = 0;
    std::vector<float> hiddenState;
    std::vector<float> cellState;
  };
  VadResult processChunkLocked(std::span<const float> chunk, const VadState& state);
  std::vector<VadResult> processAudioSamplesLocked(std::span<const float> samples);
  Inference runModel(std::span<const float> chunk, const VadState& state);

  AppLogger logger_{"VadManager"};
  VadConfig config_;
  AudioConverter audioConverter_;
  ANEMemoryOptimizer memoryOptimizer_;
  std::shared_ptr<platform::ml::MLModel> vadModel_;
  mutable std::mutex lock_;
};

// The first multi-array output named exactly like one of `names` (in order), else the first
// whose lower-cased name contains a lower-cased name (names in order, features in name order).
std::shared_ptr<platform::ml::MLMultiArray> featureValueMatching(const platform::ml::MLFeatureProvider& provider,
                                                                 const std::vector<std::string>& names);

}  // namespace vocastrand::aux
