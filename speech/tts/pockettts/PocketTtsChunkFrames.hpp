#pragma once
// The frame loop of one text chunk, shared by the streaming synthesizer and the session on both
// engine paths. A chunk conditioned up to cache position p may run min(max(512 − p, 0),
// estimateMaxFrames(chunk text)) flow-LM steps. The first step whose end-of-speech logit is
// strictly above −4.0 is the end e (a NaN logit never is); the steps e … e + framesAfterEos + 1 are
// still decoded, the next one is run but not decoded, and the loop stops. When the cache (not the
// estimate) limited the steps and the end plus its trailing frames did not fit, the chunk fails
// with the exhausted-cache error; a chunk limited by the estimate simply ends. Cancellation is
// looked at before every step and ends the chunk without error.
//
// decodeFrame* turn one step into 1920 samples; the random generator and the Mimi state advance
// only when the whole frame succeeds, so a failing frame leaves them as they were.

#include <array>
#include <functional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ml/MLModel.hpp"
#include "speech/tts/pockettts/PocketTtsConfig.hpp"
#include "speech/tts/pockettts/PocketTtsMimiDecoder.hpp"
#include "speech/tts/pockettts/PocketTtsStateEngine.hpp"
#include "speech/tts/pockettts/SeededRNG.hpp"

namespace vocastrand::tts::pockettts::PocketTtsSynthesizer {

struct ChunkFrameBudget {
  int position = 0;        // where the conditioning ended
  int room = 0;            // max(512 − position, 0)
  int frames = 0;          // steps the chunk may run
  int trailingFrames = 0;  // framesAfterEos + 2
};

ChunkFrameBudget chunkFrameBudget(int position, std::string_view chunkText, int framesAfterEos);

// "PocketTTS generation exhausted the KV cache before completing the text: conditioning ended at
// position <p>, capacity 512"
PocketTTSError exhaustedCacheError(int position);

struct ChunkSteps {
  // Runs the flow-LM for step s and returns its end-of-speech logit.
  std::function<float(int step)> advance;
  // Decodes step s and yields its frame.
  std::function<void(int step)> deliver;
  // The end was detected at step s (for the log).
  std::function<void(int step)> endDetected;
};

// Runs the loop described above; returns the number of frames delivered.
int runChunkFrames(const ChunkFrameBudget& budget, std::stop_token stop, const ChunkSteps& steps);

// Key/value-cache path: the flow decoder's latent (noise from `rng`) and the Mimi decoder's samples.
std::vector<float> decodeFrame(const platform::ml::MLMultiArray& transformerOut, float temperature,
                               const platform::ml::MLModel& flowModel, const platform::ml::MLModel& mimiModel,
                               const PocketTtsMimiKeys& mimiKeys, SeededRNG& rng, MimiState& mimiState,
                               std::array<float, PocketTtsConstants::latentDim>& latent);

// Stateful path: noise from `rng`, one generate step of the engine (its logit into `eosLogit`) and
// the Mimi decoder's samples. The engine's state advances with the step whatever follows.
struct StateStep {
  std::vector<float> latent;
  float eosLogit = 0.0f;
};
StateStep advanceStateEngine(PocketTtsStateEngine& engine, std::span<const float> sequence, float temperature,
                             SeededRNG& rng);
std::vector<float> decodeLatent(std::span<const float> latent, const platform::ml::MLModel& mimiModel,
                                const PocketTtsMimiKeys& mimiKeys, MimiState& mimiState);

// The temperature every synthesis and session entry accepts: finite and at least 0. Throws
// PocketTTSError::processingFailed otherwise (a negative or non-finite one makes NaN audio).
void requireUsableTemperature(float temperature);

}  // namespace vocastrand::tts::pockettts::PocketTtsSynthesizer
