/*
 * Drives the generation of one text chunk: a budget is worked out from the cache position and the
 * text, then a loop alternates the caller's advance and deliver callbacks until the end of speech,
 * the budget or a stop request. The other functions do the work of single steps for such
 * callbacks. They work on copies of the random generator or decoder state and write them back
 * after success.
 */
#include "speech/tts/pockettts/PocketTtsChunkFrames.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include "speech/tts/common/SamplingSettings.hpp"
#include "speech/tts/pockettts/PocketTtsFlowDecoding.hpp"
#include "speech/tts/pockettts/PocketTtsTextPreparation.hpp"

namespace vocastrand::tts::pockettts::PocketTtsSynthesizer {

ChunkFrameBudget chunkFrameBudget(int position, std::string_view chunkText, int framesAfterEos) {
  ChunkFrameBudget budget;
  budget.position = position;
  // Position 500 leaves room for 12 steps, and an estimate of 50 is then cut to 12. A position
  // past the capacity gives 0, not a negative room.
  budget.room = std::max(PocketTtsConstants::kvCacheMaxLen - position, 0);
  budget.frames = std::min(budget.room, estimateMaxFrames(chunkText));
  budget.trailingFrames = framesAfterEos + PocketTtsConstants::extraFramesAfterDetection;
  return budget;
}

PocketTTSError exhaustedCacheError(int position) {
  return PocketTTSError::processingFailed(
      "PocketTTS generation exhausted the KV cache before completing the text: conditioning ended at position " +
      std::to_string(position) + ", capacity " + std::to_string(PocketTtsConstants::kvCacheMaxLen));
}

int runChunkFrames(const ChunkFrameBudget& budget, std::stop_token stop, const ChunkSteps& steps) {
  std::optional<int> endStep;
  int delivered = 0;
  for (int step = 0; step < budget.frames; ++step) {
    if (stop.stop_requested()) return delivered;
    const float eosLogit = steps.advance(step);
    // A NaN compares false: never an end.
    if (eosLogit > PocketTtsConstants::eosThreshold && !endStep) {
      endStep = step;
      steps.endDetected(step);
    }
    // Tested after advance but before deliver. With the end at step 4 and 3 trailing frames, steps
    // 0 to 6 are delivered and step 7 is run without being decoded, so 7 is returned.
    if (endStep && step >= *endStep + budget.trailingFrames) break;
    steps.deliver(step);
    ++delivered;
  }
  // Looked at again so that a stop during the last step is not reported as an exhausted cache.
  if (stop.stop_requested()) return delivered;
  const bool cacheLimited = budget.frames == budget.room;
  // With room 12 and 3 trailing frames, an end at step 9 still fits (9 + 3 = 12), while one at
  // step 10 throws. The frames delivered so far have already gone out through the callback by
  // then.
  if (cacheLimited && (!endStep || *endStep + budget.trailingFrames > budget.room)) {
    throw exhaustedCacheError(budget.position);
  }
  return delivered;
}

std::vector<float> decodeFrame(const platform::ml::MLMultiArray& transformerOut, float temperature,
                               const platform::ml::MLModel& flowModel, const platform::ml::MLModel& mimiModel,
                               const PocketTtsMimiKeys& mimiKeys, SeededRNG& rng, MimiState& mimiState,
                               std::array<float, PocketTtsConstants::latentDim>& latent) {
  SeededRNG advanced = rng;
  latent = flowDecode(transformerOut, temperature, flowModel, advanced);
  auto samples = decodeLatent(latent, mimiModel, mimiKeys, mimiState);
  // Committed last, so a frame retried after a failure in either model draws the same noise again.
  rng = advanced;
  return samples;
}

StateStep advanceStateEngine(PocketTtsStateEngine& engine, std::span<const float> sequence, float temperature,
                             SeededRNG& rng) {
  SeededRNG advanced = rng;
  const auto noise = drawFrameNoise(advanced, temperature);
  auto frame = engine.generateFrame(sequence, noise);
  // Reached only if the engine did not throw; otherwise the caller's generator keeps its old
  // position.
  rng = advanced;
  return {std::move(frame.latent), frame.eosLogit};
}

std::vector<float> decodeLatent(std::span<const float> latent, const platform::ml::MLModel& mimiModel,
                                const PocketTtsMimiKeys& mimiKeys, MimiState& mimiState) {
  MimiState next = mimiState;  // the tensors are shared; a failure leaves `mimiState` untouched
  auto samples = runMimiDecoder(latent, next, mimiModel, mimiKeys);
  mimiState = std::move(next);
  return samples;
}

void requireUsableTemperature(float temperature) {
  if (const auto problem = samplingSettingProblem("PocketTTS temperature", temperature, SettingRange::atLeast(0))) {
    throw PocketTTSError::processingFailed(*problem);
  }
}

}  // namespace vocastrand::tts::pockettts::PocketTtsSynthesizer
