#pragma once
// The precision of PocketTTS's flow language-model step, and where its models run (with the
// placement's raw values "gpu", "ane", "ane-state"). The model catalogue owns both enumerations,
// as it names the model files each one selects; the synthesizer uses them under these names.

#include "speech/catalog/SynthesisModelNames.hpp"

namespace vocastrand::tts {

using catalog::PocketTtsModelPlacement;
using catalog::PocketTtsPrecision;

}  // namespace vocastrand::tts
