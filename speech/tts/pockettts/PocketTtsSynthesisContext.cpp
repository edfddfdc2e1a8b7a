/*
 * Turns the nullable store pointer of a Context into a reference, so callers need no null check;
 * the Context keeps its ownership.
 */
#include "speech/tts/pockettts/PocketTtsSynthesisContext.hpp"

#include "speech/tts/pockettts/PocketTtsConfig.hpp"

namespace vocastrand::tts::pockettts::PocketTtsSynthesizer {

PocketTtsModelStore& requireModelStore(const Context& context) {
  if (!context.modelStore) throw PocketTTSError::processingFailed("PocketTtsSynthesizer requires a model store context.");
  return *context.modelStore;
}

}  // namespace vocastrand::tts::pockettts::PocketTtsSynthesizer
