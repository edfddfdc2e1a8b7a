#pragma once
// The factory of the streaming recognizers: the family settings of each catalogue variant, and its
// manager built unloaded behind the one streaming interface (loadModels() downloads and loads).
#include <memory>
#include <optional>

#include "platform/ml/MLModel.hpp"
#include "speech/asr/streaming/StreamingAsrManager.hpp"
#include "speech/asr/streaming/StreamingModelVariant.hpp"
#include "speech/asr/streaming/eou/StreamingChunkSize.hpp"
#include "speech/asr/streaming/nemotron/NemotronStreamingConfig.hpp"
#include "speech/asr/streaming/unified/UnifiedConfig.hpp"

namespace vocastrand::asr::streaming::StreamingModelVariants {

// ms160, ms320, ms1280 for the end-of-utterance variants; nothing for the others.
std::optional<StreamingChunkSize> eouChunkSize(StreamingModelVariant variant);
// ms2240, ms1120, ms560 for the Nemotron variants; nothing for the others.
std::optional<NemotronChunkSize> nemotronChunkSize(StreamingModelVariant variant);
// The four Unified streaming variants' settings (70 left frames; chunk/right 13/13, 7/7, 2/2, 7/1);
// nothing for the offline variant and every other family.
std::optional<UnifiedConfig> unifiedConfig(StreamingModelVariant variant);

// A new, unloaded manager for the variant, holding `configuration` (the platform's defaults when
// none is given). Never fails and loads nothing.
std::unique_ptr<StreamingAsrManager> createManager(
    StreamingModelVariant variant, std::optional<platform::ml::MLModelConfiguration> configuration = std::nullopt);

}  // namespace vocastrand::asr::streaming::StreamingModelVariants
