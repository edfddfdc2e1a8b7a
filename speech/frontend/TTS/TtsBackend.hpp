#pragma once
// The package's speech engines.

namespace vocastrand::frontend {

enum class TtsBackend {
  pocketTts,
  rivaruAne,
  styletts2,
  supertonic3,
  luxtts,
  neuTts,
  brevant,
  chatterbox,
  chatterboxNano,
  ovalind,
};

}  // namespace vocastrand::frontend
