/*
 * Maps a streaming variant to its family's settings and from those to a concrete manager. Each of
 * the three lookups accepts only its own family's enumerators and answers nullopt for the rest, so
 * a filled result both picks the family and carries its settings. createManager() asks them in
 * turn and takes the first that answers; a variant that none of them claims becomes a
 * UnifiedAsrManager.
 */
#include "speech/asr/streaming/StreamingModelFactory.hpp"

#include "speech/asr/streaming/eou/StreamingEouAsrManager.hpp"
#include "speech/asr/streaming/nemotron/StreamingNemotronAsrManager.hpp"
#include "speech/asr/streaming/unified/StreamingUnifiedAsrManager.hpp"
#include "speech/asr/streaming/unified/UnifiedAsrManager.hpp"

namespace vocastrand::asr::streaming::StreamingModelVariants {

using V = StreamingModelVariant;

std::optional<StreamingChunkSize> eouChunkSize(StreamingModelVariant variant) {
  switch (variant) {
    case V::parakeetEou160ms:
      return StreamingChunkSize::ms160;
    case V::parakeetEou320ms:
      return StreamingChunkSize::ms320;
    case V::parakeetEou1280ms:
      return StreamingChunkSize::ms1280;
    default:
      return std::nullopt;
  }
}

std::optional<NemotronChunkSize> nemotronChunkSize(StreamingModelVariant variant) {
  switch (variant) {
    case V::nemotron2240ms:
      return NemotronChunkSize::ms2240;
    case V::nemotron1120ms:
      return NemotronChunkSize::ms1120;
    case V::nemotron560ms:
      return NemotronChunkSize::ms560;
    default:
      return std::nullopt;
  }
}

std::optional<UnifiedConfig> unifiedConfig(StreamingModelVariant variant) {
  switch (variant) {
    case V::parakeetUnified2080ms:
      return UnifiedConfig::catalogue(13, 13);
    case V::parakeetUnified1120ms:
      return UnifiedConfig::catalogue(7, 7);
    case V::parakeetUnified320ms:
      return UnifiedConfig::catalogue(2, 2);
    case V::parakeetUnified640ms:
      return UnifiedConfig::catalogue(7, 1);
    default:
      return std::nullopt;
  }
}

std::unique_ptr<StreamingAsrManager> createManager(StreamingModelVariant variant,
                                                   std::optional<platform::ml::MLModelConfiguration> configuration) {
  const platform::ml::MLModelConfiguration chosen = configuration.value_or(platform::ml::MLModelConfiguration{});
  // The lookups accept sets of variants that do not overlap, so their order does not affect the
  // result. 1280 is the end-of-utterance debounce in milliseconds, and false leaves the capture of
  // debug features off.
  if (const auto size = eouChunkSize(variant)) {
    return std::make_unique<StreamingEouAsrManager>(chosen, *size, 1280, false);
  }
  if (const auto size = nemotronChunkSize(variant)) return std::make_unique<StreamingNemotronAsrManager>(chosen, *size);
  if (const auto config = unifiedConfig(variant)) {
    return std::make_unique<StreamingUnifiedAsrManager>(chosen, *config, UnifiedEncoderPrecision::int8);
  }
  // Reached for parakeetUnifiedOffline15s, and also for a new enumerator that has no case in the
  // lookups above.
  return std::make_unique<UnifiedAsrManager>(chosen, UnifiedConfig::catalogue(13, 13), UnifiedEncoderPrecision::int8);
}

}  // namespace vocastrand::asr::streaming::StreamingModelVariants
