#pragma once
// Building and starting PocketTTS sessions from the model store bound to the call: the initial Mimi
// state, the BOS embedding, the seed (the given one, else 64 bits from the kernel's random source)
// and, on the key/value-cache path, the voice-conditioned cache (a stored voice's snapshot, or the
// BOS-before-voice row and the voice's prompt frames through the batched or single-step
// conditioner). A state session runs no model here: it builds its voice state on its first chunk.
//
// Failures: the store lookup's processingFailed first, then an unusable temperature
// (processingFailed), the store accessors' modelNotFound texts in the order they are read, the
// voice prefill's and token budget's errors. After a failure no session exists. Any thread; the
// store's models are shared, everything else belongs to the new session. Log lines go to the
// category "PocketTtsSynthesizer".

#include <cstdint>
#include <memory>
#include <optional>

#include "speech/tts/pockettts/PocketTtsConfig.hpp"
#include "speech/tts/pockettts/PocketTtsConstantsLoader.hpp"
#include "speech/tts/pockettts/PocketTtsSession.hpp"
#include "speech/tts/pockettts/PocketTtsSynthesisContext.hpp"

namespace vocastrand::tts::pockettts::PocketTtsSynthesizer {

// A started session for the store's placement: aneState hands over to makeStateSession with 512
// tokens per chunk requested.
std::shared_ptr<PocketTtsSession> makeSession(const Context& context, const PocketTtsVoiceData& voiceData,
                                              float temperature, std::optional<std::uint64_t> seed,
                                              PocketTtsLanguage language);

// A started session on the stateful engine.
std::shared_ptr<PocketTtsSession> makeStateSession(const Context& context, const PocketTtsVoiceData& voiceData,
                                                   float temperature, std::optional<std::uint64_t> seed,
                                                   PocketTtsLanguage language, int maxTokensPerChunk);

// The given seed, or 64 bits from the kernel's random source.
std::uint64_t seedOrFresh(std::optional<std::uint64_t> seed);

}  // namespace vocastrand::tts::pockettts::PocketTtsSynthesizer
