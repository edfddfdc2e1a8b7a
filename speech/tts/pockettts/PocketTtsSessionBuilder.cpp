/*
 * Turns the models, constants and key names held by a model store into a running synthesis
 * session. makeSession checks the store and the temperature, then either hands over to
 * makeStateSession or gathers the key/value-cache parts and conditions a cache on the voice before
 * the session exists. Both paths fill the shared parts through commonParts, pass everything to
 * PocketTtsSession::make and call start on the result, so the caller receives a session whose
 * generation thread is already launched.
 */
#include "speech/tts/pockettts/PocketTtsSessionBuilder.hpp"

#include "platform/core/SystemRandom.hpp"
#include "platform/core/SystemVersion.hpp"
#include "speech/foundation/AppLogger.hpp"
#include "speech/tts/pockettts/PocketTtsChunkFrames.hpp"
#include "speech/tts/pockettts/PocketTtsFlowDecoding.hpp"
#include "speech/tts/pockettts/PocketTtsKVCache.hpp"
#include "speech/tts/pockettts/PocketTtsModelStore.hpp"

namespace vocastrand::tts::pockettts::PocketTtsSynthesizer {

namespace {

const AppLogger& logger() {
  static const AppLogger instance("PocketTtsSynthesizer");
  return instance;
}

PocketTtsSession::Common commonParts(std::shared_ptr<const PocketTtsConstantsBundle> constants,
                                     platform::ml::MLModelPtr mimiModel, PocketTtsMimiKeys mimiKeys,
                                     const std::filesystem::path& languageRoot, float temperature,
                                     std::optional<std::uint64_t> seed, PocketTtsLanguage language) {
  PocketTtsSession::Common common;
  // mimiKeys is read here and constants on the next line, so both uses must stay above the moves
  // that empty those parameters.
  common.mimiState = loadMimiInitialState(languageRoot, mimiKeys);
  common.bosEmb = createBosEmbedding(constants->bosEmbedding);
  common.constants = std::move(constants);
  common.mimiModel = std::move(mimiModel);
  common.mimiKeys = std::move(mimiKeys);
  common.temperature = temperature;
  common.seed = seedOrFresh(seed);
  common.language = language;
  return common;
}

// The voice-conditioned cache of the key/value-cache path: the voice alone, no text.
KVCacheState voiceConditionedCache(const PocketTtsVoiceData& voice, const PocketTtsConstantsBundle& constants,
                                   const PocketTtsSession::KVCacheParts& parts) {
  return prefillKVCache(voice, {}, constants.bosBeforeVoice, *parts.condModel, parts.condLayerKeys,
                        parts.condPrefillModel.get(), parts.condPrefillLayerKeys, parts.useCondPrefill);
}

}  // namespace

// Tests whether a seed was given, not its value: a given 0 stays 0, and only an empty optional
// draws a random one.
std::uint64_t seedOrFresh(std::optional<std::uint64_t> seed) { return seed ? *seed : platform::systemRandomUInt64(); }

std::shared_ptr<PocketTtsSession> makeStateSession(const Context& context, const PocketTtsVoiceData& voiceData,
                                                   float temperature, std::optional<std::uint64_t> seed,
                                                   PocketTtsLanguage language, int maxTokensPerChunk) {
  // These two checks repeat those of makeSession because this function can also be called
  // directly.
  PocketTtsModelStore& store = requireModelStore(context);
  requireUsableTemperature(temperature);
  // Comes before the first store accessor that yields a model, so on an older system the call
  // fails without asking the store for one.
  if (!platform::operatingSystemVersion().isAtLeast(15)) {
    throw PocketTTSError::processingFailed(
        "PocketTTS `.aneState` placement requires macOS 15+/iOS 18+ (MLState and multifunction CoreML models).");
  }
  auto constants = store.constants();
  auto stateModels = store.stateModels();
  auto mimiModel = store.mimiDecoder();
  auto mimiKeys = store.mimiDecoderKeys();
  const auto root = store.repoDir();
  auto common = commonParts(std::move(constants), std::move(mimiModel), std::move(mimiKeys), root, temperature,
                            seed, language);
  auto session = PocketTtsSession::make(std::move(common), PocketTtsSession::StateParts{std::move(stateModels), voiceData},
                                        maxTokensPerChunk);
  session->start();
  return session;
}

std::shared_ptr<PocketTtsSession> makeSession(const Context& context, const PocketTtsVoiceData& voiceData,
                                              float temperature, std::optional<std::uint64_t> seed,
                                              PocketTtsLanguage language) {
  PocketTtsModelStore& store = requireModelStore(context);
  requireUsableTemperature(temperature);
  if (store.placement() == PocketTtsModelPlacement::aneState) {
    return makeStateSession(context, voiceData, temperature, seed, language, PocketTtsConstants::maxTokensPerChunk);
  }
  auto constants = store.constants();
  PocketTtsSession::KVCacheParts parts;
  parts.condModel = store.condStep();
  const bool hasCondPrefill = store.hasCondPrefill();
  parts.stepModel = store.flowlmStep();
  parts.flowModel = store.flowDecoder();
  auto mimiModel = store.mimiDecoder();
  parts.condLayerKeys = store.condStepLayerKeys();
  parts.condPrefillLayerKeys = store.condPrefillStepLayerKeys();
  // Batched conditioning needs both the model and its layer keys. If either is absent,
  // condPrefill() is not called and condPrefillModel falls back to the single-step model, so
  // prefillKVCache still gets the pointer of a model the store supplied.
  parts.useCondPrefill = hasCondPrefill && parts.condPrefillLayerKeys.has_value();
  parts.condPrefillModel = parts.useCondPrefill ? store.condPrefill() : parts.condModel;
  parts.flowlmLayerKeys = store.flowLMStepLayerKeys();
  auto mimiKeys = store.mimiDecoderKeys();
  const auto root = store.repoDir();

  // constants is copied here, not moved as in makeStateSession, because the voice prefill below
  // still reads the bundle.
  auto common = commonParts(constants, std::move(mimiModel), std::move(mimiKeys), root, temperature, seed,
                            language);
  // Runs on the caller's thread and before make, so an error here leaves no session behind. The
  // conditioning models and layer keys in parts must be set by now, and parts is moved away
  // afterwards.
  parts.voiceKVSnapshot = voiceConditionedCache(voiceData, *constants, parts);
  logger().info("Session voice prefill at position " + std::to_string(kvCachePosition(parts.voiceKVSnapshot)));
  auto session = PocketTtsSession::make(std::move(common), std::move(parts));
  session->start();
  return session;
}

}  // namespace vocastrand::tts::pockettts::PocketTtsSynthesizer
