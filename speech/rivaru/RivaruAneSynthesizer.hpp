#pragma once
// The legacy (first-generation) Rivaru chain: seven compiled models run one after another on one
// phoneme chunk, every input at the chunk's exact length: albert -> postAlbert (durations) ->
// alignment -> prosody (F0, N) -> noise -> vocoder -> tail (audio). Stateless; two calls may run at
// once, sharing only the models.
//
// The models come from a lookup by stage (the model store's `model(for:)`), which throws
// RivaruAneError::modelNotLoaded with the stage's bundle name when a model is not loaded.

#include <cstdint>
#include <functional>
#include <stop_token>
#include <vector>

#include "platform/ml/MLModel.hpp"
#include "speech/rivaru/RivaruAneStage.hpp"
#include "speech/rivaru/RivaruAneSynthesisResult.hpp"

namespace vocastrand::rivaru::RivaruAneSynthesizer {

using StageModels = std::function<platform::ml::MLModelPtr(RivaruAneStage)>;

// One chunk (ids with their boundary tokens, the two 128-value style halves, the speed factor) to
// audio. Throws RivaruAneError: invalidVoicePack ("style_s must be length 128, got N" first, then
// style_timbre), modelNotLoaded (from the lookup), predictionFailed(stage, underlying),
// unexpectedOutputShape(stage, "MLMultiArray for '<name>'", "nil"), nonFiniteModelOutput
// ("postAlbert", "duration"), acousticFramesExceedCap(sum, 2000); platform::CancellationError when
// `stop` is requested before a stage or a prediction is cancelled; array errors unchanged.
RivaruAneSynthesisResult synthesize(const std::vector<std::int32_t>& inputIds, const std::vector<float>& styleS,
                                    const std::vector<float>& styleTimbre, float speed, const StageModels& models,
                                    std::stop_token stop = {});

// "duration" values to frame counts: rounded half away from zero, at least 1, at most 2000.
// Throws RivaruAneError::nonFiniteModelOutput("postAlbert", "duration") for a NaN or infinity.
std::vector<std::int32_t> predictedDurations(const std::vector<float>& durations);

}  // namespace vocastrand::rivaru::RivaruAneSynthesizer
