#pragma once
// The encoder precision of the Parakeet Unified recognizer: `int8` selects the "_int8" model
// files, `fp16` the plain ones.

namespace vocastrand::asr {

enum class UnifiedEncoderPrecision { int8, fp16 };

}  // namespace vocastrand::asr
