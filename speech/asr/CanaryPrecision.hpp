#pragma once
// The precision of the Canary recognizer's encoder and decoder, with its raw values
// ("int4", "fp16", "int8"; see speech/catalog/RawValues.hpp for rawValue / fromRawValue). The
// model catalogue owns it, as it names the model files of each precision; the recognizer uses it
// under this name.

#include "speech/catalog/RecognitionModelNames.hpp"

namespace vocastrand::asr {

using catalog::CanaryPrecision;

}  // namespace vocastrand::asr
