#pragma once
// The encoder precision of the Parakeet Unified recognizer: `int8` selects the "_int8" model
// files, `fp16` the plain ones. The model catalogue owns it, as it names those files; the
// recognizer uses it under this name.

#include "speech/catalog/RecognitionModelNames.hpp"

namespace vocastrand::asr {

using catalog::UnifiedEncoderPrecision;

}  // namespace vocastrand::asr
