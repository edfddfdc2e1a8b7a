#pragma once
// The longest output Chatterbox Nano is set up for, with its raw values ("standard", "extended").
// The model catalogue owns it, as it names the model files of each capacity; the synthesizer uses
// it under this name.

#include "speech/catalog/SynthesisModelNames.hpp"

namespace vocastrand::tts {

using catalog::ChatterboxNanoOutputCapacity;

}  // namespace vocastrand::tts
